/*
 * Flows items left to right and wraps them into lines. One routine, arrange(), does both the
 * measuring for heightForWidth() and the placing for setGeometry(), so the height promised for a
 * width matches the lines then laid out. Empty items, such as hidden widgets, take neither room
 * nor spacing.
 */
#include "ZEL/window/WrapLayout.h"

#include <QWidget>
#include <algorithm>

namespace zel {
namespace {

struct Placed {
  QLayoutItem* item;
  QRect rect;
};

// The line's items centred on its height.
void placeLine(const std::vector<Placed>& line, int lineHeight) {
  // Runs once the line is complete, as its height is known only then: a 20 pixel item in a 30
  // pixel line moves down 5.
  for (const Placed& each : line) {
    each.item->setGeometry(each.rect.translated(0, (lineHeight - each.rect.height()) / 2));
  }
}

}  // namespace

WrapLayout::WrapLayout(QWidget* parent, int spacing) : QLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(spacing);
}

WrapLayout::~WrapLayout() {
  // The layout owns its items until takeAt() hands one to the caller.
  for (QLayoutItem* item : items_) delete item;
}

void WrapLayout::addItem(QLayoutItem* item) {
  items_.push_back(item);
}

QLayoutItem* WrapLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[size_t(index)] : nullptr;
}

QLayoutItem* WrapLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[size_t(index)];
  items_.erase(items_.begin() + index);
  invalidate();
  return item;
}

int WrapLayout::heightForWidth(int width) const {
  return arrange(QRect(0, 0, width, 0), false);
}

QSize WrapLayout::sizeHint() const {
  // Prefers all items on a single line; wrapping comes only from a narrower width.
  QSize line(0, 0);
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    line.rwidth() += (line.width() > 0 ? spacing() : 0) + hint.width();
    line.setHeight(std::max(line.height(), hint.height()));
  }
  return line;
}

QSize WrapLayout::minimumSize() const {
  QSize smallest(0, 0);
  for (const QLayoutItem* item : items_) {
    if (!item->isEmpty()) smallest = smallest.expandedTo(item->minimumSize());
  }
  return smallest;
}

void WrapLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int WrapLayout::arrange(const QRect& rect, bool apply) const {
  const int right = rect.x() + std::max(rect.width(), 0);
  int x = rect.x();
  int y = rect.y();
  int lineHeight = 0;
  std::vector<Placed> line;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    // The preferred width, cut to the line's but never below the item's minimum, so an item may
    // still stick out of a very narrow rect.
    const int width =
        std::max(std::min(item->sizeHint().width(), rect.width()), item->minimumSize().width());
    const int height =
        item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    // With width 100 and spacing 4, items of 40, 40 and 30 start at 0, 44 and 88; the third would
    // end at 118 and wraps. The first item of a line is exempt, or an overwide one would leave an
    // empty line above it.
    if (!line.empty() && x + width > right) {
      if (apply) placeLine(line, lineHeight);
      line.clear();
      x = rect.x();
      y += lineHeight + spacing();
      lineHeight = 0;
    }
    line.push_back({item, QRect(x, y, width, height)});
    x += width + spacing();
    lineHeight = std::max(lineHeight, height);
  }
  // The loop places a line only when the next one starts, so the last is still waiting here.
  if (apply) placeLine(line, lineHeight);
  return y + lineHeight - rect.y();
}

}  // namespace zel
