#pragma once

// The status a CDJ player shows, in two rhythms: once per display frame the
// source derives the deck's status from the engine snapshot (smoothing the
// block-wise playhead) and stores it here with the rates its times advance
// at; a timer on the output queue extrapolates it every 8 ms and writes a
// fresh status report, so time and BPM move smoothly between frames.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "controllers/cdj/CdjHidModel.h"
#include "controllers/cdj/CdjOutputReports.h"
#include "engine/EngineSnapshot.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/hid/HidSystem.h"

namespace zel {

// The stored status and what the timer needs to move it on.
struct CdjStatusPublication {
  CdjDeckStatus status;
  double positionRate = 0.0;  // seconds of position per second of wall time
  double slipRate = 0.0;
  double loopIn = -1.0;
  double loopOut = -1.0;
};

// The playhead smoothed between frames, per player.
struct CdjSmoothing {
  double smoothedFrames = 0.0;
  double lastRawFrames = -1.0;
  double lastSmoothTime = 0.0;
  int32_t lastTrackId = -1;
  bool valid = false;
};

// What the source knows of the deck's track beyond the snapshot.
struct CdjTrackFacts {
  int32_t trackId = 0;
  double bpm = 0.0;
  double sampleRate = 0.0;  // 0: no times are shown
};

// The track's tempo at rate 1: the deck's, else the track's, else 0.
double cdjBaseBpm(const DeckSnapshot& deck, double trackBpm);

// The status of one deck at `now` (seconds); moves the smoothing on.
CdjStatusPublication deriveCdjStatus(const EngineSnapshot& engine, const DeckSnapshot& deck,
                                     const CdjTrackFacts& track, double now,
                                     CdjSmoothing& smoothing);

// The stored status moved on by `elapsed` seconds (clamped to 0..1): loops
// wrap, the position stays within the duration, the slip position moves.
CdjDeckStatus extrapolateCdjStatus(const CdjStatusPublication& stored, double elapsed);

// Held in a std::shared_ptr: the timer keeps a weak reference to it.
class CdjStatusStream : public std::enable_shared_from_this<CdjStatusStream> {
 public:
  struct Window {
    uint64_t publishes = 0;
    uint64_t fixedWrites = 0;
    double worstGapMs = 0.0;
  };

  // `queue` runs the timer; its clock times the ticks.
  CdjStatusStream(platform::SerialQueue& queue, std::shared_ptr<platform::HidDevice> device,
                  std::shared_ptr<std::atomic<int32_t>> lastWriteResult, std::string name);
  ~CdjStatusStream();
  CdjStatusStream(const CdjStatusStream&) = delete;
  CdjStatusStream& operator=(const CdjStatusStream&) = delete;

  // Source thread: stores the status, arms the timer when none runs and logs
  // the cadence line when a one-second window closed.
  void publish(CdjHidModel model, const CdjStatusPublication& publication, bool active,
               double now);
  // Source thread: the timer keeps running and writes nothing.
  void pause();
  // Source thread: the timer is cancelled and nothing is stored.
  void stop();
  bool timerArmed() const;

  // Output queue (the timer): one status write. Builds its report on the
  // stack and allocates nothing.
  void tick();

 private:
  void armTimer();

  platform::SerialQueue& queue_;
  const std::shared_ptr<platform::HidDevice> device_;
  const std::shared_ptr<std::atomic<int32_t>> lastWriteResult_;
  const std::string name_;

  mutable std::mutex mutex_;
  CdjStatusPublication stored_;
  CdjHidModel model_ = kCdjUnknown;
  double publishedAt_ = 0.0;
  double lastFixedWrite_ = 0.0;
  double windowStart_ = 0.0;
  platform::SerialQueue::TimerId timer_ = 0;
  bool hasStatus_ = false;
  bool active_ = false;
  Window window_;
};

}  // namespace zel
