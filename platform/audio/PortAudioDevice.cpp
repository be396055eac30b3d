#include "platform/audio/PortAudioDevice.h"

#include <portaudio.h>

#include <algorithm>

#include "platform/audio/BufferFrames.h"
#include "platform/audio/JackPeriod.h"

namespace zel::platform {

namespace {

// An ALSA PCM that is not a card ("default", "pipewire", "pulse", a plug)
// accepts any channel count and mixes it down to its server's layout, so the
// count PortAudio reports for it is no channel layout at all: such a device
// is taken as stereo. Cards are listed with their "(hw:c,d)" address.
constexpr uint32_t kPluginChannels = 2;

bool isAlsaPlugin(const PaHostApiInfo& host, const PaDeviceInfo& info) {
  return host.type == paALSA && std::string_view(info.name).find("(hw:") == std::string_view::npos;
}

uint32_t channelCount(int reported, bool plugin) {
  const auto count = static_cast<uint32_t>(std::max(reported, 0));
  return plugin ? std::min(count, kPluginChannels) : count;
}

}  // namespace

std::string PortAudioDevice::backendName() const {
  return jack ? "PortAudio/JACK" : "PortAudio/ALSA";
}

uint32_t PortAudioDevice::bufferFrames() const {
  return jack ? jackPeriodFrames().value_or(0) : chosenFrames;
}

std::optional<PortAudioDevice> PortAudioDevice::describe(AudioDeviceId id) {
  if (id == 0 || static_cast<int64_t>(id) > Pa_GetDeviceCount()) return std::nullopt;
  const int index = static_cast<int>(id) - 1;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  const PaHostApiInfo* host = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
  if (!info || !host) return std::nullopt;
  const bool plugin = isAlsaPlugin(*host, *info);
  PortAudioDevice device;
  device.index = index;
  device.jack = host->type == paJACK;
  device.name = info->name ? info->name : "";
  device.uid = std::string(host->name ? host->name : "") + ":" + device.name;
  device.outputChannels = channelCount(info->maxOutputChannels, plugin);
  device.inputChannels = channelCount(info->maxInputChannels, plugin);
  device.sampleRate = info->defaultSampleRate;
  device.outputLatencySeconds = info->defaultLowOutputLatency;
  device.inputLatencySeconds = info->defaultLowInputLatency;
  device.chosenFrames = device.jack ? 0 : chosenBufferFrames();
  return device;
}

}  // namespace zel::platform
