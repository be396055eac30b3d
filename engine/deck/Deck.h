#pragma once

// One of the engine's sixteen players. A deck plays one TrackAsset: it reads
// the asset's source by plain varispeed reading, or through its time-stretcher
// while key lock or key shift needs a tempo change without a pitch change, and
// runs the result through its channel strip.
//
// Threads: prepare runs on the main thread while the engine is stopped and
// allocates every buffer. Everything else runs on the audio thread and is
// real-time safe: no allocation, lock, logging or I/O. Assets arrive inside
// commands and leave through takeRetiredAsset(); a deck never frees one.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Command.h"
#include "engine/EngineSnapshot.h"
#include "engine/Nonblocking.h"
#include "engine/TrackAsset.h"
#include "engine/deck/ChannelStrip.h"
#include "engine/deck/DeckControls.h"
#include "engine/deck/StemMix.h"
#include "engine/deck/StretchTrail.h"
#include "engine/stretch/ITimeStretcher.h"

namespace zel {

enum class DeckState : uint8_t { Empty = 0, Ready = 1, Playing = 2, Paused = 3 };

// The stretchers a deck tries in prepare: the primary one, then the fallback
// when the primary cannot be built or prepared. Null makers are skipped.
struct StretcherMakers {
  std::unique_ptr<ITimeStretcher> (*primary)() = nullptr;
  std::unique_ptr<ITimeStretcher> (*fallback)() = nullptr;
};

// The engine's stretchers: the library-backed one, falling back to WSOLA.
StretcherMakers defaultStretcherMakers();

class Deck {
 public:
  static constexpr double kMinRate = 0.25;
  static constexpr double kMaxRate = 4.0;
  static constexpr double kPickupWindow = 0.005;  // SET_RATE must come this close after a hand-over
  // |rate - 1| beyond which key lock takes the stretcher, and beyond which it keeps it.
  static constexpr double kStretchOnDeviation = 0.001;
  static constexpr double kStretchOffDeviation = 0.0001;
  static constexpr int32_t kMaxKeyShift = 6;
  static constexpr double kMaxReadSpeed = 4.0;
  static constexpr int32_t kStretchInputSlack = 16;
  // Frames over which a deck playing on fades from one path into the other.
  static constexpr int32_t kPathFadeFrames = 128;
  // A standing deck readies its stretcher on one standing block in this many.
  static constexpr uint32_t kPrimingTurns = 8;
  // Source frames a jump within the stretcher's audio may land off its target.
  static constexpr double kSkipTolerance = 1e-6;

  // Load generations count up skipping 0, so 0 always means "never loaded".
  static constexpr uint32_t nextGeneration(uint32_t generation) {
    return generation + 1 == 0 ? 1 : generation + 1;
  }

  Deck() = default;
  Deck(const Deck&) = delete;
  Deck& operator=(const Deck&) = delete;

  // Main thread, engine stopped; allocates. Builds the stretcher (the variant
  // varies it between decks) and sizes the stretcher input and read window for
  // blocks of up to maxFrames at any ratio.
  void prepare(int32_t maxFrames, int32_t variant, double sampleRate);
  void prepare(int32_t maxFrames, int32_t variant, double sampleRate,
               const StretcherMakers& makers);

  // Audio thread. The single entry for every command addressed to the deck:
  // the common pre-steps, then apply().
  void dispatch(const Command& command);
  // Audio thread. The per-kind behaviour; kinds the deck does not know do nothing.
  void apply(const Command& command);

  // Audio thread. One block of interleaved stereo into out; cueOut, when given,
  // receives the pre-fader cue path. False when the block is silence (empty,
  // stopped, held, or not prepared).
  bool render(float* out, float* cueOut, int32_t frames) ZEL_NONBLOCKING;
  // Audio thread, before render: the bursts of stretcher work the next block
  // of `frames` frames is expected to do (0 for a light block), so the engine
  // can share a slice's work out.
  int32_t expectedBursts(int32_t frames) const;

  // Audio thread. Exchanges the loaded content of two decks; each continues at
  // the audible position the other had. Strips and stretchers stay.
  void swap(Deck& other);

  // Audio thread. Seek to a source frame (clamped to the track; a NaN is
  // ignored), or by a delta from the audible position.
  void seek(double position);
  void seekBy(double delta);

  // Audio thread, for sync: the synced rate becomes the user rate and SET_RATE
  // must pick it up; a sync rate of 0 (or below) means none.
  void handOverRate();
  void setSyncRate(double ratio);
  // Audio thread, for key sync (which sets the shift through SET_KEY_SHIFT first).
  void setKeySync(bool on) { keySync_ = on; }

  // Audio thread. The platter input (control vinyl, stop-all): 0 release,
  // 1 drive, 2 hold, 3 release and pause.
  void setJog(int mode, double value) { controls_.setJog(mode, value); }
  // Audio thread. Cues, loops, slip and jog: the engine calls the loop
  // operations with its quantise flag and the leases hand jog input here.
  DeckControls& controls() { return controls_; }
  const DeckControls& controls() const { return controls_; }

  // Audio thread. The asset let go of by the last command, handed to the
  // caller (the engine's retired ring); null when none.
  TrackAsset* takeRetiredAsset();

  // Audio thread. Fills the snapshot fields the deck owns.
  void publish(DeckSnapshot& snapshot) const;

  // Audio thread reads.
  double beatPosition() const;
  double barPhase() const;
  double audiblePosition() const;
  DeckState state() const { return state_; }
  const TrackAsset* asset() const { return asset_; }
  const SampleSource* source() const { return source_; }
  double playhead() const { return playhead_; }
  double rate() const { return rate_; }
  double userRate() const { return userRate_; }
  double syncRate() const { return syncRate_; }
  bool pickupLock() const { return pickupLock_; }
  uint64_t rateCommandCount() const { return rateCommandCount_; }
  bool keylock() const { return keylock_; }
  int32_t keyShift() const { return keyShift_; }
  double pitchFactor() const { return pitchFactor_; }
  bool keySync() const { return keySync_; }
  int8_t key() const { return key_; }
  bool keyMinor() const { return keyMinor_; }
  bool cueEnabled() const { return cueEnabled_; }
  bool reverse() const { return controls_.cues().reverse; }
  uint32_t loadGeneration() const { return loadGeneration_; }
  bool stretcherActive() const { return stretcherActive_; }
  double stretchLatency() const { return stretchLatency_; }
  const ITimeStretcher* stretcher() const { return stretcher_.get(); }
  double sampleRate() const { return sampleRate_; }
  int32_t maxFrames() const { return maxFrames_; }
  const ChannelStrip& strip() const { return strip_; }
  const StemMix& stemMix() const { return stemMix_; }

 private:
  // The controls' view of this deck's transport.
  class ControlTransport final : public DeckTransport {
   public:
    explicit ControlTransport(Deck& deck) : deck_(deck) {}
    const TrackAsset* asset() const override { return deck_.asset_; }
    const SampleSource* source() const override { return deck_.source_; }
    uint8_t state() const override { return static_cast<uint8_t>(deck_.state_); }
    void setState(uint8_t state) override { deck_.state_ = static_cast<DeckState>(state); }
    double playhead() const override { return deck_.playhead_; }
    void setPlayhead(double frames) override { deck_.playhead_ = frames; }
    double audiblePosition() const override { return deck_.audiblePosition(); }
    void seek(double frames) override { deck_.seek(frames); }
    double rate() const override { return deck_.rate_; }
    double beatPosition() const override { return deck_.beatPosition(); }
    bool readPlain(float* out, int32_t frames, double speed) override {
      return deck_.readPlain(out, frames, speed);
    }

   private:
    Deck& deck_;
  };

  // Commands.
  void load(TrackAsset* asset);
  void unload();
  void attachStems(TrackAsset* offered);
  void setRate(double value);
  void setKeyShift(double semitones);
  void clearPlaybackModes();

  // Render steps, in order.
  bool renderable(int32_t frames) const;
  void renderLeavingPath(int32_t frames);
  void fadeInOverLeavingPath(float* out, int32_t frames) const;
  bool silentBlock(const JogMotion& motion) const;
  void renderSilence(float* out, int32_t frames, double speedRatio);
  double sourceSpeedRatio() const;
  bool wantsStretcher(const JogMotion& motion) const;
  void choosePath(bool stretch);
  double stretchPitch() const;
  bool renderStretched(float* out, int32_t frames, double readSpeed);
  double setStretchRatio(double speedRatio);
  int32_t boundedStretchInput(int64_t frames, double readSpeed) const;
  void feedStretcher(int32_t frames, double readSpeed);
  void preRollStretcher(double readSpeed);
  void primeWhileStanding(double speedRatio);
  bool primingTurn(uint32_t standingBlock) const;
  void takeUpReadAhead(double readSpeed);
  bool playedOut() const;
  bool renderPlain(float* out, int32_t frames, double speedRatio, const JogMotion& motion);
  void finishBlock(int32_t frames, double speedRatio);

  // Reading the source.
  bool readAtSpeed(float* out, int32_t frames, double speed);
  bool readPlain(float* out, int32_t frames, double speed);
  void interpolate(float* out, int32_t frames, double offset, double speed, int64_t window) const;

  // Stretcher upkeep.
  void resetStretcher();
  bool skipWithinStretcher(double target);
  void takeBackStretchedAudio();
  void dropAudioBeyondLoop();

  void bumpLoadGeneration();
  void updateRate();
  void continueAt(double position);
  bool playsBackwards() const { return controls_.playsBackwards(); }
  double clampToTrack(double position) const;

  DeckState state_ = DeckState::Empty;
  TrackAsset* asset_ = nullptr;
  SampleSource* source_ = nullptr;
  TrackAsset* retiredAsset_ = nullptr;
  double playhead_ = 0.0;
  double rate_ = 1.0;
  double userRate_ = 1.0;
  double syncRate_ = 0.0;
  bool pickupLock_ = false;
  uint64_t rateCommandCount_ = 0;
  bool keylock_ = true;
  int32_t keyShift_ = 0;
  double pitchFactor_ = 1.0;
  bool keySync_ = false;
  int8_t key_ = -1;
  bool keyMinor_ = false;
  bool cueEnabled_ = false;
  uint32_t loadGeneration_ = 0;

  std::unique_ptr<ITimeStretcher> stretcher_;
  std::vector<float> stretcherInput_;
  int32_t maxStretchInput_ = 0;
  bool stretcherActive_ = false;
  double stretchLatency_ = 0.0;
  StretchTrail trail_;
  bool feedingStretcher_ = false;  // reads go into the stretcher and onto the trail
  double trailSpeed_ = 0.0;        // the speed the stretcher's input was last read at
  double plainSpeed_ = 0.0;        // the speed the last plain block was read at
  // A standing deck's stretcher holds input read ahead from where it stands:
  // where those reads ended and their speed.
  bool readAhead_ = false;
  double aheadPosition_ = 0.0;
  double aheadSpeed_ = 0.0;
  uint32_t standingBlocks_ = 0;
  int32_t variant_ = 0;
  // The last block played and nothing has moved the deck since: a change of
  // path fades from the path left (kPathFadeFrames of it held here).
  bool playedOn_ = false;
  std::vector<float> pathFade_;
  std::vector<float> readBuffer_;
  int32_t readBufferFrames_ = 0;
  double sampleRate_ = 48000.0;
  int32_t maxFrames_ = 0;

  ChannelStrip strip_;
  StemMix stemMix_;
  ControlTransport transport_{*this};
  DeckControls controls_{transport_};
};

}  // namespace zel
