// WAV and AIFF bytes through the memory road of the loader and through each
// reader directly, so either reader sees bytes the sniffing would send elsewhere.

#include <cstddef>
#include <cstdint>

#include "engine/decode/AiffReader.h"
#include "engine/decode/AudioFileLoader.h"
#include "engine/decode/WavReader.h"

namespace {

void check(const zel::DecodedAudio& out) {
  const bool whole =
      out.ok ? out.error.empty() && out.samples.size() == static_cast<size_t>(out.frames) * 2
             : !out.error.empty() && out.samples.empty() && out.frames == 0;
  if (!whole) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check(zel::decodeAudioMemory(data, size));
  check(zel::readWav(data, size));
  check(zel::readAiff(data, size));
  return 0;
}
