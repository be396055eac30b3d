/*
 * Maps each audio kind to its display name and tells which kinds the engine decodes itself.
 */
#include "engine/decode/AudioFileKind.h"

namespace zel {

const char* audioKindName(AudioFileKind kind) {
  switch (kind) {
    case AudioFileKind::Wav:
      return "WAV";
    case AudioFileKind::Aiff:
      return "AIFF";
    case AudioFileKind::Mp3:
      return "MP3";
    case AudioFileKind::Flac:
      return "FLAC";
    case AudioFileKind::Mp4:
      return "M4A/AAC";
    case AudioFileKind::Ogg:
      return "Ogg";
    // Leaves the switch for the final return, which also serves values outside the enum.
    case AudioFileKind::Unknown:
      break;
  }
  return "unknown";
}

bool isEngineDecodedKind(AudioFileKind kind) {
  return kind == AudioFileKind::Wav || kind == AudioFileKind::Aiff;
}

}  // namespace zel
