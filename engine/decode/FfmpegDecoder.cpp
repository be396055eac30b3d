#include "engine/decode/FfmpegDecoder.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "engine/decode/AudioBytes.h"
#include "platform/media/AudioFileReader.h"

namespace zel {
namespace {

// The container's length is reserved up front, but only up to an hour at
// 48 kHz: a damaged or hostile header may claim any length and any rate (a
// longer track grows as it decodes).
constexpr int64_t kMaxReservedFrames = 48000LL * 3600;

}  // namespace

std::string ffmpegFailureText(int status, const std::string& systemLead,
                              const std::string& dataText) {
  const std::string words = platform::mediaStatusMessage(status);
  if (platform::isSystemError(status) || dataText.empty()) {
    return words.empty() ? systemLead : systemLead + ": " + words;
  }
  return dataText;
}

namespace {

// Decodes straight into the output, reserved once at the container's length
// plus the slack, in huge pages as the WAV reader's output is (faulting a
// track in 4 KiB pages took nearly half the decode); it is shrunk (one copy)
// only when the container claimed more than the slack too many.
DecodedAudio readWholeStream(platform::AudioFileReader& reader) {
  DecodedAudio out;
  const int64_t hint = std::clamp<int64_t>(reader.lengthFrames(), 0, kMaxReservedFrames);
  reserveTrackSamples(out.samples, static_cast<size_t>(hint + kDecodeSlackFrames) * 2);
  for (;;) {
    int64_t frames = 0;
    if (const platform::MediaStatus status = reader.append(out.samples, kDecodeSlackFrames, frames);
        !status.ok()) {
      return DecodedAudio::failure(
          ffmpegFailureText(status.code, "could not read the file", "the audio is damaged"));
    }
    if (frames == 0) break;
  }
  const size_t spare = out.samples.capacity() - out.samples.size();
  if (spare > static_cast<size_t>(kDecodeSlackFrames) * 4 + kTrackReserveExtraSamples) {
    out.samples.shrink_to_fit();
  }
  if (out.samples.empty()) return DecodedAudio::failure("the file holds no audio");
  out.frames = static_cast<int64_t>(out.samples.size() / 2);
  out.sampleRate = reader.sampleRate();
  out.ok = true;
  return out;
}

}  // namespace

DecodedAudio ffmpegDecode(const std::string& path, AudioFileKind) {
  try {
    platform::AudioFileReader reader;
    if (const platform::MediaStatus status = reader.open(path); !status.ok()) {
      return DecodedAudio::failure(
          ffmpegFailureText(status.code, "could not open the file", kNotAudioFfmpegReads));
    }
    if (const platform::MediaStatus status = reader.readFormat(); !status.ok()) {
      return DecodedAudio::failure(
          ffmpegFailureText(status.code, "could not read the file", kNotAudioFfmpegReads));
    }
    if (const platform::MediaStatus status = reader.setStereo16Output(); !status.ok()) {
      return DecodedAudio::failure(
          ffmpegFailureText(status.code, "could not convert the audio", {}));
    }
    return readWholeStream(reader);
  } catch (const std::bad_alloc&) {
    return DecodedAudio::failure("not enough memory to decode the whole file");
  }
}

void decodeFileWithFfmpeg(DecodedAudio& out, const std::string& path, AudioFileKind kind) {
  out = ffmpegDecode(path, kind);
}

void decodeDescriptorWithFfmpeg(DecodedAudio& out, int fd, AudioFileKind kind) {
  if (fd < 0) {
    out = DecodedAudio::failure("no file descriptor");
    return;
  }
  out = ffmpegDecode("/dev/fd/" + std::to_string(fd), kind);
  if (!out.ok) out.error += " (via /dev/fd; the descriptor may have been consumed)";
}

}  // namespace zel
