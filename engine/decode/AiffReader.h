#pragma once

// The engine's own AIFF/AIFC reader: big- or little-endian integers of 8, 16,
// 24 and 32 bits and big-endian floats of 32 and 64 bits, to interleaved
// stereo 16-bit at the file's rate. Loader worker thread; keeps no state.

#include <cstddef>
#include <cstdint>

#include "engine/decode/AudioBytes.h"
#include "engine/decode/DecodedAudio.h"

namespace zel {

// `bytes` holds the whole file. Called through decodeAudioMemory.
DecodedAudio readAiff(const uint8_t* bytes, size_t size);
// The same over memory or an open file, called through the loader's roads.
DecodedAudio readAiff(AudioBytes& bytes);

// An 80-bit extended float as AIFF stores sample rates; 0 for infinities,
// NaNs and zero.
double readExtended80(const uint8_t* bytes);

}  // namespace zel
