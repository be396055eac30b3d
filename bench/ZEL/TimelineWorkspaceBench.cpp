// Main-thread time of one display frame of the set planning workspace while
// a 256-lane, 2,000-clip set plays: the run mirror and everything that
// follows it (status bar, ownership bar, clip list). Aim: under 2 ms, so a
// 60 Hz frame timer keeps up.
#include <benchmark/benchmark.h>

#include "ClipSets.h"
#include "OffscreenApp.h"
#include "ZEL/AppRig.h"
#include "ZEL/timeline/TimelineOwnershipBar.h"
#include "ZEL/timeline/TimelineWorkspace.h"
#include "support/TestFolders.h"

namespace {

using zel::SetDocumentModel;

SetDocumentModel playingSet() {
  return zel::bench::setOfClips(256, 2000, [](int i) { return i * 4.0; });
}

void BM_WorkspaceFrameWhilePlaying(benchmark::State& state) {
  zel::bench::ensureApplication();
  zel::test::TestFolders folders;
  zel::test::FakeApp app;
  zel::TimelineStore& store = app.engine->timeline();
  store.updateDocument([](SetDocumentModel& document) { document = playingSet(); });
  store.setTimelineVisible(state.range(0) == 0);
  zel::TimelineWorkspace workspace(*app.engine, store, app.engine->videoOutput());
  zel::TimelineOwnershipBar bar(store);
  workspace.resize(1280, 800);
  workspace.show();
  app.bridge->run = {.active = true, .playing = true};
  double position = 0;
  for (auto _ : state) {
    position += 1.0 / 60;
    app.bridge->run.position = position;
    store.refreshNativeRun();
    QCoreApplication::processEvents();
  }
  store.setTimelineVisible(true);
}
BENCHMARK(BM_WorkspaceFrameWhilePlaying)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("clipList")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
