// The audio device's own work per callback, apart from rendering: routing
// step, chunking, the PA delay line and copying into the device buffers, for
// a 256-frame callback on 8 output channels (non-interleaved).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/device/AudioDevice.h"
#include "platform/audio/VirtualAudioBackend.h"

namespace {

// Renders nothing: the scratch buffers keep what they hold.
struct SilentTarget final : zel::AudioRenderTarget {
  void prepare(double, int) override {}
  void renderStereo(float*, int) override {}
  void renderChannels(float*, float*, int, int) override {}
  bool isIdleForRouting() const override { return true; }
  double deckAudibleSeconds(int) const override { return 0.0; }
  void timecodeJog(int, const zel::TimecodeMotion&) override {}
  void releaseJog(int) override {}
  int pendingCommands() const override { return 0; }
  bool readSnapshot(zel::EngineSnapshot& out) const override {
    out = {};
    return true;
  }
};

constexpr uint32_t kFrames = 256;

struct Bench {
  explicit Bench(uint32_t channels) : data(channels * kFrames) {
    zel::platform::VirtualAudioConfig config;
    config.paced = false;
    config.outputChannels = channels;
    config.bufferFrames = kFrames;
    device = std::make_unique<zel::AudioDevice>(
        std::make_unique<zel::platform::VirtualAudioBackend>(config));
    device->openTarget(target);
    for (uint32_t c = 0; c < channels; ++c)
      buffers.push_back({1, kFrames, data.data() + c * kFrames});
    list = {channels, buffers.data()};
  }
  void callback() {
    device->render(kFrames, &list);
    benchmark::DoNotOptimize(data.data());
  }

  SilentTarget target;
  std::unique_ptr<zel::AudioDevice> device;
  std::vector<float> data;
  std::vector<zel::platform::AudioBuffer> buffers;
  zel::platform::AudioBufferList list;
};

void BM_CallbackStereoMaster(benchmark::State& state) {
  Bench bench(2);
  for (auto _ : state) bench.callback();
}
BENCHMARK(BM_CallbackStereoMaster);

void BM_CallbackPerDeckPairs8(benchmark::State& state) {
  Bench bench(8);
  for (auto _ : state) bench.callback();
}
BENCHMARK(BM_CallbackPerDeckPairs8);

void BM_CallbackShowRoutingPaDelay8(benchmark::State& state) {
  Bench bench(8);
  std::string error;
  bench.device->configureShowOutput(true, 1, 0, 500, error);
  for (int i = 0; i < 200; ++i) bench.callback();  // fill the ring past the delay
  for (auto _ : state) bench.callback();
}
BENCHMARK(BM_CallbackShowRoutingPaDelay8);

// A PA delay that keeps changing: the cross-fade runs in every callback.
void BM_CallbackShowRoutingCrossFade8(benchmark::State& state) {
  Bench bench(8);
  std::string error;
  bench.device->configureShowOutput(true, 1, 0, 500, error);
  for (int i = 0; i < 200; ++i) bench.callback();
  double delayMs = 500;
  for (auto _ : state) {
    delayMs = delayMs == 500 ? 520 : 500;
    bench.device->setShowOutputDelayMilliseconds(delayMs);
    bench.callback();
  }
}
BENCHMARK(BM_CallbackShowRoutingCrossFade8);

}  // namespace
