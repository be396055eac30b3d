// rekordbox XML collections: tracks, tempo marks to grids, playlist trees.

#include <cstddef>
#include <cstdint>

#include "library/rekordbox/RekordboxXml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zel::RekordboxXml xml = zel::parseRekordboxXml(reinterpret_cast<const char*>(data), size);
  if (!xml.ok && xml.error.empty()) __builtin_trap();
  for (const zel::RekordboxXmlTrack& track : xml.tracks) {
    if (track.grid.beatCount() > zel::kMaxTempoGridBeats) __builtin_trap();
  }
  return 0;
}
