// Cost of posting one command and draining it, single producer.
#include <benchmark/benchmark.h>

#include "engine/CommandRings.h"

namespace {

// Posts a batch from one producer, drains it on the same thread and takes the drained count off
// the pending total, so each iteration starts with the previous batch accounted for.
void BM_PostAndDrain(benchmark::State& state) {
  const auto batch = static_cast<int>(state.range(0));
  zel::CommandRings rings;
  const int producer = rings.acquireProducer();
  int64_t applied = 0;
  for (auto _ : state) {
    // The mask keeps the deck within 0 to 15: i = 17 posts to deck 1.
    for (int i = 0; i < batch; ++i) rings.post(producer, zel::makeCommand(zel::PLAY, i & 15, i));
    const int drained = rings.drain([&](const zel::Command& c) { applied += c.deck; });
    rings.subtractPending(drained);
  }
  benchmark::DoNotOptimize(applied);
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostAndDrain)->Arg(1)->Arg(64)->Arg(1000);

}  // namespace
