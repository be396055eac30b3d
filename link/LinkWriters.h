#pragma once

// Writers of the Link's text messages: server to surface ("state", "browse",
// the tempo-control cancel) and surface to server for native clients. Each
// returns one compact message. Pure, any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/EngineSnapshot.h"
#include "link/LinkRecords.h"

namespace zel {

// Deck flag bits of the state's "f".
enum LinkDeckFlag : uint32_t {
  kLinkFlagCue = 1u << 0,
  kLinkFlagKeylock = 1u << 1,
  kLinkFlagGrid = 1u << 2,
  kLinkFlagSync = 1u << 3,
  kLinkFlagMaster = 1u << 4,
  kLinkFlagPreview = 1u << 5,
  kLinkFlagLooping = 1u << 6,
  kLinkFlagInAdjust = 1u << 7,
  kLinkFlagOutAdjust = 1u << 8,
  kLinkFlagSlip = 1u << 9,
  kLinkFlagSlipActive = 1u << 10,
  kLinkFlagReverse = 1u << 11,
  kLinkFlagSlipReverse = 1u << 12,
  kLinkFlagKeySync = 1u << 13,
  kLinkFlagHasKey = 1u << 14,
  kLinkFlagJogging = 1u << 15,
  kLinkFlagStemsAvailable = 1u << 16,
  kLinkFlagStemsOn = 1u << 17,
};

uint32_t linkDeckFlags(const DeckSnapshot& deck);

// info may be null; decks beyond infoCount have no title, track or waveform.
// focusDeck is written only when 0..15, occupiedMask only when 0 or more.
std::string writeLinkState(const EngineSnapshot& snapshot, int visibleDecks,
                           std::string_view sessionName, const LinkDeckInfo* info, int infoCount,
                           double sampleRate, int focusDeck, int64_t occupiedMask);

std::string writeLinkBrowse(const LinkBrowse& browse);

std::string writeLinkTempoCancel(uint32_t generation);

std::string writeLinkCommand(int kind, int deck, double value);
std::string writeLinkPick(int index, int deck);
std::string writeLinkLoad(int trackId, int deck);
std::string writeLinkSelect(int index, int deck);

}  // namespace zel
