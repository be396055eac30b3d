#include "engine/device/TimecodeStage.h"

namespace zel {

void TimecodeStage::create(double sampleRate) {
  const TimecodeConfig record;
  decoder_.emplace(record, nullptr, sampleRate);
  // The decoder bridges a dropout's first kMaxGapSeconds itself; the
  // follower holds the rest, so a lifted needle keeps the last speed for the
  // hold time in all.
  TimecodeFollowerConfig follow;
  follow.holdSeconds -= TimecodeDecoder::kMaxGapSeconds;
  follower_.emplace(record, follow, sampleRate);
  tracker_.reset();
}

void TimecodeStage::destroy() {
  decoder_.reset();
  follower_.reset();
}

void TimecodeStage::begin() {
  if (!exists()) return;
  decoder_->reset();
  follower_->reset();
  follower_->setMode(TimecodeFollower::kRelative);
}

TimecodeMotion TimecodeStage::process(const float* pair, uint32_t frames, double deckSeconds) {
  if (!exists()) return {};
  const auto n = static_cast<int32_t>(frames);
  decoder_->process(pair, n);
  const TimecodeDecoderState decoded = decoder_->state();
  const TimecodeFollowStep step = follower_->step(decoded, n, deckSeconds);
  const double rate = decoder_->sampleRate();
  if (rate > 0.0) tracker_.update(decoded.speed, frames / rate);
  const bool moving = step.state == TimecodeFollower::kMoving;
  return {step.state, moving ? tracker_.correct(step.speed) : 0.0};
}

void TimecodeStage::end() {
  if (follower_) follower_->setMode(TimecodeFollower::kOff);
}

}  // namespace zel
