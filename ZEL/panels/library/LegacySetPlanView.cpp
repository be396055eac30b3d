/*
 * Shows the tracks of the open playlist beside a sidebar and lets them be grouped, ungrouped and
 * saved to a stick. Buttons and sidebar presses call the engine model, and its change signals come
 * back either to reloadRows, which rebuilds the row indexes, or to refresh, which derives texts,
 * button states and the visible pane. The selection is a set of zero-based track positions,
 * written to the list by selectionToList and read back by selectionFromList. The header and the
 * track pane must be built before the engine is connected, because both slots use their widgets.
 */
#include "ZEL/panels/library/LegacySetPlanView.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/panels/library/LibraryRowsModel.h"
#include "ZEL/panels/library/PlaylistSidebar.h"
#include "ZEL/set/sheets/SheetStyle.h"

namespace zel {
namespace {

constexpr int kInset = 16;
constexpr int kPaneInset = 24;

const char* const kImportHint =
    "Import a rekordbox USB stick or XML export from Mix → Library, then open a playlist here.";
const char* const kOpenHint =
    "Open a playlist to flag load groups. All Tracks and folders cannot be grouped.";

}  // namespace

LegacySetPlanView::LegacySetPlanView(EngineModel& engine, QWidget* parent)
    : QWidget(parent), engine_(engine) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader());
  status_ = sheetLabel({}, SheetFont::caption, true, this);
  status_->setTextFormat(Qt::PlainText);
  status_->setContentsMargins(kInset, 0, kInset, 6);
  column->addWidget(status_);
  column->addWidget(sheetDivider(Qt::Horizontal, this));
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  sidebar_ = new PlaylistSidebar(engine_, split);
  sidebar_->setMinimumWidth(kSidebarMinWidth);
  connect(sidebar_, &PlaylistSidebar::allTracksPressed, this, &LegacySetPlanView::showAllTracks);
  connect(sidebar_, &PlaylistSidebar::playlistPressed, this, &LegacySetPlanView::openPlaylist);
  split->addWidget(sidebar_);
  split->addWidget(buildTrackPane());
  split->setStretchFactor(1, 1);
  split->setSizes({kSidebarWidth, kTrackPaneMinWidth * 2});
  column->addWidget(split, 1);

  connect(&engine_, &EngineModel::browseRowsChanged, this, &LegacySetPlanView::reloadRows);
  // Group marks are drawn from the engine at paint time, so a change of marks needs a repaint and
  // no new rows. model_ exists here because buildTrackPane has already run.
  connect(&engine_, &EngineModel::playlistGroupMarksChanged, model_, &LibraryRowsModel::restyle);
  // These signals leave the rows alone and affect just the texts, the enabled states or the choice
  // of pane, so refresh is enough.
  for (auto changed :
       {&EngineModel::browsePathTitleChanged, &EngineModel::setPlanStatusChanged,
        &EngineModel::collectionStatusChanged, &EngineModel::setPlanUsbDirtyChanged,
        &EngineModel::libraryTrackCountChanged, &EngineModel::libraryPlaylistsChanged}) {
    connect(&engine_, changed, this, &LegacySetPlanView::refresh);
  }
  // The engine may already have a playlist open, and its signals report later changes alone, so
  // the first fill is done by hand.
  reloadRows();
}

QWidget* LegacySetPlanView::buildHeader() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(kInset, kInset, kInset, kInset);
  row->setSpacing(10);
  row->addWidget(sheetLabel(QStringLiteral("Set Plan"), SheetFont::headline, false, header));
  title_ = sheetLabel({}, SheetFont::body, false, header);
  QFont semibold = title_->font();
  semibold.setWeight(QFont::DemiBold);
  title_->setFont(semibold);
  title_->setTextFormat(Qt::PlainText);
  row->addWidget(title_);
  QLabel* help = sheetLabel(
      QStringLiteral("Select consecutive tracks in a playlist, then Group. In Mix, loading the "
                     "first queues the rest onto decks that are not playing."),
      SheetFont::caption, true, header);
  help->setWordWrap(true);
  // Caps the wrapped help text at two lines plus two pixels: a line spacing of 14 gives 30.
  // Without the cap a narrow window would let the text make the header taller.
  help->setMaximumHeight(2 * help->fontMetrics().lineSpacing() + 2);
  row->addWidget(help, 1);
  group_ = new QPushButton(QStringLiteral("Group"), header);
  connect(group_, &QPushButton::clicked, this, [this] {
    applyToSelection([this](const auto& positions) { engine_.groupPlaylistTracks(positions); });
  });
  ungroup_ = new QPushButton(QStringLiteral("Ungroup"), header);
  connect(ungroup_, &QPushButton::clicked, this, [this] {
    applyToSelection([this](const auto& positions) { engine_.ungroupPlaylistTracks(positions); });
  });
  save_ = new QPushButton(QStringLiteral("Save"), header);
  save_->setToolTip(QStringLiteral(
      "Copy stick-relative groups to PIONEER/ZEL/setplan.txt on a plugged rekordbox USB."));
  connect(save_, &QPushButton::clicked, &engine_, &EngineModel::savePlaylistGroupsToUsb);
  for (QPushButton* button : {group_, ungroup_, save_}) row->addWidget(button);
  return header;
}

QWidget* LegacySetPlanView::buildTrackPane() {
  pane_ = new QStackedWidget(this);
  pane_->setMinimumWidth(kTrackPaneMinWidth);
  paneText_ = sheetLabel({}, SheetFont::body, true, pane_);
  paneText_->setWordWrap(true);
  paneText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  paneText_->setContentsMargins(kPaneInset, kPaneInset, kPaneInset, kPaneInset);
  trackList_ = new QListView(pane_);
  styleLibraryList(*trackList_, true);
  trackList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The model stores no rows: each callback goes through trackRows_ to a row of the engine. The
  // indexes are good just for the rows they were built from, which is why reloadRows runs on
  // browseRowsChanged.
  model_ = new LibraryRowsModel(
      [this] { return static_cast<int>(trackRows_.size()); },
      [this](int position) {
        // std::get throws if the payload is not a track; reloadRows lets in rows of kind Track
        // alone, which keeps this valid.
        const BrowseRow& row = engine_.browseRows()[trackRows_[size_t(position)]];
        // Track offsets in the browse rows start at 1 and group marks at 0, so the row with offset
        // 1 asks for mark 0.
        return TrackRowDelegate::trackRow(std::get<BridgeTrack>(row.payload),
                                          engine_.groupMark(row.offset - 1));
      },
      [this](int position) {
        // The id is the same zero-based position that selectedOffsets_ holds and the group
        // operations receive; the three must keep one numbering.
        return engine_.browseRows()[trackRows_[size_t(position)]].offset - 1;
      },
      this);
  trackList_->setModel(model_);
  // setModel gives the view a new selection model, so this connection has to come after it.
  // Setting another model later would need the connection again.
  connect(trackList_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &LegacySetPlanView::selectionFromList);
  pane_->addWidget(paneText_);
  pane_->addWidget(trackList_);
  return pane_;
}

void LegacySetPlanView::applyToSelection(
    const std::function<void(const std::vector<int64_t>&)>& operation) {
  // The set yields ascending positions without duplicates, so rows picked as 5, 3, 4 arrive as 3,
  // 4, 5. The vector is a copy, so a signal that changes the selection during the call does not
  // disturb the operation.
  operation(std::vector<int64_t>(selectedOffsets_.begin(), selectedOffsets_.end()));
}

void LegacySetPlanView::showAllTracks() {
  // The selection is dropped before browsing moves on, so positions of the old playlist are not
  // applied to what opens next.
  setSelectedOffsets({});
  PlaylistSidebar::openAllTracks(engine_);
}

void LegacySetPlanView::openPlaylist(const BridgePlaylist& playlist) {
  // Clearing here also covers pressing the playlist that is already open, where reloadRows would
  // see the same index and keep the selection.
  setSelectedOffsets({});
  PlaylistSidebar::openNode(engine_, playlist);
}

void LegacySetPlanView::setSelectedOffsets(const std::set<int64_t>& positions) {
  selectedOffsets_ = positions;
  selectionToList();
  refresh();
}

void LegacySetPlanView::reloadRows() {
  trackRows_.clear();
  const auto& rows = engine_.browseRows();
  // Without an open playlist trackRows_ stays empty. With one, rows of kinds Up, Track, Track and
  // offsets 0, 1, 2 leave the indexes 1 and 2, whose ids are 0 and 1.
  if (engine_.openPlaylistIndex()) {
    for (size_t row = 0; row < rows.size(); ++row) {
      if (rows[row].kind == BrowseRow::Kind::Track && rows[row].offset > 0) {
        trackRows_.push_back(row);
      }
    }
  }
  // The reset comes after trackRows_ is filled, because the view then asks for the new count. It
  // clears the view's selection without a selectionChanged signal, so selectedOffsets_ survives
  // for selectionToList to restore.
  model_->reset();
  const std::optional<int64_t> open = engine_.openPlaylistIndex();
  // A reload of the same playlist keeps the selection; a different index, or none, makes the old
  // positions meaningless and clears it.
  if (open != shownPlaylist_) {
    shownPlaylist_ = open;
    selectedOffsets_.clear();
  }
  selectionToList();
  refresh();
}

void LegacySetPlanView::selectionFromList() {
  // Changes made by selectionToList are ignored, since they come from selectedOffsets_ in the
  // first place.
  if (syncingSelection_) return;
  selectedOffsets_.clear();
  for (const QModelIndex& index : trackList_->selectionModel()->selectedIndexes()) {
    selectedOffsets_.insert(index.data(LibraryRowsModel::kIdRole).toLongLong());
  }
  refresh();
}

void LegacySetPlanView::selectionToList() {
  // select emits selectionChanged before it returns. Without this flag selectionFromList would
  // rewrite selectedOffsets_ and call refresh in the middle of the update.
  syncingSelection_ = true;
  QItemSelection selection;
  for (int row = 0; row < model_->rowCount(); ++row) {
    const QModelIndex index = model_->index(row);
    if (selectedOffsets_.count(index.data(LibraryRowsModel::kIdRole).toLongLong()) != 0) {
      selection.select(index, index);
    }
  }
  // The rows are gathered first and applied in one step, which replaces the old selection; an
  // empty set therefore clears the list.
  trackList_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  syncingSelection_ = false;
}

QString LegacySetPlanView::paneText() const {
  return pane_->currentWidget() == paneText_ ? paneText_->text() : QString();
}

void LegacySetPlanView::refresh() {
  title_->setText(engine_.browsePathTitle());
  // A set plan status takes precedence over the collection status; with neither, the line is
  // hidden.
  const std::optional<QString>& status =
      engine_.setPlanStatus() ? engine_.setPlanStatus() : engine_.collectionStatus();
  status_->setVisible(status.has_value());
  status_->setText(status.value_or(QString()));
  const bool open = engine_.openPlaylistIndex().has_value();
  // One selected track enables Ungroup alone, two enable both buttons, and neither works without
  // an open playlist.
  group_->setEnabled(open && selectedOffsets_.size() >= 2);
  ungroup_->setEnabled(open && !selectedOffsets_.empty());
  save_->setEnabled(engine_.setPlanUsbDirty());
  // The import hint comes first, even before an open playlist, but needs both no tracks and no
  // root playlists. Playlists without tracks go on to the other branches.
  if (engine_.libraryTrackCount() == 0 && engine_.rootPlaylists().empty()) {
    paneText_->setText(QString::fromUtf8(kImportHint));
    pane_->setCurrentWidget(paneText_);
  } else if (open) {
    pane_->setCurrentWidget(trackList_);
  } else {
    paneText_->setText(QString::fromUtf8(kOpenHint));
    pane_->setCurrentWidget(paneText_);
  }
}

void LegacySetPlanView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Rows are loaded on showing just when there are none, so a browse place already reached
  // elsewhere is kept.
  if (engine_.browseRows().empty()) engine_.reloadBrowser();
}

}  // namespace zel
