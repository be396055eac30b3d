// The server side of surface leases: cue and jog leases held while renewed,
// and tempo control in numbered steps, each tied to the connection that made
// it. Server thread only.

#include "engine/leases/LeaseOwnerIds.h"
#include "link/LinkReaders.h"
#include "link/LinkServer.h"
#include "link/LinkServerSurface.h"
#include "link/LinkWriters.h"

namespace zel {

namespace {

// Copies what the message says of deck, track, load and sample. Owner and sequence stay at their
// defaults, so the caller has to set them before the step goes to a sink.
LinkTempoControl tempoStep(uint16_t kind, const LinkTempoMessage& message) {
  LinkTempoControl step;
  step.kind = kind;
  step.deck = message.deck;
  step.trackId = message.trackId;
  step.loadGeneration = message.loadGeneration;
  step.sample = message.sample;
  return step;
}

}  // namespace

// Ends cue and jog leases whose time has run out. The comparison is inclusive: a lease last
// renewed at 1000 ms is over at exactly 1350 ms. Tempo control has no expiry here; a long gap
// between its steps only breaks their continuity.
void LinkServer::expireLeases(Surface& surface) {
  const TimePoint now = clock_();
  if (surface.cueLease.owner != 0 && now >= surface.cueExpiry) endCueLease(surface, false);
  if (surface.jogLease.owner != 0 && now >= surface.jogExpiry) endJogLease(surface, false);
}

// Tells the sink that the lease is over, then forgets it. With strict set, a refused end keeps the
// lease in place and returns false, so a new begin cannot replace one the sink still holds.
// Without strict the lease is forgotten whatever the sink answers. Having no lease counts as
// success.
bool LinkServer::endCueLease(Surface& surface, bool strict) {
  if (surface.cueLease.owner == 0) return true;
  LinkCueLease end = surface.cueLease;
  end.kind = CUE_LEASE_END;
  end.trackId = 0;
  end.loadGeneration = 0;
  const bool accepted = cueLeaseSink_ && cueLeaseSink_(end);
  if (strict && !accepted) return false;
  surface.cueLease = LinkCueLease{};
  surface.cueGeneration = 0;
  return accepted;
}

// Works as endCueLease does, and also zeroes the value so that the end carries no jog movement.
bool LinkServer::endJogLease(Surface& surface, bool strict) {
  if (surface.jogLease.owner == 0) return true;
  LinkJogLease end = surface.jogLease;
  end.kind = JOG_LEASE_END;
  end.trackId = 0;
  end.loadGeneration = 0;
  end.value = 0.0;
  const bool accepted = jogLeaseSink_ && jogLeaseSink_(end);
  if (strict && !accepted) return false;
  surface.jogLease = LinkJogLease{};
  surface.jogGeneration = 0;
  return accepted;
}

// Returns false only when the text is of another type; a cue lease message that is ignored or
// refused still returns true, as it has been dealt with.
bool LinkServer::handleCueLease(Surface& surface, const std::string& text) {
  if (linkMessageType(text) != "cueLease") return false;
  LinkCueLeaseMessage message;
  if (!surface.paired || !cueLeaseSink_ || !parseLinkCueLease(text, message)) return true;
  const TimePoint now = clock_();
  // Expiry is checked here too, so a renew that arrives late cannot revive a lease that has
  // already run out.
  if (surface.cueLease.owner != 0 && now >= surface.cueExpiry) endCueLease(surface, false);
  if (message.phase == "begin") {
    if (!message.beginValid || message.generation <= surface.cueBeginGeneration) return true;
    // Recorded before the sink is asked, so a refused begin uses up its generation: after a
    // refused 5, the next begin must carry 6 or more.
    surface.cueBeginGeneration = message.generation;
    uint64_t owner = 0;
    // The old lease must end before a new owner id is taken; if either fails, no new lease begins.
    if (!endCueLease(surface, true) || !takeLeaseOwnerId(owner)) return true;
    const LinkCueLease begin{CUE_LEASE_BEGIN, message.deck, owner, message.trackId,
                             message.loadGeneration};
    if (!cueLeaseSink_(begin)) return true;
    surface.cueLease = begin;
    surface.cueGeneration = message.generation;
    surface.cueExpiry = now + kLeaseTime;
    ++intentCount_;
    return true;
  }
  if (surface.cueLease.owner == 0 || message.generation != surface.cueGeneration) return true;
  if (message.phase == "end") {
    if (endCueLease(surface, false)) ++intentCount_;
  } else if (message.phase == "renew") {
    // Built from the stored lease, not from the message, so a renew cannot move the lease to
    // another deck or track.
    LinkCueLease renew = surface.cueLease;
    renew.kind = CUE_LEASE_RENEW;
    if (cueLeaseSink_(renew)) {
      surface.cueExpiry = now + kLeaseTime;
      ++intentCount_;
    }
  }
  return true;
}

// Follows the same course as handleCueLease, with numbered samples added to begin, renew and end.
bool LinkServer::handleJogLease(Surface& surface, const std::string& text) {
  if (linkMessageType(text) != "jogLease") return false;
  LinkJogLeaseMessage message;
  if (!surface.paired || !jogLeaseSink_ || !parseLinkJogLease(text, message)) return true;
  const TimePoint now = clock_();
  if (surface.jogLease.owner != 0 && now >= surface.jogExpiry) endJogLease(surface, false);
  if (message.phase == "begin") {
    if (message.generation <= surface.jogBeginGeneration) return true;
    surface.jogBeginGeneration = message.generation;
    uint64_t owner = 0;
    if (!endJogLease(surface, true) || !takeLeaseOwnerId(owner)) return true;
    const LinkJogLease begin{JOG_LEASE_BEGIN,        message.deck,  owner, message.trackId,
                             message.loadGeneration, message.touch, 0.0};
    if (!jogLeaseSink_(begin)) return true;
    surface.jogLease = begin;
    surface.jogGeneration = message.generation;
    // Sample numbers start afresh with each lease; the first one accepted must be above 0.
    surface.jogLastSample = 0;
    surface.jogExpiry = now + kLeaseTime;
    ++intentCount_;
    return true;
  }
  if (surface.jogLease.owner == 0 || message.generation != surface.jogGeneration) return true;
  if (message.phase == "end") {
    if (endJogLease(surface, false)) ++intentCount_;
  } else if (message.phase == "renew") {
    LinkJogLease renew = surface.jogLease;
    renew.kind = JOG_LEASE_RENEW;
    if (jogLeaseSink_(renew)) {
      surface.jogExpiry = now + kLeaseTime;
      ++intentCount_;
    }
  } else if (message.phase == "sample" && message.sampleNumber > surface.jogLastSample) {
    // Taken as seen even if the sink refuses it, so a repeated or older number is dropped. A
    // sample does not extend the lease; only a renew moves jogExpiry.
    surface.jogLastSample = message.sampleNumber;
    LinkJogLease sample = surface.jogLease;
    sample.kind = JOG_LEASE_SAMPLE;
    sample.value = message.value;
    if (jogLeaseSink_(sample)) ++intentCount_;
  }
  return true;
}

bool LinkServer::handleTempoControl(Surface& surface, const std::string& text) {
  if (linkMessageType(text) != "tempoControl") return false;
  if (!surface.paired || !tempoControlSink_ || !tempoControlCancel_) return true;
  LinkTempoMessage message;
  // Unlike a malformed lease message, which is ignored, a malformed tempo message ends the control
  // in progress.
  if (!parseLinkTempoControl(text, message, false)) {
    cancelTempoControl(surface, "malformed");
    return true;
  }
  const TimePoint now = clock_();
  if (message.phase == "begin") {
    beginTempoControl(surface, message, now);
    return true;
  }
  if (surface.tempoControl.owner == 0 || message.generation != surface.tempoGeneration) {
    return true;
  }
  if (message.phase == "end") {
    cancelTempoControl(surface, "peer-end");
    ++intentCount_;
  } else if (message.phase == "sample") {
    sampleTempoControl(surface, message, now);
  }
  return true;
}

// Starts a tempo control under a new owner id, replacing the one in progress. The surface's fields
// are filled only once the sink has accepted the begin; otherwise the surface is sent a cancel for
// the generation it asked for.
void LinkServer::beginTempoControl(Surface& surface, const LinkTempoMessage& message,
                                   TimePoint now) {
  LinkTempoControl begin = tempoStep(TEMPO_CONTROL_BEGIN, message);
  begin.sequence = 1;
  // A first step has no predecessor to continue from, whatever the message claims.
  begin.sample.continuous = false;
  // A stale begin returns before the cancel below, so it leaves a running control untouched.
  if (message.generation <= surface.tempoBeginGeneration) {
    reportTempo("begin-rejected", "stale-context", begin, message.generation);
    return;
  }
  surface.tempoBeginGeneration = message.generation;
  cancelTempoControl(surface, "replaced");
  const bool haveOwner = takeLeaseOwnerId(begin.owner);
  if (haveOwner && tempoControlSink_(begin)) {
    surface.tempoControl = begin;
    surface.tempoLastStep = begin;
    surface.tempoGeneration = message.generation;
    surface.tempoLastSequence = 1;
    surface.tempoLastStepTime = now;
    ++intentCount_;
    reportTempo("begin-accepted", "admitted", begin, message.generation);
    return;
  }
  // Called directly because cancelTempoControl does nothing while the surface has no stored
  // control, and a refused begin is never stored.
  if (haveOwner) tempoControlCancel_(begin.deck, begin.owner);
  surface.outgoing.queueText(writeLinkTempoCancel(message.generation));
  reportTempo("begin-rejected", haveOwner ? "admission-refused" : "owner-id-exhausted", begin,
              message.generation);
}

// Passes one numbered step to the sink. Numbers may skip ahead but not repeat or go back; a
// refused step ends the whole control.
void LinkServer::sampleTempoControl(Surface& surface, const LinkTempoMessage& message,
                                    TimePoint now) {
  if (message.sequence <= surface.tempoLastSequence) return;
  // Continuous only if the surface says so, no number is missing and at most 350 ms have passed.
  // After step 4, step 5 can be continuous; step 6 is still delivered, but as a break.
  const bool continuous = message.sequence == surface.tempoLastSequence + 1 &&
                          message.sample.continuous &&
                          now - surface.tempoLastStepTime <= kLeaseTime;
  surface.tempoLastSequence = message.sequence;
  surface.tempoLastStepTime = now;
  // Deck, track, load and owner come from the accepted begin; only the sequence and the sample are
  // the message's.
  LinkTempoControl step = surface.tempoControl;
  step.kind = TEMPO_CONTROL_UPDATE;
  step.sequence = message.sequence;
  step.sample = message.sample;
  step.sample.continuous = continuous;
  if (tempoControlSink_(step)) {
    ++intentCount_;
    surface.tempoLastStep = step;
  } else {
    cancelTempoControl(surface, "admission-refused", &step);
  }
}

// Ends the control in progress, if any: first the cancel sink, then a numbered end step, then word
// to the surface. The fields are cleared last because the message and the report still read them.
// tempoBeginGeneration is kept, so an ended generation cannot begin again.
void LinkServer::cancelTempoControl(Surface& surface, const char* reason,
                                    const LinkTempoControl* refusedStep) {
  if (surface.tempoControl.owner == 0) return;
  const LinkTempoControl control = surface.tempoControl;
  tempoControlCancel_(control.deck, control.owner);
  // The end takes the number after the last one seen, even a refused one: if step 8 was refused,
  // the end is 9. At UINT32_MAX the next number would wrap to 0, so no end step is sent and the
  // cancel above stands alone.
  if (surface.tempoLastSequence != UINT32_MAX) {
    LinkTempoControl end;
    end.kind = TEMPO_CONTROL_END;
    end.deck = control.deck;
    end.owner = control.owner;
    end.sequence = surface.tempoLastSequence + 1;
    tempoControlSink_(end);
  }
  surface.outgoing.queueText(writeLinkTempoCancel(surface.tempoGeneration));
  // Reports the step that was refused when there is one, otherwise the last one accepted.
  reportTempo("end", reason, refusedStep ? *refusedStep : surface.tempoLastStep,
              surface.tempoGeneration);
  surface.tempoControl = LinkTempoControl{};
  surface.tempoGeneration = 0;
  surface.tempoLastSequence = 0;
  surface.tempoLastStepTime = {};
}

void LinkServer::reportTempo(const char* event, const char* reason, const LinkTempoControl& control,
                             uint32_t generation) {
  if (tempoDiagnosticSink_) tempoDiagnosticSink_({event, reason, control, generation});
}

}  // namespace zel
