#include "register_binding.h"

#include <QSqlError>
#include <QSqlRecord>
#include <QWidget>
#include <algorithm>

#include "common/error.h"

namespace replicador::console {

TRegisterBinding::TRegisterBinding(QString table, QString sort_column, IOperatorDialogsPtr dialogs,
                                   QObject* parent)
    : QObject(parent),
      table_(std::move(table)),
      sort_column_(std::move(sort_column)),
      dialogs_(std::move(dialogs)),
      mapper_(new QDataWidgetMapper(this)) {
  mapper_->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
}

void TRegisterBinding::Abrir(const QSqlDatabase& db) {
  if (model_) return;
  auto* model = new QSqlTableModel(this, db);
  model->setTable(table_);
  model->setEditStrategy(QSqlTableModel::OnManualSubmit);
  const int sort = model->record().indexOf(sort_column_);
  if (sort >= 0) model->setSort(sort, Qt::AscendingOrder);
  if (model->record().isEmpty() || !model->select()) {
    const QString text = model->lastError().text();
    delete model;
    throw Error(
        (text.trimmed().isEmpty() ? "Tabela " + table_ + " não encontrada" : text).toStdString());
  }
  // The register is small; read it whole so the grid and the lookup lists see every row.
  while (model->canFetchMore()) model->fetchMore();
  model_ = model;
  mapper_->setModel(model_);
  AplicarVinculos();
  Mostrar(model_->rowCount() > 0 ? 0 : -1);
  emit Recarregada();
}

int TRegisterBinding::Coluna(const QString& name) const {
  return model_ ? model_->record().indexOf(name) : -1;
}

void TRegisterBinding::Vincular(QWidget* control, const QString& column) {
  vinculos_.append({control, column});
  connect(control, SIGNAL(editado()), this, SLOT(Editar()));
  if (model_) AplicarVinculos();
}

void TRegisterBinding::AplicarVinculos() {
  mapper_->clearMapping();
  for (const auto& [control, column] : vinculos_) {
    const int section = Coluna(column);
    control->setEnabled(section >= 0);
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

bool TRegisterBinding::IrPara(int row) {
  if (!model_) return false;
  if (row == Linha()) return true;
  if (!Gravar()) return false;
  if (model_->rowCount() == 0) return true;
  Mostrar(std::clamp(row, 0, model_->rowCount() - 1));
  return true;
}

void TRegisterBinding::Primeiro() { IrPara(0); }
void TRegisterBinding::Anterior() { IrPara(std::max(0, Linha() - 1)); }
void TRegisterBinding::Proximo() { IrPara(Linha() + 1); }
void TRegisterBinding::Ultimo() { IrPara(model_ ? model_->rowCount() - 1 : 0); }

void TRegisterBinding::Editar() {
  if (model_ && estado_ == Estado::Navegando && Linha() >= 0) MudarEstado(Estado::Editando);
}

void TRegisterBinding::Inserir() {
  if (!model_ || !Gravar()) return;
  const int row = model_->rowCount();
  model_->insertRow(row);
  Mostrar(row);
  MudarEstado(Estado::Inserindo);
}

bool TRegisterBinding::Gravar() {
  if (!model_ || estado_ == Estado::Navegando) return true;
  const int row = Linha();
  mapper_->submit();
  if (!model_->submitAll()) {
    dialogs_->MostrarErro(model_->lastError().text());
    return false;
  }
  while (model_->canFetchMore()) model_->fetchMore();
  MudarEstado(Estado::Navegando);
  Mostrar(std::min(row, model_->rowCount() - 1));
  emit Recarregada();
  return true;
}

void TRegisterBinding::Cancelar() {
  if (!model_ || estado_ == Estado::Navegando) return;
  const int row = Linha();
  model_->revertAll();
  MudarEstado(Estado::Navegando);
  Mostrar(std::min(row, model_->rowCount() - 1));
}

void TRegisterBinding::Excluir() {
  if (!model_ || Linha() < 0) return;
  if (estado_ == Estado::Inserindo) {
    Cancelar();
    return;
  }
  if (!dialogs_->Confirmar("Excluir o registro?")) return;
  const int row = Linha();
  model_->removeRow(row);
  if (!model_->submitAll()) {
    dialogs_->MostrarErro(model_->lastError().text());
    model_->revertAll();
  }
  while (model_->canFetchMore()) model_->fetchMore();
  MudarEstado(Estado::Navegando);
  Mostrar(std::min(row, model_->rowCount() - 1));
  emit Recarregada();
}

void TRegisterBinding::Atualizar() {
  if (!model_) return;
  const int row = Linha();
  if (estado_ != Estado::Navegando) Cancelar();
  if (!model_->select()) dialogs_->MostrarErro(model_->lastError().text());
  while (model_->canFetchMore()) model_->fetchMore();
  Mostrar(std::min(row, model_->rowCount() - 1));
  emit Recarregada();
}

}  // namespace replicador::console
