// Set files in a temporary folder: loading, a replacing save and the rekordbox
// XML export of a 500-clip set (200 media). Aim: load and save each under
// 20 ms with the syncs on a local disk; the sync cost is reported apart.

#include <benchmark/benchmark.h>

#include <fstream>

#include "sets/RekordboxXmlExport.h"
#include "sets/SetFileSystem.h"
#include "sets/SetFiles.h"
#include "sets/SetJson.h"
#include "tests/sets/SetFixtures.h"
#include "tests/support/TestFolders.h"

namespace {

namespace fs = std::filesystem;

// The same writes without the syncs, to show what the syncs cost.
class UnsyncedFileSystem : public zel::SetFileSystem {
 public:
  bool writeFile(const fs::path& path, std::string_view bytes, std::error_code& error) override {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) error = std::make_error_code(std::errc::io_error);
    return bool(out);
  }
  void syncFolder(const fs::path&, std::error_code&) override {}
};

// A 500-clip set whose 200 media files exist (empty) in `folder`.
zel::SetDocument benchSet(const fs::path& folder) {
  zel::SetDocument set = zel::test::largeSet(500, 200, 8);
  fs::create_directories(folder / "music");
  for (zel::SetDocument::Media& media : set.media) {
    media.path = "music/" + media.id + ".wav";
    std::ofstream(folder / media.path) << "x";
  }
  set.folder = folder.string();
  return set;
}

void BM_LoadSetFile500Clips(benchmark::State& state) {
  zel::test::TempDir dir;
  const zel::SetDocument set = benchSet(dir.path());
  const fs::path file = dir / "set.rodudiv";
  std::ofstream(file, std::ios::binary) << zel::writeSetJson(set);
  for (auto _ : state) {
    zel::SetDocument loaded;
    if (!zel::loadSetFile(loaded, file.string())) state.SkipWithError("the set did not load");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadSetFile500Clips)->Unit(benchmark::kMillisecond);

void BM_ReplacingSave500Clips(benchmark::State& state) {
  zel::test::TempDir dir;
  const zel::SetDocument set = benchSet(dir.path());
  const std::string file = (dir / "set.rodudiv").string();
  UnsyncedFileSystem unsynced;
  std::unique_ptr<zel::ScopedSetFileSystem> scope;
  if (state.range(0) == 0) scope = std::make_unique<zel::ScopedSetFileSystem>(unsynced);
  if (!zel::saveSetAs(set, file)) state.SkipWithError("the first save failed");
  for (auto _ : state) {
    if (!zel::saveSetAs(set, file)) state.SkipWithError("the save failed");
  }
  state.SetLabel(state.range(0) != 0 ? "synced" : "without syncs");
}
BENCHMARK(BM_ReplacingSave500Clips)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ExportRekordboxXml500Clips(benchmark::State& state) {
  zel::test::TempDir dir;
  const zel::SetDocument set = benchSet(dir.path());
  const fs::path file = dir / "set.xml";
  for (auto _ : state) {
    if (!zel::exportRekordboxXml(set, file.string())) state.SkipWithError("the export failed");
    state.PauseTiming();
    fs::remove(file);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ExportRekordboxXml500Clips)->Unit(benchmark::kMillisecond);

}  // namespace
