/*
 * Runs both ends of a lease: the posting methods check a request, give begins, renewals and
 * samples a deadline in master frames and push the command into a producer's ring, and the
 * appliers check it again against the deck as it is when the command arrives. The upkeeps copy
 * each family's generation to the audio side, so they must run before commands are applied: until
 * the first upkeep that copy is 0, which no command can match. The two sides share the durations,
 * the generations and the tempo owner registry, while the per-deck lease tables belong to the
 * audio thread.
 */
#include "engine/leases/Leases.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zel {
namespace {

int64_t framesFor(double ms, double sampleRate) {
  return static_cast<int64_t>(std::ceil(ms * sampleRate / 1000.0));
}

}  // namespace

const char* tempoAdmissionText(uint8_t code) {
  // Indexed by TempoAdmissionCode, so the order here must follow the enum; a new code needs its
  // text at the same position.
  static constexpr const char* kTexts[] = {
      "admitted",         "invalid-arguments", "blocked",          "unregistered-owner",
      "invalid-sample",   "invalid-identity",  "invalid-sequence", "snapshot-unavailable",
      "invalid-duration", "invalid-deadline",  "epoch-changed",    "queue-full",
      "duplicate-owner",  "registry-full",
  };
  return code < std::size(kTexts) ? kTexts[code] : "unknown";
}

// ---- Set-up ---------------------------------------------------------------

void Leases::prepare(double sampleRate) {
  invalidateCueLeases();
  invalidateJogLeases();
  invalidateTempoLeases();
  // A rate outside this range gives durations of 0. Posting then refuses begins, renewals and
  // samples, and the appliers demand a duration above 0 as well, while ends still go through.
  const bool usable = std::isfinite(sampleRate) && sampleRate > 0.0 && sampleRate < 1e9;
  cueFrames_.store(usable ? framesFor(kCueMs, sampleRate) : 0);
  jogFrames_.store(usable ? framesFor(kJogMs, sampleRate) : 0);
  jogSampleFrames_.store(usable ? framesFor(kJogSampleMs, sampleRate) : 0);
  tempoFrames_.store(usable ? framesFor(kTempoMs, sampleRate) : 0);
}

LeaseDurations Leases::durations() const {
  return {cueFrames_.load(), jogFrames_.load(), jogSampleFrames_.load(), tempoFrames_.load()};
}

void Leases::invalidateCueLeases() {
  LeaseGenerations::bump(rings_.generations().cue);
}
void Leases::invalidateJogLeases() {
  LeaseGenerations::bump(rings_.generations().jog);
}
void Leases::invalidateTempoLeases() {
  LeaseGenerations::bump(rings_.generations().tempo);
}

// ---- Posting (surface server thread) ----------------------------------------

std::optional<int64_t> Leases::leaseExpiry(int64_t duration) const {
  if (duration < 1) return std::nullopt;
  const std::optional<int64_t> frame = host_.snapshotMasterFrame();
  // The limit is tested by subtraction because the sum itself could overflow. With a 16800-frame
  // duration (350 ms at 48 kHz), frame 48000 gives expiry 64800.
  if (!frame || *frame < 0 || *frame > std::numeric_limits<int64_t>::max() - duration) {
    return std::nullopt;
  }
  return *frame + duration;
}

bool Leases::postCueLease(int producer, uint16_t kind, int deck, uint64_t owner, int32_t trackId,
                          uint32_t loadGeneration) {
  if (!isCueLeaseKind(kind) || !validDeck(deck) || owner == 0) return false;
  Command command = makeCommand(kind, deck, 0.0);
  command.owner = owner;
  command.trackId = trackId;
  command.loadGeneration = loadGeneration;
  // An end carries no deadline and needs no track, so a button can still be let go when the
  // snapshot is unavailable or the durations are 0.
  if (kind != CUE_LEASE_END) {
    if (trackId < 1 || loadGeneration == 0) return false;
    const std::optional<int64_t> expiry = leaseExpiry(cueFrames_.load());
    if (!expiry) return false;
    command.expiryFrame = *expiry;
  }
  return rings_.post(producer, command);
}

bool Leases::postJogLease(int producer, uint16_t kind, int deck, uint64_t owner, int32_t trackId,
                          double value, uint32_t loadGeneration, bool touch) {
  if (!isJogLeaseKind(kind) || !validDeck(deck) || owner == 0 || !std::isfinite(value)) {
    return false;
  }
  const bool sample = kind == JOG_LEASE_SAMPLE;
  // Only a sample carries a speed, limited to -4..4, so a request for 6.0 is posted as 4.0. The
  // other kinds post 0, yet a value that is not finite is refused for them too.
  Command command =
      makeCommand(kind, deck, sample ? std::clamp(value, -kMaxJogSpeed, kMaxJogSpeed) : 0.0);
  command.owner = owner;
  command.trackId = trackId;
  command.loadGeneration = loadGeneration;
  command.jogTouch = touch;
  if (kind != JOG_LEASE_END) {
    if (trackId < 1 || loadGeneration == 0) return false;
    const std::optional<int64_t> expiry =
        leaseExpiry(sample ? jogSampleFrames_.load() : jogFrames_.load());
    if (!expiry) return false;
    command.expiryFrame = *expiry;
  }
  return rings_.post(producer, command);
}

bool Leases::postTempoControl(int producer, uint16_t kind, int deck, uint64_t owner,
                              int32_t trackId, uint32_t loadGeneration, uint32_t sequence,
                              const TempoControlSample& sample, TempoAdmission* admission) {
  TempoAdmission report;
  Command command = makeCommand(kind, deck, 0.0);
  command.owner = owner;
  command.trackId = trackId;
  command.loadGeneration = loadGeneration;
  command.sequence = sequence;
  command.tempo = sample;
  const bool argumentsValid = producer >= 0 && producer < CommandRings::kProducerCount &&
                              validDeck(deck) && isTempoControlKind(kind) && owner != 0;
  if (!argumentsValid) {
    report.code = kTempoInvalidArguments;
  } else if (sequence == 0) {
    // Sequence 0 is reserved: a fresh control starts with lastSequence 0, and a command is
    // accepted only above that.
    report.code = kTempoInvalidSequence;
  } else {
    bool claimed = false;
    report.code = admitTempo(command, report, claimed);
    if (report.code == kTempoAdmitted && !rings_.post(producer, command)) {
      report.code = kTempoQueueFull;
    }
    // A begin claims its registry slot before it is posted. If it is refused after that, or the
    // ring takes no more, the slot is given back here, since no command will reach the audio
    // thread to free it.
    if (claimed && report.code != kTempoAdmitted) releaseTempoOwner(deck, owner);
  }
  if (admission != nullptr) *admission = report;
  return report.code == kTempoAdmitted;
}

// Fills the command's generation and expiry and, for a begin, registers the
// owner (claimed). Returns the code; kTempoAdmitted means "post it now".
uint8_t Leases::admitTempo(Command& command, TempoAdmission& report, bool& claimed) {
  LeaseGenerations& generations = rings_.generations();
  // Read first and compared with a second read at the end, so an invalidation that happens during
  // these checks is reported as an epoch change instead of posting a command that is already void.
  command.leaseGeneration = generations.tempo.load();
  report.epoch = command.leaseGeneration;
  // An end skips the lock, registry, sample and deadline checks, so control can be given up even
  // while the rings are locked.
  if (command.type == TEMPO_CONTROL_END) {
    report.observedEpoch = report.epoch;
    return kTempoAdmitted;
  }
  const int deck = command.deck;
  if (rings_.locked()) return kTempoBlocked;
  if (command.type == TEMPO_CONTROL_UPDATE && !isTempoOwnerRegistered(deck, command.owner)) {
    return kTempoUnregisteredOwner;
  }
  if (!command.tempo.isValid()) return kTempoInvalidSample;
  if (command.trackId < 1 || command.loadGeneration == 0) return kTempoInvalidIdentity;
  if (command.type == TEMPO_CONTROL_BEGIN && command.sequence != 1) return kTempoInvalidSequence;
  report.duration = tempoFrames_.load();
  if (report.duration < 1) return kTempoInvalidDuration;
  report.masterFrame = host_.lastPublishedMasterFrame();
  report.frameClockRead = true;
  if (report.masterFrame < 0 ||
      report.masterFrame > std::numeric_limits<int64_t>::max() - report.duration) {
    return kTempoInvalidDeadline;
  }
  command.expiryFrame = report.masterFrame + report.duration;
  if (command.type == TEMPO_CONTROL_UPDATE && rings_.locked()) return kTempoBlocked;
  if (command.type == TEMPO_CONTROL_BEGIN) {
    if (isTempoOwnerRegistered(deck, command.owner)) return kTempoDuplicateOwner;
    // Registered before posting because the applier refuses an owner it cannot find in the
    // registry; the other order would let the audio thread see the begin too early.
    if (!registerOwner(deck, command.owner)) return kTempoRegistryFull;
    claimed = true;
    // The lock is tested again because it may have been set since the first test. As claimed is
    // already true, the caller frees the slot.
    if (rings_.locked()) return kTempoBlocked;
  }
  report.observedEpoch = generations.tempo.load();
  if (report.observedEpoch != report.epoch) return kTempoEpochChanged;
  return kTempoAdmitted;
}

// ---- Owner registry (any thread) ------------------------------------------

bool Leases::registerOwner(int deck, uint64_t owner) {
  for (std::atomic<uint64_t>& slot : owners_[deck]) {
    uint64_t expected = 0;
    if (slot.compare_exchange_strong(expected, owner)) return true;
  }
  return false;
}

void Leases::releaseTempoOwner(int deck, uint64_t owner) {
  if (!validDeck(deck) || owner == 0) return;
  for (std::atomic<uint64_t>& slot : owners_[deck]) {
    uint64_t expected = owner;
    // The swap succeeds only where the slot still holds this owner, so a slot that has passed to
    // someone else is untouched and releasing twice does no harm. The loop goes through every
    // slot, which also clears a repeated entry.
    slot.compare_exchange_strong(expected, 0);
  }
}

bool Leases::isTempoOwnerRegistered(int deck, uint64_t owner) const {
  if (!validDeck(deck) || owner == 0) return false;
  for (const std::atomic<uint64_t>& slot : owners_[deck]) {
    if (slot.load() == owner) return true;
  }
  return false;
}

// ---- Shared applier checks (audio thread) ----------------------------------

bool Leases::timely(const Command& command, int64_t masterFrame, int64_t duration) {
  // The deadline must lie ahead, but by no more than one full duration, which rejects one computed
  // against another clock position. At master frame 100000 with 16800 frames, expiries 100001 to
  // 116800 pass; 100000 and 116801 do not.
  return masterFrame < command.expiryFrame && command.expiryFrame - masterFrame <= duration;
}

bool Leases::matches(int deck, int32_t trackId, uint32_t loadGeneration) const {
  const LeaseHost::DeckIdentity identity = host_.deckIdentity(deck);
  return identity.trackId == trackId && identity.loadGeneration == loadGeneration;
}

// Needed to start, renew or steer a lease. The upkeeps use matches alone, so a deck that loses its
// source but keeps its track and load does not lose its lease.
bool Leases::matchesWithSource(const Command& command) const {
  return host_.deckIdentity(command.deck).hasSource &&
         matches(command.deck, command.trackId, command.loadGeneration);
}

// Takes over the posted generation and tells whether it changed. The change is reported once, so
// an upkeep must keep the result and use it for all decks of that pass.
bool Leases::refreshGeneration(const std::atomic<uint32_t>& current, uint32_t& renderSide) {
  const uint32_t now = current.load();
  const bool moved = now != renderSide;
  renderSide = now;
  return moved;
}

void Leases::giveDeck(uint16_t type, int deck, double value) {
  // Goes through applyFromLease because beforeDeckCommand reads the same command types as a local
  // takeover and would end the lease that gave them.
  host_.applyFromLease(makeCommand(type, deck, value));
}

void Leases::apply(const Command& command, int64_t masterFrame) {
  if (isCueLeaseKind(command.type)) applyCue(command, masterFrame);
  if (isJogLeaseKind(command.type)) applyJog(command, masterFrame);
  if (isTempoControlKind(command.type)) applyTempo(command, masterFrame);
}

void Leases::upkeep(int64_t masterFrame) {
  upkeepCue(masterFrame);
  upkeepJog(masterFrame);
  upkeepTempo();
}

void Leases::beforeDeckCommand(const Command& command) {
  const int deck = command.deck;
  if (!validDeck(deck)) return;
  switch (command.type) {
    case LOAD:
    case UNLOAD:
      releaseJog(deck);
      releaseCue(deck);
      break;
    case JOG_TOUCH:
    case JOG:
    case JOG_RING:
      releaseJog(deck);
      break;
    case PAUSE:
    case SET_PLAYHEAD:
      releaseCue(deck);
      break;
    case PLAY:
    case CUE_DOWN:
    case CUE_UP:
      // Dropped without notice because the local command now decides what the cue button or
      // playback does; a CUE_UP sent just before it would act on the deck first.
      dropCue(deck);
      break;
    case JUMP_HOT_CUE: {
      const double index = command.value;
      // The range is tested before the cast, since converting NaN or a huge value to int is
      // undefined. A value of 7.9 names hot cue 7, and a jump to an unset cue leaves the lease in
      // place.
      const bool named = std::isfinite(index) && index >= 0.0 && index < 8.0;
      if (named && host_.hotCueSet(deck, static_cast<int>(index))) releaseCue(deck);
      break;
    }
    default:
      break;
  }
}

// ---- Cue lease ---------------------------------------------------------------

void Leases::applyCue(const Command& command, int64_t masterFrame) {
  const int deck = command.deck;
  const bool generationValid =
      command.leaseGeneration != 0 && command.leaseGeneration == cueGeneration_;
  if (!validDeck(deck) || command.owner == 0 || !generationValid) return;
  CueLease& lease = cue_[deck];
  // Handled before the track and timing checks, so a late end still lets go. Only the holder's id
  // counts, so an end from an earlier owner cannot release the present one.
  if (command.type == CUE_LEASE_END) {
    if (lease.owner == command.owner) releaseCueWithNotice(deck);
    return;
  }
  const int64_t duration = cueFrames_.load();
  const bool usable = command.trackId > 0 && command.loadGeneration != 0 && duration > 0 &&
                      timely(command, masterFrame, duration) && matchesWithSource(command);
  if (!usable) return;
  if (command.type == CUE_LEASE_RENEW) {
    const bool same = lease.owner == command.owner && lease.trackId == command.trackId &&
                      lease.loadGeneration == command.loadGeneration;
    // Renewals may arrive out of order, and the later deadline wins: with expiry 64800, a delayed
    // renewal carrying 60000 changes nothing.
    if (same) lease.expiry = std::max(lease.expiry, command.expiryFrame);
    return;
  }
  beginCue(command);
}

void Leases::beginCue(const Command& command) {
  const int deck = command.deck;
  CueLease& lease = cue_[deck];
  // Ids must rise from begin to begin, so a repeated or delayed one cannot press the button again:
  // after owner 7, both 7 and 5 are ignored and 8 is considered.
  if (command.owner <= lease.lastBeginOwner) return;
  // Recorded even if the next line refuses the begin, so an owner turned away by a held deck has
  // to come back with a new id.
  lease.lastBeginOwner = command.owner;
  if (lease.owner != 0 || host_.cuePreviewing(deck)) return;
  lease.owner = command.owner;
  lease.expiry = command.expiryFrame;
  lease.trackId = command.trackId;
  lease.loadGeneration = command.loadGeneration;
  giveDeck(CUE_DOWN, deck, 0.0);
}

// Callers first make sure the deck is held; otherwise a CUE_UP would reach a deck on which no
// lease pressed the button.
void Leases::releaseCueWithNotice(int deck) {
  dropCue(deck);
  giveDeck(CUE_UP, deck, 0.0);
}

void Leases::dropCue(int deck) {
  if (!validDeck(deck)) return;
  CueLease& lease = cue_[deck];
  // lastBeginOwner survives the reset, or a repeated begin from the ended lease would be accepted
  // again. The values follow the field order of CueLease.
  lease = CueLease{0, lease.lastBeginOwner, 0, 0, 0};
}

void Leases::releaseCue(int deck) {
  if (validDeck(deck) && cue_[deck].owner != 0) releaseCueWithNotice(deck);
}

void Leases::upkeepCue(int64_t masterFrame) {
  const bool moved = refreshGeneration(rings_.generations().cue, cueGeneration_);
  for (int deck = 0; deck < kDeckCount; ++deck) {
    const CueLease& lease = cue_[deck];
    if (lease.owner == 0) continue;
    if (!matches(deck, lease.trackId, lease.loadGeneration)) {
      // The deck now has another track or load, so a CUE_UP meant for the old one must not reach
      // it.
      dropCue(deck);
    } else if (moved || masterFrame >= lease.expiry) {
      releaseCueWithNotice(deck);
    }
  }
}

// ---- Jog lease ---------------------------------------------------------------

void Leases::applyJog(const Command& command, int64_t masterFrame) {
  const int deck = command.deck;
  const bool generationValid =
      command.leaseGeneration != 0 && command.leaseGeneration == jogGeneration_;
  if (!validDeck(deck) || command.owner == 0 || !generationValid) return;
  if (command.type == JOG_LEASE_END) {
    if (jog_[deck].owner == command.owner) releaseJogWithNotice(deck);
    return;
  }
  const int64_t duration =
      command.type == JOG_LEASE_SAMPLE ? jogSampleFrames_.load() : jogFrames_.load();
  const bool usable = command.trackId > 0 && command.loadGeneration != 0 && duration > 0 &&
                      std::isfinite(command.value) && timely(command, masterFrame, duration) &&
                      matchesWithSource(command);
  if (!usable) return;
  if (command.type == JOG_LEASE_BEGIN) {
    beginJog(command);
  } else {
    stepJog(command);
  }
}

void Leases::beginJog(const Command& command) {
  const int deck = command.deck;
  JogLease& lease = jog_[deck];
  if (command.owner <= lease.lastBeginOwner) return;
  lease.lastBeginOwner = command.owner;
  // Someone already jogging, locally or by lease, keeps the wheel.
  if (lease.owner != 0 || host_.jogging(deck)) return;
  lease.owner = command.owner;
  lease.expiry = command.expiryFrame;
  lease.idleDeadline = 0;
  lease.trackId = command.trackId;
  lease.loadGeneration = command.loadGeneration;
  lease.touch = command.jogTouch;
  // Relies on lease.touch being set above, since that picks JOG or JOG_RING.
  giveJogSpeed(deck, 0.0);
  if (lease.touch) giveDeck(JOG_TOUCH, deck, 1.0);
  // Read after the lease's own commands, so any later difference comes from input the lease did
  // not give.
  lease.deckJogCount = host_.jogEventCount(deck);
}

void Leases::stepJog(const Command& command) {
  const int deck = command.deck;
  JogLease& lease = jog_[deck];
  const bool holder = lease.owner == command.owner && lease.touch == command.jogTouch &&
                      lease.trackId == command.trackId &&
                      lease.loadGeneration == command.loadGeneration;
  // A local jog or a platter blocks the command at once; the lease itself is ended by the next
  // upkeep.
  const bool untouchedLocally =
      host_.jogEventCount(deck) == lease.deckJogCount && !host_.platterDriven(deck);
  if (!holder || !untouchedLocally) return;
  if (command.type == JOG_LEASE_RENEW) {
    lease.expiry = std::max(lease.expiry, command.expiryFrame);
    return;
  }
  const double speed = std::clamp(command.value, -kMaxJogSpeed, kMaxJogSpeed);
  giveJogSpeed(deck, speed);
  // A moving sample sets a stop time but does not extend the lease, so a surface must renew as
  // well as send samples. At 48 kHz, speed 1.5 posted at frame 48000 is stopped at 53760 unless
  // another sample follows. Speed 0 needs no stop time.
  lease.idleDeadline = speed == 0.0 ? 0 : command.expiryFrame;
  lease.deckJogCount = host_.jogEventCount(deck);
}

// A touching lease drives the platter (JOG), an untouched one bends (JOG_RING).
void Leases::giveJogSpeed(int deck, double speed) {
  giveDeck(jog_[deck].touch ? JOG : JOG_RING, deck, speed);
}

void Leases::releaseJogWithNotice(int deck) {
  JogLease& lease = jog_[deck];
  // If the load changed or someone else has jogged since, the lease is cleared silently, because a
  // zero speed or touch release would cut into input that is no longer its own.
  const bool stillOurs = matches(deck, lease.trackId, lease.loadGeneration) &&
                         host_.jogEventCount(deck) == lease.deckJogCount;
  if (stillOurs) {
    giveJogSpeed(deck, 0.0);
    if (lease.touch) giveDeck(JOG_TOUCH, deck, 0.0);
  }
  lease = JogLease{0, lease.lastBeginOwner, 0, 0, 0, 0, 0, false};
}

void Leases::releaseJog(int deck) {
  if (validDeck(deck) && jog_[deck].owner != 0) releaseJogWithNotice(deck);
}

void Leases::upkeepJog(int64_t masterFrame) {
  const bool moved = refreshGeneration(rings_.generations().jog, jogGeneration_);
  for (int deck = 0; deck < kDeckCount; ++deck) {
    JogLease& lease = jog_[deck];
    if (lease.owner == 0) continue;
    // Tested before expiry so that a lost deck gets no commands. The expiry, generation and
    // platter cases below go through releaseJogWithNotice.
    const bool stale = !matches(deck, lease.trackId, lease.loadGeneration) ||
                       host_.jogEventCount(deck) != lease.deckJogCount;
    if (stale) {
      lease = JogLease{0, lease.lastBeginOwner, 0, 0, 0, 0, 0, false};
      continue;
    }
    if (moved || masterFrame >= lease.expiry || host_.platterDriven(deck)) {
      releaseJogWithNotice(deck);
      continue;
    }
    // Samples have stopped coming, so the motion ends but the lease stays held until its own
    // expiry. The count is read again so this stop is not taken for local input.
    if (lease.idleDeadline != 0 && masterFrame >= lease.idleDeadline) {
      giveJogSpeed(deck, 0.0);
      lease.idleDeadline = 0;
      lease.deckJogCount = host_.jogEventCount(deck);
    }
  }
}

// ---- Tempo control -----------------------------------------------------------

void Leases::applyTempo(const Command& command, int64_t masterFrame) {
  const int deck = command.deck;
  if (!validDeck(deck) || command.owner == 0 || command.sequence == 0) return;
  TempoControl& control = tempo_[deck];
  const bool holds = control.owner == command.owner;
  if (!tempoCommandValid(command)) {
    // The poster registered this owner, so a refused begin gives the slot back. A repeat of the
    // holder's own begin must not, or the next upkeep would find the holder unregistered and end
    // its control.
    if (command.type == TEMPO_CONTROL_BEGIN && !holds) releaseTempoOwner(deck, command.owner);
    return;
  }
  if (command.type == TEMPO_CONTROL_END) {
    if (!holds) {
      releaseTempoOwner(deck, command.owner);
    } else if (command.sequence > control.lastSequence) {
      releaseTempo(deck);
    }
    return;
  }
  if (!tempoSampleUsable(command, masterFrame)) {
    if (command.type == TEMPO_CONTROL_BEGIN && !holds) releaseTempoOwner(deck, command.owner);
    return;
  }
  // Undoes the addition made in admitTempo to get back the master frame of posting: 64800 - 16800
  // = 48000.
  const int64_t sampleTime = command.expiryFrame - tempoFrames_.load();
  if (command.type == TEMPO_CONTROL_BEGIN) {
    beginTempo(command, sampleTime);
  } else {
    updateTempo(command, sampleTime);
  }
}

bool Leases::tempoCommandValid(const Command& command) const {
  const uint32_t generation = command.leaseGeneration;
  // Compared with the live generation as well as the audio-side copy, so an invalidation takes
  // effect on tempo commands even before the next upkeep.
  return generation != 0 && generation == tempoGeneration_ &&
         generation == rings_.generations().tempo.load() &&
         isTempoOwnerRegistered(command.deck, command.owner) &&
         (command.type == TEMPO_CONTROL_END || !rings_.locked());
}

// Identity, sample and timing of a begin or update; a stale sample from the
// holder also stops it moving the deck.
bool Leases::tempoSampleUsable(const Command& command, int64_t masterFrame) {
  const int64_t duration = tempoFrames_.load();
  const bool usable = command.tempo.isValid() && command.trackId > 0 &&
                      command.loadGeneration != 0 && duration > 0 && matchesWithSource(command);
  if (!usable) return false;
  const int64_t sampleTime = command.expiryFrame - duration;
  const bool stale = sampleTime < 0 || command.expiryFrame <= masterFrame ||
                     command.expiryFrame - masterFrame > duration;
  if (!stale) return true;
  TempoControl& control = tempo_[command.deck];
  // Only a sequence not yet accepted counts, so an old repeat cannot disengage the slider. With
  // hasSample cleared, the next good sample becomes a new starting point and the slider must be
  // picked up again.
  if (control.owner == command.owner && command.sequence > control.lastSequence) {
    control.hasSample = false;
    control.engaged = false;
  }
  return false;
}

void Leases::beginTempo(const Command& command, int64_t sampleTime) {
  const int deck = command.deck;
  TempoControl& control = tempo_[deck];
  if (command.sequence != 1 || command.owner <= control.lastBeginOwner) return;
  // Unlike cue and jog, a newer owner replaces the current holder instead of being refused.
  // Releasing first frees the old owner's registry slot.
  if (control.owner != 0) releaseTempo(deck);
  control.lastBeginOwner = command.owner;
  control.owner = command.owner;
  control.trackId = command.trackId;
  control.loadGeneration = command.loadGeneration;
  control.engaged = false;
  // The first sample is only a reference; no rate is given until a later one continues it.
  storeTempo(deck, command, sampleTime);
}

void Leases::updateTempo(const Command& command, int64_t sampleTime) {
  const int deck = command.deck;
  TempoControl& control = tempo_[deck];
  const bool holder = control.owner == command.owner && control.trackId == command.trackId &&
                      control.loadGeneration == command.loadGeneration &&
                      command.sequence > control.lastSequence;
  if (!holder) return;
  const int64_t elapsed = sampleTime - control.sampleTime;
  // After sequence 4, number 5 can continue, 6 shows a gap and starts over, and 4 is ignored
  // above. Starting over also follows a rate command from elsewhere or more than one duration
  // between samples, since the slider's path in between is unknown and could make the tempo jump.
  const bool continues = command.sequence == control.lastSequence + 1 && command.tempo.continuous &&
                         host_.rateCommandCount(deck) == control.deckRateCount &&
                         control.hasSample && elapsed >= 0 && elapsed <= tempoFrames_.load();
  if (!continues) {
    control.engaged = false;
    storeTempo(deck, command, sampleTime);
    return;
  }
  continueTempo(command, sampleTime);
}

// A sample that continues the stored one: the slider only moves the deck once
// it has been engaged (picked up at the deck's own tempo, or reset).
void Leases::continueTempo(const Command& command, int64_t sampleTime) {
  const int deck = command.deck;
  TempoControl& control = tempo_[deck];
  const TempoControlSample& last = control.sample;
  const TempoControlSample& next = command.tempo;
  const bool resetChanged = next.reset != last.reset;
  const bool shapeChanged = next.mapping != last.mapping || next.tolerance != last.tolerance;
  const bool positionChanged = next.position != last.position;
  const bool rateChanged = next.rate != last.rate;
  // The same slider position may now mean another rate, so an engaged slider applies it at once;
  // one not yet engaged is only stored.
  if (shapeChanged && !resetChanged) {
    if (control.engaged && !next.reset) applyRate(deck, next.rate);
  } else if (resetChanged) {
    if (next.reset) {
      // Reset engages without a pick-up and gives rate 1.0. When it is let go, the deck takes the
      // slider's rate.
      control.engaged = true;
      applyRate(deck, 1.0);
    } else if (control.engaged) {
      applyRate(deck, next.rate);
    }
  } else if (!positionChanged && rateChanged) {
    control.hasSample = false;
    control.engaged = false;
    control.lastSequence = command.sequence;
    return;
  } else if (positionChanged && !next.reset) {
    const double user = host_.userRate(deck);
    const double low = std::min(last.rate, next.rate);
    const double high = std::max(last.rate, next.rate);
    // Picks up when the movement crosses the deck's rate or either end is within tolerance. With
    // the deck at 1.02, a move from 1.00 to 1.03 engages and applies 1.03; from 1.05 to 1.04 with
    // tolerance 0.005 it does not, and the deck stays put.
    const bool picksUp = (user >= low && user <= high) ||
                         std::fabs(last.rate - user) <= next.tolerance ||
                         std::fabs(next.rate - user) <= next.tolerance;
    if (control.engaged || picksUp) {
      control.engaged = true;
      if (next.rate != user) applyRate(deck, next.rate);
    }
  }
  storeTempo(deck, command, sampleTime);
}

void Leases::storeTempo(int deck, const Command& command, int64_t sampleTime) {
  TempoControl& control = tempo_[deck];
  control.hasSample = true;
  control.lastSequence = command.sequence;
  control.sampleTime = sampleTime;
  control.sample = command.tempo;
  // Read after any applyRate, so a later difference means a rate command from elsewhere.
  control.deckRateCount = host_.rateCommandCount(deck);
}

// The deck's current user rate first ends its own rate pick-up, then the new one.
void Leases::applyRate(int deck, double rate) {
  giveDeck(SET_RATE, deck, host_.userRate(deck));
  giveDeck(SET_RATE, deck, rate);
}

// Gives the deck no command, so it keeps its present rate. The owner's slot is freed before the
// reset wipes the id, and lastBeginOwner is carried over to keep old begins out.
void Leases::releaseTempo(int deck) {
  TempoControl& control = tempo_[deck];
  releaseTempoOwner(deck, control.owner);
  const uint64_t lastBegin = control.lastBeginOwner;
  control = TempoControl();
  control.lastBeginOwner = lastBegin;
}

void Leases::upkeepTempo() {
  const bool moved = refreshGeneration(rings_.generations().tempo, tempoGeneration_);
  const bool locked = rings_.locked();
  for (int deck = 0; deck < kDeckCount; ++deck) {
    TempoControl& control = tempo_[deck];
    if (control.owner == 0) continue;
    // There is no deadline here: a silent holder keeps control until its registration, track,
    // generation or the lock ends it. Releasing an owner from another thread therefore takes
    // effect at the next upkeep.
    const bool stays = !moved && !locked && isTempoOwnerRegistered(deck, control.owner) &&
                       matches(deck, control.trackId, control.loadGeneration);
    if (!stays) {
      releaseTempo(deck);
    } else if (host_.rateCommandCount(deck) != control.deckRateCount) {
      control.hasSample = false;
      control.engaged = false;
    }
  }
}

}  // namespace zel
