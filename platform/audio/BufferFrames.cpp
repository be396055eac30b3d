/*
 * Turns the environment variable's text into a frame count, with the default when it is unset or
 * no number.
 */
#include "platform/audio/BufferFrames.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace zel::platform {

std::optional<uint32_t> parseBufferFrames(std::string_view text) {
  uint64_t frames = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, frames);
  // Tested before overflow: "64x" gives nothing, while digits too large for 64 bits give 4096.
  if (text.empty() || stop != end) return std::nullopt;
  if (error == std::errc::result_out_of_range) return kMaxBufferFrames;
  if (error != std::errc{}) return std::nullopt;
  return static_cast<uint32_t>(std::clamp<uint64_t>(frames, kMinBufferFrames, kMaxBufferFrames));
}

uint32_t chosenBufferFrames() {
  const char* text = std::getenv(kBufferFramesVariable);
  return text ? parseBufferFrames(text).value_or(kDefaultBufferFrames) : kDefaultBufferFrames;
}

}  // namespace zel::platform
