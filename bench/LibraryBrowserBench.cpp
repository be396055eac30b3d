// The browser's rebuild after an import and its all-tracks list, for a
// 20,000-track library. Both run on the main thread under the library mutex:
// aim well within one display frame (16 ms).

#include <benchmark/benchmark.h>

#include "library/Library.h"
#include "library/LibraryBrowser.h"

namespace {

constexpr int kTracks = 20000;
constexpr int kPlaylists = 200;

zel::Library largeLibrary() {
  zel::Library library;
  std::vector<int32_t> ids;
  for (int i = 0; i < kTracks; ++i) {
    zel::TrackInfo track;
    track.title = "Track " + std::to_string(i);
    track.artist = "Artist " + std::to_string(i % 500);
    track.path = "/media/stick/Contents/t" + std::to_string(i) + ".mp3";
    track.bpm = 120.0 + i % 10;
    track.durationSeconds = 180.0 + i % 240;
    ids.push_back(library.addOrReplaceTrack(std::move(track)));
  }
  zel::Playlist folder{"Sets", true, {}, {}};
  const int perPlaylist = kTracks / kPlaylists;
  for (int p = 0; p < kPlaylists; ++p) {
    const auto first = ids.begin() + p * perPlaylist;
    folder.children.push_back({"Set " + std::to_string(p), false, {first, first + perPlaylist}, {}});
  }
  library.root().children.push_back(std::move(folder));
  return library;
}

void BM_RebuildAndAllTracks20000(benchmark::State& state) {
  zel::Library library = largeLibrary();
  zel::LibraryBrowser browser(&library);
  for (auto _ : state) {
    browser.rebuild();
    browser.openAllTracks();
    if (browser.rows().size() != kTracks + 1) state.SkipWithError("rows missing");
  }
}
BENCHMARK(BM_RebuildAndAllTracks20000)->Unit(benchmark::kMillisecond);

}  // namespace
