// One keystroke's search over a 100,000-track library for a rare word, so
// every track is looked at (aim under 5 ms on the GUI thread).

#include <benchmark/benchmark.h>

#include <string>

#include "library/Library.h"

namespace {

constexpr int kTracks = 100000;

zel::Library& largeLibrary() {
  static zel::Library library = [] {
    zel::Library made;
    for (int i = 0; i < kTracks; ++i) {
      zel::TrackInfo track;
      track.title = "Some Track Title Number " + std::to_string(i) + " (Extended Club Mix)";
      track.artist = "The Artist Called " + std::to_string(i % 5000);
      track.album = "An Album Of Dance Music Volume " + std::to_string(i % 800);
      track.genre = i % 3 == 0 ? "Deep House" : "Techno";
      track.path = "/music/" + std::to_string(i) + ".mp3";
      if (i == kTracks - 7) track.album = "Rarewordalbum";
      made.addOrReplaceTrack(std::move(track));
    }
    return made;
  }();
  return library;
}

void BM_LibrarySearchRareWord100000(benchmark::State& state) {
  zel::Library& library = largeLibrary();
  for (auto _ : state) benchmark::DoNotOptimize(library.search("RAREWORD", 200));
}
BENCHMARK(BM_LibrarySearchRareWord100000)->Unit(benchmark::kMillisecond);

}  // namespace
