/*
 * Runs the library sheet, where a collection is browsed or searched and tracks are loaded onto a
 * chosen deck. The engine model owns the browse rows, the deck states and the import state; its
 * signals lead to refresh, refreshDeckButtons or a model reset here. The sheet itself keeps the
 * search hits, a status of its own and a flag for a search held back during an import. The search
 * text and the library's contents decide through listMode which list or message is visible. The
 * builders must run before the engine signals are connected, since the handlers use their widgets.
 */
#include "ZEL/panels/library/LibraryView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/panels/library/LibraryRowsModel.h"
#include "ZEL/panels/library/PlaylistSidebar.h"
#include "ZEL/set/sheets/SheetStyle.h"
#include "ZEL/window/Colours.h"
#include "ZEL/window/ViewFactory.h"

namespace zel {
namespace {

constexpr int kInset = 16;
constexpr int kHeaderSpacing = 10;
constexpr int kSearchSpacing = 8;
constexpr int kSidebarWidth = 240;

const char* const kImportHint =
    "Import a rekordbox USB stick or XML export to browse playlists. Pick the drive itself — "
    "the folder that contains PIONEER.";

}  // namespace

LibraryView::LibraryView(EngineModel& engine, QWidget* parent, Picker picker)
    : QDialog(parent), engine_(engine), picker_(std::move(picker)) {
  // A picker passed in replaces the file dialog for all imports. The default one reads the
  // settings when it is called, not when the sheet is built.
  if (!picker_)
    picker_ = [this](const PickRequest& request) {
      return runOpenPanel(request, this, engine_.settings());
    };
  setWindowModality(Qt::WindowModal);
  setMinimumSize(kMinWidth, kMinHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader());
  statusLine_ = sheetLabel({}, SheetFont::caption, true, this);
  statusLine_->setTextFormat(Qt::PlainText);
  statusLine_->setContentsMargins(kInset, 0, kInset, 6);
  column->addWidget(statusLine_);
  column->addWidget(buildSearchRow());
  column->addWidget(buildPanes(), 1);

  connect(&engine_, &EngineModel::browseIndexChanged, this, [this] {
    // Moving through the rows retires this sheet's own status, but not while a search is typed.
    // The highlight depends on the browse index, so restyle is enough to move it.
    if (searchField_->text().isEmpty()) setStatus(std::nullopt);
    browseModel_->restyle();
    scrollBrowseLater(engine_.browseIndex());
  });
  connect(&engine_, &EngineModel::browseRowsChanged, this, [this] {
    browseModel_->reset();
    // A changed row count is taken as a sign of a different list: going from 120 rows to 80
    // scrolls to the current row, while a reload with 120 again keeps the scroll position.
    if (engine_.browseRows().size() != shownRowCount_) scrollBrowseLater(std::nullopt);
    shownRowCount_ = engine_.browseRows().size();
    refreshList();
  });
  connect(&engine_, &EngineModel::playlistGroupMarksChanged, browseModel_,
          &LibraryRowsModel::restyle);
  connect(&engine_, &EngineModel::restoringCollectionChanged, this, [this] {
    // The signal comes at the start of an import as well as at its end; just the end goes further.
    if (engine_.restoringCollection()) return;
    // The import is over: its message replaces ours, and a search typed
    // meanwhile runs now.
    setStatus(std::nullopt);
    // The flag is taken down before the search runs, so one held search runs once.
    if (std::exchange(searchHeld_, false)) runSearch();
  });
  // restoringCollectionChanged appears here in addition to the handler above, because refresh is
  // what enables or disables the Import button.
  for (auto changed :
       {&EngineModel::browsePathTitleChanged, &EngineModel::libraryTrackCountChanged,
        &EngineModel::libraryUnresolvedCountChanged, &EngineModel::restoringCollectionChanged,
        &EngineModel::browseLoadStatusChanged, &EngineModel::collectionStatusChanged,
        &EngineModel::libraryPlaylistsChanged}) {
    connect(&engine_, changed, this, &LibraryView::refresh);
  }
  for (auto changed : {&EngineModel::visibleDecksChanged, &EngineModel::browseTargetDeckChanged,
                       &EngineModel::decksChanged}) {
    connect(&engine_, changed, this, &LibraryView::refreshDeckButtons);
  }
  // Starting from the present count keeps a first reload of the same size from scrolling the list.
  shownRowCount_ = engine_.browseRows().size();
  refresh();
  refreshDeckButtons();
}

QWidget* LibraryView::buildHeader() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(kInset, kInset, kInset, kInset);
  row->setSpacing(kHeaderSpacing);
  row->addWidget(sheetLabel(QStringLiteral("Library"), SheetFont::headline, false, header));
  pathTitle_ = sheetLabel({}, SheetFont::body, false, header);
  QFont semibold = pathTitle_->font();
  semibold.setWeight(QFont::DemiBold);
  pathTitle_->setFont(semibold);
  pathTitle_->setTextFormat(Qt::PlainText);
  row->addWidget(pathTitle_);
  row->addWidget(sheetLabel(QStringLiteral("CDJ: turn to move, press to enter or load, BACK to "
                                           "step out"),
                            SheetFont::caption, true, header));
  trackCount_ = sheetLabel({}, SheetFont::caption, true, header);
  row->addWidget(trackCount_);
  missingCount_ = sheetLabel({}, SheetFont::caption, false, header);
  setTextColour(*missingCount_, orangeColour());
  row->addWidget(missingCount_);
  row->addStretch(1);
  importButton_ = new QToolButton(header);
  importButton_->setText(QStringLiteral("Import"));
  importButton_->setPopupMode(QToolButton::InstantPopup);
  importMenu_ = new QMenu(importButton_);
  // Entries depend on the settings and the import state, so they are made each time the menu
  // opens.
  connect(importMenu_, &QMenu::aboutToShow, this, &LibraryView::fillImportMenu);
  importButton_->setMenu(importMenu_);
  row->addWidget(importButton_);
  auto* done = new QPushButton(QStringLiteral("Done"), header);
  // In a dialog a push button can become the default one; without this, Return in the search field
  // could press Done and close the sheet.
  done->setAutoDefault(false);
  connect(done, &QPushButton::clicked, this, &QDialog::reject);
  row->addWidget(done);
  return header;
}

QWidget* LibraryView::buildSearchRow() {
  auto* block = new QWidget(this);
  auto* row = new QHBoxLayout(block);
  row->setContentsMargins(kInset, 0, kInset, 10);
  row->setSpacing(kSearchSpacing);
  row->addWidget(sheetLabel(QStringLiteral("Load to"), SheetFont::caption, true, block));
  deckButtons_ = new QHBoxLayout();
  deckButtons_->setSpacing(kSearchSpacing);
  row->addLayout(deckButtons_);
  row->addStretch(1);
  searchField_ = new QLineEdit(block);
  searchField_->setPlaceholderText(QStringLiteral("Search collection"));
  searchField_->setMaximumWidth(kSearchWidth);
  searchField_->setClearButtonEnabled(true);
  // runSearch uses searchModel_, which buildPanes makes later. Setting a text in this method after
  // the connection would reach a null model.
  connect(searchField_, &QLineEdit::textChanged, this, &LibraryView::runSearch);
  row->addWidget(searchField_, 1);
  return block;
}

QWidget* LibraryView::buildPanes() {
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  sidebar_ = new PlaylistSidebar(engine_, split);
  connect(sidebar_, &PlaylistSidebar::allTracksPressed, this, &LibraryView::showAllTracks);
  connect(sidebar_, &PlaylistSidebar::playlistPressed, this, &LibraryView::showPlaylist);
  auto* pane = new QWidget(split);
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  listMessage_ = sheetLabel({}, SheetFont::body, true, pane);
  listMessage_->setWordWrap(true);
  listMessage_->setContentsMargins(kInset, 10, kInset, 10);
  column->addWidget(listMessage_);
  browseList_ = new QListView(pane);
  styleLibraryList(*browseList_, true);
  // The id is the row's offset, in the same numbering as the engine's browse index, so rowOf can
  // find the current row for scrolling.
  browseModel_ = new LibraryRowsModel(
      [this] { return static_cast<int>(engine_.browseRows().size()); },
      [this](int position) { return browseRow(position); },
      [this](int position) { return engine_.browseRows()[size_t(position)].offset; }, this);
  browseList_->setModel(browseModel_);
  connect(browseList_, &QListView::clicked, this,
          [this](const QModelIndex& index) { activateBrowse(index.row()); });
  column->addWidget(browseList_, 1);
  searchList_ = new QListView(pane);
  styleLibraryList(*searchList_, true);
  // Search hits have no place in a playlist, so they carry no group mark and are identified by
  // track id. The callbacks read searchResults_ directly, so any change to it must be followed by
  // a reset.
  searchModel_ = new LibraryRowsModel(
      [this] { return static_cast<int>(searchResults_.size()); },
      [this](int position) {
        return TrackRowDelegate::trackRow(searchResults_[size_t(position)], std::nullopt);
      },
      [this](int position) { return searchResults_[size_t(position)].trackId; }, this);
  searchList_->setModel(searchModel_);
  // One click loads the hit onto the target deck as it is at that moment.
  connect(searchList_, &QListView::clicked, this, [this](const QModelIndex& index) {
    engine_.loadTrack(searchResults_[size_t(index.row())], engine_.browseTargetDeck());
  });
  column->addWidget(searchList_, 1);
  split->addWidget(sidebar_);
  split->addWidget(pane);
  split->setStretchFactor(1, 1);
  split->setSizes({kSidebarWidth, kMinWidth - kSidebarWidth});
  return split;
}

// Takes plain values, so the choice depends on nothing else. No tracks and no playlists give
// ImportHint whatever the query; 0 tracks with playlists and an empty query give Browse; 5 tracks
// and the query "abc" give Search.
LibraryView::ListMode LibraryView::listMode(int64_t trackCount, bool hasPlaylists,
                                            const QString& query) {
  if (trackCount == 0 && !hasPlaylists) return ListMode::ImportHint;
  return query.isEmpty() ? ListMode::Browse : ListMode::Search;
}

LibraryView::ListMode LibraryView::mode() const {
  return listMode(engine_.libraryTrackCount(), !engine_.rootPlaylists().empty(),
                  searchField_->text());
}

LibraryRow LibraryView::browseRow(int position) const {
  const BrowseRow& source = engine_.browseRows()[size_t(position)];
  const bool inPlaylist = engine_.openPlaylistIndex().has_value();
  LibraryRow row;
  switch (source.kind) {
    case BrowseRow::Kind::Track: {
      std::optional<BrowseGroupMark> mark;
      // Marks exist just inside an open playlist and count from 0, while track offsets count from
      // 1: offset 3 asks for mark 2.
      if (inPlaylist && source.offset > 0) mark = engine_.groupMark(source.offset - 1);
      row = TrackRowDelegate::trackRow(std::get<BridgeTrack>(source.payload), mark);
      break;
    }
    case BrowseRow::Kind::Playlist:
      row = PlaylistSidebar::playlistRow(std::get<BridgePlaylist>(source.payload));
      break;
    case BrowseRow::Kind::AllTracks:
      row.text = QStringLiteral("All tracks");
      row.symbol = LibraryRow::Symbol::AllTracks;
      row.count = QString::number(engine_.libraryTrackCount());
      break;
    case BrowseRow::Kind::Up:
      row.text = QStringLiteral("Back");
      row.symbol = LibraryRow::Symbol::Back;
      break;
  }
  // The row is made afresh on each request, so the highlight follows the browse index without
  // being stored.
  if (source.offset == engine_.browseIndex()) {
    row.highlighted = true;
    row.background = TrackRowDelegate::accentColour(palette());
    row.background.setAlphaF(kHighlightOpacity);
  }
  return row;
}

void LibraryView::runSearch() {
  const QString trimmed = searchField_->text().trimmed();
  if (trimmed.isEmpty()) {
    searchResults_.clear();
  } else if (engine_.restoringCollection()) {
    // The import holds the library lock; the search waits for its end
    // rather than freezing the sheet.
    searchHeld_ = true;
  } else {
    searchResults_ = engine_.bridge().search(trimmed.toStdString(), kSearchLimit);
  }
  // Reset before refreshList, so the list already has its new count when it is shown.
  searchModel_->reset();
  refreshList();
}

void LibraryView::refresh() {
  refreshHeader();
  const std::optional<QString> text = statusText();
  statusLine_->setVisible(text.has_value());
  statusLine_->setText(text.value_or(QString()));
  refreshList();
}

void LibraryView::refreshHeader() {
  pathTitle_->setText(engine_.browsePathTitle());
  const int64_t tracks = engine_.libraryTrackCount();
  // The count is hidden at zero, and the missing count below follows the same rule.
  trackCount_->setVisible(tracks >= 1);
  trackCount_->setText(QString::number(tracks) + QStringLiteral(" tracks"));
  const int64_t missing = engine_.libraryUnresolvedCount();
  missingCount_->setVisible(missing >= 1);
  missingCount_->setText(QString::number(missing) + QStringLiteral(" missing"));
  // Import is disabled while one is running, so a second cannot be started from the button.
  importButton_->setEnabled(!engine_.restoringCollection());
}

QString LibraryView::deckButtonText(int64_t deck, bool playing) {
  // Decks are numbered from 0 in the code and from 1 on screen, so deck 0 reads "Deck 1".
  const QString name = QStringLiteral("Deck %1").arg(deck + 1);
  return playing ? name + QStringLiteral(" · Playing") : name;
}

void LibraryView::refreshDeckButtons() {
  // Buttons are remade just when their number is wrong; otherwise the existing ones are updated in
  // place, which is cheaper for the frequent deck changes.
  if (deckButtons_->count() != engine_.visibleDecks()) rebuildDeckButtons();
  for (int deck = 0; deck < deckButtons_->count(); ++deck) {
    // The cast is unchecked and holds because rebuildDeckButtons is what fills this layout, and it
    // adds push buttons alone.
    auto* button = static_cast<QPushButton*>(deckButtons_->itemAt(deck)->widget());
    const bool target = deck == engine_.browseTargetDeck();
    // More decks may be visible than the engine has entries for; the size test comes first so that
    // such a deck counts as not playing.
    const bool playing = size_t(deck) < engine_.decks().size() &&
                         engine_.decks()[size_t(deck)].state == DeckModel::State::Playing;
    button->setText(deckButtonText(deck, playing));
    button->setToolTip(playing ? QStringLiteral("Loading here replaces the playing track.")
                               : QString());
    button->setChecked(target);
    setTextColour(*button, target ? TrackRowDelegate::accentColour(palette())
                                  : secondaryTextColour(palette()));
  }
}

void LibraryView::rebuildDeckButtons() {
  // Later: the pressed button may be among them.
  while (QLayoutItem* item = deckButtons_->takeAt(0)) {
    // deleteLater leaves the widget alive until control returns to the event loop, so it is hidden
    // now to keep it from showing beside its replacement.
    item->widget()->hide();
    item->widget()->deleteLater();
    // takeAt hands over the layout item but not the widget in it, so the two are released
    // separately.
    delete item;
  }
  for (int64_t deck = 0; deck < engine_.visibleDecks(); ++deck) {
    auto* button = new QPushButton(this);
    button->setAutoDefault(false);
    button->setCheckable(true);
    // The deck number is captured by value, since each button must keep its own after the loop has
    // moved on.
    connect(button, &QPushButton::clicked, this, [this, deck] {
      engine_.setBrowseTargetDeck(deck);
      refreshDeckButtons();  // a click on the target keeps it checked
    });
    deckButtons_->addWidget(button);
    button->show();
  }
}

void LibraryView::refreshList() {
  const ListMode shown = mode();
  // With this flag exactly one of the message, the browse list and the search list is visible: a
  // search without hits shows the message in place of an empty list.
  const bool noHits = shown == ListMode::Search && searchResults_.empty();
  listMessage_->setVisible(shown == ListMode::ImportHint || noHits);
  listMessage_->setText(shown == ListMode::ImportHint ? QString::fromUtf8(kImportHint)
                                                      : QStringLiteral("Nothing matches."));
  browseList_->setVisible(shown == ListMode::Browse);
  searchList_->setVisible(shown == ListMode::Search && !noHits);
}

std::optional<QString> LibraryView::statusText() const {
  // The sheet's own status comes first, then the load status, then the collection status. Clearing
  // status_ is what lets the engine's messages through.
  if (status_) return status_;
  if (engine_.browseLoadStatus()) return engine_.browseLoadStatus();
  return engine_.collectionStatus();
}

void LibraryView::setStatus(std::optional<QString> status) {
  // An unchanged status returns early, so callers can clear it as often as they like without a
  // refresh.
  if (status_ == status) return;
  status_ = std::move(status);
  refresh();
}

void LibraryView::showAllTracks() {
  // Clearing the field triggers runSearch through textChanged, which empties the hits and returns
  // the pane to Browse; otherwise the opened rows would stay hidden behind the search.
  searchField_->clear();
  PlaylistSidebar::openAllTracks(engine_);
}

void LibraryView::showPlaylist(const BridgePlaylist& playlist) {
  searchField_->clear();
  PlaylistSidebar::openNode(engine_, playlist);
}

void LibraryView::activateBrowse(int position) {
  // The row is copied because activating it can make the engine replace its browse rows, which
  // would leave a reference dangling.
  const BrowseRow row = engine_.browseRows()[size_t(position)];
  const bool inPlaylist = engine_.openPlaylistIndex().has_value();
  std::optional<int64_t> offset;
  if (inPlaylist && row.kind == BrowseRow::Kind::Track && row.offset > 0) {
    // The playlist position counts from 0, so a track at offset 4 passes 3. Outside a playlist, or
    // for other kinds of row, no position is passed.
    offset = row.offset - 1;
  }
  engine_.activateBrowseRow(row, engine_.browseTargetDeck(), true, offset);
}

void LibraryView::scrollBrowseLater(std::optional<int64_t> offset) {
  // The zero timer waits until the current signal handling is done, so the list has its new rows
  // before it scrolls. With no offset given, the browse index is read when the timer fires.
  // Passing this as context cancels the call if the sheet is gone by then.
  QTimer::singleShot(0, this, [this, offset] {
    const int row = browseModel_->rowOf(offset.value_or(engine_.browseIndex()));
    // rowOf gives -1 when no row has that offset, and the list then stays where it is.
    if (row >= 0) {
      browseList_->scrollTo(browseModel_->index(row), QAbstractItemView::PositionAtCenter);
    }
  });
}

void LibraryView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Reloads just when the engine has no rows, so reopening the sheet keeps the place browsed to.
  if (engine_.browseRows().empty()) engine_.reloadBrowser();
}

void registerLibrarySheet() {
  // Each call of this function makes a new sheet, which Qt deletes with the parent it is given.
  registerSheet(SheetKind::Library, [](EngineModel& engine, QWidget* parent) -> QDialog* {
    return new LibraryView(engine, parent);
  });
}

}  // namespace zel
