/*
 * Streams float audio through one PortAudio stream. After setDevice(), initialize() opens the
 * stream with the formats set before, and start() opens the render gate and sets it running.
 * PortAudio then calls process() on its I/O thread, which points the buffer list at PortAudio's
 * own memory and hands it to the render callback; that callback may read the same cycle's input
 * through pullInput(). stop() and abort() close the gate before they halt the stream, so a late
 * callback yields silence and finished() can tell a stream that ended by itself from one that was
 * stopped.
 */
#include "platform/audio/PortAudioOutputUnit.h"

#include <portaudio.h>

#include <algorithm>
#include <cstring>

namespace zel::platform {

namespace {

// PortAudio hands back the pointer given to Pa_OpenStream, here the unit. paAbort ends the stream
// without playing out what is still queued.
int streamCallback(const void* input, void* output, unsigned long frames,
                   const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* unit) {
  return static_cast<PortAudioOutputUnit*>(unit)->process(input, output, frames) ? paContinue
                                                                                : paAbort;
}

void streamFinished(void* unit) {
  static_cast<PortAudioOutputUnit*>(unit)->finished();
}

PaSampleFormat sampleFormat(const AudioStreamFormat& format) {
  return paFloat32 | (format.nonInterleaved ? paNonInterleaved : 0);
}

}  // namespace

PortAudioOutputUnit::~PortAudioOutputUnit() {
  uninitialize();
}

// An id that names no device empties device_, so a later initialize() cannot open the device bound
// before.
AudioStatus PortAudioOutputUnit::setDevice(AudioDeviceId device) {
  device_ = PortAudioDevice::describe(device);
  return device_ ? kAudioOk : paInvalidDevice;
}

AudioStatus PortAudioOutputUnit::initialize() {
  if (stream_) return kAudioOk;
  if (!device_) return paInvalidDevice;
  if (!outputEnabled_ || output_.channels == 0) return paInvalidChannelCount;
  // Entries number the device's input channels from 0: with 2 of them, 0 and 1 pass, while -1 and
  // 2 are refused before a stream is opened.
  for (int32_t mapped : inputMap_) {
    if (mapped < 0 || static_cast<uint32_t>(mapped) >= device_->inputChannels)
      return paInvalidChannelCount;
  }
  PaStreamParameters out{device_->index, static_cast<int>(output_.channels), sampleFormat(output_),
                         device_->outputLatencySeconds, nullptr};
  // With no input channels the stream is opened for output alone, and process() then gets a null
  // input.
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
  // PortAudio accepts this callback only while the stream is stopped, so it is set between opening
  // and start().
  Pa_SetStreamFinishedCallback(stream, &streamFinished);
  const uint32_t buffers = output_.nonInterleaved ? output_.channels : 1;
  outputBuffers_.assign(buffers,
                        AudioBuffer{output_.nonInterleaved ? 1 : output_.channels, 0, nullptr});
  // The list points into outputBuffers_, so that vector must keep its storage while the stream is
  // open; process() rewrites its elements but never resizes it.
  outputList_ = AudioBufferList{buffers, outputBuffers_.data()};
  return kAudioOk;
}

// Closing the gate again after PortAudio's close orders every callback
// PortAudio ran before the unit's memory goes.
void PortAudioOutputUnit::uninitialize() {
  if (!stream_) return;
  stop();
  Pa_CloseStream(static_cast<PaStream*>(stream_));
  stream_ = nullptr;
  renderGate_.close();
}

// The rate comes from the open stream, since PortAudio may run at another one than was asked. Both
// directions share it, except that an input without channels reports 0.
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
  // Both steps precede Pa_StartStream because the first callback can come before that call
  // returns; with the gate still closed, process() would abort the new stream.
  finishedUnasked_.store(false);
  renderGate_.open();
  const PaError status = Pa_StartStream(static_cast<PaStream*>(stream_));
  active_ = status == paNoError;
  return status;
}

AudioStatus PortAudioOutputUnit::stop() {
  if (!stream_ || !active_) return kAudioOk;
  active_ = false;
  // Closing the gate first cuts the render callback and makes finished() ignore the end that this
  // stop brings about.
  renderGate_.close();
  return Pa_StopStream(static_cast<PaStream*>(stream_));
}

// Unlike stop(), this has PortAudio drop the buffers still queued instead of playing them out.
AudioStatus PortAudioOutputUnit::abort() {
  if (!stream_ || !active_) return kAudioOk;
  active_ = false;
  renderGate_.close();
  return Pa_AbortStream(static_cast<PaStream*>(stream_));
}

bool PortAudioOutputUnit::streamLost() const {
  if (!stream_ || !active_) return false;
  // Pa_IsStreamActive gives 1 for a running stream, 0 for an ended one and a negative code on
  // error, so any answer but 1 counts as lost.
  return finishedUnasked_.load() || Pa_IsStreamActive(static_cast<PaStream*>(stream_)) != 1;
}

void PortAudioOutputUnit::finished() {
  if (!renderGate_.enter()) return;
  finishedUnasked_.store(true);
  renderGate_.leave();
}

bool PortAudioOutputUnit::process(const void* input, void* output, unsigned long frames) {
  const auto count = static_cast<uint32_t>(frames);
  if (!renderGate_.enter()) {
    silence(output, count);
    return false;
  }
  // Non-interleaved output arrives as an array of channel pointers, one for each buffer;
  // interleaved output is one block behind a single buffer.
  for (uint32_t b = 0; b < outputList_.count; ++b) {
    outputBuffers_[b].frameCapacity = count;
    outputBuffers_[b].data =
        output_.nonInterleaved ? static_cast<float**>(output)[b] : static_cast<float*>(output);
  }
  // PortAudio's input is valid only during this callback. Clearing it after the render callback
  // makes pullInput() refuse calls that come between cycles.
  cycleInput_ = input;
  cycleFrames_ = input ? count : 0;
  if (callback_) callback_(context_, count, &outputList_);
  cycleInput_ = nullptr;
  cycleFrames_ = 0;
  renderGate_.leave();
  return true;
}

void PortAudioOutputUnit::silence(void* output, uint32_t frames) const {
  if (!output_.nonInterleaved) {
    std::memset(output, 0, sizeof(float) * frames * output_.channels);
    return;
  }
  for (uint32_t c = 0; c < output_.channels; ++c)
    std::memset(static_cast<float**>(output)[c], 0, sizeof(float) * frames);
}

float PortAudioOutputUnit::inputSample(uint32_t deviceChannel, uint32_t frame) const {
  if (input_.nonInterleaved)
    return static_cast<const float* const*>(cycleInput_)[deviceChannel][frame];
  // Interleaved samples lie frame by frame: with 2 channels opened, channel 1 of frame 3 is sample
  // 3 * 2 + 1 = 7.
  return static_cast<const float*>(cycleInput_)[frame * openedInputChannels() + deviceChannel];
}

AudioStatus PortAudioOutputUnit::pullInput(uint32_t offset, uint32_t frames,
                                           AudioBufferList& input) {
  if (!cycleInput_) return paCanNotReadFromAnOutputOnlyStream;
  if (offset > cycleFrames_) return paInternalError;
  const auto sample = [this](uint32_t channel, uint32_t frame) {
    return inputSample(channel, frame);
  };
  return copyInput(offset, frames, cycleFrames_, input, sample) ? kAudioOk : paInternalError;
}

}  // namespace zel::platform
