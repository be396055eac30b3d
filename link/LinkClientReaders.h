#pragma once

// What a native surface reads from the Link server: the state, browse,
// "paired" and tempo-control cancel messages and the binary waveform frames,
// and the carrying forward of a received state between messages. Every
// reader takes bytes from the network. Pure, any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineSnapshot.h"
#include "engine/Waveform.h"
#include "link/LinkRecords.h"

namespace zel {

struct LinkState {
  LinkState();

  EngineSnapshot snapshot;
  std::array<LinkDeckInfo, EngineSnapshot::kDeckCount> info{};
  int32_t deckCount = 0;
  std::string sessionName;
  double sampleRate = 0.0;
  int32_t focusDeck = -1;
  int32_t occupiedMask = -1;

  // Moves playing decks that no hand holds forward by seconds (above 0 only).
  void advance(double seconds);
};

// On failure the state is left as it was.
bool parseLinkState(const std::string& text, LinkState& state);
bool parseLinkBrowse(const std::string& text, LinkBrowse& browse);
bool parseLinkWaveFrame(const uint8_t* bytes, size_t length, int32_t& deck, int32_t& track, int32_t& count,
                        int32_t& kind, float& columnsPerSecond, std::vector<uint32_t>& columns);

// A received frame's columns as a shared waveform; none without columns.
std::shared_ptr<const Waveform> makeLinkWaveform(const std::vector<uint32_t>& columns,
                                                 float columnsPerSecond);

bool pairedOffersCueLease(const std::string& text);
bool pairedOffersJogLease(const std::string& text);
// Strict: a flat "paired" object of unsigned members with "tempoControl" 1.
bool pairedOffersTempoControl(const std::string& text);
bool parseLinkTempoCancel(const std::string& text, uint32_t& generation);

}  // namespace zel
