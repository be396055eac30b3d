// The waveform view's state: the per-frame redraw test, the smoothed
// playhead, the time computations and the two gestures. The drawing itself
// is in WaveformDrawing.cpp.

#include "ZEL/window/WaveformView.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

namespace zel {
namespace {

// Longest step the prediction takes between frames: after a stall the picture moves on by at most
// 50 ms of audio at the deck's rate.
constexpr double kMaxFrameSeconds = 0.05;
// At 48000 Hz this is 1440 frames. The two values below make the pull 2% of the distance, capped
// at 12 frames, so the cap takes over from a distance of 600 frames.
constexpr double kJumpSeconds = 0.03;        // further off than this is taken at once
constexpr double kPullShare = 0.02;          // of the distance, per frame
constexpr double kMaxPullSeconds = 0.00025;  // a quarter of a millisecond of audio
constexpr double kMinRateFactor = 0.05;
constexpr double kMinPinchDivisor = 0.05;
constexpr double kMaxSpanSeconds = 960;
constexpr double kFallbackSampleRate = 48000;

bool moving(const BridgeDeck& deck) {
  return deck.state == BridgeDeckStatePlaying || deck.cuePreviewing || deck.slipActive ||
         deck.jogging;
}

// Narrower than moving(): a jogged deck, or one with only slip active, repaints but shows the raw
// playhead, as its position is not predicted from its rate.
bool extrapolating(const BridgeDeck& deck) {
  return (deck.state == BridgeDeckStatePlaying || deck.cuePreviewing) && !deck.jogging;
}

double direction(const BridgeDeck& deck) {
  return deck.reverse || deck.slipReverse ? -1.0 : 1.0;
}

// Exact, and a NaN on either side is a change.
template <typename T>
bool differs(T a, T b) {
  return !(a == b);
}

}  // namespace

WaveformView::WaveformView(QWidget* parent) : QWidget(parent) {
  // Qt then leaves the old pixels in place before a paint, so paintEvent must cover the whole
  // widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_AcceptTouchEvents);
}

BridgeDeck WaveformView::deckRecord() const {
  if (!engine || deckIndex < 0 || deckIndex >= EngineModel::kDecks) return BridgeDeck{};
  return engine->snapshot().decks[deckIndex];
}

const BridgeWaveform* WaveformView::detailWaveform() const {
  if (!engine || deckIndex < 0 || deckIndex >= EngineModel::kDecks) return nullptr;
  const std::optional<BridgeWaveform>& waveform = engine->waveform(deckIndex);
  return waveform ? &*waveform : nullptr;
}

uint64_t WaveformView::waveformGeneration() const {
  if (!engine || deckIndex < 0 || deckIndex >= EngineModel::kDecks) return 0;
  return engine->waveformGeneration(deckIndex);
}

double WaveformView::sampleRate() const {
  if (!engine || deckIndex < 0 || deckIndex >= EngineModel::kDecks) return 0;
  return engine->sourceSampleRate(deckIndex);
}

void WaveformView::frameDidAdvance() {
  if (!engine) return;
  const BridgeDeck deck = deckRecord();
  const uint64_t generation = waveformGeneration();
  // Runs on each frame, repaint or not, so the next prediction starts from a recent tick and raw
  // playhead.
  updateDisplayPlayhead(deck, generation);
  const bool changed = deck.hotCueMask != lastCueMask_ || deck.looping != lastLooping_ ||
                       differs(deck.loopInSeconds, lastLoopIn_) ||
                       differs(deck.loopOutSeconds, lastLoopOut_) || generation != lastGeneration_;
  lastCueMask_ = deck.hotCueMask;
  lastLooping_ = deck.looping;
  lastLoopIn_ = deck.loopInSeconds;
  lastLoopOut_ = deck.loopOutSeconds;
  lastGeneration_ = generation;
  // Taken before the member is overwritten, or the comparison below would never see a change.
  const double previous = lastPlayhead_;
  lastPlayhead_ = deck.playhead;
  // A moving deck repaints even when its raw playhead stands still, since the displayed one is
  // predicted onwards.
  if (changed || moving(deck) || differs(deck.playhead, previous)) update();
}

// Advances the shown playhead by elapsed time and rate, then nudges it towards the engine's value
// so that uneven playhead updates don't show as jitter. At 48000 Hz and rate 1, 16 ms after
// showing frame 100000 the prediction is 100768; a raw playhead of 100868 is 100 frames ahead, so
// 2% of that gives 100770.
double WaveformView::updateDisplayPlayhead(const BridgeDeck& deck, uint64_t generation) {
  const double now = engine ? engine->mediaNow() : 0;
  const double sr = sampleRate();
  const bool extrapolate = extrapolating(deck) && sr > 0;
  double result = deck.playhead;
  // Without a usable previous step (first frame, new generation, deck not extrapolating, unknown
  // sample rate) the raw playhead is taken as it is.
  if (displayPlayhead_ && generation == displayGeneration_ && extrapolate && displayTick_ > 0) {
    const double dt = std::clamp(now - displayTick_, 0.0, kMaxFrameSeconds);
    const double predicted = *displayPlayhead_ + dt * sr * deck.rate * direction(deck);
    // A short loop can jump back by less than kJumpSeconds, 20 ms for example, and would then be
    // pulled over slowly, so a raw playhead that falls in a forward loop counts as a jump at
    // whatever distance.
    const bool forwardLoopJumpedBack =
        deck.looping && !deck.reverse && !deck.slipReverse && deck.playhead < displayRawPlayhead_;
    // An unchanged raw playhead brings no new position; pulling towards it would hold the picture
    // back.
    if (deck.playhead == displayRawPlayhead_) {
      result = predicted;
    } else if (forwardLoopJumpedBack || std::fabs(deck.playhead - predicted) > kJumpSeconds * sr) {
      result = deck.playhead;
    } else {
      const double limit = kMaxPullSeconds * sr;
      result = predicted + std::clamp(kPullShare * (deck.playhead - predicted), -limit, limit);
    }
    // Prediction may run past either end of the track.
    if (deck.lengthFrames > 0) result = std::clamp(result, 0.0, double(deck.lengthFrames));
  }
  displayPlayhead_ = result;
  // The raw value is kept beside the smoothed one because the next step tests for a new or fallen
  // engine playhead, not for a difference from what was shown.
  displayRawPlayhead_ = deck.playhead;
  displayTick_ = now;
  displayGeneration_ = generation;
  return result;
}

// Frames the picture moved on since the last smoothing step.
double WaveformView::extrapolation(const BridgeDeck& deck) const {
  // Stores nothing, so a paint can ask repeatedly between two smoothing steps without adding the
  // same time twice.
  if (!engine || !extrapolating(deck) || displayTick_ <= 0) return 0;
  const double dt = std::clamp(engine->mediaNow() - displayTick_, 0.0, kMaxFrameSeconds);
  return dt * sampleRate() * deck.rate * direction(deck);
}

double WaveformView::displayPlayheadSeconds(const BridgeDeck& deck) const {
  if (!engine) return 0;
  const double sr = sampleRate();
  // With no sample rate, frames can't be turned into seconds directly, so the playhead's share of
  // the track is applied to the waveform's length: a quarter of the way through 30000 columns at
  // 150 per second is 50 s.
  if (sr > 0) return (displayPlayhead_.value_or(deck.playhead) + extrapolation(deck)) / sr;
  const BridgeWaveform* waveform = detailWaveform();
  if (waveform && waveform->columnsPerSecond() > 0 && waveform->columnCount() > 0 &&
      deck.lengthFrames > 0) {
    return deck.playhead / double(deck.lengthFrames) *
           (double(waveform->columnCount()) / waveform->columnsPerSecond());
  }
  return 0;
}

double WaveformView::trackSeconds(const BridgeDeck& deck, const BridgeWaveform* waveform) const {
  const double sr = sampleRate();
  if (engine && sr > 0 && deck.lengthFrames > 0) return double(deck.lengthFrames) / sr;
  return fallbackTrackSeconds(deck, waveform);
}

// Prefers the waveform's own length, then the deck's frames at the device rate, then at 48000 Hz.
// The floor of 1 keeps a zero device rate from dividing.
double WaveformView::fallbackTrackSeconds(const BridgeDeck& deck,
                                          const BridgeWaveform* waveform) const {
  if (waveform && waveform->columnCount() > 0 && waveform->columnsPerSecond() > 0) {
    return double(waveform->columnCount()) / waveform->columnsPerSecond();
  }
  double rate = kFallbackSampleRate;
  if (engine && engine->device()) rate = std::max(1.0, engine->device()->sampleRate);
  return double(deck.lengthFrames) / rate;
}

// Track seconds that pass per second of listening, so the strip spans the same listening time at
// different tempos. A synced follower takes the session tempo: 126 over a 120 bpm deck is 1.05,
// and 8 seconds across cover 8.4 of the track. Factors of 0.05 or less, and NaN, become 1.
double WaveformView::rateFactor(const BridgeDeck& deck) const {
  double factor = std::fabs(deck.userRate);
  const bool follower = deck.syncEnabled && !deck.isSyncMaster && deck.hasBeatgrid && deck.bpm > 0;
  if (follower && engine && engine->snapshot().sessionBpm > 0) {
    factor = engine->snapshot().sessionBpm / deck.bpm;
  }
  return factor > kMinRateFactor ? factor : 1.0;
}

double WaveformView::trackSecondsAcross(const BridgeDeck& deck) const {
  return rateFactor(deck) * secondsAcross;
}

double WaveformView::currentTrackSeconds() const {
  if (!engine) return 0;
  return trackSeconds(deckRecord(), detailWaveform());
}

// The magnification is the total since the gesture began, applied to the span held at that moment.
// From 8 s, a total of 1 gives 4 s and -0.5 gives 16 s; applying it to the current span would
// compound it with each event.
void WaveformView::pinch(GestureState state, double magnification) {
  if (state == GestureState::Began) pinchAnchor = secondsAcross;
  if (state == GestureState::Began || state == GestureState::Changed) {
    isPinching = true;
    const double candidate =
        std::max(1.0, pinchAnchor / std::max(kMinPinchDivisor, 1 + magnification));
    const double duration = currentTrackSeconds();
    // The span may not exceed the track, nor 960 s. A track of a second or less sets no limit,
    // which keeps the span at 1 s or more.
    const double limit = duration > 1 ? std::min(duration, kMaxSpanSeconds) : kMaxSpanSeconds;
    const double span = std::min(limit, candidate);
    if (std::isfinite(span) && span != secondsAcross) {
      secondsAcross = span;
      update();
    }
  } else {
    isPinching = false;
  }
  // Called for each state, the end included, even when the span stayed the same.
  if (onSecondsAcrossChanged) onSecondsAcrossChanged(secondsAcross);
}

// The translation is the movement since the previous event. Steps add up in scrubPlayhead_ rather
// than on the snapshot's playhead, so playback during the drag doesn't shift the target.
void WaveformView::scrub(GestureState state, QPointF translation) {
  if (!engine) return;
  const double extent = axis.isHorizontal() ? width() : height();
  if (extent <= 0) return;
  const BridgeDeck deck = deckRecord();
  if (deck.state == BridgeDeckStateEmpty || deck.lengthFrames <= 0) return;
  if (state == GestureState::Began) scrubPlayhead_ = deck.playhead;
  if (state == GestureState::Cancelled) {
    scrubPlayhead_.reset();
    return;
  }
  const bool ended = state == GestureState::Ended;
  // A press or release without movement neither seeks nor focuses the deck.
  if (translation.isNull()) {
    if (ended) scrubPlayhead_.reset();
    return;
  }
  // The sign makes the picture follow the pointer: on a horizontal strip with grows set, dragging
  // left brings later audio to the playhead.
  const double drag = axis.isHorizontal() ? (axis.grows ? -translation.x() : translation.x())
                                          : (axis.grows ? translation.y() : -translation.y());
  // With 8 s across 800 points at factor 1, a 100 point drag is 1 s; in a 200 s track of 9600000
  // frames that moves the target 48000 frames.
  const double deltaSeconds = secondsAcross * rateFactor(deck) / extent * drag;
  const double duration = std::max(1.0, trackSeconds(deck, detailWaveform()));
  const double length = double(deck.lengthFrames);
  double target = scrubPlayhead_.value_or(deck.playhead) + deltaSeconds / duration * length;
  target = std::isfinite(target) ? std::clamp(target, 0.0, length) : 0.0;
  scrubPlayhead_ = target;
  engine->focusDeck(deckIndex);
  engine->bridge().setPlayhead(target, deckIndex);
  update();
  if (ended) scrubPlayhead_.reset();
}

bool WaveformView::event(QEvent* event) {
  // Another screen may bring another device pixel ratio.
  if (event->type() == QEvent::ScreenChangeInternal) update();
  // Everything else goes to QWidget, which also dispatches to the mouse and resize handlers below.
  if (event->type() != QEvent::NativeGesture) return QWidget::event(event);
  const auto* gesture = static_cast<QNativeGestureEvent*>(event);
  switch (gesture->gestureType()) {
    case Qt::BeginNativeGesture:
      pinchMagnification_ = 0;
      pinch(GestureState::Began, 0);
      return true;
    case Qt::ZoomNativeGesture:
      // Each zoom event carries only its increment, while pinch() expects the total. A zoom that
      // arrives with no pinch running starts one.
      pinchMagnification_ += gesture->value();
      pinch(isPinching ? GestureState::Changed : GestureState::Began, pinchMagnification_);
      return true;
    case Qt::EndNativeGesture:
      if (isPinching) pinch(GestureState::Ended, pinchMagnification_);
      return true;
    default:
      return QWidget::event(event);
  }
}

void WaveformView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  scrubbing_ = true;
  lastDragPoint_ = event->position();
  // The empty translation only records the deck's playhead as the drag's starting point.
  scrub(GestureState::Began, {});
}

void WaveformView::mouseMoveEvent(QMouseEvent* event) {
  if (!scrubbing_) return QWidget::mouseMoveEvent(event);
  const QPointF moved = event->position() - lastDragPoint_;
  // Moved on each time so that no stretch of the drag is counted twice.
  lastDragPoint_ = event->position();
  scrub(GestureState::Changed, moved);
}

void WaveformView::mouseReleaseEvent(QMouseEvent* event) {
  if (!scrubbing_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  scrubbing_ = false;
  const QPointF moved = event->position() - lastDragPoint_;
  scrub(GestureState::Ended, moved);
}

void WaveformView::resizeEvent(QResizeEvent* event) {
  const QSize old = event->oldSize();
  const QSize now = event->size();
  if (std::abs(old.width() - now.width()) >= 1 || std::abs(old.height() - now.height()) >= 1) {
    update();
  }
}

}  // namespace zel
