#pragma once

// Where the audio held inside a deck's time-stretcher came from: the source
// position of every run of input frames handed to it since its last reset.
// The stretcher only says how many input frames it still holds; the trail
// turns that into the source frame heard now, also when the held audio wraps
// round a loop or runs on past the end of the track as silence.
//
// prepare allocates (main thread); everything else is real-time safe.

#include <cstdint>
#include <vector>

namespace zel {

class StretchTrail {
 public:
  // Enough runs for several blocks of loops wrapping 64 times each.
  static constexpr int32_t kMaxRuns = 1024;

  // Main thread, engine stopped.
  void prepare();

  // Audio thread. Forgets every run (the stretcher was reset).
  void clear();
  bool empty() const { return count_ == 0; }

  // Audio thread. `frames` input frames read from source frame `start` on at
  // `speed` source frames per input frame (0 for silence fed at `start`).
  // When the trail is full the oldest run is forgotten.
  void add(double start, double speed, double frames);

  // Audio thread. The source position of the input frame `held` frames before
  // the end of all that was added: with `held` = what the stretcher still
  // holds, the position heard now. Past the oldest run, its start.
  double positionBefore(double held) const;

  // Audio thread. The furthest source frame read among the last `held` input
  // frames (what the stretcher still has to play); -1 when empty.
  double furthestWithin(double held) const;

  // Audio thread. Drops the runs wholly older than the last `held` frames.
  void forgetBefore(double held);

 private:
  struct Run {
    double start = 0.0;
    double speed = 0.0;
    double frames = 0.0;
  };

  const Run& newest(int32_t back) const;

  std::vector<Run> runs_;
  int32_t first_ = 0;
  int32_t count_ = 0;
};

}  // namespace zel
