// Stems: the spectral separation of a six-minute 44.1 kHz stereo track as a
// multiple of real time on one core (goal: 20x or more); SHA-256 of 256 MiB
// beside the sha256sum program on the same file ("xSha256sum", goal: at most
// 1.5); writing and reading that track's stems in the cache; and readStems
// with four ramped gains per 512-frame block, as the deck calls it; and the
// track loader's separateStems to ATTACH_STEMS posted for a three-minute track,
// separated afresh and read back from the stem cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/loader/TrackLoader.h"
#include "engine/stems/Sha256.h"
#include "engine/stems/SpectralSeparator.h"
#include "engine/stems/StemCache.h"
#include "engine/stems/StemSource.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 44100.0;
constexpr int64_t kTrackFrames = static_cast<int64_t>(360 * kRate);
constexpr size_t kHashBytes = size_t{256} << 20;
constexpr int32_t kBlockFrames = 512;

// A bass line, a held chord and clicks over quiet noise.
const std::vector<int16_t>& track() {
  // Built once, on the first call, and shared by the benchmarks. The fixed seed gives the same
  // noise in every run. Callers that time their work fetch it before the loop, or the synthesis
  // would be counted.
  static const std::vector<int16_t> samples = [] {
    std::vector<int16_t> s(static_cast<size_t>(kTrackFrames) * 2);
    std::mt19937 random(1);
    std::uniform_real_distribution<double> noise(-0.02, 0.02);
    for (int64_t f = 0; f < kTrackFrames; ++f) {
      const double t = static_cast<double>(f) / kRate;
      // A click lasts 40 frames (about 0.9 ms) and comes every 22,050 frames, which is twice a
      // second.
      const double click = (f % 22050) < 40 ? 0.4 : 0.0;
      const double tones = 0.2 * std::sin(2 * M_PI * 55 * t) + 0.1 * std::sin(2 * M_PI * 660 * t);
      // The loudest possible sum is 0.2 + 0.1 + 0.4 + 0.02 = 0.72, so the scaled value stays near
      // 23,600 and fits 16 bits. Noise is drawn anew for each channel, so left and right differ
      // slightly while tones and clicks are identical in both.
      s[2 * f] = static_cast<int16_t>((tones + click + noise(random)) * 32767);
      s[2 * f + 1] = static_cast<int16_t>((tones + click + noise(random)) * 32767);
    }
    return s;
  }();
  return samples;
}

const zel::StemBuffers& separatedTrack() {
  // Separates the six-minute track on first use and keeps the result, so the cache and playback
  // benchmarks pay for it once, outside their loops.
  static const zel::StemBuffers stems = [] {
    zel::StemBuffers out;
    zel::SpectralSeparator().separate(track().data(), kTrackFrames, kRate, out, {});
    return out;
  }();
  return stems;
}

void BM_SpectralSeparation(benchmark::State& state) {
  const std::vector<int16_t>& samples = track();
  for (auto _ : state) {
    zel::StemBuffers out;
    benchmark::DoNotOptimize(
        zel::SpectralSeparator().separate(samples.data(), kTrackFrames, kRate, out, {}));
  }
  // Seconds of audio per second of wall time: one 360-second track separated in 18 seconds gives
  // 20.
  state.counters["xRealTime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kTrackFrames / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpectralSeparation)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_Sha256BesideSha256sum(benchmark::State& state) {
  std::vector<uint8_t> bytes(kHashBytes);
  std::mt19937 random(2);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  // The process id keeps two runs on one machine from writing the same file.
  const fs::path file = fs::temp_directory_path() / ("zel-bench-sha-" + std::to_string(getpid()));
  // The unnamed stream closes at the end of this statement, so the file is complete before
  // sha256sum opens it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(zel::sha256Hex(bytes.data(), bytes.size()));
    const auto middle = Clock::now();
    // This span also holds the start of a shell and the reading of the file, while our own hash
    // works on bytes already in memory.
    const int status = std::system(("sha256sum '" + file.string() + "' >/dev/null").c_str());
    const auto end = Clock::now();
    if (status != 0) state.SkipWithError("sha256sum failed");
    ours += std::chrono::duration<double>(middle - start).count();
    theirs += std::chrono::duration<double>(end - middle).count();
  }
  fs::remove(file);
  // Total time of ours over theirs, so lower is better: 0.3 s against 0.2 s gives 1.5.
  state.counters["xSha256sum"] = theirs > 0 ? ours / theirs : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHashBytes));
}
BENCHMARK(BM_Sha256BesideSha256sum)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_StemCacheWriteAndRead(benchmark::State& state) {
  const zel::StemBuffers& stems = separatedTrack();
  const fs::path file =
      fs::temp_directory_path() / ("zel-bench-" + std::to_string(getpid()) + ".zelstem");
  double writing = 0, reading = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!zel::writeStemCache(file.string(), stems)) state.SkipWithError("write failed");
    const auto middle = Clock::now();
    zel::StemBuffers out;
    if (!zel::readStemCache(file.string(), track().data(), kTrackFrames, out, kRate)) {
      state.SkipWithError("read failed");
    }
    writing += std::chrono::duration<double>(middle - start).count();
    // The clock is read before `out` goes out of scope, so freeing the stems is not part of the
    // reading time.
    reading += std::chrono::duration<double>(Clock::now() - middle).count();
  }
  fs::remove(file);
  // The benchmark's own time covers write and read together; these counters give the mean of each.
  state.counters["writeSeconds"] = writing / static_cast<double>(state.iterations());
  state.counters["readSeconds"] = reading / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StemCacheWriteAndRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReadStemsRampedBlock(benchmark::State& state) {
  zel::StemBuffers copy;
  // StemSource is given its buffers by move, so it gets a copy and the shared stems stay intact
  // for other benchmarks.
  copy.stems = separatedTrack().stems;
  copy.frames = kTrackFrames;
  copy.sampleRate = kRate;
  const zel::StemSource source(std::move(copy));
  std::vector<float> out(2 * kBlockFrames);
  // Each gain ends 0.1 below its start, so no stem has a constant gain within the block.
  const float from[4] = {1.0f, 0.8f, 0.6f, 0.4f};
  const float to[4] = {0.9f, 0.7f, 0.5f, 0.3f};
  int64_t start = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(source.readStems(start, out.data(), kBlockFrames, from, to));
    // The track is not a whole number of blocks: the one starting at 15,875,584 has 416 frames
    // left before the end, and the next starts at frame 96. Later passes therefore read at shifted
    // offsets.
    start = (start + kBlockFrames) % kTrackFrames;
  }
}
BENCHMARK(BM_ReadStemsRampedBlock);

constexpr int64_t kLoaderTrackFrames = static_cast<int64_t>(180 * kRate);

// The loader with the three-minute track on deck 0 and an engine that takes
// each LOAD and ATTACH_STEMS, handing the replaced asset back.
class StemsLoaderRig {
 public:
  StemsLoaderRig() : loader_(rings_) {
    zel::LoadSteps steps;
    // Stands in for the file decoder: it ignores the path and copies the first half of the shared
    // track, so the name passed to loadFile needs no file behind it.
    steps.decode = [](const std::string&, int) {
      zel::DecodedAudio audio;
      audio.ok = true;
      audio.sampleRate = kRate;
      audio.samples.assign(track().begin(), track().begin() + 2 * kLoaderTrackFrames);
      audio.frames = kLoaderTrackFrames;
      return audio;
    };
    // Steps and preference are set before start, so the first load already uses them.
    loader_.setLoadSteps(std::move(steps));
    loader_.setSeparatorPreference(0);
    loader_.start(1);
  }

  // Stems replace the plain track, so each separation starts from a fresh load.
  bool loadPlain() {
    if (!loader_.loadFile(0, "three-minutes.wav")) return false;
    std::vector<zel::TrackLoader::LoadResult> results;
    // Results arrive only through poll, so this waits in 200 µs naps until one is there.
    while (results.empty()) {
      results = loader_.poll();
      if (results.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Takes the posted LOAD off the ring, so the fresh asset is on the deck before a separation is
    // requested.
    applyCommands();
    return results[0].ok;
  }

  // From the request to ATTACH_STEMS posted by poll.
  bool separate() {
    if (!loader_.separateStems(0)) return false;
    std::vector<zel::TrackLoader::StemResult> results;
    while (results.empty()) {
      // poll has to run before takeStemResults. The posted ATTACH_STEMS stays in the ring until
      // the next applyCommands, which keeps the swap out of the measured time. The nap can add a
      // little over 200 µs to the result.
      loader_.poll();
      results = loader_.takeStemResults();
      if (results.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return results[0].ok;
  }

  void applyCommands() {
    rings_.drain([&](const zel::Command& command) {
      if (command.type != zel::LOAD && command.type != zel::ATTACH_STEMS) return;
      // The old asset goes back through the ring, since the loader frees it. On the first LOAD
      // there is none to return.
      if (onDeck_) rings_.retire(onDeck_);
      onDeck_ = command.asset;
    });
    loader_.poll();  // frees what the engine handed back
  }

 private:
  // loader_ is built from rings_, so rings_ must be declared first; destruction in reverse order
  // then ends the loader while the rings still exist.
  zel::CommandRings rings_;
  zel::TrackAsset* onDeck_ = nullptr;
  zel::TrackLoader loader_;
};

void BM_SeparateStemsToAttachPosted(benchmark::State& state) {
  const bool cached = state.range(0) != 0;
  const fs::path folder =
      fs::temp_directory_path() / ("zel-bench-stems-" + std::to_string(getpid()));
  zel::setStemCacheDirectory(cached ? folder.string() : std::string());
  StemsLoaderRig rig;
  // One untimed separation fills the cache, so that every timed one can read it back.
  if (cached && !(rig.loadPlain() && rig.separate())) state.SkipWithError("warming failed");
  for (auto _ : state) {
    state.PauseTiming();
    // Takes the ATTACH_STEMS left by the previous separation before the next load. Both steps are
    // paused, so only the separation request and its wait are timed.
    rig.applyCommands();
    if (!rig.loadPlain()) state.SkipWithError("load failed");
    state.ResumeTiming();
    if (!rig.separate()) state.SkipWithError("separation failed");
  }
  zel::setStemCacheDirectory("");
  std::error_code ignored;
  // The error_code overload keeps a failed clean-up from throwing out of the benchmark.
  fs::remove_all(folder, ignored);
}
BENCHMARK(BM_SeparateStemsToAttachPosted)
    ->ArgName("cached")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace
