/*
 * Plays through a JACK client that initialize() opens and closeClient() gives back, with one port
 * per channel. initialize() sizes the per-cycle storage before start() opens the gate and
 * activates the client, so process() only rewrites it. A cycle points outputList_ at the port
 * buffers, or at interleaved_ for interleaved output, and runs the render callback, during which
 * pullInput() can read the input. renderGate_ keeps the main thread and the callback apart, and
 * shutDown_ carries the loss of the server to the main thread.
 */
#include "platform/audio/JackOutputUnit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/jack/JackClients.h"

namespace zel::platform {

namespace {

constexpr const char* kClientName = "ZEL audio";
// Interleaved output is rendered here first; a longer period is silent.
constexpr uint32_t kMaxInterleavedFrames = 8192;

// The device's own ports with `flags` (JackPortIsInput: where output goes).
std::vector<std::string> devicePorts(jack_client_t* client, const std::string& device,
                                     unsigned long flags) {
  // Stays empty when JACK returns null. The colon in the prefix test keeps a device "system" from
  // matching "system2:playback_1".
  std::vector<std::string> names;
  const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
  if (ports == nullptr) return names;
  for (const char** port = ports; *port != nullptr; ++port) {
    if (std::string_view(*port).starts_with(device + ":")) names.emplace_back(*port);
  }
  // The array belongs to the caller, and the names are copied by now.
  jack_free(ports);
  return names;
}

float* portBuffer(jack_port_t* port, jack_nframes_t frames) {
  return static_cast<float*>(jack_port_get_buffer(port, frames));
}

// Pairs ports by position up to the shorter list, so two outputs and one device port make one
// connection. EEXIST means the pair is already connected and counts as success.
bool connectAll(jack_client_t* client, const std::vector<std::string>& from,
                const std::vector<std::string>& to) {
  for (std::size_t i = 0; i < std::min(from.size(), to.size()); ++i) {
    const int status = jack_connect(client, from[i].c_str(), to[i].c_str());
    if (status != 0 && status != EEXIST) return false;
  }
  return true;
}

std::vector<std::string> portNames(const std::vector<jack_port_t*>& ports) {
  std::vector<std::string> names;
  for (jack_port_t* port : ports) names.emplace_back(jack_port_name(port));
  return names;
}

}  // namespace

JackOutputUnit::~JackOutputUnit() {
  uninitialize();
}

AudioStatus JackOutputUnit::setDevice(AudioDeviceId device) {
  device_ = PortAudioDevice::describe(device);
  return device_ && device_->jack ? kAudioOk : kAudioFailed;
}

AudioStatus JackOutputUnit::initialize() {
  if (client_) return kAudioOk;
  if (!device_ || !outputEnabled_ || output_.channels == 0) return kAudioFailed;
  const uint32_t inputs = openedInputChannels();
  if (inputs > device_->inputChannels) return kAudioFailed;
  bool refused = false;
  client_ = JackClients::open(kClientName, &JackOutputUnit::shutdownTrampoline, this, refused);
  if (!client_) return kAudioFailed;
  // The rate is kept in refusedRate_ because the client that could tell it is closed next.
  if (const double rate = jack_get_sample_rate(client_); rate != output_.sampleRate) {
    refusedRate_ = rate;
    closeClient();
    return kAudioRateRefused;
  }
  if (!registerPorts()) {
    closeClient();
    return kAudioFailed;
  }
  // JACK accepts a process callback only on an inactive client, so it is set here and not in
  // start(). No cycle runs before activation, so the buffers below can still be sized.
  jack_set_process_callback(client_, &JackOutputUnit::processTrampoline, this);
  // Non-interleaved stereo gets two buffers of one channel; interleaved stereo gets one buffer of
  // two channels, backed by 2 * 8192 = 16384 floats.
  const uint32_t buffers = output_.nonInterleaved ? output_.channels : 1;
  outputBuffers_.assign(buffers,
                        AudioBuffer{output_.nonInterleaved ? 1 : output_.channels, 0, nullptr});
  outputList_ = AudioBufferList{buffers, outputBuffers_.data()};
  interleaved_.assign(output_.nonInterleaved ? 0 : output_.channels * kMaxInterleavedFrames, 0.0f);
  cycleInputs_.assign(inputs, nullptr);
  return kAudioOk;
}

bool JackOutputUnit::registerPorts() {
  for (uint32_t c = 0; c < output_.channels; ++c) {
    const std::string name = "out_" + std::to_string(c + 1);
    outputPorts_.push_back(
        jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
  }
  for (uint32_t c = 0; c < openedInputChannels(); ++c) {
    const std::string name = "in_" + std::to_string(c + 1);
    inputPorts_.push_back(
        jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
  }
  // A port that JACK could not register is a null entry; initialize() then closes the client and
  // drops the whole set.
  const auto missing = [](const auto& ports) {
    return std::find(ports.begin(), ports.end(), nullptr) != ports.end();
  };
  return !missing(outputPorts_) && !missing(inputPorts_);
}

// Closing the gate again after the client closed orders every callback
// JACK ran before what they touched goes.
void JackOutputUnit::closeClient() {
  JackClients::close(client_);
  client_ = nullptr;
  renderGate_.close();
  outputPorts_.clear();
  inputPorts_.clear();
}

void JackOutputUnit::uninitialize() {
  if (!client_) return;
  stop();
  closeClient();
}

AudioStatus JackOutputUnit::readFormats(AudioStreamFormat& output, AudioStreamFormat& input) {
  if (!client_) return kAudioFailed;
  output = output_;
  input = openedInputChannels() > 0 ? input_ : AudioStreamFormat{};
  output.sampleRate = jack_get_sample_rate(client_);
  input.sampleRate = input.channels > 0 ? output.sampleRate : 0;
  return kAudioOk;
}

AudioStatus JackOutputUnit::start() {
  if (!client_ || shutDown_.load()) return kAudioFailed;
  if (active_) return kAudioOk;
  // Opened before activation, since JACK may run a cycle before jack_activate returns.
  renderGate_.open();
  if (jack_activate(client_) != 0) {
    renderGate_.close();
    return kAudioFailed;
  }
  // Set before connecting, which needs an active client: if connecting fails, stop() still
  // deactivates it.
  active_ = true;
  return connectPorts() ? kAudioOk : kAudioFailed;
}

bool JackOutputUnit::connectPorts() {
  const std::string& device = device_->name;
  // Directions cross: this client's outputs feed the device's input ports, and the device's output
  // ports feed this client's inputs.
  return connectAll(client_, portNames(outputPorts_),
                    devicePorts(client_, device, JackPortIsInput)) &&
         connectAll(client_, devicePorts(client_, device, JackPortIsOutput),
                    portNames(inputPorts_));
}

// A client whose server went away has nothing left to deactivate.
AudioStatus JackOutputUnit::stop() {
  if (!client_ || !active_) return kAudioOk;
  // Cleared first, so streamLost() does not report a stop that was asked for. Closing the gate
  // then waits out the cycle in flight before JACK is called.
  active_ = false;
  renderGate_.close();
  if (shutDown_.load()) return kAudioOk;
  return jack_deactivate(client_) == 0 ? kAudioOk : kAudioFailed;
}

bool JackOutputUnit::streamLost() const {
  return active_ && shutDown_.load();
}

int JackOutputUnit::processTrampoline(jack_nframes_t frames, void* unit) {
  static_cast<JackOutputUnit*>(unit)->process(frames);
  return 0;
}

void JackOutputUnit::shutdownTrampoline(void* unit) {
  // Nothing resets this flag, so start() fails on this unit from here on.
  static_cast<JackOutputUnit*>(unit)->shutDown_.store(true);
}

void JackOutputUnit::process(jack_nframes_t frames) {
  const bool interleaved = !output_.nonInterleaved;
  // The length test comes first, so a period that is too long never enters the gate and owes no
  // leave().
  if ((interleaved && frames > kMaxInterleavedFrames) || !renderGate_.enter()) {
    silence(frames);
    return;
  }
  // Port buffers are fetched anew, because JACK may move them between cycles.
  for (std::size_t b = 0; b < outputBuffers_.size(); ++b) {
    outputBuffers_[b].frameCapacity = frames;
    outputBuffers_[b].data =
        interleaved ? interleaved_.data() : portBuffer(outputPorts_[b], frames);
  }
  for (std::size_t c = 0; c < inputPorts_.size(); ++c)
    cycleInputs_[c] = portBuffer(inputPorts_[c], frames);
  cycleFrames_ = frames;
  if (callback_) callback_(context_, frames, &outputList_);
  // Zero marks that no cycle is running, which makes pullInput() fail outside the callback.
  cycleFrames_ = 0;
  if (interleaved) spreadInterleaved(frames);
  renderGate_.leave();
}

void JackOutputUnit::spreadInterleaved(jack_nframes_t frames) {
  const std::size_t channels = outputPorts_.size();
  for (std::size_t c = 0; c < channels; ++c) {
    float* port = portBuffer(outputPorts_[c], frames);
    // With two channels, frame 3 of channel 1 is read from index 3 * 2 + 1 = 7.
    for (jack_nframes_t f = 0; f < frames; ++f) port[f] = interleaved_[f * channels + c];
  }
}

void JackOutputUnit::silence(jack_nframes_t frames) {
  for (jack_port_t* port : outputPorts_)
    std::memset(portBuffer(port, frames), 0, sizeof(float) * frames);
}

AudioStatus JackOutputUnit::pullInput(uint32_t offset, uint32_t frames, AudioBufferList& input) {
  // An offset past the cycle would wrap the unsigned subtraction in copyInput. In a cycle of 256,
  // offset 200 with 100 frames copies the remaining 56.
  if (cycleInputs_.empty() || cycleFrames_ == 0 || offset > cycleFrames_) return kAudioFailed;
  const auto sample = [this](uint32_t channel, uint32_t frame) {
    return cycleInputs_[channel][frame];
  };
  return copyInput(offset, frames, cycleFrames_, input, sample) ? kAudioOk : kAudioFailed;
}

}  // namespace zel::platform
