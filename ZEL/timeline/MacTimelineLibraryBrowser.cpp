/*
 * Steps through the library along a path of places and holds one page of tracks at a time.
 * Navigation methods change the path and then call `load`, which empties the rows, takes a new
 * request number and posts `readPage` to the `reads_` queue. The result returns through the
 * application object's event loop, where `apply` publishes it only if its number is still the
 * current one. Titles, child nodes and the choice to show tracks are worked out from the path and
 * the held nodes.
 */
#include "ZEL/timeline/MacTimelineLibraryBrowser.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>

namespace zel {

MacTimelineLibraryBrowser::MacTimelineLibraryBrowser(MacEngineBridge& bridge, QObject* parent)
    : QObject(parent), bridge_(bridge) {}

MacTimelineLibraryBrowser::~MacTimelineLibraryBrowser() = default;

void MacTimelineLibraryBrowser::setSelection(const Selection& selection) {
  assign(selection_, selection, &MacTimelineLibraryBrowser::selectionChanged);
}

void MacTimelineLibraryBrowser::setPath(std::vector<Place> path) {
  assign(navigation_.path, std::move(path), &MacTimelineLibraryBrowser::navigationChanged);
}

// The place is copied here, so later navigation cannot change what a queued read looks up.
// `offset` may be out of range; `readPage` clamps it once the total is known.
void MacTimelineLibraryBrowser::load(int64_t offset) {
  const uint64_t request = ++request_;
  const Place place = navigation_.current();
  assign(selection_, {}, &MacTimelineLibraryBrowser::selectionChanged);
  assign(tracks_, {}, &MacTimelineLibraryBrowser::tracksChanged);
  assign(loading_, true, &MacTimelineLibraryBrowser::loadingChanged);
  // The owner drains the queue before the bridge goes, so the reference holds.
  reads_.post([&bridge = bridge_, browser = QPointer(this), place, offset, request] {
    Read read = readPage(bridge, place, offset, request);
    // The call is queued on the application object, not the browser, because the browser may be
    // gone by then; the QPointer is tested only when the call runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [browser, read = std::move(read)]() mutable {
          if (browser) browser->apply(std::move(read));
        },
        Qt::QueuedConnection);
  });
}

// Works from its arguments alone and touches no member, since it runs on the queue. The playlists
// are read again for each page, so the nodes match the page they arrive with.
MacTimelineLibraryBrowser::Read MacTimelineLibraryBrowser::readPage(MacEngineBridge& bridge,
                                                                     Place place, int64_t offset,
                                                                     uint64_t request) {
  Read read;
  read.request = request;
  for (const ZELMacPlaylist& playlist : bridge.playlists()) {
    read.nodes.push_back(MacTimelineLibraryNode::from(playlist));
  }
  read.collectionCount = std::max<int64_t>(bridge.trackCount(), 0);
  switch (place.kind) {
    case Place::Kind::root:
      break;
    case Place::Kind::allTracks:
      read.page.offset = libraryClampedStart(offset, read.collectionCount);
      read.page.total = read.collectionCount;
      read.tracks = bridge.tracksFrom(read.page.offset, kMacTimelineLibraryPageSize);
      break;
    case Place::Kind::playlist: {
      // A folder, or a playlist that has left the fresh node list, gives an empty page with total
      // 0.
      if (!libraryShowsTracks(place, read.nodes)) break;
      std::vector<ZELMacTrack> all = bridge.playlistTracks(place.index);
      read.page.total = static_cast<int64_t>(all.size());
      read.page.offset = libraryClampedStart(offset, read.page.total);
      // The start is clamped to the list's size, so both iterators stay inside `all`; an empty
      // playlist gives an empty range.
      const auto first = all.begin() + read.page.offset;
      read.tracks.assign(std::make_move_iterator(first),
                         std::make_move_iterator(all.begin() + libraryPageEnd(read.page)));
      break;
    }
  }
  return read;
}

void MacTimelineLibraryBrowser::apply(Read read) {
  // If requests 4 and 5 are both under way, the answer to 4 is dropped and `loading_` stays true
  // until 5 arrives.
  if (read.request != request_) return;
  std::vector<TrackRow> rows;
  rows.reserve(read.tracks.size());
  for (size_t k = 0; k < read.tracks.size(); ++k) {
    // The request number makes keys from an earlier load differ, and the position tells apart two
    // entries of the same track. The key is built before the track is moved from.
    const MacTimelineLibraryTrackKey key{read.request, read.page.offset + int64_t(k),
                                         read.tracks[k].trackId};
    rows.push_back({key, std::move(read.tracks[k])});
  }
  assign(nodes_, std::move(read.nodes), &MacTimelineLibraryBrowser::nodesChanged);
  assign(collectionCount_, qint64(read.collectionCount),
         &MacTimelineLibraryBrowser::collectionCountChanged);
  assign(page_, read.page, &MacTimelineLibraryBrowser::pageChanged);
  assign(tracks_, std::move(rows), &MacTimelineLibraryBrowser::tracksChanged);
  assign(loading_, false, &MacTimelineLibraryBrowser::loadingChanged);
}

// Only a node listed at the current place extends the path. For a stale node the path stays and
// the current place is read again from its first page.
void MacTimelineLibraryBrowser::open(const MacTimelineLibraryNode& node) {
  const std::vector<MacTimelineLibraryNode> listed = children();
  if (std::find(listed.begin(), listed.end(), node) != listed.end()) {
    std::vector<Place> path = navigation_.path;
    path.push_back(Place::playlist(node.index));
    setPath(std::move(path));
  }
  load(0);
}

void MacTimelineLibraryBrowser::back() {
  // The first entry of the path is kept, so going back at the root only reloads it.
  if (navigation_.path.size() > 1) {
    std::vector<Place> path = navigation_.path;
    path.pop_back();
    setPath(std::move(path));
  }
  load(0);
}

void MacTimelineLibraryBrowser::previousPage() {
  if (page_.offset < 1) return;
  load(page_.offset - kMacTimelineLibraryPageSize);
}

void MacTimelineLibraryBrowser::nextPage() {
  const int64_t end = libraryPageEnd(page_);
  if (end >= page_.total) return;
  load(end);
}

void MacTimelineLibraryBrowser::resetToRoot() {
  setPath({Place{}});
  assign(nodes_, {}, &MacTimelineLibraryBrowser::nodesChanged);
  load(0);
}

void MacTimelineLibraryBrowser::showAllTracks() {
  setPath({Place{}, Place{Place::Kind::allTracks}});
  load(0);
}

void MacTimelineLibraryBrowser::suspendForRestore() {
  // A read still under way no longer matches and is dropped by `apply`. Nothing is loaded in its
  // place, so `loading_` has to be cleared here; the path, the nodes and the page stay.
  ++request_;
  assign(tracks_, {}, &MacTimelineLibraryBrowser::tracksChanged);
  assign(selection_, {}, &MacTimelineLibraryBrowser::selectionChanged);
  assign(loading_, false, &MacTimelineLibraryBrowser::loadingChanged);
}

std::vector<MacTimelineLibraryNode> MacTimelineLibraryBrowser::children() const {
  return libraryChildren(navigation_.current(), nodes_);
}

std::string MacTimelineLibraryBrowser::title() const {
  return libraryTitle(navigation_.current(), nodes_);
}

std::string MacTimelineLibraryBrowser::pageLabel() const { return libraryPageLabel(page_); }

bool MacTimelineLibraryBrowser::showsTracks() const {
  return libraryShowsTracks(navigation_.current(), nodes_);
}

std::vector<ZELMacTrack> MacTimelineLibraryBrowser::selectedTracks() const {
  std::vector<ZELMacTrack> selected;
  for (const TrackRow& row : tracks_) {
    if (selection_.count(row.id) != 0) selected.push_back(row.track);
  }
  return selected;
}

}  // namespace zel
