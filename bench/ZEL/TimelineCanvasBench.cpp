// The timeline canvas on the widest set (4,032,000 beats: a week at 400 BPM)
// with 16 lanes and 2,000 clips: painting one 1600 x 900 viewport at the fit
// scale and at 24 points a beat, one playing frame's cursor repaint, and one
// drag move of a shown clip; and a set of 2,000 clips back to back painted
// whole at the fit scale, every clip a few points wide. Aims: the viewport
// under 8 ms whatever the set's length, the cursor frame under 1 ms, the drag
// move under 8 ms, the whole fitted set under 8 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <algorithm>

#include "ClipSets.h"
#include "OffscreenApp.h"
#include "ZEL/AppRig.h"
#include "ZEL/editor/TimelineLaneCanvas.h"
#include "ZEL/timeline/TimelineWorkspace.h"
#include "support/TestFolders.h"

namespace {

using zel::SetDocumentModel;

constexpr double kWidestBeats = 4032000;

SetDocumentModel widestSet() {
  // The clips near the middle of the set crowd into the viewport at 24 points a beat.
  SetDocumentModel document = zel::bench::setOfClips(16, 2000, [](int i) {
    return i < 1000 ? i * (kWidestBeats / 1000) : kWidestBeats / 2 + (i - 1000) * 8.0;
  });
  document.baseBpm = 400;
  document.durationSeconds = 604800;
  return document;
}

// 2,000 clips of 496 beats, 16 lanes deep, filling a 124 BPM set end to end.
SetDocumentModel fullSet() {
  constexpr int kLanes = 16;
  constexpr double kClipBeats = 240 * 124 / 60.0;
  SetDocumentModel document =
      zel::bench::setOfClips(kLanes, 2000, [](int i) { return (i / kLanes) * kClipBeats; });
  document.baseBpm = 124;
  document.durationSeconds = 2000 / kLanes * 240.0;
  return document;
}

struct CanvasBench {
  explicit CanvasBench(std::optional<double> scale, const SetDocumentModel& set = widestSet(),
                       int viewportHeight = 900) {
    store.updateDocument([&](SetDocumentModel& document) { document = set; });
    workspace.setZoom({scale});
    workspace.resize(1600 + 240, viewportHeight + 200);
    workspace.show();
    QCoreApplication::processEvents();
    QScrollBar* bar = canvas().horizontalScrollBar();
    bar->setValue(bar->maximum() / 2);
    QCoreApplication::processEvents();
  }
  zel::TimelineLaneCanvas& canvas() { return *workspace.laneCanvas(); }

  // The application exists before the first widget.
  struct Application {
    Application() { zel::bench::ensureApplication(); }
  } application;
  zel::test::TestFolders folders;
  zel::test::FakeApp app;
  zel::TimelineStore& store = app.engine->timeline();
  zel::TimelineWorkspace workspace{*app.engine, store, app.engine->videoOutput()};
};

void BM_CanvasViewportPaint(benchmark::State& state) {
  CanvasBench bench(state.range(0) ? std::optional(24.0) : std::nullopt);
  for (auto _ : state) bench.canvas().viewport()->repaint();
  state.SetLabel(std::to_string(bench.canvas().viewport()->width()) + " points wide");
}
BENCHMARK(BM_CanvasViewportPaint)->Arg(0)->Arg(1)->ArgName("at24")->Unit(benchmark::kMicrosecond);

// Every lane in view: the whole set on screen at once.
void BM_CanvasWholeSetAtFitPaint(benchmark::State& state) {
  CanvasBench bench(std::nullopt, fullSet(), 16 * zel::TimelineLaneCanvas::kRowPitch + 400);
  for (auto _ : state) bench.canvas().viewport()->repaint();
  state.SetLabel(std::to_string(bench.canvas().horizontalScrollBar()->maximum()) +
                 " points to scroll, " + std::to_string(bench.canvas().viewport()->height()) +
                 " points high");
}
BENCHMARK(BM_CanvasWholeSetAtFitPaint)->Unit(benchmark::kMicrosecond);

void BM_CanvasPlayingCursorFrame(benchmark::State& state) {
  CanvasBench bench(24.0);
  bench.app.bridge->run = {.active = true, .playing = true};
  bench.app.bridge->run.position = 604800.0 / 2;
  bench.store.refreshNativeRun();
  QCoreApplication::processEvents();
  double position = bench.app.bridge->run.position;
  for (auto _ : state) {
    position += 1.0 / 60;
    bench.app.bridge->run.position = position;
    bench.store.refreshNativeRun();
    bench.canvas().viewport()->repaint(bench.canvas().viewport()->visibleRegion());
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_CanvasPlayingCursorFrame)->Unit(benchmark::kMicrosecond);

// One move of a drag as the clip block makes it: the store's edit, the
// republished document and the canvas repainting what changed. Synthetic
// mouse events are left out: Qt 6.4 crashes at exit after them in a program
// without a window system test harness.
void BM_CanvasDragMove(benchmark::State& state) {
  CanvasBench bench(24.0);
  const double firstShownBeat =
      bench.canvas().horizontalScrollBar()->value() / bench.workspace.pixelsPerBeat();
  const QList<SetDocumentModel::Clip>& clips = bench.store.document().clips;
  const auto shown = std::find_if(
      clips.begin(), clips.end(),
      [&](const SetDocumentModel::Clip& clip) { return clip.startBeat >= firstShownBeat; });
  const SetDocumentModel::Clip original = *shown;
  bench.store.beginGesture();
  double delta = 0;
  for (auto _ : state) {
    bench.store.dragClip(original, 0, delta += 0.25, 0);
    QCoreApplication::processEvents();
  }
  bench.store.commitGesture();
}
BENCHMARK(BM_CanvasDragMove)->Unit(benchmark::kMicrosecond);

}  // namespace
