/*
 * Keeps the runs in a ring of kMaxRuns slots, where first_ is the oldest and count_ says how many
 * are live. The queries walk from the newest run back, summing frames until they reach the held
 * count. Until prepare has sized the ring, add does nothing.
 */
#include "engine/deck/StretchTrail.h"

#include <algorithm>

namespace zel {

void StretchTrail::prepare() {
  runs_.assign(kMaxRuns, Run{});
  clear();
}

void StretchTrail::clear() {
  first_ = 0;
  count_ = 0;
}

void StretchTrail::add(double start, double speed, double frames) {
  if (runs_.empty() || !(frames > 0.0)) return;
  if (count_ == kMaxRuns) {
    first_ = (first_ + 1) % kMaxRuns;
    --count_;
  }
  runs_[static_cast<size_t>((first_ + count_) % kMaxRuns)] = {start, speed, frames};
  ++count_;
}

const StretchTrail::Run& StretchTrail::newest(int32_t back) const {
  return runs_[static_cast<size_t>((first_ + count_ - 1 - back) % kMaxRuns)];
}

double StretchTrail::positionBefore(double held) const {
  if (count_ == 0) return 0.0;
  double after = 0.0;  // frames added after the run looked at
  for (int32_t back = 0; back < count_; ++back) {
    const Run& run = newest(back);
    // With 100 frames from 0 and then 50 from 500, both at speed 1, held 70 overshoots the newest
    // run by 20 and lands at 100 - 20 = 80.
    const double into = run.frames - (std::max(held, 0.0) - after);
    if (into >= 0.0) return run.start + run.speed * into;
    after += run.frames;
  }
  return newest(count_ - 1).start;
}

double StretchTrail::furthestWithin(double held) const {
  double furthest = -1.0;
  double after = 0.0;
  for (int32_t back = 0; back < count_ && after < held; ++back) {
    const Run& run = newest(back);
    // The run's frames from the first still held to its last one.
    const double from = std::max(0.0, run.frames - (held - after));
    const double last = std::max(from, run.frames - 1.0);
    // Both ends are compared because a run with negative speed is furthest at its first frame.
    furthest = std::max({furthest, run.start + run.speed * from, run.start + run.speed * last});
    after += run.frames;
  }
  return furthest;
}

void StretchTrail::forgetBefore(double held) {
  double after = 0.0;
  for (int32_t back = 0; back < count_; ++back) {
    after += newest(back).frames;
    if (after >= held) {
      const int32_t dropped = count_ - 1 - back;
      first_ = (first_ + dropped) % kMaxRuns;
      count_ -= dropped;
      return;
    }
  }
}

}  // namespace zel
