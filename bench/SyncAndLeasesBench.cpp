// Per-slice cost of the sync step's arithmetic and of the lease upkeep with
// every deck's three leases held.
#include <benchmark/benchmark.h>

#include <array>

#include "engine/leases/Leases.h"
#include "engine/sync/SyncState.h"

namespace {

// Sixteen synced decks get different tempos, 120 to 135 BPM, and beats spread by 0.37, so deck 5
// for example enters at 125 BPM and beat 1.85.
void BM_SyncUpdateSixteenDecks(benchmark::State& state) {
  std::array<zel::SyncInput, 16> inputs{};
  zel::SyncState sync;
  for (int deck = 0; deck < 16; ++deck) {
    inputs[deck].loaded = inputs[deck].playing = inputs[deck].hasGrid = true;
    inputs[deck].gridBpm = 120.0 + deck;
    inputs[deck].beat = deck * 0.37;
    sync.setSynced(deck, true, false);
  }
  for (auto _ : state) {
    sync.update(inputs.data(), 16);
    // Moving deck 3 between updates keeps the passes from being given identical inputs.
    inputs[3].beat += 0.001;
    benchmark::DoNotOptimize(sync.output(5).ratio);
  }
}
BENCHMARK(BM_SyncUpdateSixteenDecks);

// Answers each query with a constant, so the timed upkeep spends next to nothing in its host and
// sees no identity, count or rate change between passes.
class IdleHost : public zel::LeaseHost {
 public:
  std::optional<int64_t> snapshotMasterFrame() const override { return 0; }
  int64_t lastPublishedMasterFrame() const override { return 0; }
  DeckIdentity deckIdentity(int) const override { return {1, 1, true}; }
  bool cuePreviewing(int) const override { return false; }
  bool hotCueSet(int, int) const override { return false; }
  bool jogging(int) const override { return false; }
  bool platterDriven(int) const override { return false; }
  uint64_t jogEventCount(int) const override { return 0; }
  uint64_t rateCommandCount(int) const override { return 0; }
  double userRate(int) const override { return 1.0; }
  void applyFromLease(const zel::Command&) override {}
};

void BM_LeaseUpkeepAllHeld(benchmark::State& state) {
  zel::CommandRings rings;
  IdleHost host;
  zel::Leases leases(rings, host);
  leases.prepare(48000.0);
  const int producer = rings.acquireProducer();
  // Queues 48 posts, three per deck, through one producer before anything is drained, so the rings
  // must have room for them all.
  for (int deck = 0; deck < 16; ++deck) {
    leases.postCueLease(producer, zel::CUE_LEASE_BEGIN, deck, 1, 1, 1);
    leases.postJogLease(producer, zel::JOG_LEASE_BEGIN, deck, 1, 1, 0.0, 1, true);
    leases.postTempoControl(producer, zel::TEMPO_CONTROL_BEGIN, deck, 1, 1, 1, 1, {});
  }
  leases.upkeep(0);
  // The posted begins take effect only once drained and applied here, which has to happen before
  // the timed loop for upkeep to find the leases held.
  rings.drain([&](const zel::Command& command) { leases.apply(command, 0); });
  for (auto _ : state) {
    leases.upkeep(1);
    benchmark::DoNotOptimize(leases.cueOwner(0));
  }
}
BENCHMARK(BM_LeaseUpkeepAllHeld);

}  // namespace
