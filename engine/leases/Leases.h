#pragma once

// Cue, jog and tempo-control leases: how a remote surface holds a deck's cue
// button, jog wheel and tempo slider over a network that may delay, repeat or
// lose messages. Each lease names the track and load it was taken on, must be
// renewed, and is dropped by the engine when it expires, when the deck's track
// changes, when a local control takes over, or when its family's generation
// moves. Posting runs on the surface's server thread; appliers and upkeeps run
// on the audio thread inside the render cycle.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "engine/Command.h"
#include "engine/CommandRings.h"

namespace zel {

// What the leases read of the engine and its decks, and how they hand a deck a
// command. Implemented by the engine.
class LeaseHost {
 public:
  struct DeckIdentity {
    int32_t trackId = 0;  // 0 without an asset
    uint32_t loadGeneration = 0;
    bool hasSource = false;
  };

  virtual ~LeaseHost() = default;

  // Posting thread. The master frame of a snapshot read within its attempts,
  // empty when the snapshot is unavailable.
  virtual std::optional<int64_t> snapshotMasterFrame() const = 0;
  // Posting thread. The master frame stored after the last publication.
  virtual int64_t lastPublishedMasterFrame() const = 0;

  // Audio thread, decks 0..15.
  virtual DeckIdentity deckIdentity(int deck) const = 0;
  virtual bool cuePreviewing(int deck) const = 0;
  virtual bool hotCueSet(int deck, int index) const = 0;
  // Touched, still moving from a jog or jog-ring input, or platter-driven.
  virtual bool jogging(int deck) const = 0;
  // Driven by its own platter input (control vinyl).
  virtual bool platterDriven(int deck) const = 0;
  virtual uint64_t jogEventCount(int deck) const = 0;
  virtual uint64_t rateCommandCount(int deck) const = 0;
  virtual double userRate(int deck) const = 0;
  // Applies a command to its deck bypassing the deck's own counters (a jog
  // input is marked as coming from a lease) and records it for replay.
  virtual void applyFromLease(const Command& command) = 0;
};

// How long each lease lasts, in master frames; set by prepare.
struct LeaseDurations {
  int64_t cueFrames = 0;
  int64_t jogFrames = 0;
  int64_t jogSampleFrames = 0;
  int64_t tempoFrames = 0;
};

// The outcome of a tempo-control post; codes 0..13 (7 is not produced here).
struct TempoAdmission {
  uint8_t code = 0;
  uint32_t epoch = 0;          // tempo generation the command was stamped with
  uint32_t observedEpoch = 0;  // generation read just before posting
  int64_t duration = 0;        // frames
  int64_t masterFrame = 0;     // last published master frame used
  bool frameClockRead = false;
  bool snapshotAttempted = false;
  bool snapshotAvailable = false;
};

enum TempoAdmissionCode : uint8_t {
  kTempoAdmitted = 0,
  kTempoInvalidArguments = 1,
  kTempoBlocked = 2,
  kTempoUnregisteredOwner = 3,
  kTempoInvalidSample = 4,
  kTempoInvalidIdentity = 5,
  kTempoInvalidSequence = 6,
  kTempoSnapshotUnavailable = 7,
  kTempoInvalidDuration = 8,
  kTempoInvalidDeadline = 9,
  kTempoEpochChanged = 10,
  kTempoQueueFull = 11,
  kTempoDuplicateOwner = 12,
  kTempoRegistryFull = 13,
};

// The word the bridge reports for an admission code; "unknown" outside 0..13.
const char* tempoAdmissionText(uint8_t code);

class Leases {
 public:
  static constexpr int kDeckCount = 16;
  static constexpr int kOwnerSlots = 32;
  static constexpr double kCueMs = 350.0;
  static constexpr double kJogMs = 350.0;
  static constexpr double kJogSampleMs = 120.0;
  static constexpr double kTempoMs = 350.0;
  static constexpr double kMaxJogSpeed = 4.0;

  Leases(CommandRings& rings, LeaseHost& host) : rings_(rings), host_(host) {}

  // Main thread, device stopped. Voids every lease and sets the durations in
  // frames for the rate (all 0 for a rate that is not finite, positive and
  // below 1e9).
  void prepare(double sampleRate);
  LeaseDurations durations() const;

  // Surface server thread. True when the command entered the producer's ring.
  bool postCueLease(int producer, uint16_t kind, int deck, uint64_t owner, int32_t trackId,
                    uint32_t loadGeneration);
  bool postJogLease(int producer, uint16_t kind, int deck, uint64_t owner, int32_t trackId,
                    double value, uint32_t loadGeneration, bool touch);
  bool postTempoControl(int producer, uint16_t kind, int deck, uint64_t owner, int32_t trackId,
                        uint32_t loadGeneration, uint32_t sequence,
                        const TempoControlSample& sample, TempoAdmission* admission = nullptr);

  // Any thread. The registry of tempo-control owners, changed by compare-and-swap.
  void releaseTempoOwner(int deck, uint64_t owner);
  bool isTempoOwnerRegistered(int deck, uint64_t owner) const;

  // Any thread. Move a family's generation, voiding its leases.
  void invalidateCueLeases();
  void invalidateJogLeases();
  void invalidateTempoLeases();

  // Audio thread; real-time safe. Appliers for kinds 62..64, 65..68, 69..71.
  void applyCue(const Command& command, int64_t masterFrame);
  void applyJog(const Command& command, int64_t masterFrame);
  void applyTempo(const Command& command, int64_t masterFrame);
  void apply(const Command& command, int64_t masterFrame);

  // Audio thread; real-time safe. Run once per slice before the drain.
  void upkeepCue(int64_t masterFrame);
  void upkeepJog(int64_t masterFrame);
  void upkeepTempo();
  void upkeep(int64_t masterFrame);

  // Audio thread. A local command takes the deck's controls back before it
  // applies: loads and jog input release the jog lease; loads, pauses, seeks
  // and a jump to a set hot cue release the cue lease, the cue button and play
  // drop it silently.
  void beforeDeckCommand(const Command& command);
  // Audio thread. Release with the usual notice, or drop silently (swaps, stop).
  void releaseCue(int deck);
  void dropCue(int deck);
  void releaseJog(int deck);

  // Audio thread (and tests). Who holds each deck's controls, 0 = nobody.
  uint64_t cueOwner(int deck) const { return cue_[deck].owner; }
  uint64_t jogOwner(int deck) const { return jog_[deck].owner; }
  uint64_t tempoOwner(int deck) const { return tempo_[deck].owner; }
  bool tempoEngaged(int deck) const { return tempo_[deck].engaged; }
  bool tempoHasSample(int deck) const { return tempo_[deck].hasSample; }

 private:
  struct CueLease {
    uint64_t owner = 0;
    uint64_t lastBeginOwner = 0;
    int64_t expiry = 0;
    int32_t trackId = 0;
    uint32_t loadGeneration = 0;
  };
  struct JogLease {
    uint64_t owner = 0;
    uint64_t lastBeginOwner = 0;
    uint64_t deckJogCount = 0;
    int64_t expiry = 0;
    int64_t idleDeadline = 0;  // 0 = none
    int32_t trackId = 0;
    uint32_t loadGeneration = 0;
    bool touch = false;
  };
  struct TempoControl {
    uint64_t owner = 0;
    uint64_t lastBeginOwner = 0;
    uint64_t deckRateCount = 0;
    int64_t sampleTime = 0;
    int32_t trackId = 0;
    uint32_t loadGeneration = 0;
    uint32_t lastSequence = 0;
    TempoControlSample sample;
    bool hasSample = false;
    bool engaged = false;
  };
  using OwnerSlots = std::array<std::atomic<uint64_t>, kOwnerSlots>;

  static bool validDeck(int deck) { return deck >= 0 && deck < kDeckCount; }
  static bool timely(const Command& command, int64_t masterFrame, int64_t duration);
  std::optional<int64_t> leaseExpiry(int64_t duration) const;
  bool matches(int deck, int32_t trackId, uint32_t loadGeneration) const;
  bool matchesWithSource(const Command& command) const;
  static bool refreshGeneration(const std::atomic<uint32_t>& current, uint32_t& renderSide);

  void giveDeck(uint16_t type, int deck, double value);
  void releaseCueWithNotice(int deck);
  void beginCue(const Command& command);
  void beginJog(const Command& command);
  void stepJog(const Command& command);
  void giveJogSpeed(int deck, double speed);
  void releaseJogWithNotice(int deck);

  uint8_t admitTempo(Command& command, TempoAdmission& report, bool& claimed);
  bool registerOwner(int deck, uint64_t owner);
  bool tempoCommandValid(const Command& command) const;
  bool tempoSampleUsable(const Command& command, int64_t masterFrame);
  void beginTempo(const Command& command, int64_t sampleTime);
  void updateTempo(const Command& command, int64_t sampleTime);
  void continueTempo(const Command& command, int64_t sampleTime);
  void storeTempo(int deck, const Command& command, int64_t sampleTime);
  void applyRate(int deck, double rate);
  void releaseTempo(int deck);

  CommandRings& rings_;
  LeaseHost& host_;
  std::atomic<int64_t> cueFrames_{0};
  std::atomic<int64_t> jogFrames_{0};
  std::atomic<int64_t> jogSampleFrames_{0};
  std::atomic<int64_t> tempoFrames_{0};
  std::array<OwnerSlots, kDeckCount> owners_{};

  // Audio thread only.
  std::array<CueLease, kDeckCount> cue_{};
  std::array<JogLease, kDeckCount> jog_{};
  std::array<TempoControl, kDeckCount> tempo_{};
  uint32_t cueGeneration_ = 0;
  uint32_t jogGeneration_ = 0;
  uint32_t tempoGeneration_ = 0;
};

}  // namespace zel
