// Stem cache files: the header check and the body read over the same bytes,
// with the frames and rate the header claims (bounded, as a loader's decoded
// mix bounds them) and with frames it does not claim.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "engine/stems/StemCache.h"

namespace {
constexpr int64_t kMaxFuzzFrames = 1 << 16;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::StemCacheHeader header;
  const bool valid = zel::parseStemCacheHeader(data, size, header);
  const int64_t frames = valid ? std::min(header.frames, kMaxFuzzFrames) : 1;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const int64_t asked : {frames, frames + 1}) {
    std::istringstream in(bytes);
    zel::StemBuffers out;
    std::vector<int16_t> longer(static_cast<size_t>(asked) * 2, 1234);
    if (zel::readStemCacheFrom(in, longer.data(), asked, out, header.sampleRate) &&
        !out.complete()) {
      __builtin_trap();
    }
  }
  return 0;
}
