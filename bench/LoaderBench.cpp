// A five-minute MP3 from load request to LOAD posted by the main thread's poll,
// with and without its ANLZ .DAT file (grid and waveform taken from it instead
// of built), and from prepareClip to a ready preparation, beside decoding the
// same file alone. The loader's own share is the difference; it should stay
// under a tenth of the decode time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/loader/TrackLoader.h"
#include "engine/decode/AudioFileLoader.h"
#include "engine/decode/FfmpegDecoder.h"
#include "library/TrackLoads.h"
#include "tests/library/rekordbox/AnlzFixtures.h"
#include "tests/support/TestMedia.h"

namespace {

namespace fs = std::filesystem;

constexpr double kTrackSeconds = 300.0;
constexpr double kBpm = 126.0;

// The analysis rekordbox writes for such a track: a beat grid and a PWV3
// waveform of 150 columns a second.
std::vector<uint8_t> fiveMinuteDat() {
  std::vector<zel::test::AnlzTestBeat> beats;
  for (double ms = 0.0; ms < kTrackSeconds * 1000.0; ms += 60000.0 / kBpm) {
    beats.push_back(
        {static_cast<uint16_t>(beats.size() % 4 + 1), 12600, static_cast<uint32_t>(ms)});
  }
  const zel::test::AnlzBytes columns(static_cast<size_t>(kTrackSeconds * 150), 0x35);
  return zel::test::anlzFile({zel::test::pqtzSection(beats, static_cast<uint32_t>(beats.size())),
                              zel::test::waveformSection("PWV3", 1, columns)});
}

class LoaderMedia {
 public:
  LoaderMedia() {
    std::string pattern = (fs::temp_directory_path() / "zel-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    zel::setPathDecoder(zel::decodeFileWithFfmpeg);
    ready_ = zel::test::makeSineFile(mp3(), kTrackSeconds);
    const std::vector<uint8_t> dat = fiveMinuteDat();
    std::ofstream(datPath()).write(reinterpret_cast<const char*>(dat.data()),
                                   static_cast<std::streamsize>(dat.size()));
  }
  ~LoaderMedia() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  bool ready() const { return ready_; }
  std::string mp3() const { return (dir_ / "track.mp3").string(); }
  std::string datPath() const { return (dir_ / "ANLZ0000.DAT").string(); }

 private:
  fs::path dir_;
  bool ready_ = false;
};

LoaderMedia& media() {
  static LoaderMedia made;
  return made;
}

void BM_LoaderDecodeAlone(benchmark::State& state) {
  if (!media().ready()) return state.SkipWithError("ffmpeg could not make the track");
  for (auto _ : state) {
    zel::DecodedAudio audio = zel::decodeAudioFile(media().mp3());
    benchmark::DoNotOptimize(audio.frames);
  }
}

// The engine's side: takes each LOAD and hands the previous asset back.
void applyLoads(zel::CommandRings& rings, zel::TrackAsset*& onDeck) {
  rings.drain([&](const zel::Command& command) {
    if (command.type != zel::LOAD) return;
    if (onDeck) rings.retire(onDeck);
    onDeck = command.asset;
  });
}

void BM_LoaderRequestToPosted(benchmark::State& state) {
  if (!media().ready()) return state.SkipWithError("ffmpeg could not make the track");
  zel::CommandRings rings;
  zel::TrackAsset* onDeck = nullptr;
  zel::TrackLoader loader(rings);
  loader.setLoadSteps(zel::withLibraryLoadSteps(zel::engineLoadSteps()));
  loader.start(1);
  zel::TrackInfo track;
  track.id = 1;
  track.path = media().mp3();
  if (state.range(0) != 0) track.analysisPath = media().datPath();
  for (auto _ : state) {
    zel::loadTrack(loader, 0, track);
    std::vector<zel::TrackLoader::LoadResult> results;
    while (results.empty()) {
      results = loader.poll();
      if (results.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.PauseTiming();
    if (!results[0].ok) state.SkipWithError(results[0].error.c_str());
    applyLoads(rings, onDeck);
    loader.poll();  // frees the asset the engine gave back
    state.ResumeTiming();
  }
}

void BM_LoaderPrepareToReady(benchmark::State& state) {
  if (!media().ready()) return state.SkipWithError("ffmpeg could not make the track");
  zel::CommandRings rings;
  zel::TrackLoader loader(rings);
  loader.start(1);
  for (auto _ : state) {
    const uint64_t token = loader.prepareClip(0, media().mp3());
    zel::TrackLoader::PreparedLoad load = loader.preparedLoad(token);
    while (load.state == zel::TrackLoader::kPreparedPending) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      load = loader.preparedLoad(token);
    }
    state.PauseTiming();
    if (load.state != zel::TrackLoader::kPreparedReady) state.SkipWithError(load.error.c_str());
    loader.releasePrepared(token);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_LoaderDecodeAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LoaderRequestToPosted)
    ->ArgName("analysis")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_LoaderPrepareToReady)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
