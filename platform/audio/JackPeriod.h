#pragma once

// The period of the JACK server that PortAudio reaches (the one named by
// JACK_DEFAULT_SERVER, else the default server). A short-lived client asks
// the server; none is started. Main thread.

#include <cstdint>
#include <optional>

namespace zel::platform {

// Frames per JACK cycle; nothing when no server answers.
std::optional<uint32_t> jackPeriodFrames();

}  // namespace zel::platform
