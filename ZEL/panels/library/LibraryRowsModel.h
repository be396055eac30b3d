#pragma once

// A list model whose rows are made on demand from the engine model's state
// (browse rows, sidebar nodes, search hits): `count` and `row` are read on
// every paint, so a refresh is one reset or one change signal, never a copy
// of thousands of rows. Main thread.

#include <QAbstractListModel>
#include <functional>

#include "ZEL/panels/library/TrackRowDelegate.h"

namespace zel {

class LibraryRowsModel : public QAbstractListModel {
  Q_OBJECT
 public:
  static constexpr int kRowRole = Qt::UserRole + 1;
  // An identity the views scroll to and select by (offset, node index, …).
  static constexpr int kIdRole = Qt::UserRole + 2;

  LibraryRowsModel(std::function<int()> count, std::function<LibraryRow(int)> row,
                   std::function<int64_t(int)> id, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // The rows were replaced.
  void reset();
  // The rows are the same; their highlight or marks changed.
  void restyle();
  // The row holding `id`, or -1.
  int rowOf(int64_t id) const;

 private:
  std::function<int()> count_;
  std::function<LibraryRow(int)> row_;
  std::function<int64_t(int)> id_;
};

}  // namespace zel
