/*
 * Decides when two deck states count as the same and derives what a deck card shows from bridge
 * values. Flags, texts and the key shift must match exactly, while drifting numbers have a
 * tolerance each. The other functions depend on their arguments alone: they map state bytes and
 * beat jumps to known values, test for an output pair, and work out the shown tempo and the flam
 * warning.
 */
#include "ZEL/engine/DeckModel.h"

#include <algorithm>
#include <cmath>

namespace zel {
namespace {

constexpr double kGainTolerance = 0.005;
constexpr double kStemProgressTolerance = 0.02;
constexpr double kBpmTolerance = 0.05;
constexpr double kRateTolerance = 0.0005;

// Two unreadable numbers are the same unreadable number.
bool near(double a, double b, double tolerance) {
  // NaN fails every comparison, so without the second test a deck with an unreadable number would
  // differ from itself and be republished each time.
  return std::fabs(a - b) < tolerance || (std::isnan(a) && std::isnan(b));
}

bool sameFlags(const DeckModel& a, const DeckModel& b) {
  return a.hasBeatgrid == b.hasBeatgrid && a.looping == b.looping &&
         a.loopAdjustIn == b.loopAdjustIn && a.loopAdjustOut == b.loopAdjustOut &&
         a.slipEnabled == b.slipEnabled && a.slipActive == b.slipActive && a.reverse == b.reverse &&
         a.slipReverse == b.slipReverse && a.keylock == b.keylock && a.keySync == b.keySync &&
         a.hasKey == b.hasKey && a.syncEnabled == b.syncEnabled &&
         a.isSyncMaster == b.isSyncMaster && a.syncFlamming == b.syncFlamming &&
         a.stemsAvailable == b.stemsAvailable && a.stemsEnabled == b.stemsEnabled;
}

}  // namespace

// With the BPM tolerance of 0.05, 128.00 equals 128.04 but not 128.06. Such equality does not
// chain: small steps can each pass while their sum does not. A new field has to be added here or
// in sameFlags to be noticed.
bool DeckModel::operator==(const DeckModel& other) const {
  if (id != other.id || title != other.title || state != other.state) return false;
  if (!sameFlags(*this, other) || keyShift != other.keyShift) return false;
  if (stemQuality != other.stemQuality || midiPlayers != other.midiPlayers) return false;
  if (error != other.error) return false;
  for (size_t stem = 0; stem < stemGains.size(); ++stem) {
    if (!near(stemGains[stem], other.stemGains[stem], kGainTolerance)) return false;
  }
  return near(stemProgress, other.stemProgress, kStemProgressTolerance) &&
         near(bpm, other.bpm, kBpmTolerance) && near(displayBpm, other.displayBpm, kBpmTolerance) &&
         near(userRate, other.userRate, kRateTolerance);
}

DeckModel DeckModel::initial(int64_t index) {
  DeckModel deck;
  deck.id = index;
  deck.title = QStringLiteral("Deck %1").arg(index + 1);
  return deck;
}

DeckModel::State DeckModel::stateFromSnapshot(uint8_t state) {
  switch (state) {
    case BridgeDeckStateReady:
      return State::Ready;
    case BridgeDeckStatePlaying:
      return State::Playing;
    case BridgeDeckStatePaused:
      return State::Paused;
    default:
      return State::Empty;
  }
}

QString stateText(DeckModel::State state) {
  // There is no default case, so a compiler can warn when a state is added without a text.
  switch (state) {
    case DeckModel::State::Ready:
      return QStringLiteral("READY");
    case DeckModel::State::Playing:
      return QStringLiteral("PLAYING");
    case DeckModel::State::Paused:
      return QStringLiteral("PAUSED");
    case DeckModel::State::Empty:
      break;
  }
  return QStringLiteral("EMPTY");
}

bool deckHasOutputPair(const std::optional<BridgeDeviceInfo>& device, int64_t deck) {
  constexpr int64_t kDecks = 8;
  if (!device) return false;
  if (device->showOutputEnabled) return deck >= 0 && deck < kDecks;
  // With 6 outputs every deck passes. With 10 there are 5 pairs, so decks 0 to 4 pass, and an odd
  // last output makes no pair.
  if (device->outputChannels < kDecks) return true;
  return deck >= 0 && deck < std::min<int64_t>(device->outputChannels / 2, kDecks);
}

DeckTempo deckTempo(const BridgeDeck& deck, double sessionBpm,
                    std::optional<double> masterBeatPosition) {
  const double bpm = deck.bpm;
  DeckTempo tempo;
  const bool follower = deck.syncEnabled && !deck.isSyncMaster;
  if (!deck.hasBeatgrid) return tempo;
  if (!follower) {
    tempo.displayBpm = deck.userRate * bpm;
  } else {
    // A follower shows the session's tempo: at 126 it reads 126 even if its own 120 BPM at rate
    // 1.02 gives 122.4. Without a session tempo its own is shown.
    tempo.displayBpm = sessionBpm > 0 ? sessionBpm : deck.userRate * bpm;
    if (masterBeatPosition) {
      const double difference = *masterBeatPosition - deck.beatPosition;
      // Brings the difference to the nearest beat, within half a beat either way: master 33.95 and
      // deck 16.01 differ by 17.94, which leaves 0.94 and wraps to -0.06, more than kFlamBeats.
      // trunc keeps the sign, hence the two wraps.
      double phase = difference - std::trunc(difference);
      if (phase > 0.5) phase -= 1;
      if (phase < -0.5) phase += 1;
      tempo.syncFlamming = std::fabs(phase) > kFlamBeats;
    }
  }
  // The engine's numbers are copied as it holds them.
  if (!std::isfinite(tempo.displayBpm)) tempo.displayBpm = 0;
  return tempo;
}

int64_t publishedBeatJump(int32_t snapshotBeats) {
  switch (snapshotBeats) {
    case 8:
    case 16:
    case 32:
    case 64:
      return snapshotBeats;
    default:
      return 16;
  }
}

int64_t stateNumber(DeckModel::State state) {
  // The number is the enumerator's position, so reordering State changes what is sent.
  return static_cast<int64_t>(state);
}

}  // namespace zel
