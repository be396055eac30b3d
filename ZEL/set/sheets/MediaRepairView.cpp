/*
 * Shows the store's repair rows in a sheet of fixed size and passes button presses back to the
 * store, which holds the repair state. Store signals drive the display: a change of the rows or of
 * the working state rebuilds the list and then refreshes the controls, while a new message
 * refreshes the controls alone. Row heights are calculated from font metrics apart from the
 * widgets, so the calculation and the row builder must agree on fonts, spacings and fixed heights.
 * Closing also goes through the store, whose visibility signal then dismisses the dialog.
 */
#include "ZEL/set/sheets/MediaRepairView.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ZEL/set/CountText.h"
#include "ZEL/set/sheets/ElidedLabel.h"
#include "ZEL/set/sheets/SheetBusyIndicator.h"
#include "ZEL/set/sheets/SheetRowList.h"
#include "ZEL/set/sheets/SheetStyle.h"

namespace zel {

using Row = TimelineStore::MediaRepairRow;

namespace {

constexpr int kPadding = 20;
constexpr int kColumnSpacing = 12;
constexpr int kTopRowSpacing = 10;
constexpr int kFootRowSpacing = 12;
constexpr int kRowPadding = 12;
constexpr int kRowLineSpacing = 6;
constexpr int kHeaderSpacing = 10;
constexpr int kPathSpacing = 8;
constexpr int kPathLabelWidth = 56;
constexpr int kRowIconSize = 16;
constexpr int kEmptyIconSize = 28;
constexpr int kStatusLines = 2;
constexpr int kRowMessageLines = 3;
const QColor kReadyGreen(52, 168, 83);

}  // namespace

// The heights a row is built from, so the list can size rows it has not built.
struct MediaRepairRowMetrics {
  int header = 0;
  int pathLine = 0;
  int readyLine = 0;
  QFontMetrics caption{QFont()};

  explicit MediaRepairRowMetrics(const QWidget& host)
      : caption(sheetFont(host.font(), SheetFont::caption)) {
    QFont name = sheetFont(host.font(), SheetFont::body);
    name.setWeight(QFont::DemiBold);
    // A throwaway button, never shown, is the way to learn the height that the current style gives
    // a small button.
    QPushButton small(QStringLiteral("Locate…"));
    small.setFont(sheetFont(host.font(), SheetFont::smallControl));
    const int button = small.sizeHint().height();
    // The header holds the name, the kind line and a button side by side, so the tallest of them
    // sets its height.
    header = std::max({QFontMetrics(name).height(), button, caption.height()});
    pathLine = caption.height();
    readyLine = std::max({button, caption.height(), kRowIconSize});
  }
  // Returns 0 for no message, otherwise 1 to 3. The rectangle is practically unlimited in height,
  // so wrapping alone decides: 62 pixels at a line spacing of 15 make 4 lines, cut to 3.
  int messageLines(const QString& message, int width) const {
    if (message.isEmpty()) return 0;
    const QRect bounds =
        caption.boundingRect(QRect(0, 0, std::max(width, 1), 1 << 20), Qt::TextWordWrap, message);
    return std::clamp(bounds.height() / std::max(caption.lineSpacing(), 1), 1, kRowMessageLines);
  }
  int messageHeight(int lines) const { return lines * caption.lineSpacing(); }
  // Must add up exactly what buildRow() stacks. With a header of 24, a path line of 14 and a ready
  // line of 24, a plain row is 24 + 24 + 6 + 14 = 68 high. A replacement adds 12 + 14 + 24 for
  // 118, and a message of two lines at 15 adds 6 + 30 for 154.
  int rowHeight(const Row& row, int width) const {
    int height = 2 * kRowPadding + header + kRowLineSpacing + pathLine;
    if (row.replacement) height += 2 * kRowLineSpacing + pathLine + readyLine;
    if (const int lines = messageLines(row.message, width)) {
      height += kRowLineSpacing + messageHeight(lines);
    }
    return height;
  }
};

namespace {

QPushButton* smallButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setFont(sheetFont(button->font(), SheetFont::smallControl));
  // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
  // one by accident.
  button->setAutoDefault(false);
  return button;
}

QWidget* pathLine(const QString& label, const QString& path, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kPathSpacing);
  QLabel* name = sheetLabel(label, SheetFont::caption, true, line);
  // The fixed width lines up the original and the proposed path below each other.
  name->setFixedWidth(kPathLabelWidth);
  auto* value = new ElidedLabel(path, Qt::ElideMiddle, line);
  value->setFont(sheetFont(value->font(), SheetFont::caption));
  // Without selectable text there would be no selection for the label's copy key to work on.
  value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  makeSecondary(*value);
  layout->addWidget(name);
  layout->addWidget(value, 1);
  return line;
}

// The widgets of one row; its buttons call the store.
QWidget* buildRow(const Row& row, const MediaRepairRowMetrics& metrics, int width,
                  TimelineStore& store, QWidget* parent) {
  auto* widget = new QWidget(parent);
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(0, kRowPadding, 0, kRowPadding);
  column->setSpacing(kRowLineSpacing);
  // Read once while the row is built, so the buttons follow the working state only because a
  // change of it rebuilds the rows.
  const bool working = store.repairWorking();
  const QString name = MediaRepairView::displayName(row.media);
  const QString id = row.media.id;

  auto* header = new QWidget(widget);
  // The fixed heights here and below are the ones that rowHeight() counts; a natural height could
  // differ and overflow the row.
  header->setFixedHeight(metrics.header);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->setSpacing(kHeaderSpacing);
  auto* icon = new QLabel(header);
  const QColor dim = widget->palette().color(QPalette::PlaceholderText);
  const bool video = row.media.kind == SetDocumentModel::Kind::video;
  icon->setPixmap(
      sheetSymbol(video ? SheetSymbol::film : SheetSymbol::waveform, dim).pixmap(kRowIconSize));
  icon->setObjectName(QStringLiteral("kindSymbol"));
  headerRow->addWidget(icon);
  auto* title = new ElidedLabel(name, Qt::ElideRight, header);
  QFont titleFont = sheetFont(title->font(), SheetFont::body);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  title->setObjectName(QStringLiteral("displayName"));
  headerRow->addWidget(title, 1);
  QLabel* kind = sheetLabel(MediaRepairView::kindLine(row.media.kind, row.clipCount),
                            SheetFont::caption, true, header);
  headerRow->addWidget(kind);
  QPushButton* locate = smallButton(QStringLiteral("Locate…"), header);
  locate->setAccessibleName(QStringLiteral("Locate ") + name);
  locate->setEnabled(!working);
  // The id is captured by value because the row is only a reference, which need not outlive this
  // call, while the button can be clicked much later.
  QObject::connect(locate, &QPushButton::clicked, &store,
                   [&store, id] { store.locateReplacement(id); });
  headerRow->addWidget(locate);
  column->addWidget(header);

  QWidget* original = pathLine(QStringLiteral("Original"), row.media.path, widget);
  original->setFixedHeight(metrics.pathLine);
  column->addWidget(original);
  // These two lines match the replacement part of rowHeight(): two more spacings, one path line
  // and one ready line.
  if (row.replacement) {
    QWidget* proposed = pathLine(QStringLiteral("Proposed"), row.replacement->newPath, widget);
    proposed->setFixedHeight(metrics.pathLine);
    column->addWidget(proposed);
    auto* ready = new QWidget(widget);
    ready->setFixedHeight(metrics.readyLine);
    auto* readyRow = new QHBoxLayout(ready);
    readyRow->setContentsMargins(0, 0, 0, 0);
    auto* check = new QLabel(ready);
    check->setPixmap(sheetSymbol(SheetSymbol::checkmarkCircle, kReadyGreen).pixmap(kRowIconSize));
    QLabel* text = sheetLabel(MediaRepairView::readyText(row.replacement->durationSeconds),
                              SheetFont::caption, false, ready);
    text->setObjectName(QStringLiteral("ready"));
    setTextColour(*text, kReadyGreen);
    QPushButton* clear = smallButton(QStringLiteral("Clear"), ready);
    clear->setToolTip(QStringLiteral("Leave this source unresolved; apply the other replacements"));
    clear->setEnabled(!working);
    QObject::connect(clear, &QPushButton::clicked, &store,
                     [&store, id] { store.clearReplacement(id); });
    readyRow->addWidget(check);
    readyRow->addWidget(text);
    readyRow->addStretch();
    readyRow->addWidget(clear);
    column->addWidget(ready);
  }
  // The width must be the one used for the row's height, or the text would wrap into a different
  // number of lines than was reserved. Text beyond the third line can be read in the tooltip.
  if (const int lines = metrics.messageLines(row.message, width)) {
    QLabel* message = sheetLabel(row.message, SheetFont::caption, true, widget);
    message->setObjectName(QStringLiteral("rowMessage"));
    message->setWordWrap(true);
    message->setToolTip(row.message);
    message->setFixedHeight(metrics.messageHeight(lines));
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(message);
  }
  // Takes up spare height, so the lines stay together at the top of the row.
  column->addStretch();
  return widget;
}

}  // namespace

MediaRepairView::MediaRepairView(TimelineStore& store, QWidget* parent)
    : QDialog(parent), store_(store) {
  setWindowTitle(QStringLiteral("Repair Media"));
  setWindowModality(Qt::WindowModal);
  setFixedSize(kWidth, kHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kColumnSpacing);
  buildTop(*column);

  // Created before the rows are shown, because both list callbacks use it. It measures with this
  // dialog's font.
  metrics_ = std::make_unique<MediaRepairRowMetrics>(*this);
  list_ = new SheetRowList(this);
  middle_ = new QStackedWidget(this);
  // The order fixes the page numbers that refresh() uses: 0 for the list, 1 for the empty state.
  middle_->addWidget(list_);
  middle_->addWidget(buildEmptyState());
  column->addWidget(middle_, 1);

  column->addWidget(sheetDivider(Qt::Horizontal, this));
  buildFoot(*column);

  connect(&store_, &TimelineStore::repairRowsChanged, this, &MediaRepairView::showRows);
  connect(&store_, &TimelineStore::repairWorkingChanged, this, &MediaRepairView::showRows);
  connect(&store_, &TimelineStore::repairMessageChanged, this, &MediaRepairView::refresh);
  connect(&store_, &TimelineStore::mediaRepairVisibleChanged, this, [this] {
    // Calls the base version, because the override would ask the store to close once more.
    if (!store_.mediaRepairVisible()) QDialog::reject();
  });
  // Comes last, because it ends in refresh(), which touches widgets from the top, the middle and
  // the foot.
  showRows();
}

void MediaRepairView::buildTop(QVBoxLayout& column) {
  column.addWidget(sheetLabel(QStringLiteral("Repair Media"), SheetFont::title2, false, this));
  QLabel* purpose = sheetLabel(QStringLiteral("Find moved audio and video files while keeping "
                                              "every clip\u2019s placement and source trims."),
                               SheetFont::callout, true, this);
  purpose->setWordWrap(true);
  column.addWidget(purpose);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(kTopRowSpacing);
  search_ = new QPushButton(QStringLiteral("Search folder…"), this);
  // The colour is fixed when the icon is made, so it is taken from the active palette group and
  // not from the state the window has at this moment.
  search_->setIcon(
      sheetSymbol(SheetSymbol::folder, palette().color(QPalette::Active, QPalette::ButtonText)));
  search_->setToolTip(
      QStringLiteral("Search a folder and its subfolders for the original filenames."));
  search_->setAutoDefault(false);
  connect(search_, &QPushButton::clicked, &store_, &TimelineStore::searchRepairFolder);
  recheck_ = new QPushButton(QStringLiteral("Recheck"), this);
  recheck_->setToolTip(QStringLiteral("Check whether the original files are available again."));
  recheck_->setAutoDefault(false);
  connect(recheck_, &QPushButton::clicked, &store_, &TimelineStore::recheckSourceFiles);
  busy_ = new SheetBusyIndicator(this);
  busy_->setAccessibleName(QStringLiteral("Checking media"));
  // Stays empty until the first refresh() fills in the count.
  readyCount_ = sheetLabel(QString(), SheetFont::caption, true, this);
  actions->addWidget(search_);
  actions->addWidget(recheck_);
  actions->addStretch();
  actions->addWidget(busy_);
  actions->addWidget(readyCount_);
  column.addLayout(actions);

  column.addWidget(sheetDivider(Qt::Horizontal, this));
}

QWidget* MediaRepairView::buildEmptyState() {
  const SheetEmptyState empty = sheetEmptyState(this);
  // Both labels are kept because refresh() changes them between checking and finished.
  emptyIcon_ = empty.icon;
  emptyText_ = empty.text;
  return empty.widget;
}

void MediaRepairView::buildFoot(QVBoxLayout& column) {
  QLabel* advice = sheetLabel(
      QStringLiteral("Review each proposed path before applying. A matching filename does not "
                     "prove it is the same recording. Use Locate for renamed files or duplicate "
                     "matches."),
      SheetFont::caption, true, this);
  advice->setWordWrap(true);
  column.addWidget(advice);

  auto* foot = new QHBoxLayout;
  foot->setSpacing(kFootRowSpacing);
  message_ = sheetLabel(QString(), SheetFont::caption, true, this);
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Room for two lines is reserved even without a message, so the sheet does not shift when one
  // appears. Longer messages can be read in full in the tooltip.
  message_->setFixedHeight(kStatusLines * message_->fontMetrics().lineSpacing());
  // The ignored width keeps a long message from claiming space that the buttons need.
  message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  close_ = new QPushButton(QStringLiteral("Close"), this);
  close_->setAutoDefault(false);
  connect(close_, &QPushButton::clicked, &store_, &TimelineStore::closeMediaRepair);
  // Has no title yet; refresh() sets it from the number of proposed replacements.
  apply_ = new QPushButton(this);
  apply_->setAutoDefault(false);
  connect(apply_, &QPushButton::clicked, &store_, &TimelineStore::applyReplacements);
  foot->addWidget(message_, 1);
  foot->addWidget(close_);
  foot->addWidget(apply_);
  column.addLayout(foot);
}

QString MediaRepairView::applyTitle(int count) {
  return QStringLiteral("Apply ") +
         countOf(count, QStringLiteral("Replacement"), QStringLiteral("Replacements"));
}

QString MediaRepairView::kindLine(SetDocumentModel::Kind kind, int clipCount) {
  return (kind == SetDocumentModel::Kind::video ? QStringLiteral("Video")
                                                : QStringLiteral("Audio")) +
         QStringLiteral(" · ") +
         countOf(clipCount, QStringLiteral("clip"), QStringLiteral("clips"));
}

// Two decimals are always written: 12.5 becomes "Ready · 12.50 seconds".
QString MediaRepairView::readyText(double seconds) {
  return QStringLiteral("Ready · ") + QString::number(seconds, 'f', 2) + QStringLiteral(" seconds");
}

QString MediaRepairView::displayName(const SetDocumentModel::Media& media) {
  // Without a title, "/a/b/take.wav" is shown as "take.wav".
  return media.title.isEmpty() ? QFileInfo(media.path).fileName() : media.title;
}

// Defined here, where MediaRepairRowMetrics is a complete type, which the owning pointer needs in
// order to delete it.
MediaRepairView::~MediaRepairView() = default;

// Escape and the window's close button arrive here. The store is told first, and its visibility
// signal normally closes the dialog through the handler set up in the constructor.
void MediaRepairView::reject() {
  store_.closeMediaRepair();
  // Closed already when the store was not showing the sheet.
  if (isVisible()) QDialog::reject();
}

// Reads everything anew from the store, so it can be called after any change and in any order. It
// does not touch the rows; showRows() does that.
void MediaRepairView::refresh() {
  const bool working = store_.repairWorking();
  const int proposed = store_.proposedRepairCount();
  search_->setEnabled(!working);
  recheck_->setEnabled(!working);
  busy_->setVisible(working);
  readyCount_->setText(QString::number(proposed) + QStringLiteral(" ready to apply"));
  apply_->setText(applyTitle(proposed));
  // Applying needs at least one proposal and no work in progress.
  apply_->setEnabled(!working && proposed > 0);
  message_->setText(store_.repairMessage());
  message_->setToolTip(store_.repairMessage());
  const bool empty = store_.repairRows().isEmpty();
  const QColor dim = palette().color(QPalette::PlaceholderText);
  const SheetSymbol symbol = working ? SheetSymbol::magnifyingGlass : SheetSymbol::checkmarkCircle;
  emptyIcon_->setPixmap(sheetSymbol(symbol, dim).pixmap(kEmptyIconSize));
  // This text is seen only while there are no rows. During a check with rows present, the list
  // stays up and the busy indicator shows the work.
  emptyText_->setText(working ? QStringLiteral("Checking media…")
                              : QStringLiteral("No missing media found."));
  middle_->setCurrentIndex(empty ? 1 : 0);
}

void MediaRepairView::showRows() {
  // Both callbacks hold their own copy of the rows, so the indexes they are given still fit the
  // count passed here even if the store's list changes before a row is built. QList shares its
  // data, so the copies are cheap.
  const QList<Row> rows = store_.repairRows();
  list_->setRows(
      static_cast<int>(rows.size()),
      [this, rows](int row, int width) { return metrics_->rowHeight(rows[row], width); },
      [this, rows](int row, int width) {
        return buildRow(rows[row], *metrics_, width, store_, nullptr);
      });
  refresh();
}

}  // namespace zel
