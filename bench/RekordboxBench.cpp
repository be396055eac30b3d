// Parse time of a large stick's export.pdb and of a large rekordbox XML
// collection. Aim: each under one second on one core.

#include <benchmark/benchmark.h>

#include "library/rekordbox/PdbDatabase.h"
#include "library/rekordbox/RekordboxXml.h"
#include "tests/library/rekordbox/PdbFixtures.h"
#include "tests/library/rekordbox/RekordboxXmlFixtures.h"

namespace {

constexpr uint32_t kTracks = 20000;
constexpr uint32_t kPlaylists = 200;
constexpr uint32_t kArtists = 2000;

zel::test::Bytes largeExportPdb() {
  using namespace zel::test;
  std::vector<Bytes> tracks, artists, playlists, entries;
  for (uint32_t i = 1; i <= kTracks; ++i) {
    tracks.push_back(trackRow(i, "Track number " + std::to_string(i), 1 + i % kArtists, 1 + i % 500,
                              1 + i % 24, 1 + i % 30));
    entries.push_back(entryRow(i / kPlaylists, i, 1 + i % kPlaylists));
  }
  for (uint32_t i = 1; i <= kArtists; ++i) {
    artists.push_back(artistRow(i, shortAscii("Artist " + std::to_string(i))));
  }
  for (uint32_t i = 1; i <= kPlaylists; ++i) {
    playlists.push_back(playlistRow(i, 0, i, false, shortAscii("Playlist " + std::to_string(i))));
  }
  PdbFileBuilder file;
  file.addPackedTable(0, tracks);
  file.addPackedTable(2, artists);
  file.addPackedTable(7, playlists);
  file.addPackedTable(8, entries);
  return file.build();
}

void BM_ParseExportPdb20000Tracks(benchmark::State& state) {
  const zel::test::Bytes bytes = largeExportPdb();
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

void BM_ParseRekordboxXml20000Tracks(benchmark::State& state) {
  const std::string text = zel::test::largeRekordboxXml(kTracks);
  for (auto _ : state) {
    zel::RekordboxXml xml = zel::parseRekordboxXml(text.data(), text.size());
    if (!xml.ok || xml.tracks.size() != kTracks) state.SkipWithError("unexpected parse result");
    benchmark::DoNotOptimize(xml);
  }
  state.counters["MiB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(BM_ParseRekordboxXml20000Tracks)->Unit(benchmark::kMillisecond);

}  // namespace
