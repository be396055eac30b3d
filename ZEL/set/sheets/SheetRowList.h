#pragma once

// The scrolling list of a set sheet: rows of widgets built only when they
// scroll into view, each followed by a divider. Row heights come from a
// function of the row and the list's width, so rows not yet built still take
// their place. Main thread.

#include <QListView>
#include <functional>

namespace zel {

class SheetRowList : public QListView {
  Q_OBJECT
 public:
  using Height = std::function<int(int row, int width)>;
  using Build = std::function<QWidget*(int row, int width)>;

  explicit SheetRowList(QWidget* parent = nullptr);
  // Drops every built row and lays out `count` rows anew.
  void setRows(int count, Height height, Build build);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fillVisibleRows();
  class Model;
  Model* model_;
  Height height_;
  Build build_;
};

}  // namespace zel
