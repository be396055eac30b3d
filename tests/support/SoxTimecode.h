#pragma once

// Control-record tones made by sox, a generator independent of ours: a 1 kHz
// sine on the left and one a quarter cycle ahead on the right (forward at
// polarity 1), then sox's own effects (speed, reverse, mixed noise, silence
// cut in). Read back through the engine's WAV reader.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/decode/MediaTools.h"
#include "engine/decode/WavReader.h"

namespace zel::test {

inline bool haveSox() {
  static const bool have = runQuietly("sox --version");
  return have;
}

// `seconds` of forward timecode at 48 kHz, half scale, 16-bit, into `out`.
inline bool soxForward(const std::filesystem::path& out, double seconds) {
  return runQuietly("sox -n -r 48000 -c 2 -b 16 '" + out.string() + "' synth " +
                    std::to_string(seconds) + " sine 1000 sine 1000 0 25 vol 0.5");
}

// Runs sox on files of ours: `sox <arguments>`.
inline bool sox(const std::string& arguments) {
  return runQuietly("sox " + arguments);
}

// The file's frames as interleaved floats; empty when it does not read.
inline std::vector<float> readStereoWav(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  const DecodedAudio audio = readWav(bytes.data(), bytes.size());
  std::vector<float> out;
  if (!audio.ok) return out;
  out.reserve(audio.samples.size());
  for (int16_t sample : audio.samples) out.push_back(static_cast<float>(sample) / 32768.0f);
  return out;
}

}  // namespace zel::test
