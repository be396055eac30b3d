// The PortAudio backend against real servers: a JACK server with the dummy
// driver (real-time cycles without a sound card) and ALSA's null PCM.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/audio/BufferFrames.h"
#include "platform/audio/PortAudioOutputUnit.h"
#include "platform/audio/PortAudioSystem.h"
#include "support/AlsaNullConfig.h"
#include "support/ChunkedInputPull.h"
#include "support/JackServer.h"

namespace zel::platform {
namespace {

using namespace std::chrono_literals;

// Records what the render callback sees. The callback writes from the audio side while the test's
// thread reads, hence the atomics. The probe must outlive the unit that holds its address, so
// tests declare it before the unit, which is then destroyed first.
struct CallbackProbe {
  AudioOutputUnit* unit = nullptr;
  std::atomic<int> calls{0};
  std::atomic<uint32_t> frames{0};
  std::atomic<uint32_t> fewestFrames{UINT32_MAX};
  std::atomic<uint32_t> mostFrames{0};
  std::atomic<uint32_t> outputChannels{0};
  std::atomic<int> pullFailures{0};
  // Room for two interleaved channels of 2048 frames, the same maximum that openUnit sets for a
  // slice.
  float input[2 * 2048] = {};
  AudioBuffer inputBuffer{2, 2048, input};
  AudioBufferList inputList{1, &inputBuffer};

  static void render(void* context, uint32_t frameCount, AudioBufferList* output) {
    auto* probe = static_cast<CallbackProbe*>(context);
    uint32_t channels = 0;
    for (uint32_t b = 0; b < output->count; ++b) {
      AudioBuffer& buffer = output->buffers[b];
      channels += buffer.channels;
      // Channels times frames covers both layouts: one interleaved buffer of 2 channels and 256
      // frames has 512 samples, and two single-channel buffers have 256 each.
      for (uint32_t i = 0; i < buffer.channels * frameCount; ++i) buffer.data[i] = 0.0f;
    }
    // The unit is null for a stream without input, which skips the pull, so such a stream records
    // no failure.
    if (probe->unit && probe->unit->pullInput(0, frameCount, probe->inputList) != kAudioOk)
      probe->pullFailures.fetch_add(1);
    probe->outputChannels.store(channels);
    probe->frames.fetch_add(frameCount);
    // A separate load and store are enough, since render alone writes these two values. The fewest
    // starts at the largest value and the most at zero, so the first callback sets both.
    if (frameCount < probe->fewestFrames.load()) probe->fewestFrames.store(frameCount);
    if (frameCount > probe->mostFrames.load()) probe->mostFrames.store(frameCount);
    // Counted last, so a thread that sees this call counted also sees the values stored for it
    // above.
    probe->calls.fetch_add(1);
  }

  bool waitForCalls(int wanted) const {
    const auto deadline = std::chrono::steady_clock::now() +
                          10s;  // a loaded CI machine may be slow; done waits end early
    while (calls.load() < wanted && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    // Reads the count again, so a wait that ran into the deadline returns false unless the last
    // call arrived just then.
    return calls.load() >= wanted;
  }
};

// The status is that of creating the unit or, if that worked, of initialising it. A unit that
// failed to initialise is still handed back, so a test can question it.
struct OpenedUnit {
  std::unique_ptr<AudioOutputUnit> unit;
  AudioStatus status = kAudioOk;
};

// Builds a unit ready to start: input switch, device, slice size, callback and formats are all set
// before initialize, which judges them together. Starting is left to the test.
OpenedUnit openUnit(PortAudioSystem& system, AudioDeviceId device, uint32_t outputs,
                    uint32_t inputs, bool nonInterleaved, CallbackProbe& probe) {
  OpenedUnit opened;
  opened.unit = system.createOutputUnit(opened.status);
  if (!opened.unit) return opened;
  // Both directions use the device's own rate, so no test depends on a rate the server does not
  // run at.
  double rate = 0;
  system.nominalSampleRate(device, rate);
  AudioOutputUnit& unit = *opened.unit;
  unit.enableInput(inputs > 0);
  unit.setDevice(device);
  unit.setMaximumFramesPerSlice(2048);
  // Set before the stream can start, as render reads this pointer without a lock.
  probe.unit = inputs > 0 ? &unit : nullptr;
  unit.setRenderCallback(&CallbackProbe::render, &probe);
  // Two inputs are mapped straight through, channel 0 to 0 and 1 to 1; for any other count the map
  // is empty.
  const int32_t map[2] = {0, 1};
  unit.setFormats({rate, outputs, nonInterleaved}, {rate, inputs, false},
                  std::span<const int32_t>(map, inputs == 2 ? 2 : 0));
  opened.status = unit.initialize();
  return opened;
}

TEST(PortAudioSystemThreaded, JackDummyServerReportsItsPortsAndDrivesDuplexCallbacks) {
  test::JackServer server({.playbackPorts = 8, .capturePorts = 2});
  ZEL_REQUIRE_JACK(server);
  PortAudioSystem system(PortAudioHost::Jack);
  AudioDeviceId device = 0;
  ASSERT_EQ(system.defaultOutputDevice(device), kAudioOk);
  // Success alone does not mean a device was found: id 0 stands for none.
  ASSERT_NE(device, 0u) << "PortAudio does not see the JACK server " << server.name();

  std::vector<uint32_t> streams;
  double rate = 0;
  uint32_t buffer = 0;
  std::string name, uid;
  ASSERT_EQ(system.outputStreamChannels(device, streams), kAudioOk);
  ASSERT_EQ(system.nominalSampleRate(device, rate), kAudioOk);
  ASSERT_EQ(system.bufferFrameSize(device, buffer), kAudioOk);
  ASSERT_EQ(system.deviceName(device, name), kAudioOk);
  ASSERT_EQ(system.deviceUid(device, uid), kAudioOk);
  EXPECT_EQ(streams, std::vector<uint32_t>{8});
  EXPECT_EQ(rate, 48000.0);
  EXPECT_EQ(buffer, 256u);
  EXPECT_EQ(name, "system");
  EXPECT_EQ(uid, "JACK Audio Connection Kit:system");
  EXPECT_EQ(system.backendName(device), "PortAudio/JACK");

  CallbackProbe probe;
  // Eight separate output buffers and two inputs, so render has to add up its channels over the
  // buffers and pull input in the same callback.
  OpenedUnit opened = openUnit(system, device, 8, 2, true, probe);
  ASSERT_EQ(opened.status, kAudioOk);
  uint32_t hardwareInputs = 0;
  ASSERT_EQ(opened.unit->hardwareInputChannels(hardwareInputs), kAudioOk);
  EXPECT_EQ(hardwareInputs, 2u);
  AudioStreamFormat out, in;
  ASSERT_EQ(opened.unit->readFormats(out, in), kAudioOk);
  EXPECT_EQ(out.channels, 8u);
  EXPECT_TRUE(out.nonInterleaved);
  EXPECT_EQ(in.channels, 2u);

  ASSERT_EQ(opened.unit->start(), kAudioOk);
  EXPECT_TRUE(probe.waitForCalls(4));
  // Stops before the counters are read, so they are compared at rest.
  ASSERT_EQ(opened.unit->stop(), kAudioOk);
  EXPECT_EQ(probe.outputChannels.load(), 8u);
  // The server's period is 256 frames, so the total must be whole periods, however many callbacks
  // ran: four give 1024.
  EXPECT_EQ(probe.frames.load() % 256, 0u);
  EXPECT_EQ(probe.pullFailures.load(), 0);
}

// One callback carries exactly one server period, whatever the period is.
TEST(PortAudioSystemThreaded, JackCallbacksFollowTheServerPeriod) {
  // Each period gets its own server, system and probe, so the smallest and largest counts never
  // mix two periods.
  for (int period : {128, 512}) {
    SCOPED_TRACE(period);
    test::JackServer server({.periodFrames = period, .playbackPorts = 2, .capturePorts = 0});
    ZEL_REQUIRE_JACK(server);
    PortAudioSystem system(PortAudioHost::Jack);
    AudioDeviceId device = 0;
    ASSERT_EQ(system.defaultOutputDevice(device), kAudioOk);
    ASSERT_NE(device, 0u);
    uint32_t buffer = 0;
    ASSERT_EQ(system.bufferFrameSize(device, buffer), kAudioOk);
    EXPECT_EQ(buffer, static_cast<uint32_t>(period));

    CallbackProbe probe;
    OpenedUnit opened = openUnit(system, device, 2, 0, false, probe);
    ASSERT_EQ(opened.status, kAudioOk);
    ASSERT_EQ(opened.unit->start(), kAudioOk);
    EXPECT_TRUE(probe.waitForCalls(8));
    ASSERT_EQ(opened.unit->stop(), kAudioOk);
    // The smallest and the largest both equal to the period mean that no callback differed from
    // it; an average could hide one short and one long callback.
    EXPECT_EQ(probe.fewestFrames.load(), static_cast<uint32_t>(period));
    EXPECT_EQ(probe.mostFrames.load(), static_cast<uint32_t>(period));
  }
}

TEST(PortAudioSystemThreaded, JackServerWithTwoOutputsAndNoInputsRefusesInput) {
  test::JackServer server({.playbackPorts = 2, .capturePorts = 0});
  ZEL_REQUIRE_JACK(server);
  PortAudioSystem system(PortAudioHost::Jack);
  AudioDeviceId device = 0;
  ASSERT_EQ(system.defaultOutputDevice(device), kAudioOk);
  ASSERT_NE(device, 0u);

  CallbackProbe duplexProbe;
  // Asks for two inputs from a server that has none. The unit is created, so the refusal has to
  // come from initialize.
  OpenedUnit duplex = openUnit(system, device, 2, 2, true, duplexProbe);
  ASSERT_NE(duplex.unit, nullptr);
  // Starts at a value no answer would give, so the zero below must have been written by the call.
  uint32_t hardwareInputs = 99;
  ASSERT_EQ(duplex.unit->hardwareInputChannels(hardwareInputs), kAudioOk);
  EXPECT_EQ(hardwareInputs, 0u);
  EXPECT_NE(duplex.status, kAudioOk);
  // Lets go of the refused unit before the same device is opened again, this time for output
  // alone.
  duplex.unit.reset();

  CallbackProbe probe;
  OpenedUnit output = openUnit(system, device, 2, 0, false, probe);
  ASSERT_EQ(output.status, kAudioOk);
  ASSERT_EQ(output.unit->start(), kAudioOk);
  EXPECT_TRUE(probe.waitForCalls(2));
  EXPECT_EQ(output.unit->stop(), kAudioOk);
  EXPECT_EQ(probe.outputChannels.load(), 2u);
}

TEST(PortAudioSystemThreaded, AlsaNullDeviceOpensAsStereoAndRenders) {
  test::AlsaNullConfig alsa;
  PortAudioSystem system(PortAudioHost::Alsa);
  AudioDeviceId device = 0;
  ASSERT_EQ(system.defaultOutputDevice(device), kAudioOk);
  if (device == 0) GTEST_SKIP() << "ALSA has no default PCM even with the null configuration";
  std::string uid;
  ASSERT_EQ(system.deviceUid(device, uid), kAudioOk);
  EXPECT_EQ(uid, "ALSA:default");
  EXPECT_EQ(system.backendName(device), "PortAudio/ALSA");
  std::vector<uint32_t> streams;
  ASSERT_EQ(system.outputStreamChannels(device, streams), kAudioOk);
  EXPECT_EQ(streams, std::vector<uint32_t>{2});

  // Runs both output layouts with input. The channel count must be 2 either way, from two buffers
  // of one channel or from one buffer of two.
  for (bool nonInterleaved : {true, false}) {
    SCOPED_TRACE(nonInterleaved ? "non-interleaved" : "interleaved");
    CallbackProbe probe;
    OpenedUnit opened = openUnit(system, device, 2, 2, nonInterleaved, probe);
    ASSERT_EQ(opened.status, kAudioOk);
    ASSERT_EQ(opened.unit->start(), kAudioOk);
    EXPECT_TRUE(probe.waitForCalls(3));
    EXPECT_EQ(opened.unit->stop(), kAudioOk);
    EXPECT_EQ(probe.outputChannels.load(), 2u);
    EXPECT_EQ(probe.pullFailures.load(), 0);
  }
}

// ALSA lets the client choose: every callback has the frames the user set.
TEST(PortAudioSystemThreaded, AlsaCallbacksHaveTheChosenBufferSize) {
  test::AlsaNullConfig alsa;
  // Set before the system exists and kept until the unit is open, so the size query and the
  // opening both happen under the chosen 128.
  setenv(kBufferFramesVariable, "128", 1);
  PortAudioSystem system(PortAudioHost::Alsa);
  AudioDeviceId device = 0;
  ASSERT_EQ(system.defaultOutputDevice(device), kAudioOk);
  if (device == 0) GTEST_SKIP() << "ALSA has no default PCM even with the null configuration";
  uint32_t buffer = 0;
  EXPECT_EQ(system.bufferFrameSize(device, buffer), kAudioOk);
  EXPECT_EQ(buffer, 128u);
  CallbackProbe probe;
  OpenedUnit opened = openUnit(system, device, 2, 0, false, probe);
  // Cleared ahead of the checks below, since a failed ASSERT leaves the test at once and would
  // carry the setting into later tests.
  unsetenv(kBufferFramesVariable);
  ASSERT_EQ(opened.status, kAudioOk);
  ASSERT_EQ(opened.unit->start(), kAudioOk);
  EXPECT_TRUE(probe.waitForCalls(4));
  EXPECT_EQ(opened.unit->stop(), kAudioOk);
  EXPECT_EQ(probe.fewestFrames.load(), 128u);
  EXPECT_EQ(probe.mostFrames.load(), 128u);
}

TEST(PortAudioSystem, UnitRefusesToInitialiseWithoutDeviceOrBeforeSetUp) {
  PortAudioSystem system(PortAudioHost::Alsa);
  AudioStatus status = kAudioOk;
  auto unit = system.createOutputUnit(status);
  ASSERT_NE(unit, nullptr);
  // Id 0 is refused as a device, so the unit still has none when initialize and start are tried.
  EXPECT_NE(unit->setDevice(0), kAudioOk);
  EXPECT_NE(unit->initialize(), kAudioOk);
  EXPECT_NE(unit->start(), kAudioOk);
  // Stopping a unit that never started succeeds, so clean-up code can call stop without knowing
  // how far the set-up got.
  EXPECT_EQ(unit->stop(), kAudioOk);
  AudioBufferList empty;
  EXPECT_NE(unit->pullInput(0, 16, empty), kAudioOk);
}

TEST(PortAudioSystem, ChunkedPullsOfALongCallbackReadEachChunkAtItsOffset) {
  // No device is set and the unit is never started: the test calls process itself, playing the
  // part of the audio callback.
  PortAudioOutputUnit unit;
  test::ChunkedInputPull pull;
  pull.unit = &unit;
  unit.enableInput(true);
  unit.setRenderCallback(&test::ChunkedInputPull::render, &pull);
  unit.setFormats({48000, 2, false, true}, {48000, 2, false, true}, {});
  constexpr uint32_t kFrames = 5000;
  const std::vector<float> input = test::ChunkedInputPull::countingPair(kFrames);
  std::vector<float> output(2 * kFrames);
  // One call carries 5000 frames of counting input, which the helper's render pulls in pieces. A
  // piece read from the wrong offset would repeat or skip numbers, and the left channel would no
  // longer match the full count.
  unit.process(input.data(), output.data(), kFrames);
  EXPECT_EQ(pull.failures, 0);
  EXPECT_EQ(pull.left, test::ChunkedInputPull::counting(kFrames));
}

}  // namespace
}  // namespace zel::platform
