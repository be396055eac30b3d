#include "platform/audio/PortAudioOutputUnit.h"

#include <portaudio.h>

#include <algorithm>

namespace zel::platform {

namespace {

int streamCallback(const void* input, void* output, unsigned long frames,
                   const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* unit) {
  static_cast<PortAudioOutputUnit*>(unit)->process(input, output, frames);
  return paContinue;
}

PaSampleFormat sampleFormat(const AudioStreamFormat& format) {
  return paFloat32 | (format.nonInterleaved ? paNonInterleaved : 0);
}

}  // namespace

PortAudioOutputUnit::~PortAudioOutputUnit() {
  uninitialize();
}

AudioStatus PortAudioOutputUnit::enableOutput(bool enable) {
  outputEnabled_ = enable;
  return kAudioOk;
}

AudioStatus PortAudioOutputUnit::enableInput(bool enable) {
  inputEnabled_ = enable;
  return kAudioOk;
}

AudioStatus PortAudioOutputUnit::setDevice(AudioDeviceId device) {
  device_ = PortAudioDevice::describe(device);
  return device_ ? kAudioOk : paInvalidDevice;
}

// Callbacks come at the device's buffer size, whatever it is; the caller
// renders a larger one in slices of its own.
AudioStatus PortAudioOutputUnit::setMaximumFramesPerSlice(uint32_t) {
  return kAudioOk;
}

AudioStatus PortAudioOutputUnit::setRenderCallback(AudioRenderCallback callback, void* context) {
  callback_ = callback;
  context_ = context;
  return kAudioOk;
}

AudioStatus PortAudioOutputUnit::hardwareInputChannels(uint32_t& channels) {
  if (!device_) return paInvalidDevice;
  channels = device_->inputChannels;
  return kAudioOk;
}

AudioStatus PortAudioOutputUnit::setFormats(const AudioStreamFormat& output,
                                            const AudioStreamFormat& input,
                                            std::span<const int32_t> inputMap) {
  if (stream_) return paStreamIsNotStopped;
  output_ = output;
  input_ = input;
  inputMap_.assign(inputMap.begin(), inputMap.end());
  return kAudioOk;
}

// Input is opened wide enough to reach every mapped device channel.
uint32_t PortAudioOutputUnit::openedInputChannels() const {
  if (!inputEnabled_ || input_.channels == 0) return 0;
  uint32_t channels = input_.channels;
  for (int32_t mapped : inputMap_) channels = std::max(channels, static_cast<uint32_t>(mapped) + 1);
  return channels;
}

AudioStatus PortAudioOutputUnit::initialize() {
  if (stream_) return kAudioOk;
  if (!device_) return paInvalidDevice;
  if (!outputEnabled_ || output_.channels == 0) return paInvalidChannelCount;
  for (int32_t mapped : inputMap_) {
    if (mapped < 0 || static_cast<uint32_t>(mapped) >= device_->inputChannels)
      return paInvalidChannelCount;
  }
  PaStreamParameters out{device_->index, static_cast<int>(output_.channels), sampleFormat(output_),
                         device_->outputLatencySeconds, nullptr};
  const uint32_t inputChannels = openedInputChannels();
  PaStreamParameters in{device_->index, static_cast<int>(inputChannels), sampleFormat(input_),
                        device_->inputLatencySeconds, nullptr};
  PaStream* stream = nullptr;
  // Under JACK no size is asked (paFramesPerBufferUnspecified): each callback
  // then carries one server period, and follows the period when it changes.
  const PaError status =
      Pa_OpenStream(&stream, inputChannels > 0 ? &in : nullptr, &out, output_.sampleRate,
                    device_->chosenFrames, paClipOff | paDitherOff, &streamCallback, this);
  if (status != paNoError) return status;
  stream_ = stream;
  const uint32_t buffers = output_.nonInterleaved ? output_.channels : 1;
  outputBuffers_.assign(buffers,
                        AudioBuffer{output_.nonInterleaved ? 1 : output_.channels, 0, nullptr});
  outputList_ = AudioBufferList{buffers, outputBuffers_.data()};
  return kAudioOk;
}

void PortAudioOutputUnit::uninitialize() {
  if (!stream_) return;
  stop();
  Pa_CloseStream(static_cast<PaStream*>(stream_));
  stream_ = nullptr;
}

AudioStatus PortAudioOutputUnit::readFormats(AudioStreamFormat& output, AudioStreamFormat& input) {
  if (!stream_) return paBadStreamPtr;
  const PaStreamInfo* info = Pa_GetStreamInfo(static_cast<PaStream*>(stream_));
  output = output_;
  input = openedInputChannels() > 0 ? input_ : AudioStreamFormat{};
  if (info) output.sampleRate = input.sampleRate = info->sampleRate;
  if (input.channels == 0) input.sampleRate = 0;
  return kAudioOk;
}

AudioStatus PortAudioOutputUnit::start() {
  if (!stream_) return paBadStreamPtr;
  if (active_) return kAudioOk;
  const PaError status = Pa_StartStream(static_cast<PaStream*>(stream_));
  active_ = status == paNoError;
  return status;
}

AudioStatus PortAudioOutputUnit::stop() {
  if (!stream_ || !active_) return kAudioOk;
  active_ = false;
  return Pa_StopStream(static_cast<PaStream*>(stream_));
}

void PortAudioOutputUnit::process(const void* input, void* output, unsigned long frames) {
  const auto count = static_cast<uint32_t>(frames);
  for (uint32_t b = 0; b < outputList_.count; ++b) {
    outputBuffers_[b].frameCapacity = count;
    outputBuffers_[b].data =
        output_.nonInterleaved ? static_cast<float**>(output)[b] : static_cast<float*>(output);
  }
  cycleInput_ = input;
  cycleFrames_ = input ? count : 0;
  if (callback_) callback_(context_, count, &outputList_);
  cycleInput_ = nullptr;
  cycleFrames_ = 0;
}

float PortAudioOutputUnit::inputSample(uint32_t deviceChannel, uint32_t frame) const {
  if (input_.nonInterleaved)
    return static_cast<const float* const*>(cycleInput_)[deviceChannel][frame];
  return static_cast<const float*>(cycleInput_)[frame * openedInputChannels() + deviceChannel];
}

AudioStatus PortAudioOutputUnit::pullInput(uint32_t offset, uint32_t frames,
                                           AudioBufferList& input) {
  if (!cycleInput_) return paCanNotReadFromAnOutputOnlyStream;
  if (offset > cycleFrames_) return paInternalError;
  const uint32_t n = std::min(frames, cycleFrames_ - offset);
  uint32_t channel = 0;
  for (uint32_t b = 0; b < input.count; ++b) {
    AudioBuffer& buffer = input.buffers[b];
    const uint32_t width = buffer.channels;
    const uint32_t fill = std::min(n, buffer.frameCapacity);
    for (uint32_t c = 0; c < width; ++c, ++channel) {
      if (channel >= input_.channels) return paInternalError;
      const uint32_t source =
          inputMap_.empty() ? channel : static_cast<uint32_t>(inputMap_[channel]);
      for (uint32_t f = 0; f < fill; ++f)
        buffer.data[f * width + c] = inputSample(source, offset + f);
    }
  }
  return kAudioOk;
}

}  // namespace zel::platform
