#pragma once

// The per-player state that turns a CDJ's stream of control reports into
// events: each report is compared with the previous one. Layout A is the
// 20-byte report of the CDJ-2000NXS and CDJ-850; layout B the report of the
// CDJ-2000NXS2 and CDJ-3000 whose byte 1 is 0x20. The parsers allocate
// nothing; events past the capacity are dropped while the state still moves.
// One thread per session (the source's).

#include <array>
#include <cstddef>
#include <cstdint>

#include "controllers/cdj/CdjHidEvent.h"
#include "controllers/cdj/CdjHidModel.h"

namespace zel {

constexpr size_t kCdjLegacyReportBytes = 20;
constexpr size_t kCdjStatusReportMinBytes = 29;
constexpr size_t kCdjStoredReportBytes = 64;

struct CdjHidSession {
  CdjHidModel model = kCdjUnknown;
  bool havePrevious = false;
  // CDJ-850: the last jog event carried a speed.
  bool jogMoving = false;
  // Pads pressed as "focus deck" (bit n = pad n); their release emits nothing.
  uint8_t focusHeld = 0;
  // Per report byte, the unmapped bits already reported; kept while attached.
  std::array<uint8_t, kCdjStoredReportBytes> unmappedSeen{};
  std::array<uint8_t, kCdjStoredReportBytes> previous{};
  // CDJ-2000NXS2 and CDJ-3000: the player may drive decks.
  bool linkReady = false;
};

// The next report primes the state again; unmapped bits stay reported.
void resetCdjHidSession(CdjHidSession& session);

// Layout A: `report` holds 20 bytes; `secondsSincePrevious` times the CDJ-850
// jog. Returns the number of events written.
size_t parseCdjLegacyInput(CdjHidSession& session, const uint8_t* report, CdjHidEvent* events,
                           size_t capacity, double secondsSincePrevious);

// Layout B: nothing (and no state change) for a report under 29 bytes, no
// event array or no capacity.
size_t parseCdjStatusInput(CdjHidSession& session, const uint8_t* report, size_t length,
                           CdjHidEvent* events, size_t capacity);

}  // namespace zel
