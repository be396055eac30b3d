#pragma once

// Copying rendered audio into the device's buffer list. Channels are numbered
// across the buffers in order, whatever their interleaving. Audio thread,
// real-time safe.

#include <cstdint>

#include "platform/audio/AudioSystem.h"

namespace zel {

// Writes `frames` frames of the interleaved `source` (`sourceChannels` wide)
// at frame `offset` of every device channel; channels beyond the source width
// get 0; nothing is written beyond a buffer's capacity.
void copyToDeviceBuffers(const float* source, uint32_t sourceChannels, uint32_t frames,
                         uint32_t offset, platform::AudioBufferList& output);

// Zeroes every buffer of the list to its capacity.
void zeroDeviceBuffers(platform::AudioBufferList& output);

}  // namespace zel
