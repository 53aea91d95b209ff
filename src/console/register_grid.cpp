#include "register_grid.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStandardItemModel>

#include "register_binding.h"

namespace replicador::console {

TRegisterGrid::TRegisterGrid(TRegisterBinding& binding, QStringList columns, QWidget* parent)
    : QTableView(parent), binding_(binding), columns_(std::move(columns)) {
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->setDefaultSectionSize(22);
  connect(&binding_, &TRegisterBinding::Recarregada, this, &TRegisterGrid::Ligar);
  connect(&binding_, &TRegisterBinding::LinhaMudou, this, &TRegisterGrid::Selecionar);
  if (binding_.Aberta()) Ligar();
}

void TRegisterGrid::Ligar() {
  if (model() != binding_.Modelo()) {
    setModel(binding_.Modelo());
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
              if (selecionando_ || !current.isValid()) return;
              if (!binding_.IrPara(current.row())) Selecionar(binding_.Linha());
            });
  }
  const int count = binding_.Modelo()->columnCount();
  for (int column = 0; column < count; ++column) {
    const QString name = binding_.Modelo()->headerData(column, Qt::Horizontal).toString();
    setColumnHidden(column, !columns_.contains(name));
  }
  Selecionar(binding_.Linha());
}

void TRegisterGrid::Selecionar(int row) {
  if (!model()) return;
  selecionando_ = true;
  if (row < 0)
    clearSelection();
  else
    selectRow(row);
  selecionando_ = false;
}

}  // namespace replicador::console
