/*
 * Keeps the sync requests made between steps and resolves them in update. update first chooses the
 * master and stores its tempo and beat, then builds a new output for each deck, because follow
 * measures phase against the stored beat. A pending realignment turns into a jump in one output
 * only; in other steps a small change of ratio closes the phase error.
 */
#include "engine/sync/SyncState.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zel {

void SyncState::setSynced(int deck, bool on, bool requestAlign) {
  if (!valid(deck)) return;
  // Tests the old flag, so switching on a deck that is already on asks for no new jump.
  if (on && !synced_[deck] && requestAlign) {
    realign_[deck] = true;
    realignBars_[deck] = true;
  }
  if (!on) {
    realign_[deck] = false;
    realignBars_[deck] = false;
  }
  synced_[deck] = on;
}

bool SyncState::isSynced(int deck) const {
  return valid(deck) && synced_[deck];
}

void SyncState::requestMaster(int deck) {
  requestedMaster_ = valid(deck) ? deck : -1;
}

// A later request replaces the kind of a pending one, so a beat request after a bar request aligns
// by beat.
void SyncState::requestRealign(int deck, bool bars) {
  if (!valid(deck)) return;
  realign_[deck] = true;
  realignBars_[deck] = bars;
}

void SyncState::swapDecks(int a, int b) {
  if (!valid(a) || !valid(b) || a == b) return;
  std::swap(synced_[a], synced_[b]);
  std::swap(realign_[a], realign_[b]);
  std::swap(realignBars_[a], realignBars_[b]);
  std::swap(outputs_[a], outputs_[b]);
  auto swapped = [a, b](int deck) { return deck == a ? b : deck == b ? a : deck; };
  requestedMaster_ = swapped(requestedMaster_);
  master_ = swapped(master_);
}

void SyncState::reset() {
  *this = SyncState();
}

double SyncState::wrapBeatPhase(double difference) {
  if (!std::isfinite(difference)) return 0.0;
  // 0.7 folds to -0.3 and 0.5 to -0.5, so the shorter way round is taken.
  const double f = difference - std::floor(difference);
  return f >= 0.5 ? f - 1.0 : f;
}

double SyncState::wrapBarPhase(double difference) {
  if (!std::isfinite(difference)) return 0.0;
  const double w = difference - kBeatsPerBar * std::floor(difference / kBeatsPerBar);
  return w >= kBeatsPerBar / 2 ? w - kBeatsPerBar : w;
}

bool SyncState::eligible(const SyncInput& input) {
  return input.loaded && input.hasGrid && input.gridBpm > 0.0;
}

// A requested deck wins even when stopped; while it is ineligible the request stays stored and
// takes over later. Next come the current master if playing, the lowest-numbered playing deck, and
// the current master though stopped.
int SyncState::chooseMaster(const SyncInput* inputs, int count) const {
  auto inRange = [count](int deck) { return deck >= 0 && deck < count; };
  if (inRange(requestedMaster_) && eligible(inputs[requestedMaster_])) return requestedMaster_;
  const bool currentEligible = inRange(master_) && eligible(inputs[master_]);
  if (currentEligible && inputs[master_].playing) return master_;
  for (int deck = 0; deck < count; ++deck) {
    if (eligible(inputs[deck]) && inputs[deck].playing) return deck;
  }
  return currentEligible ? master_ : -1;
}

SyncOutput SyncState::follow(int deck, const SyncInput& input, const SyncInput& masterInput) {
  SyncOutput out;
  out.following = true;
  const double masterBpm = masterInput.localBpm > 0.0 ? masterInput.localBpm : masterInput.gridBpm;
  const double deckBpm = input.localBpm > 0.0 ? input.localBpm : input.gridBpm;
  // A 128 BPM master at user rate 1 over a 120 BPM deck gives about 1.067. update calls this only
  // with the deck's gridBpm above 0, so the divisor is never 0.
  const double baseRatio = masterBpm * masterInput.userRate / deckBpm;
  const double error = wrapBeatPhase(masterBeat_ - input.beat);
  out.ratio = baseRatio;
  if (realign_[deck]) {
    out.jumpBeats =
        realignBars_[deck] ? wrapBarPhase(masterInput.barPhase - input.barPhase) : error;
    out.jumpPeriod = realignBars_[deck] ? kBeatsPerBar : 1.0;
    realign_[deck] = false;
    realignBars_[deck] = false;
    // The jump itself makes up the phase difference, so this step adds no correction to the ratio.
    return out;
  }
  const bool bothPlay = masterInput.playing && input.playing;
  if (bothPlay && !input.jogging && std::fabs(error) > kPhaseDeadBand) {
    // Taking off the dead band lets the correction start from 0 at its edge. An error of 0.014
    // beats gives 0.004 * 0.25 = 0.001; from 0.018 on the cap of 0.002 holds.
    const double beyond = error > 0.0 ? error - kPhaseDeadBand : error + kPhaseDeadBand;
    const double correction = std::clamp(beyond * kPhaseGain, -kMaxCorrection, kMaxCorrection);
    out.ratio = baseRatio * (1.0 + correction);
  }
  return out;
}

void SyncState::update(const SyncInput* inputs, int count) {
  count = inputs == nullptr ? 0 : std::clamp(count, 0, kDeckCount);
  const int m = chooseMaster(inputs, count);
  master_ = m;
  if (m >= 0) {
    sessionTempo_ = inputs[m].gridBpm * inputs[m].userRate;
    masterBeat_ = inputs[m].beat;
    masterPlaying_ = inputs[m].playing;
  } else {
    // sessionTempo_ and masterBeat_ keep their last values while there is no master.
    masterPlaying_ = false;
  }
  for (int deck = 0; deck < kDeckCount; ++deck) {
    if (deck >= count) {
      outputs_[deck] = SyncOutput();
      continue;
    }
    const SyncInput& input = inputs[deck];
    const bool follows = deck != m && synced_[deck] && input.hasGrid && m >= 0 &&
                         input.gridBpm > 0.0 && sessionTempo_ > 0.0;
    if (follows) {
      outputs_[deck] = follow(deck, input, inputs[m]);
      continue;
    }
    outputs_[deck] = SyncOutput();
    // The deck runs at its own user rate, and a request it could not use is dropped so that it
    // causes no jump later.
    outputs_[deck].ratio = input.userRate;
    realign_[deck] = false;
    realignBars_[deck] = false;
  }
}

}  // namespace zel
