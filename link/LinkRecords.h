#pragma once

// The records of the Link protocol: what the server hands the engine side for
// each surface message, and what the engine side hands the server to describe
// its decks and browse list. Plain values, copied freely between threads.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Command.h"
#include "engine/EngineSnapshot.h"

namespace zel {

// A pairing lock in force, as the Link sheet shows it: for one address, or
// for every address (the ceiling) when the address is empty.
struct LinkPairingLock {
  std::string address;  // dotted IPv4
  std::chrono::system_clock::time_point until;
};

// One "cmd" message.
struct LinkIntent {
  int32_t kind = 0;  // a CommandType number
  int32_t deck = -1;
  double value = 0.0;
  bool valid = false;
};

// One "pick", "load" or "select" message.
struct LinkBrowseAction {
  enum Kind : int32_t { kPick = 0, kLoad = 1, kSelect = 2 };
  int32_t kind = kPick;
  int32_t index = 0;    // row for pick and select
  int32_t trackId = 0;  // for load
  int32_t deck = 0;
};

struct LinkCueLease {
  uint16_t kind = CUE_LEASE_END;
  int32_t deck = -1;
  uint64_t owner = 0;
  int32_t trackId = 0;
  uint32_t loadGeneration = 0;
};

struct LinkJogLease {
  uint16_t kind = JOG_LEASE_END;
  int32_t deck = -1;
  uint64_t owner = 0;
  int32_t trackId = 0;
  uint32_t loadGeneration = 0;
  bool touch = false;
  double value = 0.0;
};

struct LinkTempoControl {
  uint16_t kind = TEMPO_CONTROL_END;
  int32_t deck = -1;
  uint64_t owner = 0;
  int32_t trackId = 0;
  uint32_t loadGeneration = 0;
  uint32_t sequence = 0;
  TempoControlSample sample;
};

// The outcome of admitting a tempo-control step, for the trace.
struct LinkTempoDiagnostic {
  const char* event = "";
  const char* reason = "";
  LinkTempoControl control;
  uint32_t generation = 0;
};

// A parsed "tempoControl" message.
struct LinkTempoMessage {
  std::string phase;
  uint32_t generation = 0;
  int32_t deck = 0;
  int32_t trackId = 0;
  uint32_t loadGeneration = 0;
  uint32_t sequence = 0;
  TempoControlSample sample;
};

// A parsed "cueLease" message; the begin fields are valid only when beginValid.
struct LinkCueLeaseMessage {
  std::string phase;
  uint32_t generation = 0;
  int32_t deck = 0;
  int32_t trackId = 0;
  uint32_t loadGeneration = 0;
  bool beginValid = false;
};

// A parsed "jogLease" message.
struct LinkJogLeaseMessage {
  std::string phase;
  uint32_t generation = 0;
  int32_t deck = 0;
  int32_t trackId = 0;
  uint32_t loadGeneration = 0;
  bool touch = false;
  uint32_t sampleNumber = 0;
  double value = 0.0;
};

// What surfaces are told about one deck.
struct LinkDeckInfo {
  std::string title;
  int32_t trackId = 0;
  double sampleRate = 0.0;  // the track's own rate, 0 when unknown
  int32_t waveColumns = 0;
  double secondsAcross = 0.0;
};

struct LinkMetadata {
  int32_t visibleDecks = 0;
  std::string sessionName;
  std::array<LinkDeckInfo, EngineSnapshot::kDeckCount> info{};
  std::array<uint64_t, EngineSnapshot::kDeckCount> sourceIdentity{};
  std::array<uint32_t, EngineSnapshot::kDeckCount> loadGeneration{};
};

struct LinkBrowseRow {
  int32_t kind = 0;   // numbered by the application layer
  int32_t id = 0;     // track id, 0 for other rows
  int32_t p = 0;      // playlist index, 0 for other rows
  bool flag = false;  // a folder
  std::string title;
  std::string detail;
};

struct LinkBrowse {
  bool open = false;
  int32_t index = 0;
  int32_t count = 0;
  int32_t windowStart = 0;
  int32_t targetDeck = 0;
  std::string path;
  std::vector<LinkBrowseRow> rows;
  bool actions = false;
};

}  // namespace zel
