/*
 * Settles changes to one key that travel both ways between sender S and receiver R.
 * ResolverConflitos has EncontrarConflitos gather the receiver's latest change per key, from the
 * replicator's cache and from the receiver's own capture table. RemetenteVence picks the side that
 * stands, and RetirarPerdedor records the losing row and withdraws the loser's changes. Groups the
 * sender lost are taken out of Grupos, so what the caller then writes holds only undisputed or won
 * keys, and indexes into Grupos do not survive the call.
 */
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "common/sql_text.h"
#include "controller/cache_order.h"
#include "controller/pair_transfer.h"
#include "controller/query_objects.h"
#include "model/key_text.h"
#include "model/model_log.h"
#include "model/scoped_transaction.h"

namespace replicador {
namespace {

using namespace query_objects;

// Keys per look-up in a capture table, each one probe of its key-text index.
constexpr size_t kChavesPorBusca = 100;

// Days weigh first and fractions only break a tie: (9, 500) comes before (10, 0), and (10, 2)
// before (10, 7). Equal moments give false both ways round.
bool MaisCedo(const Value& a, const Value& b) {
  return std::make_tuple(a.days(), a.fractions()) < std::make_tuple(b.days(), b.fractions());
}

std::string Hex(const std::string& bytes) {
  static const char* const digits = "0123456789ABCDEF";
  std::string hex;
  // The bytes are read as unsigned because a negative char would index before the start of digits.
  // Byte 0xAF gives 10 and 15, so "AF".
  for (const unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// One "COL = 'value'" line per column, as a statement would write it back.
std::string Valores(IModelQuery& linha) {
  std::string text;
  for (int c = 0; c < linha.FieldCount(); ++c) {
    const Value& v = linha.Field(c);
    if (!text.empty()) text += "\n";
    text += linha.FieldName(c) + " = ";
    // NULL is written without quotes to keep it apart from an empty text. Values that do not show
    // as text go out as hex, so the record loses none of their bytes.
    if (v.IsNull())
      text += "NULL";
    else if (v.ShowsAsText())
      text += QuotedStr(v.AsString());
    else
      text += "x'" + Hex(v.bytes()) + "'";
  }
  return text;
}

}  // namespace

size_t TPairTransfer::Prioridade(int64_t Id) {
  // The ranks are read on first use and kept in the state. The map's size before each insertion is
  // the rank, so banks 7 and 3, read in that order, get 0 and 1; ID settles equal priorities.
  if (needs_.State.Prioridades.empty()) {
    IModelQuery& bancos = Replicador().Query(kConflitoGrava);
    bancos.OpenSQL("SELECT ID FROM BANCOS ORDER BY PRIORIDADE, ID");
    for (; !bancos.Eof(); bancos.Next())
      needs_.State.Prioridades.emplace(bancos.FieldByName("ID").AsInteger(),
                                       needs_.State.Prioridades.size());
    bancos.Close();
  }
  const auto found = needs_.State.Prioridades.find(Id);
  // A bank that is not in the list ranks behind all that are: with two banks listed it gets 2.
  return found == needs_.State.Prioridades.end() ? needs_.State.Prioridades.size() : found->second;
}

void TPairTransfer::ResolverConflitos(const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                                      const std::string& Tabela, std::vector<KeyRows>& Grupos) {
  // Only a receiver that sends has changes on their way to the sender.
  if (Grupos.empty() || !R->Send() || !S->Receive()) return;
  const AlteracoesDoReceptor doReceptor = EncontrarConflitos(S, R, Tabela, Grupos);
  if (doReceptor.Ultima.empty()) return;
  // Lost groups are only noted here and dropped after the loop, because Ultima and Capturas name a
  // group by its index in Grupos.
  std::set<size_t> perdidos;
  for (const auto& [k, dele] : doReceptor.Ultima) {
    const bool vence = RemetenteVence(S, R, Grupos[k], dele);
    const auto capturas = doReceptor.Capturas.find(k);
    RetirarPerdedor(S, R, Tabela, Grupos[k], dele, vence,
                    capturas == doReceptor.Capturas.end() ? nullptr : &capturas->second);
    if (!vence) perdidos.insert(k);
  }
  std::vector<KeyRows> restantes;
  for (size_t k = 0; k < Grupos.size(); ++k)
    if (!perdidos.contains(k)) restantes.push_back(std::move(Grupos[k]));
  Grupos = std::move(restantes);
}

TPairTransfer::AlteracoesDoReceptor TPairTransfer::EncontrarConflitos(
    const IModelConexaoPtr& S, const IModelConexaoPtr& R, const std::string& Tabela,
    const std::vector<KeyRows>& Grupos) {
  const TTableInfo& info = Catalogo(*S).Info(Tabela);
  std::map<std::vector<std::string>, size_t> porChave;
  for (size_t k = 0; k < Grupos.size(); ++k) porChave.emplace(Grupos[k].valores, k);

  AlteracoesDoReceptor achadas;
  // Files one change of the receiver under its group. Key text that does not parse, or whose
  // values belong to no group, is dropped, which also discards hash collisions from the look-up
  // below. Capturas keeps the GUUID of every captured change of the key, since all must go if the
  // receiver loses, while Ultima keeps just the last one as Antes orders them.
  auto anotar = [&](Alteracao a) {
    const auto terms = ParseKeyText(a.registros);
    const auto valores = terms ? KeyValues(*terms, info.PrimaryKey) : std::nullopt;
    const auto grupo = valores ? porChave.find(*valores) : porChave.end();
    if (grupo == porChave.end()) return;
    if (a.captura) achadas.Capturas[grupo->second].push_back(a.guuid);
    const auto [atual, novo] = achadas.Ultima.emplace(grupo->second, a);
    if (!novo && Antes(atual->second, a)) atual->second = std::move(a);
  };

  // What the cache holds on its way from R to S: the pair the other way round (without the rows
  // that pair has delivered in this cycle).
  for (const CacheRow& row : LerPendentes(R, S, Tabela, 0, false, kConflitoCache))
    anotar({row.guuid, row.registros, row.acao, row.sequencia, row.inclusao, false});

  // The receiver's capture table is looked up by key text through its hash index, and only
  // when it holds anything at all: right after collection it is usually empty.
  IModelQuery& probe = R->Query(kCapturaVazia).ReadsWithoutOwnTransaction(true);
  Preparar(probe, "SELECT FIRST 1 GUUID FROM REPLICACAO");
  probe.Open();
  const bool vazia = probe.Eof();
  probe.Close();
  if (vazia) return achadas;
  IModelQuery& captura = R->Query(kCapturaDoReceptor).ReadsWithoutOwnTransaction(true);
  std::string lista;
  // The count of placeholders does not follow the number of groups, so the same statement serves
  // every batch, the short last one included.
  for (size_t c = 0; c < kChavesPorBusca; ++c)
    lista += (c ? ", HASH(CAST(:K" : "HASH(CAST(:K") + std::to_string(c) + " AS VARCHAR(1024)))";
  Preparar(captura,
           "SELECT GUUID, REGISTROS, TABELA, ACAO, SEQUENCIA, DATAINCLUSAO FROM REPLICACAO "
           "WHERE HASH(REGISTROS) IN (" +
               lista + ")");
  for (size_t de = 0; de < Grupos.size(); de += kChavesPorBusca) {
    // A short batch is filled up by repeating the last group's key, which adds no rows to an IN
    // list. With 130 groups the second batch binds groups 100 to 129, then group 129 another 70
    // times.
    for (size_t c = 0; c < kChavesPorBusca; ++c)
      captura.Params()[c].SetValue(
          Value::Text(Grupos[std::min(de + c, Grupos.size() - 1)].registros));
    // The hash covers the key text alone, so changes of other tables with the same key come back
    // too and are left out here.
    for (captura.Open(); !captura.Eof(); captura.Next())
      if (EqualsIgnoreCase(TrimRight(captura.FieldByName("TABELA").AsString()), Tabela)) {
        const Value& sequencia = captura.FieldByName("SEQUENCIA");
        anotar({captura.FieldByName("GUUID").AsString(),
                captura.FieldByName("REGISTROS").AsString(),
                Trim(captura.FieldByName("ACAO").AsString()),
                sequencia.IsNull() ? std::nullopt : std::optional(sequencia.AsInteger()),
                captura.FieldByName("DATAINCLUSAO"), true});
      }
    captura.Close();
  }
  return achadas;
}

bool TPairTransfer::RemetenteVence(const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                                   const KeyRows& Grupo, const Alteracao& Dele) {
  // Under Recente the later change wins, so the sender wins when the receiver's is earlier. Equal
  // dates, and any other rule, fall through to the priority of the banks.
  if (needs_.Rule == TRegraConflito::Recente && !(Grupo.inclusao == Dele.inclusao))
    return MaisCedo(Dele.inclusao, Grupo.inclusao);
  // The lower rank wins. The comparison is strict, so on equal ranks, as with two unlisted banks,
  // the receiver wins.
  return Prioridade(S->ID()) < Prioridade(R->ID());
}

void TPairTransfer::RetirarPerdedor(const IModelConexaoPtr& S, const IModelConexaoPtr& R,
                                    const std::string& Tabela, const KeyRows& Grupo,
                                    const Alteracao& Dele, bool RemetenteGanhou,
                                    const std::vector<std::string>* Capturas) {
  const IModelConexaoPtr& vencedor = RemetenteGanhou ? S : R;
  const IModelConexaoPtr& perdedor = RemetenteGanhou ? R : S;

  // The losing row as it stands before the winner's change overwrites or deletes it.
  std::optional<std::string> valores;
  // The text stays unset when the loser lacks the table or no longer has the row, for instance
  // because its own change was a delete; the record then stores NULL.
  if (const std::optional<std::string> nome = TabelaNoBanco(*perdedor, Tabela)) {
    IModelQuery& linha = perdedor->Query(kLinhaPerdedora);
    const std::vector<std::string>& chave = Catalogo(*perdedor).Info(*nome).PrimaryKey;
    Preparar(linha, "SELECT * FROM " + QuoteIdentifier(*nome) + BoundKeySelection(chave, 1));
    BindKeys(linha.Params(), {Grupo.valores}, 0, 1, 1);
    linha.Open();
    if (!linha.Eof()) valores = Valores(linha);
    linha.Close();
  }

  // The record and the withdrawal stand or fall together.
  NoCache([&] {
    IModelConexao& local = Replicador();
    IModelQuery& grava = local.Query(kConflitoGrava);
    TScopedTransaction transaction(local);
    Preparar(grava,
             "INSERT INTO REPLICACAO_CONFLITO (TABELA, REGISTROS, IDVENCEDOR, ACAOVENCEDOR, "
             "DATAVENCEDOR, IDPERDEDOR, ACAOPERDEDOR, DATAPERDEDOR, REGRA, VALORESPERDEDOR, "
             "DATACONFLITO) VALUES (:TABELA, :REGISTROS, :IDV, :ACAOV, :DATAV, :IDP, :ACAOP, "
             ":DATAP, :REGRA, :VALORES, CURRENT_TIMESTAMP)");
    // This reference is used again after the second Preparar, where p[0] to p[3] are the
    // parameters of the DELETE. Both statements bind by position, so their placeholders and these
    // indexes must change together.
    TParams& p = grava.Params();
    p[0].SetValue(Value::Text(Tabela));
    p[1].SetValue(Value::Text(Grupo.registros));
    p[2].SetValue(Value::Integer(vencedor->ID()));
    // Grupo is the sender's change and Dele the receiver's, so each winner and loser field picks
    // its side by RemetenteGanhou.
    p[3].SetValue(Value::Text(RemetenteGanhou ? Grupo.acao : Dele.acao));
    p[4].SetValue(RemetenteGanhou ? Grupo.inclusao : Dele.inclusao);
    p[5].SetValue(Value::Integer(perdedor->ID()));
    p[6].SetValue(Value::Text(RemetenteGanhou ? Dele.acao : Grupo.acao));
    p[7].SetValue(RemetenteGanhou ? Dele.inclusao : Grupo.inclusao);
    p[8].SetValue(Value::Text(NomeDaRegra(needs_.Rule)));
    p[9].SetValue(valores ? Value::TextBlob(*valores) : Value::Null());
    grava.Execute(1);
    // The loser's changes of the key, wherever they wait, would undo the decision.
    Preparar(grava,
             "DELETE FROM REPLICACAO WHERE IDBANCO = :ID AND TABELA = :T AND "
             "HASH(REGISTROS) = HASH(CAST(:K AS VARCHAR(1024))) AND REGISTROS = :K2");
    // The loser's own key text is bound, as its cached rows spell it. The hash narrows the search
    // and the plain comparison rules out collisions, hence the same text twice. No receiver is
    // named, so the change is withdrawn for all of them.
    p[0].SetValue(Value::Integer(perdedor->ID()));
    p[1].SetValue(Value::Text(Tabela));
    p[2].SetValue(Value::Text(RemetenteGanhou ? Dele.registros : Grupo.registros));
    p[3].SetValue(Value::Text(RemetenteGanhou ? Dele.registros : Grupo.registros));
    grava.Execute(1);
    transaction.Commit();
  });
  // Captured changes of a losing receiver would be collected later and sent after all, so they are
  // deleted by GUUID in one array execution. If the receiver won, they stay, as they carry the
  // winning change.
  if (RemetenteGanhou && Capturas) {
    IModelQuery& apaga = R->Query(kCapturaApaga);
    Preparar(apaga, "DELETE FROM REPLICACAO WHERE GUUID = :GUUID");
    apaga.Params().SetArraySize(Capturas->size());
    for (size_t g = 0; g < Capturas->size(); ++g)
      apaga.Params()[0].SetValue(g, Value::Text((*Capturas)[g]));
    apaga.Execute(Capturas->size());
  }

  const std::string line = "CONFLITO: " + Tabela + " | " + Grupo.registros + " | " +
                           vencedor->Descrition() + " sobre " + perdedor->Descrition();
  MsgLog(line);
  GravarLog(line);
  if (needs_.Mail) needs_.Mail->Conflito(line);
}

}  // namespace replicador
