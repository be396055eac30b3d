/*
 * Stores the set-up calls' values for the derived units, which read them when they open the stream
 * and in each cycle.
 */
#include "platform/audio/DeviceBoundUnit.h"

namespace zel::platform {

AudioStatus DeviceBoundUnit::enableOutput(bool enable) {
  outputEnabled_ = enable;
  return kAudioOk;
}

AudioStatus DeviceBoundUnit::enableInput(bool enable) {
  inputEnabled_ = enable;
  return kAudioOk;
}

AudioStatus DeviceBoundUnit::setMaximumFramesPerSlice(uint32_t) {
  return kAudioOk;
}

AudioStatus DeviceBoundUnit::setRenderCallback(AudioRenderCallback callback, void* context) {
  callback_ = callback;
  context_ = context;
  return kAudioOk;
}

AudioStatus DeviceBoundUnit::hardwareInputChannels(uint32_t& channels) {
  if (!device_) return kAudioFailed;
  channels = device_->inputChannels;
  return kAudioOk;
}

AudioStatus DeviceBoundUnit::setFormats(const AudioStreamFormat& output,
                                        const AudioStreamFormat& input,
                                        std::span<const int32_t> inputMap) {
  // An open stream's buffers were sized from these formats, so they must not change under it.
  if (opened()) return kAudioFailed;
  output_ = output;
  input_ = input;
  inputMap_.assign(inputMap.begin(), inputMap.end());
  return kAudioOk;
}

uint32_t DeviceBoundUnit::openedInputChannels() const {
  if (!inputEnabled_ || input_.channels == 0) return 0;
  uint32_t channels = input_.channels;
  // Device channels count from 0: two input channels mapped to 0 and 3 need max(2, 3 + 1) = 4
  // opened channels.
  for (int32_t mapped : inputMap_) channels = std::max(channels, static_cast<uint32_t>(mapped) + 1);
  return channels;
}

}  // namespace zel::platform
