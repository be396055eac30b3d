/*
 * Lets the view scroll over the full height of rows whose widgets mostly do not exist yet. The
 * delegate answers size queries from the height function, while fillVisibleRows creates widgets
 * for the rows in view after new rows, a scroll or a resize. Built widgets stay until the model is
 * reset.
 */
#include "ZEL/set/sheets/SheetRowList.h"

#include <QAbstractListModel>
#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace zel {

// Only a row count; the rows' content lives in their widgets.
class SheetRowList::Model : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : count; }
  QVariant data(const QModelIndex&, int) const override { return {}; }
  // A reset makes the view discard its row widgets, even if the count is unchanged.
  void reset(int rows) {
    beginResetModel();
    count = rows;
    endResetModel();
  }
  int count = 0;
};

namespace {

// Sizes each row and draws the divider under it; the row's widgets stand on top.
class RowDelegate : public QStyledItemDelegate {
 public:
  // Refers to the list's own height_, so a function set later takes effect without a new delegate.
  RowDelegate(const SheetRowList::Height& height, const QListView& list)
      : QStyledItemDelegate(const_cast<QListView*>(&list)), height_(height), list_(list) {}
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const int width = list_.viewport()->width();
    return {width, height_ ? height_(index.row(), width) : 0};
  }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex&) const override {
    painter->setPen(option.palette.color(QPalette::Mid));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
  }

 private:
  const SheetRowList::Height& height_;
  const QListView& list_;
};

}  // namespace

SheetRowList::SheetRowList(QWidget* parent) : QListView(parent), model_(new Model(this)) {
  setModel(model_);
  setItemDelegate(new RowDelegate(height_, *this));
  setFrameShape(QFrame::NoFrame);
  setSelectionMode(QAbstractItemView::NoSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // A bar that came and went would change the viewport's width, and with it the row heights.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::NoFocus);
  QPalette clear = palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  setPalette(clear);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &SheetRowList::fillVisibleRows);
  viewport()->installEventFilter(this);
}

void SheetRowList::setRows(int count, Height height, Build build) {
  // Both functions are replaced before the reset, since laying out the new rows already asks for
  // heights.
  height_ = std::move(height);
  build_ = std::move(build);
  model_->reset(count);
  fillVisibleRows();
}

bool SheetRowList::eventFilter(QObject* watched, QEvent* event) {
  // Row heights follow the width, so a new width lays the rows out again.
  if (watched == viewport() && event->type() == QEvent::Resize) {
    // Same count, but the widgets were built for the old width and must go.
    model_->reset(model_->count);
    fillVisibleRows();
  }
  return QListView::eventFilter(watched, event);
}

void SheetRowList::fillVisibleRows() {
  if (!build_) return;
  // Forces any pending layout now, as the positions read below depend on it.
  doItemsLayout();
  const QModelIndex first = indexAt(QPoint(0, 0));
  for (int i = first.isValid() ? first.row() : 0; i < model_->count; ++i) {
    const QModelIndex index = model_->index(i);
    if (visualRect(index).top() > viewport()->height()) break;
    // Builds a row once; the view takes ownership of the widget.
    if (!indexWidget(index)) setIndexWidget(index, build_(i, viewport()->width()));
  }
}

}  // namespace zel
