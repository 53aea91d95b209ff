/*
 * Paints the cell's background and text directly from the option's palette, without the base
 * class, so nothing else of the item's style is drawn.
 */
#include "script_cell_delegate.h"

#include <QPainter>

namespace replicador::console {

void TScriptCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const bool selected = option.state & QStyle::State_Selected;
  // The view uses this painter for other cells too, so the clip and pen set here must be undone.
  painter->save();
  if (selected)
    painter->fillRect(option.rect, option.palette.highlight());
  else
    painter->fillRect(option.rect, option.palette.base());
  const QRect clip = option.rect.adjusted(0, 0, 0, -2);
  painter->setClipRect(clip);
  painter->setPen(selected ? option.palette.highlightedText().color()
                           : option.palette.text().color());
  painter->drawText(clip, Qt::AlignLeft | Qt::AlignTop, index.data(Qt::DisplayRole).toString());
  painter->restore();
}

}  // namespace replicador::console
