/*
 * Draws MIDI events as rows of equal height in a Qt list view. setRows moves a whole new vector
 * into the model, whose reset makes the view ask again for its rows, and the delegate then takes
 * each event directly from the model by row number. Only plain and accessible text pass through
 * data(), since painting needs the event's other fields too. A reference from row() points into
 * that vector, so it lasts only until the next setRows.
 */
#include "ZEL/panels/MidiMonitorList.h"

#include <QAbstractListModel>
#include <QPainter>
#include <QStyledItemDelegate>

#include "ZEL/set/sheets/SheetStyle.h"

namespace zel {
namespace {

constexpr int kItemSpacing = 8;
constexpr int kRowPadding = 3;
constexpr int kSideInset = 6;

}  // namespace

class MidiMonitorList::Model : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  void setRows(std::vector<BridgeMidiEvent> rows) {
    // The begin and end calls must enclose the swap: they tell the view that its old indexes and
    // row count are no longer valid.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }
  const std::vector<BridgeMidiEvent>& rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = {}) const override {
    // A flat list has no children, so a valid parent reports zero rows.
    return parent.isValid() ? 0 : int(rows_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    return QString::fromStdString(rows_[size_t(index.row())].detail);
  }

 private:
  std::vector<BridgeMidiEvent> rows_;
};

class MidiMonitorList::Delegate : public QStyledItemDelegate {
 public:
  Delegate(const Model& model, QObject* parent)
      : QStyledItemDelegate(parent),
        model_(model),
        caption_(sheetMonoFont(SheetFont::caption)),
        smallest_(sheetMonoFont(SheetFont::caption2)) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {0, QFontMetrics(caption_).height() + 2 * kRowPadding};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    if (index.row() >= int(model_.rows().size())) return;
    const BridgeMidiEvent& event = model_.rows()[size_t(index.row())];
    const QColor primary = option.palette.color(QPalette::Text);
    const QColor secondary = option.palette.color(QPalette::PlaceholderText);
    // Space is used up from both ends: the bytes at the right, the source at the left, and the
    // detail gets what remains between them.
    QRect rest = option.rect.adjusted(kSideInset, 0, -kSideInset, 0);
    painter->save();
    painter->setFont(smallest_);
    painter->setPen(secondary);
    const QString bytes = bytesText(event);
    const int bytesWidth = QFontMetrics(smallest_).horizontalAdvance(bytes);
    painter->drawText(rest, Qt::AlignRight | Qt::AlignVCenter, bytes);
    rest.setRight(rest.right() - bytesWidth - kItemSpacing);
    painter->setFont(caption_);
    const QString source = sourceText(event);
    painter->drawText(rest, Qt::AlignLeft | Qt::AlignVCenter, source);
    rest.setLeft(rest.left() + QFontMetrics(caption_).horizontalAdvance(source) + kItemSpacing);
    painter->setPen(event.isRealtime ? secondary : primary);
    // A narrow row can leave a negative width, which is raised to 0 before the text is shortened.
    const QString detail = QFontMetrics(caption_).elidedText(
        QString::fromStdString(event.detail), Qt::ElideRight, std::max(rest.width(), 0));
    painter->drawText(rest, Qt::AlignLeft | Qt::AlignVCenter, detail);
    painter->restore();
  }

 private:
  const Model& model_;
  QFont caption_;
  QFont smallest_;
};

MidiMonitorList::MidiMonitorList(QWidget* parent) : QListView(parent) {
  model_ = new Model(this);
  setModel(model_);
  setItemDelegate(new Delegate(*model_, this));
  // sizeHint depends only on the caption font, so the view can measure one row and reuse the
  // result.
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::NoFocus);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

MidiMonitorList::~MidiMonitorList() = default;

void MidiMonitorList::setRows(std::vector<BridgeMidiEvent> rows) {
  model_->setRows(std::move(rows));
}

int MidiMonitorList::rowCount() const {
  return model_->rowCount();
}

const BridgeMidiEvent& MidiMonitorList::row(int index) const {
  // at() throws std::out_of_range for an index outside the list, negative ones included, since the
  // cast makes them huge.
  return model_->rows().at(size_t(index));
}

QString MidiMonitorList::sourceText(const BridgeMidiEvent& event) {
  return QStringLiteral("p%1 ch%2").arg(event.port).arg(int(event.channel) + 1);
}

QString MidiMonitorList::bytesText(const BridgeMidiEvent& event) {
  // Status 144 with data 60 and 127 gives "90 3C 7F".
  return QString::asprintf("%02X %02X %02X", event.status, event.data1, event.data2);
}

}  // namespace zel
