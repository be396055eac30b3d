/*
 * Simulates an audio device in memory, with no hardware behind it. The backend answers device
 * queries from its configuration and keeps a pointer to the unit it created last, while the unit
 * renders into its own sample buffer. In paced mode start() launches a thread that runs cycle()
 * once per buffer period; otherwise the caller drives cycles through step(). Each cycle prepares
 * the looped input signal, clears the output and runs the render callback, which may fetch input
 * with pullInput(). lastOutput() then returns what the latest cycle rendered.
 */
#include "platform/audio/VirtualAudioBackend.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zel::platform {

// The unit over the virtual device. Set-up, start and stop on the main
// thread; cycles run on the pacing thread or on the stepping thread.
class VirtualOutputUnit final : public AudioOutputUnit {
 public:
  // The unit keeps a reference to the backend and uses it even in its destructor, so the backend
  // must outlive it.
  explicit VirtualOutputUnit(VirtualAudioBackend& backend) : backend_(backend) {}
  ~VirtualOutputUnit() override {
    // The pacing thread works on this object's members, so it must be joined before they go;
    // destroying a std::thread that is still joinable would also end the process.
    stopPacing();
    backend_.detach(this);
  }

  AudioStatus enableOutput(bool) override { return kAudioOk; }
  AudioStatus enableInput(bool enable) override {
    inputEnabled_ = enable;
    return kAudioOk;
  }
  AudioStatus setDevice(AudioDeviceId device) override {
    return device == VirtualAudioBackend::kDeviceId ? kAudioOk : kAudioFailed;
  }
  // The limit is not stored; cycle() caps its frames at kMaxCycleFrames instead.
  AudioStatus setMaximumFramesPerSlice(uint32_t) override { return kAudioOk; }
  AudioStatus setRenderCallback(AudioRenderCallback callback, void* context) override {
    callback_ = callback;
    context_ = context;
    return kAudioOk;
  }
  AudioStatus hardwareInputChannels(uint32_t& channels) override {
    channels = config().inputChannels;
    return kAudioOk;
  }
  AudioStatus setFormats(const AudioStreamFormat& output, const AudioStreamFormat& input,
                         std::span<const int32_t> inputMap) override {
    output_ = output;
    input_ = input;
    inputMap_.assign(inputMap.begin(), inputMap.end());
    return kAudioOk;
  }
  AudioStatus initialize() override;
  void uninitialize() override {
    stopPacing();
    initialized_ = false;
  }
  AudioStatus readFormats(AudioStreamFormat& output, AudioStreamFormat& input) override {
    if (!initialized_) return kAudioFailed;
    // The formats come back as they were set, because initialize() refuses what the device cannot
    // do rather than adjusting it.
    output = output_;
    input = input_;
    return kAudioOk;
  }
  AudioStatus start() override;
  AudioStatus stop() override {
    // The gate closes first so that no further cycle enters the callback while the pacing thread
    // is being joined. The configured stop status is returned after the unit has really stopped.
    renderGate_.close();
    stopPacing();
    running_.store(false);
    return config().stopStatus;
  }
  AudioStatus pullInput(uint32_t offset, uint32_t frames, AudioBufferList& input) override;
  bool callsBackByItself() const override { return config().paced; }

  // Runs one render cycle on the calling thread.
  void cycle(uint32_t frames);
  // A paced unit refuses to be stepped, so the stepping thread and the pacing thread do not run
  // cycles side by side.
  bool steppable() const { return running_.load() && !config().paced; }
  std::vector<float> lastOutput() const;

 private:
  const VirtualAudioConfig& config() const { return backend_.config(); }
  bool formatsGranted() const;
  float inputSample(uint32_t deviceChannel, uint32_t frame) const;
  void fillInputPair(uint32_t frames);
  void pace();
  void stopPacing();

  VirtualAudioBackend& backend_;
  bool inputEnabled_ = false;
  AudioRenderCallback callback_ = nullptr;
  void* context_ = nullptr;
  AudioStreamFormat output_;
  AudioStreamFormat input_;
  std::vector<int32_t> inputMap_;
  bool initialized_ = false;
  std::atomic<bool> running_{false};

  // Sized by initialize(); rewritten by each cycle.
  std::vector<float> outputSamples_;
  std::vector<AudioBuffer> outputBuffers_;
  AudioBufferList outputList_;
  std::vector<float> inputPair_;  // this cycle's stereo input
  // Position in the looped input signal. It carries over from cycle to cycle and returns to 0 in
  // initialize().
  std::size_t signalFrame_ = 0;
  // Length of the latest cycle: it bounds pullInput() and is the distance between channels in
  // non-interleaved output.
  uint32_t cycleFrames_ = 0;

  std::thread pacer_;
  std::mutex pacerMutex_;
  std::condition_variable pacerWake_;
  // Guarded by pacerMutex_ while the pacing thread runs; start() resets it before that thread
  // exists.
  bool quit_ = false;
};

// Nothing here converts audio, so the output must match the device's rate and channel count
// exactly. Input may use fewer channels than the device has, and 0 channels means output only. A
// map, when given, needs one entry per input channel, each naming an existing device channel.
bool VirtualOutputUnit::formatsGranted() const {
  const VirtualAudioConfig& device = config();
  if (!output_.float32 || output_.sampleRate != device.sampleRate) return false;
  if (output_.channels == 0 || output_.channels != device.outputChannels) return false;
  if (input_.channels == 0) return true;
  if (!inputEnabled_ || input_.channels > device.inputChannels) return false;
  if (!input_.float32 || input_.sampleRate != device.sampleRate) return false;
  if (!inputMap_.empty() && inputMap_.size() != input_.channels) return false;
  return std::all_of(inputMap_.begin(), inputMap_.end(), [&](int32_t channel) {
    return channel >= 0 && static_cast<uint32_t>(channel) < device.inputChannels;
  });
}

AudioStatus VirtualOutputUnit::initialize() {
  if (!formatsGranted()) return kAudioFailed;
  const uint32_t channels = output_.channels;
  // Sized for the longest cycle, so that cycle() never has to allocate while rendering.
  outputSamples_.assign(std::size_t{VirtualAudioBackend::kMaxCycleFrames} * channels, 0.0f);
  const uint32_t buffers = output_.nonInterleaved ? channels : 1;
  outputBuffers_.assign(buffers, AudioBuffer{output_.nonInterleaved ? 1 : channels, 0, nullptr});
  outputList_ = AudioBufferList{buffers, outputBuffers_.data()};
  inputPair_.assign(std::size_t{VirtualAudioBackend::kMaxCycleFrames} * 2, 0.0f);
  signalFrame_ = 0;
  initialized_ = true;
  return kAudioOk;
}

AudioStatus VirtualOutputUnit::start() {
  if (config().startStatus != kAudioOk) return config().startStatus;
  if (!initialized_) return kAudioFailed;
  // A second start succeeds without effect; assigning a new thread over a joinable pacer_ would
  // end the process.
  if (running_.exchange(true)) return kAudioOk;
  renderGate_.open();
  if (config().paced) {
    // An earlier stop leaves this true, which would end the new thread before its first cycle.
    quit_ = false;
    pacer_ = std::thread([this] { pace(); });
  }
  return kAudioOk;
}

// Runs one cycle per period, for example every 10 ms for 480 frames at 48000 Hz. Each deadline is
// counted from the previous one and not from the present time, so the time spent rendering does
// not add up to drift; after a late cycle the wait returns at once and the next cycle catches up.
void VirtualOutputUnit::pace() {
  const VirtualAudioConfig& device = config();
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(device.bufferFrames / device.sampleRate));
  auto next = std::chrono::steady_clock::now();
  std::unique_lock lock(pacerMutex_);
  while (!quit_) {
    // The mutex is released while rendering, so stopPacing() can set quit_ without waiting for the
    // cycle to end.
    lock.unlock();
    cycle(device.bufferFrames);
    lock.lock();
    next += period;
    pacerWake_.wait_until(lock, next, [this] { return quit_; });
  }
}

// Does nothing without a thread, so repeated stops are harmless. It must not be called from the
// render callback of a paced unit, since a thread cannot join itself.
void VirtualOutputUnit::stopPacing() {
  if (!pacer_.joinable()) return;
  {
    std::lock_guard lock(pacerMutex_);
    // Set under the mutex so that the change cannot fall between the pacing thread's check of
    // quit_ and its wait, where the wake-up would be missed until the next deadline.
    quit_ = true;
  }
  pacerWake_.notify_all();
  pacer_.join();
}

void VirtualOutputUnit::cycle(uint32_t frames) {
  frames = std::min(frames, VirtualAudioBackend::kMaxCycleFrames);
  cycleFrames_ = frames;
  fillInputPair(frames);
  // Cleared beforehand, so a cycle whose callback is missing or cut leaves silence instead of the
  // previous output.
  std::fill_n(outputSamples_.begin(), std::size_t{frames} * output_.channels, 0.0f);
  const uint32_t buffers = outputList_.count;
  for (uint32_t b = 0; b < buffers; ++b) {
    AudioBuffer& buffer = outputBuffers_[b];
    buffer.frameCapacity = frames;
    // Channels are packed by this cycle's length, not by the maximum: with 256 frames,
    // non-interleaved channel 1 starts at sample 256. Interleaved output has one buffer, at offset
    // 0.
    buffer.data = outputSamples_.data() + std::size_t{b} * frames * buffer.channels;
  }
  // Only cycles the callback ran count: a stop cuts the callback before the
  // pacing thread ends.
  if (callback_ != nullptr && renderGate_.enter()) {
    callback_(context_, frames, &outputList_);
    renderGate_.leave();
    backend_.countCycle();
  }
}

// The stereo signal sits on device input channels 0 and 1; other channels
// are silent.
void VirtualOutputUnit::fillInputPair(uint32_t frames) {
  const std::vector<float>& signal = backend_.inputSignal_;
  const std::size_t signalFrames = signal.size() / 2;
  for (uint32_t i = 0; i < frames; ++i) {
    if (signalFrames == 0) {
      inputPair_[2 * i] = inputPair_[2 * i + 1] = 0.0f;
      continue;
    }
    // The signal repeats without a gap: 3 signal frames fill a 5-frame cycle as 0, 1, 2, 0, 1, and
    // the next cycle goes on with 2. Taking the remainder on reading also keeps the position in
    // range when a shorter signal is set.
    const std::size_t frame = signalFrame_ % signalFrames;
    inputPair_[2 * i] = signal[2 * frame];
    inputPair_[2 * i + 1] = signal[2 * frame + 1];
    signalFrame_ = frame + 1;
  }
}

float VirtualOutputUnit::inputSample(uint32_t deviceChannel, uint32_t frame) const {
  return deviceChannel < 2 ? inputPair_[2 * std::size_t{frame} + deviceChannel] : 0.0f;
}

AudioStatus VirtualOutputUnit::pullInput(uint32_t offset, uint32_t frames, AudioBufferList& input) {
  if (input_.channels == 0 || input.buffers == nullptr || offset > cycleFrames_)
    return kAudioFailed;
  // The check above keeps this subtraction from wrapping. A request is cut to what the cycle still
  // holds: 256 frames from offset 400 of a 512-frame cycle become 112, and an offset of 512 copies
  // nothing yet succeeds.
  frames = std::min(frames, cycleFrames_ - offset);
  uint32_t channel = 0;
  for (uint32_t b = 0; b < input.count; ++b) {
    AudioBuffer& buffer = input.buffers[b];
    if (buffer.data == nullptr) continue;
    const uint32_t count = std::min(frames, buffer.frameCapacity);
    // The channel number runs on across buffers, so two mono buffers and one stereo buffer both
    // receive channels 0 and 1.
    for (uint32_t c = 0; c < buffer.channels; ++c, ++channel) {
      // Without a map, channels go straight through. With the map {1, 0}, channel 0 reads device
      // channel 1 and channel 1 reads device channel 0.
      const uint32_t device = inputMap_.empty()
                                  ? channel
                                  : static_cast<uint32_t>(inputMap_[channel % inputMap_.size()]);
      for (uint32_t f = 0; f < count; ++f) {
        buffer.data[std::size_t{f} * buffer.channels + c] = inputSample(device, offset + f);
      }
    }
  }
  return kAudioOk;
}

// Returns interleaved samples whatever the stream's layout, and nothing before the first cycle.
// For 2 non-interleaved channels and 256 frames, channel 1 of frame 10 is read from 256 + 10 = 266
// and written to 10 * 2 + 1 = 21.
std::vector<float> VirtualOutputUnit::lastOutput() const {
  const uint32_t channels = output_.channels;
  std::vector<float> interleaved(std::size_t{cycleFrames_} * channels);
  for (uint32_t f = 0; f < cycleFrames_; ++f) {
    for (uint32_t c = 0; c < channels; ++c) {
      const std::size_t at = output_.nonInterleaved ? std::size_t{c} * cycleFrames_ + f
                                                    : std::size_t{f} * channels + c;
      interleaved[std::size_t{f} * channels + c] = outputSamples_[at];
    }
  }
  return interleaved;
}

VirtualAudioBackend::VirtualAudioBackend(VirtualAudioConfig config) : config_(std::move(config)) {}

VirtualAudioBackend::~VirtualAudioBackend() = default;

void VirtualAudioBackend::setConfig(const VirtualAudioConfig& config) {
  config_ = config;
}

// Samples are left and right in turn; an odd one at the end is never played. The unit's position
// in the signal is not reset here.
void VirtualAudioBackend::setInputSignal(std::vector<float> stereoFrames) {
  inputSignal_ = std::move(stereoFrames);
}

// Runs the cycles on the calling thread before returning. The result is 0 when there is no unit,
// or when it is paced or not running; a frame count of 0 stands for the configured buffer size.
int VirtualAudioBackend::step(int cycles, uint32_t frames) {
  if (unit_ == nullptr || !unit_->steppable()) return 0;
  if (frames == 0) frames = config_.bufferFrames;
  for (int i = 0; i < cycles; ++i) unit_->cycle(frames);
  return cycles;
}

std::vector<float> VirtualAudioBackend::lastOutput() const {
  return unit_ != nullptr ? unit_->lastOutput() : std::vector<float>{};
}

void VirtualAudioBackend::attach(VirtualOutputUnit* unit) {
  unit_ = unit;
}

void VirtualAudioBackend::detach(VirtualOutputUnit* unit) {
  // Only the current unit may clear the pointer: when an older unit is destroyed after a newer one
  // was created, the newer one stays attached.
  if (unit_ == unit) unit_ = nullptr;
}

std::string VirtualAudioBackend::backendName(AudioDeviceId) const {
  return "Virtual";
}

AudioStatus VirtualAudioBackend::defaultOutputDevice(AudioDeviceId& device) {
  device = kDeviceId;
  return kAudioOk;
}

AudioStatus VirtualAudioBackend::outputStreamCount(AudioDeviceId device, uint32_t& streams) {
  // A foreign id fails before the result is written, so the caller's value stays as it was; the
  // other device queries do the same.
  if (device != kDeviceId) return kAudioFailed;
  streams = 1;
  return kAudioOk;
}

AudioStatus VirtualAudioBackend::outputStreamChannels(AudioDeviceId device,
                                                      std::vector<uint32_t>& channelsPerStream) {
  if (device != kDeviceId) return kAudioFailed;
  channelsPerStream.assign(1, config_.outputChannels);
  return kAudioOk;
}

AudioStatus VirtualAudioBackend::nominalSampleRate(AudioDeviceId device, double& rate) {
  if (device != kDeviceId) return kAudioFailed;
  rate = config_.sampleRate;
  return kAudioOk;
}

AudioStatus VirtualAudioBackend::bufferFrameSize(AudioDeviceId device, uint32_t& frames) {
  if (device != kDeviceId) return kAudioFailed;
  frames = config_.bufferFrames;
  return kAudioOk;
}

AudioStatus VirtualAudioBackend::latencyFrames(AudioDeviceId device, uint32_t& frames) {
  if (device != kDeviceId) return kAudioFailed;
  frames = config_.latencyFrames;
  return kAudioOk;
}

AudioStatus VirtualAudioBackend::safetyOffsetFrames(AudioDeviceId device, uint32_t& frames) {
  if (device != kDeviceId) return kAudioFailed;
  frames = config_.safetyOffsetFrames;
  return kAudioOk;
}

AudioStatus VirtualAudioBackend::deviceName(AudioDeviceId device, std::string& name) {
  if (device != kDeviceId) return kAudioFailed;
  name = config_.name;
  return kAudioOk;
}

AudioStatus VirtualAudioBackend::deviceUid(AudioDeviceId device, std::string& uid) {
  if (device != kDeviceId) return kAudioFailed;
  uid = config_.uid;
  return kAudioOk;
}

std::unique_ptr<AudioOutputUnit> VirtualAudioBackend::createOutputUnit(AudioStatus& status) {
  auto unit = std::make_unique<VirtualOutputUnit>(*this);
  // The backend keeps a plain pointer while the caller owns the unit, whose destructor detaches
  // it. Creating another unit redirects step() and lastOutput() to the new one.
  attach(unit.get());
  status = kAudioOk;
  return unit;
}

}  // namespace zel::platform
