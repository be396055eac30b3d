// Parse time of a large stick's export.pdb (aim: under one second on one
// core), and the reading of a 100,000-track rekordbox XML collection from its
// file with the peak memory it takes (aim: under 3 s and 600 MiB).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "bench/PeakMemory.h"
#include "library/rekordbox/PdbDatabase.h"
#include "library/rekordbox/RekordboxXml.h"
#include "tests/library/rekordbox/PdbFixtures.h"
#include "tests/library/rekordbox/RekordboxXmlFixtures.h"

namespace {

constexpr uint32_t kTracks = 20000;
constexpr uint32_t kPlaylists = 200;
constexpr uint32_t kArtists = 2000;

void BM_ParseExportPdb20000Tracks(benchmark::State& state) {
  const zel::test::Bytes bytes = zel::test::largeExportPdb(kTracks, kPlaylists, kArtists);
  for (auto _ : state) {
    zel::PdbDatabase db = zel::parsePdb(bytes.data(), bytes.size());
    if (!db.ok || db.tracks.size() != kTracks || db.playlists.size() != kPlaylists) {
      state.SkipWithError("unexpected parse result");
    }
    benchmark::DoNotOptimize(db);
  }
  state.counters["MiB"] = static_cast<double>(bytes.size()) / (1 << 20);
}
BENCHMARK(BM_ParseExportPdb20000Tracks)->Unit(benchmark::kMillisecond);

// The size of a real 3,886-track stick export (aim: under 2 ms).
void BM_ParseExportPdb3886Tracks(benchmark::State& state) {
  const zel::test::Bytes bytes = zel::test::largeExportPdb(3886, 120, 1500);
  for (auto _ : state) {
    zel::PdbDatabase db = zel::parsePdb(bytes.data(), bytes.size());
    if (!db.ok || db.tracks.size() != 3886) state.SkipWithError("unexpected parse result");
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_ParseExportPdb3886Tracks)->Unit(benchmark::kMillisecond);

constexpr int kXmlTracks = 100000;
constexpr int kXmlPlaylists = 50;

// The collection written once per run to a temporary file, removed at exit.
class XmlCollectionFile {
 public:
  XmlCollectionFile() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zel-bench-XXXXXX.xml").string();
    const int fd = mkstemps(pattern.data(), 4);
    if (fd < 0) return;
    close(fd);
    path_ = pattern;
    const std::string text = zel::test::largeRekordboxXml(kXmlTracks, kXmlPlaylists);
    std::ofstream(path_, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
    bytes_ = text.size();
  }
  ~XmlCollectionFile() {
    if (!path_.empty()) std::filesystem::remove(path_);
  }
  const std::string& path() const { return path_; }
  size_t bytes() const { return bytes_; }

 private:
  std::string path_;
  size_t bytes_ = 0;
};

void BM_ReadRekordboxXml100000Tracks(benchmark::State& state) {
  static const XmlCollectionFile file;
  if (file.bytes() == 0) return state.SkipWithError("could not write the collection");
  double peakMiB = 0.0;
  for (auto _ : state) {
    const zel::bench::PeakMemory peak;
    zel::RekordboxXml xml = zel::readRekordboxXmlFile(file.path());
    peakMiB = std::max(peakMiB, peak.mibAboveStart());
    if (!xml.ok || xml.tracks.size() != kXmlTracks ||
        xml.playlists.children.size() != kXmlPlaylists) {
      state.SkipWithError("unexpected parse result");
    }
    benchmark::DoNotOptimize(xml);
  }
  state.counters["fileMiB"] = static_cast<double>(file.bytes()) / (1 << 20);
  state.counters["peakMiB"] = peakMiB;
}
BENCHMARK(BM_ReadRekordboxXml100000Tracks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
