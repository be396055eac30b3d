// The desktop audio device over the real PortAudio backend, driven in real
// time by a JACK server with the dummy driver.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/device/AudioDevice.h"
#include "platform/audio/PortAudioSystem.h"
#include "support/JackServer.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// Counts what the I/O thread asks of the engine.
struct CountingTarget final : AudioRenderTarget {
  void prepare(double rate, int) override { preparedRate = rate; }
  // The master buffer is interleaved stereo, so it holds 2 * frames floats. It is filled with
  // silence, and the counters are atomic because the test thread polls them while the stream runs.
  void renderStereo(float* master, int frames) override {
    std::fill_n(master, 2 * frames, 0.0f);
    stereoFrames.fetch_add(frames);
    stereoCalls.fetch_add(1);
    lastFrames.store(frames);
    // Load and store are two separate steps, which is enough for a minimum and maximum as long as
    // a single thread renders. The tests read both after stop().
    if (frames < fewestFrames.load()) fewestFrames.store(frames);
    if (frames > mostFrames.load()) mostFrames.store(frames);
  }
  // Counts into channelFrames and leaves the stereo counters alone, so a test can tell from the
  // counters which of the two render calls the device chose.
  void renderChannels(float* master, float* channels, int channelCount, int frames) override {
    std::fill_n(master, 2 * frames, 0.0f);
    std::fill_n(channels, channelCount * frames, 0.0f);
    deckChannels.store(channelCount);
    channelFrames.fetch_add(frames);
  }
  bool isIdleForRouting() const override { return true; }
  double deckAudibleSeconds(int) const override { return 0.0; }
  void timecodeJog(int, const TimecodeMotion&) override { timecodeSlices.fetch_add(1); }
  void releaseJog(int) override {}
  int pendingCommands() const override { return 0; }
  bool readSnapshot(EngineSnapshot& out) const override {
    out = EngineSnapshot{};
    return true;
  }

  // Polls one of this target's counters until it reaches the wanted total, and returns whether it
  // did. The counter is read once more at the end, so a count that arrives just at the deadline
  // still passes. The counters are not reset between starts, so a caller that wants new activity
  // adds to a value it read earlier.
  bool waitFor(const std::atomic<int64_t>& counter, int64_t wanted) const {
    const auto deadline = std::chrono::steady_clock::now() +
                          10s;  // a loaded CI machine may be slow; done waits end early
    while (counter.load() < wanted && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    return counter.load() >= wanted;
  }

  // Not atomic like the counters: the test that reads it does so between openTarget() and start().
  double preparedRate = 0;
  std::atomic<int64_t> stereoFrames{0};
  std::atomic<int64_t> stereoCalls{0};
  std::atomic<int> lastFrames{0};
  // Starts at the largest value so that the first callback sets it; with 0 the minimum could not
  // move.
  std::atomic<int> fewestFrames{INT32_MAX};
  std::atomic<int> mostFrames{0};
  std::atomic<int64_t> channelFrames{0};
  std::atomic<int64_t> timecodeSlices{0};
  std::atomic<int> deckChannels{0};
};

TEST(AudioDeviceThreaded, EightJackOutputsGivePerDeckPairsAndDuplexInput) {
  // Declared before the device, so it is destroyed after it and the server is still there while
  // the device shuts down.
  test::JackServer server({.playbackPorts = 8, .capturePorts = 2});
  ZEL_REQUIRE_JACK(server);
  AudioDevice device(std::make_unique<platform::PortAudioSystem>(platform::PortAudioHost::Jack));
  CountingTarget target;
  ASSERT_TRUE(device.openTarget(target)) << device.lastError();
  const AudioDeviceInfo info = device.info();
  EXPECT_EQ(info.backend, "PortAudio/JACK");
  EXPECT_EQ(info.outputChannels, 8u);
  EXPECT_EQ(info.sampleRate, 48000.0);
  EXPECT_EQ(target.preparedRate, 48000.0);
  EXPECT_EQ(device.routeUid(), "JACK Audio Connection Kit:system");
  EXPECT_TRUE(device.inputEnabled());
  EXPECT_EQ(device.inputChannelCount(), 2u);

  device.setTimecodeEnabled(true);
  ASSERT_TRUE(device.start()) << device.lastError();
  EXPECT_TRUE(target.waitFor(target.channelFrames, 4 * 256));
  EXPECT_TRUE(target.waitFor(target.timecodeSlices, 4));
  EXPECT_TRUE(device.stop());
  // With eight outputs the device must ask for separate channels, and the stereo count of 0 shows
  // that it didn't also render a master mix.
  EXPECT_EQ(target.deckChannels.load(), 8);
  EXPECT_EQ(target.stereoFrames.load(), 0);
  EXPECT_GT(device.worstCallbackMs(), 0.0);
  device.close();
}

TEST(AudioDeviceThreaded, TwoJackOutputsWithoutCaptureOpenOutputOnly) {
  test::JackServer server({.playbackPorts = 2, .capturePorts = 0});
  ZEL_REQUIRE_JACK(server);
  AudioDevice device(std::make_unique<platform::PortAudioSystem>(platform::PortAudioHost::Jack));
  CountingTarget target;
  ASSERT_TRUE(device.openTarget(target)) << device.lastError();
  EXPECT_FALSE(device.inputEnabled());
  device.setTimecodeEnabled(true);
  ASSERT_TRUE(device.start()) << device.lastError();
  // Waiting for 1024 rendered frames gives the zero checks below their meaning: callbacks did run
  // with timecode switched on, yet no input slice was handed over.
  EXPECT_TRUE(target.waitFor(target.stereoFrames, 4 * 256));
  EXPECT_TRUE(device.stop());
  EXPECT_EQ(target.timecodeSlices.load(), 0);
  EXPECT_EQ(target.channelFrames.load(), 0);
}

// The device reports the server's period and renders one period per callback.
TEST(AudioDeviceThreaded, JackPeriodIsTheBufferSizeAndOneCallbackRendersOnePeriod) {
  for (int period : {128, 512}) {
    SCOPED_TRACE(period);
    test::JackServer server({.periodFrames = period, .playbackPorts = 2, .capturePorts = 0});
    ZEL_REQUIRE_JACK(server);
    AudioDevice device(std::make_unique<platform::PortAudioSystem>(platform::PortAudioHost::Jack));
    CountingTarget target;
    ASSERT_TRUE(device.openTarget(target)) << device.lastError();
    EXPECT_EQ(device.info().framesPerBuffer, static_cast<uint32_t>(period));
    EXPECT_EQ(device.info().smallBuffer, period <= 512);
    EXPECT_GE(device.outputLatencyFrames(), period);
    ASSERT_TRUE(device.start()) << device.lastError();
    EXPECT_TRUE(target.waitFor(target.stereoCalls, 8));
    EXPECT_TRUE(device.stop());
    // The smallest and largest request both equal the period, so no callback was split or merged.
    // They are read after stop(), when the counters have settled.
    EXPECT_EQ(target.fewestFrames.load(), period);
    EXPECT_EQ(target.mostFrames.load(), period);
    device.close();
  }
}

// A period changed while the stream runs (jack_bufsize) is what the device
// renders and reports from then on.
TEST(AudioDeviceThreaded, JackPeriodChangeIsFollowed) {
  test::JackServer server({.periodFrames = 256, .playbackPorts = 2, .capturePorts = 0});
  ZEL_REQUIRE_JACK(server);
  AudioDevice device(std::make_unique<platform::PortAudioSystem>(platform::PortAudioHost::Jack));
  CountingTarget target;
  ASSERT_TRUE(device.openTarget(target)) << device.lastError();
  ASSERT_TRUE(device.start()) << device.lastError();
  // Lets the stream run at the old period first, so that the change really meets a running stream.
  ASSERT_TRUE(target.waitFor(target.stereoCalls, 4));
  EXPECT_EQ(device.info().framesPerBuffer, 256u);
  ASSERT_EQ(std::system("jack_bufsize 128 >/dev/null 2>&1"), 0);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // waitFor() doesn't fit here: it waits for a 64-bit counter to reach a total, while this waits
  // for the latest request size to become exactly 128.
  while (target.lastFrames.load() != 128 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(target.lastFrames.load(), 128);
  EXPECT_EQ(device.info().framesPerBuffer, 128u);
  // Eight more periods must arrive after the change, which shows that the stream goes on and
  // didn't stop after one callback of the new size.
  const int64_t before = target.stereoFrames.load();
  EXPECT_TRUE(target.waitFor(target.stereoFrames, before + 8 * 128));
  EXPECT_TRUE(device.stop());
  EXPECT_EQ(target.lastFrames.load(), 128);
}

// Polls because the loss is noticed some time after the kill. The flag is read again after the
// loop, so the result is the state at return and not the reason the loop ended.
bool waitUntilLost(AudioDevice& device) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!device.streamLost() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  return device.streamLost();
}

// A killed server: the device says its stream is lost, stops and closes
// within a deadline, and opens again on the restarted server; killed again,
// the device is destroyed (quitting) within the deadline too. Exit codes name
// the step that failed. Its own process: PortAudio, once its JACK server
// died, is kept with that server's device list for the process's life.
int killAndRestartServerUnderARunningDevice() {
  const test::JackServerOptions options{
      .periodFrames = 1024, .playbackPorts = 2, .capturePorts = 0};
  test::JackServer server(options);
  if (!server.running()) return 0;  // no server here: nothing to show
  CountingTarget target;
  // Held by pointer so that the last step can time the destructor through reset(). As it is
  // declared after the server and the target, it is also the first to go on every early return.
  auto device = std::make_unique<AudioDevice>(
      std::make_unique<platform::PortAudioSystem>(platform::PortAudioHost::Jack));
  // The steps run from left to right and stop at the first failure, so start() isn't tried on a
  // device that did not open.
  if (!device->openTarget(target) || !device->start() || !target.waitFor(target.stereoCalls, 4))
    return 2;
  if (device->streamLost()) return 3;
  server.kill();
  if (!waitUntilLost(*device)) return 4;  // the dead server went unnoticed
  auto began = std::chrono::steady_clock::now();
  // The result is ignored because the server is already dead; what counts is that both calls
  // return within ten seconds and the device no longer says it is running.
  device->stop();
  device->close();
  if (std::chrono::steady_clock::now() - began > 10s || device->isRunning()) return 5;
  server.restart(options);
  if (!server.running()) return 0;
  // The target still holds the calls from before the kill, so four new ones are counted from here.
  // Without this the wait would succeed at once on the old count.
  const int64_t before = target.stereoCalls.load();
  if (!device->openTarget(target) || !device->start()) return 6;
  if (!target.waitFor(target.stereoCalls, before + 4) || device->streamLost()) return 7;
  server.kill();
  if (!waitUntilLost(*device)) return 8;
  began = std::chrono::steady_clock::now();
  device.reset();
  return std::chrono::steady_clock::now() - began > 10s ? 9 : 0;
}

TEST(AudioDeviceThreaded, AKilledJackServerIsNoticedNeverBlocksAndComesBackWhenRestarted) {
  // This style starts the test binary anew for the child process instead of running on in a plain
  // fork, which matters where other tests have already created threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The step number becomes the child's exit code. _Exit ends the process without static
  // destructors or exit handlers, so nothing after the last step can block or change that code.
  EXPECT_EXIT(std::_Exit(killAndRestartServerUnderARunningDevice()), testing::ExitedWithCode(0),
              "");
}

TEST(AudioDeviceThreaded, NoJackServerAndNoAlsaDeviceReportsNoDefaultOutput) {
  // A JACK name nobody serves; ALSA is not asked.
  setenv("JACK_DEFAULT_SERVER", "zel-test-nobody", 1);
  // Keeps the JACK client library from starting a server by itself, which would give the test an
  // output device after all. Both variables are set before the audio system is made.
  setenv("JACK_NO_START_SERVER", "1", 1);
  AudioDevice device(std::make_unique<platform::PortAudioSystem>(platform::PortAudioHost::Jack));
  CountingTarget target;
  EXPECT_FALSE(device.openTarget(target));
  EXPECT_EQ(device.lastError(), "the system reports no default output device");
}

}  // namespace
}  // namespace zel
