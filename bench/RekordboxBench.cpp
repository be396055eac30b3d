// Parse time of a large stick's export.pdb (aim: under one second on one
// core), and a realistic 100,000-track rekordbox XML collection (about 200 MB,
// 1.2 million tempo marks: one track in twenty changes tempo every bar) read
// from its file, alone and imported into a library as the application's
// Import XML does, each with the peak memory it takes (import aim: under 2 s
// and 600 MiB). The import runs twice: with every audio file on this machine
// (the usual case) and with none (a collection from another machine).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "bench/PeakMemory.h"
#include "library/Library.h"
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
constexpr int kXmlMarks = 8;
constexpr int kXmlTempoEveryBarOf = 20;

// The collection written once per run to a temporary file, removed at exit;
// with `filesPresent`, every track's audio file is there too (empty files in
// a temporary music folder).
class XmlCollectionFile {
 public:
  explicit XmlCollectionFile(bool filesPresent) {
    const std::filesystem::path temporary = std::filesystem::temp_directory_path();
    std::string pattern = (temporary / "zel-bench-XXXXXX.xml").string();
    const int fd = mkstemps(pattern.data(), 4);
    if (fd < 0) return;
    close(fd);
    path_ = pattern;
    std::string musicFolder = zel::test::kExportedMusicFolder;
    if (filesPresent) {
      std::string folder = (temporary / "zel-bench-music-XXXXXX").string();
      if (mkdtemp(folder.data()) == nullptr) return;
      music_ = musicFolder = folder;
      for (int i = 1; i <= kXmlTracks; ++i) {
        const std::filesystem::path file = zel::test::rekordboxXmlTrackFile(musicFolder, i);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream{file};
      }
    }
    const std::string text = zel::test::largeRekordboxXml(kXmlTracks, kXmlPlaylists, kXmlMarks,
                                                          kXmlTempoEveryBarOf, musicFolder);
    std::ofstream(path_, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
    bytes_ = text.size();
  }
  ~XmlCollectionFile() {
    if (!path_.empty()) std::filesystem::remove(path_);
    if (!music_.empty()) std::filesystem::remove_all(music_);
  }
  const std::string& path() const { return path_; }
  size_t bytes() const { return bytes_; }

 private:
  std::string path_;
  std::string music_;
  size_t bytes_ = 0;
};

const XmlCollectionFile& xmlCollection(bool filesPresent = false) {
  static const XmlCollectionFile absent(false);
  if (!filesPresent) return absent;
  static const XmlCollectionFile present(true);
  return present;
}

void BM_ReadRekordboxXml100000Tracks(benchmark::State& state) {
  const XmlCollectionFile& file = xmlCollection();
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

void importXmlCollection(benchmark::State& state, bool filesPresent) {
  const XmlCollectionFile& file = xmlCollection(filesPresent);
  if (file.bytes() == 0) return state.SkipWithError("could not write the collection");
  double peakMiB = 0.0;
  for (auto _ : state) {
    zel::Library library;
    const zel::bench::PeakMemory peak;
    const zel::ImportSummary summary = library.importRekordboxXml(file.path());
    peakMiB = std::max(peakMiB, peak.mibAboveStart());
    if (!summary.ok || library.trackCount() != kXmlTracks ||
        summary.tracksMissingFiles != (filesPresent ? 0 : kXmlTracks)) {
      state.SkipWithError("import failed");
    }
    benchmark::DoNotOptimize(library);
  }
  state.counters["fileMiB"] = static_cast<double>(file.bytes()) / (1 << 20);
  state.counters["peakMiB"] = peakMiB;
}

void BM_ImportRekordboxXml100000TracksEveryFilePresent(benchmark::State& state) {
  importXmlCollection(state, true);
}
BENCHMARK(BM_ImportRekordboxXml100000TracksEveryFilePresent)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ImportRekordboxXml100000Tracks(benchmark::State& state) {
  importXmlCollection(state, false);
}
BENCHMARK(BM_ImportRekordboxXml100000Tracks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
