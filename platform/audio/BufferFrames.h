#pragma once

// The buffer size ZEL asks of an audio system that lets the client choose
// (ALSA, and PipeWire or PulseAudio through ALSA; the virtual device): the
// user picks it with the environment variable ZEL_AUDIO_BUFFER_FRAMES. A
// JACK server sets its own period instead (JackPeriod.h). Any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zel::platform {

constexpr uint32_t kMinBufferFrames = 32;
constexpr uint32_t kMaxBufferFrames = 4096;
constexpr uint32_t kDefaultBufferFrames = 256;
constexpr const char* kBufferFramesVariable = "ZEL_AUDIO_BUFFER_FRAMES";

// A whole number of frames, clamped to 32..4096; nothing for any other text.
std::optional<uint32_t> parseBufferFrames(std::string_view text);

// ZEL_AUDIO_BUFFER_FRAMES when it holds a number, else 256.
uint32_t chosenBufferFrames();

}  // namespace zel::platform
