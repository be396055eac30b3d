/*
 * Turns sync commands into requests on SyncState and carries its answers back to the decks.
 * Commands mostly record requests or hand over a rate, while key sync acts at once; step then
 * reads the decks, runs SyncState::update and applies the resulting rates and jumps. follower()
 * goes by the master chosen in the last update, so a newly requested master takes effect at the
 * next step. wasPlaying_ and wasJogging_ hold the previous step's state, so that a start or a jog
 * release is noticed once.
 */
#include "engine/sync/EngineSync.h"

#include <algorithm>
#include <utility>

#include "engine/MusicKey.h"

namespace zel {
namespace {

// The tempo range the beat grid itself extrapolates with; a grid outside it
// (a damaged analysis) must not drive a follower to an absurd ratio.
constexpr double kMinGridBpm = 20.0;
constexpr double kMaxGridBpm = 400.0;

bool validDeck(int deck) {
  return deck >= 0 && deck < EngineSync::kDeckCount;
}

// A tempo that is zero, negative or NaN becomes 0, meaning unknown, instead of being lifted to the
// minimum; 900 becomes 400.
double clampTempo(double bpm) {
  return bpm > 0.0 ? std::clamp(bpm, kMinGridBpm, kMaxGridBpm) : 0.0;
}

uint16_t keyOf(const Deck& deck) {
  return MusicKey::make(deck.key(), deck.keyMinor());
}

}  // namespace

SyncInput EngineSync::inputOf(const Deck& deck, bool synced) {
  SyncInput input;
  input.loaded = deck.state() != DeckState::Empty;
  input.playing = deck.state() == DeckState::Playing;
  input.synced = synced;
  const TrackAsset* asset = deck.asset();
  input.hasGrid = asset != nullptr && !asset->grid.empty();
  if (input.hasGrid) {
    input.gridBpm = clampTempo(asset->grid.bpm);
    const double rate = deck.source() != nullptr ? deck.source()->sampleRate() : 0.0;
    // Without a usable sample rate localBpm stays 0 and SyncState::follow falls back to the grid's
    // mean tempo.
    if (rate > 0.0) input.localBpm = clampTempo(asset->grid.bpmAt(deck.audiblePosition() / rate));
  }
  input.userRate = deck.userRate();
  input.beat = deck.beatPosition();
  input.barPhase = deck.barPhase();
  input.jogging = deck.controls().jogging();
  return input;
}

bool EngineSync::apply(std::span<Deck, kDeckCount> decks, const Command& command) {
  const int deck = command.deck;
  switch (command.type) {
    case SET_SYNC:
      if (!validDeck(deck)) return false;
      setSync(decks[deck], deck, command.value != 0.0);
      return true;
    case SET_SYNC_MASTER:
      // A deck out of range is not refused here: requestMaster takes it as clearing the request.
      if (validDeck(deck) && follower(deck)) decks[deck].handOverRate();
      state_.requestMaster(deck);
      return true;
    case SYNC_NOW:
      if (!validDeck(deck)) return false;
      state_.requestRealign(deck, true);
      return true;
    case KEY_SYNC:
      if (!validDeck(deck)) return false;
      keySync(decks, deck);
      return true;
    default:
      return false;
  }
}

void EngineSync::setSync(Deck& deck, int index, bool on) {
  // The follower test has to come before setSynced, which clears the flag it reads.
  if (!on) {
    // The follower keeps the tempo it had; its tempo control must pick it up.
    if (follower(index)) deck.handOverRate();
    state_.setSynced(index, false, false);
    return;
  }
  state_.setSynced(index, true, true);
  // Switching sync on for the current master pulls the other synced decks onto its bar.
  if (state_.master() != index) return;
  for (int other = 0; other < kDeckCount; ++other) {
    if (other != index && state_.isSynced(other)) state_.requestRealign(other, true);
  }
}

void EngineSync::keySync(std::span<Deck, kDeckCount> decks, int index) {
  Deck& deck = decks[index];
  // Works as a toggle: the second use returns the shift to 0, even when there is no master any
  // more.
  if (deck.keySync()) {
    deck.dispatch(makeCommand(SET_KEY_SHIFT, index, 0.0));
    deck.setKeySync(false);
    return;
  }
  const int master = state_.master();
  if (master < 0 || master == index) return;
  int shift = 0;
  const Deck& leader = decks[master];
  if (!MusicKey::shift(keyOf(deck), keyOf(leader), leader.keyShift(), shift)) return;
  deck.dispatch(makeCommand(SET_KEY_SHIFT, index, shift));
  deck.setKeySync(true);
}

void EngineSync::afterDeckCommand(std::span<Deck, kDeckCount> decks, const Command& command) {
  const bool jump = command.type == BEAT_JUMP || command.type == JUMP_HOT_CUE;
  const int deck = command.deck;
  if (!jump || !validDeck(deck) || !follower(deck)) return;
  // A stopped follower needs no request, since step asks for a bar alignment when it starts.
  if (decks[deck].state() == DeckState::Playing) state_.requestRealign(deck, false);
}

void EngineSync::step(std::span<Deck, kDeckCount> decks) {
  std::array<SyncInput, kDeckCount> inputs;
  for (int i = 0; i < kDeckCount; ++i) {
    inputs[i] = inputOf(decks[i], state_.isSynced(i));
    const SyncInput& in = inputs[i];
    // Starting aligns to the bar, releasing the jog only to the nearest beat. If both fall in one
    // step, the later call wins and the beat is used.
    if (in.synced && in.playing && !wasPlaying_[i]) state_.requestRealign(i, true);
    if (follower(i) && in.playing && wasJogging_[i] && !in.jogging) {
      state_.requestRealign(i, false);
    }
    wasPlaying_[i] = in.playing;
    wasJogging_[i] = in.jogging;
  }
  state_.update(inputs.data(), kDeckCount);
  for (int i = 0; i < kDeckCount; ++i) {
    Deck& deck = decks[i];
    const SyncOutput& out = state_.output(i);
    if (out.following) {
      deck.setSyncRate(out.ratio);
    } else if (deck.syncRate() > 0.0) {
      // A sync rate above 0 on a deck that does not follow is left over from following; the
      // hand-over runs before it is cleared.
      deck.handOverRate();
      deck.setSyncRate(0.0);
    }
  }
  for (int i = 0; i < kDeckCount; ++i) {
    if (state_.output(i).jumpBeats != 0.0) realign(decks[i], state_.output(i));
  }
}

// A jump back past the start of the track would be cut short there and leave
// the deck out of phase; one period on lands on the same phase instead.
void EngineSync::realign(Deck& deck, const SyncOutput& out) {
  const double audible = deck.audiblePosition();
  double frames = deck.controls().jumpFrames(audible, out.jumpBeats);
  // jumpBeats is at least -2 for a bar and -0.5 for a beat, so adding the period of 4 or 1 gives a
  // forward jump: -1.5 in a bar becomes 2.5.
  if (audible + frames < 0.0) {
    frames = deck.controls().jumpFrames(audible, out.jumpBeats + out.jumpPeriod);
  }
  deck.seekBy(frames);
}

void EngineSync::swapDecks(int a, int b) {
  if (!validDeck(a) || !validDeck(b) || a == b) return;
  state_.swapDecks(a, b);
  // The history moves with the decks; otherwise swapping a playing synced deck with a stopped one
  // would look like a start.
  std::swap(wasPlaying_[a], wasPlaying_[b]);
  std::swap(wasJogging_[a], wasJogging_[b]);
}

void EngineSync::reset() {
  *this = EngineSync();
}

void EngineSync::publish(EngineSnapshot& snapshot) const {
  snapshot.sessionBpm = static_cast<float>(state_.sessionTempo());
  snapshot.syncMaster = state_.master();
  for (int i = 0; i < kDeckCount; ++i) {
    snapshot.decks[i].syncEnabled = state_.isSynced(i);
    snapshot.decks[i].isSyncMaster = state_.master() == i;
  }
}

}  // namespace zel
