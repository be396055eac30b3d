/*
 * Answers queries about PortAudio devices and creates the output unit that suits the default one.
 * The queries describe the device afresh on each call instead of caching it, so an id means
 * something only for the device list it came from. defaultOutputDevice() is the call that may
 * renew that list, and ids obtained earlier should be looked up again after it. PortAudio's error
 * codes are passed on as statuses beside the kAudio ones.
 */
#include "platform/audio/PortAudioSystem.h"

#include <portaudio.h>

#include <cmath>

#include "platform/audio/JackOutputUnit.h"
#include "platform/audio/PortAudioDevice.h"
#include "platform/audio/PortAudioOutputUnit.h"

namespace zel::platform {

PortAudioSystem::PortAudioSystem(PortAudioHost host) : host_(host) {}

// An id with no device behind it still gets a name, taken from the chosen host, where Default
// counts as ALSA.
std::string PortAudioSystem::backendName(AudioDeviceId device) const {
  const auto described = PortAudioDevice::describe(device);
  if (described) return described->backendName();
  return host_ == PortAudioHost::Jack ? "PortAudio/JACK" : "PortAudio/ALSA";
}

int PortAudioSystem::defaultDeviceIndex() const {
  if (host_ == PortAudioHost::Default) return Pa_GetDefaultOutputDevice();
  const PaHostApiIndex api =
      Pa_HostApiTypeIdToHostApiIndex(host_ == PortAudioHost::Jack ? paJACK : paALSA);
  // PortAudio answers with a negative code when the host API is not available, which ends up as
  // "no default device" rather than as an error.
  if (api < 0) return paNoDevice;
  const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
  return info ? info->defaultOutputDevice : paNoDevice;
}

// Having no default device is not a failure: device stays 0 and the status is kAudioOk, so callers
// must check both.
AudioStatus PortAudioSystem::defaultOutputDevice(AudioDeviceId& device) {
  device = 0;
  // The list taken at construction serves the first look; every later one
  // takes a new list (PortAudio's initialisation costs a JACK round trip).
  const int status = unusedList_ ? library_.status() : library_.refresh();
  // Cleared before the status is checked, so after a failed first look the next call initialises
  // PortAudio again.
  unusedList_ = false;
  if (status != paNoError) return status;
  const int index = defaultDeviceIndex();
  if (index < 0) return kAudioOk;
  const auto described = PortAudioDevice::describe(static_cast<AudioDeviceId>(index + 1));
  // Index 0 becomes id 1. A default device without output channels is reported as none.
  if (described && described->outputChannels > 0) device = described->id();
  return kAudioOk;
}

AudioStatus PortAudioSystem::outputStreamCount(AudioDeviceId device, uint32_t& streams) {
  const auto described = PortAudioDevice::describe(device);
  if (!described) return paInvalidDevice;
  // All output channels count as one stream, which outputStreamChannels() matches with its single
  // entry.
  streams = 1;
  return kAudioOk;
}

AudioStatus PortAudioSystem::outputStreamChannels(AudioDeviceId device,
                                                  std::vector<uint32_t>& channelsPerStream) {
  const auto described = PortAudioDevice::describe(device);
  if (!described) return paInvalidDevice;
  channelsPerStream.assign(1, described->outputChannels);
  return kAudioOk;
}

AudioStatus PortAudioSystem::nominalSampleRate(AudioDeviceId device, double& rate) {
  const auto described = PortAudioDevice::describe(device);
  if (!described) return paInvalidDevice;
  rate = described->sampleRate;
  return kAudioOk;
}

AudioStatus PortAudioSystem::bufferFrameSize(AudioDeviceId device, uint32_t& frames) {
  const auto described = PortAudioDevice::describe(device);
  if (!described) return paInvalidDevice;
  frames = described->bufferFrames();
  // The size is 0 when the JACK server does not answer; that becomes a failure so that no caller
  // works with an empty buffer.
  return frames > 0 ? kAudioOk : kAudioFailed;
}

// PortAudio's low output latency is the host's whole output delay; ZEL's own
// buffer is counted apart, so only what lies beyond it is the device's.
AudioStatus PortAudioSystem::latencyFrames(AudioDeviceId device, uint32_t& frames) {
  const auto described = PortAudioDevice::describe(device);
  if (!described) return paInvalidDevice;
  const double total = std::round(described->outputLatencySeconds * described->sampleRate);
  const uint32_t buffer = described->bufferFrames();
  // At 48000 Hz a latency of 0.032 s is 1536 frames, so a 512-frame buffer leaves 1024 and a
  // 2048-frame buffer leaves 0. Comparing before subtracting keeps the unsigned result from
  // wrapping.
  frames = total > buffer ? static_cast<uint32_t>(total) - buffer : 0;
  return kAudioOk;
}

// PortAudio reports no safety offset, so a known device gets 0; an unknown id still fails as in
// the other queries.
AudioStatus PortAudioSystem::safetyOffsetFrames(AudioDeviceId device, uint32_t& frames) {
  if (!PortAudioDevice::describe(device)) return paInvalidDevice;
  frames = 0;
  return kAudioOk;
}

AudioStatus PortAudioSystem::deviceName(AudioDeviceId device, std::string& name) {
  const auto described = PortAudioDevice::describe(device);
  if (!described) return paInvalidDevice;
  name = described->name;
  return kAudioOk;
}

AudioStatus PortAudioSystem::deviceUid(AudioDeviceId device, std::string& uid) {
  const auto described = PortAudioDevice::describe(device);
  if (!described) return paInvalidDevice;
  uid = described->uid;
  return kAudioOk;
}

// The unit serves the default device; one under JACK gets a JACK client of
// its own (JackOutputUnit.h says why).
std::unique_ptr<AudioOutputUnit> PortAudioSystem::createOutputUnit(AudioStatus& status) {
  // The count is negative when PortAudio is not initialised and 0 when it has no host API; neither
  // can carry a stream.
  if (Pa_GetHostApiCount() <= 0) {
    status = kAudioNoComponent;
    return nullptr;
  }
  status = kAudioOk;
  // Without a default device the index is -1 and the id 0, which names none. A PortAudioOutputUnit
  // is then returned with kAudioOk, and it opens nothing until setDevice() succeeds.
  const auto device = PortAudioDevice::describe(static_cast<AudioDeviceId>(defaultDeviceIndex() + 1));
  if (device && device->jack) return std::make_unique<JackOutputUnit>();
  return std::make_unique<PortAudioOutputUnit>();
}

}  // namespace zel::platform
