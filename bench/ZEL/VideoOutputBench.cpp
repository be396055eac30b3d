// The video output's costs: decoding a 1080p60 H.264 frame and converting it
// for the screen (aim under 8 ms on one core, half the frame period), four
// 1080p30 lanes prepared at once (memory and CPU reported) and applying a
// batch of 16 intents on the GUI thread.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <chrono>
#include <thread>
#include <vector>

#include "../PeakMemory.h"
#include "ZEL/AppRig.h"
#include "ZEL/video/VideoOutput.h"
#include "bench/ZEL/OffscreenApp.h"
#include "engine/decode/MediaTools.h"
#include "platform/media/VideoFileReader.h"
#include "support/TestFolders.h"

namespace {

// The clip is synthesised by ffmpeg, so the benchmarks need ffmpeg with libx264 at run time but no
// stored media. With -g 30 a keyframe comes at least every 30 frames. The result is false when the
// command fails.
bool makeClip(const std::filesystem::path& path, const char* size, int rate, double seconds) {
  return zel::test::runQuietly("ffmpeg -v error -y -f lavfi -i testsrc2=s=" + std::string(size) +
                               ":r=" + std::to_string(rate) + ":d=" + std::to_string(seconds) +
                               " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 " +
                               path.string());
}

// User plus system time of the whole process, so work on decoder and worker threads counts as
// well. Only the difference between two calls is meaningful.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_DecodeAndConvertFrame1080p60(benchmark::State& state) {
  zel::test::TempDir dir;
  const auto clip = dir / "clip.mp4";
  if (!makeClip(clip, "1920x1080", 60, 2)) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  zel::platform::VideoFileReader reader;
  // The order matters: the stream is looked up in the opened file, and the decoder is opened for
  // that stream. The first failure stops the chain.
  if (!reader.open(clip.string()).ok() || !reader.findVideoStream() || !reader.openDecoder().ok()) {
    state.SkipWithError("the clip does not open");
    return;
  }
  // One frame at 4 bytes a pixel, 1920 * 1080 * 4 = 8,294,400 bytes, allocated once so that the
  // loop does not time the allocation.
  std::vector<uint8_t> pixels(size_t(1920) * 1080 * 4);
  zel::platform::VideoFrameConverter converter;
  for (auto _ : state) {
    zel::platform::VideoFrame frame;
    zel::platform::MediaStatus status = reader.readFrame(frame);
    // The clip holds only 2 s * 60 = 120 frames and the loop may ask for more. At the end it
    // rewinds and reads again, so that pass also pays for the seek and still delivers a frame.
    if (status.atEnd()) {
      reader.seek(0);
      status = reader.readFrame(frame);
    }
    if (!status.ok() || !converter.toRgb32(frame, pixels.data(), 1920 * 4)) {
      state.SkipWithError("decoding failed");
      return;
    }
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_DecodeAndConvertFrame1080p60)->Unit(benchmark::kMillisecond);

// The source range from 0.2 to 1.8 s lies inside the 2 s clips made here; a shorter clip would
// need other values. The clip id follows the lane, so lane 2 gets "c2".
BridgeVideoIntent intent(uint8_t kind, int64_t lane, const std::string& path) {
  BridgeVideoIntent made;
  made.kind = kind;
  made.lane = lane;
  made.clipId = "c" + std::to_string(lane);
  made.path = path;
  made.sourceSeconds = 0.2;
  made.sourceOutSeconds = 1.8;
  made.rate = 1.0;
  return made;
}

// Runs the event loop while it waits, up to 10,000 rounds with a 1 ms sleep each, so at least 10 s
// before it gives up. The count covers all reports the bridge holds, not just new ones.
bool waitForReports(const zel::test::RecordingBridge& bridge, size_t count) {
  for (int tries = 0; tries < 10000 && bridge.videoReports.size() < count; ++tries) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return bridge.videoReports.size() >= count;
}

void BM_PrepareFourLanes1080p30(benchmark::State& state) {
  zel::bench::ensureApplication();
  zel::test::TempDir dir;
  const auto clip = dir / "clip.mp4";
  if (!makeClip(clip, "1920x1080", 30, 2)) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  zel::test::AppRigBase rig;
  double peakMiB = 0;
  double cpu = 0;
  for (auto _ : state) {
    // A new bridge for each pass starts without reports, so waiting for four means the four lanes
    // of this pass.
    zel::test::RecordingBridge bridge;
    zel::bench::PeakMemory memory;
    const double cpuBefore = cpuSeconds();
    {
      // The inner scope destroys the output before the CPU time is read, so teardown is part of
      // the reported cost.
      zel::VideoOutput output(bridge, rig.settings);
      std::vector<BridgeVideoIntent> batch;
      for (int64_t lane = 0; lane < 4; ++lane) batch.push_back(intent(0, lane, clip.string()));
      output.apply(batch);
      if (!waitForReports(bridge, 4)) state.SkipWithError("the lanes did not get ready");
      // Read while the output and its four lanes still exist. The counter keeps the highest pass,
      // whereas the CPU counter is a mean.
      peakMiB = std::max(peakMiB, memory.mibAboveStart());
    }
    cpu += cpuSeconds() - cpuBefore;
    QCoreApplication::processEvents();
  }
  state.counters["peak_MiB"] = peakMiB;
  state.counters["cpu_s_per_prepare"] = cpu / double(state.iterations());
}
BENCHMARK(BM_PrepareFourLanes1080p30)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ApplySixteenIntents(benchmark::State& state) {
  zel::bench::ensureApplication();
  zel::test::TempDir dir;
  const auto clip = dir / "clip.mp4";
  if (!makeClip(clip, "64x36", 25, 2)) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  zel::test::AppRigBase rig;
  zel::test::RecordingBridge bridge;
  zel::VideoOutput output(bridge, rig.settings);
  std::vector<BridgeVideoIntent> prepare;
  for (int64_t lane = 0; lane < 4; ++lane) prepare.push_back(intent(0, lane, clip.string()));
  output.apply(prepare);
  if (!waitForReports(bridge, 4)) {
    state.SkipWithError("the lanes did not get ready");
    return;
  }
  // Three rounds over four lanes give 12 intents of kind 2, and the loop below adds four of kind
  // 3, 16 in all.
  std::vector<BridgeVideoIntent> batch;
  for (int round = 0; round < 3; ++round) {
    for (int64_t lane = 0; lane < 4; ++lane) batch.push_back(intent(2, lane, clip.string()));
  }
  // Here the loop value goes into the output field: all four intents name lane 0 and differ only
  // in their output, 0 to 3.
  for (int64_t lane : {0, 1, 2, 3}) {
    BridgeVideoIntent program = intent(3, 0, "");
    program.output = lane;
    batch.push_back(program);
  }
  for (auto _ : state) {
    output.apply(batch);
    state.PauseTiming();
    // Drained with the timer paused, so the figure covers the apply call alone.
    output.presentation().drain();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ApplySixteenIntents)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// Runs after every window update and route change: the key built from the
// display and route, the profile read from the settings. Aim: under 100 µs.
void BM_RefreshSyncProfile(benchmark::State& state) {
  zel::bench::ensureApplication();
  zel::test::AppRigBase rig;
  zel::test::RecordingBridge bridge;
  zel::VideoOutput output(bridge, rig.settings);
  // The route must be set before the loop, which changes its signature in place.
  output.audioSyncRoute =
      zel::VideoSyncAudioRoute{QStringLiteral("usb-1"), 48000, 256, 2, QStringLiteral("external")};
  output.audioSyncName = QStringLiteral("USB Audio");
  output.refreshSyncProfile();
  output.setPaDelayMilliseconds(20);  // a stored profile to read
  bool other = false;
  for (auto _ : state) {
    // Alternating routes, so each pass selects and loads a profile.
    output.audioSyncRoute->routingSignature =
        other ? QStringLiteral("split:pa1:booth0") : QStringLiteral("external");
    // The flag starts false, so the first pass keeps "external" from the setup and the switching
    // begins with the second.
    other = !other;
    output.refreshSyncProfile();
  }
}
BENCHMARK(BM_RefreshSyncProfile)->Unit(benchmark::kMicrosecond);

}  // namespace
