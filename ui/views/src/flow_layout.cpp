/*
 * Lays items out left to right and wraps them into rows. Measuring and placing share doLayout, so
 * the height reported for a width matches the rows that setGeometry produces.
 */
#include "ui/views/flow_layout.hpp"

#include <QWidget>

#include <algorithm>

namespace ui {

FlowLayout::FlowLayout(QWidget* parent, int hSpacing, int vSpacing)
    : QLayout(parent), hSpacing_(hSpacing), vSpacing_(vSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, so it deletes the ones still in it.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const { return doLayout(QRect(0, 0, width, 0), false); }

// Large enough for the widest and the tallest item, not for all of them side by side.
QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  doLayout(rect, true);
}

int FlowLayout::rowsForWidth(int width) const {
  int rows = 0;
  doLayout(QRect(0, 0, width, 0), false, &rows);
  return rows;
}

// With width 100, spacing 10 and three items 40 wide, the second ends at 90 and fits; the third
// would end at 140, so it starts row two.
int FlowLayout::doLayout(const QRect& rect, bool apply, int* rows) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.marginsRemoved(m);
  int x = area.x();
  int y = area.y();
  int lineHeight = 0;
  int rowCount = items_.isEmpty() ? 0 : 1;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    QSize size = item->sizeHint();
    size.setWidth(std::min(size.width(), std::max(area.width(), 1)));
    int next = x + size.width() + hSpacing_;
    // QRect::right() is one less than the true edge, hence the + 1. The lineHeight test keeps a
    // row's first item from wrapping.
    if (next - hSpacing_ > area.right() + 1 && lineHeight > 0) {
      x = area.x();
      y += lineHeight + vSpacing_;
      next = x + size.width() + hSpacing_;
      lineHeight = 0;
      ++rowCount;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), size));
    x = next;
    lineHeight = std::max(lineHeight, size.height());
  }
  if (rows != nullptr) *rows = rowCount;
  return y + lineHeight - rect.y() + m.bottom();
}

}  // namespace ui
