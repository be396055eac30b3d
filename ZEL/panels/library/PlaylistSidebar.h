#pragma once

// The playlist sidebar shared by the library sheet and the set plan groups
// view: "Playlists" over "All tracks" and the flattened playlist tree, the
// row of the current place tinted. Presses are reported, never acted on here;
// the sidebar follows the engine model's browser and scrolls the current row
// to the centre one event-loop turn after it changes. Main thread.

#include <QWidget>
#include <optional>
#include <vector>

#include "bridge/BridgeValues.h"

class QListView;

namespace zel {

class EngineModel;
class LibraryRowsModel;
struct LibraryRow;

class PlaylistSidebar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int64_t kAllTracksId = -1;
  static constexpr int kIndentPerLevel = 12;
  static constexpr double kTintOpacity = 0.18;

  PlaylistSidebar(EngineModel& engine, QWidget* parent = nullptr);

  // A playlist or folder row of the tree, untinted.
  static LibraryRow playlistRow(const BridgePlaylist& playlist);
  static int indentOf(int64_t depth);
  // What a press opens in the shared browser: All tracks or the node, with
  // its first row highlighted.
  static void openAllTracks(EngineModel& engine);
  static void openNode(EngineModel& engine, const BridgePlaylist& node);

  QListView* list() const { return list_; }
  LibraryRowsModel* model() const { return model_; }

 signals:
  void allTracksPressed();
  void playlistPressed(const BridgePlaylist& playlist);

 private:
  LibraryRow row(int position) const;
  void reloadPlaylists();
  void followBrowser();
  void scrollLater(int64_t id);

  EngineModel& engine_;
  std::vector<BridgePlaylist> playlists_;
  QListView* list_ = nullptr;
  LibraryRowsModel* model_ = nullptr;
  std::optional<int64_t> shownPlaylist_;
  bool shownAllTracks_ = false;
};

// The list look both panes share: no frame, the shared row painter, rows of
// one height (track rows' or label rows').
void styleLibraryList(QListView& list, bool tracks);

}  // namespace zel
