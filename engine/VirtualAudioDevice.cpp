/*
 * Plays the engine through the platform's virtual audio backend. open() reads the device's
 * properties, configures an audio unit, prepares the engine and sizes the scratch buffers; start()
 * then sets the unit running. Each render callback is split into slices of at most kSliceFrames,
 * which the engine renders into scratch memory before they are copied into the device's buffers.
 * The session is borrowed and must outlive the open device.
 */
#include "engine/VirtualAudioDevice.h"

#include <algorithm>
#include <array>

#include "engine/DesktopSession.h"

namespace zel {

namespace {

constexpr uint32_t kSmallBufferFrames = 512;

// Writes `frames` frames of a `width`-channel interleaved source at frame
// `offset` of the device buffers, numbering channels across buffers; device
// channels beyond the source's width get silence.
void copyToDevice(const float* source, uint32_t width, int32_t frames, uint32_t offset,
                  platform::AudioBufferList& output) {
  uint32_t channel = 0;
  for (uint32_t b = 0; b < output.count; ++b) {
    platform::AudioBuffer& buffer = output.buffers[b];
    const uint32_t stride = buffer.channels;
    // The channel number advances in the loop header, so a buffer without data still uses up its
    // channels and later buffers keep their places. Two mono buffers take source channels 0 and 1.
    for (uint32_t c = 0; c < stride; ++c, ++channel) {
      if (buffer.data == nullptr) continue;
      for (int32_t f = 0; f < frames; ++f) {
        const uint32_t frame = offset + static_cast<uint32_t>(f);
        // Frames past the buffer's capacity are dropped.
        if (frame >= buffer.frameCapacity) break;
        // Interleaved index: frame 3, channel 1 of a stereo buffer is sample 3 * 2 + 1 = 7.
        buffer.data[std::size_t{frame} * stride + c] =
            channel < width ? source[std::size_t(f) * width + channel] : 0.0f;
      }
    }
  }
}

void silence(platform::AudioBufferList& output, uint32_t frames) {
  for (uint32_t b = 0; b < output.count; ++b) {
    platform::AudioBuffer& buffer = output.buffers[b];
    if (buffer.data == nullptr) continue;
    std::fill_n(buffer.data, std::size_t{std::min(frames, buffer.frameCapacity)} * buffer.channels,
                0.0f);
  }
}

}  // namespace

VirtualAudioDevice::VirtualAudioDevice(platform::VirtualAudioConfig config)
    : backend_(std::move(config)) {}

VirtualAudioDevice::~VirtualAudioDevice() {
  close();
}

// Returns false so that a failing step can store its text and leave in one statement.
bool VirtualAudioDevice::fail(std::string text) {
  lastError_ = std::move(text);
  return false;
}

bool VirtualAudioDevice::failStatus(const char* step, platform::AudioStatus status) {
  return fail(std::string(step) + " failed: " + std::to_string(status));
}

bool VirtualAudioDevice::open(DesktopSession& session) {
  if (unit_) return true;
  if (!readDevice() || !buildUnit(session)) {
    // Dropping the half-built unit lets a later open() try again, and makes start() report that
    // nothing is open.
    unit_.reset();
    return false;
  }
  lastError_.clear();
  return true;
}

bool VirtualAudioDevice::readDevice() {
  platform::AudioDeviceId device = 0;
  if (auto status = backend_.defaultOutputDevice(device); status != platform::kAudioOk) {
    return failStatus("reading the default output device", status);
  }
  std::vector<uint32_t> streams;
  if (auto status = backend_.outputStreamChannels(device, streams); status != platform::kAudioOk) {
    return failStatus("reading the output streams", status);
  }
  outputChannels_ = 0;
  for (uint32_t channels : streams) outputChannels_ += channels;
  if (outputChannels_ == 0) return fail("the default output device has no output channels");
  // Written as !(rate > 0) so that a NaN rate is refused along with zero and negative ones.
  if (backend_.nominalSampleRate(device, sampleRate_) != platform::kAudioOk || !(sampleRate_ > 0)) {
    return fail("the default output device has no usable sample rate");
  }
  if (backend_.bufferFrameSize(device, bufferFrames_) != platform::kAudioOk || bufferFrames_ == 0) {
    return fail("reading the output buffer size failed");
  }
  uint32_t latency = 0;
  uint32_t safety = 0;
  // Latency figures are optional: one that cannot be read counts as 0 and does not stop the device
  // from opening.
  if (backend_.latencyFrames(device, latency) != platform::kAudioOk) latency = 0;
  if (backend_.safetyOffsetFrames(device, safety) != platform::kAudioOk) safety = 0;
  latencyFrames_ = latency + safety;
  // Cleared first because the result of the name query is ignored; an earlier name must not
  // linger.
  name_.clear();
  backend_.deviceName(device, name_);
  return true;
}

bool VirtualAudioDevice::buildUnit(DesktopSession& session) {
  platform::AudioStatus status = platform::kAudioOk;
  unit_ = backend_.createOutputUnit(status);
  if (!unit_) return failStatus("creating the output audio unit", status);
  // Input is used only when a full stereo pair exists, since the input map below takes channels 0
  // and 1.
  duplex_ = backend_.config().inputChannels >= 2;
  unit_->enableOutput(true);
  unit_->enableInput(duplex_);
  unit_->setDevice(platform::VirtualAudioBackend::kDeviceId);
  unit_->setMaximumFramesPerSlice(kSliceFrames);
  unit_->setRenderCallback(&VirtualAudioDevice::renderCallback, this);
  const platform::AudioStreamFormat output{sampleRate_, outputChannels_, false, true};
  const platform::AudioStreamFormat input{sampleRate_, duplex_ ? 2u : 0u, false, true};
  const std::array<int32_t, 2> inputMap{0, 1};
  unit_->setFormats(output, input,
                    duplex_ ? std::span<const int32_t>(inputMap) : std::span<const int32_t>());
  if (unit_->initialize() != platform::kAudioOk) {
    return fail("the output device did not grant its " + std::to_string(outputChannels_) +
                " hardware channels");
  }
  prepareEngine(session);
  // Sized here for the largest slice so that the render callback never has to grow them; the
  // channel buffer allows for kMaxChannels, the widest layout renderChunk() requests.
  masterScratch_.assign(2 * std::size_t{kSliceFrames}, 0.0f);
  channelScratch_.assign(kMaxChannels * std::size_t{kSliceFrames}, 0.0f);
  inputPair_.assign(2 * std::size_t{kSliceFrames}, 0.0f);
  // Set last: render() outputs silence while this is null.
  session_ = &session;
  return true;
}

void VirtualAudioDevice::prepareEngine(DesktopSession& session) {
  // close() keeps the remembered rate, so reopening at the same rate does not prepare the engine
  // again.
  if (sampleRate_ == lastPreparedRate_) return;
  session.engine().prepare(sampleRate_, kSliceFrames);
  lastPreparedRate_ = sampleRate_;
}

void VirtualAudioDevice::close() {
  if (!unit_) return;
  // The unit is stopped, uninitialised and destroyed before session_ is cleared, because its
  // callback reads both. A second call returns early, so the destructor can follow an explicit
  // close().
  unit_->stop();
  running_.store(false);
  unit_->uninitialize();
  unit_.reset();
  session_ = nullptr;
}

bool VirtualAudioDevice::start() {
  if (!unit_) return fail("start() called before open()");
  if (auto status = unit_->start(); status != platform::kAudioOk) {
    return failStatus("starting the output audio unit", status);
  }
  running_.store(true);
  return true;
}

bool VirtualAudioDevice::stop() {
  if (!unit_) return true;
  const platform::AudioStatus status = unit_->stop();
  // Cleared even when the unit reports an error, which the caller still gets as false.
  running_.store(false);
  if (status != platform::kAudioOk) return failStatus("stopping the output audio unit", status);
  return true;
}

AudioDeviceInfo VirtualAudioDevice::info() const {
  AudioDeviceInfo info;
  info.sampleRate = sampleRate_;
  info.deviceFramesPerBuffer = info.framesPerBuffer = bufferFrames_;
  info.deviceOutputChannels = info.outputChannels = outputChannels_;
  // Sizes 1 to 512 count as small; 0 does not.
  info.smallBuffer = bufferFrames_ >= 1 && bufferFrames_ <= kSmallBufferFrames;
  info.backend = backend_.backendName(platform::VirtualAudioBackend::kDeviceId);
  return info;
}

int64_t VirtualAudioDevice::outputLatencyFrames() const {
  // Widened to 64 bits before adding. A 512-frame buffer with 100 frames of latency and a safety
  // offset of 20 gives 632.
  return int64_t{bufferFrames_} + latencyFrames_;
}

void VirtualAudioDevice::renderCallback(void* context, uint32_t frames,
                                        platform::AudioBufferList* output) {
  if (output == nullptr) return;
  // The context is the `this` pointer that buildUnit() registered with the callback.
  static_cast<VirtualAudioDevice*>(context)->render(frames, *output);
}

void VirtualAudioDevice::render(uint32_t frames, platform::AudioBufferList& output) {
  if (session_ == nullptr || frames == 0) {
    silence(output, frames);
    return;
  }
  for (uint32_t done = 0; done < frames;) {
    // The scratch buffers hold one slice, so longer requests are cut up. If kSliceFrames were 512,
    // 1200 frames would run as 512, 512 and 176, at offsets 0, 512 and 1024.
    const auto n = static_cast<int32_t>(std::min<uint32_t>(frames - done, kSliceFrames));
    if (duplex_) pullInputPair(n);
    renderChunk(output, done, n);
    done += static_cast<uint32_t>(n);
  }
}

void VirtualAudioDevice::pullInputPair(int32_t frames) {
  platform::AudioBuffer buffer{2, static_cast<uint32_t>(frames), inputPair_.data()};
  platform::AudioBufferList list{1, &buffer};
  if (unit_->pullInput(static_cast<uint32_t>(frames), list) != platform::kAudioOk) {
    // A failed pull leaves silence, not samples from an earlier slice.
    std::fill_n(inputPair_.begin(), 2 * std::size_t(frames), 0.0f);
  }
}

void VirtualAudioDevice::renderChunk(platform::AudioBufferList& output, uint32_t offset,
                                     int32_t frames) {
  Engine& engine = session_->engine();
  // Capped to what channelScratch_ can hold; copyToDevice() fills device channels beyond the cap
  // with silence.
  const uint32_t channels = std::min(outputChannels_, kMaxChannels);
  if (channels >= kPerDeckOutputChannels) {
    engine.renderChannels(masterScratch_.data(), channelScratch_.data(),
                          static_cast<int32_t>(channels), frames);
    copyToDevice(channelScratch_.data(), channels, frames, offset, output);
    return;
  }
  engine.renderStereo(masterScratch_.data(), frames);
  // A mono device gets only the first master channel; on a device with more than two channels the
  // rest are silent.
  copyToDevice(masterScratch_.data(), 2, frames, offset, output);
}

// Takes ownership of the hardware device and passes it straight back; a null one is replaced by a
// virtual device that still has to be opened.
std::unique_ptr<IAudioDevice> withVirtualFallback(std::unique_ptr<IAudioDevice> hardware) {
  if (hardware) return hardware;
  return std::make_unique<VirtualAudioDevice>();
}

}  // namespace zel
