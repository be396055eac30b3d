#pragma once

// The engine's own RIFF/WAVE reader: PCM 8/16/24/32-bit and float 32/64-bit,
// plain or extensible, to interleaved stereo 16-bit at the file's rate.
// Loader worker thread; keeps no state.

#include <cstddef>
#include <cstdint>

#include "engine/decode/DecodedAudio.h"

namespace zel {

// `bytes` holds the whole file; `use` says whether its pages may be given
// back as they are converted. Called through decodeAudioMemory.
DecodedAudio readWav(const uint8_t* bytes, size_t size, SourceUse use = SourceUse::Keep);

}  // namespace zel
