// The library sheet's main-thread costs on the real bridge: a keystroke in
// the search field over 20,000 tracks (the bridge's search, 200 hits, the
// list reset and painted), and the browse view rebuilt for a playlist of
// 5,000 tracks (the engine model's rows, the list reset and painted). Aim:
// search under 16 ms, rebuild under 50 ms.
#include <benchmark/benchmark.h>

#include <QLineEdit>
#include <QListView>
#include <fstream>

#include "ZEL/AppRig.h"
#include "ZEL/panels/library/LibraryView.h"
#include "bench/ZEL/OffscreenApp.h"
#include "library/rekordbox/RekordboxXmlFixtures.h"

namespace {

// The model over the real bridge holding an imported XML collection.
struct CollectionApp {
  CollectionApp(int tracks, int playlists) {
    const std::filesystem::path xml = dir / "collection.xml";
    std::ofstream(xml) << zel::test::largeRekordboxXml(tracks, playlists);
    app.engine->finishImport(app.bridge->bridge().importRekordboxXml(xml.string()));
  }
  zel::test::TempDir dir;
  zel::test::RealApp app;
};

void BM_LibrarySearchKeystroke(benchmark::State& state) {
  zel::bench::ensureApplication();
  CollectionApp collection(20000, 10);
  zel::LibraryView view(*collection.app.engine);
  view.resize(zel::LibraryView::kMinWidth, zel::LibraryView::kMinHeight);
  view.show();
  const QString texts[] = {QStringLiteral("techno"), QStringLiteral("techn")};
  size_t turn = 0;
  for (auto _ : state) {
    view.searchField()->setText(texts[turn++ % 2]);
    view.searchList()->viewport()->repaint();
  }
  state.SetLabel(std::to_string(view.searchResults().size()) + " hits");
}
BENCHMARK(BM_LibrarySearchKeystroke)->Unit(benchmark::kMillisecond);

void BM_LibraryBrowseRebuild(benchmark::State& state) {
  zel::bench::ensureApplication();
  CollectionApp collection(5000, 1);
  zel::EngineModel& engine = *collection.app.engine;
  zel::LibraryView view(engine);
  view.resize(zel::LibraryView::kMinWidth, zel::LibraryView::kMinHeight);
  view.show();
  engine.setBrowseStack(engine.browsePath(engine.rootPlaylists().at(0)));
  for (auto _ : state) {
    engine.rebuildBrowseRows();
    view.browseList()->viewport()->repaint();
  }
  state.SetLabel(std::to_string(engine.browseRows().size()) + " rows");
}
BENCHMARK(BM_LibraryBrowseRebuild)->Unit(benchmark::kMillisecond);

}  // namespace
