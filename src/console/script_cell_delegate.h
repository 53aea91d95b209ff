#pragma once
#include <QStyledItemDelegate>

namespace replicador::console {

// Draws the cells of the SCRIPT column as the script's own text (DBGrid2DrawColumnCell): the
// cell is cleared unless it is the selected row's, and the text starts at the top left corner,
// clipped to the cell less two pixels at the bottom.
class TScriptCellDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

}  // namespace replicador::console
