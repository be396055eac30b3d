// Visual link hot paths: the manifest a receiver reads once per pairing, and
// the clock follower, whose `target` runs every display frame. Aims: the
// largest manifest decodes in under 5 ms, `target` in under 1 us.

#include <benchmark/benchmark.h>

#include <vector>

#include "sets/visual/VisualClock.h"
#include "tests/sets/visual/VisualFixtures.h"

namespace {

// 10000 assets cannot fit in 1 MiB beside their media records and clips; 3000
// is near the largest manifest that does.
constexpr int64_t kLargestManifestAssets = 3000;

void BM_EncodeVisualManifest(benchmark::State& state) {
  const zel::VisualManifest manifest = zel::test::visualManifest(size_t(state.range(0)));
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    if (!zel::encodeVisualManifest(manifest, bytes)) state.SkipWithError("the manifest did not encode");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_EncodeVisualManifest)->Arg(kLargestManifestAssets)->Unit(benchmark::kMillisecond);

void BM_DecodeVisualManifest(benchmark::State& state) {
  std::vector<uint8_t> bytes;
  zel::encodeVisualManifest(zel::test::visualManifest(size_t(state.range(0))), bytes);
  for (auto _ : state) {
    zel::VisualManifest manifest;
    if (!zel::decodeVisualManifest(bytes.data(), bytes.size(), manifest)) {
      state.SkipWithError("the manifest did not decode");
    }
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_DecodeVisualManifest)->Arg(kLargestManifestAssets)->Unit(benchmark::kMillisecond);

// One round trip 1 ms apart each call, so every sample passes the refusal
// rules and refits a full ring.
void BM_VisualClockAddSample(benchmark::State& state) {
  zel::VisualClock clock;
  clock.reset(zel::test::visualAnchor().sessionId, 1);
  double local = 1.0;
  for (auto _ : state) {
    local += 0.001;
    benchmark::DoNotOptimize(clock.addSample({local, local + 100.0005, local + 100.0006, local + 0.0011}));
  }
}
BENCHMARK(BM_VisualClockAddSample);

void BM_VisualClockTarget(benchmark::State& state) {
  zel::VisualClock clock;
  clock.reset(zel::test::visualAnchor().sessionId, 1);
  for (int i = 0; i < 32; ++i) {
    const double local = 1.0 + i * 0.25;
    clock.addSample({local, local + 100.0005, local + 100.0006, local + 0.0011});
  }
  zel::VisualAnchor anchor = zel::test::visualAnchor();
  anchor.publisherTime = 108.7;
  clock.acceptAnchor(anchor, 8.75);
  double local = 8.8;
  for (auto _ : state) {
    local += 1e-9;
    benchmark::DoNotOptimize(clock.target(local));
  }
}
BENCHMARK(BM_VisualClockTarget);

}  // namespace
