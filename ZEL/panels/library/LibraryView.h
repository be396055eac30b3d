#pragma once

// The library sheet: finds a track of the collection and sends it to a deck.
// It keeps only the search text, the hits and a message of its own; the
// browse place, rows, highlight and target deck are the engine model's,
// which controllers and players move too, so the sheet only draws them and
// turns clicks into calls. The "Import" menu (LibraryImports.cpp) hands
// the reading to the engine model's worker, which outlives the sheet. Main
// thread.

#include <QDialog>
#include <QSettings>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "bridge/BridgeValues.h"

class QLabel;
class QListView;
class QLineEdit;
class QHBoxLayout;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace zel {

class EngineModel;
class LibraryRowsModel;
class PlaylistSidebar;
struct BrowseRow;
struct LibraryRow;

class LibraryView : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kMinWidth = 860;
  static constexpr int kMinHeight = 520;
  static constexpr int kSearchLimit = 200;
  static constexpr int kSearchWidth = 280;
  static constexpr double kHighlightOpacity = 0.32;
  // A "Load to" button's text: a playing deck says so, since loading there
  // replaces what the audience hears.
  static QString deckButtonText(int64_t deck, bool playing);

  enum class ListMode { ImportHint, Browse, Search };

  // What an open panel asks for.
  struct PickRequest {
    bool files = false;
    QString prompt;
    QString message;
    QString nameFilter;  // empty: any
  };
  // The picked location, none when cancelled.
  using Picker = std::function<std::optional<QString>(const PickRequest&)>;

  explicit LibraryView(EngineModel& engine, QWidget* parent = nullptr, Picker picker = {});

  // The mode for the field as typed (not trimmed).
  static ListMode listMode(int64_t trackCount, bool hasPlaylists, const QString& query);
  // The refusal of a USB pick, none when the folder is a rekordbox drive.
  static std::optional<QString> usbRefusal(const QString& folder);
  static const PickRequest& usbRequest();
  static const PickRequest& xmlRequest();
  static const PickRequest& musicFolderRequest();
  // The platform's open panel, not the desktop's own, as the request says.
  static std::optional<QString> runOpenPanel(const PickRequest& request, QWidget* parent,
                                             QSettings& settings);

  // The status line's text, none when hidden.
  std::optional<QString> statusText() const;
  ListMode mode() const;
  const std::optional<QString>& status() const { return status_; }
  const std::vector<BridgeTrack>& searchResults() const { return searchResults_; }
  QLineEdit* searchField() const { return searchField_; }
  QListView* browseList() const { return browseList_; }
  QListView* searchList() const { return searchList_; }
  PlaylistSidebar* sidebar() const { return sidebar_; }
  QToolButton* importButton() const { return importButton_; }
  // The menu as drawn now.
  QMenu* importMenu();

  void importUsb();
  void importXml();
  void addMusicFolder();
  void forgetSavedDrives();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildHeader();
  QWidget* buildSearchRow();
  QWidget* buildPanes();
  LibraryRow browseRow(int position) const;
  void runSearch();
  void refresh();
  void refreshHeader();
  void refreshDeckButtons();
  void rebuildDeckButtons();
  void refreshList();
  void fillImportMenu();
  void setStatus(std::optional<QString> status);
  void showAllTracks();
  void showPlaylist(const BridgePlaylist& playlist);
  void activateBrowse(int position);
  void scrollBrowseLater(std::optional<int64_t> offset);

  EngineModel& engine_;
  Picker picker_;
  std::optional<QString> status_;
  std::vector<BridgeTrack> searchResults_;
  bool searchHeld_ = false;
  size_t shownRowCount_ = 0;
  QLabel* pathTitle_ = nullptr;
  QLabel* trackCount_ = nullptr;
  QLabel* missingCount_ = nullptr;
  QToolButton* importButton_ = nullptr;
  QMenu* importMenu_ = nullptr;
  QLabel* statusLine_ = nullptr;
  QHBoxLayout* deckButtons_ = nullptr;
  QLineEdit* searchField_ = nullptr;
  PlaylistSidebar* sidebar_ = nullptr;
  QLabel* listMessage_ = nullptr;
  QListView* browseList_ = nullptr;
  LibraryRowsModel* browseModel_ = nullptr;
  QListView* searchList_ = nullptr;
  LibraryRowsModel* searchModel_ = nullptr;
};

// Makes the main window open this sheet while the engine model's library
// flag is raised.
void registerLibrarySheet();

}  // namespace zel
