// The automatic run: the engine plays the set's audio lanes on decks and its
// video lanes to the video output; the store mirrors the run, turns its events
// into status texts and hands the decks back. Every bridge call here is on
// the main thread.

#include <cmath>

#include "ZEL/timeline/TimelineStore.h"

namespace zel {

namespace {

constexpr double kPositionStepSeconds = 0.05;
const QString kVideoHoldsFrame = QStringLiteral(" The video output holds its last frame.");

// True when `a` and `b` differ; a value that is not a number always differs.
bool differs(double a, double b) {
  return !(a == b);
}

}  // namespace

void TimelineStore::refreshNativeRun() {
  const bool wasActive = active_;
  const bool nowActive = bridge_.nativeSetActive();
  publish(active_, nowActive, &TimelineStore::activeChanged);
  publish(playing_, bridge_.nativeSetPlaying(), &TimelineStore::playingChanged);
  publish(paused_, bridge_.nativeSetPaused(), &TimelineStore::pausedChanged);
  publish(stopping_, bridge_.nativeSetStopping(), &TimelineStore::stoppingChanged);
  publish(buffering_, bridge_.nativeSetBuffering(), &TimelineStore::bufferingChanged);

  const double position = bridge_.nativeSetPositionSeconds();
  // While a run is active small movements are not worth a redraw.
  if (std::abs(positionSeconds_ - position) >= kPositionStepSeconds ||
      (!active_ && differs(positionSeconds_, position))) {
    assign(positionSeconds_, position, &TimelineStore::positionSecondsChanged);
  }

  const QString error = QString::fromStdString(bridge_.nativeSetError());
  if (error != lastTransportError_) {
    lastTransportError_ = error;
    if (!error.isEmpty()) setStatus(error);
  }

  std::optional<QString> lateLane;
  if (nowActive) {
    const int64_t late = bridge_.nativeSetVideoLateLane();
    if (late >= 0) lateLane = QString::fromStdString(bridge_.nativeSetVideoLaneId(late));
    if (lateLane && lateLane->isEmpty()) lateLane.reset();
  }
  publish(videoLateLaneId_, lateLane, &TimelineStore::videoLateLaneIdChanged);

  const bool hasVideo = bridge_.nativeSetHasVideo();
  if (nowActive && hasVideo) {
    nativeRunHadVideo_ = true;
  } else if (wasActive && !nowActive) {
    publishRunEnd(error, position);
  }
  publish(videoPlaying_, hasVideo, &TimelineStore::videoPlayingChanged);

  const QString videoError = QString::fromStdString(bridge_.nativeSetVideoError());
  if (nowActive && !videoError.isEmpty() && videoError != lastVideoError_) {
    lastVideoError_ = videoError;
    if (error.isEmpty())
      setStatus(QStringLiteral("Video: ") + videoError + QStringLiteral(" Audio continues."));
  }
  if (!nowActive) lastVideoError_.clear();
}

void TimelineStore::publishRunEnd(const QString& error, double position) {
  // An engine error text already stands in the status.
  if (error.isEmpty()) {
    const bool finished = position >= document_.durationSeconds;
    setStatus(QStringLiteral("Automatic playback ") +
              (finished ? QStringLiteral("finished") : QStringLiteral("stopped")) +
              QStringLiteral(". Live controls are available.") +
              (nativeRunHadVideo_ ? kVideoHoldsFrame : QString()));
  }
  nativeRunHadVideo_ = false;
}

void TimelineStore::startAutomaticPlayback(int64_t deckCount, bool fromCursor) {
  if (busy_) return;
  if (active_) {
    bridge_.resumeNativeSet();
    refreshNativeRun();
    return;
  }
  if (fromCursor) {
    if (calibrationSession_) return;
    if (!canPlayFromCursor()) {
      setStatus(QStringLiteral("Place the cursor before the end of the set to play from here."));
      return;
    }
  }
  QByteArray text;
  encodeDocument(text);
  std::string error;
  if (bridge_.startNativeSetText(text.toStdString(), deckCount, fromCursor ? cursorSeconds() : 0.0,
                                 &error)) {
    setStatus(QStringLiteral(
        "Automatic audio owns its decks. Pause/Stop or Take Over returns control; video lanes play "
        "to the Video Output window."));
  } else {
    setStatus(error.empty() ? QStringLiteral("Could not start timeline.")
                            : QString::fromStdString(error));
  }
  refreshNativeRun();
}

void TimelineStore::takeOver() {
  const bool hadVideo = nativeRunHadVideo_ || videoPlaying_;
  bridge_.takeOverNativeSet();
  refreshNativeRun();
  // Refused, for instance while timeline loads are pending: the engine's
  // message stands in the status.
  if (active_) return;
  setStatus(
      QStringLiteral("Live controls have taken over. Timeline audio is no longer scheduled.") +
      (hadVideo ? kVideoHoldsFrame : QString()));
}

QString TimelineStore::videoLaneName(const QString& id) const {
  for (const SetDocumentModel::Lane& lane : document_.lanes) {
    if (lane.id == id && lane.kind == SetDocumentModel::Kind::video) return lane.name;
  }
  return QStringLiteral("Video");
}

}  // namespace zel
