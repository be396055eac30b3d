// The chrome row's update for one published change, which arrives up to ten
// times a second while audio runs: every text, chip and meter redrawn from the
// engine model, the variant chosen again and the row laid out. Aim: under
// 1 ms including the relayout.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "ZEL/App.h"
#include "ZEL/AppRig.h"
#include "ZEL/window/ChromeRow.h"
#include "bench/ZEL/OffscreenApp.h"

namespace {

void BM_ChromeRowPublishedChange(benchmark::State& state) {
  zel::bench::ensureApplication();
  zel::test::AppRigBase rig;
  zel::platform::VirtualAudioBackend* backend = nullptr;
  zel::App app(zel::test::realBridge(zel::test::steppedDevice(8), backend), rig.settings,
               rig.clock());
  app.window().resize(int(state.range(0)), 700);
  app.window().show();
  QApplication::processEvents();
  zel::ChromeRow& chrome = *app.content().chromeRow();
  double millis = 1;
  for (auto _ : state) {
    millis = millis > 8 ? 1 : millis + 0.37;
    zel::EngineModelTestAccess::setWorstMillis(app.engine(), millis);
    chrome.wideRow()->layout()->activate();
    chrome.compactRow()->layout()->activate();
  }
  state.SetLabel(chrome.showsWide() ? "wide row" : "compact row");
  app.window().close();
}
BENCHMARK(BM_ChromeRowPublishedChange)->Arg(1000)->Arg(2400)->Unit(benchmark::kMicrosecond);

}  // namespace
