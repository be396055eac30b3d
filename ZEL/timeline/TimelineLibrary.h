#pragma once

// The timeline workspace's library pane: browses the collection through its
// own browser model and adds the selected tracks, or audio and video files
// from disk, to the open set. Browsing never loads a deck. The whole pane is
// disabled while the automatic set runs, a store job is busy or the
// collection is being rebuilt. Main thread.

#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include "ZEL/timeline/TimelineLibraryBrowser.h"

class QLabel;

namespace zel {

class EngineModel;
class TimelineStore;

class TimelineLibrary : public QWidget {
  Q_OBJECT

 public:
  // What a list row stands for: item data under `kRowRole`.
  enum class RowKind { allTracks, node, track, status };
  static constexpr int kRowRole = Qt::UserRole;

  TimelineLibrary(EngineModel& engine, TimelineStore& store, QWidget* parent = nullptr);

  TimelineLibraryBrowser& browser() { return browser_; }
  QListWidget* list() const { return list_; }
  // The status line's text, or empty when the list shows none.
  QString statusText() const;
  // "Tempo" line of a track row.
  static QString trackDetail(const BridgeTrack& track);
  // The list row's kind, and for a node or track its position among
  // `children` or the browser's tracks.
  static RowKind rowKind(const QListWidgetItem& item);
  static int rowIndex(const QListWidgetItem& item);
  // A track row's key, as listed when the row was made.
  static TimelineLibraryTrackKey rowKey(const QListWidgetItem& item);
  // Adds the track of the listed row with this key; nothing once the row
  // has gone (a newer read lists new keys).
  void addListedTrack(const TimelineLibraryTrackKey& key);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildHeader();
  QWidget* buildNavigation();
  QWidget* buildPager();
  QWidget* buildButtons();
  void attachReactions();
  void refresh();
  void refreshList();
  void refreshPager();
  void refreshControls();
  void addPlaceRow(RowKind kind, int index, const QString& icon, const QString& name, qint64 count);
  void addTrackRow(int index, const BridgeTrack& track);
  void addStatusRow(const QString& text, bool padded);
  void rowClicked(QListWidgetItem* item);
  void rowDoubleClicked(QListWidgetItem* item);
  void listSelectionChanged();
  void syncListSelection();

  EngineModel& engine_;
  TimelineStore& store_;
  TimelineLibraryBrowser browser_;
  QToolButton* refresh_ = nullptr;
  QToolButton* back_ = nullptr;
  QLabel* title_ = nullptr;
  QListWidget* list_ = nullptr;
  QWidget* pager_ = nullptr;
  QLabel* pageLabel_ = nullptr;
  QWidget* pageButtons_ = nullptr;
  QPushButton* previous_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* addSelected_ = nullptr;
  bool rebuilding_ = false;
};

}  // namespace zel
