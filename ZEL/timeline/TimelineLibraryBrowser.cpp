/*
 * Walks a path of places and reads one page of tracks at a time without holding up the main
 * thread. A move sets the path and calls load, which clears the old page, posts readPage to a
 * queue and returns. The result comes back through the event loop to apply, which publishes it.
 * request_ joins the two ends: a result whose number is no longer the latest is dropped.
 */
#include "ZEL/timeline/TimelineLibraryBrowser.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>

namespace zel {

TimelineLibraryBrowser::TimelineLibraryBrowser(EngineModelBridge& bridge, QObject* parent)
    : QObject(parent), bridge_(bridge) {}

TimelineLibraryBrowser::~TimelineLibraryBrowser() = default;

void TimelineLibraryBrowser::setSelection(const Selection& selection) {
  assign(selection_, selection, &TimelineLibraryBrowser::selectionChanged);
}

void TimelineLibraryBrowser::setPath(std::vector<Place> path) {
  assign(navigation_.path, std::move(path), &TimelineLibraryBrowser::navigationChanged);
}

void TimelineLibraryBrowser::load(int64_t offset) {
  // Makes every earlier read stale, so a slow answer for a folder already left cannot replace the
  // new one.
  const uint64_t request = ++request_;
  const Place place = navigation_.current();
  assign(selection_, {}, &TimelineLibraryBrowser::selectionChanged);
  assign(tracks_, {}, &TimelineLibraryBrowser::tracksChanged);
  assign(loading_, true, &TimelineLibraryBrowser::loadingChanged);
  // The owner drains the queue before the bridge goes, so the reference holds.
  reads_.post([&bridge = bridge_, browser = QPointer(this), place, offset, request] {
    Read read = readPage(bridge, place, offset, request);
    // Posted to the application object because the browser may be gone by then; the QPointer is
    // tested only inside the posted call.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [browser, read = std::move(read)]() mutable {
          if (browser) browser->apply(std::move(read));
        },
        Qt::QueuedConnection);
  });
}

// Works from its arguments alone and touches no members, as it runs on the read queue.
TimelineLibraryBrowser::Read TimelineLibraryBrowser::readPage(EngineModelBridge& bridge,
                                                              Place place, int64_t offset,
                                                              uint64_t request) {
  Read read;
  read.request = request;
  for (const BridgePlaylist& playlist : bridge.playlists()) {
    read.nodes.push_back(TimelineLibraryNode::from(playlist));
  }
  read.collectionCount = std::max<int64_t>(bridge.trackCount(), 0);
  switch (place.kind) {
    case Place::Kind::root:
      break;
    case Place::Kind::allTracks:
      // The start is worked out against the total just read, since the collection may have shrunk
      // since the page was requested.
      read.page.offset = libraryClampedStart(offset, read.collectionCount);
      read.page.total = read.collectionCount;
      read.tracks = bridge.tracksFrom(read.page.offset, kTimelineLibraryPageSize);
      break;
    case Place::Kind::playlist: {
      // A place that shows no tracks by the fresh nodes returns those nodes with an empty page.
      if (!libraryShowsTracks(place, read.nodes)) break;
      std::vector<BridgeTrack> all = bridge.playlistTracks(place.index);
      read.page.total = static_cast<int64_t>(all.size());
      read.page.offset = libraryClampedStart(offset, read.page.total);
      const auto first = all.begin() + read.page.offset;
      read.tracks.assign(std::make_move_iterator(first),
                         std::make_move_iterator(all.begin() + libraryPageEnd(read.page)));
      break;
    }
  }
  return read;
}

void TimelineLibraryBrowser::apply(Read read) {
  if (read.request != request_) return;
  std::vector<TrackRow> rows;
  rows.reserve(read.tracks.size());
  for (size_t k = 0; k < read.tracks.size(); ++k) {
    // The position counts through the whole listing: the fourth row of a page that starts at 100
    // gets 103. The id is read here, before the track is moved away below.
    const TimelineLibraryTrackKey key{read.request, read.page.offset + int64_t(k),
                                      read.tracks[k].trackId};
    rows.push_back({key, std::move(read.tracks[k])});
  }
  assign(nodes_, std::move(read.nodes), &TimelineLibraryBrowser::nodesChanged);
  assign(collectionCount_, qint64(read.collectionCount),
         &TimelineLibraryBrowser::collectionCountChanged);
  assign(page_, read.page, &TimelineLibraryBrowser::pageChanged);
  assign(tracks_, std::move(rows), &TimelineLibraryBrowser::tracksChanged);
  // Comes last, because listeners rebuild on this signal and must find the nodes, page and tracks
  // already in place.
  assign(loading_, false, &TimelineLibraryBrowser::loadingChanged);
}

void TimelineLibraryBrowser::open(const TimelineLibraryNode& node) {
  const std::vector<TimelineLibraryNode> listed = children();
  // A node that is no longer listed adds nothing to the path; the current place is simply read
  // again.
  if (std::find(listed.begin(), listed.end(), node) != listed.end()) {
    std::vector<Place> path = navigation_.path;
    path.push_back(Place::playlist(node.index));
    setPath(std::move(path));
  }
  load(0);
}

void TimelineLibraryBrowser::back() {
  // The root entry is never removed; going back from there only reloads it.
  if (navigation_.path.size() > 1) {
    std::vector<Place> path = navigation_.path;
    path.pop_back();
    setPath(std::move(path));
  }
  load(0);
}

void TimelineLibraryBrowser::previousPage() {
  if (page_.offset < 1) return;
  // The result can be negative when the offset is smaller than a page; readPage passes it through
  // libraryClampedStart.
  load(page_.offset - kTimelineLibraryPageSize);
}

void TimelineLibraryBrowser::nextPage() {
  const int64_t end = libraryPageEnd(page_);
  if (end >= page_.total) return;
  load(end);
}

void TimelineLibraryBrowser::resetToRoot() {
  setPath({Place{}});
  assign(nodes_, {}, &TimelineLibraryBrowser::nodesChanged);
  load(0);
}

void TimelineLibraryBrowser::showAllTracks() {
  setPath({Place{}, Place{Place::Kind::allTracks}});
  load(0);
}

void TimelineLibraryBrowser::suspendForRestore() {
  // Starts no new read, so the raised number alone makes apply drop the one under way. loading_
  // must then be cleared here, as no answer will do it.
  ++request_;
  assign(tracks_, {}, &TimelineLibraryBrowser::tracksChanged);
  assign(selection_, {}, &TimelineLibraryBrowser::selectionChanged);
  assign(loading_, false, &TimelineLibraryBrowser::loadingChanged);
}

std::vector<TimelineLibraryNode> TimelineLibraryBrowser::children() const {
  return libraryChildren(navigation_.current(), nodes_);
}

std::string TimelineLibraryBrowser::title() const {
  return libraryTitle(navigation_.current(), nodes_);
}

std::string TimelineLibraryBrowser::pageLabel() const {
  return libraryPageLabel(page_);
}

bool TimelineLibraryBrowser::showsTracks() const {
  return libraryShowsTracks(navigation_.current(), nodes_);
}

std::vector<BridgeTrack> TimelineLibraryBrowser::selectedTracks() const {
  std::vector<BridgeTrack> selected;
  // Goes through the rows rather than the selection, so the tracks come out in list order and keys
  // without a row are skipped.
  for (const TrackRow& row : tracks_) {
    if (selection_.count(row.id) != 0) selected.push_back(row.track);
  }
  return selected;
}

}  // namespace zel
