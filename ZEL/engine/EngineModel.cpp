// The engine model's state, start and stop, the default deck count, the
// diagnostic summaries and the owned objects.

#include "ZEL/engine/EngineModel.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QStringList>
#include <QSysInfo>
#include <algorithm>
#include <cmath>
#include <utility>

#include "ZEL/AppSettings.h"
#include "ZEL/engine/EngineModelFrameProxy.h"
#include "platform/net/PairingKey.h"

namespace zel {
namespace {

// The output the system offers could not be opened, and the device said why
// in no words.
const char* const kNoOutputError = "The audio system could not open the default output.";
const char* const kActivityReason = "ZEL is open";
const char* const kAudioLostError =
    "The audio output stopped: its audio server went away or the device was removed. Start the "
    "server or reconnect the device, then try again.";

std::vector<DeckModel> initialDecks() {
  std::vector<DeckModel> decks;
  // All eight decks exist from construction, whatever number is visible, so a deck index below
  // kDecks also fits the per-deck arrays of that size.
  for (int64_t index = 0; index < EngineModel::kDecks; ++index)
    decks.push_back(DeckModel::initial(index));
  return decks;
}

QString applicationVersion() {
  const QString version = QCoreApplication::applicationVersion();
  // An application that set no version reports 0.1, so the summary's first line always carries
  // one.
  return version.isEmpty() ? QStringLiteral("0.1") : version;
}

}  // namespace

// publish() uses this in place of operator== for device_. A field left out of the comparison could
// change without deviceChanged firing, and the stored record would keep the old value.
bool sameDevice(const std::optional<BridgeDeviceInfo>& a,
                const std::optional<BridgeDeviceInfo>& b) {
  // Two absent devices are equal; one absent and one present differ. Past this line both can be
  // dereferenced.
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

EngineModel::EngineModel(std::unique_ptr<EngineModelBridge> bridge, QSettings& settings,
                         MediaClock clock, QObject* parent)
    : QObject(parent),
      bridge_(std::move(bridge)),
      settings_(settings),
      clock_(std::move(clock)),
      activityBus_(QDBusConnection::sessionBus()) {
  decks_ = initialDecks();
  mixerControlEnabled_ = settingBool(settings_, kMixerControlKey).value_or(false);
  linkPairingCode_ = drawPairingCode();
  linkPairingKey_ = QString::fromStdString(makePairingKey());
  previousReplayTick_ = clock_();
  recoverSetRecordings();
  // The hook captures this, so the destructor has to clear it before the members go.
  bridge_->setWakeHook([this] { wakeMainThread(); });
  midiMappingReader_.setMaxThreadCount(1);
}

EngineModel::~EngineModel() {
  // A running import stops after its current root, a mapping read ends; the
  // calls they post back go with the model.
  if (collectionJob_.joinable()) {
    collectionJob_.request_stop();
    // The jthread would also join in its own destructor, but by then the members declared after it
    // would already be destroyed while the job might still use them.
    collectionJob_.join();
  }
  midiMappingReader_.waitForDone();
  // Cleared once the workers have ended and while the bridge is still alive, so that no later wake
  // calls into a model being destroyed.
  bridge_->setWakeHook({});
  sleepAssertion_.reset();
  stopDisplayLink();
}

// Any thread: one queued call at a time runs the bridge's main-thread work.
void EngineModel::wakeMainThread() {
  // exchange() returns the old value: true means a call is already queued and will cover this wake
  // too.
  if (wakeQueued_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // The flag drops before the tasks run. A wake arriving during them then queues another
        // call; dropped afterwards, that wake would be lost.
        wakeQueued_.store(false);
        bridge_->runMainThreadTasks();
      },
      Qt::QueuedConnection);
}

// A bridge that already runs only gets the display link and the process activity back. The device,
// routing, MIDI and saved drives are set up in startAudio(), which follows a fresh start of the
// bridge.
void EngineModel::start() {
  if (bridge_->isRunning()) {
    publish(running_, true, &EngineModel::runningChanged);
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

void EngineModel::failStart() {
  std::string error = bridge_->lastError();
  if (error.empty()) error = kNoOutputError;
  // Set ahead of the publish because a directly connected slot runs inside it and may read
  // audioStopped() to tell the two kinds of error apart.
  audioStopped_ = false;
  publish(startupError_, std::optional<QString>(QString::fromStdString(error)),
          &EngineModel::startupErrorChanged);
  publish(running_, false, &EngineModel::runningChanged);
}

// Stopping deletes the display link whose tick found the loss, so the stop
// runs from the event loop.
void EngineModel::noticeAudioLoss() {
  // The loss may be noticed on several ticks before the queued call runs; the flag lets one call
  // through.
  if (audioLossQueued_) return;
  audioLossQueued_ = true;
  QMetaObject::invokeMethod(
      this, [this] { loseAudio(); }, Qt::QueuedConnection);
}

// The stream died under the running engine: stop what it drove (the stop
// never waits on the dead stream) and show the error screen, whose Try Again
// opens the device afresh and starts again what ran.
void EngineModel::loseAudio() {
  audioLossQueued_ = false;
  // Other events may have run since the call was queued, so the loss is checked again before
  // everything is stopped.
  if (!bridge_->audioLost()) return;
  // Has to be read before stop(), which ends Link.
  const bool linkRan = linkPort_ > 0;
  stop();
  linkRanBeforeLoss_ = linkRan;
  audioStopped_ = true;
  publish(startupError_, std::optional<QString>(QString::fromUtf8(kAudioLostError)),
          &EngineModel::startupErrorChanged);
}

// The order matters: device_ is published before defaultDeckCount() reads it, and the error is
// cleared and the device known before runningChanged tells the views.
void EngineModel::startAudio() {
  audioStopped_ = false;
  publish(startupError_, std::optional<QString>(), &EngineModel::startupErrorChanged);
  const BridgeDeviceInfo device = bridge_->deviceInfo();
  publish(device_, std::optional<BridgeDeviceInfo>(device), &EngineModel::deviceChanged);
  publish(running_, true, &EngineModel::runningChanged);
  applyShowRouting(device);
  if (!userChoseDeckCount_)
    publish(visibleDecks_, defaultDeckCount(), &EngineModel::visibleDecksChanged);
  publish(midiPorts_, bridge_->midiPorts(), &EngineModel::midiPortsChanged);
  refreshHidPlayers();
  restoreMidiMappings();
  bridge_->setMidiMixerControl(mixerControlEnabled_);
  lastPushedLibraryVisible_ = showingLibrary_;
  bridge_->setMidiLibraryVisible(showingLibrary_);
  lastCdjBrowsePublish_.clear();
  reopenSavedDrives();
  // exchange() reads and clears the flag in one step, so Link comes back once after a loss and an
  // ordinary later start leaves it off.
  if (std::exchange(linkRanBeforeLoss_, false)) startLink();
  startDisplayLink();
  frameTick();
  beginProcessActivity();
}

// Does nothing while an activity is held, so both paths of start() can call it. A bus given
// meanwhile is used from the next activity on.
void EngineModel::beginProcessActivity() {
  if (sleepAssertion_) return;
  sleepAssertion_ =
      std::make_unique<ProcessActivity>(QString::fromUtf8(kActivityReason), activityBus_);
}

// The set, Link, replay and recording end while the bridge still runs, and the bridge stops after
// them. startupError_ is left alone, so loseAudio() can publish its message afterwards. The
// accessors used here build the timeline store, replay player and video output if nothing has yet.
void EngineModel::stop() {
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
  publish(replayRecording_, false, &EngineModel::replayRecordingChanged);
  publish(replaySaving_, false, &EngineModel::replaySavingChanged);
  sleepAssertion_.reset();
  stopDisplayLink();
  bridge_->stop();
  // Taken after the bridge has stopped, so whatever video intents it holds at that point still
  // reach the output.
  videoOutput().apply(bridge_->takeVideoIntents());
  timeline().refreshNativeRun();
  publish(running_, false, &EngineModel::runningChanged);
  // Route state from this run is dropped, so applyShowRouting() begins afresh at the next start.
  restoredShowRouteUID_.reset();
  pendingShowRoute_.reset();
  publish(showRoutingPending_, false, &EngineModel::showRoutingPendingChanged);
  publish(fxStateAvailable_, false, &EngineModel::fxStateAvailableChanged);
}

// One deck per stereo pair from 8 outputs up, limited to kDecks: 8 channels give 4 decks, 10 give
// 5, 20 give 8. No device, show output or fewer than 8 channels gives 4.
int64_t EngineModel::defaultDeckCount() const {
  if (!device_ || device_->showOutputEnabled || device_->outputChannels < 8) return 4;
  return std::min<int64_t>(std::max<int64_t>(1, device_->outputChannels / 2), kDecks);
}

QString EngineModel::audioSummary() const {
  if (!device_) return QStringLiteral("No active output");
  QString text = QStringLiteral("%1 · %2 Hz · %3 out")
                     .arg(QString::fromStdString(device_->routeName))
                     .arg(std::llround(device_->sampleRate))
                     .arg(device_->outputChannels);
  // Inputs are listed only for a duplex device that has some, as in "Name · 48000 Hz · 10 out · 2
  // in".
  if (device_->duplex && device_->inputChannels > 0) {
    text += QStringLiteral(" · %1 in").arg(device_->inputChannels);
  }
  return text;
}

QString EngineModel::midiSummary() const {
  if (midiPorts_.empty()) return QStringLiteral("none");
  QStringList names;
  for (const BridgeMidiPort& port : midiPorts_) names << QString::fromStdString(port.name);
  return names.join(QStringLiteral(", "));
}

QString EngineModel::boothSummary() const {
  QStringList lines;
  lines << QStringLiteral("ZEL %1 · Linux").arg(applicationVersion());
  lines << QSysInfo::prettyProductName();
  lines << audioSummary();
  lines << QStringLiteral("%1 decks").arg(visibleDecks_);
  // The timing line appears only while running; 1.234 reads "worst 1s 1.23ms".
  if (running_) lines << QString::asprintf("worst 1s %.2fms", recentWorstMillis_);
  lines << QStringLiteral("MIDI: ") + midiSummary();
  return lines.join(QLatin1Char('\n'));
}

// Closes the sheets through their setters, so the bridge also learns that the library is hidden.
// The set plan workspace stays as it is.
void EngineModel::showFeedback() {
  setShowingLibrary(false);
  setShowingMidi(false);
  setShowingLink(false);
  setShowingFeedback(true);
}

// The store is given a reference to the bridge. bridge_ is declared before the owned objects and
// so is destroyed after them; keep that order.
TimelineStore& EngineModel::timeline() {
  if (!timeline_) timeline_ = std::make_unique<TimelineStore>(*bridge_, settings_);
  return *timeline_;
}

VideoOutput& EngineModel::videoOutput() {
  if (videoOutput_) return *videoOutput_;
  // The delay callback holds the model weakly and does nothing once it is gone.
  videoOutput_ = std::make_unique<VideoOutput>(*bridge_, settings_);
  // A pending routing change carries its own delay.
  videoOutput_->setOnPADelayChanged([engine = QPointer<EngineModel>(this)](double milliseconds) {
    if (engine && !engine->pendingShowRoute_) {
      engine->bridge_->setShowOutputDelayMilliseconds(milliseconds);
    }
  });
  return *videoOutput_;
}

SetReplayPlayer& EngineModel::replayPlayer() {
  if (!replayPlayer_) replayPlayer_ = std::make_unique<SetReplayPlayer>(*this);
  return *replayPlayer_;
}

// The signal fires only on a change, but the bridge is told on every call.
void EngineModel::setShowingLibrary(bool showing) {
  publish(showingLibrary_, showing, &EngineModel::showingLibraryChanged);
  lastPushedLibraryVisible_ = showing;
  bridge_->setMidiLibraryVisible(showing);
}

void EngineModel::setShowingMidi(bool showing) {
  publish(showingMidi_, showing, &EngineModel::showingMidiChanged);
}

void EngineModel::setShowingLink(bool showing) {
  publish(showingLink_, showing, &EngineModel::showingLinkChanged);
}

void EngineModel::setShowingFeedback(bool showing) {
  publish(showingFeedback_, showing, &EngineModel::showingFeedbackChanged);
}

void EngineModel::setShowingSetPlan(bool showing) {
  publish(showingSetPlan_, showing, &EngineModel::showingSetPlanChanged);
}

void EngineModel::setMixerControlEnabled(bool enabled) {
  publish(mixerControlEnabled_, enabled, &EngineModel::mixerControlEnabledChanged);
  bridge_->setMidiMixerControl(enabled);
  // The constructor reads this value back, and startAudio() sends it to the bridge at each fresh
  // start.
  settings_.setValue(kMixerControlKey, enabled);
}

}  // namespace zel
