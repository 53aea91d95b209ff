#include "controller/convergence_checker.h"

#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "common/comma_list.h"
#include "common/error.h"
#include "common/sql_text.h"
#include "controller/controller_conexao.h"
#include "controller/controller_metadata.h"
#include "model/model_query.h"

namespace replicador {
namespace {

// Query numbers of the checker's own statements on every connection; above those the
// controllers use, so that a catalogue read never disturbs a stream being walked.
constexpr int kCatalogueQuery = 20;
constexpr int kStreamQuery = 21;
// Sample keys kept per entry.
constexpr size_t kSamples = 5;

const char* const kBranchColumn = "RPL_IDFILIAL";

struct Column {
  std::string name;
  bool text = false;  // CHAR or VARCHAR: ordered by its bytes
  int bytes = 0;
};

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (EqualsIgnoreCase(n, name)) return true;
  return false;
}

std::string QuoteName(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The table's stored columns in catalogue order, and which of them form the primary key (in
// key order).
struct TableShape {
  std::vector<Column> columns;
  std::vector<std::string> keys;
};

TableShape ReadShape(IModelConexao& db, const std::string& table) {
  TableShape shape;
  IModelQuery& q = db.Query(kCatalogueQuery);
  q.OpenSQL(
      "SELECT TRIM(RF.RDB$FIELD_NAME) AS NOME, F.RDB$FIELD_TYPE AS TIPO, F.RDB$FIELD_LENGTH AS "
      "TAMANHO FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = "
      "RF.RDB$FIELD_SOURCE WHERE F.RDB$COMPUTED_BLR IS NULL AND RF.RDB$RELATION_NAME = " +
      QuotedStr(table) + " ORDER BY RF.RDB$FIELD_POSITION");
  for (; !q.Eof(); q.Next()) {
    const int64_t type = q.FieldByName("TIPO").AsInteger();
    shape.columns.push_back({q.FieldByName("NOME").AsString(), type == 14 || type == 37,
                             static_cast<int>(q.FieldByName("TAMANHO").AsInteger())});
  }
  q.OpenSQL(
      "SELECT TRIM(S.RDB$FIELD_NAME) AS NOME FROM RDB$RELATION_CONSTRAINTS RC JOIN "
      "RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = RC.RDB$INDEX_NAME WHERE "
      "RC.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' AND RC.RDB$RELATION_NAME = " +
      QuotedStr(table) + " ORDER BY S.RDB$FIELD_POSITION");
  for (; !q.Eof(); q.Next()) shape.keys.push_back(q.FieldByName("NOME").AsString());
  q.Close();
  return shape;
}

const Column* FindColumn(const TableShape& shape, const std::string& name) {
  for (const Column& c : shape.columns)
    if (c.name == name) return &c;
  return nullptr;
}

// Orders values as the streams' ORDER BY does: numbers by value, text by its bytes (the
// statements order text keys by their octets), dates and times by day and fraction.
int CompareValue(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return a.kind() < b.kind() ? -1 : 1;
  auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (a.kind()) {
    case Value::Kind::Null:
      return 0;
    case Value::Kind::Integer:
      if (a.scale() == b.scale()) return sign(a.number(), b.number());
      return sign(a.AsFloat(), b.AsFloat());
    case Value::Kind::Float:
      return sign(a.real(), b.real());
    case Value::Kind::Boolean:
      return sign(a.number(), b.number());
    case Value::Kind::Date:
    case Value::Kind::Time:
    case Value::Kind::Timestamp:
      if (a.days() != b.days()) return sign(a.days(), b.days());
      return sign(a.fractions(), b.fractions());
    default: {
      const int c = a.bytes().compare(b.bytes());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
  }
}

int CompareKey(const std::vector<Value>& a, const std::vector<Value>& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (const int c = CompareValue(a[i], b[i])) return c;
  return 0;
}

// FNV-1a over each value's kind and contents.
class RowHash {
 public:
  void Add(const Value& v) {
    Byte(static_cast<unsigned char>(v.kind()));
    switch (v.kind()) {
      case Value::Kind::Null:
        break;
      case Value::Kind::Float: {
        const double real = v.real();
        Bytes(&real, sizeof real);
        break;
      }
      case Value::Kind::Text:
      case Value::Kind::Blob:
      case Value::Kind::TextBlob:
      case Value::Kind::Array: {
        const uint64_t size = v.bytes().size();
        Bytes(&size, sizeof size);
        Bytes(v.bytes().data(), v.bytes().size());
        break;
      }
      default: {
        const int64_t number = v.number();
        const int32_t scale = v.scale();
        const uint32_t fractions = v.fractions();
        Bytes(&number, sizeof number);
        Bytes(&scale, sizeof scale);
        Bytes(&fractions, sizeof fractions);
      }
    }
  }
  uint64_t value() const { return hash_; }

 private:
  void Byte(unsigned char b) {
    hash_ ^= b;
    hash_ *= 1099511628211ull;
  }
  void Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) Byte(p[i]);
  }
  uint64_t hash_ = 14695981039346656037ull;
};

// One side of the comparison: a table read in key order, one row at a time.
class Stream {
 public:
  Stream(IModelConexao& db, const std::string& sql, size_t key_count, size_t fetch_block)
      : db_(db), key_count_(key_count) {
    IModelQuery& query = db.Query(kStreamQuery);
    if (auto* model = dynamic_cast<TModelQuery*>(&query)) model->SetFetchBlock(fetch_block);
    query_ = &query.OpenSQL(sql);
    Load();
  }
  ~Stream() {
    try {
      query_->Close();
    } catch (...) {
    }
  }
  bool has_row() const { return has_row_; }
  const std::vector<Value>& key() const { return key_; }
  uint64_t hash() const { return hash_; }
  void Advance() {
    previous_ = key_;
    query_->Next();
    Load();
    if (has_row_ && CompareKey(previous_, key_) >= 0)
      throw Error("As chaves de " + db_.Descrition() +
                  " não vieram em ordem; a comparação não é possível");
  }

 private:
  void Load() {
    has_row_ = !query_->Eof();
    if (!has_row_) return;
    key_.clear();
    RowHash hash;
    for (int i = 0; i < query_->FieldCount(); ++i) {
      if (static_cast<size_t>(i) < key_count_)
        key_.push_back(query_->Field(i));
      else
        hash.Add(query_->Field(i));
    }
    hash_ = hash.value();
  }

  IModelConexao& db_;
  size_t key_count_;
  IModelQuery* query_ = nullptr;
  bool has_row_ = false;
  std::vector<Value> key_;
  std::vector<Value> previous_;
  uint64_t hash_ = 0;
};

std::string KeyText(const std::vector<std::string>& names, const std::vector<Value>& key) {
  std::vector<std::string> parts;
  for (size_t i = 0; i < names.size(); ++i)
    parts.push_back(names[i] + " = " + QuotedStr(key[i].AsString()));
  return Join(parts, " AND ");
}

// A registered database as BANCOS has it, and what the checker could read of it.
struct Node {
  TTipsConexao registered;
  IModelConexaoPtr db;                       // null when it could not be read
  std::string failure;                       // why it could not be read
  std::vector<std::string> send_tables;      // empty unless it sends
  std::vector<std::string> accepted_tables;  // empty unless it receives
  bool readable() const { return db != nullptr; }
};

TConvergencePair Pair(const std::string& table, const Node* sender, const Node& receiver) {
  TConvergencePair pair{table, 0, "", receiver.registered.ID, receiver.registered.Descrition};
  if (sender) {
    pair.SenderId = sender->registered.ID;
    pair.Sender = sender->registered.Descrition;
  }
  return pair;
}

TConvergenceEntry Entry(const std::string& table, const Node* sender, const Node& receiver) {
  TConvergenceEntry entry;
  static_cast<TConvergencePair&>(entry) = Pair(table, sender, receiver);
  return entry;
}

TNotCompared NotCompared(const std::string& table, const Node& sender, const Node& receiver,
                         const std::string& reason) {
  return {Pair(table, &sender, receiver), reason};
}

std::string Unreadable(const Node& node) {
  return "banco " + node.registered.Descrition + " fora da rede (" + node.failure + ")";
}

// Whether an unreadable sender may send the table, by its register row alone.
bool MaySend(const Node& sender, const std::string& table) {
  const TTipsConexao& r = sender.registered;
  if (!r.Send) return false;
  const std::vector<std::string> listed = SplitCommaList(r.TableSend);
  return listed.empty() ? !Contains(SplitCommaList(r.TableExcept), table) : Contains(listed, table);
}

void AddSample(std::vector<std::string>& keys, const std::string& key, size_t samples) {
  if (keys.size() < samples) keys.push_back(key);
}

// Reading the register: every registered database, attached all at once, with the tables it
// sends and accepts by the same rules as the structure operations and the cycle. The structure
// controller holds the attachments, so that its send-table rules read the same entries.
std::vector<Node> LoadNodes(TControllerMetadata& metadata, const TTipsConexao& replicator) {
  std::vector<TTipsConexao> rows;
  IModelQuery& bancos = metadata.Conexoes()->ListaConexoes().front()->Query(1);
  for (bancos.OpenSQL("SELECT * FROM BANCOS ORDER BY PRIORIDADE"); !bancos.Eof(); bancos.Next())
    rows.push_back(TipsDoRegistro(bancos, replicator));
  bancos.Close();
  const std::vector<bool> added = metadata.Conexoes()->AdicionaConexoes(rows);

  std::vector<Node> nodes;
  int position = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    Node node{rows[i], nullptr, "", {}, {}};
    if (!added[i]) {
      node.failure = "Não foi possível estabelecer a conexão";
      nodes.push_back(std::move(node));
      continue;
    }
    ++position;
    const IModelConexaoPtr& db = metadata.Conexoes()->ListaConexoes().at(position);
    try {
      if (!db->ConnectionStatus()) throw Error(db->Conexao().OpenFailure());
      if (db->Send()) node.send_tables = metadata.getSendTables(position);
      if (db->Receive()) {
        node.accepted_tables = SplitCommaList(db->TableReceive());
        if (node.accepted_tables.empty()) node.accepted_tables = db->TableOrder("I");
      }
      node.db = db;
    } catch (const std::exception& e) {
      node.failure = e.what();
      node.send_tables.clear();
      node.accepted_tables.clear();
    }
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// The pairs of a receiver that cannot be read: per table where a readable sender or both
// register rows tell the tables, otherwise one line for every table of the pair.
void ReceiverNotCompared(const std::vector<Node>& nodes, const Node& receiver,
                         TConvergenceReport& report) {
  const std::vector<std::string> accepts = SplitCommaList(receiver.registered.TableReceive);
  for (const Node& sender : nodes) {
    if (&sender == &receiver || !sender.registered.Send) continue;
    const std::string reason = Unreadable(receiver);
    if (!sender.readable() &&
        (accepts.empty() || SplitCommaList(sender.registered.TableSend).empty())) {
      report.NotCompared.push_back(NotCompared("", sender, receiver, reason));
      continue;
    }
    std::set<std::string> seen;
    const std::vector<std::string>& candidates = sender.readable() ? sender.send_tables : accepts;
    for (const std::string& listed : candidates) {
      const std::string table = ToUpper(Trim(listed));
      if (table.empty() || table == "REPLICACAO" || !seen.insert(table).second) continue;
      if (!accepts.empty() && !Contains(accepts, table)) continue;
      if (!sender.readable() && !MaySend(sender, table)) continue;
      report.NotCompared.push_back(NotCompared(table, sender, receiver, reason));
    }
  }
}

// The statement every side of one comparison runs (the table is a catalogue name by now, read
// by ReadShape): the receiver's key, then the non-key columns that every side has (the branch
// column differs by design), ordered by the key byte for byte.
std::string ComparisonSelect(const std::string& table, const TableShape& shape,
                             const std::vector<TableShape>& sender_shapes) {
  std::vector<std::string> values;
  for (const Column& c : shape.columns) {
    if (Contains(shape.keys, c.name) || c.name == kBranchColumn) continue;
    bool everywhere = true;
    for (const TableShape& ss : sender_shapes) everywhere = everywhere && FindColumn(ss, c.name);
    if (everywhere) values.push_back(c.name);
  }
  std::vector<std::string> select, order;
  for (const std::string& k : shape.keys) {
    const Column* c = FindColumn(shape, k);
    select.push_back(QuoteName(k));
    order.push_back(c && c->text ? "CAST(" + QuoteName(k) + " AS VARCHAR(" +
                                       std::to_string(c->bytes) + ") CHARACTER SET OCTETS)"
                                 : QuoteName(k));
  }
  for (const std::string& v : values) select.push_back(QuoteName(v));
  return "SELECT " + Join(select, ", ") + " FROM " + QuoteName(table) + " ORDER BY " +
         Join(order, ", ");
}

// The merge of the receiver's ordered rows with each sender's: a key a sender holds and the
// receiver lacks is missing from that sender's entry, one whose values differ is different, and
// a receiver key no sender holds is extra (when Extra is given).
void MergeStreams(Stream& mine, std::vector<std::unique_ptr<Stream>>& theirs,
                  const std::vector<std::string>& keys, std::vector<TConvergenceEntry*> entries,
                  TConvergenceEntry* extra, size_t samples, int64_t& rows_read) {
  for (;;) {
    const std::vector<Value>* low = mine.has_row() ? &mine.key() : nullptr;
    for (const auto& t : theirs)
      if (t->has_row() && (!low || CompareKey(t->key(), *low) < 0)) low = &t->key();
    if (!low) break;
    const std::vector<Value> key = *low;
    const bool in_receiver = mine.has_row() && CompareKey(mine.key(), key) == 0;
    bool in_sender = false;
    for (size_t i = 0; i < theirs.size(); ++i) {
      Stream& t = *theirs[i];
      if (!t.has_row() || CompareKey(t.key(), key) != 0) continue;
      in_sender = true;
      TConvergenceEntry& entry = *entries[i];
      if (!in_receiver) {
        ++entry.Missing;
        AddSample(entry.MissingKeys, KeyText(keys, key), samples);
      } else if (t.hash() != mine.hash()) {
        ++entry.Different;
        AddSample(entry.DifferentKeys, KeyText(keys, key), samples);
      }
      ++rows_read;
      t.Advance();
    }
    if (in_receiver) {
      if (!in_sender && extra) {
        ++extra->Extra;
        AddSample(extra->ExtraKeys, KeyText(keys, key), samples);
      }
      ++rows_read;
      mine.Advance();
    }
  }
}

}  // namespace

bool TConvergenceReport::Diverged() const {
  for (const TConvergenceEntry& e : Entries)
    if (!e.Equal()) return true;
  return false;
}

namespace {

std::string PairText(const TConvergencePair& p) {
  return (p.Table.empty() ? std::string("TODAS AS TABELAS") : "TABELA " + p.Table) + ": " +
         (p.Sender.empty() ? std::string("NENHUM REMETENTE") : ToUpper(p.Sender)) + " -> " +
         ToUpper(p.Receiver) + ": ";
}

std::string Keys(const char* kind, const std::vector<std::string>& keys) {
  return keys.empty() ? "" : std::string(" (") + kind + ": " + Join(keys, "; ") + ")";
}

}  // namespace

std::vector<std::string> TConvergenceReport::Lines() const {
  std::vector<std::string> lines;
  for (const TConvergenceEntry& e : Entries) {
    // The receiver's own check for rows no sender holds is news only when it finds some.
    if (e.SenderId == 0 && e.Equal()) continue;
    std::string line = PairText(e);
    if (e.Equal()) {
      line += "IGUAIS";
    } else {
      line += "DIVERGENTES: " + std::to_string(e.Missing) + " FALTANDO, " +
              std::to_string(e.Extra) + " SOBRANDO, " + std::to_string(e.Different) +
              " DIFERENTE(S)" + Keys("FALTANDO", e.MissingKeys) + Keys("SOBRANDO", e.ExtraKeys) +
              Keys("DIFERENTES", e.DifferentKeys);
    }
    lines.push_back(line);
  }
  for (const TNotCompared& n : NotCompared) {
    if (n.ReceiverId == 0)
      lines.push_back("NÃO COMPARADO: " + n.Reason);
    else
      lines.push_back(PairText(n) + "NÃO COMPARADA: " + n.Reason);
  }
  const std::string counts = std::to_string(TablesCompared) + " tabela(s), " +
                             std::to_string(RowsRead) + " registro(s) lidos";
  if (Diverged())
    lines.push_back("BANCOS DIVERGENTES (" + counts + ")");
  else if (!Complete())
    lines.push_back("COMPARAÇÃO INCOMPLETA, SEM DIVERGÊNCIAS NO QUE FOI LIDO (" + counts + ", " +
                    std::to_string(NotCompared.size()) + " não comparada(s))");
  else
    lines.push_back("BANCOS CONVERGENTES (" + counts + ")");
  return lines;
}

TConvergenceChecker::TConvergenceChecker(TTipsConexao Replicator)
    : replicator_(std::move(Replicator)) {}

TConvergenceChecker& TConvergenceChecker::FetchBlock(size_t Rows) {
  fetch_block_ = Rows == 0 ? 1 : Rows;
  return *this;
}

TConvergenceReport TConvergenceChecker::Check() {
  TConvergenceReport report;
  // The structure controller knows each node's send tables; reusing it keeps the checker's
  // idea of "what a node sends" the same as the triggers'.
  auto metadata = std::make_shared<TControllerMetadata>(replicator_);
  std::vector<Node> nodes;
  try {
    IModelConexao& local = *metadata->Conexoes()->ListaConexoes().front();
    if (!local.ConnectionStatus()) throw Error(local.Conexao().OpenFailure());
    nodes = LoadNodes(*metadata, replicator_);
  } catch (const std::exception& e) {
    report.NotCompared.push_back({{}, std::string("BANCOS: ") + e.what()});
    return report;
  }

  for (const Node& receiver : nodes) {
    if (!receiver.registered.Receive) continue;
    if (!receiver.readable()) {
      ReceiverNotCompared(nodes, receiver, report);
      continue;
    }
    std::set<std::string> seen;
    for (const std::string& listed : receiver.accepted_tables) {
      const std::string table = Trim(listed);
      if (table.empty() || EqualsIgnoreCase(table, "REPLICACAO") ||
          !seen.insert(ToUpper(table)).second)
        continue;
      std::vector<const Node*> senders;
      bool unread_sender = false;
      bool own_rows_reach_others = false;
      const bool receiver_sends = Contains(receiver.send_tables, table);
      for (const Node& s : nodes) {
        if (&s == &receiver) continue;
        if (!s.readable()) {
          if (MaySend(s, table)) {
            report.NotCompared.push_back(NotCompared(table, s, receiver, Unreadable(s)));
            unread_sender = true;
          }
          continue;
        }
        if (!Contains(s.send_tables, table)) continue;
        senders.push_back(&s);
        own_rows_reach_others = own_rows_reach_others || s.registered.Receive;
      }
      if (senders.empty()) continue;
      const auto not_compared = [&](const Node& sender, const std::string& reason) {
        report.NotCompared.push_back(NotCompared(table, sender, receiver, reason));
      };
      const size_t first = report.Entries.size();
      try {
        const TableShape shape = ReadShape(*receiver.db, table);
        if (shape.columns.empty() || shape.keys.empty()) {
          const std::string reason =
              "tabela " + table +
              (shape.columns.empty() ? " ausente em " : " sem chave primária em ") +
              receiver.registered.Descrition;
          for (const Node* s : senders) not_compared(*s, reason);
          continue;
        }
        std::vector<const Node*> present;
        std::vector<TableShape> sender_shapes;
        for (const Node* s : senders) {
          TableShape sender_shape = ReadShape(*s->db, table);
          if (sender_shape.columns.empty()) {
            not_compared(*s, "tabela " + table + " ausente em " + s->registered.Descrition);
            unread_sender = true;
            continue;
          }
          present.push_back(s);
          sender_shapes.push_back(std::move(sender_shape));
        }
        senders = present;
        if (senders.empty()) continue;
        // Rows of a sender that was not read would look extra. A receiver that also sends the
        // table holds its own rows; they prove nothing extra unless another sender receives
        // them too.
        const bool check_extra = !unread_sender && (!receiver_sends || own_rows_reach_others);
        const std::string sql = ComparisonSelect(table, shape, sender_shapes);

        for (const Node* s : senders) report.Entries.push_back(Entry(table, s, receiver));
        if (check_extra) report.Entries.push_back(Entry(table, nullptr, receiver));
        TConvergenceEntry* extra = check_extra ? &report.Entries.back() : nullptr;

        Stream mine(*receiver.db, sql, shape.keys.size(), fetch_block_);
        std::vector<std::unique_ptr<Stream>> theirs;
        for (const Node* s : senders)
          theirs.push_back(std::make_unique<Stream>(*s->db, sql, shape.keys.size(), fetch_block_));

        std::vector<TConvergenceEntry*> entries;
        for (size_t i = 0; i < senders.size(); ++i) entries.push_back(&report.Entries[first + i]);
        MergeStreams(mine, theirs, shape.keys, entries, extra, kSamples, report.RowsRead);
        ++report.TablesCompared;
      } catch (const std::exception& e) {
        // Half a comparison proves nothing either way.
        report.Entries.resize(first);
        for (const Node* s : senders) not_compared(*s, e.what());
      }
    }
  }
  return report;
}

}  // namespace replicador
