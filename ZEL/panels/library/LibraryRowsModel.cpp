/*
 * Adapts three callbacks, for count, row and id, to a flat Qt list model that holds no rows
 * itself. Views pull data through them, and the owner must call reset or restyle after its source
 * changes, since the model cannot notice that alone.
 */
#include "ZEL/panels/library/LibraryRowsModel.h"

namespace zel {

LibraryRowsModel::LibraryRowsModel(std::function<int()> count, std::function<LibraryRow(int)> row,
                                   std::function<int64_t(int)> id, QObject* parent)
    : QAbstractListModel(parent),
      count_(std::move(count)),
      row_(std::move(row)),
      id_(std::move(id)) {}

int LibraryRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count_();
}

QVariant LibraryRowsModel::data(const QModelIndex& index, int role) const {
  // The count is asked again because the source may have shrunk since the index was made.
  if (!index.isValid() || index.row() >= count_()) return {};
  switch (role) {
    case kRowRole:
      return QVariant::fromValue(row_(index.row()));
    case kIdRole:
      return QVariant::fromValue<qint64>(id_(index.row()));
    case Qt::DisplayRole: {
      const LibraryRow row = row_(index.row());
      return row.kind == LibraryRow::Kind::Track ? QString::fromStdString(row.track.title)
                                                 : row.text;
    }
    default:
      return {};
  }
}

void LibraryRowsModel::reset() {
  beginResetModel();
  endResetModel();
}

void LibraryRowsModel::restyle() {
  const int rows = rowCount();
  // With no rows, index(rows - 1) would be invalid, so nothing is emitted.
  if (rows > 0) emit dataChanged(index(0), index(rows - 1));
}

int LibraryRowsModel::rowOf(int64_t id) const {
  const int rows = count_();
  // A linear search that calls id_ per row; with duplicate ids the first row wins.
  for (int row = 0; row < rows; ++row) {
    if (id_(row) == id) return row;
  }
  return -1;
}

}  // namespace zel
