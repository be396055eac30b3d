// The engine model's state, start and stop, the default deck count, the
// diagnostic summaries and the owned objects.

#include "ZEL/engine/MacEngine.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QStringList>
#include <QSysInfo>
#include <algorithm>
#include <cmath>

#include "ZEL/AppSettings.h"
#include "ZEL/engine/MacEngineFrameProxy.h"

namespace zel {
namespace {

// The output the system offers could not be opened, and the device said why
// in no words.
const char* const kNoOutputError = "The audio system could not open the default output.";
const char* const kActivityReason = "ZEL is open";
const char* const kAudioLostError =
    "The audio output stopped: its audio server went away or the device was removed. Start the "
    "server or reconnect the device, then try again.";

// The vector gets all kDecks entries at once; visibleDecks_ only decides how many of them show.
std::vector<MacDeck> initialDecks() {
  std::vector<MacDeck> decks;
  for (int64_t index = 0; index < MacEngine::kDecks; ++index)
    decks.push_back(MacDeck::initial(index));
  return decks;
}

QString applicationVersion() {
  const QString version = QCoreApplication::applicationVersion();
  return version.isEmpty() ? QStringLiteral("0.1") : version;
}

}  // namespace

// Two absent devices count as equal, one absent against one present as different. Every value is
// compared exactly, the sample rate included, so a field added to ZELMacDeviceInfo needs a line
// here too, or devices that differ only in it will pass for the same one.
bool sameDevice(const std::optional<ZELMacDeviceInfo>& a,
                const std::optional<ZELMacDeviceInfo>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->sampleRate == b->sampleRate && a->framesPerBuffer == b->framesPerBuffer &&
         a->outputChannels == b->outputChannels && a->inputChannels == b->inputChannels &&
         a->duplex == b->duplex && a->outputLatencyFrames == b->outputLatencyFrames &&
         a->routeName == b->routeName && a->routeUID == b->routeUID &&
         a->showOutputEnabled == b->showOutputEnabled &&
         a->showOutputRoutingPending == b->showOutputRoutingPending &&
         a->paOutputPair == b->paOutputPair && a->boothOutputPair == b->boothOutputPair &&
         a->showOutputDelayMilliseconds == b->showOutputDelayMilliseconds;
}

MacEngine::MacEngine(std::unique_ptr<MacEngineBridge> bridge, QSettings& settings, MediaClock clock,
                     QObject* parent)
    : QObject(parent),
      bridge_(std::move(bridge)),
      settings_(settings),
      clock_(std::move(clock)),
      activityBus_(QDBusConnection::sessionBus()) {
  decks_ = initialDecks();
  mixerControlEnabled_ = settingBool(settings_, kMixerControlKey).value_or(false);
  linkPairingCode_ = drawPairingCode();
  previousReplayTick_ = clock_();
  savedReplay_ = latestSavedMacSetReplay();
  // The replay keeps the rate it was recorded at, so replaySampleRate_ follows the saved one.
  if (savedReplay_) replaySampleRate_ = savedReplay_->sampleRate;
  // The hook holds a bare this, which is why the destructor has to take it out of the bridge
  // again.
  bridge_->setWakeHook([this] { wakeMainThread(); });
  // One thread makes mapping reads run one after another, in the order they were queued.
  midiMappingReader_.setMaxThreadCount(1);
}

MacEngine::~MacEngine() {
  // A running import stops after its current root, a mapping read ends; the
  // calls they post back go with the model.
  if (collectionJob_.joinable()) {
    collectionJob_.request_stop();
    collectionJob_.join();
  }
  midiMappingReader_.waitForDone();
  // After this the bridge can no longer call wakeMainThread on an engine whose members are being
  // torn down.
  bridge_->setWakeHook({});
  sleepAssertion_.reset();
  stopDisplayLink();
}

// Any thread: one queued call at a time runs the bridge's main-thread work.
void MacEngine::wakeMainThread() {
  // exchange returns the earlier value: the first caller gets false and queues the call, and
  // callers that come before it has run get true and leave.
  if (wakeQueued_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // The flag is cleared before the work runs. A wake that arrives while runMainThreadTasks
        // is busy then queues another call; cleared afterwards, that wake would be lost.
        wakeQueued_.store(false);
        bridge_->runMainThreadTasks();
      },
      Qt::QueuedConnection);
}

void MacEngine::start() {
  // A bridge that already runs needs only the published state, the display link and the sleep
  // assertion. Going through startAudio would restore the MIDI mappings and reopen the saved
  // drives a second time.
  if (bridge_->isRunning()) {
    publish(running_, true, &MacEngine::runningChanged);
    startDisplayLink();
    beginProcessActivity();
    return;
  }
  if (!bridge_->start()) {
    failStart();
    return;
  }
  startAudio();
}

// The bridge's own message wins, and kNoOutputError stands in only when that message is empty.
void MacEngine::failStart() {
  std::string error = bridge_->lastError();
  if (error.empty()) error = kNoOutputError;
  publish(startupError_, std::optional<QString>(QString::fromStdString(error)),
          &MacEngine::startupErrorChanged);
  publish(running_, false, &MacEngine::runningChanged);
}

// Stopping deletes the display link whose tick found the loss, so the stop
// runs from the event loop.
void MacEngine::noticeAudioLoss() {
  // Several ticks can see the same loss before the event loop reaches the queued call; the flag
  // keeps it to one stop.
  if (audioLossQueued_) return;
  audioLossQueued_ = true;
  QMetaObject::invokeMethod(this, [this] { loseAudio(); }, Qt::QueuedConnection);
}

// The stream died under the running engine: stop what it drove (the stop
// never waits on the dead stream) and show the error screen, whose Try Again
// opens the device afresh.
void MacEngine::loseAudio() {
  // Cleared before the check below, so a later loss can be queued even when this call ends early.
  audioLossQueued_ = false;
  // The engine may have been stopped or started again since the call was queued, so the loss is
  // checked once more before anything is torn down.
  if (!bridge_->audioLost()) return;
  stop();
  publish(startupError_, std::optional<QString>(QString::fromUtf8(kAudioLostError)),
          &MacEngine::startupErrorChanged);
}

// The device is published first because defaultDeckCount reads device_. The startup error is
// cleared here, so a message from failStart or loseAudio goes away once a start succeeds.
void MacEngine::startAudio() {
  publish(startupError_, std::optional<QString>(), &MacEngine::startupErrorChanged);
  const ZELMacDeviceInfo device = bridge_->deviceInfo();
  publish(device_, std::optional<ZELMacDeviceInfo>(device), &MacEngine::deviceChanged);
  publish(running_, true, &MacEngine::runningChanged);
  applyShowRouting(device);
  if (!userChoseDeckCount_)
    publish(visibleDecks_, defaultDeckCount(), &MacEngine::visibleDecksChanged);
  publish(midiPorts_, bridge_->midiPorts(), &MacEngine::midiPortsChanged);
  refreshHidPlayers();
  restoreMidiMappings();
  bridge_->setMidiMixerControl(mixerControlEnabled_);
  // Remembered together with the push to the bridge, as setShowingLibrary does, so the two stay in
  // step.
  lastPushedLibraryVisible_ = showingLibrary_;
  bridge_->setMidiLibraryVisible(showingLibrary_);
  lastCdjBrowsePublish_.clear();
  reopenSavedDrives();
  startDisplayLink();
  // One tick runs at once rather than waiting for the display link to fire.
  frameTick();
  beginProcessActivity();
}

void MacEngine::beginProcessActivity() {
  // start can come here while the assertion is already held; the one in place is kept until stop
  // releases it.
  if (sleepAssertion_) return;
  sleepAssertion_ =
      std::make_unique<ProcessActivity>(QString::fromUtf8(kActivityReason), activityBus_);
}

// The order matters: a running recording is finished and saved while the bridge still runs, then
// the display link goes so that no tick reaches a stopping bridge, and only then does the bridge
// stop.
void MacEngine::stop() {
  bridge_->stopNativeSet();
  timeline().refreshNativeRun();
  stopLink();
  replayPlayer().paused = false;
  replayPlayer().active = false;
  bridge_->setReplayLocked(false);
  // Closing the window must not lose a performance: finish and save it as
  // stopping it by hand would.
  if (activeReplayRecording_) {
    stopSetRecording();
    finishSetRecording();
  }
  bridge_->stopReplayCapture();
  publish(replayRecording_, false, &MacEngine::replayRecordingChanged);
  publish(replaySaving_, false, &MacEngine::replaySavingChanged);
  sleepAssertion_.reset();
  stopDisplayLink();
  bridge_->stop();
  // Video intents still waiting once the bridge has stopped are applied here, and the timeline
  // then reads the native run again in its final state.
  videoOutput().apply(bridge_->takeVideoIntents());
  timeline().refreshNativeRun();
  publish(running_, false, &MacEngine::runningChanged);
  // Both describe routing on the stream just closed, so neither may carry over into the next
  // start.
  restoredShowRouteUID_.reset();
  pendingShowRoute_.reset();
  publish(showRoutingPending_, false, &MacEngine::showRoutingPendingChanged);
  publish(fxStateAvailable_, false, &MacEngine::fxStateAvailableChanged);
}

// Without a device, with the show output enabled or with fewer than 8 outputs, the default is 4
// decks. Otherwise each deck gets a pair of outputs, up to kDecks: 8 outputs give 4 decks, and 12
// give 6 if kDecks allows it.
int64_t MacEngine::defaultDeckCount() const {
  if (!device_ || device_->showOutputEnabled || device_->outputChannels < 8) return 4;
  return std::min<int64_t>(std::max<int64_t>(1, device_->outputChannels / 2), kDecks);
}

// A 48000 Hz route named Main with 2 outputs reads "Main · 48000 Hz · 2 out". Inputs are added
// only for a duplex device that has some.
QString MacEngine::audioSummary() const {
  if (!device_) return QStringLiteral("No active output");
  QString text = QStringLiteral("%1 · %2 Hz · %3 out")
                     .arg(QString::fromStdString(device_->routeName))
                     .arg(std::llround(device_->sampleRate))
                     .arg(device_->outputChannels);
  if (device_->duplex && device_->inputChannels > 0) {
    text += QStringLiteral(" · %1 in").arg(device_->inputChannels);
  }
  return text;
}

QString MacEngine::midiSummary() const {
  if (midiPorts_.empty()) return QStringLiteral("none");
  QStringList names;
  for (const ZELMacMidiPort& port : midiPorts_) names << QString::fromStdString(port.name);
  return names.join(QStringLiteral(", "));
}

QString MacEngine::boothSummary() const {
  QStringList lines;
  lines << QStringLiteral("ZEL %1 · Linux").arg(applicationVersion());
  lines << QSysInfo::prettyProductName();
  lines << audioSummary();
  lines << QStringLiteral("%1 decks").arg(visibleDecks_);
  // The timing figure is listed only while the engine runs.
  if (running_) lines << QString::asprintf("worst 1s %.2fms", recentWorstMillis_);
  lines << QStringLiteral("MIDI: ") + midiSummary();
  return lines.join(QLatin1Char('\n'));
}

void MacEngine::showFeedback() {
  // Going through the setter also tells the bridge that the library is hidden, which setting the
  // field alone would not.
  setShowingLibrary(false);
  setShowingMidi(false);
  setShowingLink(false);
  setShowingFeedback(true);
}

MacTimelineStore& MacEngine::timeline() {
  // Built on first use; later calls return the same store. The video output and the replay player
  // below work the same way.
  if (!timeline_) timeline_ = std::make_unique<MacTimelineStore>(*bridge_, settings_);
  return *timeline_;
}

MacVideoOutput& MacEngine::videoOutput() {
  if (videoOutput_) return *videoOutput_;
  videoOutput_ = std::make_unique<MacVideoOutput>(*bridge_, settings_);
  // A pending routing change carries its own delay.
  videoOutput_->setOnPADelayChanged([engine = QPointer<MacEngine>(this)](double milliseconds) {
    // The QPointer turns null when the engine is destroyed, so a delay change reported after that
    // does nothing.
    if (engine && !engine->pendingShowRoute_) {
      engine->bridge_->setShowOutputDelayMilliseconds(milliseconds);
    }
  });
  return *videoOutput_;
}

MacSetReplayPlayer& MacEngine::replayPlayer() {
  if (!replayPlayer_) replayPlayer_ = std::make_unique<MacSetReplayPlayer>(*this);
  return *replayPlayer_;
}

void MacEngine::setShowingLibrary(bool showing) {
  publish(showingLibrary_, showing, &MacEngine::showingLibraryChanged);
  lastPushedLibraryVisible_ = showing;
  bridge_->setMidiLibraryVisible(showing);
}

void MacEngine::setShowingMidi(bool showing) {
  publish(showingMidi_, showing, &MacEngine::showingMidiChanged);
}

void MacEngine::setShowingLink(bool showing) {
  publish(showingLink_, showing, &MacEngine::showingLinkChanged);
}

void MacEngine::setShowingFeedback(bool showing) {
  publish(showingFeedback_, showing, &MacEngine::showingFeedbackChanged);
}

void MacEngine::setShowingSetPlan(bool showing) {
  publish(showingSetPlan_, showing, &MacEngine::showingSetPlanChanged);
}

// The new value goes three ways: to the listeners, to the running bridge, and to the settings,
// where the constructor finds it for the next launch. startAudio pushes it to the bridge again
// after each start.
void MacEngine::setMixerControlEnabled(bool enabled) {
  publish(mixerControlEnabled_, enabled, &MacEngine::mixerControlEnabledChanged);
  bridge_->setMidiMixerControl(enabled);
  settings_.setValue(kMixerControlKey, enabled);
}



}  // namespace zel
