#pragma once

// A row of items at their preferred widths that starts a new line when the
// next item does not fit, so a narrow deck card shows every control whole
// instead of squeezing it. Lines are left-aligned and items centred in their
// line; an item wider than a line gets the whole line and may wrap its own
// contents. Its smallest width is its widest item's. Main thread.

#include <QLayout>
#include <vector>

namespace zel {

class WrapLayout : public QLayout {
 public:
  WrapLayout(QWidget* parent, int spacing);
  ~WrapLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Places the items in `rect` when `apply`; returns the height they take.
  int arrange(const QRect& rect, bool apply) const;

  std::vector<QLayoutItem*> items_;
};

}  // namespace zel
