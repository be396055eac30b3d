#pragma once

// The result of every audio decoder: a whole track as interleaved stereo
// 16-bit samples at the file's own rate, or one sentence saying why not.
// Moved, never copied (a track is tens of megabytes).

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

struct DecodedAudio {
  DecodedAudio() = default;
  DecodedAudio(DecodedAudio&&) noexcept = default;
  DecodedAudio& operator=(DecodedAudio&&) noexcept = default;
  DecodedAudio(const DecodedAudio&) = delete;
  DecodedAudio& operator=(const DecodedAudio&) = delete;

  // A failed result: no samples, rate and frames 0, `ok` false.
  static DecodedAudio failure(std::string error) {
    DecodedAudio out;
    out.error = std::move(error);
    return out;
  }

  // A whole file in a format this reader does not decode (not a damaged one):
  // the platform decoder may still read it.
  static DecodedAudio refusal(std::string error) {
    DecodedAudio out = failure(std::move(error));
    out.formatRefused = true;
    return out;
  }

  std::vector<int16_t> samples;  // left, right, left, right ...; frames * 2 values
  double sampleRate = 0.0;
  int64_t frames = 0;
  bool ok = false;
  std::string error;  // empty on success
  bool formatRefused = false;
};

}  // namespace zel
