/*
 * Builds the rows once, wires each control to an action and repaints them from state held
 * elsewhere. An action reads the current routing or timing, works out the new values and hands
 * them to the engine, the video output or the timeline store; it writes to no widget itself.
 * Change signals from those three lead to refresh(), which reads everything again and passes it on
 * to the routing, delay and test rows. The routing actions also call refresh() directly, so a
 * choice the device did not take is undone on screen. All rows must exist before the first
 * refresh(), which uses their widgets without null checks.
 */
#include "ZEL/editor/TimelineSyncPanel.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ZEL/editor/NumberField.h"
#include "ZEL/editor/TimelineSetBar.h"
#include "ZEL/editor/TimelineVideoMenu.h"
#include "ZEL/engine/EngineModel.h"
#include "ZEL/set/sheets/SheetBusyIndicator.h"
#include "ZEL/set/sheets/SheetStyle.h"
#include "ZEL/timeline/TimelineStore.h"
#include "ZEL/timeline/TimelineWorkspace.h"
#include "ZEL/video/VideoOutput.h"

namespace zel {
namespace {

constexpr int kRowSpacing = 10;
constexpr int kWideSpacing = 16;
constexpr int kDelaySpacing = 12;
constexpr int kRoutingPickerMaxWidth = 370;
constexpr int kPairPickerWidth = 150;
constexpr int kDelayFieldWidth = 64;
constexpr int kDividerHeight = 24;
// Two separate stereo pairs, one for the PA and one for the booth.
constexpr int kMinShowOutputs = 4;
// Bounds the picker lists: 512 reported outputs would make 256 pairs, of which 128 are listed.
constexpr int64_t kMaxPairs = 128;
constexpr double kMaxPaDelayMs = 1000;
constexpr double kMaxOffsetMs = 1000;
// The button texts and accessible names in buildDelaysRow() spell out 10 by hand, so they have to
// change together with this value.
constexpr double kStepMs = 10;

// makeSyncDefault() writes under these two names; renaming one leaves values already saved under
// the old name behind.
const char* const kOffsetDefaultKey = "zel.videoOutput.offsetMs";
const char* const kPaDelayDefaultKey = "zel.videoOutput.paDelayMs";
const char* const kNotPrepared =
    "Stop playback and finish track loads before preparing the sync test.";

// Installs the layout on the row, which is how pairPicker() can find it later through
// row->layout(). A negative spacing keeps the style's own; 0 is a real value and makes neighbours
// touch.
QHBoxLayout* rowLayout(QWidget* row, int spacing) {
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  if (spacing >= 0) layout->setSpacing(spacing);
  return layout;
}

QLabel* caption(const QString& text, QWidget* parent) {
  QLabel* label = sheetLabel(text, SheetFont::caption, true, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

TimelineSyncPanel::TimelineSyncPanel(TimelineWorkspace& workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kRowSpacing);
  column->addWidget(buildTitleRow());
  column->addWidget(buildRoutingRow());
  column->addWidget(buildPairsRow());
  // Starts empty because its text depends on the routing; refreshRouting() fills it in.
  routingNote_ = caption({}, this);
  column->addWidget(routingNote_);
  countNote_ = caption(
      QStringLiteral("ZEL booth + PA needs at least four outputs on one audio device."), this);
  column->addWidget(countNote_);
  column->addWidget(buildDelaysRow());
  column->addWidget(buildTestRow());
  column->addWidget(
      caption(QStringLiteral(
                  "Listen from the audience position at a moderate volume. If the click comes "
                  "first, increase PA delay. If the flash comes first, reduce PA delay or delay "
                  "the picture. Recheck after changing display picture mode or the speaker path."),
              this));
  routingStatus_ = caption({}, this);
  column->addWidget(routingStatus_);
  // Signals report only later changes, so the explicit refresh() after this supplies the first
  // values.
  attachReactions();
  refresh();
}

// --- Rules ---------------------------------------------------------------------------

TimelineSyncPanel::Routing TimelineSyncPanel::routing(
    const std::optional<BridgeDeviceInfo>& device) {
  // Without a device the defaults hold: routing off, PA on pair 0, booth on pair 1, no pairs to
  // list and too few outputs, which disables the routing picker.
  if (!device) return {};
  // The values follow the field order of Routing. Halving drops an odd last output: 5 outputs give
  // 2 pairs and are enough, 3 give 1 pair and are not. The clamp also turns a negative count into
  // 0.
  return {device->showOutputEnabled, device->paOutputPair, device->boothOutputPair,
          std::clamp<int64_t>(device->outputChannels / 2, 0, kMaxPairs),
          device->outputChannels >= kMinShowOutputs};
}

// Turns the zero-based pair into the one-based output numbers printed on hardware: pair 0 is
// "1/2", pair 3 is "7/8".
QString TimelineSyncPanel::pairLabel(int64_t pair) {
  return QStringLiteral("%1/%2").arg(2 * pair + 1).arg(2 * pair + 2);
}

// With PA on 0 and booth on 1, choosing 1 gives PA 1 and booth 0, while choosing 2 gives PA 2 and
// leaves the booth on 1. A choice therefore never puts both on one pair if they were apart before.
TimelineSyncPanel::Pairs TimelineSyncPanel::choosePa(const Routing& now, int64_t pair) {
  return {pair, pair == now.boothPair ? now.paPair : now.boothPair};
}

// The mirror of choosePa(): with PA on 0 and booth on 1, choosing 0 for the booth moves the PA to
// 1.
TimelineSyncPanel::Pairs TimelineSyncPanel::chooseBooth(const Routing& now, int64_t pair) {
  return {pair == now.paPair ? now.boothPair : now.paPair, pair};
}

// --- Rows ----------------------------------------------------------------------------

QWidget* TimelineSyncPanel::buildTitleRow() {
  auto* row = new QWidget(this);
  QHBoxLayout* layout = rowLayout(row, -1);
  profileName_ = sheetLabel({}, SheetFont::caption, true, row);
  profileName_->setWordWrap(true);
  // A long profile name wraps, but takes no more than two lines of height from the rows below.
  profileName_->setMaximumHeight(2 * profileName_->fontMetrics().lineSpacing());
  savedState_ = sheetLabel({}, SheetFont::caption, true, row);
  useDefault_ = new QPushButton(QStringLiteral("Use default"), row);
  useDefault_->setToolTip(
      QStringLiteral("Remove this setup's saved adjustment and use the default timing."));
  makeDefault_ = new QPushButton(QStringLiteral("Make default"), row);
  makeDefault_->setToolTip(
      QStringLiteral("Use these timing values for setups without saved adjustments."));
  layout->addWidget(sheetLabel(QStringLiteral("Show sync"), SheetFont::headline, false, row));
  layout->addWidget(profileName_, 1);
  layout->addStretch(0);
  for (QWidget* item : std::initializer_list<QWidget*>{savedState_, useDefault_, makeDefault_})
    layout->addWidget(item);
  connect(useDefault_, &QPushButton::clicked, this, &TimelineSyncPanel::useDefault);
  connect(makeDefault_, &QPushButton::clicked, this, &TimelineSyncPanel::makeSyncDefault);
  return row;
}

QWidget* TimelineSyncPanel::buildRoutingRow() {
  auto* row = new QWidget(this);
  QHBoxLayout* layout = rowLayout(row, kWideSpacing);
  routingPicker_ = new QWidget(row);
  routingPicker_->setAccessibleName(QStringLiteral("Audio routing"));
  routingPicker_->setMaximumWidth(kRoutingPickerMaxWidth);
  QHBoxLayout* segments = rowLayout(routingPicker_, 0);
  segments->addWidget(new QLabel(QStringLiteral("Audio routing"), routingPicker_));
  segments->addSpacing(8);
  auto* group = new QButtonGroup(routingPicker_);
  // Exclusive, so one segment stays checked; refreshRouting() relies on this when it sets both.
  group->setExclusive(true);
  const auto segment = [&](const QString& text, bool on) {
    auto* button = new QToolButton(routingPicker_);
    button->setText(text);
    button->setAccessibleName(text);
    button->setCheckable(true);
    group->addButton(button);
    segments->addWidget(button);
    // Listens to clicked, not toggled: setChecked() in refreshRouting() emits toggled, which would
    // send the routing back to the engine on a mere repaint. The flag is captured by value because
    // the parameter is gone when the click comes.
    connect(button, &QToolButton::clicked, this, [this, on] { setShowRouting(on); });
    return button;
  };
  external_ = segment(QStringLiteral("External mixer"), false);
  split_ = segment(QStringLiteral("ZEL booth + PA"), true);
  videoMenu_ = new TimelineVideoMenu(workspace_.video(), row);
  layout->addWidget(routingPicker_);
  layout->addStretch(1);
  layout->addWidget(videoMenu_);
  return row;
}

// Adds a titled combo box to a row that must already have its layout. The item index is the pair
// number, since refreshRouting() lists the pairs in order from 0, so it goes to the chosen setter
// unconverted.
QComboBox* TimelineSyncPanel::pairPicker(const QString& title, QWidget* row,
                                         void (TimelineSyncPanel::*choose)(int64_t)) {
  auto* picker = new QWidget(row);
  picker->setFixedWidth(kPairPickerWidth);
  QHBoxLayout* layout = rowLayout(picker, -1);
  layout->addWidget(new QLabel(title, picker));
  auto* pairs = new QComboBox(picker);
  pairs->setAccessibleName(title);
  layout->addWidget(pairs, 1);
  row->layout()->addWidget(picker);
  // activated comes only from the user, so filling the list or setting the index in
  // refreshRouting() does not call the setter.
  connect(pairs, &QComboBox::activated, this,
          [this, choose](int index) { (this->*choose)(index); });
  return pairs;
}

QWidget* TimelineSyncPanel::buildPairsRow() {
  pairsRow_ = new QWidget(this);
  // Has to come before the pairPicker() calls, which add themselves to this layout.
  QHBoxLayout* layout = rowLayout(pairsRow_, kWideSpacing);
  paPicker_ = pairPicker(QStringLiteral("PA output"), pairsRow_, &TimelineSyncPanel::setPaPair);
  boothPicker_ =
      pairPicker(QStringLiteral("Booth output"), pairsRow_, &TimelineSyncPanel::setBoothPair);
  swap_ = new QPushButton(QStringLiteral("Swap"), pairsRow_);
  layout->addWidget(swap_);
  layout->addStretch(1);
  connect(swap_, &QPushButton::clicked, this, &TimelineSyncPanel::swapPairs);
  return pairsRow_;
}

// Binds one signed amount to a step method, so the PA delay and the picture share the same button
// code for both directions.
QPushButton* TimelineSyncPanel::stepButton(const QString& text, const QString& accessible,
                                           QWidget* parent, void (TimelineSyncPanel::*step)(double),
                                           double by) {
  auto* button = new QPushButton(text, parent);
  button->setAccessibleName(accessible);
  connect(button, &QPushButton::clicked, this, [this, step, by] { (this->*step)(by); });
  return button;
}

QWidget* TimelineSyncPanel::buildDelaysRow() {
  delaysRow_ = new QWidget(this);
  QHBoxLayout* layout = rowLayout(delaysRow_, kDelaySpacing);
  VideoOutput& video = workspace_.video();
  paDelay_ = new NumberField(
      QStringLiteral("PA delay to apply · ms"), 0, kDelayFieldWidth,
      [this](double ms) { setPaDelay(ms); }, delaysRow_);
  // Goes through the set bar's setter so that the offset typed here follows the same limits as the
  // one typed there. The lambda refers to the video output itself, not to the local reference, and
  // so outlives this method.
  videoAdjustment_ = new NumberField(
      QStringLiteral("Video adjustment · ms"), 0, kDelayFieldWidth,
      [&video](double ms) { TimelineSetBar::setVideoOffset(video, ms); }, delaysRow_);
  videoAdjustment_->setToolTip(QStringLiteral(
      "Positive advances the picture; negative delays it. Applied live and saved for this display "
      "and audio route."));
  auto* divider = new QFrame(delaysRow_);
  divider->setFrameShape(QFrame::VLine);
  divider->setFixedHeight(kDividerHeight);
  // A real minus sign rather than a hyphen, to match the plus.
  const QString minus = QStringLiteral("\u221210 ms");
  const QString plus = QStringLiteral("+10 ms");
  const auto pa = &TimelineSyncPanel::stepPaDelay;
  const auto picture = &TimelineSyncPanel::stepVideoAdjustment;
  // The list order is the order on screen, each field followed by its minus and plus buttons.
  for (QWidget* item : std::initializer_list<QWidget*>{
           paDelay_,
           stepButton(minus, QStringLiteral("Decrease PA delay by 10 milliseconds"), delaysRow_, pa,
                      -kStepMs),
           stepButton(plus, QStringLiteral("Increase PA delay by 10 milliseconds"), delaysRow_, pa,
                      kStepMs),
           divider, videoAdjustment_,
           stepButton(minus, QStringLiteral("Delay video by 10 milliseconds"), delaysRow_, picture,
                      -kStepMs),
           stepButton(plus, QStringLiteral("Advance video by 10 milliseconds"), delaysRow_, picture,
                      kStepMs)}) {
    // Puts items of different heights on one lower edge.
    layout->addWidget(item, 0, Qt::AlignBottom);
  }
  layout->addStretch(1);
  return delaysRow_;
}

// Builds both states of the test side by side: the group that prepares it and the group that plays
// it and returns. refreshTest() shows one of them at a time.
QWidget* TimelineSyncPanel::buildTestRow() {
  auto* row = new QWidget(this);
  QHBoxLayout* layout = rowLayout(row, -1);
  prepareGroup_ = new QWidget(row);
  QHBoxLayout* prepare = rowLayout(prepareGroup_, -1);
  prepare_ = new QPushButton(QStringLiteral("Prepare flash + click test"), prepareGroup_);
  preparing_ = new SheetBusyIndicator(prepareGroup_);
  prepare->addWidget(prepare_);
  prepare->addWidget(preparing_);
  prepare->addWidget(sheetLabel(QStringLiteral("Uses deck 1; your set is kept for return."),
                                SheetFont::body, true, prepareGroup_));
  testGroup_ = new QWidget(row);
  QHBoxLayout* test = rowLayout(testGroup_, -1);
  playTest_ = new QPushButton(QStringLiteral("Play test"), testGroup_);
  return_ = new QPushButton(QStringLiteral("Return to my set"), testGroup_);
  test->addWidget(playTest_);
  test->addWidget(return_);
  test->addWidget(
      sheetLabel(QStringLiteral("The test uses deck 1 for 30 seconds. Mixer levels still apply."),
                 SheetFont::body, true, testGroup_));
  layout->addWidget(prepareGroup_);
  layout->addWidget(testGroup_);
  layout->addStretch(1);
  connect(prepare_, &QPushButton::clicked, this, &TimelineSyncPanel::prepareTest);
  connect(playTest_, &QPushButton::clicked, this, &TimelineSyncPanel::playOrStopTest);
  connect(return_, &QPushButton::clicked, this, &TimelineSyncPanel::returnToSet);
  return row;
}

// --- Actions -------------------------------------------------------------------------

void TimelineSyncPanel::setShowRouting(bool on) {
  // The pairs the device reports are passed along unchanged, so only the switch itself moves.
  const Routing now = routing(workspace_.engine().device());
  workspace_.engine().setShowOutput(on, now.paPair, now.boothPair);
  refresh();  // the picker shows what the device reports
}

void TimelineSyncPanel::setPaPair(int64_t pair) {
  // Works from the device's present pairs, not from the pickers, because the booth may have to
  // move too. Choosing a pair also asks for split routing to be on; the pair row is visible only
  // in that mode.
  const Pairs chosen = choosePa(routing(workspace_.engine().device()), pair);
  workspace_.engine().setShowOutput(true, chosen.pa, chosen.booth);
  refresh();
}

void TimelineSyncPanel::setBoothPair(int64_t pair) {
  const Pairs chosen = chooseBooth(routing(workspace_.engine().device()), pair);
  workspace_.engine().setShowOutput(true, chosen.pa, chosen.booth);
  refresh();
}

void TimelineSyncPanel::swapPairs() {
  const Routing now = routing(workspace_.engine().device());
  // The engine takes the PA pair first, so handing it the booth pair there makes the swap.
  workspace_.engine().setShowOutput(true, now.boothPair, now.paPair);
  refresh();
}

void TimelineSyncPanel::setPaDelay(double milliseconds) {
  // Must come before the clamp: NaN compares false with both limits and would pass straight
  // through it. Infinity is dropped here too instead of becoming 1000.
  if (!std::isfinite(milliseconds)) return;
  workspace_.video().setPaDelayMilliseconds(std::clamp(milliseconds, 0.0, kMaxPaDelayMs));
}

// Steps from the value in the video output, not from the text in the field. The ends hold: 995
// plus 10 gives 1000, and 5 minus 10 gives 0.
void TimelineSyncPanel::stepPaDelay(double milliseconds) {
  VideoOutput& video = workspace_.video();
  video.setPaDelayMilliseconds(
      std::clamp(video.paDelayMilliseconds() + milliseconds, 0.0, kMaxPaDelayMs));
}

// Same stepping, but the range runs both ways, since the picture can be early or late: -995 minus
// 10 stops at -1000.
void TimelineSyncPanel::stepVideoAdjustment(double milliseconds) {
  VideoOutput& video = workspace_.video();
  video.setOffsetMilliseconds(
      std::clamp(video.offsetMilliseconds() + milliseconds, -kMaxOffsetMs, kMaxOffsetMs));
}

void TimelineSyncPanel::useDefault() {
  VideoOutput& video = workspace_.video();
  // The saved adjustment goes first, so that applying the profile afterwards works with the
  // default.
  video.syncProfiles().useDefault();
  video.applySyncProfile();
}

void TimelineSyncPanel::makeSyncDefault() {
  VideoOutput& video = workspace_.video();
  // Takes the values of the current profile, not the numbers shown in the fields.
  const VideoSyncSettings values = video.syncProfiles().settings();
  QSettings& defaults = workspace_.engine().settings();
  defaults.setValue(QString::fromUtf8(kOffsetDefaultKey), values.videoOffsetMilliseconds);
  defaults.setValue(QString::fromUtf8(kPaDelayDefaultKey), values.paDelayMilliseconds);
  // Applied once both values are written, so it never meets a new offset beside an old PA delay.
  video.applySyncProfile();
}

void TimelineSyncPanel::prepareTest() {
  TimelineStore& store = workspace_.store();
  // The button is disabled under the same condition, but this method is public and the engine may
  // have changed since the last refresh. The refusal appears as the store's status, and nothing is
  // prepared.
  if (!workspace_.engine().canChangeOutputRouting()) {
    store.setStatus(QString::fromUtf8(kNotPrepared));
    return;
  }
  store.prepareCalibration();
}

void TimelineSyncPanel::playOrStopTest() {
  TimelineStore& store = workspace_.store();
  // One button serves both ways, following the store's run state rather than its own text.
  // Stopping goes to the bridge directly, so the store is then told to look at the native run
  // again.
  if (store.active()) {
    store.bridge().stopNativeSet();
    store.refreshNativeRun();
  } else {
    workspace_.engine().startAutomaticPlayback(false);
  }
}

void TimelineSyncPanel::returnToSet() {
  // The video window closes only if the return succeeded; otherwise the test stays loaded and its
  // picture stays up.
  if (workspace_.store().returnFromCalibration()) workspace_.video().setWindowVisible(false);
}

// --- Refresh -------------------------------------------------------------------------

void TimelineSyncPanel::attachReactions() {
  EngineModel& engine = workspace_.engine();
  // The loop needs all signals listed to have one and the same type; one with different parameters
  // needs its own connect(). Anything new that refresh() reads needs its signal here, or it stays
  // stale until some other change arrives.
  for (auto changed :
       {&EngineModel::deviceChanged, &EngineModel::runningChanged,
        &EngineModel::showRoutingPendingChanged, &EngineModel::showRoutingStatusChanged,
        &EngineModel::decksChanged, &EngineModel::replayActiveChanged,
        &EngineModel::replayRecordingChanged, &EngineModel::replaySavingChanged}) {
    connect(&engine, changed, this, &TimelineSyncPanel::refresh);
  }
  TimelineStore& store = workspace_.store();
  for (auto changed :
       {&TimelineStore::activeChanged, &TimelineStore::busyChanged, &TimelineStore::stoppingChanged,
        &TimelineStore::calibrationSessionChanged}) {
    connect(&store, changed, this, &TimelineSyncPanel::refresh);
  }
  connect(&workspace_.video(), &VideoOutput::changed, this, &TimelineSyncPanel::refresh);
}

void TimelineSyncPanel::refresh() {
  EngineModel& engine = workspace_.engine();
  // Routing, permission and the pending flag are read once and handed down, so that all rows show
  // the same moment.
  const Routing now = routing(engine.device());
  const bool canChange = engine.canChangeOutputRouting();
  const bool pending = engine.showRoutingPending();
  const VideoOutput& video = workspace_.video();
  profileName_->setText(video.syncProfileName());
  savedState_->setText(video.syncProfileIsSaved() ? QStringLiteral("Saved for this setup")
                                                  : QStringLiteral("Using default"));
  // Timing belongs to a display and audio route, so it is not reset or made the default while a
  // route change is still pending.
  useDefault_->setEnabled(!pending);
  makeDefault_->setEnabled(!pending);
  refreshRouting(now, canChange);
  refreshDelays(now, pending);
  refreshTest(canChange, pending);
  routingStatus_->setText(engine.showRoutingStatus());
  // Hidden when empty, so that it leaves no gap at the bottom of the panel.
  routingStatus_->setVisible(!engine.showRoutingStatus().isEmpty());
}

void TimelineSyncPanel::refreshRouting(const Routing& now, bool canChange) {
  // An exclusive group ignores unchecking its checked button, so with split routing on the first
  // call may do nothing and the second one moves the mark.
  external_->setChecked(!now.on);
  split_->setChecked(now.on);
  routingPicker_->setEnabled(canChange && now.enoughOutputs);
  pairsRow_->setVisible(now.on);
  // refresh() runs on many signals, so the lists are rebuilt only when the number of pairs
  // changes; otherwise each one would clear the pickers. The count starts at 0, which matches
  // their empty state.
  if (listedPairs_ != now.pairCount) {
    QStringList labels;
    for (int64_t pair = 0; pair < now.pairCount; ++pair) labels.append(pairLabel(pair));
    for (QComboBox* picker : {paPicker_, boothPicker_}) {
      picker->clear();
      picker->addItems(labels);
    }
    listedPairs_ = now.pairCount;
  }
  const auto show = [&now](QComboBox* picker, int64_t pair) {
    // A pair beyond the list shows as no selection: pair 2 on a device with four outputs, which
    // has only pairs 0 and 1, gives -1. The check also keeps the cast to int in range.
    picker->setCurrentIndex(pair >= 0 && pair < now.pairCount ? int(pair) : -1);
  };
  show(paPicker_, now.paPair);
  show(boothPicker_, now.boothPair);
  for (QWidget* control : std::initializer_list<QWidget*>{paPicker_, boothPicker_, swap_})
    control->setEnabled(canChange);
  routingNote_->setText(
      now.on ? QStringLiteral("Both pairs carry the full mix. The booth has no added delay; only "
                              "the PA pair is delayed.")
             : QStringLiteral("Set the PA delay on your mixer or PA processor. Keep the booth feed "
                              "immediate. ZEL does not apply audio delay in this mode."));
  countNote_->setVisible(!now.enoughOutputs);
}

void TimelineSyncPanel::refreshDelays(const Routing& now, bool pending) {
  const VideoOutput& video = workspace_.video();
  delaysRow_->setEnabled(!pending);
  // The same number means two things: with split routing it is the delay of the PA pair, with an
  // external mixer it is what the user has to set there.
  paDelay_->setCaption(now.on ? QStringLiteral("PA delay · ms")
                              : QStringLiteral("PA delay to apply · ms"));
  paDelay_->setValue(video.paDelayMilliseconds());
  videoAdjustment_->setValue(video.offsetMilliseconds());
}

void TimelineSyncPanel::refreshTest(bool canChange, bool pending) {
  const TimelineStore& store = workspace_.store();
  const bool testing = store.calibrationSession();
  // These two are opposites, so exactly one group is shown.
  prepareGroup_->setVisible(!testing);
  testGroup_->setVisible(testing);
  prepare_->setEnabled(canChange);
  preparing_->setVisible(store.busy());
  playTest_->setText(store.active() ? QStringLiteral("Stop test") : QStringLiteral("Play test"));
  // Locked while the store is busy or still stopping, so a second click cannot start or stop in
  // between.
  playTest_->setEnabled(!store.busy() && !store.stopping() && !pending);
  // The way back opens only after the test has been stopped.
  return_->setEnabled(!store.active() && !store.busy());
}

}  // namespace zel
