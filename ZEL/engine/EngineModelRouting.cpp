// Output routing per audio route, the control vinyl input and the gate in
// front of the automatic set's playback: everything that depends on which
// output pairs the device offers.

#include <algorithm>
#include <cmath>

#include "ZEL/engine/EngineModel.h"

namespace zel {
namespace {

// How long a routing change may stay unconfirmed before the status says that ZEL is waiting;
// passing it does not cancel the change.
constexpr double kConfirmSeconds = 1.0;
constexpr int64_t kTimecodeLeftInput = 8;  // the mixer's USB 9/10, counted from 0

const char* const kStopFirst = "Stop playback and finish track loads before changing output pairs.";
const char* const kChanging = "Changing output routing…";
const char* const kCouldNotChange = "Could not change output routing.";
const char* const kWaiting = "Waiting for the audio device to confirm routing.";
const char* const kRouteChanged = "The audio output changed. Check the booth and PA pairs.";
const char* const kUnchanged =
    "Routing stayed unchanged. Stop all decks, release cue and jog controls, turn off FX, and let "
    "the FX and PA tails finish before retrying.";
const char* const kShowOutputOn = "ZEL sends the full mix to the booth and delayed PA pairs.";
const char* const kShowOutputOff = "Apply PA delay on the external mixer or PA processor.";
const char* const kNoRouteName = "Audio output unavailable";
const char* const kWaitForRouting = "Wait for the audio output routing change to finish.";
const char* const kFinishFirst =
    "Finish current track loads and stop recording/replay before automatic playback.";

ShowRoute reportedRoute(const BridgeDeviceInfo& device) {
  return {device.showOutputEnabled, device.paOutputPair, device.boothOutputPair};
}

// Gives no route when the id is blank or a format value is unusable, including a sample rate that
// is NaN or infinite. The signature is part of the result, so changing only the PA or booth pair
// already makes it a different route.
std::optional<VideoSyncAudioRoute> audioSyncRouteOf(const BridgeDeviceInfo& device) {
  const QString uid = QString::fromStdString(device.routeUID);
  if (uid.trimmed().isEmpty() || device.framesPerBuffer < 1 || !std::isfinite(device.sampleRate) ||
      device.sampleRate <= 0 || device.outputChannels < 1) {
    return std::nullopt;
  }
  return VideoSyncAudioRoute{
      uid, device.sampleRate, device.framesPerBuffer, device.outputChannels,
      showRoutingSignature(device.showOutputEnabled, device.paOutputPair, device.boothOutputPair)};
}

// Whether a lane's clip still sounds after `startSeconds`, on the set's
// timeline: placed in beats of the set tempo, played at the clip's rate and
// cut at the set's end.
bool soundsAfter(const SetDocumentModel& document, const SetDocumentModel::Clip& clip,
                 double startSeconds) {
  // At 120 BPM a clip on beat 64 starts at 64 * 60 / 120 = 32 seconds. One that starts at or after
  // the set's end is not heard at all.
  const double clipStart = clip.startBeat * 60.0 / document.baseBpm;
  if (clipStart >= document.durationSeconds) return false;
  const double rate = mediaClipRate(document.mediaFor(clip), document.baseBpm);
  // The source length is divided by the rate: 30 seconds at rate 1.5 last 20, so a clip starting
  // at 32 ends at 52, or at 50 if the set does. The comparison is strict, so starting exactly at
  // the end counts as silent.
  const double clipEnd = std::min(clipStart + (clip.sourceOutSeconds - clip.sourceInSeconds) / rate,
                                  document.durationSeconds);
  return startSeconds < clipEnd;
}

}  // namespace

// The pending flag is among the conditions, so a second change cannot begin before the first has
// been settled.
bool EngineModel::canChangeOutputRouting() {
  const bool decksIdle = std::none_of(decks_.begin(), decks_.end(), [](const DeckModel& deck) {
    return deck.state == DeckModel::State::Playing;
  });
  return running_ && !showRoutingPending_ && !timeline().active() && !timeline().busy() &&
         !replayActive_ && !replayRecording_ && !replaySaving_ && !anyPendingLoads() && decksIdle;
}

// Only requests the change. The route is stored once followPendingShowRoute sees the device report
// it, so a route that never took effect is not restored later.
void EngineModel::setShowOutput(bool enabled, int64_t paPair, int64_t boothPair) {
  if (!canChangeOutputRouting() || !device_) {
    setShowRoutingStatus(QString::fromUtf8(kStopFirst));
    return;
  }
  const QString signature = showRoutingSignature(enabled, paPair, boothPair);
  // The delay is looked up under the signature of the requested route, not the current one, so it
  // arrives together with the new pairs.
  const double paDelay = videoOutput().syncSettings(signature).paDelayMilliseconds;
  std::string error;
  if (!bridge_->configureShowOutput(enabled, paPair, boothPair, paDelay, &error)) {
    setShowRoutingStatus(error.empty() ? QString::fromUtf8(kCouldNotChange)
                                       : QString::fromStdString(error));
    return;
  }
  // The device's id is kept with the request, so a report from another device cannot confirm it.
  // With the clock at 20.0 the deadline is 21.0.
  pendingShowRoute_ =
      PendingShowRoute{QString::fromStdString(device_->routeUID),
                       ShowRoute{enabled, paPair, boothPair}, clock_() + kConfirmSeconds};
  publish(showRoutingPending_, true, &EngineModel::showRoutingPendingChanged);
  setShowRoutingStatus(QString::fromUtf8(kChanging));
}

// The order matters: a pending change is settled first, so that the sync route is handed over only
// when none is left. Restoring may start a new change, which is why the pending state is tested
// again before the delay is set.
void EngineModel::applyShowRouting(const BridgeDeviceInfo& device) {
  followPendingShowRoute(device);
  if (!pendingShowRoute_) handOverAudioSyncRoute(device);
  restoreShowRoute(device);
  // A pending change carries its own delay.
  if (!pendingShowRoute_) {
    bridge_->setShowOutputDelayMilliseconds(videoOutput().paDelayMilliseconds());
  }
}

void EngineModel::followPendingShowRoute(const BridgeDeviceInfo& device) {
  if (!pendingShowRoute_) return;
  // A copy, because endPendingShowRoute resets the optional while the values are still in use.
  const PendingShowRoute pending = *pendingShowRoute_;
  if (pending.uid != QString::fromStdString(device.routeUID)) {
    endPendingShowRoute(QString::fromUtf8(kRouteChanged));
    return;
  }
  const ShowRoute reported = reportedRoute(device);
  // Both are required: the device has stopped reporting a change in progress, and its route equals
  // the requested one.
  if (!device.showOutputRoutingPending && reported == pending.route) {
    storeShowRoute(settings_, pending.uid, reported);
    endPendingShowRoute(QString::fromUtf8(reported.enabled ? kShowOutputOn : kShowOutputOff));
    return;
  }
  if (device.showOutputRoutingPending) {
    // Past the deadline only the status text changes; the request stays pending until the device
    // settles or another route appears.
    if (clock_() >= pending.deadline) setShowRoutingStatus(QString::fromUtf8(kWaiting));
    return;
  }
  // Reached when the device is no longer changing but reports a route other than the requested
  // one.
  endPendingShowRoute(QString::fromUtf8(kUnchanged));
}

// Clears the optional and the published flag together: applyShowRouting tests the first,
// canChangeOutputRouting and the playback gate the second.
void EngineModel::endPendingShowRoute(const QString& status) {
  pendingShowRoute_.reset();
  publish(showRoutingPending_, false, &EngineModel::showRoutingPendingChanged);
  setShowRoutingStatus(status);
}

void EngineModel::handOverAudioSyncRoute(const BridgeDeviceInfo& device) {
  const std::optional<VideoSyncAudioRoute> route = audioSyncRouteOf(device);
  const QString name = device.routeName.empty() ? QString::fromUtf8(kNoRouteName)
                                                : QString::fromStdString(device.routeName);
  VideoOutput& video = videoOutput();
  // Device reports that repeat the same route and name stop here, so the sync profile is refreshed
  // only on a real difference.
  if (route == video.audioSyncRoute && name == video.audioSyncName) return;
  video.audioSyncRoute = route;
  video.audioSyncName = name;
  video.refreshSyncProfile();
}

// Once per appearance of a route id, whatever the outcome: a refused restore
// waits until another route has been seen.
void EngineModel::restoreShowRoute(const BridgeDeviceInfo& device) {
  const QString uid = QString::fromStdString(device.routeUID);
  if (uid.isEmpty() || restoredShowRouteUID_ == uid) return;
  // Marked before the lookup, so every outcome counts as the one try. Seeing A, B, A restores A
  // twice; an empty id in between does not clear the mark.
  restoredShowRouteUID_ = uid;
  const std::map<QString, QByteArray> routes = storedShowRoutes(settings_);
  const auto stored = routes.find(uid);
  if (stored == routes.end()) return;
  const std::optional<ShowRoute> route = ShowRoute::decode(stored->second);
  if (!route || *route == reportedRoute(device)) return;
  // Goes through setShowOutput, so a restore is refused under the same conditions as a change made
  // by hand.
  setShowOutput(route->enabled, route->paPair, route->boothPair);
}

void EngineModel::setShowRoutingStatus(const QString& status) {
  publish(showRoutingStatus_, status, &EngineModel::showRoutingStatusChanged);
}

// The shared show output is tested first, as it overrides the per-deck pairs. Below eight channels
// the label is MASTER; otherwise deck 0 gives OUT 1/2 and deck 3 gives OUT 7/8.
QString EngineModel::outputLabel(int64_t deck) const {
  constexpr int64_t kPerDeckOutputs = 8;
  if (device_ && device_->showOutputEnabled) return QStringLiteral("PA + BOOTH");
  if (!device_ || device_->outputChannels < kPerDeckOutputs) return QStringLiteral("MASTER");
  if (!hasPhysicalOutputPair(deck)) return QStringLiteral("NO OUTPUT");
  return QStringLiteral("OUT %1/%2").arg(2 * deck + 1).arg(2 * deck + 2);
}

// Channels and deck are set before the input is enabled. The request is not remembered: if the
// engine is stopped, the device is not duplex or routing is pending, false is sent and the caller
// has to ask again.
void EngineModel::configureTimecode(bool enabled, int64_t deck) {
  bridge_->setTimecodeChannelsLeft(kTimecodeLeftInput, kTimecodeLeftInput + 1);
  bridge_->setTimecodeDeck(std::clamp<int64_t>(deck, 0, kDecks - 1));
  const bool duplex = device_ && device_->duplex;
  bridge_->setTimecodeEnabled(enabled && running_ && duplex && !showRoutingPending_);
}

void EngineModel::startAutomaticPlayback(bool fromCursor) {
  TimelineStore& store = timeline();
  if (showRoutingPending_) {
    store.setStatus(QString::fromUtf8(kWaitForRouting));
    return;
  }
  if (replayActive_ || replayRecording_ || replaySaving_ || anyPendingLoads()) {
    store.setStatus(QString::fromUtf8(kFinishFirst));
    return;
  }
  // An active timeline is checked from its present position, whatever fromCursor says; otherwise
  // from the cursor or the beginning.
  const double startSeconds = store.active() ? store.positionSeconds()
                              : fromCursor   ? store.cursorSeconds()
                                             : 0.0;
  if (const std::optional<int64_t> lane = unheardAudioLane(store.document(), startSeconds)) {
    store.setStatus(
        QStringLiteral("Audio lane %1 has no physical output pair on the selected device.")
            .arg(*lane + 1));
    return;
  }
  store.startAutomaticPlayback(visibleDecks_, fromCursor);
}

// The n-th audio lane plays on deck n; a lane with a clip still to sound
// needs that deck's output pair.
std::optional<int64_t> EngineModel::unheardAudioLane(const SetDocumentModel& document,
                                                     double startSeconds) const {
  int64_t lane = 0;
  for (const SetDocumentModel::Lane& each : document.lanes) {
    // Other lanes do not advance the count: with audio, video, audio the second audio lane is lane
    // 1 and needs deck 1's pair.
    if (each.kind != SetDocumentModel::Kind::audio) continue;
    const bool needed =
        std::any_of(document.clips.begin(), document.clips.end(), [&](const auto& clip) {
          return clip.laneId == each.id && soundsAfter(document, clip, startSeconds);
        });
    if (needed && !hasPhysicalOutputPair(lane)) return lane;
    ++lane;
  }
  return std::nullopt;
}

}  // namespace zel
