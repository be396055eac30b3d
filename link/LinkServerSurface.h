#pragma once

// One accepted connection of the Link server, with its lease and
// tempo-control state. Server thread only; included by the server's sources.

#include <array>
#include <cstdint>
#include <string>

#include "link/LinkServer.h"
#include "link/OutgoingFrames.h"
#include "link/WebSocketDecoder.h"

namespace zel {

struct LinkServer::Surface {
  int fd = -1;
  uint32_t address = 0;  // the peer's IPv4 address, host order
  std::string request;
  WebSocketDecoder decoder{WebSocketSender::Client};
  bool upgraded = false;
  bool paired = false;
  bool closing = false;
  bool peerGone = false;      // the stream ended or failed: nothing more can be sent
  bool closeSent = false;     // a Close frame is queued: none follows it
  bool writeShut = false;     // everything went and the write side is shut; input is drained
  bool helloPending = false;  // its hello waits for its turn
  bool readable = false;      // the last poll saw input, an error or a hang-up
  OutgoingFrames outgoing;
  OutgoingFrames::SharedBytes lastState;  // the state text last queued
  uint64_t browseGeneration = 0;

  uint32_t cueBeginGeneration = 0;
  uint32_t cueGeneration = 0;
  LinkCueLease cueLease;
  TimePoint cueExpiry{};

  uint32_t jogBeginGeneration = 0;
  uint32_t jogGeneration = 0;
  uint32_t jogLastSample = 0;
  LinkJogLease jogLease;
  TimePoint jogExpiry{};

  uint32_t tempoBeginGeneration = 0;
  uint32_t tempoGeneration = 0;
  uint32_t tempoLastSequence = 0;
  LinkTempoControl tempoControl;
  LinkTempoControl tempoLastStep;
  TimePoint tempoLastStepTime{};

  std::array<std::array<uint64_t, 2>, EngineSnapshot::kDeckCount> waveGenerations{};
  // The server's waveform publish count this surface has all frames queued
  // for; kWavesUnseen after a dropped backlog.
  static constexpr uint64_t kWavesUnseen = ~uint64_t{0};
  uint64_t wavesQueued = 0;

  TimePoint acceptedAt{};
  TimePoint upgradedAt{};
  TimePoint closingSince{};
  TimePoint lastHeard{};  // the last bytes received
  bool pinged = false;    // a ping went out after a silence and nothing came since
};

}  // namespace zel
