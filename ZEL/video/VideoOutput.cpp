
/*
 * Turns bridge intents into decoder and presentation work, and keeps the sync values in step with
 * the display and audio route in use. A clip is prepared, then anchored, then put on program; its
 * decoder, frames and last anchor are stored under one lane/clip key. Presentation state is
 * changed through posted closures. Readiness and failure reports come back through weak references
 * and are dropped once the key belongs to another decoder. Sync values flow from the profiles to
 * the bridge and the PA callback, and edits flow back into the profiles.
 */
#include "ZEL/video/VideoOutput.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <climits>
#include <cmath>

#include "ZEL/AppSettings.h"
#include "ZEL/video/VideoDisplays.h"
#include "ZEL/video/VideoOutputSettingKeys.h"

namespace zel {
namespace {

const QString kFullScreenKey = QStringLiteral("zel.videoOutput.fullScreen");
const QString kUnavailableName =
    QStringLiteral("Default sync settings \u00B7 output identity unavailable");
constexpr int64_t kHoldLane = -2;
constexpr int64_t kNoLane = -1;

// Lane 2 with clip "a" gives "2/a". The lane is a plain number, so the first slash ends it even
// when the clip id contains slashes itself.
std::string clipKey(int64_t lane, const std::string& clipId) {
  return std::to_string(lane) + "/" + clipId;
}

// The queued connection defers the task to the event loop even when the caller is already on the
// main thread, so a task never runs inside the call that posted it.
void postToMainThread(std::function<void()> task) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

}  // namespace

VideoOutput::VideoOutput(EngineModelBridge& bridge, QSettings& settings, QObject* parent,
                         MediaClock clock)
    : QObject(parent),
      bridge_(bridge),
      settings_(settings),
      clock_(std::move(clock)),
      presentation_(std::make_unique<VideoPresentation>(clock_)),
      link_(std::make_shared<PresentationLink>(presentation_.get())),
      fullScreen_(settingBool(settings, kFullScreenKey).value_or(false)),
      displayNumber_(uint32_t(std::clamp<qlonglong>(
          settings.value(videoOutputKeys::kDisplay).toLongLong(), 0, UINT32_MAX))),
      syncProfiles_(settings),
      offsetMilliseconds_(syncProfiles_.settings().videoOffsetMilliseconds),
      paDelayMilliseconds_(syncProfiles_.settings().paDelayMilliseconds),
      fillAspect_(settingBool(settings, videoOutputKeys::kFill).value_or(false)),
      blackout_(settingBool(settings, videoOutputKeys::kBlack).value_or(false)) {
  presentation_->post([fill = fillAspect_](VideoPresentation& p) { p.setFill(fill); });
  bridge_.setVideoOffsetSeconds(offsetMilliseconds_ / 1000);
  connect(qApp, &QGuiApplication::screenAdded, this, &VideoOutput::updateWindow);
  connect(qApp, &QGuiApplication::screenRemoved, this, &VideoOutput::updateWindow);
  // The router's callbacks hold a guarded pointer, so they do nothing once this object is gone.
  const QPointer<VideoOutput> self(this);
  escapeRouter_ =
      std::make_unique<VideoEscapeRouter>([self] { return self && self->isFullScreenVisible(); },
                                          [self] {
                                            if (self) self->leaveFullScreen();
                                          });
}

VideoOutput::~VideoOutput() {
  dropWindow();
  activity_.reset();
  // Decoders are cancelled before the link is detached and the program dropped, so the sources of
  // new frames are told to stop first.
  for (auto& [key, decoder] : decoders_) decoder->cancel();
  link_->detach();
  presentation_->post([](VideoPresentation& p) { p.dropProgram(); });
}

void VideoOutput::setFullScreen(bool on) {
  if (fullScreen_ != on) {
    fullScreen_ = on;
    emit changed();
  }
  // Runs even when the value is unchanged, so a repeated request still stores the setting and
  // updates the window.
  fullScreenChanged();
}

void VideoOutput::setOnPADelayChanged(std::function<void(double)> callback) {
  onPADelayChanged_ = std::move(callback);
  // A new listener gets the current delay at once and need not wait for the next change.
  if (onPADelayChanged_) onPADelayChanged_(paDelayMilliseconds_);
}

void VideoOutput::apply(const std::vector<BridgeVideoIntent>& intents) {
  if (intents.empty()) return;
  // One clock reading serves the whole batch, so clips anchored together share the same host time
  // and do not drift apart by the time spent in this loop. Intents run in the given order, which
  // matters because an anchor needs a prepared clip and a program change needs an anchored one.
  const double hostTime = clock_();
  for (const BridgeVideoIntent& intent : intents) {
    switch (intent.kind) {
      case 0:
        prepare(intent);
        break;
      case 1:
        release(intent.lane, intent.clipId);
        break;
      case 2:
        anchor(intent, hostTime);
        break;
      case 3:
        setProgram(intent.output);
        break;
      default:
        break;
    }
  }
}

std::shared_ptr<FfmpegVideoDecoder> VideoOutput::decoderFor(const std::string& key) const {
  const auto found = decoders_.find(key);
  return found == decoders_.end() ? nullptr : found->second;
}

void VideoOutput::prepare(const BridgeVideoIntent& intent) {
  const std::string key = clipKey(intent.lane, intent.clipId);
  // Preparing a key again replaces its decoder. The old one is cancelled, and a late report from
  // it fails the identity check in readyReport or laterFailure.
  if (auto previous = decoderFor(key)) previous->cancel();
  auto decoder =
      FfmpegVideoDecoder::create(intent.lane, intent.clipId, intent.path, intent.sourceSeconds,
                                 intent.sourceOutSeconds, std::nullopt, postToMainThread);
  decoders_[key] = decoder;
  presentationFrames_[key] = std::make_shared<PresentationFrames>();
  // The decoder stores the callbacks below, so a strong reference to it in them would form a cycle
  // and keep it alive.
  const std::weak_ptr<FfmpegVideoDecoder> weakDecoder = decoder;
  const std::weak_ptr<PresentationLink> link = link_;
  const QPointer<VideoOutput> self(this);
  // Frame arrivals go through the link straight to the presentation instead of through this
  // object. The decoder is locked again inside the posted closure because it may be gone by the
  // time that runs.
  decoder->onFrame = [link, weakDecoder] {
    if (auto target = link.lock()) {
      target->post([weakDecoder](VideoPresentation& p) {
        if (auto alive = weakDecoder.lock()) p.frameArrived(alive.get());
      });
    }
  };
  decoder->onFailure = [self, weakDecoder, key](const std::string& text) {
    auto alive = weakDecoder.lock();
    if (self && alive) self->laterFailure(key, alive, text);
  };
  if (!windowVisible_) setWindowVisible(true);
  decoder->start([self, weakDecoder, key](bool ok, std::optional<std::string> error) {
    auto alive = weakDecoder.lock();
    if (self && alive) self->readyReport(key, alive, ok, error);
  });
}

void VideoOutput::release(int64_t lane, const std::string& clipId) {
  const std::string key = clipKey(lane, clipId);
  const auto found = decoders_.find(key);
  if (found == decoders_.end()) return;
  // This copy keeps the decoder alive after its map entry is erased, so it can still be cancelled.
  const std::shared_ptr<FfmpegVideoDecoder> decoder = found->second;
  decoders_.erase(found);
  presentationFrames_.erase(key);
  anchors_.erase(key);
  decoder->cancel();
  if (programKey_ == key) {
    presentation_->post([](VideoPresentation& p) { p.dropProgram(); });
    programKey_.reset();
  }
  // The lane may already have been anchored to a newer clip. If lane 2 now names "b", releasing
  // "a" must leave that entry alone.
  if (const auto named = laneClip_.find(lane);
      named != laneClip_.end() && named->second == clipId) {
    laneClip_.erase(named);
  }
}

void VideoOutput::anchor(const BridgeVideoIntent& intent, double hostTime) {
  const std::string key = clipKey(intent.lane, intent.clipId);
  const auto decoder = decoderFor(key);
  const auto frames = presentationFrames_.find(key);
  if (!decoder || frames == presentationFrames_.end()) return;
  // From here on the lane stands for this clip, and setProgram finds the clip by lane alone. The
  // anchor is also stored so that a later switch can start from the same position, rate and host
  // time.
  laneClip_[intent.lane] = intent.clipId;
  const Anchor anchor{intent.sourceSeconds, intent.rate, hostTime};
  anchors_[key] = anchor;
  presentation_->post([decoder, frames = frames->second, anchor](VideoPresentation& p) {
    p.reanchor(decoder, frames, anchor.seconds, anchor.rate, anchor.hostTime);
  });
}

void VideoOutput::setProgram(int64_t output) {
  // Hold (-2) and none (-1, or any other negative value) both forget the program key, but they
  // pass different flags to stop and report different lanes.
  if (output == kHoldLane) {
    programKey_.reset();
    presentation_->post([](VideoPresentation& p) { p.stop(false); });
    setProgramLane(kHoldLane);
    return;
  }
  if (output < 0) return clearProgram();
  const auto named = laneClip_.find(output);
  if (named == laneClip_.end()) return clearProgram();
  const std::string key = clipKey(output, named->second);
  const auto decoder = decoderFor(key);
  if (!decoder) return clearProgram();
  // The clip is already on program, so no second switch is posted; changes to its position arrive
  // through anchor. After a hold the key is empty, so choosing the same lane does switch again.
  if (programKey_ == key) return setProgramLane(output);
  const auto anchor = anchors_.find(key);
  const auto frames = presentationFrames_.find(key);
  if (anchor == anchors_.end() || frames == presentationFrames_.end()) return;
  programKey_ = key;
  presentation_->post([decoder, frames = frames->second, a = anchor->second](VideoPresentation& p) {
    p.switchTo(decoder, frames, a.seconds, a.rate, a.hostTime);
  });
  setProgramLane(output);
}

void VideoOutput::clearProgram() {
  // After a hold the key is empty but the lane is -2, so a clear still goes through.
  if (!programKey_ && programLane_ == kNoLane) return;
  programKey_.reset();
  presentation_->post([](VideoPresentation& p) { p.stop(true); });
  setProgramLane(kNoLane);
}

void VideoOutput::setProgramLane(int64_t lane) {
  if (programLane_ == lane) return;
  programLane_ = lane;
  emit changed();
}

void VideoOutput::readyReport(const std::string& key,
                              const std::shared_ptr<FfmpegVideoDecoder>& decoder, bool ok,
                              const std::optional<std::string>& error) {
  // Compares decoders, not just keys, because the same lane and clip may have been prepared again
  // since this one started.
  if (decoderFor(key) != decoder) return;
  bridge_.videoPrimedLane(decoder->lane, decoder->clipId, ok, error);
  // The failure is reported first, then the clip's entries are removed.
  if (!ok) release(decoder->lane, decoder->clipId);
}

void VideoOutput::laterFailure(const std::string& key,
                               const std::shared_ptr<FfmpegVideoDecoder>& decoder,
                               const std::string& text) {
  if (decoderFor(key) != decoder) return;
  // Unlike a failed start, a later failure leaves the clip's entries in place here.
  bridge_.videoFailedLane(decoder->lane, decoder->clipId, text);
}

void VideoOutput::setViewport(const VideoRect& viewport) {
  presentation_->post([viewport](VideoPresentation& p) { p.setViewport(viewport); });
}

QScreen* VideoOutput::windowScreen() const {
  return windowVisible_ && window_ != nullptr ? window_->screen() : nullptr;
}

// Picks the screen whose profile applies, from most to least certain: the one showing the window,
// the chosen one while full screen is on, the last one the window was seen on, the primary, then
// the first. The result is null only when no screen is connected.
QScreen* VideoOutput::syncScreen() const {
  if (QScreen* own = windowScreen()) return own;
  if (fullScreen_) {
    if (QScreen* chosen = screenWithNumber(displayNumber_)) return chosen;
  }
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (lastDisplayUUID_) {
    for (QScreen* screen : screens) {
      if (displayIdentity(*screen).uuid == *lastDisplayUUID_) return screen;
    }
  }
  if (QScreen* primary = QGuiApplication::primaryScreen()) return primary;
  return screens.isEmpty() ? nullptr : screens.first();
}

std::optional<QString> VideoOutput::keyFor(QScreen* screen,
                                           const std::optional<VideoSyncAudioRoute>& route) const {
  std::optional<VideoDisplayIdentity> display;
  if (screen != nullptr) display = displayIdentity(*screen);
  return outputIdentityKey(display, route);
}

VideoSyncSettings VideoOutput::syncSettings(const QString& routingSignature) const {
  std::optional<VideoSyncAudioRoute> route;
  // The route counts only when every part is usable; otherwise the key is built without one. The
  // finite check is needed because infinity would pass the test for a positive rate.
  if (audioSyncRoute && !audioSyncRoute->uid.trimmed().isEmpty() &&
      std::isfinite(audioSyncRoute->sampleRate) && audioSyncRoute->sampleRate > 0 &&
      audioSyncRoute->bufferFrames > 0 && audioSyncRoute->outputChannels > 0 &&
      !routingSignature.trimmed().isEmpty()) {
    route = audioSyncRoute;
    // Only the local copy gets the signature, so this query changes neither the current route nor
    // the selected profile.
    route->routingSignature = routingSignature;
  }
  const std::optional<QString> key = keyFor(syncScreen(), route);
  return syncProfiles_.profile(key).value_or(VideoSyncProfiles::legacyDefaults(settings_));
}

void VideoOutput::refreshSyncProfile() {
  QScreen* screen = syncScreen();
  // The id is updated only while the window is visible, so syncScreen can return to that display
  // after the window is hidden.
  if (QScreen* own = windowScreen()) {
    const QString uuid = displayIdentity(*own).uuid;
    lastDisplayUUID_ = uuid.isEmpty() ? std::nullopt : std::optional(uuid);
  }
  const std::optional<QString> key = keyFor(screen, audioSyncRoute);
  syncProfiles_.select(key);
  const QString name = screen != nullptr && key
                           ? displayName(*screen) + QStringLiteral(" \u00B7 ") + audioSyncName
                           : kUnavailableName;
  if (name != syncProfileName_) {
    syncProfileName_ = name;
    emit changed();
  }
  applySyncProfile();
}

void VideoOutput::applySyncProfile() {
  // While the flag is set, the change handlers still inform the bridge and the PA callback but do
  // not save. Otherwise merely loading a profile would write it back as a user edit. An offset
  // going from 0 to 40 here sends 0.04 s to the bridge and saves nothing.
  applyingSyncProfile_ = true;
  const VideoSyncSettings wanted = syncProfiles_.settings();
  if (offsetMilliseconds_ != wanted.videoOffsetMilliseconds) {
    offsetMilliseconds_ = wanted.videoOffsetMilliseconds;
    emit changed();
    offsetMillisecondsChanged();
  }
  if (paDelayMilliseconds_ != wanted.paDelayMilliseconds) {
    const double old = paDelayMilliseconds_;
    paDelayMilliseconds_ = wanted.paDelayMilliseconds;
    emit changed();
    paDelayMillisecondsChanged(old);
  }
  if (syncProfileIsSaved_ != syncProfiles_.isSaved()) {
    syncProfileIsSaved_ = syncProfiles_.isSaved();
    emit changed();
  }
  applyingSyncProfile_ = false;
}

void VideoOutput::setOffsetMilliseconds(double milliseconds) {
  offsetMilliseconds_ = milliseconds;
  emit changed();
  offsetMillisecondsChanged();
}

void VideoOutput::setPaDelayMilliseconds(double milliseconds) {
  const double old = paDelayMilliseconds_;
  paDelayMilliseconds_ = milliseconds;
  emit changed();
  paDelayMillisecondsChanged(old);
}

void VideoOutput::offsetMillisecondsChanged() {
  const double clamped = clampVideoOffsetMilliseconds(offsetMilliseconds_);
  // An out-of-range value is replaced and the handler runs again, so only the clamped value is
  // saved and sent on. Listeners get a second signal for the correction.
  if (!(clamped == offsetMilliseconds_)) {
    offsetMilliseconds_ = clamped;
    emit changed();
    return offsetMillisecondsChanged();
  }
  if (!applyingSyncProfile_) saveSync();
  bridge_.setVideoOffsetSeconds(offsetMilliseconds_ / 1000);
}

void VideoOutput::paDelayMillisecondsChanged(double old) {
  const double clamped = clampPaDelayMilliseconds(paDelayMilliseconds_);
  if (!(clamped == paDelayMilliseconds_)) {
    paDelayMilliseconds_ = clamped;
    emit changed();
    // The original old value is passed along, so the comparison below spans the whole edit. If the
    // delay was at its limit and a larger one is set, it clamps back to the same number and the
    // callback is not called.
    return paDelayMillisecondsChanged(old);
  }
  if (!applyingSyncProfile_) saveSync();
  if (paDelayMilliseconds_ != old && onPADelayChanged_) onPADelayChanged_(paDelayMilliseconds_);
}

void VideoOutput::saveSync() {
  syncProfiles_.save(clampVideoOffsetMilliseconds(offsetMilliseconds_),
                     clampPaDelayMilliseconds(paDelayMilliseconds_));
  // Saving can change whether the profile counts as saved, so the cached flag is compared
  // afterwards and listeners are told only when it differs.
  if (syncProfileIsSaved_ != syncProfiles_.isSaved()) {
    syncProfileIsSaved_ = syncProfiles_.isSaved();
    emit changed();
  }
}

void VideoOutput::fullScreenChanged() {
  // The choice is stored before the window is updated, and the constructor reads it back at the
  // next launch.
  settings_.setValue(kFullScreenKey, fullScreen_);
  updateWindow();
}

}  // namespace zel
