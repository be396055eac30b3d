/*
 * Renders the decks into a stereo master, with optional cue and per-deck channel outputs, in
 * slices no longer than the prepared buffers. Each slice first applies waiting commands, then
 * steps sync and fires held commands, and only then renders and mixes, so a change is heard in the
 * slice that takes it in. Decks render in parallel on the pool; filters, effects and the bus are
 * then worked through on the calling thread. A snapshot is published after each slice. Replaced
 * assets leave through the retired ring, with a backlog for when it is full.
 */
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/UsableCores.h"

namespace zel {

namespace {

// Worst case one drain can hand back: every slot of every command ring.
constexpr int kMostAssetsPerDrain =
    CommandRings::kProducerCount * (CommandRings::kRingCapacity - 1);

}  // namespace

// From the cores this process may use, not the machine's: a pool larger than
// the affinity mask only makes workers queue for the same cores.
int Engine::defaultRenderWorkers() {
  return std::clamp(platform::usableCores() - 1, 0, kMaxDefaultWorkers);
}

// Sizes the buffers for the largest slice, two floats per frame and one block per deck, so prepare
// must come before rendering; render returns at once until it has. The frame count starts again
// from 0.
void Engine::prepare(double sampleRate, int32_t maxFrames) {
  sampleRate_ = sampleRate;
  maxSlice_ = std::clamp(maxFrames, 1, kMaxSliceFrames);
  leases_.prepare(sampleRate);
  const std::size_t samples = 2 * static_cast<std::size_t>(maxSlice_);
  deckOut_.assign(kDeckCount * samples, 0.0f);
  deckCueOut_.assign(kDeckCount * samples, 0.0f);
  fxReturnBuffer_.assign(samples, 0.0f);
  pool_.start(renderWorkers_);
  for (int deck = 0; deck < kDeckCount; ++deck) {
    decks_[deck].prepare(maxSlice_, deck, sampleRate, stretcherMakers_);
    filters_[deck].setSampleRate(sampleRate);
  }
  fx_.prepare(maxSlice_, sampleRate);
  bus_.prepareBus(maxSlice_, sampleRate);
  masterFrame_ = 0;
  prepared_ = true;
  publishSnapshot();
}

void Engine::renderStereo(float* out, int32_t frames) {
  render(out, nullptr, 0, nullptr, frames);
}

void Engine::renderChannels(float* out, float* channels, int32_t channelCount, int32_t frames) {
  render(out, channels, channelCount, nullptr, frames);
}

void Engine::renderWithCue(float* out, float* cueOut, int32_t frames) {
  render(out, nullptr, 0, cueOut, frames);
}

void Engine::renderChannelsWithCue(float* out, float* channels, int32_t channelCount, float* cueOut,
                                   int32_t frames) {
  render(out, channels, channelCount, cueOut, frames);
}

void Engine::render(float* out, float* channels, int32_t channelCount, float* cueOut,
                    int32_t frames) {
  // The output is left untouched on this path.
  if (frames <= 0 || !prepared_ || out == nullptr) return;
  // A missing buffer or count clears both, so later code need only test the pointer.
  if (channels == nullptr || channelCount <= 0) {
    channels = nullptr;
    channelCount = 0;
  }
  // A long request is rendered whole, slice by slice, so no output frame is
  // left holding stale samples.
  for (int32_t done = 0; done < frames;) {
    const int32_t n = std::min(frames - done, maxSlice_);
    renderSlice(out + 2 * done, channels ? channels + channelCount * done : nullptr, channelCount,
                cueOut ? cueOut + 2 * done : nullptr, n);
    done += n;
  }
}

void Engine::renderSlice(float* out, float* channels, int32_t channelCount, float* cueOut,
                         int32_t n) {
  if (channels != nullptr) std::fill_n(channels, static_cast<std::size_t>(n) * channelCount, 0.0f);
  replay_.beginBlock(masterFrame_);
  flushRetiredBacklog();
  leaseUpkeep();
  // Read before the drain, because applying commands may add to the hold.
  const int heldBefore = hold_.activeCount();
  const int drained = drainCommands();
  syncStep();
  fireQuantiseHold();
  mixSlice(out, channels, channelCount, cueOut, n);
  masterFrame_ += n;
  publishSnapshot();
  // A held command stays pending until it leaves the hold. With 1 held before, 3 drained and 2
  // held afterwards, 3 + 1 - 2 = 2 are finished.
  rings_.subtractPending(drained + heldBefore - hold_.activeCount());
}

void Engine::mixSlice(float* out, float* channels, int32_t channelCount, float* cueOut, int32_t n) {
  bus_.clearBus(n);
  const bool sendOpen = openFxSend(n);
  const bool cueMix = cueOut != nullptr;
  renderDecks(cueMix, n);
  // Done one deck at a time because the decks share the bus and the effect.
  for (int i = 0; i < renderCount_; ++i) mixDeck(renderList_[i], channels, channelCount, cueMix, n);
  mixFxIntoMaster(sendOpen, n);
  bus_.renderMaster(out, cueOut, n);
}

// A send opens here for a deck target only: the master's own send is taken
// once every deck is in, and opening it here too would run the effect twice.
bool Engine::openFxSend(int32_t n) {
  fx_.setTempo(sync_.state().sessionTempo());
  fx_.beginSlice(n);
  BeatClock clock;
  fx_.setBeatClock(beatClockFor(fx_.routedTarget(), clock) ? &clock : nullptr, quantise_);
  if (!fx_.routedSend() || fx_.routedTarget() < 0) return false;
  fx_.clearSend(n);
  return true;
}

// A deck target with a grid runs on its own beats; the master, or a deck
// without a grid, on the playing sync master's.
bool Engine::beatClockFor(int32_t target, BeatClock& clock) const {
  if (target >= 0 && target < kDeckCount) {
    const Deck& d = decks_[target];
    if (d.asset() != nullptr && !d.asset()->grid.empty() && d.source() != nullptr &&
        d.source()->sampleRate() > 0.0) {
      const bool playing = d.state() == DeckState::Playing;
      clock.beat = d.beatPosition();
      // At 120 BPM, rate 1 and 48000 Hz this is 1/24000 of a beat per frame. A deck that is not
      // playing has a step of 0, so its clock stands at its position.
      clock.beatsPerFrame = playing ? d.asset()->grid.bpm / 60.0 * d.rate() / sampleRate_ : 0.0;
      return true;
    }
  }
  const SyncState& sync = sync_.state();
  if (sync.master() < 0 || !sync.masterPlaying() || !(sync.sessionTempo() > 0.0)) return false;
  clock.beat = sync.masterBeat();
  clock.beatsPerFrame = sync.sessionTempo() / 60.0 / sampleRate_;
  return true;
}

// The filter comes first, so the effect is fed the filtered deck, whether as a send or an insert.
void Engine::applyFxToDeck(int deck, float* buffer, int32_t n) {
  filters_[deck].run(buffer, n);
  if (fx_.routedTarget() != deck) return;
  if (fx_.routedSend()) {
    fx_.addToSend(buffer, n);
  } else {
    fx_.insert(buffer, n);
  }
}

// Runs after every deck is mixed, because an effect on the master needs the full sum. The one wet
// buffer serves each return in turn, so each must be added to the bus before the next overwrites
// it.
void Engine::mixFxIntoMaster(bool sendOpen, int32_t n) {
  float* master = bus_.master();
  float* wet = fxReturnBuffer_.data();
  if (sendOpen && fx_.sendReturn(wet, n)) bus_.accumulate(wet, n, 1.0f, 0.0f);
  if (fx_.routedTarget() == FxSlot::kMaster) {
    if (!fx_.routedSend()) {
      fx_.insert(master, n);
    } else {
      fx_.clearSend(n);
      fx_.addToSend(master, n);
      if (fx_.sendReturn(wet, n)) bus_.accumulate(wet, n, 1.0f, 0.0f);
    }
  }
  if (fx_.tail(wet, n)) bus_.accumulate(wet, n, 1.0f, 0.0f);
}

// Builds two lists: renderList_ in deck order for mixing, and renderOrder_ by falling burst count
// for the pool. Bursts of 1, 3 and 2 on decks 0, 1 and 2 give the order 1, 2, 0; equal counts keep
// deck order.
void Engine::renderDecks(bool cueMix, int32_t n) {
  renderCount_ = 0;
  int bursts = 0;
  int burstingDecks = 0;
  for (int deck = 0; deck < kDeckCount; ++deck) {
    if (decks_[deck].state() == DeckState::Empty) continue;
    const int32_t expected = decks_[deck].expectedBursts(n);
    renderBursts_[deck] = expected;
    bursts += expected;
    burstingDecks += expected > 0 ? 1 : 0;
    // Handed out with the most work first, so the longest start first.
    int at = renderCount_;
    for (; at > 0 && renderBursts_[renderOrder_[at - 1]] < expected; --at) {
      renderOrder_[at] = renderOrder_[at - 1];
    }
    renderOrder_[at] = deck;
    renderList_[renderCount_++] = deck;
  }
  // The pool's items read these two through the engine pointer, so they must be set before the
  // run.
  renderCueMix_ = cueMix;
  renderFrames_ = n;
  pool_.run(&Engine::renderOrderedDeck, this, renderCount_, renderLanes(bursts, burstingDecks, n));
}

// Divides the bursts by the share one lane can take, rounding up. If n is twice kLaneBurstFrames
// the share is 2, so 5 bursts ask for 3 lanes, but never more than the decks that have bursts, and
// at least one.
int Engine::renderLanes(int bursts, int burstingDecks, int32_t n) {
  const int share = std::max(1, n / kLaneBurstFrames);
  return std::clamp((bursts + share - 1) / share, 1, std::max(burstingDecks, 1));
}

// A pool item: one deck, touching nothing but that deck and its buffers.
void Engine::renderOrderedDeck(void* engine, int item) {
  auto& self = *static_cast<Engine*>(engine);
  const int deck = self.renderOrder_[item];
  Deck& d = self.decks_[deck];
  float* cue = self.renderCueMix_ && d.cueEnabled() ? self.deckCueOut(deck) : nullptr;
  d.render(self.deckOut(deck), cue, self.renderFrames_);
}

void Engine::mixDeck(int deck, float* channels, int32_t channelCount, bool cueMix, int32_t n) {
  const Deck& d = decks_[deck];
  float* buffer = deckOut(deck);
  // The deck's separate cue buffer is added as rendered, without the filter or effect below.
  if (cueMix && d.cueEnabled()) bus_.accumulate(deckCueOut(deck), n, 0.0f, 1.0f);
  applyFxToDeck(deck, buffer, n);
  // Deck 2 fills channels 4 and 5, so it needs a count of at least 6. A deck that does not fit
  // still reaches the master.
  if (channels != nullptr && 2 * deck <= channelCount - 2) {
    for (int32_t f = 0; f < n; ++f) {
      float* frame = channels + static_cast<std::size_t>(f) * channelCount + 2 * deck;
      frame[0] = buffer[2 * f];
      frame[1] = buffer[2 * f + 1];
    }
  }
  // Without a separate cue mix, a cued deck feeds the cue side from this same filtered buffer.
  bus_.accumulate(buffer, n, 1.0f, !cueMix && d.cueEnabled() ? 1.0f : 0.0f);
}

void Engine::leaseUpkeep() {
  leases_.upkeep(masterFrame_);
}

void Engine::syncStep() {
  sync_.step(decks_);
}

int Engine::drainCommands() {
  // Commands wait in their rings while the backlog could not take every asset
  // a drain might hand back.
  if (kRetiredBacklog - retiredBacklogCount_ < kMostAssetsPerDrain) return 0;
  return rings_.drain([this](const Command& command) { applyCommand(command); });
}

void Engine::fireQuantiseHold() {
  const SyncState& sync = sync_.state();
  const bool masterPlaying = sync.master() >= 0 && sync.masterPlaying();
  hold_.fire(masterPlaying, sync.masterBeat(), [this](const Command& command, double lateness) {
    applyHeldCommand(command, lateness);
  });
}

// Filled in a local copy and handed over in one call at the end, after sync has added its part.
void Engine::publishSnapshot() {
  EngineSnapshot snapshot;
  snapshot.masterFrame = masterFrame_;
  snapshot.masterPeak = bus_.peak();
  snapshot.gainReduction = bus_.limiterGain();
  snapshot.quantise = quantise_;
  snapshot.fxTarget = fx_.target();
  snapshot.fxType = fx_.type();
  snapshot.fxSend = fx_.send();
  snapshot.fxMix = fx_.mix();
  snapshot.fxParam = fx_.reportedParam();
  snapshot.fxResonance = fx_.reportedResonance();
  snapshot.fxSelectedTarget = selectedFxTarget_;
  snapshot.fxStateAvailable = true;
  snapshot.beatJumpBeats = beatJumpBeats_;
  for (int deck = 0; deck < kDeckCount; ++deck) {
    DeckSnapshot& out = snapshot.decks[deck];
    fillDeckSnapshot(deck, out);
    if (out.state != 0) ++snapshot.activeDecks;
  }
  sync_.publish(snapshot);
  snapshot_.publish(snapshot);
}

void Engine::fillDeckSnapshot(int deck, DeckSnapshot& out) const {
  decks_[deck].publish(out);
  out.filter = filters_[deck].amount;
  out.filterResonance = filters_[deck].resonance;
}

// The order matters. Generations are bumped before the lease upkeep so that it sees the new ones,
// and the backlog is flushed before the drain to make room for more assets. Commands are drained
// before the decks are released, so whatever they put on a deck is released as well.
void Engine::stopAndReleaseAll() {
  replay_.stop();
  replay_.beginBlock(masterFrame_);
  rings_.generations().bumpAll();
  leaseUpkeep();
  flushRetiredBacklog();
  drainCommands();
  hold_.clear();
  for (int deck = 0; deck < kDeckCount; ++deck) releaseDeck(deck);
  fx_.kill();
  syncStep();
  publishSnapshot();
  // Reset outright, because the commands drained and cleared above were not subtracted.
  rings_.resetPending();
}

// Checks both the chosen and the routed effect target, and the tail, since sound can outlast the
// choice.
bool Engine::isIdleForRouting() const {
  if (rings_.pending() != 0 || fx_.target() != FxSlot::kOff || fx_.routedTarget() != FxSlot::kOff ||
      fx_.hasTail()) {
    return false;
  }
  for (int deck = 0; deck < kDeckCount; ++deck) {
    if (!deckIdle(deck)) return false;
  }
  return true;
}

double Engine::deckAudibleSeconds(int deck) const {
  if (deck < 0 || deck >= kDeckCount) return 0.0;
  const SampleSource* source = decks_[deck].source();
  // The negated test also turns away a NaN rate, so the division below has a positive divisor.
  if (source == nullptr || !(source->sampleRate() > 0.0)) return 0.0;
  return decks_[deck].audiblePosition() / source->sampleRate();
}

void Engine::setJog(int deck, int mode, double speed) {
  if (deck >= 0 && deck < kDeckCount) decks_[deck].setJog(mode, speed);
}

void Engine::releaseJog(int deck) {
  if (deck >= 0 && deck < kDeckCount) decks_[deck].setJog(DeckControls::kJogRelease, 0.0);
}

void Engine::retire(TrackAsset* asset) {
  if (asset == nullptr) return;
  // Goes straight to the ring only when nothing is waiting, so assets leave in the order they were
  // retired.
  if (retiredBacklogCount_ == 0 && rings_.retire(asset)) return;
  if (retiredBacklogCount_ < kRetiredBacklog) retiredBacklog_[retiredBacklogCount_++] = asset;
}

void Engine::flushRetiredBacklog() {
  int32_t sent = 0;
  while (sent < retiredBacklogCount_ && rings_.retire(retiredBacklog_[sent])) ++sent;
  if (sent == 0) return;
  // Closes the gap at the front: with 5 waiting and 2 sent, the last 3 move to places 0 to 2. The
  // ranges may overlap, which a forward copy allows when moving towards the start.
  std::copy(retiredBacklog_.begin() + sent, retiredBacklog_.begin() + retiredBacklogCount_,
            retiredBacklog_.begin());
  retiredBacklogCount_ -= sent;
}

}  // namespace zel
