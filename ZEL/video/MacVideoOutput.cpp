// The output window, its screens and the saved sync profiles are still to
// come: every route syncs with the default profile.

#include "ZEL/video/MacVideoOutput.h"

#include <QCoreApplication>
#include <algorithm>

#include "ZEL/AppSettings.h"

namespace zel {
namespace {

const QString kFullScreenKey = QStringLiteral("zel.videoOutput.fullScreen");
// Negative like kNoLane, so setProgram has to test for it before its general check for negative
// lanes.
constexpr int64_t kHoldLane = -2;
constexpr int64_t kNoLane = -1;

// Lane 3 with clip "a" gives "3/a", so the same clip on two lanes has two decoders and two
// anchors.
std::string clipKey(int64_t lane, const std::string& clipId) {
  return std::to_string(lane) + "/" + clipId;
}

// The queued connection applies even when the caller is already on the main thread, so a task
// never runs inside the call that posts it.
void postToMainThread(std::function<void()> task) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

}  // namespace

void MacVideoEscapeRouter::prune() {
  std::erase_if(operators_, [](const QPointer<QWidget>& window) { return window.isNull(); });
}

// Adding a null window or one already listed changes nothing, so a single removal is enough to
// undo repeated additions.
void MacVideoEscapeRouter::addOperator(QWidget* window) {
  prune();
  if (window == nullptr || isOperator(window)) return;
  operators_.emplace_back(window);
}

void MacVideoEscapeRouter::removeOperator(QWidget* window) {
  std::erase_if(operators_, [window](const QPointer<QWidget>& entry) {
    return entry.isNull() || entry.data() == window;
  });
}

bool MacVideoEscapeRouter::isOperator(const QWidget* window) const {
  return std::any_of(operators_.begin(), operators_.end(),
                     [window](const QPointer<QWidget>& entry) { return entry.data() == window; });
}

int MacVideoEscapeRouter::operatorCount() const {
  return int(std::count_if(operators_.begin(), operators_.end(),
                           [](const QPointer<QWidget>& entry) { return !entry.isNull(); }));
}

// Members are initialised in the order the header declares them: presentation_ copies the clock
// already moved into clock_, and link_ takes the raw pointer of the finished presentation_. Keep
// that order when adding fields.
MacVideoOutput::MacVideoOutput(MacEngineBridge& bridge, QSettings& settings, QObject* parent,
                               MediaClock clock)
    : QObject(parent),
      bridge_(bridge),
      settings_(settings),
      clock_(std::move(clock)),
      presentation_(std::make_unique<MacVideoPresentation>(clock_)),
      link_(std::make_shared<PresentationLink>(presentation_.get())),
      fullScreen_(settingBool(settings, kFullScreenKey).value_or(false)) {}

// Cancelling comes first so the decoders report nothing more. The link holds a raw pointer to the
// presentation and is shared with tasks on decoder queues, so it is detached before the members
// are destroyed.
MacVideoOutput::~MacVideoOutput() {
  for (auto& [key, decoder] : decoders_) decoder->cancel();
  link_->detach();
  presentation_->post([](MacVideoPresentation& p) { p.dropProgram(); });
}

void MacVideoOutput::setFullScreen(bool on) {
  if (fullScreen_ == on) return;
  fullScreen_ = on;
  emit changed();
}

void MacVideoOutput::setOnPADelayChanged(std::function<void(double)> callback) {
  onPADelayChanged_ = std::move(callback);
  if (onPADelayChanged_) onPADelayChanged_(paDelayMilliseconds_);
}

// The clock is read once, so clips anchored in the same batch share one host time and don't drift
// apart by the time the loop takes. Order matters too: a lane must be anchored before it can go on
// program, because anchor() records which clip the lane plays.
void MacVideoOutput::apply(const std::vector<ZELMacVideoIntent>& intents) {
  if (intents.empty()) return;
  const double hostTime = clock_();
  for (const ZELMacVideoIntent& intent : intents) {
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
      // Intents of an unknown kind are passed over and the rest of the batch still runs.
      default:
        break;
    }
  }
}

std::shared_ptr<FfmpegVideoDecoder> MacVideoOutput::decoderFor(const std::string& key) const {
  const auto found = decoders_.find(key);
  return found == decoders_.end() ? nullptr : found->second;
}

// Preparing a key again cancels its earlier decoder and puts a new one with a new frame store in
// its place. The callbacks hold only weak references, so a decoder doesn't keep itself alive
// through them, and a report that arrives after the output has gone does nothing.
void MacVideoOutput::prepare(const ZELMacVideoIntent& intent) {
  const std::string key = clipKey(intent.lane, intent.clipId);
  if (auto previous = decoderFor(key)) previous->cancel();
  auto decoder = FfmpegVideoDecoder::create(intent.lane, intent.clipId, intent.path,
                                            intent.sourceSeconds, intent.sourceOutSeconds,
                                            std::nullopt, postToMainThread);
  decoders_[key] = decoder;
  presentationFrames_[key] = std::make_shared<PresentationFrames>();
  const std::weak_ptr<FfmpegVideoDecoder> weakDecoder = decoder;
  const std::weak_ptr<PresentationLink> link = link_;
  const QPointer<MacVideoOutput> self(this);
  // Runs on the decoder's queue, so it goes through the link rather than this object. The decoder
  // is locked again inside the posted task because it may be gone by the time the presentation
  // runs it.
  decoder->onFrame = [link, weakDecoder] {
    if (auto target = link.lock()) {
      target->post([weakDecoder](MacVideoPresentation& p) {
        if (auto alive = weakDecoder.lock()) p.frameArrived(alive.get());
      });
    }
  };
  decoder->onFailure = [self, weakDecoder, key](const std::string& text) {
    auto alive = weakDecoder.lock();
    if (self && alive) self->laterFailure(key, alive, text);
  };
  if (!windowVisible_) setWindowVisible(true);
  // Must follow the assignment of onFrame and onFailure, which the decoder reads without a lock
  // once started.
  decoder->start([self, weakDecoder, key](bool ok, std::optional<std::string> error) {
    auto alive = weakDecoder.lock();
    if (self && alive) self->readyReport(key, alive, ok, error);
  });
}

void MacVideoOutput::release(int64_t lane, const std::string& clipId) {
  const std::string key = clipKey(lane, clipId);
  const auto found = decoders_.find(key);
  if (found == decoders_.end()) return;
  // Holds the decoder past its removal from the map, so that cancel() below still has an object to
  // work on.
  const std::shared_ptr<FfmpegVideoDecoder> decoder = found->second;
  decoders_.erase(found);
  presentationFrames_.erase(key);
  anchors_.erase(key);
  decoder->cancel();
  if (programKey_ == key) {
    presentation_->post([](MacVideoPresentation& p) { p.dropProgram(); });
    programKey_.reset();
  }
  // The lane may have been anchored to another clip since, and that newer entry has to stay.
  if (const auto named = laneClip_.find(lane); named != laneClip_.end() && named->second == clipId) {
    laneClip_.erase(named);
  }
}

// Ignored for a clip that isn't prepared or was already released. Otherwise it makes the clip its
// lane's current one and stores the anchor, which setProgram later hands to switchTo.
void MacVideoOutput::anchor(const ZELMacVideoIntent& intent, double hostTime) {
  const std::string key = clipKey(intent.lane, intent.clipId);
  const auto decoder = decoderFor(key);
  const auto frames = presentationFrames_.find(key);
  if (!decoder || frames == presentationFrames_.end()) return;
  laneClip_[intent.lane] = intent.clipId;
  const Anchor anchor{intent.sourceSeconds, intent.rate, hostTime};
  anchors_[key] = anchor;
  // Captures the decoder and frames as shared pointers, so a release() before the task runs can't
  // leave it with dangling ones.
  presentation_->post([decoder, frames = frames->second, anchor](MacVideoPresentation& p) {
    p.reanchor(decoder, frames, anchor.seconds, anchor.rate, anchor.hostTime);
  });
}

// A lane of zero or more shows the clip last anchored on it, the hold value stops without clearing
// the program lane to none, and other negative values or a lane without a decoder clear the
// program.
void MacVideoOutput::setProgram(int64_t output) {
  if (output == kHoldLane) {
    // With the key gone, programming the same clip again performs a full switchTo instead of
    // taking the shortcut below.
    programKey_.reset();
    presentation_->post([](MacVideoPresentation& p) { p.stop(false); });
    setProgramLane(kHoldLane);
    return;
  }
  if (output < 0) return clearProgram();
  const auto named = laneClip_.find(output);
  if (named == laneClip_.end()) return clearProgram();
  const std::string key = clipKey(output, named->second);
  const auto decoder = decoderFor(key);
  if (!decoder) return clearProgram();
  // The clip is already on program, and any new timing has reached the presentation through
  // anchor(), so there is nothing to switch.
  if (programKey_ == key) return setProgramLane(output);
  const auto anchor = anchors_.find(key);
  const auto frames = presentationFrames_.find(key);
  if (anchor == anchors_.end() || frames == presentationFrames_.end()) return;
  programKey_ = key;
  presentation_->post(
      [decoder, frames = frames->second, a = anchor->second](MacVideoPresentation& p) {
        p.switchTo(decoder, frames, a.seconds, a.rate, a.hostTime);
      });
  setProgramLane(output);
}

void MacVideoOutput::clearProgram() {
  // After a hold the key is empty but the lane is -2, so clearing still goes ahead; only a program
  // that is already clear returns here.
  if (!programKey_ && programLane_ == kNoLane) return;
  programKey_.reset();
  presentation_->post([](MacVideoPresentation& p) { p.stop(true); });
  setProgramLane(kNoLane);
}

void MacVideoOutput::setProgramLane(int64_t lane) {
  if (programLane_ == lane) return;
  programLane_ = lane;
  emit changed();
}

void MacVideoOutput::readyReport(const std::string& key,
                                 const std::shared_ptr<FfmpegVideoDecoder>& decoder, bool ok,
                                 const std::optional<std::string>& error) {
  // Compares the decoder itself, not just the key: after a release and a new prepare of the same
  // clip, a late report from the old decoder is dropped.
  if (decoderFor(key) != decoder) return;
  bridge_.videoPrimedLane(decoder->lane, decoder->clipId, ok, error);
  // A clip that couldn't be opened is removed after the bridge has been told.
  if (!ok) release(decoder->lane, decoder->clipId);
}

void MacVideoOutput::laterFailure(const std::string& key,
                                  const std::shared_ptr<FfmpegVideoDecoder>& decoder,
                                  const std::string& text) {
  // Same test as in readyReport, but here the decoder stays in the map until an intent releases or
  // replaces it.
  if (decoderFor(key) != decoder) return;
  bridge_.videoFailedLane(decoder->lane, decoder->clipId, text);
}

void MacVideoOutput::setViewport(const VideoRect& viewport) {
  presentation_->post([viewport](MacVideoPresentation& p) { p.setViewport(viewport); });
}

MacVideoSyncSettings MacVideoOutput::syncSettings(const QString&) const {
  return {};
}

// Without an audio route the signature "external" is used. The new delay is stored before the
// signal and the callback, so listeners that read it back see the new value.
void MacVideoOutput::refreshSyncProfile() {
  const MacVideoSyncSettings profile =
      syncSettings(audioSyncRoute ? audioSyncRoute->routingSignature : QStringLiteral("external"));
  if (profile.paDelayMilliseconds == paDelayMilliseconds_) return;
  paDelayMilliseconds_ = profile.paDelayMilliseconds;
  emit changed();
  if (onPADelayChanged_) onPADelayChanged_(paDelayMilliseconds_);
}

// The only place that saves the choice; setFullScreen changes just the state in memory.
void MacVideoOutput::fullScreenChanged() {
  settings_.setValue(kFullScreenKey, fullScreen_);
}

void MacVideoOutput::setWindowVisible(bool visible) {
  if (windowVisible_ == visible) return;
  windowVisible_ = visible;
  emit changed();
}

}  // namespace zel
