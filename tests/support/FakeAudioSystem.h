/*
 * Answers the audio interface from one FakeAudioConfig that the system owns, so no hardware is
 * involved. The units it creates refer to that same config instead of copying it: a status or
 * value a test changes midway takes effect at the next call, and a unit must not outlive its
 * system. A unit stores the formats, map and callback it is handed, initialize() judges the
 * formats, and renderCycle() runs the callback, whose pullInput() calls read input relative to the
 * start of the current cycle.
 */
#pragma once

// A scripted audio system for device tests: a default device with the
// channel counts, rate and buffer size a test sets, failure statuses per step,
// and a unit whose render callback the test drives synchronously with
// renderCycle(), so chunking, routing and input are checked frame by frame.

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/audio/AudioSystem.h"

namespace zel::test {

struct FakeAudioConfig {
  uint32_t outputChannels = 2;
  // A non-empty list replaces outputChannels: {2, 4} gives two streams of 2 and 4 channels
  // whatever outputChannels holds.
  std::vector<uint32_t> outputStreams;  // empty: one stream of outputChannels
  bool noStreams = false;               // the device lists no output stream at all
  uint32_t inputChannels = 0;
  double sampleRate = 48000;
  uint32_t bufferFrames = 256;
  uint32_t latencyFrames = 32;
  uint32_t safetyOffsetFrames = 16;
  std::string name = "Fake Output";
  std::string uid = "Fake:output";
  platform::AudioDeviceId device = 7;
  bool grantNonInterleaved = true;
  bool grantInputMap = true;
  // Statuses by step name ("default", "streams", "rate", "buffer", "create",
  // "initialize", "start", "stop", "pull"); missing steps succeed.
  std::map<std::string, platform::AudioStatus> failures;
  // The rate a unit that answers kAudioRateRefused says the device runs at.
  double refusedRate = 0;
  // Input sample of device channel c at input frame f, counted across cycles.
  std::function<float(uint32_t channel, uint64_t frame)> input = [](uint32_t c, uint64_t) {
    // Each channel has its own constant, 1 for channel 0 and 2 for channel 1, so a swapped or
    // wrongly mapped channel shows in the samples.
    return static_cast<float>(c + 1);
  };
};

// What the unit is given stays in public fields for the test to read. The callback and the formats
// must be set before renderCycle(), which calls the callback without a null check and takes its
// channel count from the output format. It does not look at initialized or started.
class FakeOutputUnit final : public platform::AudioOutputUnit {
 public:
  explicit FakeOutputUnit(FakeAudioConfig& config) : config_(config) {
    pulledFrom.reserve(4096);  // recording a pull allocates nothing in a render
  }

  platform::AudioStatus enableOutput(bool) override { return platform::kAudioOk; }
  platform::AudioStatus enableInput(bool enable) override {
    inputEnabled = enable;
    return platform::kAudioOk;
  }
  platform::AudioStatus setDevice(platform::AudioDeviceId id) override {
    // Compared with the config at the time of the call, so changing config.device makes the old id
    // refused.
    return id == config_.device ? platform::kAudioOk : -50;
  }
  platform::AudioStatus setMaximumFramesPerSlice(uint32_t frames) override {
    // Only recorded: renderCycle() does not hold its frame count to this limit.
    maximumFrames = frames;
    return platform::kAudioOk;
  }
  platform::AudioStatus setRenderCallback(platform::AudioRenderCallback cb, void* ctx) override {
    callback = cb;
    context = ctx;
    return platform::kAudioOk;
  }
  platform::AudioStatus hardwareInputChannels(uint32_t& channels) override {
    channels = config_.inputChannels;
    return platform::kAudioOk;
  }
  platform::AudioStatus setFormats(const platform::AudioStreamFormat& out,
                                   const platform::AudioStreamFormat& in,
                                   std::span<const int32_t> map) override {
    // Any format is accepted here; one the config does not grant is refused later, by
    // initialize().
    output = out;
    input = in;
    inputMap.assign(map.begin(), map.end());
    return platform::kAudioOk;
  }
  platform::AudioStatus initialize() override {
    // A scripted status comes before the format checks. Testing fails() first also matters because
    // operator[] would insert a missing step, and fails() would find it from then on.
    if (fails("initialize")) return config_.failures["initialize"];
    if (output.nonInterleaved && !config_.grantNonInterleaved) return -10868;
    if (!inputMap.empty() && !config_.grantInputMap) return -10868;
    // Input needs both enableInput(true) and enough device channels. With the default
    // inputChannels of 0, a format with even one input channel is refused.
    if (input.channels > 0 && (!inputEnabled || input.channels > config_.inputChannels))
      return -10868;
    initialized = true;
    return platform::kAudioOk;
  }
  void uninitialize() override { initialized = false; }
  double refusedSampleRate() const override { return config_.refusedRate; }
  platform::AudioStatus readFormats(platform::AudioStreamFormat& out,
                                    platform::AudioStreamFormat& in) override {
    out = output;
    in = input;
    return platform::kAudioOk;
  }
  platform::AudioStatus start() override {
    if (fails("start")) return config_.failures["start"];
    started = true;
    return platform::kAudioOk;
  }
  platform::AudioStatus stop() override {
    // A scripted failure returns before the flag changes, so the unit still counts as started.
    if (fails("stop")) return config_.failures["stop"];
    started = false;
    return platform::kAudioOk;
  }
  bool callsBackByItself() const override { return false; }  // renderCycle steps it
  platform::AudioStatus pullInput(uint32_t offset, uint32_t frames,
                                  platform::AudioBufferList& list) override {
    ++pulls;
    // Recorded before the scripted failure, so failed pulls are counted too. If the first cycle
    // had 4096 frames, a pull at offset 2048 in the second records 6144.
    pulledFrom.push_back(inputFrame + offset);
    if (fails("pull")) return config_.failures["pull"];
    // Runs on across the buffers, so one stereo buffer and two mono buffers both cover channels 0
    // and 1.
    uint32_t channel = 0;
    for (uint32_t b = 0; b < list.count; ++b) {
      auto& buffer = list.buffers[b];
      for (uint32_t c = 0; c < buffer.channels; ++c, ++channel) {
        // The map gives the device channel for each client channel and needs an entry for every
        // channel in the list. With {2, 3}, client channel 0 reads device channel 2, which is 3.0
        // from the default input.
        const uint32_t source =
            inputMap.empty() ? channel : static_cast<uint32_t>(inputMap[channel]);
        for (uint32_t f = 0; f < std::min(frames, buffer.frameCapacity); ++f)
          buffer.data[f * buffer.channels + c] = config_.input(source, inputFrame + offset + f);
      }
    }
    return platform::kAudioOk;
  }

  // Runs one I/O cycle of `frames` frames; returns the output per channel.
  std::vector<std::vector<float>> renderCycle(uint32_t frames) {
    const uint32_t channels = output.channels;
    // Prefilled with -7 so that samples the callback leaves unwritten stand out in the result.
    std::vector<float> data(static_cast<std::size_t>(channels) * frames, -7.0f);
    std::vector<platform::AudioBuffer> buffers;
    if (output.nonInterleaved) {
      // Each channel gets a mono buffer over its own run of the shared block: with 256 frames,
      // channel 1 starts at sample 256.
      for (uint32_t c = 0; c < channels; ++c)
        buffers.push_back({1, frames, data.data() + c * frames});
    } else {
      buffers.push_back({channels, frames, data.data()});
    }
    platform::AudioBufferList list{static_cast<uint32_t>(buffers.size()), buffers.data()};
    callback(context, frames, &list);
    // Advanced only after the callback, so all pulls within a cycle share one starting frame.
    inputFrame += frames;
    std::vector<std::vector<float>> result(channels, std::vector<float>(frames));
    for (uint32_t c = 0; c < channels; ++c)
      for (uint32_t f = 0; f < frames; ++f)
        result[c][f] = output.nonInterleaved ? data[c * frames + f] : data[f * channels + c];
    return result;
  }

  bool inputEnabled = false;
  uint32_t maximumFrames = 0;
  platform::AudioRenderCallback callback = nullptr;
  void* context = nullptr;
  platform::AudioStreamFormat output, input;
  std::vector<int32_t> inputMap;
  bool initialized = false;
  bool started = false;
  int pulls = 0;
  std::vector<uint64_t> pulledFrom;  // the first input frame of each pull
  uint64_t inputFrame = 0;           // where this cycle's input starts

 private:
  // Looks for the step's presence, not its value: an entry holding kAudioOk still takes the early
  // return.
  bool fails(const std::string& step) const { return config_.failures.count(step) > 0; }
  FakeAudioConfig& config_;
};

class FakeAudioSystem final : public platform::AudioSystem {
 public:
  explicit FakeAudioSystem(FakeAudioConfig config = {}) : config(std::move(config)) {}

  std::string backendName(platform::AudioDeviceId) const override { return "Fake"; }
  platform::AudioStatus defaultOutputDevice(platform::AudioDeviceId& id) override {
    // The value is filled in even when the scripted status is a failure; the other queries with a
    // step do the same.
    id = config.device;
    return status("default");
  }
  platform::AudioStatus outputStreamCount(platform::AudioDeviceId, uint32_t& streams) override {
    streams = config.noStreams ? 0 : static_cast<uint32_t>(streamList().size());
    return platform::kAudioOk;
  }
  platform::AudioStatus outputStreamChannels(platform::AudioDeviceId,
                                             std::vector<uint32_t>& channels) override {
    channels = streamList();
    return status("streams");
  }
  platform::AudioStatus nominalSampleRate(platform::AudioDeviceId, double& rate) override {
    rate = config.sampleRate;
    return status("rate");
  }
  platform::AudioStatus bufferFrameSize(platform::AudioDeviceId, uint32_t& frames) override {
    frames = config.bufferFrames;
    return status("buffer");
  }
  platform::AudioStatus latencyFrames(platform::AudioDeviceId, uint32_t& frames) override {
    frames = config.latencyFrames;
    return platform::kAudioOk;
  }
  platform::AudioStatus safetyOffsetFrames(platform::AudioDeviceId, uint32_t& frames) override {
    frames = config.safetyOffsetFrames;
    return platform::kAudioOk;
  }
  platform::AudioStatus deviceName(platform::AudioDeviceId, std::string& name) override {
    name = config.name;
    return platform::kAudioOk;
  }
  platform::AudioStatus deviceUid(platform::AudioDeviceId, std::string& uid) override {
    uid = config.uid;
    return platform::kAudioOk;
  }
  std::unique_ptr<platform::AudioOutputUnit> createOutputUnit(platform::AudioStatus& s) override {
    s = status("create");
    // A failed creation leaves unit and unitsCreated as they were.
    if (s != platform::kAudioOk) return nullptr;
    ++unitsCreated;
    auto made = std::make_unique<FakeOutputUnit>(config);
    // Not owned: the pointer is valid only while the caller keeps the returned unit alive.
    unit = made.get();
    return made;
  }

  FakeAudioConfig config;
  FakeOutputUnit* unit = nullptr;  // the last unit made
  int unitsCreated = 0;

 private:
  std::vector<uint32_t> streamList() const {
    return config.outputStreams.empty() ? std::vector<uint32_t>{config.outputChannels}
                                        : config.outputStreams;
  }
  platform::AudioStatus status(const std::string& step) const {
    auto it = config.failures.find(step);
    return it == config.failures.end() ? platform::kAudioOk : it->second;
  }
};

}  // namespace zel::test
