#pragma once

// The playlist sidebar shared by the library sheet and the set plan groups
// view: "Playlists" over "All tracks" and the flattened playlist tree, the
// row of the current place tinted. Presses are reported, never acted on here;
// the sidebar follows the engine model's browser and scrolls the current row
// to the centre one event-loop turn after it changes. Main thread.

#include <QWidget>
#include <optional>
#include <vector>

#include "bridge/ZELMacValues.h"

class QListView;

namespace zel {

class MacEngine;
class MacLibraryRowsModel;
struct MacLibraryRow;

class MacPlaylistSidebar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int64_t kAllTracksId = -1;
  static constexpr int kIndentPerLevel = 12;
  static constexpr double kTintOpacity = 0.18;

  MacPlaylistSidebar(MacEngine& engine, QWidget* parent = nullptr);

  // A playlist or folder row of the tree, untinted.
  static MacLibraryRow playlistRow(const ZELMacPlaylist& playlist);
  static int indentOf(int64_t depth);
  // What a press opens in the shared browser: All tracks or the node, with
  // its first row highlighted.
  static void openAllTracks(MacEngine& engine);
  static void openNode(MacEngine& engine, const ZELMacPlaylist& node);

  QListView* list() const { return list_; }
  MacLibraryRowsModel* model() const { return model_; }

 signals:
  void allTracksPressed();
  void playlistPressed(const ZELMacPlaylist& playlist);

 private:
  MacLibraryRow row(int position) const;
  void reloadPlaylists();
  void followBrowser();
  void scrollLater(int64_t id);

  MacEngine& engine_;
  std::vector<ZELMacPlaylist> playlists_;
  QListView* list_ = nullptr;
  MacLibraryRowsModel* model_ = nullptr;
  std::optional<int64_t> shownPlaylist_;
  bool shownAllTracks_ = false;
};

// The list look both panes share: no frame, the shared row painter, rows of
// one height (track rows' or label rows').
void styleLibraryList(QListView& list, bool tracks);

}  // namespace zel
