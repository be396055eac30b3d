#pragma once

// The set planning screen: the spine of the timeline editor. It owns the
// editor's view state, lays out every row and pane (the header with its File
// menu, the sync block, the set bar, the editor split view with the library,
// preview, toolbar, cursor, timeline and inspector, and the status bar),
// presents the Check Set and Repair Media sheets and the automatic-audio
// confirmation, keeps the cursor preview in step with the open set, and
// registers the window that shows it with the store. It holds no set data:
// every edit goes to the store. Rows built by other views are slots, empty
// containers with their sizes and enable rules. Main thread.

#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <functional>

#include "ZEL/editor/TimelineAxis.h"
#include "ZEL/set/SetDocumentModel.h"
#include "ZEL/timeline/TimelineStore.h"

namespace zel {

class EngineModel;
class TimelineCursorBar;
class TimelineSetBar;
class TimelineSyncPanel;
class TimelinePreview;
class TimelinePreviewStill;
class VideoOutput;
class TimelineClipList;
class TimelineStatusBar;
class TimelineToolbar;
class TimelineLaneCanvas;

class TimelineWorkspace : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kLaneHeight = 104;
  static constexpr int kLaneLabelWidth = 126;
  static constexpr int kRulerHeight = 52;

  // The cursor preview: a still of `document` at `seconds`, or none. The
  // workspace's own preview model unless replaced.
  struct Services {
    std::function<void(const SetDocumentModel& document, double seconds)> requestPreview;
    std::function<void()> resetPreview;
  };

  // The containers other views fill.
  enum class Slot {
    SyncPanel,
    SetBar,
    Library,
    PreviewStill,
    Toolbar,
    CursorBar,
    Canvas,
    Inspector
  };
  static constexpr size_t kSlotCount = 8;
  // The three main contents, one at a time.
  enum class MainContent { Editor, SyncOnly, LegacyGroups };

  TimelineWorkspace(EngineModel& engine, TimelineStore& store, VideoOutput& video,
                    QWidget* parent = nullptr);
  ~TimelineWorkspace() override;

  // Whole seconds as "m:ss"; "—" for what is not a finite count of seconds.
  static QString timeText(double seconds);

  EngineModel& engine() const { return engine_; }
  TimelineStore& store() const { return store_; }
  VideoOutput& video() const { return video_; }
  Services& services() { return services_; }
  TimelinePreview& preview() const { return *preview_; }

  // View state; none of it is saved.
  const SetDocumentModel::TimelineZoom& zoom() const { return zoom_; }
  void setZoom(const SetDocumentModel::TimelineZoom& zoom);
  int horizontalReset() const { return horizontalReset_; }
  double snap() const { return snap_; }
  void setSnap(double beats);
  bool confirmPlay() const { return confirmPlay_; }
  bool confirmPlayFromCursor() const { return confirmPlayFromCursor_; }
  // Shows the confirmation; the start is at the cursor or the set start.
  void requestPlay(bool fromCursor);
  bool showInspector() const { return showInspector_; }
  void setShowInspector(bool shown);
  bool showSync() const { return showSync_; }
  void setShowSync(bool shown);
  double timelineViewportWidth() const { return timelineViewportWidth_; }
  void setTimelineViewportWidth(double width);

  // The beat axis of the open set at the current zoom and width.
  axis::Input axisInput() const;
  double extentBeats() const { return axis::extentBeats(axisInput()); }
  double fitPixelsPerBeat() const { return axis::fitPixelsPerBeat(axisInput()); }
  double pixelsPerBeat() const { return axis::pixelsPerBeat(axisInput()); }
  double contentWidth() const { return axis::contentWidth(axisInput()); }
  double zoomExponent() const { return axis::zoomExponent(axisInput()); }
  // The zoom slider moved: leaves fit mode, even at the fitted scale.
  void setZoomExponent(double exponent);
  // Back to fit mode, scrolled to the set's start.
  void fitToWindow();

  // The editing gates the editor's views share.
  bool canEdit() const;
  bool canPreview() const;
  MainContent mainContent() const;

  // The workspace's Delete command: removes the selected clip unless the
  // set plan groups are shown or a text or number field has focus.
  void deleteCommand();
  // Calls the preview for the open set at the cursor, or resets it.
  void refreshPreview();

  QWidget* slot(Slot slot) const { return slots_[size_t(slot)]; }
  QMenu* fileMenu() const { return fileMenu_; }
  QWidget* legacyGroupsHost() const { return legacyHost_; }
  TimelineCursorBar* cursorBar() const { return cursorBar_; }
  TimelineSetBar* setBar() const { return setBar_; }
  TimelineSyncPanel* syncPanel() const { return syncPanel_; }
  TimelinePreviewStill* previewStill() const { return previewStill_; }
  TimelineClipList* clipList() const { return clipList_; }
  TimelineToolbar* toolbar() const { return toolbar_; }
  TimelineLaneCanvas* laneCanvas() const { return laneCanvas_; }
  TimelineStatusBar* statusBar() const { return statusBar_; }
  QMessageBox* playConfirmation() const { return confirmation_; }
  QDialog* setCheckSheet() const { return setCheckSheet_; }
  QDialog* mediaRepairSheet() const { return mediaRepairSheet_; }

 signals:
  void zoomChanged();
  void horizontalResetChanged();
  void snapChanged();
  void showInspectorChanged();
  void showSyncChanged();
  void timelineViewportWidthChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QWidget* buildHeader();
  void buildFileMenu();
  QWidget* buildMiddle();
  QWidget* buildSyncBlock();
  QWidget* buildMainBlock();
  QWidget* buildEditor();
  QWidget* buildLeftPane();
  QWidget* buildRightPane();
  QWidget* buildStatusRow();
  QWidget* makeSlot(Slot slot, QWidget* parent, bool vertical, const QMargins& padding);
  void attachReactions();
  void refreshHeader();
  void refreshLayout();
  void refreshTimelineArea();
  void refreshInspector();
  void documentSessionChanged();
  void closeSetCheckFor(bool clearRepairAction);
  void presentSetCheck();
  void presentMediaRepair();
  void presentConfirmation();
  void registerWindow();

  EngineModel& engine_;
  TimelineStore& store_;
  VideoOutput& video_;
  Services services_;

  SetDocumentModel::TimelineZoom zoom_;
  int horizontalReset_ = 0;
  double snap_ = 4;
  bool confirmPlay_ = false;
  bool confirmPlayFromCursor_ = false;
  bool showInspector_ = true;
  bool showSync_ = false;
  double timelineViewportWidth_ = 800;

  TimelinePreview* preview_;
  std::array<QWidget*, kSlotCount> slots_{};
  TimelineCursorBar* cursorBar_ = nullptr;
  TimelineSetBar* setBar_ = nullptr;
  TimelineSyncPanel* syncPanel_ = nullptr;
  TimelinePreviewStill* previewStill_ = nullptr;
  QToolButton* createSet_ = nullptr;
  QToolButton* file_ = nullptr;
  QMenu* fileMenu_ = nullptr;
  QToolButton* checkSet_ = nullptr;
  QToolButton* showSyncToggle_ = nullptr;
  QToolButton* timelineToggle_ = nullptr;
  QToolButton* undo_ = nullptr;
  QToolButton* redo_ = nullptr;
  QToolButton* groupsToggle_ = nullptr;
  QWidget* syncBlock_ = nullptr;
  QWidget* setBarRow_ = nullptr;
  QStackedWidget* main_ = nullptr;
  QWidget* mainEditor_ = nullptr;
  QWidget* editor_ = nullptr;
  QWidget* editorSpacer_ = nullptr;
  QWidget* legacyHost_ = nullptr;
  QStackedWidget* timelineArea_ = nullptr;
  TimelineClipList* clipList_ = nullptr;
  TimelineToolbar* toolbar_ = nullptr;
  TimelineLaneCanvas* laneCanvas_ = nullptr;
  QWidget* inspectorBlock_ = nullptr;
  TimelineStatusBar* statusBar_ = nullptr;
  QPointer<QMessageBox> confirmation_;
  QPointer<QDialog> setCheckSheet_;
  QPointer<QDialog> mediaRepairSheet_;
};

}  // namespace zel
