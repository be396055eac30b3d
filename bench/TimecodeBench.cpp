// Control vinyl's cost per 256-frame input slice at 48 and 96 kHz, as a
// fraction of the slice's real-time duration ("load" and "worstLoad"): the
// decoder alone, and decoder, follower and platter tracker together as the
// device's input stage runs them, on a scratched tone that keeps reversing.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/BlockLoad.h"
#include "engine/device/TimecodeStage.h"
#include "engine/timecode/TimecodeDecoder.h"
#include "tests/support/TimecodeSignal.h"

namespace {

constexpr int32_t kSlice = 256;

// Ten seconds of scratching, so the timed slices are not one cached block.
struct Tone {
  explicit Tone(double rate) {
    zel::test::TimecodeSignal signal{
        .sampleRate = rate, .speed = [](double t) { return 2.0 * std::sin(6.0 * t) + 0.3; }};
    frames = signal.renderSeconds(10.0);
  }
  const float* slice() {
    if (next + kSlice > frames.size() / 2) next = 0;
    const float* at = frames.data() + 2 * next;
    next += kSlice;
    return at;
  }
  std::vector<float> frames;
  size_t next = 0;
};

void BM_TimecodeDecoder(benchmark::State& state) {
  const auto rate = static_cast<double>(state.range(0));
  Tone tone(rate);
  zel::TimecodeDecoder decoder({}, nullptr, rate);
  zel::bench::timeBlocks(state, kSlice / rate, [&] {
    decoder.process(tone.slice(), kSlice);
    benchmark::DoNotOptimize(decoder.state());
  });
}
BENCHMARK(BM_TimecodeDecoder)->Arg(48000)->Arg(96000)->UseManualTime();

void BM_TimecodeInputStage(benchmark::State& state) {
  const auto rate = static_cast<double>(state.range(0));
  Tone tone(rate);
  zel::TimecodeStage stage;
  stage.create(rate);
  stage.begin();
  double deckSeconds = 0.0;
  zel::bench::timeBlocks(state, kSlice / rate, [&] {
    const zel::TimecodeMotion motion = stage.process(tone.slice(), kSlice, deckSeconds);
    deckSeconds += motion.speed * kSlice / rate;
    benchmark::DoNotOptimize(deckSeconds);
  });
}
BENCHMARK(BM_TimecodeInputStage)->Arg(48000)->Arg(96000)->UseManualTime();

}  // namespace
