/*
 * Builds the set editor's window content and keeps it in step with the store. The constructor
 * assembles nested rows and panes, connects the change signals, then runs the refresh functions
 * once by hand, since signals report only later changes. After that, control runs in a loop: a
 * button or shortcut calls the store, the store signals a change, and a refresh function rereads
 * the state and sets visibility, enablement and check marks. Zoom, snap, viewport width and the
 * sync and inspector flags live here rather than in the store, and the child views reach them
 * through the workspace reference they are given.
 */
#include "ZEL/timeline/TimelineWorkspace.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QSplitter>
#include <QTextEdit>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>

#include "ZEL/editor/TimelineClipInspector.h"
#include "ZEL/editor/TimelineCursorBar.h"
#include "ZEL/editor/TimelineLaneCanvas.h"
#include "ZEL/editor/TimelinePreview.h"
#include "ZEL/editor/TimelinePreviewStill.h"
#include "ZEL/editor/TimelineSetBar.h"
#include "ZEL/editor/TimelineSyncPanel.h"
#include "ZEL/editor/TimelineToolbar.h"
#include "ZEL/engine/EngineModel.h"
#include "ZEL/panels/library/LegacySetPlanView.h"
#include "ZEL/set/sheets/MediaRepairView.h"
#include "ZEL/set/sheets/SetCheckView.h"
#include "ZEL/timeline/TimelineClipList.h"
#include "ZEL/timeline/TimelineLibrary.h"
#include "ZEL/timeline/TimelineStatusBar.h"
#include "ZEL/timeline/TimelineSymbols.h"
#include "ZEL/video/VideoOutput.h"

namespace zel {
namespace {

// The left pane is held between its minimum and maximum, while the right pane has only a minimum.
// The ideal width is just the starting size given to the splitter in buildEditor.
constexpr int kLeftPaneMinimum = 190;
constexpr int kLeftPaneIdeal = 230;
constexpr int kLeftPaneMaximum = 310;
constexpr int kRightPaneMinimum = 500;
constexpr int kTimelineAreaMinimumHeight = 180;
// Only the position where the cursor rests is decoded.
constexpr std::chrono::nanoseconds kPreviewDebounce{100'000'000};

QFrame* divider(QWidget* parent, bool vertical = false) {
  auto* line = new QFrame(parent);
  line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  if (vertical) {
    line->setFixedWidth(1);
  } else {
    line->setFixedHeight(1);
  }
  return line;
}

// An empty `text` makes an icon-only button, as for Undo and Redo. The accessible name is a
// separate argument because such a button has no text for a screen reader to use.
QToolButton* headerButton(QWidget* parent, const QString& text, const QString& accessible,
                          const QString& tip = {}) {
  auto* button = new QToolButton(parent);
  button->setText(text);
  button->setAccessibleName(accessible);
  button->setToolTip(tip);
  button->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly
                                            : Qt::ToolButtonTextBesideIcon);
  return button;
}

// The palette colour is read at the time of the call and reaches only the drawn fallback; a themed
// icon ignores it.
void setSymbol(QToolButton* button, TimelineSymbol symbol) {
  button->setIcon(
      timelineSymbolIcon(symbol, button->palette().color(QPalette::Active, QPalette::ButtonText)));
}

// Text and number fields keep Delete and Backspace for themselves.
bool editsText(const QWidget* focus) {
  // A null `focus` gives false, because each cast of a null pointer is null. Delete then acts on
  // the selected clip.
  return qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus) ||
         qobject_cast<const QTextEdit*>(focus) || qobject_cast<const QPlainTextEdit*>(focus);
}

}  // namespace

// Whole seconds are cut, not rounded, and minutes run on without hours: 125.9 gives 2:05 and 3725
// gives 62:05. Negative times show as 0:00, while infinite, not-a-number and too large values show
// a dash.
QString TimelineWorkspace::timeText(double seconds) {
  // Beyond a 64-bit count of seconds the truncation would be undefined.
  const double limit = std::ldexp(1.0, 63);
  if (!std::isfinite(seconds) || seconds >= limit) return QStringLiteral("—");
  const auto whole = seconds < 0 ? int64_t(0) : static_cast<int64_t>(seconds);
  return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

TimelineWorkspace::TimelineWorkspace(EngineModel& engine, TimelineStore& store, VideoOutput& video,
                                     QWidget* parent)
    : QWidget(parent),
      engine_(engine),
      store_(store),
      video_(video),
      preview_(new TimelinePreview(kPreviewDebounce, &TimelinePreview::defaultDecoder, this)) {
  // The preview is reached through these two hooks rather than directly. Callers in this class
  // test a hook before using it, so an empty one simply turns that step off.
  services_.requestPreview = [this](const SetDocumentModel& document, double seconds) {
    preview_->request(document, seconds);
  };
  services_.resetPreview = [this] { preview_->reset(); };
  auto* body = new QVBoxLayout(this);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  body->addWidget(buildHeader());
  body->addWidget(divider(this));
  body->addWidget(buildMiddle(), 1);
  body->addWidget(divider(this));
  body->addWidget(buildStatusRow());
  // The context limits both keys to times when the focus is in this widget or one of its children,
  // so other windows keep them. deleteCommand then decides whether the key applies.
  for (const QKeySequence& key : {QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)}) {
    auto* shortcut = new QShortcut(key, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, &TimelineWorkspace::deleteCommand);
  }
  // The refresh functions dereference widgets made by the build functions, so they must come after
  // the whole layout exists. The preview is not requested here; showEvent does that once the
  // editor is visible.
  attachReactions();
  refreshHeader();
  refreshLayout();
  refreshTimelineArea();
  refreshInspector();
}

TimelineWorkspace::~TimelineWorkspace() = default;

// --- Layout ---------------------------------------------------------------------

QWidget* TimelineWorkspace::makeSlot(Slot which, QWidget* parent, bool vertical,
                                     const QMargins& padding) {
  auto* holder = new QWidget(parent);
  // The object name carries the enum's number, so reordering Slot changes the names by which these
  // holders can be found.
  holder->setObjectName(QStringLiteral("slot%1").arg(int(which)));
  // The casts give both branches of the conditional one common type, without which it would not
  // compile.
  QBoxLayout* layout = vertical ? static_cast<QBoxLayout*>(new QVBoxLayout(holder))
                                : static_cast<QBoxLayout*>(new QHBoxLayout(holder));
  layout->setContentsMargins(padding);
  // Holders are stored by enum value, so a second call with the same Slot would replace the first
  // entry. refreshTimelineArea later asks for the canvas holder by its Slot.
  slots_[size_t(which)] = holder;
  return holder;
}

QWidget* TimelineWorkspace::buildHeader() {
  auto* row = new QWidget(this);
  row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(14, 10, 14, 10);
  layout->setSpacing(10);
  auto* title = new QLabel(QStringLiteral("Set Plan"), row);
  QFont headline = title->font();
  headline.setWeight(QFont::Bold);
  title->setFont(headline);
  createSet_ = headerButton(row, QStringLiteral("Create Set"), QStringLiteral("Create Set"));
  setSymbol(createSet_, TimelineSymbol::Plus);
  file_ = headerButton(row, QStringLiteral("File"), QStringLiteral("File"));
  file_->setPopupMode(QToolButton::InstantPopup);
  // Must run before setMenu, because it is what assigns fileMenu_.
  buildFileMenu();
  file_->setMenu(fileMenu_);
  checkSet_ = headerButton(
      row, QStringLiteral("Check Set"), QStringLiteral("Check Set"),
      QStringLiteral("Check the whole arrangement and source media without starting playback"));
  showSyncToggle_ = headerButton(row, QStringLiteral("Show sync"), QStringLiteral("Show sync"));
  setSymbol(showSyncToggle_, TimelineSymbol::Sliders);
  timelineToggle_ = headerButton(row, QStringLiteral("Timeline"), QStringLiteral("Timeline"));
  setSymbol(timelineToggle_, TimelineSymbol::Columns);
  undo_ = headerButton(row, {}, QStringLiteral("Undo"), QStringLiteral("Undo"));
  setSymbol(undo_, TimelineSymbol::UndoArrow);
  redo_ = headerButton(row, {}, QStringLiteral("Redo"), QStringLiteral("Redo"));
  setSymbol(redo_, TimelineSymbol::RedoArrow);
  groupsToggle_ = headerButton(
      row, QStringLiteral("Playlist groups"), QStringLiteral("Playlist groups"),
      QStringLiteral("Existing rekordbox playlist load groups, separate from native ZEL sets."));
  // refreshHeader later calls setChecked on these three, and Qt ignores that call on a button that
  // is not checkable.
  for (QToolButton* toggle : {showSyncToggle_, timelineToggle_, groupsToggle_})
    toggle->setCheckable(true);
  for (QWidget* item :
       std::initializer_list<QWidget*>{title, createSet_, file_, checkSet_, showSyncToggle_}) {
    layout->addWidget(item);
  }
  layout->addStretch(1);
  for (QWidget* item : {timelineToggle_, undo_, redo_, groupsToggle_}) layout->addWidget(item);

  // Leaves the playlist groups as well, since otherwise the new set would stay hidden behind that
  // page.
  connect(createSet_, &QToolButton::clicked, this, [this] {
    store_.newSet();
    store_.setLegacyGroups(false);
  });
  // The number of visible decks is read at the moment of the click. A later change of that number
  // closes the check, see attachReactions.
  connect(checkSet_, &QToolButton::clicked, this,
          [this] { store_.checkSet(static_cast<int>(engine_.visibleDecks()), false); });
  // `toggled` also fires when code changes the check mark, not just on a click. That is why
  // refreshHeader blocks these buttons' signals while it sets them.
  connect(showSyncToggle_, &QToolButton::toggled, this, &TimelineWorkspace::setShowSync);
  connect(timelineToggle_, &QToolButton::toggled, &store_, &TimelineStore::setTimelineVisible);
  connect(groupsToggle_, &QToolButton::toggled, &store_, &TimelineStore::setLegacyGroups);
  connect(undo_, &QToolButton::clicked, &store_, &TimelineStore::undo);
  connect(redo_, &QToolButton::clicked, &store_, &TimelineStore::redo);
  return row;
}

// The actions carry no enabled state of their own. refreshHeader disables the File button as a
// whole while a run, a busy job or a calibration session is on.
void TimelineWorkspace::buildFileMenu() {
  fileMenu_ = new QMenu(QStringLiteral("File"), this);
  fileMenu_->addAction(QStringLiteral("Open Set…"), this, [this] { store_.openSet(false); });
  fileMenu_->addAction(QStringLiteral("Open Autosaved Set…"), this,
                       [this] { store_.openSet(true); });
  fileMenu_->addAction(QStringLiteral("Save"), this, [this] { store_.save(false); });
  fileMenu_->addAction(QStringLiteral("Save As…"), this, [this] { store_.save(true); });
  fileMenu_->addAction(QStringLiteral("Duplicate Set"), this, [this] { store_.duplicateSet(); });
  fileMenu_->addSeparator();
  fileMenu_->addAction(QStringLiteral("Export Portable ZEL Set…"), this,
                       [this] { store_.exportPortableBundle(); });
  fileMenu_->addAction(QStringLiteral("Device Library via rekordbox…"), this,
                       [this] { store_.exportRekordboxXml(); });
  fileMenu_->addSeparator();
  fileMenu_->addAction(QStringLiteral("Repair Media…"), this,
                       [this] { store_.openMediaRepair(std::nullopt); });
  fileMenu_->addAction(QStringLiteral("Grant Media Folder Access…"), this,
                       [this] { store_.grantMediaFolderAccess(); });
}

// A window too short for the sync block and the editor at their least
// heights scrolls them, rather than squeezing one part over another.
QWidget* TimelineWorkspace::buildMiddle() {
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the content grow with the viewport. Without it the scroll area would keep the content at
  // its own size and leave the rest of a large window empty.
  scroll->setWidgetResizable(true);
  auto* middle = new QWidget(scroll);
  auto* column = new QVBoxLayout(middle);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  syncBlock_ = buildSyncBlock();
  column->addWidget(syncBlock_);
  column->addWidget(buildMainBlock(), 1);
  scroll->setWidget(middle);
  return scroll;
}

// The divider is inside the block, so hiding the block in refreshLayout removes the line with it.
QWidget* TimelineWorkspace::buildSyncBlock() {
  auto* block = new QWidget(this);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  QWidget* sync = makeSlot(Slot::SyncPanel, block, true, QMargins(14, 12, 14, 12));
  syncPanel_ = new TimelineSyncPanel(*this, sync);
  sync->layout()->addWidget(syncPanel_);
  column->addWidget(sync);
  column->addWidget(divider(block));
  return block;
}

// Two pages share this space: the playlist groups and the set editor. Within the editor page,
// refreshLayout shows either the editor or an empty spacer. The spacer takes up the height the
// editor leaves, so the set bar stays at the top instead of being spread over the page.
QWidget* TimelineWorkspace::buildMainBlock() {
  main_ = new QStackedWidget(this);
  legacyHost_ = new QWidget(main_);
  legacyHost_->setObjectName(QStringLiteral("legacyGroups"));
  auto* legacyColumn = new QVBoxLayout(legacyHost_);
  legacyColumn->setContentsMargins(0, 0, 0, 0);
  legacyColumn->addWidget(new LegacySetPlanView(engine_, legacyHost_));
  mainEditor_ = new QWidget(main_);
  auto* column = new QVBoxLayout(mainEditor_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  setBarRow_ = new QWidget(mainEditor_);
  auto* setBarLayout = new QVBoxLayout(setBarRow_);
  setBarLayout->setContentsMargins(0, 0, 0, 0);
  setBarLayout->setSpacing(0);
  QWidget* setBar = makeSlot(Slot::SetBar, setBarRow_, false, QMargins(14, 10, 14, 10));
  setBar->setToolTip(QStringLiteral(
      "Changing base BPM preserves beat placements and file trims. Audio with a known BPM "
      "stretches to fit; video and unknown-BPM audio retain natural speed."));
  setBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  static_cast<QBoxLayout*>(setBar->layout())->setSpacing(12);
  setBar_ = new TimelineSetBar(*this, setBar);
  setBar->layout()->addWidget(setBar_);
  setBarLayout->addWidget(setBar);
  setBarLayout->addWidget(divider(setBarRow_));
  column->addWidget(setBarRow_);
  editor_ = buildEditor();
  column->addWidget(editor_, 1);
  editorSpacer_ = new QWidget(mainEditor_);
  editorSpacer_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  column->addWidget(editorSpacer_, 1);
  main_->addWidget(mainEditor_);
  main_->addWidget(legacyHost_);
  return main_;
}

// Neither pane can be dragged shut, because collapsing is off and each has a minimum width. Only
// the right pane gets a stretch factor, so it takes the extra width when the window grows.
QWidget* TimelineWorkspace::buildEditor() {
  auto* split = new QSplitter(Qt::Horizontal, mainEditor_);
  split->setChildrenCollapsible(false);
  split->addWidget(buildLeftPane());
  split->addWidget(buildRightPane());
  split->setStretchFactor(1, 1);
  split->setSizes({kLeftPaneIdeal, kRightPaneMinimum});
  return split;
}

QWidget* TimelineWorkspace::buildLeftPane() {
  auto* pane = new QWidget(this);
  pane->setMinimumWidth(kLeftPaneMinimum);
  pane->setMaximumWidth(kLeftPaneMaximum);
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // As tall as its rows need: a fixed least height below that squeezed its
  // buttons.
  QWidget* library = makeSlot(Slot::Library, pane, true, QMargins());
  library->layout()->addWidget(new TimelineLibrary(engine_, store_, library));
  // The stretch gives spare height to the library; the still below it gets none of that stretch.
  column->addWidget(library, 1);
  column->addWidget(divider(pane));
  QWidget* still = makeSlot(Slot::PreviewStill, pane, true, QMargins(10, 10, 10, 10));
  still->setToolTip(QStringLiteral(
      "Click or drag the ruler to inspect a still. Alt bypasses snapping. This preview does "
      "not change the Video Output window."));
  static_cast<QBoxLayout*>(still->layout())->setSpacing(6);
  previewStill_ = new TimelinePreviewStill(*this, still);
  still->layout()->addWidget(previewStill_);
  column->addWidget(still);
  return pane;
}

// With the left pane's 190, this pane's 500 means the editor needs at least 690 pixels plus the
// splitter handle.
QWidget* TimelineWorkspace::buildRightPane() {
  auto* pane = new QWidget(this);
  pane->setMinimumWidth(kRightPaneMinimum);
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  QWidget* toolbar = makeSlot(Slot::Toolbar, pane, false, QMargins(10, 8, 10, 8));
  toolbar_ = new TimelineToolbar(*this, toolbar);
  toolbar->layout()->addWidget(toolbar_);
  column->addWidget(toolbar);
  column->addWidget(divider(pane));
  QWidget* cursorRow = makeSlot(Slot::CursorBar, pane, false, QMargins(10, 6, 10, 6));
  cursorBar_ = new TimelineCursorBar(*this, cursorRow);
  cursorRow->layout()->addWidget(cursorBar_);
  column->addWidget(cursorRow);
  column->addWidget(divider(pane));
  // Holds the lane canvas as a lasting page. The clip list is added as a second page only when
  // needed, by refreshTimelineArea.
  timelineArea_ = new QStackedWidget(pane);
  timelineArea_->setMinimumHeight(kTimelineAreaMinimumHeight);
  QWidget* canvas = makeSlot(Slot::Canvas, timelineArea_, true, QMargins());
  laneCanvas_ = new TimelineLaneCanvas(*this, canvas);
  canvas->layout()->addWidget(laneCanvas_);
  timelineArea_->addWidget(canvas);
  column->addWidget(timelineArea_, 1);
  // Block and divider are hidden together by refreshInspector, which gives their height back to
  // the timeline area above.
  inspectorBlock_ = new QWidget(pane);
  auto* inspector = new QVBoxLayout(inspectorBlock_);
  inspector->setContentsMargins(0, 0, 0, 0);
  inspector->setSpacing(0);
  inspector->addWidget(divider(inspectorBlock_));
  QWidget* inspectorSlot = makeSlot(Slot::Inspector, inspectorBlock_, true, QMargins());
  inspectorSlot->layout()->addWidget(new TimelineClipInspector(store_, inspectorSlot));
  inspector->addWidget(inspectorSlot);
  column->addWidget(inspectorBlock_);
  return pane;
}

// The constructor adds this row outside the scroll area, so the status stays in view however far
// the middle part is scrolled.
QWidget* TimelineWorkspace::buildStatusRow() {
  auto* row = new QWidget(this);
  row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 8, 12, 8);
  statusBar_ = new TimelineStatusBar(*this, row);
  layout->addWidget(statusBar_);
  return row;
}

// --- State ----------------------------------------------------------------------

void TimelineWorkspace::setZoom(const SetDocumentModel::TimelineZoom& zoom) {
  // Signals on every call, even when the zoom is the same, so listeners must bear a repeated
  // value.
  zoom_ = zoom;
  emit zoomChanged();
}

void TimelineWorkspace::setTimelineViewportWidth(double width) {
  // An unchanged width ends here, so repeated layout passes with the same width do not signal
  // again.
  if (timelineViewportWidth_ == width) return;
  timelineViewportWidth_ = width;
  emit timelineViewportWidthChanged();
}

// Collects the axis values afresh on each call, so nothing here can go stale. They are passed by
// position, so their order must follow the declaration of axis::Input.
axis::Input TimelineWorkspace::axisInput() const {
  const SetDocumentModel& document = store_.document();
  return {document.baseBpm,          document.durationSeconds,
          document.contentEndBeat(), store_.gestureExtentBeats(),
          zoom_.manualScale,         timelineViewportWidth_};
}

// When the exponent yields no scale, the zoom stays as it was and nothing is signalled.
void TimelineWorkspace::setZoomExponent(double exponent) {
  if (const auto scale = axis::manualScaleForExponent(exponent)) setZoom({scale});
}

// The reset is a counter rather than a flag, so each call is a new value. A view can thus scroll
// back to the start even if the zoom was already at its default.
void TimelineWorkspace::fitToWindow() {
  setZoom({});
  ++horizontalReset_;
  emit horizontalResetChanged();
}

void TimelineWorkspace::setSnap(double beats) {
  snap_ = beats;
  emit snapChanged();
}

// Only records the request and asks; playback starts in the dialog's finished handler. Both flags
// are set first because that handler reads confirmPlayFromCursor_ when the answer comes, not when
// the box is built.
void TimelineWorkspace::requestPlay(bool fromCursor) {
  confirmPlayFromCursor_ = fromCursor;
  confirmPlay_ = true;
  presentConfirmation();
}

// The block is updated before the signal goes out, so a listener already finds the inspector in
// its new state.
void TimelineWorkspace::setShowInspector(bool shown) {
  if (showInspector_ == shown) return;
  showInspector_ = shown;
  refreshInspector();
  emit showInspectorChanged();
}

// Unlike setShowInspector, this does no refresh itself. The signal drives the header, the layout
// and the preview through the connections made in attachReactions.
void TimelineWorkspace::setShowSync(bool shown) {
  if (showSync_ == shown) return;
  showSync_ = shown;
  emit showSyncChanged();
}

// False while a run is active, a job is busy or a calibration session is open. One of the three is
// enough.
bool TimelineWorkspace::canEdit() const {
  return !store_.active() && !store_.busy() && !store_.calibrationSession();
}

// Stricter than canEdit: opening the sync panel or the playlist groups also stops the preview,
// though the set could still be edited.
bool TimelineWorkspace::canPreview() const {
  return canEdit() && !showSync_ && !store_.legacyGroups();
}

// The playlist groups are tested first, so while they are on a calibration session does not affect
// the result. For an ordinary set showSync_ plays no part, and only a calibration session hides
// the editor.
TimelineWorkspace::MainContent TimelineWorkspace::mainContent() const {
  // "Show sync" opens the panel above the editor: the set stays in view while
  // its sync is adjusted. The calibration test replaces the set.
  if (store_.legacyGroups()) return showSync_ ? MainContent::SyncOnly : MainContent::LegacyGroups;
  if (store_.calibrationSession()) return MainContent::SyncOnly;
  return MainContent::Editor;
}

// Checks the focus at the moment of the key press. In a text field or with the playlist groups
// showing, nothing is removed.
void TimelineWorkspace::deleteCommand() {
  if (store_.legacyGroups() || editsText(QApplication::focusWidget())) return;
  store_.removeSelectedClip();
}

// The one place that chooses between asking for a still and clearing it. Every relevant change
// calls it without checking first: when a run starts, canPreview turns false and the still is
// reset; when the run ends, the cursor position is requested again.
void TimelineWorkspace::refreshPreview() {
  if (canPreview()) {
    if (services_.requestPreview)
      services_.requestPreview(store_.document(), store_.cursorSeconds());
  } else if (services_.resetPreview) {
    services_.resetPreview();
  }
}

// --- Reactions ------------------------------------------------------------------

void TimelineWorkspace::attachReactions() {
  auto preview = [this] { refreshPreview(); };
  connect(&store_, &TimelineStore::cursorBeatChanged, this, preview);
  // The check's findings belong to the document as it was, so an edit closes the sheet before the
  // new still is requested.
  connect(&store_, &TimelineStore::documentChanged, this, [this] {
    closeSetCheckFor(true);
    refreshPreview();
  });
  // Builds a handler for one boolean getter of the store. The pointer is captured by value because
  // the handler outlives this function. The check closes only when the flag has become true; when
  // it falls back to false, just the preview is refreshed.
  auto runOrCalibration = [this](bool (TimelineStore::*flag)() const) {
    return [this, flag] {
      if ((store_.*flag)()) closeSetCheckFor(true);
      refreshPreview();
    };
  };
  connect(&store_, &TimelineStore::activeChanged, this, runOrCalibration(&TimelineStore::active));
  connect(&store_, &TimelineStore::busyChanged, this, preview);
  // The reset comes before the refresh so that the still requested under the earlier access is
  // dropped, even if refreshPreview then requests the same position again.
  connect(&store_, &TimelineStore::mediaAccessRevisionChanged, this, [this] {
    if (services_.resetPreview) services_.resetPreview();
    refreshPreview();
  });
  connect(&store_, &TimelineStore::calibrationSessionChanged, this,
          runOrCalibration(&TimelineStore::calibrationSession));
  connect(&store_, &TimelineStore::legacyGroupsChanged, this, preview);
  connect(this, &TimelineWorkspace::showSyncChanged, this, preview);
  // Revealing a clip from the check needs the inspector on screen, so it is opened and the sync
  // panel is closed. Either setter does nothing if its state is already right.
  connect(&store_, &TimelineStore::setCheckClipRevealChanged, this, [this] {
    setShowInspector(true);
    setShowSync(false);
  });
  connect(&store_, &TimelineStore::documentSessionChanged, this,
          &TimelineWorkspace::documentSessionChanged);
  connect(&engine_, &EngineModel::visibleDecksChanged, this, [this] { closeSetCheckFor(true); });

  // What the rows show.
  for (auto changed : {&TimelineStore::activeChanged, &TimelineStore::busyChanged,
                       &TimelineStore::calibrationSessionChanged, &TimelineStore::canUndoChanged,
                       &TimelineStore::canRedoChanged, &TimelineStore::legacyGroupsChanged,
                       &TimelineStore::timelineVisibleChanged}) {
    // refreshHeader reads the state behind each signal in this list. A new condition there needs
    // its signal added here, or the buttons would keep an old state.
    connect(&store_, changed, this, &TimelineWorkspace::refreshHeader);
  }
  connect(this, &TimelineWorkspace::showSyncChanged, this, &TimelineWorkspace::refreshHeader);
  for (auto changed :
       {&TimelineStore::legacyGroupsChanged, &TimelineStore::calibrationSessionChanged}) {
    // Together with showSyncChanged below, these cover the three values that mainContent and
    // refreshLayout depend on.
    connect(&store_, changed, this, &TimelineWorkspace::refreshLayout);
  }
  connect(this, &TimelineWorkspace::showSyncChanged, this, &TimelineWorkspace::refreshLayout);
  connect(&store_, &TimelineStore::timelineVisibleChanged, this,
          &TimelineWorkspace::refreshTimelineArea);
  for (auto changed : {&TimelineStore::activeChanged, &TimelineStore::busyChanged,
                       &TimelineStore::calibrationSessionChanged}) {
    connect(&store_, changed, this, &TimelineWorkspace::refreshInspector);
  }
  connect(&store_, &TimelineStore::setCheckVisibleChanged, this,
          &TimelineWorkspace::presentSetCheck);
  connect(&store_, &TimelineStore::mediaRepairVisibleChanged, this,
          &TimelineWorkspace::presentMediaRepair);
}

// Does nothing when no check is open, so callers need not test. The callers here pass true,
// whereas the sheet's own finished handler passes false to the store just before it queues the
// repair action.
void TimelineWorkspace::closeSetCheckFor(bool clearRepairAction) {
  if (store_.setCheckVisible()) store_.closeSetCheck(clearRepairAction);
}

// Another set: fit zoom, back to the start, and no sheet of the old one.
void TimelineWorkspace::documentSessionChanged() {
  fitToWindow();
  if (store_.mediaRepairVisible()) store_.closeMediaRepair();
  closeSetCheckFor(true);
}

// Two conditions are in use. `gate` includes the calibration session, `jobs` does not, so during
// calibration alone Create Set and File are off while Undo and Redo still follow the store's
// history.
void TimelineWorkspace::refreshHeader() {
  const bool gate = store_.active() || store_.busy() || store_.calibrationSession();
  const bool groups = store_.legacyGroups();
  const bool jobs = store_.active() || store_.busy();
  createSet_->setEnabled(!gate);
  file_->setEnabled(!gate);
  checkSet_->setVisible(!groups);
  checkSet_->setEnabled(!gate);
  showSyncToggle_->setEnabled(!store_.calibrationSession());
  timelineToggle_->setVisible(!groups);
  undo_->setVisible(!groups);
  undo_->setEnabled(store_.canUndo() && !jobs);
  redo_->setVisible(!groups);
  redo_->setEnabled(store_.canRedo() && !jobs);
  groupsToggle_->setEnabled(!store_.calibrationSession());
  // Without the blockers, setChecked would emit `toggled` and write the value straight back to the
  // store or to setShowSync. They last until the end of the function, so the check marks are set
  // after them.
  const QSignalBlocker blockSync(showSyncToggle_), blockTimeline(timelineToggle_),
      blockGroups(groupsToggle_);
  showSyncToggle_->setChecked(showSync_);
  timelineToggle_->setChecked(store_.timelineVisible());
  groupsToggle_->setChecked(groups);
}

// In a calibration session with the groups off, the content is SyncOnly: the sync block shows, the
// set bar stays visible but disabled, the editor is hidden and the spacer fills its place.
void TimelineWorkspace::refreshLayout() {
  const MainContent content = mainContent();
  syncBlock_->setVisible(showSync_ || store_.calibrationSession());
  main_->setCurrentWidget(content == MainContent::LegacyGroups ? legacyHost_ : mainEditor_);
  setBarRow_->setVisible(!store_.legacyGroups());
  setBarRow_->setEnabled(!store_.calibrationSession());
  editor_->setVisible(content == MainContent::Editor);
  editorSpacer_->setVisible(content == MainContent::SyncOnly);
}

// The list exists only while the timeline is hidden.
void TimelineWorkspace::refreshTimelineArea() {
  if (store_.timelineVisible()) {
    // The canvas becomes the current page before the list is deleted, so the stack never loses the
    // page it is showing. On the first call clipList_ may be null, which delete accepts.
    timelineArea_->setCurrentWidget(slot(Slot::Canvas));
    delete clipList_;
    clipList_ = nullptr;
    return;
  }
  // Repeated calls while the timeline is hidden reuse the same list instead of stacking up pages.
  if (clipList_ == nullptr) {
    clipList_ = new TimelineClipList(store_, timelineArea_);
    timelineArea_->addWidget(clipList_);
  }
  timelineArea_->setCurrentWidget(clipList_);
}

// Showing and enabling are independent: during a run the inspector stays visible if the user had
// it open, but it takes no input.
void TimelineWorkspace::refreshInspector() {
  inspectorBlock_->setVisible(showInspector_);
  inspectorBlock_->setEnabled(!store_.active() && !store_.busy() && !store_.calibrationSession());
}

// --- Sheets and the confirmation ------------------------------------------------------

void TimelineWorkspace::presentSetCheck() {
  // Handles both directions of the store's flag. If the store closed the check, the sheet is
  // closed here; if the sheet is already up, it is kept.
  if (!store_.setCheckVisible()) {
    if (setCheckSheet_) setCheckSheet_->close();
    return;
  }
  if (setCheckSheet_) return;
  // The sheet gets its deck count once, here. That is enough because a change in visible decks
  // closes the check.
  setCheckSheet_ = new SetCheckView(store_, static_cast<int>(engine_.visibleDecks()), this);
  setCheckSheet_->setAttribute(Qt::WA_DeleteOnClose);
  setCheckSheet_->setWindowModality(Qt::WindowModal);
  // Runs whether the user or the store ended the sheet. The test keeps the store from being told
  // to close a check it has already closed, and the queued call lets this handler return before a
  // repair begins.
  connect(setCheckSheet_, &QDialog::finished, this, [this] {
    if (store_.setCheckVisible()) store_.closeSetCheck(false);
    // The repair sheet may only open once the check sheet has gone.
    QMetaObject::invokeMethod(&store_, &TimelineStore::performSetCheckRepairAction,
                              Qt::QueuedConnection);
  });
  setCheckSheet_->open();
}

// The sheet closes itself when the store closes the repair, and its Close
// and Escape close the repair through the store. A closed sheet may await
// its deletion; a new repair gets a new sheet.
void TimelineWorkspace::presentMediaRepair() {
  if (!store_.mediaRepairVisible() || (mediaRepairSheet_ && mediaRepairSheet_->isVisible())) return;
  // Replacing the pointer does not leak an earlier sheet, since a closed one deletes itself
  // through WA_DeleteOnClose.
  mediaRepairSheet_ = new MediaRepairView(store_, this);
  mediaRepairSheet_->setAttribute(Qt::WA_DeleteOnClose);
  mediaRepairSheet_->open();
}

// While a box is open, a further request opens no second one; the open box then answers for the
// latest value of confirmPlayFromCursor_.
void TimelineWorkspace::presentConfirmation() {
  if (confirmation_) return;
  confirmation_ = new QMessageBox(this);
  confirmation_->setAttribute(Qt::WA_DeleteOnClose);
  confirmation_->setWindowModality(Qt::WindowModal);
  confirmation_->setWindowTitle(QStringLiteral("Start automatic audio?"));
  confirmation_->setText(QStringLiteral("Start automatic audio?"));
  confirmation_->setInformativeText(QStringLiteral(
      "Audio lanes use decks 1 onward. All assigned decks must be idle, quantise and DVS must be "
      "off, and live controls are held until Stop or Take Over. Existing mixer levels are "
      "unchanged. Loading a clip may buffer the timeline. Video lanes play to the Video Output "
      "window and never pause the audio; Stop and Take Over hold the last frame."));
  confirmation_->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  QPushButton* start =
      confirmation_->addButton(QStringLiteral("Start Audio"), QMessageBox::AcceptRole);
  confirmation_->setDefaultButton(start);
  // The handler captures this box by value, so it asks the dialog that finished which button was
  // clicked, whatever confirmation_ refers to by then.
  QMessageBox* box = confirmation_;
  connect(box, &QMessageBox::finished, this, [this, box, start] {
    // The pending flag is cleared for either answer. Closing the box or pressing Cancel ends
    // there, and only Start Audio reaches the engine.
    confirmPlay_ = false;
    if (box->clickedButton() == start) engine_.startAutomaticPlayback(confirmPlayFromCursor_);
  });
  confirmation_->open();
}

// --- Window and visibility ------------------------------------------------------------

void TimelineWorkspace::registerWindow() {
  // Passes the top-level window, not this widget, so it must be called again when the workspace
  // moves to another window.
  store_.editorShown(window());
}

// Spontaneous events come from the window system, for instance when a minimised window is
// restored, and are ignored. On a show by the application, the window is registered before the
// autosaved set is restored, and the preview comes last so that it uses the restored document.
void TimelineWorkspace::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  registerWindow();
  store_.restoreLastAutosavedSet();
  refreshPreview();
}

// Clears the still when the application hides the editor. A hide by the window system, such as
// minimising, keeps it, which matches showEvent not requesting a new one.
void TimelineWorkspace::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  if (services_.resetPreview) services_.resetPreview();
}

// Moving the widget to a new parent can change its top-level window, so it is registered again
// after the base class has handled the event. A hidden widget is skipped because showEvent will
// register it.
bool TimelineWorkspace::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::ParentChange && isVisible()) registerWindow();
  return handled;
}

}  // namespace zel
