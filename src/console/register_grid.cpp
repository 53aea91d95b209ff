#include "register_grid.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QStandardItemModel>
#include <algorithm>

#include "register_binding.h"

namespace replicador::console {

TRegisterGrid::TRegisterGrid(TRegisterBinding& binding, QStringList columns, QWidget* parent)
    : QTableView(parent), binding_(binding), columns_(std::move(columns)) {
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // More than one row may be selected, to be copied; the form follows the current row.
  setSelectionMode(QAbstractItemView::ExtendedSelection);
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

bool TRegisterGrid::event(QEvent* event) {
  // Ctrl+A and Ctrl+C are the grid's, as they are a text field's, before the window's own
  // shortcuts (Ctrl+A there shows and hides the administration controls).
  if (event->type() == QEvent::ShortcutOverride) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::SelectAll) || key->matches(QKeySequence::Copy)) {
      event->accept();
      return true;
    }
  }
  return QTableView::event(event);
}

void TRegisterGrid::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    Copiar();
    return;
  }
  QTableView::keyPressEvent(event);
}

void TRegisterGrid::Copiar() const {
  if (!model()) return;
  // The selected rows in the grid's order and its visible columns, tab-separated, one per line,
  // as a spreadsheet takes them.
  QModelIndexList rows = selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end());
  QStringList lines;
  for (const QModelIndex& row : rows) {
    QStringList cells;
    for (int column = 0; column < model()->columnCount(); ++column)
      if (!isColumnHidden(column)) cells << model()->index(row.row(), column).data().toString();
    lines << cells.join('\t');
  }
  QGuiApplication::clipboard()->setText(lines.join('\n'));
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
