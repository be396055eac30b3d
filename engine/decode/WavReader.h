#pragma once

// The engine's own RIFF/WAVE reader: PCM 8/16/24/32-bit and float 32/64-bit,
// plain or extensible, to interleaved stereo 16-bit at the file's rate.
// Loader worker thread; keeps no state.

#include <cstddef>
#include <cstdint>

#include "engine/decode/AudioBytes.h"
#include "engine/decode/DecodedAudio.h"

namespace zel {

// `bytes` holds the whole file. Called through decodeAudioMemory.
DecodedAudio readWav(const uint8_t* bytes, size_t size);
// The same over memory or an open file, called through the loader's roads.
DecodedAudio readWav(AudioBytes& bytes);

}  // namespace zel
