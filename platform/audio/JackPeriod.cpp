/*
 * Asks a running JACK server for its period through a temporary client, closed before the answer
 * is checked; zero frames count as no answer.
 */
#include "platform/audio/JackPeriod.h"

#include <jack/jack.h>

namespace zel::platform {

std::optional<uint32_t> jackPeriodFrames() {
  jack_status_t status{};
  jack_client_t* client = jack_client_open("zel-period", JackNoStartServer, &status);
  if (client == nullptr) return std::nullopt;
  const jack_nframes_t frames = jack_get_buffer_size(client);
  jack_client_close(client);
  if (frames == 0) return std::nullopt;
  return static_cast<uint32_t>(frames);
}

}  // namespace zel::platform
