// The deck grid on a publish of the decks (ten times a second) in which one of
// eight cards changed: every card's inputs are built and compared, one card
// renders again. Aim under 2 ms. And the per-frame test of eight peak meters,
// aim under 10 µs.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "ZEL/AppRig.h"
#include "ZEL/window/DeckGrid.h"
#include "ZEL/window/PeakView.h"
#include "bench/ZEL/OffscreenApp.h"

namespace {

struct EightDecks {
  EightDecks() {
    zel::bench::ensureApplication();
    app.engine->start();
    zel::EngineModelTestAccess::setVisibleDecks(*app.engine, 8);
  }
  ~EightDecks() { app.engine->stop(); }
  zel::test::TestFolders folders;
  zel::test::RealApp app{zel::test::steppedDevice(16)};
};

void BM_DeckPublishOneCardChanged(benchmark::State& state) {
  EightDecks rig;
  zel::WindowSettings settings(rig.app.settings);
  zel::DeckGrid grid(*rig.app.engine, settings);
  grid.resize(1920, 1080);
  std::vector<zel::DeckModel> decks = rig.app.engine->decks();
  int64_t publish = 0;
  for (auto _ : state) {
    decks[3].title = publish++ % 2 ? QStringLiteral("A") : QStringLiteral("B");
    zel::EngineModelTestAccess::setDecks(*rig.app.engine, decks);
    grid.refresh();
  }
}
BENCHMARK(BM_DeckPublishOneCardChanged)->Unit(benchmark::kMicrosecond);

void BM_EightPeakMetersPerFrame(benchmark::State& state) {
  EightDecks rig;
  QWidget host;
  std::vector<zel::PeakView*> meters;
  for (int64_t deck = 0; deck < 8; ++deck) {
    meters.push_back(zel::PeakLabel{deck, rig.app.engine.get()}.makeView(&host));
  }
  for (auto _ : state) {
    for (zel::PeakView* meter : meters) meter->frameDidAdvance();
  }
}
BENCHMARK(BM_EightPeakMetersPerFrame)->Unit(benchmark::kNanosecond);

}  // namespace
