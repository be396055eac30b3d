// Native sets through the bridge: the text round trips of the set document,
// automatic playback (the set transport on decks, the video scheduler as
// intents for the application) and the hooks through which both reach the
// engine. The per-frame steps run inside poll.

#include <algorithm>
#include <cmath>

#include "bridge/BridgeError.h"
#include "bridge/EngineBridge.h"
#include "sets/RekordboxXmlExport.h"
#include "sets/SetFiles.h"
#include "sets/SetJson.h"

namespace {

// Turns set documents from one form into another and plays them automatically. A start checks the
// preconditions, parses the text, starts the video scheduler and then the audio transport, and
// undoes the video if the audio fails. From then on poll drives both: finished preparations and
// loads go to the transport, the transport advances, and the video follows its position. The
// transport acts on the decks through hooks, whereas the video hooks just queue intents that the
// application takes and answers. The controls lock follows whether the transport is active.
constexpr const char* kFinishFirst =
    "Finish pending loads and stop recording/replay/DVS before starting automatic audio.";
constexpr const char* kOutsideSet = "The play position must be inside the set.";
constexpr const char* kStateUnavailable = "Audio state is temporarily unavailable. Try again.";
constexpr double kMaxVideoOffsetSeconds = 1.0;

// A fresh working document holds the reader's defaults until the text fills it.
bool parseWorkingDocument(std::string_view text, zel::SetDocument& document, std::string* error) {
  document = zel::SetDocument{};
  return zel::parseSetJson(document, text, error);
}

void resolveMediaPaths(zel::SetDocument& document) {
  for (zel::SetDocument::Media& media : document.media) {
    // The whole document is passed along with the entry, so its folder has to be set before this
    // runs.
    media.path = zel::resolveMediaPath(document, media);
  }
}

// Lets a function that returns an optional set the error and return empty in one statement.
std::nullopt_t failed(std::string* error, const std::string& message) {
  zel::fail(error, message);
  return std::nullopt;
}

// The kinds used by videoCallbacks are 0 for load, 1 for stop, 2 for play and 3 for output. Fields
// a hook does not set keep their defaults.
BridgeVideoIntent intentOfKind(uint8_t kind) {
  BridgeVideoIntent intent;
  intent.kind = kind;
  return intent;
}

}  // namespace

// --- Text operations ---

// The readers and writers clear their error text on success; the bridge
// writes the caller's only on failure.

std::optional<std::string> EngineBridge::canonicalNativeSetText(std::string_view text,
                                                                std::string_view directory,
                                                                std::string* error) {
  zel::SetDocument document;
  std::string message;
  if (!parseWorkingDocument(text, document, &message)) return failed(error, message);
  // Text carries no location of its own here, so the caller's directory is set before the media
  // paths are resolved.
  document.folder = std::string(directory);
  resolveMediaPaths(document);
  return zel::writeSetJson(document);
}

std::optional<std::string> EngineBridge::loadNativeSetFile(std::string_view path,
                                                           std::string* error) {
  zel::SetDocument document;
  std::string message;
  if (!zel::loadSetFile(document, std::string(path), &message)) return failed(error, message);
  resolveMediaPaths(document);
  return zel::writeSetJson(document);
}

bool EngineBridge::exportNativeSetText(std::string_view text, std::string_view directory,
                                       std::string_view destination, std::string* error) {
  zel::SetDocument document;
  std::string message;
  if (!parseWorkingDocument(text, document, &message)) return zel::fail(error, message);
  document.folder = std::string(directory);
  if (!zel::exportPortableSet(document, std::string(destination), &message)) {
    return zel::fail(error, message);
  }
  return true;
}

bool EngineBridge::exportNativeSetXml(std::string_view text, std::string_view destination,
                                      std::string* error) {
  // Takes no directory, so the document gets neither a folder nor resolved media paths before the
  // export.
  zel::SetDocument document;
  std::string message;
  if (!parseWorkingDocument(text, document, &message)) return zel::fail(error, message);
  if (!zel::exportRekordboxXml(document, std::string(destination), &message)) {
    return zel::fail(error, message);
  }
  return true;
}

// --- Automatic playback ---

bool EngineBridge::startNativeSetText(std::string_view text, int64_t deckCount,
                                      std::string* error) {
  return startNativeSetText(text, deckCount, 0.0, error);
}

bool EngineBridge::startNativeSetText(std::string_view text, int64_t deckCount, double startSeconds,
                                      std::string* error) {
  assertMainThread();
  // Comes before parsing, so a refused start costs nothing and leaves the running state alone.
  if (!nativeSetStartAllowed()) return zel::fail(error, kFinishFirst);
  zel::SetDocument document;
  std::string message;
  if (!parseWorkingDocument(text, document, &message)) return zel::fail(error, message);
  if (!zel::isInsideSet(document, startSeconds)) return zel::fail(error, kOutsideSet);
  startSeconds = startSeconds + 0.0;  // -0 plays from 0
  zel::EngineSnapshot snapshot;
  if (!engine().readSnapshot(snapshot)) return zel::fail(error, kStateUnavailable);

  // Marks where this start's intents begin, so that a failed audio start can take them back
  // without losing older ones.
  const size_t intentsBefore = videoIntents_.size();
  if (!nativeSetVideo_.start(document, {}, videoCallbacks(), &message, startSeconds)) {
    return zel::fail(error, message);
  }
  // Taken before the transport starts, because starting can already queue loads and commands that
  // the surface must not mix with. The failures above return without a lock to release.
  takeNativeSetLock();
  const double outputRate = device_->info().sampleRate;
  // Clamped before narrowing: 4294967298 would otherwise turn into 2 decks instead of an absurdly
  // large count.
  const auto decks = static_cast<int32_t>(std::clamp<int64_t>(deckCount, INT32_MIN, INT32_MAX));
  const bool started = nativeSetTransport_.start(
      document, {}, decks, snapshot, nativeSetCallbacks(), outputRate, startSeconds, &message);
  // Matches the lock to the transport, which releases it if the start failed and left the
  // transport inactive.
  updateNativeSetLock();
  if (started) {
    hidSearchDirection_.fill(0);
    // After a successful start the lock is held whatever the line above made of it.
    takeNativeSetLock();
    return true;
  }
  nativeSetVideo_.stop(videoCallbacks());
  // Cut after the stop, which can queue intents itself. With 3 waiting before, 2 from the start
  // and 1 from the stop, 6 shrink back to 3.
  videoIntents_.resize(intentsBefore);
  return zel::fail(error, message);
}

bool EngineBridge::nativeSetStartAllowed() const {
  return sessionRunning() && device_->isRunning() && !controlsLocked() &&
         !device_->timecodeEnabled() && !isReplayCapturing() &&
         session_->loader().pendingWork() == 0;
}

// The engine refuses surface tempo control before the member says the set holds the decks.
void EngineBridge::takeNativeSetLock() {
  engine().commands().setLocked(true);
  nativeSetLocked_.store(true);
  refreshEngineLock();
}

void EngineBridge::updateNativeSetLock() {
  nativeSetLocked_.store(nativeSetTransport_.active());
  refreshEngineLock();
}

void EngineBridge::pauseNativeSet() {
  assertMainThread();
  nativeSetTransport_.pause(nativeSetCallbacks());
}

void EngineBridge::resumeNativeSet() {
  assertMainThread();
  zel::EngineSnapshot snapshot;
  // Without a snapshot the request is dropped and not retried, so the set stays paused.
  if (!engine().readSnapshot(snapshot)) return;
  nativeSetTransport_.resume(snapshot, nativeSetCallbacks());
}

void EngineBridge::stopNativeSet() {
  assertMainThread();
  nativeSetTransport_.stop(nativeSetCallbacks());
  // If the transport is still active while it stops, the lock stays on and a later poll releases
  // it.
  updateNativeSetLock();
}

void EngineBridge::takeOverNativeSet() {
  assertMainThread();
  nativeSetTransport_.takeOver(nativeSetCallbacks());
  updateNativeSetLock();
}

bool EngineBridge::nativeSetActive() const {
  return nativeSetTransport_.active();
}

bool EngineBridge::nativeSetPlaying() const {
  const zel::SetTransport& t = nativeSetTransport_;
  // Playing excludes buffering, but nativeSetBuffering does not look at wantsPlay, so a set can
  // count as paused and buffering at once.
  return t.active() && t.wantsPlay() && !t.buffering() && !t.stopping();
}

bool EngineBridge::nativeSetPaused() const {
  const zel::SetTransport& t = nativeSetTransport_;
  return t.active() && !t.wantsPlay() && !t.stopping();
}

bool EngineBridge::nativeSetStopping() const {
  return nativeSetTransport_.active() && nativeSetTransport_.stopping();
}

bool EngineBridge::nativeSetBuffering() const {
  return nativeSetTransport_.active() && nativeSetTransport_.buffering();
}

double EngineBridge::nativeSetPositionSeconds() const {
  return nativeSetTransport_.position();
}

std::string EngineBridge::nativeSetError() const {
  return nativeSetTransport_.error();
}

// --- Per-frame steps (inside poll) ---

// A preparation still decoding keeps its token; any other state is final. The
// loader gives state 0 for a token it no longer knows: that counts as cancelled.
void EngineBridge::settleClipPreparations() {
  const zel::TrackLoader& loader = session_->loader();
  // Reports each finished token once and drops it in the same pass. No hooks are handed to the
  // transport here; the release hook erases from this very vector and must not run inside the
  // loop.
  std::erase_if(nativeSetPreparations_, [&](uint64_t token) {
    const zel::TrackLoader::PreparedLoad load = loader.preparedLoad(token);
    if (load.state == zel::TrackLoader::kPreparedPending) return false;
    // Running over budget also counts as cancelled, so the transport can tell it from a clip that
    // failed to decode.
    const bool cancelled = load.state == zel::TrackLoader::kPreparedUnknown ||
                           load.state == zel::TrackLoader::kPreparedOverBudget;
    nativeSetTransport_.onClipPrepared(token, load.state == zel::TrackLoader::kPreparedReady,
                                       load.frames, load.error, cancelled, load.sampleRate);
    return true;
  });
}

void EngineBridge::reportNativeSetLoad(const zel::TrackLoadResult& load, int64_t masterFrame) {
  // Loads made by hand outside a set do not concern the transport.
  if (!nativeSetTransport_.active()) return;
  nativeSetTransport_.onDeckLoaded(load.deck, load.path, load.ok, masterFrame, load.error,
                                   load.sampleRate);
}

// `snapshot` is null when this frame's read failed: the transport then waits a frame.
void EngineBridge::driveNativeSet(const zel::EngineSnapshot* snapshot) {
  // Updated first, so that the lock and the video below work with this frame's state and position.
  if (snapshot != nullptr) nativeSetTransport_.update(*snapshot, nativeSetCallbacks());
  // Run on every poll, so a set that reaches its end by itself gives the controls back without a
  // call to stop.
  updateNativeSetLock();
  const zel::SetTransport& t = nativeSetTransport_;
  // The video stops as soon as the audio begins to stop, not when it has finished.
  if (!t.active() || t.stopping()) {
    nativeSetVideo_.stop(videoCallbacks());
    return;
  }
  // The video clock runs only while the audio does, so pictures hold still while the set is paused
  // or buffering.
  nativeSetVideo_.tick(t.wantsPlay() && !t.buffering(), videoCallbacks(), t.position());
}

// --- Stop steps ---

void EngineBridge::stopNativeSetTransport() {
  // Leaves the lock as it is, unlike stopNativeSet.
  nativeSetTransport_.stop(nativeSetCallbacks());
}

// After the session stopped: the loader has dropped the preparations already.
void EngineBridge::resetNativeSet() {
  nativeSetPreparations_.clear();
  nativeSetVideo_.stop(videoCallbacks());
  // A fresh transport also forgets the position and error text of the old set.
  nativeSetTransport_ = zel::SetTransport{};
}

// --- Video ---

std::vector<BridgeVideoIntent> EngineBridge::takeVideoIntents() {
  assertMainThread();
  // Hands over the whole queue and leaves it empty, so each intent is delivered once, in the order
  // it was queued.
  return std::exchange(videoIntents_, {});
}

void EngineBridge::videoPrimedLane(int64_t lane, std::string_view clip, bool ok,
                                   std::string_view error) {
  assertMainThread();
  // An out-of-range lane is ignored; narrowing it could report on some other lane.
  if (lane < INT32_MIN || lane > INT32_MAX) return;
  nativeSetVideo_.onPrimed(static_cast<int32_t>(lane), std::string(clip), ok, std::string(error));
}

void EngineBridge::videoFailedLane(int64_t lane, std::string_view clip, std::string_view error) {
  assertMainThread();
  if (lane < INT32_MIN || lane > INT32_MAX) return;
  // Takes the hooks, unlike onPrimed, so the scheduler can queue intents in answer to the failure.
  nativeSetVideo_.onFailed(static_cast<int32_t>(lane), std::string(clip), std::string(error),
                           videoCallbacks());
}

void EngineBridge::setVideoOffsetSeconds(double seconds) {
  assertMainThread();
  // NaN would pass through std::clamp unchanged, so it is refused here. Finite values are limited:
  // 2.5 becomes 1.0 and -3 becomes -1.0.
  if (!std::isfinite(seconds)) return;
  nativeSetVideo_.policy().offsetSeconds =
      std::clamp(seconds, -kMaxVideoOffsetSeconds, kMaxVideoOffsetSeconds);
}

bool EngineBridge::nativeSetHasVideo() const {
  return nativeSetVideo_.active() && nativeSetVideo_.laneCount() > 0;
}

int64_t EngineBridge::nativeSetVideoLateLane() const {
  const auto lanes = static_cast<int32_t>(nativeSetVideo_.laneCount());
  for (int32_t lane = 0; lane < lanes; ++lane) {
    // If several lanes are late, the lowest one is reported.
    if (nativeSetVideo_.isLaneLate(lane)) return lane;
  }
  return -1;
}

int64_t EngineBridge::nativeSetVideoOutput() const {
  return nativeSetVideo_.output();
}

std::string EngineBridge::nativeSetVideoError() const {
  return nativeSetVideo_.error();
}

std::string EngineBridge::nativeSetVideoLaneId(int64_t lane) const {
  // An unknown lane gives an empty id, and the bounds make the narrowing below exact.
  if (lane < 0 || lane >= static_cast<int64_t>(nativeSetVideo_.laneCount())) return {};
  return nativeSetVideo_.laneId(static_cast<int32_t>(lane));
}

// --- Hooks ---

// Loads and posts of the set pass the controls lock: the set is what holds it.
zel::SetTransport::Callbacks EngineBridge::nativeSetCallbacks() {
  // The hooks capture this, so they must not outlive the bridge.
  zel::SetTransport::Callbacks hooks;
  hooks.load = [this](int32_t deck, const std::string& path) { return queueFileLoad(path, deck); };
  hooks.post = [this](const zel::Command& command) {
    return engine().commands().post(session_->userInterfaceProducer(), command);
  };
  hooks.prepare = [this](int32_t deck, const std::string& path) {
    const uint64_t token = session_->loader().prepareClip(deck, path);
    // Token 0 means nothing was prepared. Any other token is kept until settleClipPreparations
    // reports it or the release hook removes it.
    if (token != 0) nativeSetPreparations_.push_back(token);
    return token;
  };
  hooks.arm = [this](uint64_t token, int32_t deck, double sourceSeconds, double rate) {
    return session_->loader().armPrepared(token, deck, session_->userInterfaceProducer(), true,
                                          sourceSeconds, rate);
  };
  hooks.release = [this](uint64_t token) {
    session_->loader().releasePrepared(token);
    // Forgotten here as well, so that a clip the transport gave up is not reported to it later as
    // cancelled.
    std::erase(nativeSetPreparations_, token);
  };
  return hooks;
}

zel::SetVideoScheduler::Callbacks EngineBridge::videoCallbacks() {
  zel::SetVideoScheduler::Callbacks hooks;
  hooks.load = [this](int32_t lane, const std::string& clipId, const std::string& path,
                      double sourceSeconds, double sourceOutSeconds) {
    BridgeVideoIntent intent = intentOfKind(0);
    intent.lane = lane;
    intent.clipId = clipId;
    intent.path = path;
    intent.sourceSeconds = sourceSeconds;
    intent.sourceOutSeconds = sourceOutSeconds;
    videoIntents_.push_back(std::move(intent));
    // True says only that the intent is queued. Whether the clip could be loaded comes back later
    // through videoPrimedLane or videoFailedLane.
    return true;
  };
  hooks.stop = [this](int32_t lane, const std::string& clipId) {
    BridgeVideoIntent intent = intentOfKind(1);
    intent.lane = lane;
    intent.clipId = clipId;
    videoIntents_.push_back(std::move(intent));
  };
  hooks.play = [this](int32_t lane, const std::string& clipId, double sourceSeconds, double rate) {
    BridgeVideoIntent intent = intentOfKind(2);
    intent.lane = lane;
    intent.clipId = clipId;
    intent.sourceSeconds = sourceSeconds;
    intent.rate = rate;
    videoIntents_.push_back(std::move(intent));
  };
  hooks.output = [this](int32_t lane) {
    BridgeVideoIntent intent = intentOfKind(3);
    // The lane goes into output here, and the intent's lane field keeps its default.
    intent.output = lane;
    videoIntents_.push_back(std::move(intent));
  };
  return hooks;
}
