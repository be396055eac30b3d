#pragma once

// The per-deck view state the deck cards read; one per deck in
// EngineModel::decks(), index = id. Main thread.

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

#include "bridge/BridgeSnapshot.h"
#include "bridge/BridgeValues.h"

namespace zel {

struct DeckModel {
  enum class State { Empty, Ready, Playing, Paused };

  int64_t id = 0;
  QString title;
  State state = State::Empty;
  double bpm = 0;
  double displayBpm = 0;
  double userRate = 1.0;
  bool hasBeatgrid = false;
  bool looping = false;
  bool loopAdjustIn = false;
  bool loopAdjustOut = false;
  bool slipEnabled = false;
  bool slipActive = false;
  bool reverse = false;
  bool slipReverse = false;
  int64_t keyShift = 0;
  bool keylock = true;
  bool keySync = false;
  bool hasKey = false;
  bool syncEnabled = false;
  bool isSyncMaster = false;
  bool syncFlamming = false;
  bool stemsAvailable = false;
  bool stemsEnabled = false;
  std::array<double, 4> stemGains{1.0, 1.0, 1.0, 1.0};
  BridgeStemQuality stemQuality = BridgeStemQualitySpectral;
  double stemProgress = -1.0;
  QStringList midiPlayers;
  std::optional<QString> error;

  // Loose for the numbers that drift continuously (gains, stem progress,
  // tempo, rate), so the decks are not republished for noise.
  bool operator==(const DeckModel& other) const;

  // Deck `index` as a fresh engine shows it: "Deck 1" for index 0.
  static DeckModel initial(int64_t index);
  // The snapshot's state byte; an unknown value is empty.
  static State stateFromSnapshot(uint8_t state);
};

// The state as the deck card's header writes it: "EMPTY", "READY", ...
QString stateText(DeckModel::State state);

// Whether `deck` is heard on `device`: with show output on, decks 0..7 feed
// the PA and booth mix; below 8 outputs every deck plays through the master;
// otherwise deck d needs its own pair, outputs 2d+1 and 2d+2.
bool deckHasOutputPair(const std::optional<BridgeDeviceInfo>& device, int64_t deck);
inline constexpr const char* kNoOutputPairText =
    "This deck has no physical output pair on the selected device.";

// The tempo a deck card shows and whether a synced deck's beat phase is off
// the master's.
struct DeckTempo {
  double displayBpm = 0;  // always finite
  bool syncFlamming = false;
};
constexpr double kFlamBeats = 0.02;
DeckTempo deckTempo(const BridgeDeck& deck, double sessionBpm,
                    std::optional<double> masterBeatPosition);

// The beat jump size the strip shows: 8, 16, 32 or 64, else 16.
int64_t publishedBeatJump(int32_t snapshotBeats);

// The deck state as the bridge numbers it: 0 empty, 1 ready, 2 playing, 3 paused.
int64_t stateNumber(DeckModel::State state);

}  // namespace zel
