/*
 * Spreads interleaved float frames over the device's buffers, numbering channels on from one
 * buffer to the next, or silences them.
 */
#include "engine/device/DeviceBuffers.h"

#include <algorithm>

namespace zel {

void copyToDeviceBuffers(const float* source, uint32_t sourceChannels, uint32_t frames,
                         uint32_t offset, platform::AudioBufferList& output) {
  uint32_t channel = 0;
  for (uint32_t b = 0; b < output.count; ++b) {
    platform::AudioBuffer& buffer = output.buffers[b];
    const uint32_t width = buffer.channels;
    if (!buffer.data) {
      // A buffer without data still uses up its channel numbers, so later buffers keep their
      // source channels.
      channel += width;
      continue;
    }
    // Frames past the buffer's capacity are dropped; an offset beyond it writes nothing.
    const uint32_t end = std::min(buffer.frameCapacity, offset + frames);
    for (uint32_t c = 0; c < width; ++c, ++channel) {
      const bool present = channel < sourceChannels;
      for (uint32_t f = offset; f < end; ++f) {
        // With offset 512, width 2, f 513 and c 1, sample 1027 takes source frame 1.
        buffer.data[static_cast<std::size_t>(f) * width + c] =
            present ? source[static_cast<std::size_t>(f - offset) * sourceChannels + channel]
                    : 0.0f;
      }
    }
  }
}

void zeroDeviceBuffers(platform::AudioBufferList& output) {
  for (uint32_t b = 0; b < output.count; ++b) {
    platform::AudioBuffer& buffer = output.buffers[b];
    // Covers the full capacity, not only frames already written.
    if (buffer.data)
      std::fill_n(buffer.data, static_cast<std::size_t>(buffer.frameCapacity) * buffer.channels,
                  0.0f);
  }
}

}  // namespace zel
