#pragma once

// The time-stretcher every deck owns. It changes tempo without changing pitch:
// the deck reads source audio at the pitch speed into the stretcher and asks
// it for exactly the output block it must render.
//
// Audio is interleaved stereo 32-bit float, always two channels. The ratio is
// input frames consumed per output frame: 2.0 plays twice as fast, 0.5 half
// as fast.
//
// Calling order used by the deck: prepare once per engine prepare; then per
// block setRatio, inputFramesFor, process, buffered; reset on every seek, load
// and path change. After a reset, a stretcher that asks for pre-roll gets the
// audio just before the new position first, so that its first output is
// already steady; a deck that stands still may hand it input ahead of time,
// so that the start costs nothing when it comes.
//
// Threads: prepare runs on the main thread (with the engine's prepare) and may
// allocate; everything else runs on the audio thread and is real-time safe:
// no allocation, lock or blocking call after prepare.

#include <cstdint>

namespace zel {

class ITimeStretcher {
 public:
  static constexpr double kMinRatio = 0.25;
  static constexpr double kMaxRatio = 4.0;

  virtual ~ITimeStretcher() = default;

  // Main thread. Allocates and configures; variant (the deck index) varies the
  // instances so decks do not share artefacts. False when the underlying
  // library could not be built; the deck then falls back to another stretcher.
  virtual bool prepare(int32_t maxFrames, int32_t variant, double sampleRate) = 0;

  // Audio thread. Drops all buffered audio; the next output starts fresh.
  virtual void reset() = 0;

  // Audio thread. A NaN is ignored; other values are clamped to 0.25..4.
  virtual void setRatio(double ratio) = 0;

  // Audio thread.
  virtual double ratio() const = 0;

  // Audio thread. How many input frames to hand to the next process call so
  // that it can write outputFrames frames.
  virtual int32_t inputFramesFor(int32_t outputFrames) const = 0;

  // Audio thread. Consumes inputFrames interleaved stereo frames and writes
  // exactly outputFrames frames (silence where it has nothing).
  virtual void process(const float* input, int32_t inputFrames, float* output,
                       int32_t outputFrames) = 0;

  // Audio thread. Fixed latency of the method, in frames.
  virtual int32_t latencyFrames() const = 0;

  // Audio thread. Input frames held inside the stretcher now (>= 0); the deck
  // multiplies it by its read speed to know how far the audible position lags
  // the read position.
  virtual double buffered() const = 0;

  // Any thread. "rubberband", "wsola" or "bypass".
  virtual const char* name() const = 0;

  // Audio thread. Frames of the audio just before the position the next
  // input starts at that the stretcher wants through preRoll now (after a
  // reset, before any other input), read at the speed the input will be read
  // at; 0 when it wants none.
  virtual int32_t preRollFrames() const { return 0; }
  virtual void preRoll(const float* /*input*/, int32_t /*frames*/) {}

  // Audio thread. Input frames that may go in through feedAhead now, before
  // any output is asked for, at the cost of at most one burst of the
  // stretcher's work; 0 once it holds all its first block needs beyond the
  // block's own input. Frames fed ahead count as buffered.
  virtual int32_t aheadFramesWanted() const { return 0; }
  virtual void feedAhead(const float* /*input*/, int32_t /*frames*/) {}

  // Audio thread. Drops the output of the next `inputFrames` input frames it
  // holds, so its output plays on from there; false (nothing changes) when
  // it holds fewer or cannot.
  virtual bool skip(double /*inputFrames*/) { return false; }

  // Audio thread. The bursts of heavy work the next process for outputFrames
  // frames is expected to do (0 for a light block): a hint for sharing the
  // work of a slice between threads.
  virtual int32_t expectedBursts(int32_t /*outputFrames*/) const { return 0; }
};

}  // namespace zel
