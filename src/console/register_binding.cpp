/*
 * Keeps one table's rows in a model and turns each open, post, delete and refresh into a request
 * that writes if needed and then reads the whole table again. Those requests go through Pedir,
 * which marks the register busy and runs the step on the store's worker; Receber clears the mark,
 * refills the model and picks the row to show. The busy flag and the edit state decide which
 * actions are accepted. Cancelar restores the rows last read without asking the database.
 */
#include "register_binding.h"

#include <QWidget>
#include <algorithm>

#include "common/error.h"
#include "register_sql.h"
#include "register_store.h"
#include "ui_thread.h"

namespace replicador::console {

TRegisterBinding::TRegisterBinding(QString table, QString sort_column, TRegisterStore& store,
                                   IOperatorDialogsPtr dialogs, QObject* parent)
    : QObject(parent),
      table_(std::move(table)),
      sort_column_(std::move(sort_column)),
      store_(store),
      dialogs_(std::move(dialogs)),
      model_(new QStandardItemModel(this)),
      mapper_(new QDataWidgetMapper(this)) {
  // The controls write to the model only when Gravar calls submit, so leaving a field does not by
  // itself change the row.
  mapper_->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
  mapper_->setModel(model_);
}

void TRegisterBinding::Abrir() {
  if (aberta_ || ocupada_) return;
  Pedir([](IModelConexao&) { return QVariant(); }, QVariant(), false);
}

int TRegisterBinding::Coluna(const QString& name) const {
  for (int i = 0; i < lida_.Colunas.size(); ++i)
    if (lida_.Colunas[i].Nome == name) return i;
  return -1;
}

void TRegisterBinding::Vincular(QWidget* control, const QString& column) {
  vinculos_.append({control, column});
  // The string form finds editado() by name at run time, as QWidget itself declares no such
  // signal.
  connect(control, SIGNAL(editado()), this, SLOT(Editar()));
  AplicarVinculos();
}

void TRegisterBinding::AplicarVinculos() {
  mapper_->clearMapping();
  for (const auto& [control, column] : vinculos_) {
    const int section = Coluna(column);
    control->setEnabled(section >= 0 && !ocupada_);
    if (section >= 0) mapper_->addMapping(control, section, "valor");
  }
}

int TRegisterBinding::Linha() const { return mapper_->currentIndex(); }

void TRegisterBinding::Mostrar(int row) {
  mapper_->setCurrentIndex(row);
  emit LinhaMudou(row);
}

void TRegisterBinding::MudarEstado(Estado estado) {
  if (estado_ == estado) return;
  estado_ = estado;
  emit EstadoMudou();
}

void TRegisterBinding::MudarOcupacao(bool ocupada) {
  if (ocupada_ == ocupada) return;
  ocupada_ = ocupada;
  // No typing into a row while it is on its way to the database.
  for (const auto& [control, column] : vinculos_)
    control->setEnabled(!ocupada && Coluna(column) >= 0);
  emit OcupacaoMudou(ocupada);
}

void TRegisterBinding::Preencher(const TTabelaLida& tabela) {
  lida_ = tabela;
  model_->setRowCount(0);
  model_->setColumnCount(static_cast<int>(tabela.Colunas.size()));
  QStringList nomes;
  for (const TColuna& c : tabela.Colunas) nomes << c.Nome;
  model_->setHorizontalHeaderLabels(nomes);
  for (const auto& linha : tabela.Linhas) {
    QList<QStandardItem*> itens;
    for (const QVariant& valor : linha) {
      auto* item = new QStandardItem;
      // QStandardItem keeps one value for the edit and display roles, so the plain data() calls
      // that compare keys see this same value.
      item->setData(valor, Qt::EditRole);
      item->setEditable(false);
      itens << item;
    }
    model_->appendRow(itens);
  }
}

int TRegisterBinding::LinhaDaChave(const QVariant& chave) const {
  const int coluna = Coluna(sort_column_);
  if (chave.isNull() || coluna < 0) return -1;
  for (int row = 0; row < model_->rowCount(); ++row)
    if (model_->index(row, coluna).data() == chave) return row;
  return -1;
}

QVariant TRegisterBinding::ChaveDaLinha(int row) const {
  const int coluna = Coluna(sort_column_);
  if (row < 0 || coluna < 0 || row >= model_->rowCount()) return {};
  return model_->index(row, coluna).data();
}

void TRegisterBinding::Pedir(std::function<QVariant(IModelConexao&)> step, QVariant destino,
                             bool gravacao) {
  MudarOcupacao(true);
  const QPointer<QObject> self(this);
  // The names are copied so that the worker reads no member of this object; the pointer to it is
  // used only in the part queued back to the interface thread.
  store_.Executar([self, this, step = std::move(step), destino, gravacao, table = table_,
                   sort = sort_column_](IModelConexao& conexao) {
    TResultado r;
    const auto inicio = std::chrono::steady_clock::now();
    try {
      const QVariant chave = step(conexao);
      // A move that forced the post wins over the written row: editing key 7 and asking for the
      // row with key 9 ends on 9, while a plain post ends on the key the step returned.
      r.chave_destino = destino.isNull() ? chave : destino;
      r.tabela = LerTabela(conexao, table, sort);
    } catch (const std::exception& e) {
      r.erro = FalhaNoReplicador((gravacao ? "gravar o registro em " : "ler ") + table, conexao, e,
                                 inicio);
    }
    NaThreadDaInterface(self, [this, r] { Receber(r); });
  });
}

void TRegisterBinding::Receber(const TResultado& r) {
  MudarOcupacao(false);
  if (!r.erro.isEmpty()) {
    // The row keeps what the operator typed and stays in edit mode.
    dialogs_->MostrarErro(r.erro);
    return;
  }
  // Taken before Preencher removes the rows, since the mapper's index goes with them.
  const int anterior = Linha();
  Preencher(r.tabela);
  if (!aberta_) {
    aberta_ = true;
    AplicarVinculos();
  }
  MudarEstado(Estado::Navegando);
  int row = LinhaDaChave(r.chave_destino);
  // Without a key to find, the old position is kept within the table: after deleting row 4 of rows
  // 0 to 4, min(4, 3) shows row 3. The first opening turns -1 into 0, and an empty table gives -1.
  if (row < 0) row = std::min(std::max(anterior, 0), model_->rowCount() - 1);
  Mostrar(row);
  emit Recarregada();
}

bool TRegisterBinding::IrPara(int row) {
  if (!aberta_ || ocupada_) return false;
  if (row == Linha()) return true;
  if (estado_ != Estado::Navegando) {
    // The post reads the table again and then shows the chosen row.
    destino_pendente_ = ChaveDaLinha(row);
    // A refused post must not leave its target behind, or a later plain post would jump there.
    if (!Gravar()) destino_pendente_ = QVariant();
    return false;
  }
  if (model_->rowCount() == 0) return true;
  Mostrar(std::clamp(row, 0, model_->rowCount() - 1));
  return true;
}

void TRegisterBinding::Primeiro() { IrPara(0); }
void TRegisterBinding::Anterior() { IrPara(std::max(0, Linha() - 1)); }
// Past the last row IrPara clamps; during an edit the missing row has a null key, so the post
// shows the row its own step names.
void TRegisterBinding::Proximo() { IrPara(Linha() + 1); }
void TRegisterBinding::Ultimo() { IrPara(model_->rowCount() - 1); }

void TRegisterBinding::Editar() {
  if (aberta_ && !ocupada_ && estado_ == Estado::Navegando && Linha() >= 0)
    MudarEstado(Estado::Editando);
}

void TRegisterBinding::Inserir() {
  if (!aberta_ || ocupada_ || estado_ != Estado::Navegando) return;
  // The blank row exists only in the model: lida_ does not have it, so Cancelar drops it by
  // refilling.
  const int row = model_->rowCount();
  QList<QStandardItem*> itens;
  for (int i = 0; i < model_->columnCount(); ++i) itens << new QStandardItem;
  model_->appendRow(itens);
  Mostrar(row);
  MudarEstado(Estado::Inserindo);
}

bool TRegisterBinding::Gravar() {
  if (!aberta_ || estado_ == Estado::Navegando) return true;
  if (ocupada_) return false;
  const int row = Linha();
  mapper_->submit();
  QList<QPair<QString, Value>> valores;
  for (const auto& [control, column] : vinculos_) {
    const int section = Coluna(column);
    if (section < 0) continue;
    const TConversao c = ConverterCampo(lida_.Colunas[section], model_->index(row, section).data());
    if (!c.erro.isEmpty()) {
      dialogs_->MostrarErro(c.erro);
      control->setFocus();
      return false;
    }
    // A new row leaves empty columns to the database's defaults and triggers.
    if (estado_ == Estado::Inserindo && c.valor.IsNull()) continue;
    valores.append({column, c.valor});
  }
  const QVariant chave = estado_ == Estado::Inserindo ? QVariant() : ChaveDaLinha(row);
  // The target is used up by this one request, so a failed post that is sent again later does not
  // jump to it.
  QVariant destino = destino_pendente_;
  destino_pendente_ = QVariant();
  Pedir([table = table_, key = sort_column_, chave, valores](
            IModelConexao& conexao) { return GravarLinha(conexao, table, key, chave, valores); },
        destino, true);
  return true;
}

void TRegisterBinding::Cancelar() {
  if (!aberta_ || ocupada_ || estado_ == Estado::Navegando) return;
  // With rows 0 to 2 and a new one at 3, the refill leaves three rows and min(3, 2) shows row 2.
  const int row = Linha();
  Preencher(lida_);
  MudarEstado(Estado::Navegando);
  Mostrar(std::min(row, model_->rowCount() - 1));
}

void TRegisterBinding::Excluir() {
  if (!aberta_ || ocupada_ || Linha() < 0) return;
  // A new row is only in the model, so dropping it needs neither a confirmation nor a request.
  if (estado_ == Estado::Inserindo) {
    Cancelar();
    return;
  }
  if (!dialogs_->Confirmar("Excluir este registro de " + table_ +
                           "? Os dados da linha serão apagados do banco do replicador."))
    return;
  const QVariant chave = ChaveDaLinha(Linha());
  MudarEstado(Estado::Navegando);
  Pedir(
      [table = table_, key = sort_column_, chave](IModelConexao& conexao) {
        ExcluirLinha(conexao, table, key, chave);
        return QVariant();
      },
      QVariant(), true);
}

void TRegisterBinding::Atualizar() {
  // A register that could not be read is read again.
  if (!aberta_) return Abrir();
  if (ocupada_) return;
  if (estado_ != Estado::Navegando) Cancelar();
  // The key is read after Cancelar and carried through the step, so the same record is shown even
  // if its position changed.
  Pedir([key = ChaveDaLinha(Linha())](IModelConexao&) { return key; }, QVariant(), false);
}

}  // namespace replicador::console
