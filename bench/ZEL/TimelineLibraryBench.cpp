// The timeline library browser over the real bridge holding a 100,000-track
// collection with ten playlists of 10,000 tracks: load to publish of an
// "All tracks" page and of a playlist page (the whole list is fetched, then
// cut; aim under 50 ms each), and the main thread's share, publishing a read
// of 300 rows (aim under 5 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "ZEL/AppRig.h"
#include "ZEL/timeline/LibraryBrowserAccess.h"
#include "ZEL/timeline/LibraryCollectionXml.h"
#include "ZEL/timeline/TimelineLibraryBrowser.h"
#include "bench/ZEL/OffscreenApp.h"

namespace {

using zel::TimelineLibraryBrowser;
using Access = zel::TimelineLibraryBrowserTestAccess;

struct Collection {
  Collection() : bridge(zel::test::realBridge(zel::test::steppedDevice(), backend)) {
    const auto file = zel::test::writeLibraryCollection(dir / "collection.xml",
                                                        zel::test::largeRekordboxXml(100000, 10));
    bridge->bridge().importRekordboxXml(file.string());
  }
  zel::test::TestFolders folders;
  zel::test::TempDir dir;
  zel::platform::VirtualAudioBackend* backend = nullptr;
  std::unique_ptr<zel::DesktopEngineModelBridge> bridge;
};

Collection& collection() {
  zel::bench::ensureApplication();
  static Collection shared;
  return shared;
}

void BM_AllTracksPageOf100000(benchmark::State& state) {
  TimelineLibraryBrowser browser(*collection().bridge);
  browser.showAllTracks();
  int64_t offset = 0;
  for (auto _ : state) {
    offset = (offset + 30000) % 100000;
    browser.load(offset);
    Access::finishReads(browser);
    benchmark::DoNotOptimize(browser.tracks().data());
  }
}
BENCHMARK(BM_AllTracksPageOf100000)->Unit(benchmark::kMillisecond);

void BM_PageOfA10000TrackPlaylist(benchmark::State& state) {
  TimelineLibraryBrowser browser(*collection().bridge);
  browser.resetToRoot();
  Access::finishReads(browser);
  browser.open(browser.children().front());
  Access::finishReads(browser);
  int64_t offset = 0;
  for (auto _ : state) {
    offset = (offset + 3000) % 10000;
    browser.load(offset);
    Access::finishReads(browser);
    benchmark::DoNotOptimize(browser.tracks().data());
  }
  state.counters["tracks"] = double(browser.page().total);
}
BENCHMARK(BM_PageOfA10000TrackPlaylist)->Unit(benchmark::kMillisecond);

void BM_Apply300Rows(benchmark::State& state) {
  TimelineLibraryBrowser browser(*collection().bridge);
  browser.showAllTracks();
  Access::finishReads(browser);
  const TimelineLibraryBrowser::Read read = TimelineLibraryBrowser::readPage(
      *collection().bridge, browser.navigation().current(), 600, 0);
  for (auto _ : state) {
    browser.suspendForRestore();  // a fresh request for the read to answer
    TimelineLibraryBrowser::Read copy = read;
    copy.request = browser.request();
    const auto start = std::chrono::steady_clock::now();
    browser.apply(std::move(copy));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["rows"] = double(browser.tracks().size());
}
BENCHMARK(BM_Apply300Rows)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
