// Main-thread time of one engine refresh of the shown sync panel on a
// 300-output device: the engine model's refresh, then every row of the panel
// again, both pair pickers holding 128 pairs. Aim: under 2 ms, since it
// follows the 10 Hz refresh.
#include <benchmark/benchmark.h>

#include "OffscreenApp.h"
#include "ZEL/AppRig.h"
#include "ZEL/editor/TimelineSyncPanel.h"
#include "ZEL/timeline/TimelineWorkspace.h"
#include "support/TestFolders.h"

namespace {

void BM_SyncPanelEngineRefresh(benchmark::State& state) {
  zel::bench::ensureApplication();
  zel::test::TestFolders folders;
  zel::test::RealApp app(zel::test::steppedDevice(300));
  app.engine->start();
  zel::TimelineWorkspace workspace(*app.engine, app.engine->timeline(), app.engine->videoOutput());
  workspace.setShowSync(true);
  workspace.resize(1280, 800);
  workspace.show();
  zel::TimelineSyncPanel& panel = *workspace.syncPanel();
  if (panel.paPicker()->count() != 128) {
    state.SkipWithError("the device did not open with 300 outputs");
    return;
  }
  for (auto _ : state) {
    app.now += 0.1;
    app.engine->refreshPublishedState();
    panel.refresh();
  }
}
BENCHMARK(BM_SyncPanelEngineRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace
