#pragma once

// The set plan groups view: groups runs of consecutive tracks of a rekordbox
// playlist and copies them to the stick. It keeps only its selection (track
// positions in the open playlist); the playlist, rows, marks, status and
// every operation are the engine model's, whose browse place it shares with
// the library sheet. Main thread.

#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "bridge/BridgeValues.h"

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;

namespace zel {

class EngineModel;
class LibraryRowsModel;
class PlaylistSidebar;

class LegacySetPlanView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSidebarMinWidth = 220;
  static constexpr int kSidebarWidth = 260;
  static constexpr int kTrackPaneMinWidth = 420;

  explicit LegacySetPlanView(EngineModel& engine, QWidget* parent = nullptr);

  // The sorted selection handed to a group operation; the selection stays.
  void applyToSelection(const std::function<void(const std::vector<int64_t>&)>& operation);
  void showAllTracks();
  void openPlaylist(const BridgePlaylist& playlist);
  void setSelectedOffsets(const std::set<int64_t>& positions);
  const std::set<int64_t>& selectedOffsets() const { return selectedOffsets_; }

  QPushButton* groupButton() const { return group_; }
  QPushButton* ungroupButton() const { return ungroup_; }
  QPushButton* saveButton() const { return save_; }
  QListView* trackList() const { return trackList_; }
  PlaylistSidebar* sidebar() const { return sidebar_; }
  // The track pane's text, empty while the track list shows.
  QString paneText() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildHeader();
  QWidget* buildTrackPane();
  void reloadRows();
  void refresh();
  void selectionFromList();
  void selectionToList();

  EngineModel& engine_;
  std::set<int64_t> selectedOffsets_;
  std::optional<int64_t> shownPlaylist_;
  std::vector<size_t> trackRows_;  // indexes into the engine's browse rows
  bool syncingSelection_ = false;
  QLabel* title_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* group_ = nullptr;
  QPushButton* ungroup_ = nullptr;
  QPushButton* save_ = nullptr;
  PlaylistSidebar* sidebar_ = nullptr;
  QStackedWidget* pane_ = nullptr;
  QLabel* paneText_ = nullptr;
  QListView* trackList_ = nullptr;
  LibraryRowsModel* model_ = nullptr;
};

}  // namespace zel
