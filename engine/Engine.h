#pragma once

// The real-time mixing engine: sixteen decks, the effects slot, the per-deck
// filters, sync, quantise, the command rings and the published
// snapshot, all inside the one block the desktop session allocates. The audio
// device renders it on its I/O thread; other threads reach it only through the
// command rings, the snapshot and the replay capture.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/Command.h"
#include "engine/CommandRings.h"
#include "engine/EngineSnapshot.h"
#include "engine/Nonblocking.h"
#include "engine/QuantiseHold.h"
#include "engine/ReplayCapture.h"
#include "engine/SnapshotPublisher.h"
#include "engine/deck/Deck.h"
#include "engine/effects/FxSlot.h"
#include "engine/effects/ResonantFilter.h"
#include "engine/leases/DeckLeaseHost.h"
#include "engine/leases/Leases.h"
#include "engine/mix/MixingBus.h"
#include "engine/mix/RenderPool.h"
#include "engine/sync/EngineSync.h"

namespace zel {

class Engine {
 public:
  static constexpr int kDeckCount = 16;
  static constexpr int32_t kMaxSliceFrames = 2048;
  // Assets waiting for room in the retired ring; more than one full drain can
  // hand back (8 rings of 1023 commands), so none is ever dropped.
  static constexpr int kRetiredBacklog = 16384;

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Main thread, before prepare: the time-stretchers the decks build.
  void setStretcherMakers(const StretcherMakers& makers) { stretcherMakers_ = makers; }
  // Main thread, before prepare: the real-time workers that render decks
  // beside the audio thread (0: the audio thread renders them all). Decks
  // sound the same either way.
  void setRenderWorkers(int workers) { renderWorkers_ = workers; }
  int renderWorkers() const { return renderWorkers_; }
  // One fewer than the cores, at most kMaxDefaultWorkers.
  static int defaultRenderWorkers();
  static constexpr int kMaxDefaultWorkers = 7;
  // A render lane takes up to one burst of stretcher work per this many
  // frames of the slice (and at least one): the audio thread renders alone
  // while a slice's bursts fit, and wakes a worker per further share, never
  // more than the decks that burst.
  static constexpr int32_t kLaneBurstFrames = 128;

  // Main thread, device stopped. Sizes every buffer for slices of up to
  // maxFrames (clamped to 1..2048), starts the render workers, voids every
  // lease, restarts the master frame at 0 and publishes a snapshot.
  void prepare(double sampleRate, int32_t maxFrames);

  // Audio thread. Real-time safe: no allocation, lock or blocking call after
  // prepare. Render `frames` interleaved stereo frames of the master into
  // `out`, in slices of at most the maximum slice. `channels` (interleaved,
  // `channelCount` wide) gets deck d on channels 2d and 2d+1; `cueOut`
  // (interleaved stereo) gets the headphone cue mix.
  void renderStereo(float* out, int32_t frames) ZEL_NONBLOCKING;
  void renderChannels(float* out, float* channels, int32_t channelCount,
                      int32_t frames) ZEL_NONBLOCKING;
  void renderWithCue(float* out, float* cueOut, int32_t frames) ZEL_NONBLOCKING;
  void renderChannelsWithCue(float* out, float* channels, int32_t channelCount, float* cueOut,
                             int32_t frames) ZEL_NONBLOCKING;

  // Main thread, device stopped: applies what is queued, releases every lease
  // and hold, pauses every deck, silences the effect; pending ends at 0.
  void stopAndReleaseAll();

  // Audio thread (the device's routing step): nothing queued, no effect
  // sounding, no deck playing or moved by hand.
  bool isIdleForRouting() const;

  // Audio thread: a deck's audible position in seconds (0 without a source or rate).
  double deckAudibleSeconds(int deck) const;
  // Audio thread: the platter input of a deck (control vinyl): 0 release,
  // 1 drive at speed, 2 hold, 3 release and pause; and its plain release.
  void setJog(int deck, int mode, double speed);
  void releaseJog(int deck);

  // Any thread: commands posted and not yet applied (held ones included).
  int pendingCommands() const { return rings_.pending(); }
  // Any thread: copies the last published snapshot; false after 16 attempts
  // that each raced a publication (`out` is then untouched).
  bool readSnapshot(EngineSnapshot& out) const { return snapshot_.read(out); }
  int64_t lastPublishedMasterFrame() const { return snapshot_.lastPublishedMasterFrame(); }
  // Tests: the publisher itself, to publish a record of their own or to hold
  // a publication open while the device is stopped.
  SnapshotPublisher& snapshotPublisher() { return snapshot_; }

  // Any thread: the producers' way in (post, postBatch, takeRetired ...).
  CommandRings& commands() { return rings_; }
  const CommandRings& commands() const { return rings_; }
  ReplayCapture& replay() { return replay_; }
  // The surface's server thread: posting cue, jog and tempo-control leases,
  // the tempo owners' registry and voiding a lease family (any thread).
  Leases& leases() { return leases_; }

  // Audio thread, and the main thread while the device is stopped.
  const SyncState& sync() const { return sync_.state(); }
  const Deck& deck(int index) const { return decks_[index]; }
  bool prepared() const { return prepared_; }
  double sampleRate() const { return sampleRate_; }
  int32_t maxSliceFrames() const { return maxSlice_; }
  int64_t masterFrame() const { return masterFrame_; }
  LeaseDurations leaseDurations() const { return leases_.durations(); }

 private:
  void render(float* out, float* channels, int32_t channelCount, float* cueOut, int32_t frames);
  void renderSlice(float* out, float* channels, int32_t channelCount, float* cueOut, int32_t n);
  void mixSlice(float* out, float* channels, int32_t channelCount, float* cueOut, int32_t n);
  // Every loaded deck renders into its own buffers, on the audio thread alone
  // or, when the slice holds more stretcher work than it takes, on render
  // workers too; the mix then adds them up in deck order, as a serial render
  // would.
  void renderDecks(bool cueMix, int32_t n);
  static int renderLanes(int bursts, int burstingDecks, int32_t n);
  static void renderOrderedDeck(void* engine, int item) ZEL_NONBLOCKING;
  void mixDeck(int deck, float* channels, int32_t channelCount, bool cueMix, int32_t n);
  // The effects unit's steps of a slice: before the decks, on the target
  // deck's buffer, and on the master once every deck is in.
  bool openFxSend(int32_t n);
  bool beatClockFor(int32_t target, BeatClock& clock) const;
  void applyFxToDeck(int deck, float* buffer, int32_t n);
  void mixFxIntoMaster(bool sendOpen, int32_t n);
  float* deckOut(int deck) {
    return deckOut_.data() + 2 * static_cast<std::size_t>(maxSlice_) * deck;
  }
  float* deckCueOut(int deck) {
    return deckCueOut_.data() + 2 * static_cast<std::size_t>(maxSlice_) * deck;
  }

  // Slice steps whose subsystems keep their own state.
  void leaseUpkeep();
  void syncStep();
  int drainCommands();
  void fireQuantiseHold();
  void publishSnapshot();
  void fillDeckSnapshot(int deck, DeckSnapshot& out) const;

  // Applying one drained command (EngineCommands.cpp).
  void applyCommand(const Command& command);
  bool applyEngineKind(const Command& command);
  static bool isFxKind(uint16_t type);
  bool applyFxKind(const Command& command);
  void applyToggleFx(const Command& command);
  void setFxTarget(int32_t target);
  bool applyDeckFilter(const Command& command);
  bool applySwap(const Command& command);
  void forgetDeckEffects(int deck);
  void applyDeckKind(const Command& command);
  bool isQuantisedKind(const Command& command) const;
  bool offerToQuantiseHold(const Command& command);
  void applyHeldCommand(const Command& command, double latenessBeats);
  void record(const Command& command) { replay_.record(masterFrame_, command); }
  static void recordFromLease(void* engine, const Command& command) {
    static_cast<Engine*>(engine)->record(command);
  }

  // What the engine asks of its decks.
  bool convertDeckKind(Command& command) const;
  bool playsFromSlipPause(int deck) const;
  void catchUp(int deck, double latenessBeats);
  void releaseDeck(int deck);
  bool deckIdle(int deck) const;
  bool cuePreviewing(int deck) const;
  bool jogging(int deck) const;

  // Assets the engine lets go of travel to the main thread; a full ring keeps
  // them here until a later slice.
  void retire(TrackAsset* asset);
  void flushRetiredBacklog();

  std::array<Deck, kDeckCount> decks_;
  MixingBus bus_;
  StretcherMakers stretcherMakers_ = defaultStretcherMakers();
  CommandRings rings_;
  ReplayCapture replay_;
  SnapshotPublisher snapshot_;
  EngineSync sync_;
  QuantiseHold hold_;
  FxSlot fx_;
  int32_t selectedFxTarget_ = FxSlot::kOff;
  std::array<ResonantFilter, kDeckCount> filters_{};
  bool quantise_ = false;
  int32_t beatJumpBeats_ = 16;
  int64_t masterFrame_ = 0;
  double sampleRate_ = 48000.0;
  int32_t maxSlice_ = 0;
  bool prepared_ = false;
  std::vector<float> deckOut_;     // kDeckCount x 2 x maximum slice
  std::vector<float> deckCueOut_;  // the same, for each deck's cue path
  std::vector<float> fxReturnBuffer_;
  RenderPool pool_;
  int renderWorkers_ = defaultRenderWorkers();
  // The slice the pool renders: decks in the order they mix, in the order
  // they are handed out (the most bursts first), and how.
  std::array<int, kDeckCount> renderList_{};
  std::array<int, kDeckCount> renderOrder_{};
  std::array<int32_t, kDeckCount> renderBursts_{};
  int renderCount_ = 0;
  bool renderCueMix_ = false;
  int32_t renderFrames_ = 0;
  std::array<TrackAsset*, kRetiredBacklog> retiredBacklog_{};
  int32_t retiredBacklogCount_ = 0;
  DeckLeaseHost leaseHost_{decks_, snapshot_, &Engine::recordFromLease, this};
  Leases leases_{rings_, leaseHost_};
};

}  // namespace zel
