// Imports into the library (aim: under one second each on one core, a second
// import of the same stick included), relinking a moved music folder and
// indexing a large one.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "library/Library.h"
#include "library/PathResolver.h"
#include "tests/library/rekordbox/PdbFixtures.h"
#include "tests/library/rekordbox/RekordboxXmlFixtures.h"
#include "tests/support/TestFolders.h"

namespace {

// Each benchmark makes its input before the timed loop and turns a failed result or a wrong count
// into SkipWithError, so a broken import cannot pass for a fast one. The two imports fill an empty
// Library in every iteration, and relinking starts from a fresh copy of an unlinked one. The index
// benchmark instead keeps one resolver for its whole run, which ties it to a single iteration.
constexpr uint32_t kTracks = 20000;
constexpr uint32_t kPlaylists = 200;

// Both imports go into the same library, and the count must still be 20000 afterwards, not 40000:
// the second pass has to recognise the tracks it already holds.
void BM_ImportPdb20000TracksTwice(benchmark::State& state) {
  const zel::test::Bytes bytes = zel::test::largeExportPdb(kTracks, kPlaylists, 2000);
  for (auto _ : state) {
    zel::Library library;
    const zel::ImportSummary first = library.importPdbMemory(bytes.data(), bytes.size());
    const zel::ImportSummary second = library.importPdbMemory(bytes.data(), bytes.size());
    if (!first.ok || !second.ok || library.trackCount() != kTracks) state.SkipWithError("import failed");
  }
}
BENCHMARK(BM_ImportPdb20000TracksTwice)->Unit(benchmark::kMillisecond);

void BM_MergeXml20000Tracks(benchmark::State& state) {
  const std::string text = zel::test::largeRekordboxXml(kTracks, 50);
  for (auto _ : state) {
    zel::Library library;
    if (!library.mergeXml(text.data(), text.size()).ok) state.SkipWithError("merge failed");
  }
}
BENCHMARK(BM_MergeXml20000Tracks)->Unit(benchmark::kMillisecond);

// The files are empty, since only their names and folders count here. Each stream is a temporary,
// closed before the next opens, so 20000 files never hold 20000 descriptors.
void makeFiles(const std::filesystem::path& folder, int count) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) std::ofstream(folder / ("t" + std::to_string(i) + ".mp3")).flush();
}

// One search finds the moved folder; the learned rule serves the rest.
void BM_Relink20000MovedTracks(benchmark::State& state) {
  zel::test::TempDir dir;
  makeFiles(dir / "music/Set", kTracks);
  zel::Library library;
  for (uint32_t i = 0; i < kTracks; ++i) {
    zel::TrackInfo track;
    track.path = "/Volumes/OLD/Set/t" + std::to_string(i) + ".mp3";
    library.addOrReplaceTrack(std::move(track));
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Relinking changes the library, so a second pass over the same one would find nothing left to
    // move. The copy is made while the clock is paused.
    zel::Library fresh = library;
    zel::PathResolver resolver;
    resolver.addRoot((dir / "music").string());
    state.ResumeTiming();
    if (fresh.relink(resolver).relinked != kTracks) state.SkipWithError("relink missed tracks");
  }
}
BENCHMARK(BM_Relink20000MovedTracks)->Unit(benchmark::kMillisecond);

void BM_BuildIndex200000Files(benchmark::State& state) {
  zel::test::TempDir dir;
  for (int folder = 0; folder < 200; ++folder) makeFiles(dir / ("music/f" + std::to_string(folder)), 1000);
  zel::PathResolver resolver;
  resolver.addRoot((dir / "music").string());
  for (auto _ : state) {
    if (resolver.buildIndex(200000) != 200000) state.SkipWithError("index incomplete");
  }
}
// The resolver outlives the loop, so a further iteration would index over an already filled one.
BENCHMARK(BM_BuildIndex200000Files)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
