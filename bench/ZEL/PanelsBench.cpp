// The small sheets' main-thread costs. The MIDI monitor's refresh, ten times
// a second while the sheet is open: 64 new lines into a full log of 200, the
// list rebuilt and painted. The Link sheet's QR image of a phone link over
// three addresses. Aim: each under 2 ms.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "ZEL/AppRig.h"
#include "ZEL/panels/LinkView.h"
#include "ZEL/panels/MidiMonitorList.h"
#include "ZEL/panels/MidiView.h"
#include "bench/ZEL/OffscreenApp.h"

namespace {

std::vector<BridgeMidiEvent> noteLines(size_t count) {
  std::vector<BridgeMidiEvent> lines(count);
  for (size_t i = 0; i < count; ++i) {
    lines[i].port = 1;
    lines[i].status = 0x90;
    lines[i].data1 = uint8_t(i % 128);
    lines[i].data2 = 100;
    lines[i].detail = "note " + std::to_string(i % 128) + " vel 100";
  }
  return lines;
}

void BM_MidiMonitorRefresh(benchmark::State& state) {
  zel::bench::ensureApplication();
  zel::test::FakeApp app;
  QWidget window;
  zel::MidiView view(*app.engine, &window);
  view.resize(900, 600);
  view.show();
  app.bridge->midiLog = noteLines(200);
  app.engine->drainMidiLog();
  auto* monitor = view.findChild<zel::MidiMonitorList*>();
  const std::vector<BridgeMidiEvent> fresh = noteLines(64);
  for (auto _ : state) {
    app.bridge->midiLog = fresh;
    app.engine->drainMidiLog();
    QCoreApplication::processEvents();
    monitor->viewport()->repaint();
  }
  state.SetLabel(std::to_string(monitor->rowCount()) + " rows");
}
BENCHMARK(BM_MidiMonitorRefresh)->Unit(benchmark::kMicrosecond);

void BM_LinkQrImage(benchmark::State& state) {
  zel::bench::ensureApplication();
  const QString link = zel::LinkView::phoneLink(
      {QStringLiteral("10.0.0.2"), QStringLiteral("172.16.5.9"), QStringLiteral("192.168.1.20")},
      17999, QStringLiteral("0427"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(zel::LinkView::qrImage(link, zel::LinkView::kQrPoints));
  }
}
BENCHMARK(BM_LinkQrImage)->Unit(benchmark::kMicrosecond);

}  // namespace
