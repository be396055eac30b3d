#pragma once

// The audio formats the loader tells apart by a file's first bytes. Any thread.

#include <cstdint>

namespace zel {

enum class AudioFileKind : uint8_t {
  Unknown = 0,
  Wav = 1,   // RIFF or RF64
  Aiff = 2,  // AIFF or AIFC
  Mp3 = 3,
  Flac = 4,
  Mp4 = 5,  // M4A, AAC
  Ogg = 6,
};

// "WAV", "AIFF", "MP3", "FLAC", "M4A/AAC", "Ogg"; "unknown" for anything else.
const char* audioKindName(AudioFileKind kind);

// WAV and AIFF have readers of our own; the rest needs the platform decoder.
bool isEngineDecodedKind(AudioFileKind kind);

}  // namespace zel
