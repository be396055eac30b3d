/*
 * Shows the playlists as one list and keeps its tint and scroll position in step with the engine
 * model's browse place. A playlist change refills the copy in `playlists_`, resets the rows and
 * then compares the engine's place with the one last shown; a browse change does only the
 * comparison. Clicks go out as signals, while the static open functions are what moves the
 * engine's place. Row 0 is "All tracks", so row n stands for `playlists_[n - 1]`.
 */
#include "ZEL/panels/library/PlaylistSidebar.h"

#include <QLabel>
#include <QListView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/panels/library/LibraryRowsModel.h"
#include "ZEL/set/sheets/SheetStyle.h"

namespace zel {

void styleLibraryList(QListView& list, bool tracks) {
  list.setFrameShape(QFrame::NoFrame);
  list.setUniformItemSizes(true);
  // A view does not take ownership of its delegate, so the list is made its parent and deletes it.
  list.setItemDelegate(new TrackRowDelegate(
      tracks ? TrackRowDelegate::kRowHeight : TrackRowDelegate::kLabelRowHeight, &list));
  list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

int PlaylistSidebar::indentOf(int64_t depth) {
  // Depths 0 and 1 both sit at the left edge; depth 3 gives (3 - 1) * 12 = 24 pixels.
  return static_cast<int>(std::max<int64_t>(0, depth - 1)) * kIndentPerLevel;
}

LibraryRow PlaylistSidebar::playlistRow(const BridgePlaylist& playlist) {
  LibraryRow row;
  row.text = TrackRowDelegate::untitled(QString::fromStdString(playlist.name));
  row.symbol = playlist.isFolder ? LibraryRow::Symbol::Folder : LibraryRow::Symbol::Playlist;
  row.count = QString::number(playlist.trackCount);
  row.indent = indentOf(playlist.depth);
  return row;
}

void PlaylistSidebar::openAllTracks(EngineModel& engine) {
  engine.setBrowseStack({EngineModel::BrowsePlace{},
                         EngineModel::BrowsePlace{EngineModel::BrowsePlace::Kind::AllTracks, 0}});
  engine.setBrowseIndex(1);
  engine.rebuildBrowseRows();
}

void PlaylistSidebar::openNode(EngineModel& engine, const BridgePlaylist& node) {
  engine.setBrowseStack(engine.browsePath(node));
  engine.setBrowseIndex(1);
  engine.rebuildBrowseRows();
}

PlaylistSidebar::PlaylistSidebar(EngineModel& engine, QWidget* parent)
    : QWidget(parent), engine_(engine) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  QLabel* caption = sheetLabel(QStringLiteral("Playlists"), SheetFont::caption, true, this);
  QFont font = caption->font();
  font.setWeight(QFont::DemiBold);
  caption->setFont(font);
  caption->setContentsMargins(12, 8, 12, 8);
  column->addWidget(caption);
  list_ = new QListView(this);
  styleLibraryList(*list_, false);
  // The model asks these callbacks for the row count, a row's content and a row's id. The count is
  // one above the playlists, so row 0 exists even when there are none.
  model_ = new LibraryRowsModel([this] { return static_cast<int>(playlists_.size()) + 1; },
                                [this](int position) { return row(position); },
                                [this](int position) {
                                  return position == 0 ? kAllTracksId
                                                       : playlists_[size_t(position - 1)].index;
                                },
                                this);
  list_->setModel(model_);
  column->addWidget(list_, 1);
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
    if (index.row() == 0) {
      emit allTracksPressed();
    } else {
      emit playlistPressed(playlists_[size_t(index.row() - 1)]);
    }
  });
  connect(&engine_, &EngineModel::libraryPlaylistsChanged, this, &PlaylistSidebar::reloadPlaylists);
  connect(&engine_, &EngineModel::libraryTrackCountChanged, model_, &LibraryRowsModel::restyle);
  for (auto changed : {&EngineModel::browseRowsChanged, &EngineModel::browseIndexChanged}) {
    connect(&engine_, changed, this, &PlaylistSidebar::followBrowser);
  }
  // Nothing counts as shown yet, so a place already open is tinted and scrolled to as if just
  // entered.
  reloadPlaylists();
}

LibraryRow PlaylistSidebar::row(int position) const {
  QColor tint = TrackRowDelegate::accentColour(palette());
  tint.setAlphaF(kTintOpacity);
  if (position == 0) {
    LibraryRow all;
    all.text = QStringLiteral("All tracks");
    all.count = QString::number(engine_.libraryTrackCount());
    if (shownAllTracks_) all.background = tint;
    return all;
  }
  const BridgePlaylist& playlist = playlists_[size_t(position - 1)];
  LibraryRow node = playlistRow(playlist);
  // An empty `shownPlaylist_` equals no index, so no node is tinted then.
  if (shownPlaylist_ == playlist.index) node.background = tint;
  return node;
}

void PlaylistSidebar::reloadPlaylists() {
  playlists_ = engine_.rootPlaylists();
  // The callbacks read `playlists_`, so it is replaced before the model is told to reset.
  model_->reset();
  followBrowser();
}

void PlaylistSidebar::followBrowser() {
  const std::optional<int64_t> playlist = engine_.currentPlaylistIndex();
  const bool allTracks = engine_.browsingAllTracks();
  const bool playlistMoved = playlist != shownPlaylist_;
  const bool allTracksOpened = allTracks && !shownAllTracks_;
  if (!playlistMoved && allTracks == shownAllTracks_) return;
  // Stored before the restyle, because `row` picks the tinted row from these two fields.
  shownPlaylist_ = playlist;
  shownAllTracks_ = allTracks;
  model_->restyle();
  // Going from playlist 7 to All tracks empties the index, so the second branch scrolls to row 0.
  // Leaving for a place that is neither only removes the tint.
  if (playlistMoved && playlist) {
    scrollLater(*playlist);
  } else if ((playlistMoved && allTracks) || allTracksOpened) {
    scrollLater(kAllTracksId);
  }
}

void PlaylistSidebar::scrollLater(int64_t id) {
  // Captures the id, not the row, since the list may be reloaded before the timer fires; an id
  // that is gone gives a negative row and no scroll. With `this` as context, the call is dropped
  // if the sidebar is destroyed first.
  QTimer::singleShot(0, this, [this, id] {
    const int row = model_->rowOf(id);
    if (row >= 0) list_->scrollTo(model_->index(row), QAbstractItemView::PositionAtCenter);
  });
}

}  // namespace zel
