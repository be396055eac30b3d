#pragma once

// The per-deck view state the deck cards read; one per deck in
// MacEngine::decks(), index = id. Main thread.

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

#include "bridge/ZELMacSnapshot.h"

namespace zel {

struct MacDeck {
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
  ZELMacStemQuality stemQuality = ZELMacStemQualitySpectral;
  double stemProgress = -1.0;
  QStringList midiPlayers;
  std::optional<QString> error;

  // Deck `index` as a fresh engine shows it: "Deck 1" for index 0.
  static MacDeck initial(int64_t index);
  // The snapshot's state byte; an unknown value is empty.
  static State stateFromSnapshot(uint8_t state);
};

// The state as the deck card's header writes it: "EMPTY", "READY", ...
QString stateText(MacDeck::State state);

}  // namespace zel
