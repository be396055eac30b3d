// Main-thread time of one display frame of the set planning workspace while
// a 256-lane, 2,000-clip set plays: the run mirror and everything that
// follows it (status bar, ownership bar, clip list). Aim: under 2 ms, so a
// 60 Hz frame timer keeps up.
#include <benchmark/benchmark.h>

#include "OffscreenApp.h"
#include "ZEL/AppRig.h"
#include "ZEL/timeline/MacTimelineOwnershipBar.h"
#include "ZEL/timeline/MacTimelineWorkspace.h"
#include "support/TestFolders.h"

namespace {

using zel::MacSetDocument;

MacSetDocument playingSet() {
  MacSetDocument document;
  document.lanes.clear();
  for (int lane = 0; lane < 256; ++lane)
    document.lanes.append(MacSetDocument::Lane(QStringLiteral("Audio %1").arg(lane + 1),
                                               MacSetDocument::Kind::audio));
  for (int i = 0; i < 2000; ++i) {
    MacSetDocument::Media media(QStringLiteral("/music/track %1.wav").arg(i),
                                QStringLiteral("Track %1").arg(i), 240, 124,
                                MacSetDocument::Kind::audio);
    document.clips.append(
        MacSetDocument::Clip(media.id, document.lanes[i % 256].id, i * 4.0, 0, 240));
    document.media.append(media);
  }
  return document;
}

void BM_WorkspaceFrameWhilePlaying(benchmark::State& state) {
  zel::bench::ensureApplication();
  zel::test::TestFolders folders;
  zel::test::FakeApp app;
  zel::MacTimelineStore& store = app.engine->timeline();
  store.updateDocument([](MacSetDocument& document) { document = playingSet(); });
  store.setTimelineVisible(state.range(0) == 0);
  zel::MacTimelineWorkspace workspace(*app.engine, store, app.engine->videoOutput());
  zel::MacTimelineOwnershipBar bar(store);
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
BENCHMARK(BM_WorkspaceFrameWhilePlaying)->Arg(0)->Arg(1)->ArgName("clipList")->Unit(benchmark::kMicrosecond);

}  // namespace
