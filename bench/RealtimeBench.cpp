// Real time with key lock, as a DJ plays it: N key-locked decks at a tempo of
// 1.06 play a real decoded track on a JACK server with the dummy driver
// (started here, period 128 or 256 frames) for ZEL_BENCH_SECONDS (default 60)
// seconds, with a seek or a hot-cue jump every two seconds. Reported: the
// worst and the 99.9th-percentile callback as a fraction of the period
// ("worst", "p999"), the mean, and the xruns the server counted. The server
// asks for real-time scheduling; the label says whether it got it (a server
// without it is preempted by anything else the machine runs, and counts
// xruns that say nothing of the engine).
//
// Four decks at 128 frames, key lock off and on, rendered inline and on three
// render workers one after the other on the same server: the same figures
// for each ("inline_worst", "pooled_worst", ...).
//
// Sixteen key-locked synced decks started together (PLAY on all of them in
// one callback) at 256 frames, again and again: the worst callback and the
// xruns within a second of each start ("start_worst", "start_xruns").
//
// Beside it, the same engine rendering offline, each callback timed over
// several runs, and one deck's cost with key lock at 128- and 512-frame blocks:
// mean, 99.9th percentile and worst block in microseconds, the mean of the
// slowest quarter ("burst_block"), and the first block after a seek
// ("reset_mean", "reset_max").
#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/TrackAsset.h"
#include "engine/decode/AudioFileLoader.h"
#include "engine/decode/FfmpegDecoder.h"
#include "engine/device/AudioDevice.h"
#include "engine/source/Int16Source.h"
#include "platform/audio/PortAudioSystem.h"
#include "tests/engine/decode/MediaTools.h"
#include "tests/support/JackServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000;
constexpr double kTempo = 1.06;
constexpr double kTrackSeconds = 120;

int benchSeconds() {
  const char* text = std::getenv("ZEL_BENCH_SECONDS");
  const int seconds = text ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 60;
}

// Pink noise, a bass line and chords, encoded to MP3 by the ffmpeg program
// and decoded by ZEL's own decoder.
const zel::DecodedAudio& decodedTrack() {
  static const zel::DecodedAudio track = [] {
    std::string folder = (fs::temp_directory_path() / "zel-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return zel::DecodedAudio::failure("no temporary folder");
    const std::string mp3 = folder + "/track.mp3";
    const std::string seconds = std::to_string(kTrackSeconds);
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i \"anoisesrc=color=pink:amplitude=0.15:duration=" + seconds +
        ":sample_rate=44100\" -f lavfi -i \"sine=frequency=55:duration=" + seconds +
        ":sample_rate=44100\" -f lavfi -i \"sine=frequency=440:duration=" + seconds +
        ":sample_rate=44100\" -filter_complex \"[1][2]amerge=inputs=2,volume=0.4[tones];"
        "[0][tones]amix=inputs=2:normalize=0,aformat=channel_layouts=stereo\" "
        "-c:a libmp3lame -b:a 256k " +
        mp3;
    zel::setPathDecoder(zel::decodeFileWithFfmpeg);
    zel::DecodedAudio decoded = zel::test::runQuietly(command)
                                    ? zel::decodeAudioFile(mp3)
                                    : zel::DecodedAudio::failure("ffmpeg could not make the track");
    fs::remove_all(folder);
    return decoded;
  }();
  return track;
}

std::unique_ptr<zel::TrackAsset> trackAsset(int id) {
  const zel::DecodedAudio& audio = decodedTrack();
  auto asset = std::make_unique<zel::TrackAsset>();
  asset->trackId = id;
  asset->source = std::make_unique<zel::Int16Source>(audio.samples, audio.sampleRate);
  return asset;
}

// The bench track with a beat grid at `bpm` over its whole length.
std::unique_ptr<zel::TrackAsset> griddedTrackAsset(int id, double bpm) {
  auto asset = trackAsset(id);
  std::vector<zel::Beat> beats;
  for (int beat = 0; beat * 60.0 / bpm < kTrackSeconds; ++beat) {
    beats.push_back({beat * 60.0 / bpm, bpm, static_cast<uint16_t>(beat % 4 + 1)});
  }
  asset->grid = zel::BeatGrid(std::move(beats));
  return asset;
}

// Threads of a process that run under a real-time policy.
int realtimeThreads(pid_t pid) {
  int count = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const int policy = sched_getscheduler(std::atoi(task.path().filename().c_str()));
    if (policy == SCHED_FIFO || policy == SCHED_RR) ++count;
  }
  return count;
}

// A dummy-driver server that asks for real-time scheduling (unless
// ZEL_BENCH_REALTIME is 0, to compare), or one without it when such a server
// cannot start at all.
std::unique_ptr<zel::test::JackServer> startServer(int period) {
  zel::test::JackServerOptions options{
      .periodFrames = period, .playbackPorts = 2, .capturePorts = 0};
  const char* wanted = std::getenv("ZEL_BENCH_REALTIME");
  options.realtime = wanted == nullptr || std::string(wanted) != "0";
  auto server = std::make_unique<zel::test::JackServer>(options);
  if (server->running() || !options.realtime) return server;
  server.reset();
  options.realtime = false;
  return std::make_unique<zel::test::JackServer>(options);
}

// Says in the output whether the server's threads got real-time scheduling,
// and how many of the bench's threads ran under it while it played.
void reportScheduling(benchmark::State& state, const zel::test::JackServer& server,
                      int benchThreads) {
  const int serverThreads = realtimeThreads(server.pid());
  state.SetLabel(serverThreads > 0 ? "realtime server" : "non-realtime server");
  state.counters["rt_server_threads"] = serverThreads;
  state.counters["rt_bench_threads"] = benchThreads;
}

// Durations in ms, sorted: the value below which `share` of them lie.
double percentile(const std::vector<double>& sorted, double share) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<size_t>(share * static_cast<double>(sorted.size() - 1));
  return sorted[index];
}

// The engine as the device drives it, timing every render into a list sized
// beforehand (the I/O thread only writes; the bench reads after stop).
class TimedTarget final : public zel::AudioRenderTarget {
 public:
  TimedTarget(zel::Engine& engine, size_t capacity) : engine_(engine), ms_(capacity) {}

  void prepare(double sampleRate, int maxFrames) override {
    engine_.prepare(sampleRate, maxFrames);
  }
  void renderStereo(float* master, int frames) override {
    const auto began = Clock::now();
    engine_.renderStereo(master, frames);
    record(began);
  }
  void renderChannels(float* master, float* channels, int count, int frames) override {
    const auto began = Clock::now();
    engine_.renderChannels(master, channels, count, frames);
    record(began);
  }
  bool isIdleForRouting() const override { return engine_.isIdleForRouting(); }
  double deckAudibleSeconds(int deck) const override { return engine_.deckAudibleSeconds(deck); }
  void timecodeJog(int, const zel::TimecodeMotion&) override {}
  void releaseJog(int deck) override { engine_.releaseJog(deck); }
  int pendingCommands() const override { return engine_.pendingCommands(); }
  bool readSnapshot(zel::EngineSnapshot& out) const override { return engine_.readSnapshot(out); }

  std::vector<double> sortedDurations() const {
    std::vector<double> sorted(ms_.begin(), ms_.begin() + static_cast<ptrdiff_t>(count_.load()));
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
  // Callbacks timed so far; one of them; the longest among [from, to).
  size_t count() const { return count_.load(std::memory_order_acquire); }
  double at(size_t index) const { return index < count() ? ms_[index] : 0.0; }
  double worstBetween(size_t from, size_t to) const {
    to = std::min(to, count());
    return from < to ? *std::max_element(ms_.begin() + static_cast<ptrdiff_t>(from),
                                         ms_.begin() + static_cast<ptrdiff_t>(to))
                     : 0.0;
  }

 private:
  void record(Clock::time_point began) {
    const size_t at = count_.load(std::memory_order_relaxed);
    if (at >= ms_.size()) return;
    ms_[at] = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    count_.store(at + 1, std::memory_order_release);
  }

  zel::Engine& engine_;
  std::vector<double> ms_;
  std::atomic<size_t> count_{0};
};

// The server's own count of xruns, through a client of the bench.
class XrunCounter {
 public:
  XrunCounter() {
    client_ = jack_client_open("zel-bench-xruns", JackNoStartServer, nullptr);
    if (!client_) return;
    jack_set_xrun_callback(client_, &XrunCounter::onXrun, this);
    jack_activate(client_);
  }
  ~XrunCounter() {
    if (client_) jack_client_close(client_);
  }
  int count() const { return count_.load(); }

 private:
  static int onXrun(void* self) {
    static_cast<XrunCounter*>(self)->count_.fetch_add(1);
    return 0;
  }
  jack_client_t* client_ = nullptr;
  std::atomic<int> count_{0};
};

// Decks at the bench tempo, key lock on or off, each at its own place with
// hot cue 0 there.
void loadDecks(zel::Engine& engine, int producer, int decks, bool keylock,
               std::vector<std::unique_ptr<zel::TrackAsset>>& assets) {
  for (int deck = 0; deck < decks; ++deck) {
    assets.push_back(trackAsset(deck + 1));
    zel::Command load = zel::makeCommand(zel::LOAD, deck);
    load.asset = assets.back().get();
    engine.commands().post(producer, load);
    engine.commands().post(producer, zel::makeCommand(zel::SET_PLAYHEAD, deck, 44100.0 * deck));
    engine.commands().post(producer, zel::makeCommand(zel::SET_HOT_CUE, deck, 0));
    engine.commands().post(producer, zel::makeCommand(zel::SET_KEYLOCK, deck, keylock ? 1 : 0));
    engine.commands().post(producer, zel::makeCommand(zel::SET_RATE, deck, kTempo));
  }
}

void playDecks(zel::Engine& engine, int producer, int decks) {
  std::vector<zel::Command> batch;
  for (int deck = 0; deck < decks; ++deck) batch.push_back(zel::makeCommand(zel::PLAY, deck));
  engine.commands().postBatch(producer, batch.data(), static_cast<int>(batch.size()));
}

// The seek or cue jump a run makes on one of its decks at each tick.
zel::Command jumpAt(int tick, int decks) {
  const int deck = tick % decks;
  return tick % 2 ? zel::makeCommand(zel::SET_PLAYHEAD, deck, 44100.0 * (7 * tick % 90))
                  : zel::makeCommand(zel::JUMP_HOT_CUE, deck, 0);
}

// What one run on the JACK server gave: callbacks as fractions of the period.
struct JackRun {
  double worst = 0;
  double p999 = 0;
  double mean = 0;
  int xruns = 0;
  size_t callbacks = 0;
  int workers = 0;
  int realtimeThreads = 0;  // of the bench process while it plays
  bool ok = false;
  std::string failure;
};

// `decks` decks at the bench tempo play for `seconds` on the running server,
// with a seek or cue jump every two seconds, rendered by an engine with
// `workers` render workers (-1: the engine's default).
JackRun runDecksOnJack(int period, int decks, bool keylock, int workers, int seconds) {
  JackRun run;
  auto engine = std::make_unique<zel::Engine>();
  if (workers >= 0) engine->setRenderWorkers(workers);
  const int producer = engine->commands().acquireProducer();
  TimedTarget target(*engine, static_cast<size_t>(seconds + 5) * 48000 / 32);
  zel::AudioDevice device(
      std::make_unique<zel::platform::PortAudioSystem>(zel::platform::PortAudioHost::Jack));
  if (!device.openTarget(target)) {
    run.failure = device.lastError();
    return run;
  }
  std::vector<std::unique_ptr<zel::TrackAsset>> assets;
  loadDecks(*engine, producer, decks, keylock, assets);
  playDecks(*engine, producer, decks);
  XrunCounter xruns;
  if (!device.start()) {
    run.failure = device.lastError();
    return run;
  }
  run.realtimeThreads = realtimeThreads(getpid());
  for (int tick = 1; tick <= seconds / 2; ++tick) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    engine->commands().post(producer, jumpAt(tick, decks));
  }
  device.stop();
  const std::vector<double> sorted = target.sortedDurations();
  const double periodMs = 1000.0 * period / kRate;
  double sum = 0;
  for (double ms : sorted) sum += ms;
  run.worst = sorted.empty() ? 0 : sorted.back() / periodMs;
  run.p999 = percentile(sorted, 0.999) / periodMs;
  run.mean = sorted.empty() ? 0 : sum / static_cast<double>(sorted.size()) / periodMs;
  run.xruns = xruns.count();
  run.callbacks = sorted.size();
  run.workers = engine->renderWorkers();
  run.ok = true;
  device.close();
  engine->stopAndReleaseAll();
  return run;
}

// range(0): JACK period in frames; range(1): key-locked decks.
void BM_JackKeyLockedDecks(benchmark::State& state) {
  const auto period = static_cast<int>(state.range(0));
  const auto decks = static_cast<int>(state.range(1));
  const int seconds = benchSeconds();
  if (!decodedTrack().ok) return state.SkipWithError("the bench track could not be made");
  for (auto _ : state) {
    const auto server = startServer(period);
    if (!server->running()) return state.SkipWithError(server->failure().c_str());
    const JackRun run = runDecksOnJack(period, decks, true, -1, seconds);
    if (!run.ok) return state.SkipWithError(run.failure.c_str());
    reportScheduling(state, *server, run.realtimeThreads);
    state.counters["worst"] = run.worst;
    state.counters["p999"] = run.p999;
    state.counters["mean"] = run.mean;
    state.counters["xruns"] = run.xruns;
    state.counters["callbacks"] = static_cast<double>(run.callbacks);
    state.counters["workers"] = run.workers;
  }
}
BENCHMARK(BM_JackKeyLockedDecks)
    ->ArgsProduct({{128, 256}, {4, 8, 16}})
    ->ArgNames({"period", "decks"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Four decks at a 128-frame period on one real-time JACK server, key lock off
// (range(0) 0) or on (1), rendered by the audio thread alone ("inline_") and
// then by an engine with three render workers ("pooled_"), one after the
// other in the same run, each for ZEL_BENCH_SECONDS with a seek or cue jump
// every two seconds.
void BM_JackDecksInlineAndPooled(benchmark::State& state) {
  constexpr int kPeriod = 128;
  constexpr int kDecks = 4;
  constexpr int kPoolWorkers = 3;
  const bool keylock = state.range(0) != 0;
  const int seconds = benchSeconds();
  if (!decodedTrack().ok) return state.SkipWithError("the bench track could not be made");
  for (auto _ : state) {
    const auto server = startServer(kPeriod);
    if (!server->running()) return state.SkipWithError(server->failure().c_str());
    int benchThreads = 0;
    for (const int workers : {0, kPoolWorkers}) {
      const JackRun run = runDecksOnJack(kPeriod, kDecks, keylock, workers, seconds);
      if (!run.ok) return state.SkipWithError(run.failure.c_str());
      const std::string lane = workers == 0 ? "inline_" : "pooled_";
      state.counters[lane + "worst"] = run.worst;
      state.counters[lane + "p999"] = run.p999;
      state.counters[lane + "mean"] = run.mean;
      state.counters[lane + "xruns"] = run.xruns;
      state.counters[lane + "rt_threads"] = run.realtimeThreads;
      benchThreads = std::max(benchThreads, run.realtimeThreads);
    }
    reportScheduling(state, *server, benchThreads);
  }
}
BENCHMARK(BM_JackDecksInlineAndPooled)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("keylock")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// range(0): period in frames; range(1): key-locked decks. The engine renders
// offline on its workers as a device would call it. The tracks load and land
// first (0.1 s of stopped decks, "load_worst"), as a DJ loads before pressing
// play; then all decks start in one callback, and a seek or cue jump follows
// each second, for 10 s. The same run goes kEngineRuns times: a callback's
// least wall time over the runs stands for its own cost ("worst",
// "start_worst" for the first 0.1 s after PLAY, "playing_p999" for the rest),
// since on a shared machine preemption rarely hits the same callback in every
// run; "worst_wall_raw" is the most over all runs. Fractions of the period.
constexpr int kEngineRuns = 3;

void BM_EngineKeyLockedCallbacks(benchmark::State& state) {
  const auto period = static_cast<int32_t>(state.range(0));
  const auto decks = static_cast<int>(state.range(1));
  if (!decodedTrack().ok) return state.SkipWithError("the bench track could not be made");
  const int perSecond = static_cast<int>(kRate) / period;
  const auto loading = static_cast<size_t>(perSecond / 10);
  // Least wall time per callback: the loads, then 10 s from PLAY on.
  std::vector<double> least(loading + static_cast<size_t>(10 * perSecond), 1e300);
  double most = 0;
  std::vector<float> out(2 * static_cast<size_t>(period));
  for (auto _ : state) {
    for (int run = 0; run < kEngineRuns; ++run) {
      auto engine = std::make_unique<zel::Engine>();
      engine->prepare(kRate, 2048);
      const int producer = engine->commands().acquireProducer();
      std::vector<std::unique_ptr<zel::TrackAsset>> assets;
      loadDecks(*engine, producer, decks, true, assets);
      for (size_t callback = 0; callback < least.size(); ++callback) {
        if (callback == loading) playDecks(*engine, producer, decks);
        const size_t played = callback - loading;
        if (callback > loading && played % perSecond == 0) {
          engine->commands().post(producer, jumpAt(static_cast<int>(played) / perSecond, decks));
        }
        const auto began = Clock::now();
        engine->renderStereo(out.data(), period);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        least[callback] = std::min(least[callback], ms);
        most = std::max(most, ms);
      }
      engine->stopAndReleaseAll();
    }
  }
  const double periodMs = 1000.0 * period / kRate;
  const auto started = least.begin() + static_cast<ptrdiff_t>(loading);
  const auto startEnd = started + perSecond / 10;
  state.counters["load_worst"] = *std::max_element(least.begin(), started) / periodMs;
  state.counters["start_worst"] = *std::max_element(started, startEnd) / periodMs;
  state.counters["worst"] = *std::max_element(started, least.end()) / periodMs;
  std::vector<double> sorted(started, least.end());
  std::sort(sorted.begin(), sorted.end());
  state.counters["p999"] = percentile(sorted, 0.999) / periodMs;
  std::vector<double> playing(startEnd, least.end());
  std::sort(playing.begin(), playing.end());
  state.counters["playing_p999"] = percentile(playing, 0.999) / periodMs;
  state.counters["worst_wall_raw"] = most / periodMs;
}
BENCHMARK(BM_EngineKeyLockedCallbacks)
    ->Args({128, 4})
    ->Args({256, 16})
    ->ArgNames({"period", "decks"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Sixteen key-locked decks of tempos 118..125.5 BPM, all synced to deck 0,
// stopped at their own places, then started by one batch (so in one callback).
void loadSyncedDecks(zel::Engine& engine, int producer,
                     std::vector<std::unique_ptr<zel::TrackAsset>>& assets) {
  for (int deck = 0; deck < zel::CommandRings::kDeckCount; ++deck) {
    assets.push_back(griddedTrackAsset(deck + 1, 118.0 + 0.5 * deck));
    zel::Command load = zel::makeCommand(zel::LOAD, deck);
    load.asset = assets.back().get();
    engine.commands().post(producer, load);
    engine.commands().post(producer, zel::makeCommand(zel::SET_KEYLOCK, deck, 1));
    engine.commands().post(producer, zel::makeCommand(zel::SET_RATE, deck, kTempo));
    engine.commands().post(producer, zel::makeCommand(zel::SET_SYNC, deck, 1));
  }
  engine.commands().post(producer, zel::makeCommand(zel::SET_SYNC_MASTER, 0, 1));
}

// One command to every deck, its value `first + step * deck`, in one batch.
void postToAllDecks(zel::Engine& engine, int producer, uint16_t type, double first = 0,
                    double step = 0) {
  std::vector<zel::Command> batch;
  for (int deck = 0; deck < zel::CommandRings::kDeckCount; ++deck) {
    batch.push_back(zel::makeCommand(type, deck, first + step * deck));
  }
  engine.commands().postBatch(producer, batch.data(), static_cast<int>(batch.size()));
}

// Callbacks after a start that the warm-up of the stretchers can reach.
constexpr size_t kStartProfileCallbacks = 16;

// range(0): JACK period in frames. A start every three seconds: the decks
// stop and move to new places, and a second later all start together.
void BM_JackSyncedDecksStart(benchmark::State& state) {
  const auto period = static_cast<int>(state.range(0));
  const int starts = std::max(1, benchSeconds() / 3);
  if (!decodedTrack().ok) return state.SkipWithError("the bench track could not be made");
  for (auto _ : state) {
    const auto server = startServer(period);
    if (!server->running()) return state.SkipWithError(server->failure().c_str());
    auto engine = std::make_unique<zel::Engine>();
    const int producer = engine->commands().acquireProducer();
    TimedTarget target(*engine, static_cast<size_t>(3 * starts + 5) * 48000 / 32);
    zel::AudioDevice device(
        std::make_unique<zel::platform::PortAudioSystem>(zel::platform::PortAudioHost::Jack));
    if (!device.openTarget(target)) return state.SkipWithError(device.lastError().c_str());
    std::vector<std::unique_ptr<zel::TrackAsset>> assets;
    loadSyncedDecks(*engine, producer, assets);
    XrunCounter xruns;
    if (!device.start()) return state.SkipWithError(device.lastError().c_str());
    reportScheduling(state, *server, realtimeThreads(getpid()));
    const auto callbacksPerSecond = static_cast<size_t>(kRate / period);
    double worst = 0;
    int startXruns = 0;
    // Per callback after the batch, its duration at each start.
    std::vector<std::vector<double>> afterStart(kStartProfileCallbacks);
    double steadySum = 0;
    size_t steadyCount = 0;
    for (int start = 0; start < starts; ++start) {
      postToAllDecks(*engine, producer, zel::PAUSE);
      postToAllDecks(*engine, producer, zel::SET_PLAYHEAD, 44100.0 * (1.5 + start % 7),
                     44100.0 * 2.3);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const size_t from = target.count();
      const int xrunsBefore = xruns.count();
      postToAllDecks(*engine, producer, zel::PLAY);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      startXruns += xruns.count() - xrunsBefore;
      worst = std::max(worst, target.worstBetween(from, from + callbacksPerSecond));
      for (size_t i = 0; i < afterStart.size(); ++i) afterStart[i].push_back(target.at(from + i));
      for (size_t i = afterStart.size(); i < callbacksPerSecond; ++i)
        steadySum += target.at(from + i);
      steadyCount += callbacksPerSecond - afterStart.size();
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    device.stop();
    const double periodMs = 1000.0 * period / kRate;
    state.counters["start_worst"] = worst / periodMs;
    // The slowest callback of the start, as the median over the starts
    // (against the mean of the rest of the second after them): the engine's
    // own spike, apart from what a busy machine adds now and then.
    double peak = 0;
    for (std::vector<double>& durations : afterStart) {
      std::sort(durations.begin(), durations.end());
      peak = std::max(peak, percentile(durations, 0.5));
    }
    state.counters["start_peak_median"] = peak / periodMs;
    state.counters["playing_mean"] = steadySum / static_cast<double>(steadyCount) / periodMs;
    state.counters["start_xruns"] = startXruns;
    state.counters["starts"] = starts;
    state.counters["xruns"] = xruns.count();
    state.counters["workers"] = engine->renderWorkers();
    device.close();
    engine->stopAndReleaseAll();
  }
}
BENCHMARK(BM_JackSyncedDecksStart)
    ->Arg(256)
    ->ArgName("period")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// range(0): block frames. One key-locked deck at 1.06 for 30 s of audio, with
// a seek every 100 blocks; the block after each seek is counted apart.
void BM_DeckKeyLockBlocks(benchmark::State& state) {
  const auto block = static_cast<int32_t>(state.range(0));
  if (!decodedTrack().ok) return state.SkipWithError("the bench track could not be made");
  for (auto _ : state) {
    zel::Deck deck;
    deck.prepare(block, 0, kRate);
    const std::unique_ptr<zel::TrackAsset> asset = trackAsset(1);
    zel::Command load = zel::makeCommand(zel::LOAD, 0);
    load.asset = asset.get();
    deck.dispatch(load);
    deck.dispatch(zel::makeCommand(zel::SET_KEYLOCK, 0, 1));
    deck.dispatch(zel::makeCommand(zel::SET_RATE, 0, kTempo));
    deck.dispatch(zel::makeCommand(zel::PLAY, 0));
    std::vector<float> out(2 * static_cast<size_t>(block));
    std::vector<double> steady, resets;
    const int blocks = static_cast<int>(30 * kRate / block);
    bool afterSeek = true;
    for (int b = 0; b < blocks; ++b) {
      if (b % 100 == 99) {
        deck.dispatch(zel::makeCommand(zel::SET_PLAYHEAD, 0, 44100.0 * (b % 80)));
        afterSeek = true;
      }
      const auto began = Clock::now();
      deck.render(out.data(), nullptr, block);
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - began).count();
      (afterSeek ? resets : steady).push_back(us);
      afterSeek = false;
      benchmark::DoNotOptimize(out.data());
    }
    std::sort(steady.begin(), steady.end());
    double sum = 0, resetSum = 0;
    for (double us : steady) sum += us;
    for (double us : resets) resetSum += us;
    state.counters["mean_us"] = sum / steady.size();
    state.counters["p999_us"] = percentile(steady, 0.999);
    state.counters["max_us"] = steady.back();
    // At small blocks only about one block in four meets one of the library's
    // bursts; the slowest quarter stands for such a block.
    const size_t quarter = steady.size() * 3 / 4;
    double burstSum = 0;
    for (size_t i = quarter; i < steady.size(); ++i) burstSum += steady[i];
    state.counters["burst_block_us"] = burstSum / static_cast<double>(steady.size() - quarter);
    state.counters["reset_mean_us"] = resetSum / resets.size();
    state.counters["reset_max_us"] = *std::max_element(resets.begin(), resets.end());
    state.counters["block_us"] = 1e6 * block / kRate;
  }
}
BENCHMARK(BM_DeckKeyLockBlocks)->Arg(128)->Arg(512)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
