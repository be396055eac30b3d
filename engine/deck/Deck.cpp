#include "engine/deck/Deck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <utility>

#include "engine/stretch/RubberBandStretcher.h"
#include "engine/stretch/WsolaStretcher.h"

namespace zel {

namespace {

template <typename Stretcher>
std::unique_ptr<ITimeStretcher> makeStretcher() {
  return std::make_unique<Stretcher>();
}

void clearStereo(float* out, int32_t frames) {
  if (out != nullptr && frames > 0) std::memset(out, 0, sizeof(float) * 2 * frames);
}

// Tries one maker: a stretcher that throws while it is built or prepared, or
// reports failure, is destroyed and the caller moves on.
std::unique_ptr<ITimeStretcher> tryStretcher(std::unique_ptr<ITimeStretcher> (*make)(),
                                             int32_t maxFrames, int32_t variant,
                                             double sampleRate) {
  if (make == nullptr) return nullptr;
  try {
    std::unique_ptr<ITimeStretcher> stretcher = make();
    if (stretcher && stretcher->prepare(maxFrames, variant, sampleRate)) return stretcher;
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

// ---- Set-up ---------------------------------------------------------------

StretcherMakers defaultStretcherMakers() {
  return {&makeStretcher<RubberBandStretcher>, &makeStretcher<WsolaStretcher>};
}

void Deck::prepare(int32_t maxFrames, int32_t variant, double sampleRate) {
  prepare(maxFrames, variant, sampleRate, defaultStretcherMakers());
}

void Deck::prepare(int32_t maxFrames, int32_t variant, double sampleRate,
                   const StretcherMakers& makers) {
  // A device reopened mid-track: what the old stretcher held was never heard.
  takeBackStretchedAudio();
  sampleRate_ = sampleRate;
  maxFrames_ = maxFrames;
  variant_ = variant;
  std::unique_ptr<ITimeStretcher> stretcher =
      tryStretcher(makers.primary, maxFrames, variant, sampleRate);
  if (!stretcher) stretcher = tryStretcher(makers.fallback, maxFrames, variant, sampleRate);
  int64_t maxInput = 0;
  if (stretcher) {
    stretcher->setRatio(ITimeStretcher::kMaxRatio);
    maxInput = int64_t{stretcher->inputFramesFor(maxFrames)} + kStretchInputSlack;
    stretcher->setRatio(1.0);
    stretcher->reset();
  }
  maxStretchInput_ = static_cast<int32_t>(std::min<int64_t>(maxInput, INT32_MAX / 4));
  stretcherInput_.assign(2 * static_cast<size_t>(maxStretchInput_), 0.0f);
  stretcher_ = std::move(stretcher);
  readBufferFrames_ = 2 * maxStretchInput_ + 8;
  readBuffer_.assign(2 * static_cast<size_t>(readBufferFrames_), 0.0f);
  pathFade_.assign(2 * static_cast<size_t>(kPathFadeFrames), 0.0f);
  trail_.prepare();
  strip_.prepare(sampleRate);
  stemMix_.prepare(sampleRate);
  controls_.prepare(sampleRate);
  stretcherActive_ = false;
  stretchLatency_ = 0.0;
  playedOn_ = false;
}

// ---- Commands -------------------------------------------------------------

void Deck::dispatch(const Command& command) {
  if (command.type == SET_RATE && std::isfinite(command.value)) ++rateCommandCount_;
  controls_.dropLeaseJog(command);
  apply(command);
}

void Deck::apply(const Command& command) {
  if (controls_.apply(command)) return;
  const double value = command.value;
  switch (command.type) {
    case LOAD:
      load(command.asset);
      break;
    case UNLOAD:
      unload();
      break;
    case ATTACH_STEMS:
      attachStems(command.asset);
      break;
    case SET_PLAYHEAD:
      seek(value);
      break;
    case SET_RATE:
      setRate(value);
      break;
    case SET_KEYLOCK:
      keylock_ = value != 0.0;
      break;
    case SET_CUE:
      cueEnabled_ = value != 0.0;
      break;
    case SET_KEY_SHIFT:
      setKeyShift(value);
      break;
    case SET_TRIM:
      strip_.setTrim(value);
      break;
    case SET_FADER:
      strip_.setFader(value);
      break;
    case SET_EQ_LOW:
      strip_.setEqLow(value);
      break;
    case SET_EQ_MID:
      strip_.setEqMid(value);
      break;
    case SET_EQ_HIGH:
      strip_.setEqHigh(value);
      break;
    case SET_STEM_DRUMS:
      stemMix_.setStemGain(0, value);
      break;
    case SET_STEM_BASS:
      stemMix_.setStemGain(1, value);
      break;
    case SET_STEM_VOCALS:
      stemMix_.setStemGain(2, value);
      break;
    case SET_STEM_OTHER:
      stemMix_.setStemGain(3, value);
      break;
    case SET_STEMS:
      stemMix_.setEnabled(value != 0.0);
      break;
    default:
      break;
  }
}

void Deck::bumpLoadGeneration() {
  loadGeneration_ = nextGeneration(loadGeneration_);
}

void Deck::load(TrackAsset* asset) {
  bumpLoadGeneration();
  if (asset != asset_) {
    retiredAsset_ = asset_;
    asset_ = asset;
    source_ = asset != nullptr ? asset->source.get() : nullptr;
  }
  playhead_ = 0.0;
  if (asset_ != nullptr && source_ != nullptr && source_->sampleRate() > 0.0) {
    playhead_ = clampToTrack(mainCueSeconds(asset_->cues) * source_->sampleRate());
  }
  state_ = source_ != nullptr ? DeckState::Ready : DeckState::Empty;
  controls_.resetForLoad();
  strip_.clearFilterMemories();
  resetStretcher();
  playedOn_ = false;
  clearPlaybackModes();
  key_ = asset_ != nullptr ? asset_->keyIndex : int8_t{-1};
  keyMinor_ = asset_ != nullptr && asset_->keyMinor;
}

void Deck::unload() {
  bumpLoadGeneration();
  retiredAsset_ = asset_;
  playhead_ = 0.0;
  state_ = DeckState::Empty;
  asset_ = nullptr;
  source_ = nullptr;
  controls_.resetForLoad();
  resetStretcher();
  playedOn_ = false;
  clearPlaybackModes();
  key_ = -1;
  keyMinor_ = false;
}

// What a new track (or none) starts without: key shift, key sync and the rate
// pick-up (reverse and slip end with the controls).
void Deck::clearPlaybackModes() {
  if (keyShift_ != 0) {
    keyShift_ = 0;
    pitchFactor_ = 1.0;
    resetStretcher();
  }
  keySync_ = false;
  pickupLock_ = false;
}

// Stems arrive as a whole new asset of the same track; anything else goes back
// untouched. The loaded asset itself offered again stays where it is, since
// handing it back would free the asset the deck plays.
void Deck::attachStems(TrackAsset* offered) {
  if (offered == nullptr || offered == asset_) return;
  const SampleSource* stems = offered->source.get();
  const bool fits = asset_ != nullptr && source_ != nullptr && stems != nullptr &&
                    offered->trackId == asset_->trackId &&
                    stems->frameCount() == source_->frameCount() &&
                    stems->sampleRate() == source_->sampleRate();
  if (!fits) {
    retiredAsset_ = offered;
    return;
  }
  retiredAsset_ = asset_;
  asset_ = offered;
  source_ = offered->source.get();
}

void Deck::setRate(double value) {
  if (!std::isfinite(value)) return;
  const double v = std::clamp(value, kMinRate, kMaxRate);
  if (pickupLock_ && std::fabs(v - userRate_) > kPickupWindow) return;
  pickupLock_ = false;
  userRate_ = v;
  updateRate();
}

void Deck::handOverRate() {
  ++rateCommandCount_;
  userRate_ = rate_;
  pickupLock_ = true;
}

void Deck::setSyncRate(double ratio) {
  syncRate_ = ratio > 0.0 ? ratio : 0.0;
  updateRate();
}

void Deck::updateRate() {
  rate_ = std::clamp(syncRate_ > 0.0 ? syncRate_ : userRate_, kMinRate, kMaxRate);
}

void Deck::setKeyShift(double semitones) {
  if (std::isnan(semitones)) return;
  const auto shift = static_cast<int32_t>(
      std::clamp(std::round(semitones), double{-kMaxKeyShift}, double{kMaxKeyShift}));
  if (shift == keyShift_) return;
  keySync_ = false;
  keyShift_ = shift;
  pitchFactor_ = shift == 0 ? 1.0 : std::exp2(shift / 12.0);
  takeBackStretchedAudio();
}

void Deck::seek(double position) {
  if (source_ == nullptr || std::isnan(position)) return;
  const double target = clampToTrack(position);
  playedOn_ = false;
  if (skipWithinStretcher(target)) return;
  playhead_ = target;
  resetStretcher();
}

// A jump forward into the audio the stretcher already holds (a quantised
// start's lateness, a small sync correction) drops the output before it
// rather than starting the stretcher afresh.
bool Deck::skipWithinStretcher(double target) {
  if (trail_.empty() || !(trailSpeed_ > 0.0)) return false;
  const double audible = audiblePosition();
  const double skipped = (target - audible) / trailSpeed_;
  const double held = stretcher_->buffered();
  if (skipped < 0.0 || skipped > held) return false;
  if (std::fabs(trail_.positionBefore(held - skipped) - target) > kSkipTolerance) return false;
  if (!stretcher_->skip(skipped)) return false;
  if (readAhead_) playhead_ = target;
  return true;
}

void Deck::seekBy(double delta) {
  if (delta == 0.0 || source_ == nullptr) return;
  seek(audiblePosition() + delta);
}

double Deck::clampToTrack(double position) const {
  if (source_ == nullptr || std::isnan(position)) return 0.0;
  return std::clamp(position, 0.0, static_cast<double>(source_->frameCount()));
}

TrackAsset* Deck::takeRetiredAsset() {
  return std::exchange(retiredAsset_, nullptr);
}

// ---- Swap -----------------------------------------------------------------

void Deck::swap(Deck& other) {
  if (&other == this) return;
  controls_.endHoldsForSwap();
  other.controls_.endHoldsForSwap();
  bumpLoadGeneration();
  other.bumpLoadGeneration();
  const double audible = audiblePosition();
  const double otherAudible = other.audiblePosition();
  std::swap(state_, other.state_);
  std::swap(asset_, other.asset_);
  std::swap(source_, other.source_);
  std::swap(userRate_, other.userRate_);
  std::swap(syncRate_, other.syncRate_);
  std::swap(pickupLock_, other.pickupLock_);
  std::swap(keylock_, other.keylock_);
  std::swap(keyShift_, other.keyShift_);
  std::swap(pitchFactor_, other.pitchFactor_);
  std::swap(keySync_, other.keySync_);
  std::swap(key_, other.key_);
  std::swap(keyMinor_, other.keyMinor_);
  controls_.swapCueState(other.controls_);
  continueAt(otherAudible);
  other.continueAt(audible);
}

// After a swap: at the position the content had on its old deck, with fresh
// filters and path choice.
void Deck::continueAt(double position) {
  if (source_ != nullptr) {
    seek(position);
  } else {
    playhead_ = 0.0;
    resetStretcher();
  }
  strip_.clearFilterMemories();
  stretcherActive_ = false;
  updateRate();
}

// ---- Render ---------------------------------------------------------------

bool Deck::render(float* out, float* cueOut, int32_t frames) {
  clearStereo(cueOut, frames);
  if (!renderable(frames)) {
    playedOn_ = false;
    clearStereo(out, frames);
    strip_.clearPeaks();
    if (frames > 0) controls_.countDown(frames);
    return false;
  }
  const double speedRatio = sourceSpeedRatio();
  const JogMotion motion = controls_.beginBlock(frames, speedRatio);
  if (silentBlock(motion)) {
    renderSilence(out, frames, speedRatio);
    return false;
  }
  const bool stretch = wantsStretcher(motion);
  const int32_t fade =
      playedOn_ && stretch != stretcherActive_ ? std::min(frames, kPathFadeFrames) : 0;
  if (fade > 0) renderLeavingPath(fade);
  choosePath(stretch);
  const bool reachedEnd = stretch ? renderStretched(out, frames, setStretchRatio(speedRatio))
                                  : renderPlain(out, frames, speedRatio, motion);
  if (fade > 0) fadeInOverLeavingPath(out, fade);
  strip_.process(out, cueOut, frames);
  finishBlock(frames, speedRatio);
  playedOn_ = true;
  if (reachedEnd) state_ = DeckState::Paused;
  return true;
}

// A deck that plays on from one path into the other (off unity tempo, key
// lock turned off, a touched platter) would step where the stretched and the
// plain signal meet out of phase: the path it leaves plays the first frames
// of the block on, from the same place and at the speed it had, for the other
// to fade in over.
void Deck::renderLeavingPath(int32_t frames) {
  const double audible = audiblePosition();
  if (stretcherActive_) {
    renderStretched(pathFade_.data(), frames, trailSpeed_);
    playhead_ = audible;
    resetStretcher();
    stretcherActive_ = false;
  } else {
    readAtSpeed(pathFade_.data(), frames, plainSpeed_);
    playhead_ = audible;
  }
}

void Deck::fadeInOverLeavingPath(float* out, int32_t frames) const {
  for (int32_t i = 0; i < frames; ++i) {
    const auto in = static_cast<float>(
        0.5 - 0.5 * std::cos(std::numbers::pi * (static_cast<double>(i) + 0.5) / frames));
    for (int ch = 0; ch < 2; ++ch) {
      const float leaving = pathFade_[2 * static_cast<size_t>(i) + ch];
      float& sample = out[2 * i + ch];
      sample = leaving + (sample - leaving) * in;
    }
  }
}

int32_t Deck::expectedBursts(int32_t frames) const {
  if (!renderable(frames) || !wantsStretcher(JogMotion{})) return 0;
  if (state_ == DeckState::Playing) return stretcher_->expectedBursts(frames);
  const bool wantsInput = stretcher_->preRollFrames() > 0 || stretcher_->aheadFramesWanted() > 0;
  return primingTurn(standingBlocks_ + 1) && wantsInput ? 1 : 0;
}

bool Deck::renderable(int32_t frames) const {
  return source_ != nullptr && frames > 0 && readBufferFrames_ >= 2 && stretcher_ != nullptr;
}

bool Deck::silentBlock(const JogMotion& motion) const {
  return motion.held || (!motion.any() && state_ != DeckState::Playing);
}

void Deck::renderSilence(float* out, int32_t frames, double speedRatio) {
  playedOn_ = false;
  if (stretcherActive_) {
    takeBackStretchedAudio();
    stretcherActive_ = false;
  }
  primeWhileStanding(speedRatio);
  clearStereo(out, frames);
  strip_.clearPeaks();
  finishBlock(frames, speedRatio);
}

// Work done after every block, silent or not: slip runs on, jog movements count down.
void Deck::finishBlock(int32_t frames, double speedRatio) {
  controls_.endBlock(frames, speedRatio);
}

double Deck::sourceSpeedRatio() const {
  const double sourceRate = source_->sampleRate();
  if (!(sourceRate > 0.0) || !(sampleRate_ > 0.0)) return 1.0;
  return sourceRate / sampleRate_;
}

// Key lock needs the stretcher only off unity tempo; the two thresholds keep a
// rate that hovers near unity from flipping paths every block. A deck that
// plays on keeps the stretcher through unity tempo: its output has drifted in
// phase from the plain signal, so leaving would step. Once the deck stops or
// jumps, it chooses again.
bool Deck::wantsStretcher(const JogMotion& motion) const {
  if (playsBackwards() || motion.any()) return false;
  if (keyShift_ != 0) return true;
  if (!keylock_) return false;
  if (stretcherActive_ && playedOn_) return true;
  const double deviation = stretcherActive_ ? kStretchOffDeviation : kStretchOnDeviation;
  return std::fabs(rate_ - 1.0) > deviation;
}

// What was read ahead while the deck stood is where the stretcher starts from.
void Deck::choosePath(bool stretch) {
  if (stretch == stretcherActive_) return;
  if (!(stretch && readAhead_)) takeBackStretchedAudio();
  stretcherActive_ = stretch;
}

// The pitch the stretcher path reads at. Where the stretcher cannot reach the
// tempo at the pitch asked (rate 4 a fifth down), the pitch gives way, never
// the tempo.
double Deck::stretchPitch() const {
  const double pitch = (keylock_ ? 1.0 : rate_) * pitchFactor_;
  return std::clamp(pitch, rate_ / ITimeStretcher::kMaxRatio, rate_ / ITimeStretcher::kMinRatio);
}

// The stretcher changes tempo by its ratio while the read speed alone sets the
// pitch. True once the last frame of the track has been heard.
bool Deck::renderStretched(float* out, int32_t frames, double readSpeed) {
  if (readAhead_) takeUpReadAhead(readSpeed);
  dropAudioBeyondLoop();
  preRollStretcher(readSpeed);
  const int32_t inputFrames = boundedStretchInput(stretcher_->inputFramesFor(frames), readSpeed);
  if (inputFrames > 0) feedStretcher(inputFrames, readSpeed);
  stretcher_->process(stretcherInput_.data(), inputFrames, out, frames);
  const double held = stretcher_->buffered();
  trail_.forgetBefore(held);
  stretchLatency_ = readSpeed * held;
  if (!playedOut() || audiblePosition() < static_cast<double>(source_->frameCount())) {
    return false;
  }
  resetStretcher();  // everything held has been heard: at rest on the last frame
  return true;
}

// Sets the stretcher's ratio for the rate; returns the speed its input is
// read at, which alone sets the pitch.
double Deck::setStretchRatio(double speedRatio) {
  const double pitch = stretchPitch();
  stretcher_->setRatio(rate_ / pitch);
  return speedRatio * pitch;
}

// Input frames the stretcher buffer and the read window can take at once.
int32_t Deck::boundedStretchInput(int64_t frames, double readSpeed) const {
  int64_t bounded = std::clamp<int64_t>(frames, 0, maxStretchInput_);
  if (readSpeed > 0.0) {
    bounded = std::min(bounded, static_cast<int64_t>((readBufferFrames_ - 4) / readSpeed));
  }
  return static_cast<int32_t>(bounded);
}

// Reads the stretcher's input; past the end of the track it gets silence, so
// that the audio it still holds comes out before the deck stops.
void Deck::feedStretcher(int32_t frames, double readSpeed) {
  trailSpeed_ = readSpeed;
  if (playedOut()) {
    clearStereo(stretcherInput_.data(), frames);
    trail_.add(playhead_, 0.0, frames);
    return;
  }
  feedingStretcher_ = true;
  readAtSpeed(stretcherInput_.data(), frames, readSpeed);
  feedingStretcher_ = false;
}

// After a reset the stretcher starts on the audio just before the playhead
// (silence before the track's start), so its first output is the steady
// stretched signal; the playhead stays, and the pre-roll is read at the stem
// gains of now, which move on only with the audio that plays.
void Deck::preRollStretcher(double readSpeed) {
  const int32_t frames = std::min(stretcher_->preRollFrames(), maxStretchInput_);
  if (frames <= 0 || !(readSpeed > 0.0)) return;
  const double standing = playhead_;
  const StemMix stems = stemMix_;
  const double start = playhead_ - readSpeed * frames;
  const auto silent = static_cast<int32_t>(
      std::clamp(std::ceil(-start / readSpeed), 0.0, static_cast<double>(frames)));
  clearStereo(stretcherInput_.data(), silent);
  playhead_ = start + readSpeed * silent;
  for (int32_t done = silent; done < frames;) {
    const int32_t n = std::max(1, boundedStretchInput(frames - done, readSpeed));
    readPlain(stretcherInput_.data() + 2 * static_cast<size_t>(done), n, readSpeed);
    done += n;
  }
  playhead_ = standing;
  stemMix_ = stems;
  stretcher_->preRoll(stretcherInput_.data(), frames);
}

// A deck that stands still readies its stretcher for its start: the pre-roll
// and the input its first block needs ahead, a burst of the stretcher's work
// at a time on the deck's turns, so that PLAY costs no more than a playing
// block. The reads ahead run on from where the last one ended while the
// playhead stays where the deck stands.
void Deck::primeWhileStanding(double speedRatio) {
  ++standingBlocks_;
  if (!wantsStretcher(JogMotion{})) {
    if (readAhead_) resetStretcher();
    return;
  }
  const double readSpeed = setStretchRatio(speedRatio);
  if (readAhead_ && readSpeed != aheadSpeed_) resetStretcher();
  dropAudioBeyondLoop();
  if (!primingTurn(standingBlocks_)) return;
  if (!readAhead_) {
    preRollStretcher(readSpeed);
    aheadPosition_ = playhead_;
    aheadSpeed_ = readSpeed;
    readAhead_ = true;
  }
  const int32_t frames = boundedStretchInput(stretcher_->aheadFramesWanted(), readSpeed);
  if (frames <= 0) return;
  std::swap(playhead_, aheadPosition_);
  feedStretcher(frames, readSpeed);
  std::swap(playhead_, aheadPosition_);
  stretcher_->feedAhead(stretcherInput_.data(), frames);
}

// Standing decks take turns, one standing block in kPrimingTurns each, so
// decks loaded or stopped together do not all do their work in one slice.
bool Deck::primingTurn(uint32_t standingBlock) const {
  return (standingBlock + static_cast<uint32_t>(variant_)) % kPrimingTurns == 0;
}

// The deck plays on from where the reads ahead ended, when they were read at
// the speed it plays at; else it starts afresh where it stood.
void Deck::takeUpReadAhead(double readSpeed) {
  readAhead_ = false;
  if (readSpeed == aheadSpeed_) {
    playhead_ = aheadPosition_;
  } else {
    resetStretcher();
  }
}

// The read position stands at the end of the track with no loop to take it back.
bool Deck::playedOut() const {
  return playhead_ >= static_cast<double>(source_->frameCount()) && !controls_.loopActive();
}

bool Deck::renderPlain(float* out, int32_t frames, double speedRatio, const JogMotion& motion) {
  if (readAhead_) resetStretcher();
  plainSpeed_ = controls_.plainSpeed(motion, speedRatio);
  const bool reachedEnd = readAtSpeed(out, frames, plainSpeed_);
  stretchLatency_ = 0.0;
  return reachedEnd;
}

// The reader every path uses, loop-aware; true when it reached the end of the track.
bool Deck::readAtSpeed(float* out, int32_t frames, double speed) {
  return controls_.readLooped(out, frames, speed);
}

// Reads the source window the block spans (one frame of margin before, two
// after) and resamples it linearly, or copies it at unity speed.
bool Deck::readPlain(float* out, int32_t frames, double speed) {
  const double end = playhead_ + speed * frames;
  int64_t first = static_cast<int64_t>(std::floor(std::min(playhead_, end)));
  if (first > 0) --first;
  first = std::max<int64_t>(first, 0);
  int64_t window = static_cast<int64_t>(std::ceil(std::max(playhead_, end) - first)) + 2;
  window = std::min<int64_t>(window, readBufferFrames_);
  if (window < 3) window = 2;
  stemMix_.read(*source_, first, readBuffer_.data(), static_cast<int32_t>(window), frames);
  if (feedingStretcher_) trail_.add(playhead_, speed, frames);

  const double offset = playhead_ - static_cast<double>(first);
  if (speed == 1.0 && offset >= 0.0 && offset == std::floor(offset) && window >= frames + offset) {
    const float* from = readBuffer_.data() + 2 * static_cast<int64_t>(offset);
    std::copy(from, from + 2 * static_cast<int64_t>(frames), out);
  } else {
    interpolate(out, frames, offset, speed, window);
  }

  const double next = playhead_ + speed * frames;
  const auto frameCount = static_cast<double>(source_->frameCount());
  playhead_ = std::clamp(next, 0.0, frameCount);
  return next >= frameCount;
}

void Deck::interpolate(float* out, int32_t frames, double offset, double speed,
                       int64_t window) const {
  const float* buffer = readBuffer_.data();
  const double last = static_cast<double>(window - 1);
  for (int32_t i = 0; i < frames; ++i, offset += speed) {
    const double x = std::clamp(offset, 0.0, last);
    const auto i0 = static_cast<int64_t>(x);
    const int64_t i1 = std::min(i0 + 1, window - 1);
    const auto fraction = static_cast<float>(x - static_cast<double>(i0));
    for (int ch = 0; ch < 2; ++ch) {
      const float a = buffer[2 * i0 + ch];
      const float b = buffer[2 * i1 + ch];
      out[2 * i + ch] = a + (b - a) * fraction;
    }
  }
}

// ---- Stretcher upkeep -----------------------------------------------------

// For a new position: whatever the stretcher holds no longer belongs to it.
void Deck::resetStretcher() {
  if (stretcher_) stretcher_->reset();
  stretchLatency_ = 0.0;
  trail_.clear();
  readAhead_ = false;
}

// For the same position: the audio still inside the stretcher was read but
// never heard, so the playhead steps back to the frame heard now (inside the
// loop when the held audio wraps round one) and the audible position does not
// jump.
void Deck::takeBackStretchedAudio() {
  playhead_ = audiblePosition();
  resetStretcher();
}

// Audio read ahead from beyond the loop's end (the loop was set or shortened
// after it was read) must never be heard: the deck takes it back and reads on
// from the frame heard now, so the loop wraps there.
void Deck::dropAudioBeyondLoop() {
  if (trail_.empty() || !controls_.loopActive()) return;
  if (trail_.furthestWithin(stretcher_->buffered()) < controls_.cues().loopOut) return;
  takeBackStretchedAudio();
}

// ---- Reads ----------------------------------------------------------------

double Deck::audiblePosition() const {
  if (!trail_.empty() && stretcher_)
    return clampToTrack(trail_.positionBefore(stretcher_->buffered()));
  return std::max(0.0, playhead_ - stretchLatency_);
}

double Deck::beatPosition() const {
  if (asset_ == nullptr || source_ == nullptr || !(source_->sampleRate() > 0.0) ||
      asset_->grid.empty()) {
    return 0.0;
  }
  return asset_->grid.beatAt(audiblePosition() / source_->sampleRate());
}

double Deck::barPhase() const {
  if (asset_ == nullptr || source_ == nullptr || !(source_->sampleRate() > 0.0) ||
      asset_->grid.empty()) {
    return 0.0;
  }
  return asset_->grid.barPhaseAt(audiblePosition() / source_->sampleRate());
}

void Deck::publish(DeckSnapshot& snapshot) const {
  snapshot.sourceIdentity = reinterpret_cast<uintptr_t>(asset_);
  snapshot.loadGeneration = loadGeneration_;
  snapshot.state = static_cast<uint8_t>(state_);
  snapshot.cueEnabled = cueEnabled_;
  snapshot.keylock = keylock_;
  snapshot.rate = rate_;
  snapshot.userRate = userRate_;
  snapshot.playhead = audiblePosition();
  snapshot.lengthFrames = source_ != nullptr ? source_->frameCount() : 0;
  snapshot.peakL = strip_.peakL();
  snapshot.peakR = strip_.peakR();
  snapshot.channelFader = strip_.channelFader();
  snapshot.eqLowGain = strip_.eqLowTarget();
  snapshot.stemsEnabled = stemMix_.enabled();
  for (int32_t i = 0; i < kStemCount; ++i) snapshot.stemGains[i] = stemMix_.stemGain(i);
  snapshot.hasBeatgrid = asset_ != nullptr && !asset_->grid.empty();
  if (snapshot.hasBeatgrid) {
    snapshot.beatPosition = beatPosition();
    snapshot.barPhase = static_cast<float>(barPhase());
    snapshot.bpm = static_cast<float>(asset_->grid.bpm);
  }
  controls_.publish(snapshot);
  snapshot.keyShift = keyShift_;
  snapshot.keySync = keySync_;
  snapshot.hasKey = key_ >= 0;
  snapshot.stemsAvailable = source_ != nullptr && source_->stemCount() == kStemCount;
  snapshot.stemQuality = asset_ != nullptr ? asset_->stemQuality : 0;
}

}  // namespace zel
