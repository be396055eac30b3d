#pragma once

// The hands-on controls of one deck: the cue point with CD-player cue button,
// eight hot cues that may carry a loop, the loop with beat loops, resizing,
// edge adjustment and beat jumps, slip mode, reverse, and the jog (touch,
// scratch, bend and the platter input). Owned by a zel::Deck, which it reaches
// through DeckTransport; everything here runs on the audio thread and is
// real-time safe: no allocation, lock or blocking call.

#include <array>
#include <cstdint>

#include "engine/BeatGrid.h"
#include "engine/Command.h"
#include "engine/EngineSnapshot.h"
#include "engine/TrackAsset.h"

namespace zel {

// What the controls read and change of their deck's transport.
class DeckTransport {
 public:
  static constexpr uint8_t kEmpty = 0;
  static constexpr uint8_t kReady = 1;
  static constexpr uint8_t kPlaying = 2;
  static constexpr uint8_t kPaused = 3;

  virtual ~DeckTransport() = default;
  virtual const TrackAsset* asset() const = 0;
  virtual const SampleSource* source() const = 0;
  virtual uint8_t state() const = 0;
  virtual void setState(uint8_t state) = 0;
  virtual double playhead() const = 0;
  virtual void setPlayhead(double frames) = 0;
  // The frame the listener hears now (playhead less the stretcher's latency).
  virtual double audiblePosition() const = 0;
  // Clamped to the track, resets the stretcher; nothing without a source.
  virtual void seek(double frames) = 0;
  virtual double rate() const = 0;
  virtual double beatPosition() const = 0;
  // Reads `frames` frames at `speed` from the playhead into interleaved stereo
  // `out` and moves the playhead; true when the end of the track was reached.
  virtual bool readPlain(float* out, int32_t frames, double speed) = 0;
};

// Cue, loop and slip state; positions in source frames, -1 = unset.
struct DeckCueState {
  static constexpr int kHotCues = 8;
  std::array<double, kHotCues> hotCues{-1, -1, -1, -1, -1, -1, -1, -1};
  std::array<double, kHotCues> hotCueEnds{-1, -1, -1, -1, -1, -1, -1, -1};
  double mainCue = 0.0;
  bool cuePreviewing = false;
  double loopIn = -1.0;
  double loopOut = -1.0;
  bool looping = false;
  uint8_t loopAdjust = 0;  // 0 none, 1 in edge, 2 out edge
  int32_t loopAdjustFrames = 0;
  int32_t loopHotCue = -1;
  bool slipEnabled = false;
  bool slipActive = false;
  bool slipPausedHold = false;
  int32_t heldHotCue = -1;
  bool heldHotCueLoop = false;
  double slipPosition = 0.0;
  bool slipReverse = false;
  bool reverse = false;
};

// Jog state; speeds are ratios of normal playback (-4..4).
struct DeckJogState {
  bool touchHold = false;
  double scratchSpeed = 0.0;
  int32_t scratchFramesLeft = 0;
  double bendSpeed = 0.0;
  int32_t bendFramesLeft = 0;
  bool platterTouched = false;
  double platterSpeed = 0.0;
  uint64_t jogEventCount = 0;
  bool jogFromLease = false;
};

// How the jog moves the deck in one block.
struct JogMotion {
  bool platter = false;
  bool scratch = false;
  bool bend = false;
  bool held = false;  // silent, playhead standing still
  bool any() const { return platter || scratch || bend; }
};

class DeckControls {
 public:
  static constexpr int kMaxLoopWraps = 64;
  static constexpr double kMaxSpeed = 4.0;
  static constexpr double kMotionThreshold = 0.001;
  static constexpr double kTouchedJogSeconds = 0.12;
  static constexpr double kUntouchedJogSeconds = 0.04;
  static constexpr double kRingSeconds = 0.12;
  static constexpr double kCueToleranceSeconds = 0.005;
  static constexpr double kLoopAdjustTimeoutSeconds = 10.0;
  static constexpr double kNudgeSteps = 75.0;  // LOOP_ADJUST units per second

  enum JogMode { kJogRelease = 0, kJogDrive = 1, kJogHold = 2, kJogReleaseAndPause = 3 };

  explicit DeckControls(DeckTransport& transport) : transport_(transport) {}

  // Set-up (main thread, device stopped): the engine rate sets the jog hold times.
  void prepare(double engineSampleRate) { engineRate_ = engineSampleRate; }

  // Applies PLAY, PAUSE, SET_REVERSE and the cue, loop, slip and jog kinds;
  // false for any other kind. Beat loops applied here are not quantised.
  bool apply(const Command& command);
  // Dispatch pre-step for JOG_TOUCH, JOG and JOG_RING: a jog state set by a
  // lease is dropped before a local jog input applies.
  void dropLeaseJog(const Command& command);
  // A jog input from a lease: applied, then marked as the lease's.
  void applyFromLease(const Command& command);

  // The loop kinds (LOOP_IN ... BEAT_LOOP_OR_EXIT, BEAT_JUMP, LOOP_ADJUST) as
  // the engine applies them, with its quantise flag: loop in and out snap to
  // the grid, beat loops start on the beat. False for any other kind.
  bool applyLoop(const Command& command, bool quantise);
  // Where LOOP_IN and LOOP_OUT put their edge: the audible position (never
  // below 0), snapped to the grid under quantise.
  double loopEdgePosition(bool quantise) const;
  // Loop operations with positions already chosen.
  void loopIn(double position);
  void loopOut(double position);
  void reloopExit();
  void beatLoop(double beats, bool quantise, bool resize);
  void toggleBeatLoop(double beats, bool quantise);
  void beatLoopOrExit(double beats, bool quantise);
  void resizeLoop(double factor);
  void beatJump(double beats);
  void adjustLoopEdge(double deltaFrames);

  // Platter input (control vinyl, stop-all): 0 release, 1 drive, 2 hold,
  // 3 release and pause; other modes do nothing.
  void setJog(int mode, double value);

  // Load and unload: cues from the asset, jog cleared, slip and reverse off.
  void resetForLoad();
  void resetCues();
  // Swap: every hold of the deck ends (cue preview, held hot cue, slip reverse,
  // touch), the jog stops; then the cue state is exchanged whole.
  void endHoldsForSwap();
  void swapCueState(DeckControls& other);

  // Render, per block: the jog motion (a platter moving a stopped deck starts
  // it; while a loop edge is adjusted the jog moves the edge, not the deck).
  JogMotion beginBlock(int32_t frames, double speedRatio);
  // Plain-reading speed for the block, in source frames per engine frame.
  double plainSpeed(const JogMotion& motion, double speedRatio) const;
  bool playsBackwards() const { return cues_.reverse || cues_.slipReverse; }
  // The loop-aware reader; true when the end of the track was reached. Frames
  // it cannot fill (after 64 wraps) are silent.
  bool readLooped(float* out, int32_t frames, double speed);
  // After every block, rendered or silent: the slip position runs on and the
  // jog movements count down.
  void endBlock(int32_t frames, double speedRatio);
  void countDown(int32_t frames);

  double quantisePosition(double position) const;
  double endAfterBeats(double start, double beats) const;
  double jumpFrames(double position, double beats) const;
  double minLoopLength() const;
  bool loopValid() const;
  // A valid loop is active: the reader wraps at its end.
  bool loopActive() const { return cues_.looping && loopValid(); }
  void storeLoopToHotCue();
  bool slipHeld() const;
  void endSlipIfReleased();

  // Jog touched, still moving, or driven by the platter input.
  bool jogging() const;
  bool platterDriven() const { return jog_.platterTouched; }
  uint64_t jogEventCount() const { return jog_.jogEventCount; }

  void publish(DeckSnapshot& snapshot) const;

  const DeckCueState& cues() const { return cues_; }
  const DeckJogState& jog() const { return jog_; }

 private:
  double sourceRate() const;
  double frameCount() const;
  const BeatGrid* grid() const;
  bool playing() const { return transport_.state() == DeckTransport::kPlaying; }
  static int hotCueIndex(double value);

  void cueDown();
  void cueUp();
  void jumpHotCue(int index);
  void setHotCue(int index);
  void clearHotCue(int index);
  void hotCueUp(int index);
  void play();
  void pause();
  void setReverse(bool on);
  void setSlip(bool on);
  void setSlipReverse(bool on);
  void startSlip();
  void dropSlip();
  bool applyJogCommand(const Command& command);
  void jogTouch(double value);
  void jogScratch(double speed);
  void jogRing(double speed);
  void stopJogMotion();
  void advanceSlip(int32_t frames, double speedRatio);
  void tickLoopAdjust(int32_t frames, const JogMotion& motion, double speedRatio);
  int32_t holdFrames(double seconds) const;

  DeckTransport& transport_;
  DeckCueState cues_;
  DeckJogState jog_;
  double engineRate_ = 48000.0;
};

}  // namespace zel
