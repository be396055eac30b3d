// The browser's work on the GUI thread over a 100,000-track stick imported
// through the real bridge. Aims: the per-frame browse work with nothing queued
// and nothing changed under 50 µs; a 300-row page of the whole collection
// under 5 ms; the group marks of a 400-track playlist holding 50 groups (every
// rebuild of the browser) under 1 ms.
#include <benchmark/benchmark.h>

#include <QSettings>
#include <memory>

#include "ZEL/engine/DesktopEngineModelBridge.h"
#include "ZEL/engine/EngineModel.h"
#include "bench/ZEL/OffscreenApp.h"
#include "bridge/FakeStick.h"
#include "library/rekordbox/PdbFixtures.h"
#include "platform/audio/VirtualAudioBackend.h"
#include "support/TestFolders.h"

namespace {

constexpr uint32_t kTracks = 100000;
constexpr uint32_t kPlaylists = 250;  // 400 tracks each

// Writes an export file, imports it through the real bridge and keeps the running model for one
// benchmark. A failed setup is signalled by a null engine, so each benchmark tests that before
// anything else.
struct BrowsedCollection {
  BrowsedCollection() {
    zel::bench::ensureApplication();
    zel::test::writeBytes(dir / "stick" / "PIONEER" / "rekordbox" / "export.pdb",
                          zel::test::largeExportPdb(kTracks, kPlaylists, 500));
    EngineBridgeBackends backends;
    backends.audioSystem =
        std::make_unique<zel::platform::VirtualAudioBackend>(zel::platform::VirtualAudioConfig{});
    auto owned = std::make_unique<zel::DesktopEngineModelBridge>(std::move(backends));
    // Taken before ownership moves into the model below. Use this raw pointer only while engine is
    // set.
    bridge = &owned->bridge();
    engine = std::make_unique<zel::EngineModel>(std::move(owned), settings);
    engine->start();
    engine->finishImport(bridge->importRekordboxUsb((dir / "stick").string()));
    // A partial import, or one without root playlists, drops the model, so the benchmarks skip
    // instead of timing a smaller collection.
    if (engine->libraryTrackCount() != kTracks || engine->rootPlaylists().empty()) engine.reset();
  }
  ~BrowsedCollection() {
    if (engine) engine->stop();
  }

  // Declaration order matters: settings builds its path from dir, and members are destroyed in
  // reverse, so the engine goes before the settings it was given and before the folders.
  zel::test::TestFolders folders;
  zel::test::TempDir dir;
  QSettings settings{(dir / "ZEL.ini").c_str(), QSettings::IniFormat};
  EngineBridge* bridge = nullptr;
  std::unique_ptr<zel::EngineModel> engine;
};

using Place = zel::EngineModel::BrowsePlace;

void BM_FrameBrowseWorkNothingQueued(benchmark::State& state) {
  BrowsedCollection collection;
  zel::EngineModel* engine = collection.engine.get();
  if (!engine) return state.SkipWithError("the collection did not import");
  engine->setShowingLibrary(true);
  engine->setBrowseStack({Place{}, {Place::Kind::AllTracks, 0}});
  engine->rebuildBrowseRows();
  // A row in the middle of the 100,000, chosen before timing starts so that the loop finds the
  // selection already made.
  engine->selectBrowseRow(50000);
  for (auto _ : state) {
    engine->handleBrowseEvents();
    engine->publishCdjBrowse();
    engine->handleLinkBrowseActions();
    engine->publishLinkBrowse();
  }
}
BENCHMARK(BM_FrameBrowseWorkNothingQueued)->Unit(benchmark::kMicrosecond);

void BM_AllTracksPageOf100000(benchmark::State& state) {
  BrowsedCollection collection;
  zel::EngineModel* engine = collection.engine.get();
  if (!engine) return state.SkipWithError("the collection did not import");
  engine->setBrowseStack({Place{}, {Place::Kind::AllTracks, 0}});
  engine->rebuildBrowseRows();
  int64_t offset = 30001;
  for (auto _ : state) {
    // The first step goes to 70001, the next back to 30001. The two lie 40,000 rows apart, so a
    // 300-row page around one cannot hold the other.
    offset = offset == 30001 ? 70001 : 30001;  // every step a new page
    engine->selectBrowseRow(offset);
    if (engine->cachedTracks().size() != 300) state.SkipWithError("no page");
  }
}
BENCHMARK(BM_AllTracksPageOf100000)->Unit(benchmark::kMillisecond);

void BM_GroupMarks400Tracks50Groups(benchmark::State& state) {
  BrowsedCollection collection;
  zel::EngineModel* engine = collection.engine.get();
  if (!engine) return state.SkipWithError("the collection did not import");
  const int64_t playlist = engine->rootPlaylists().front().index;
  for (int64_t group = 0; group < 50; ++group) {
    // Four grouped rows, then four left ungrouped: group 0 takes rows 0 to 3, group 1 rows 8 to
    // 11, and group 49 rows 392 to 395, which fits the 400 tracks.
    const int64_t rows[] = {group * 8, group * 8 + 1, group * 8 + 2, group * 8 + 3};
    if (!collection.bridge->groupOffsets(rows, playlist, nullptr))
      return state.SkipWithError("grouping failed");
  }
  engine->setBrowseStack({Place{}, {Place::Kind::Playlist, playlist}});
  engine->rebuildBrowseRows();
  // 100,000 tracks over 250 playlists give 400 each; another count would change the work being
  // timed.
  if (engine->cachedTracks().size() != 400) return state.SkipWithError("not 400 tracks");
  for (auto _ : state) {
    engine->refreshGroupMarks();
    // Row 392 is 49 * 8, the first row of the last group, so a mark there shows that the refresh
    // reached the end of the list.
    if (!engine->groupMark(392)) state.SkipWithError("no marks");
  }
}
BENCHMARK(BM_GroupMarks400Tracks50Groups)->Unit(benchmark::kMicrosecond);

}  // namespace
