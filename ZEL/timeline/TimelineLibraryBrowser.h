#pragma once

// The model behind the timeline's library panel: where the planner stands in
// the collection, a copy of the flattened playlist tree, one page of at most
// 300 tracks and the selection among them. Pages are read on the serial
// queue "zel.set-plan.library" and handed back by a queued call; only the
// latest request's result is published. It never loads a deck. Main thread,
// except `readPage`.

#include <QObject>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ZEL/engine/EngineModelBridge.h"
#include "ZEL/timeline/TimelineLibraryNavigation.h"
#include "platform/dispatch/SerialQueue.h"

namespace zel {

class TimelineLibraryBrowser : public QObject {
  Q_OBJECT
  Q_PROPERTY(zel::TimelineLibraryNavigation navigation READ navigation NOTIFY navigationChanged)
  Q_PROPERTY(std::vector<zel::TimelineLibraryNode> nodes READ nodes NOTIFY nodesChanged)
  Q_PROPERTY(
      std::vector<zel::TimelineLibraryBrowser::TrackRow> tracks READ tracks NOTIFY tracksChanged)
  Q_PROPERTY(zel::TimelineLibraryPage page READ page NOTIFY pageChanged)
  Q_PROPERTY(qint64 collectionCount READ collectionCount NOTIFY collectionCountChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
  Q_PROPERTY(zel::TimelineLibraryBrowser::Selection selection READ selection WRITE setSelection
                 NOTIFY selectionChanged)

 public:
  using Place = TimelineLibraryNavigation::Place;
  using Selection = std::set<TimelineLibraryTrackKey>;

  struct TrackRow {
    TimelineLibraryTrackKey id;
    BridgeTrack track;
  };

  // What one read found.
  struct Read {
    uint64_t request = 0;
    std::vector<TimelineLibraryNode> nodes;
    int64_t collectionCount = 0;
    TimelineLibraryPage page;
    std::vector<BridgeTrack> tracks;
  };

  // The bridge outlives the browser.
  explicit TimelineLibraryBrowser(EngineModelBridge& bridge, QObject* parent = nullptr);
  // Waits for the reads still queued; their results find no browser.
  ~TimelineLibraryBrowser() override;

  const TimelineLibraryNavigation& navigation() const { return navigation_; }
  const std::vector<TimelineLibraryNode>& nodes() const { return nodes_; }
  const std::vector<TrackRow>& tracks() const { return tracks_; }
  TimelineLibraryPage page() const { return page_; }
  qint64 collectionCount() const { return collectionCount_; }
  bool loading() const { return loading_; }
  const Selection& selection() const { return selection_; }
  void setSelection(const Selection& selection);
  // The id of the latest read.
  uint64_t request() const { return request_; }

  // Starts a read of the current place at this track offset.
  void load(int64_t offset);
  // Enters a node listed under the current place; reads the place again
  // when the node is no longer listed.
  void open(const TimelineLibraryNode& node);
  void back();
  void previousPage();
  void nextPage();
  void resetToRoot();
  void showAllTracks();
  // Drops the read under way and the listed tracks while the collection is
  // rebuilt.
  void suspendForRestore();

  std::vector<TimelineLibraryNode> children() const;
  std::string title() const;
  std::string pageLabel() const;
  bool showsTracks() const;
  std::vector<BridgeTrack> selectedTracks() const;

  // Reads queue: touches only its arguments and the bridge's library
  // operations, which take the library lock.
  static Read readPage(EngineModelBridge& bridge, Place place, int64_t offset, uint64_t request);
  // Publishes `read` when it answers the latest request.
  void apply(Read read);

 signals:
  void navigationChanged();
  void nodesChanged();
  void tracksChanged();
  void pageChanged();
  void collectionCountChanged();
  void loadingChanged();
  void selectionChanged();

 private:
  friend class TimelineLibraryBrowserTestAccess;
  using Signal = void (TimelineLibraryBrowser::*)();
  template <typename T>
  void assign(T& field, T value, Signal changed) {
    field = std::move(value);
    emit(this->*changed)();
  }
  void setPath(std::vector<Place> path);

  EngineModelBridge& bridge_;
  TimelineLibraryNavigation navigation_;
  std::vector<TimelineLibraryNode> nodes_;
  std::vector<TrackRow> tracks_;
  TimelineLibraryPage page_;
  qint64 collectionCount_ = 0;
  bool loading_ = false;
  Selection selection_;
  uint64_t request_ = 0;
  // Last, so it drains and joins before the fields go.
  platform::SerialQueue reads_{"zel.set-plan.library"};
};

}  // namespace zel
