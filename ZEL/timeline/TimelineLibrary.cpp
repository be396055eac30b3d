/*
 * Shows the collection as rows of places and tracks, and passes the user's choices to the browser
 * model and the store. Clicks and buttons change the browser; its loadingChanged signal brings a
 * full refresh, while selectionChanged updates only the highlighted rows and the controls. Row
 * items carry their kind plus an index or a track key, by which a later click finds its entry
 * again. Selection runs both ways between list and browser, so rebuilding_ marks changes made by
 * code and keeps them from being written back. The constructor starts no read; showing the pane
 * does.
 */
#include "ZEL/timeline/TimelineLibrary.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/set/sheets/SheetStyle.h"
#include "ZEL/timeline/TimelineStore.h"
#include "ZEL/timeline/TimelineSymbols.h"

namespace zel {
namespace {

// kRowRole takes Qt::UserRole itself, so these start one above it; a shared number would overwrite
// the row's kind.
constexpr int kIndexRole = Qt::UserRole + 1;
constexpr int kKeyRole = Qt::UserRole + 2;
constexpr int kInset = 10;

QString text(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

QLabel* captionLabel(const QString& content, SheetFont style, QWidget* parent) {
  auto* label = sheetLabel(content, style, true, parent);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  // Lets a click on the text through to what lies beneath, so that a caption inside a list row
  // still counts as a click on the row.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

// A themed icon, or the fallback glyph as text where the theme has none.
void setThemedIcon(QToolButton* button, const char* themeName, const QString& fallback) {
  const QIcon icon = QIcon::fromTheme(QLatin1String(themeName));
  if (icon.isNull()) {
    button->setText(fallback);
  } else {
    button->setIcon(icon);
  }
}

QToolButton* iconButton(QWidget* parent, const QString& tooltip, const QString& accessible) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setToolTip(tooltip);
  button->setAccessibleName(accessible);
  return button;
}

QPushButton* textButton(const QString& title, QWidget* parent, bool small) {
  auto* button = new QPushButton(title, parent);
  button->setAccessibleName(title);
  if (small) button->setFont(sheetFont(button->font(), SheetFont::smallControl));
  return button;
}

// Returns the row and hands back its box through layout. A negative spacing keeps the style's own
// gap; 5 sets five pixels.
QWidget* paddedRow(QWidget* parent, int spacing, QHBoxLayout*& layout) {
  auto* row = new QWidget(parent);
  layout = new QHBoxLayout(row);
  layout->setContentsMargins(kInset, 0, kInset, 0);
  if (spacing >= 0) layout->setSpacing(spacing);
  return row;
}

}  // namespace

TimelineLibrary::TimelineLibrary(EngineModel& engine, TimelineStore& store, QWidget* parent)
    : QWidget(parent), engine_(engine), store_(store), browser_(engine.bridge()) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(buildHeader());
  column->addWidget(buildNavigation());
  list_ = new QListWidget(this);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setAccessibleName(QStringLiteral("Source library"));
  column->addWidget(list_, 1);
  column->addWidget(buildPager());
  column->addWidget(buildButtons());
  auto* help =
      captionLabel(QStringLiteral("Add to the selected matching lane. Double-click a track "
                                  "to add it; browsing never loads a live deck."),
                   SheetFont::caption2, this);
  help->setWordWrap(true);
  help->setContentsMargins(kInset, kInset, kInset, kInset);
  column->addWidget(help);
  // Comes after the build calls because it connects list_, and refresh then uses the labels and
  // buttons; those pointers are null until their parts are built.
  attachReactions();
  refresh();
}

QWidget* TimelineLibrary::buildHeader() {
  QHBoxLayout* layout = nullptr;
  QWidget* row = paddedRow(this, -1, layout);
  layout->setContentsMargins(kInset, kInset, kInset, 0);
  QLabel* caption = captionLabel(QStringLiteral("Source library"), SheetFont::caption, row);
  QFont semibold = caption->font();
  semibold.setWeight(QFont::DemiBold);
  caption->setFont(semibold);
  layout->addWidget(caption);
  layout->addStretch();
  refresh_ = iconButton(row, QStringLiteral("Refresh source library and return to its root"),
                        QStringLiteral("Refresh source library"));
  refresh_->setIcon(timelineSymbolIcon(TimelineSymbol::Refresh, palette().text().color()));
  connect(refresh_, &QToolButton::clicked, this, [this] { browser_.resetToRoot(); });
  layout->addWidget(refresh_);
  return row;
}

QWidget* TimelineLibrary::buildNavigation() {
  QHBoxLayout* layout = nullptr;
  QWidget* row = paddedRow(this, 5, layout);
  back_ = iconButton(row, QStringLiteral("Back to the parent folder"),
                     QStringLiteral("Back in source library"));
  setThemedIcon(back_, "go-previous", QStringLiteral("\u2039"));
  connect(back_, &QToolButton::clicked, this, [this] { browser_.back(); });
  layout->addWidget(back_);
  title_ = captionLabel({}, SheetFont::caption, row);
  layout->addWidget(title_, 1);
  return row;
}

QWidget* TimelineLibrary::buildPager() {
  pager_ = new QWidget(this);
  auto* stack = new QVBoxLayout(pager_);
  stack->setContentsMargins(kInset, 0, kInset, 0);
  stack->setSpacing(5);
  pageLabel_ = captionLabel({}, SheetFont::caption2, pager_);
  stack->addWidget(pageLabel_);
  // The buttons have a widget of their own so that refreshPager can hide them and leave the page
  // label in view when one page holds everything.
  pageButtons_ = new QWidget(pager_);
  auto* buttons = new QHBoxLayout(pageButtons_);
  buttons->setContentsMargins(0, 0, 0, 0);
  previous_ = textButton(QStringLiteral("Previous"), pageButtons_, true);
  next_ = textButton(QStringLiteral("Next"), pageButtons_, true);
  connect(previous_, &QPushButton::clicked, this, [this] { browser_.previousPage(); });
  connect(next_, &QPushButton::clicked, this, [this] { browser_.nextPage(); });
  buttons->addWidget(previous_);
  buttons->addSpacing(2);
  buttons->addStretch();
  buttons->addWidget(next_);
  stack->addWidget(pageButtons_);
  return pager_;
}

QWidget* TimelineLibrary::buildButtons() {
  auto* block = new QWidget(this);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  QHBoxLayout* layout = nullptr;
  // paddedRow sets layout anew on each call: the add button goes into addRow, and the two file
  // buttons further down go into files.
  QWidget* addRow = paddedRow(block, -1, layout);
  addSelected_ = textButton(QStringLiteral("Add selected tracks"), addRow, false);
  // The selection is read at the moment of the click, and the tracks are added in list order.
  connect(addSelected_, &QPushButton::clicked, this,
          [this] { store_.addLibraryTracks(browser_.selectedTracks()); });
  layout->addWidget(addSelected_);
  column->addWidget(addRow);
  QWidget* files = paddedRow(block, -1, layout);
  QPushButton* audio = textButton(QStringLiteral("Audio files\u2026"), files, true);
  QPushButton* video = textButton(QStringLiteral("Video\u2026"), files, true);
  connect(audio, &QPushButton::clicked, this, [this] { store_.addMediaFiles(false); });
  connect(video, &QPushButton::clicked, this, [this] { store_.addMediaFiles(true); });
  layout->addWidget(audio);
  layout->addWidget(video);
  layout->addStretch();
  column->addWidget(files);
  return block;
}

void TimelineLibrary::attachReactions() {
  // Every browser operation but a selection ends by assigning `loading`: one
  // rebuild of the list per operation, not one per published field.
  connect(&browser_, &TimelineLibraryBrowser::loadingChanged, this, &TimelineLibrary::refresh);
  // A selection change keeps the rows. A full refresh here would delete the items while the list
  // is still handling the user's click on one of them.
  connect(&browser_, &TimelineLibraryBrowser::selectionChanged, this, [this] {
    syncListSelection();
    refreshControls();
  });
  connect(&store_, &TimelineStore::activeChanged, this, &TimelineLibrary::refreshControls);
  connect(&store_, &TimelineStore::busyChanged, this, &TimelineLibrary::refreshControls);
  connect(&engine_, &EngineModel::libraryRevisionChanged, this, [this] { browser_.resetToRoot(); });
  // The start of a restore drops any read under way. Its end begins again at the root, since the
  // old path and track keys may no longer fit the collection.
  connect(&engine_, &EngineModel::restoringCollectionChanged, this, [this] {
    if (engine_.restoringCollection()) {
      browser_.suspendForRestore();
    } else {
      browser_.resetToRoot();
    }
  });
  connect(list_, &QListWidget::itemClicked, this, &TimelineLibrary::rowClicked);
  connect(list_, &QListWidget::itemDoubleClicked, this, &TimelineLibrary::rowDoubleClicked);
  connect(list_, &QListWidget::itemSelectionChanged, this, &TimelineLibrary::listSelectionChanged);
}

void TimelineLibrary::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, as when a minimised window returns, and
  // must not throw away the user's place. During a restore no read starts; the end of the restore
  // resets the browser instead.
  if (!event->spontaneous() && !engine_.restoringCollection()) browser_.resetToRoot();
}

void TimelineLibrary::refresh() {
  const QString title = text(browser_.title());
  title_->setText(title);
  title_->setToolTip(title);
  refreshList();
  refreshPager();
  refreshControls();
}

void TimelineLibrary::refreshControls() {
  const bool loading = browser_.loading();
  // This switches the pane as a whole. The buttons below keep their own state, which Qt applies
  // again once the pane is enabled, so both levels are set on each call.
  setEnabled(!store_.active() && !store_.busy() && !engine_.restoringCollection());
  refresh_->setEnabled(!loading);
  // The root is the first entry of the path, so a size of 1 means there is no parent to go back
  // to.
  back_->setEnabled(browser_.navigation().path.size() >= 2 && !loading);
  addSelected_->setEnabled(!loading && !browser_.selectedTracks().empty());
}

void TimelineLibrary::refreshPager() {
  pager_->setVisible(browser_.showsTracks());
  pager_->setEnabled(!browser_.loading());
  const TimelineLibraryPage page = browser_.page();
  const int64_t end = libraryPageEnd(page);
  pageLabel_->setText(text(browser_.pageLabel()));
  // The buttons appear only when a page exists on either side. With offset 0, end 40 and total 90
  // only Next works; with offset 80, end 90 and total 90 only Previous does; with offset 0 and end
  // equal to total both are hidden.
  pageButtons_->setVisible(page.offset >= 1 || end < page.total);
  previous_->setEnabled(page.offset >= 1);
  next_->setEnabled(end < page.total);
}

QString TimelineLibrary::statusText() const {
  // The inner test lets the restore message win when a read is marked as loading too.
  if (browser_.loading() || engine_.restoringCollection()) {
    return engine_.restoringCollection() ? QStringLiteral("Restoring collection\u2026")
                                         : QStringLiteral("Reading library\u2026");
  }
  // Comes after the loading test because folders from the last read can stay listed during the
  // next one, and the reading message should show below them.
  if (!browser_.tracks().empty() || !browser_.children().empty()) return {};
  // Tested before the kind of place, so an empty collection gets the advice to import rather than
  // the one to go back.
  if (browser_.collectionCount() == 0) {
    return QStringLiteral(
        "No collection tracks yet. Import a rekordbox USB or XML from Library, or add "
        "audio/video files below.");
  }
  if (browser_.showsTracks()) {
    return QStringLiteral(
        "This playlist has no tracks. Go Back to choose another source, or add files below.");
  }
  return QStringLiteral("This folder has no playlists. Go Back to choose another source.");
}

void TimelineLibrary::refreshList() {
  // The flag and the signal block cover the whole rebuild. Otherwise clear() and the restored row
  // selections could reach listSelectionChanged and replace the browser's selection with a partial
  // one.
  rebuilding_ = true;
  const QSignalBlocker quiet(list_);
  list_->clear();
  if (browser_.navigation().current().kind == TimelineLibraryBrowser::Place::Kind::root) {
    addPlaceRow(RowKind::allTracks, 0, QStringLiteral("audio-x-generic"),
                QStringLiteral("All tracks"), browser_.collectionCount());
  }
  const std::vector<TimelineLibraryNode> children = browser_.children();
  for (size_t i = 0; i < children.size(); ++i) {
    const TimelineLibraryNode& node = children[i];
    // The row keeps its position among the children, not the node itself. rowClicked asks for
    // children() again, so the rows are valid only while that order stands.
    addPlaceRow(RowKind::node, int(i),
                node.isFolder ? QStringLiteral("folder") : QStringLiteral("view-list"),
                text(libraryDisplayName(node.name)), node.trackCount);
  }
  const auto& tracks = browser_.tracks();
  for (size_t i = 0; i < tracks.size(); ++i) addTrackRow(int(i), tracks[i].track);
  const QString status = statusText();
  if (!status.isEmpty()) {
    // Progress messages sit close to the rows above; settled messages get the wider padding.
    const bool reading = browser_.loading() || engine_.restoringCollection();
    addStatusRow(status, !reading);
  }
  rebuilding_ = false;
}

void TimelineLibrary::addPlaceRow(RowKind kind, int index, const QString& icon, const QString& name,
                                  qint64 count) {
  auto* item = new QListWidgetItem(list_);
  item->setData(kRowRole, int(kind));
  item->setData(kIndexRole, index);
  // Place rows are never selectable, so an extended selection holds tracks only. While a read runs
  // they are disabled as well.
  item->setFlags(browser_.loading() ? Qt::NoItemFlags : Qt::ItemIsEnabled);
  item->setToolTip(name);
  auto* row = new QWidget(list_);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->setSpacing(6);
  auto* symbol = new QLabel(row);
  symbol->setFixedWidth(16);
  symbol->setPixmap(QIcon::fromTheme(icon).pixmap(16, 16));
  makeSecondary(*symbol);
  auto* title = new QLabel(name, row);
  layout->addWidget(symbol);
  layout->addWidget(title, 1);
  layout->addSpacing(2);
  layout->addWidget(captionLabel(QString::number(count), SheetFont::caption, row));
  layout->addWidget(captionLabel(QStringLiteral("\u203A"), SheetFont::caption2, row));
  for (QWidget* child : row->findChildren<QWidget*>())
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Mouse events must pass to the list's viewport, or itemClicked would not fire for a click on
  // the row widget.
  row->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->setEnabled(!browser_.loading());
  item->setSizeHint(row->sizeHint());
  list_->setItemWidget(item, row);
}

void TimelineLibrary::addTrackRow(int index, const BridgeTrack& track) {
  auto* item = new QListWidgetItem(list_);
  item->setData(kRowRole, int(RowKind::track));
  item->setData(kIndexRole, index);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  // The key joins the read's number, the position in the whole listing and the track id. A track
  // that appears twice in a playlist thus has two distinct keys, and rows from an older read match
  // nothing in a newer one.
  const TimelineLibraryTrackKey& key = browser_.tracks()[size_t(index)].id;
  item->setData(kKeyRole, QVariantList{QVariant::fromValue(key.request), qint64(key.offset),
                                       qint64(key.trackId)});
  // Carries the browser's selection over to the new row, since clear() removed the old item along
  // with its state.
  item->setSelected(browser_.selection().count(key) != 0);
  auto* row = new QWidget(list_);
  row->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* stack = new QVBoxLayout(row);
  stack->setContentsMargins(4, 2, 4, 2);
  stack->setSpacing(3);
  auto* title = new QLabel(text(libraryDisplayName(track.title)), row);
  title->setAttribute(Qt::WA_TransparentForMouseEvents);
  stack->addWidget(title);
  stack->addWidget(captionLabel(trackDetail(track), SheetFont::caption2, row));
  item->setSizeHint(row->sizeHint());
  list_->setItemWidget(item, row);
}

void TimelineLibrary::addStatusRow(const QString& status, bool padded) {
  auto* item = new QListWidgetItem(list_);
  item->setData(kRowRole, int(RowKind::status));
  item->setFlags(Qt::NoItemFlags);
  QLabel* label = captionLabel(status, SheetFont::caption, list_);
  label->setWordWrap(true);
  label->setContentsMargins(4, padded ? 8 : 2, 4, padded ? 8 : 2);
  // The wrapped height is worked out for at least 120 pixels: a viewport 40 pixels wide, as can
  // occur before layout, would otherwise give a very tall row.
  item->setSizeHint(QSize(list_->viewport()->width(),
                          label->heightForWidth(std::max(list_->viewport()->width(), 120))));
  list_->setItemWidget(item, label);
}

QString TimelineLibrary::trackDetail(const BridgeTrack& track) {
  // A tempo of 127.96 reads "128.0 BPM"; zero or a negative value counts as unknown.
  const QString tempo =
      track.bpm > 0 ? QString::asprintf("%.1f BPM", track.bpm) : QStringLiteral("BPM unknown");
  return text(track.artist) + QStringLiteral("  \u00B7  ") + tempo;
}

TimelineLibrary::RowKind TimelineLibrary::rowKind(const QListWidgetItem& item) {
  return RowKind(item.data(kRowRole).toInt());
}

int TimelineLibrary::rowIndex(const QListWidgetItem& item) {
  return item.data(kIndexRole).toInt();
}

void TimelineLibrary::rowClicked(QListWidgetItem* item) {
  // The browser calls below rebuild the list through loadingChanged and delete this item, so read
  // what is needed from it first and do not use it afterwards.
  if (item == nullptr || browser_.loading()) return;
  switch (rowKind(*item)) {
    case RowKind::allTracks:
      browser_.showAllTracks();
      break;
    case RowKind::node: {
      // A local copy, so the node passed to open() outlives the changes that open() makes to the
      // browser's own data.
      const std::vector<TimelineLibraryNode> children = browser_.children();
      const size_t index = size_t(rowIndex(*item));
      if (index < children.size()) browser_.open(children[index]);
      break;
    }
    // Tracks answer to selection and double-click. The single click that comes before a
    // double-click therefore does nothing here.
    case RowKind::track:
    case RowKind::status:
      break;
  }
}

TimelineLibraryTrackKey TimelineLibrary::rowKey(const QListWidgetItem& item) {
  const QVariantList parts = item.data(kKeyRole).toList();
  // Rows without a stored key, such as places and the status line, yield an empty list here and so
  // a default key.
  if (parts.size() != 3) return {};
  return {parts[0].toULongLong(), parts[1].toLongLong(), parts[2].toLongLong()};
}

void TimelineLibrary::addListedTrack(const TimelineLibraryTrackKey& key) {
  const auto& tracks = browser_.tracks();
  // Searches by key, not by row number, so a key from an earlier read cannot add whatever track
  // now stands at that position.
  const auto row = std::find_if(tracks.begin(), tracks.end(),
                                [&key](const auto& listed) { return listed.id == key; });
  if (row != tracks.end()) store_.addLibraryTracks({row->track});
}

void TimelineLibrary::rowDoubleClicked(QListWidgetItem* item) {
  if (item != nullptr && rowKind(*item) == RowKind::track) addListedTrack(rowKey(*item));
}

void TimelineLibrary::listSelectionChanged() {
  // Only the user's own changes go on to the browser; rebuilds and syncListSelection set this flag
  // while they work.
  if (rebuilding_) return;
  // Gathers the complete selection afresh each time, so rows the user has deselected drop out
  // without separate handling.
  TimelineLibraryBrowser::Selection selection;
  for (QListWidgetItem* item : list_->selectedItems()) {
    if (rowKind(*item) == RowKind::track) selection.insert(rowKey(*item));
  }
  browser_.setSelection(selection);
}

void TimelineLibrary::syncListSelection() {
  // Each setSelected can emit itemSelectionChanged. Without the flag the first one would send a
  // half-updated selection back to the browser and start this loop again from inside itself.
  rebuilding_ = true;
  for (int row = 0; row < list_->count(); ++row) {
    QListWidgetItem* item = list_->item(row);
    if (rowKind(*item) == RowKind::track)
      item->setSelected(browser_.selection().count(rowKey(*item)) != 0);
  }
  rebuilding_ = false;
}

}  // namespace zel
