/*
 * Runs the desktop session, which ties the engine, the track loader and an audio device together,
 * on a virtual device. In most tests nothing renders until the test steps the backend, so frame
 * counts can be stated exactly; one test lets the device's own thread set the pace. Starting the
 * session opens and starts the device and lets the loader accept files, and stopping undoes this.
 * The engine keeps its position over a restart unless the sample rate has changed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

#include "engine/DesktopSession.h"
#include "engine/loader/LoadFakes.h"
#include "engine/device/VirtualAudioDevice.h"
#include "support/TestFolders.h"
#include "support/SteppedSession.h"
#include "support/TestMedia.h"

namespace zel {
namespace {

using test::steppedConfig;
using Rig = test::SteppedSession;

// Construction claims the first two producer indices in this order, before anyone else can post.
// The session sits on a 64-byte boundary and its engine at the same address.
TEST(DesktopSessionTest, ConstructionTakesTheLoaderAndUserInterfaceProducers) {
  Rig rig;
  EXPECT_EQ(rig.session->loaderProducer(), 0);
  EXPECT_EQ(rig.session->userInterfaceProducer(), 1);
  EXPECT_FALSE(rig.session->running());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(rig.session.get()) % 64, 0u);
  EXPECT_EQ(static_cast<void*>(&rig.session->engine()), static_cast<void*>(rig.session.get()));
}

TEST(DesktopSessionTest, StartRendersStopAndRestart) {
  Rig rig;
  ASSERT_TRUE(rig.session->start());
  EXPECT_TRUE(rig.session->start()) << "a second start is a no-op";
  EXPECT_TRUE(rig.device->isRunning());
  EXPECT_TRUE(rig.session->engine().prepared());
  EXPECT_EQ(rig.session->engine().sampleRate(), 44100.0);
  EXPECT_EQ(rig.session->engine().maxSliceFrames(), 2048);
  EXPECT_EQ(rig.backend().step(4), 4);
  // Four cycles of 256 frames make 1024.
  EXPECT_EQ(rig.session->engine().masterFrame(), 1024);

  rig.session->stop();
  EXPECT_FALSE(rig.session->running());
  EXPECT_FALSE(rig.device->isRunning());
  EXPECT_EQ(rig.backend().step(), 0) << "no unit after close";
  // Stopping twice must be harmless, since callers may stop without knowing the state.
  rig.session->stop();  // stopping a stopped session does nothing

  ASSERT_TRUE(rig.session->start());
  rig.backend().step();
  // The position goes on from 1024 by one cycle of 256.
  EXPECT_EQ(rig.session->engine().masterFrame(), 1280) << "same rate: no new prepare";
  rig.session->stop();

  platform::VirtualAudioConfig faster = steppedConfig();
  faster.sampleRate = 48000.0;
  // The new settings are given while the device is closed, and the next start picks them up.
  rig.backend().setConfig(faster);
  ASSERT_TRUE(rig.session->start());
  EXPECT_EQ(rig.session->engine().sampleRate(), 48000.0);
  EXPECT_EQ(rig.session->engine().masterFrame(), 0) << "a new rate prepares again";
}

TEST(DesktopSessionTest, DeviceInfoAndLatency) {
  platform::VirtualAudioConfig config = steppedConfig();
  config.latencyFrames = 30;
  config.safetyOffsetFrames = 14;
  Rig rig(config);
  ASSERT_TRUE(rig.session->start());
  const AudioDeviceInfo info = rig.device->info();
  EXPECT_EQ(info.sampleRate, 44100.0);
  EXPECT_EQ(info.framesPerBuffer, 256u);
  EXPECT_EQ(info.outputChannels, 2u);
  EXPECT_TRUE(info.smallBuffer);
  EXPECT_EQ(info.backend, "Virtual");
  // Output latency is one buffer plus the device latency and the safety offset: 256 + 30 + 14 =
  // 300 frames.
  EXPECT_EQ(rig.device->outputLatencyFrames(), 256 + 30 + 14);
  EXPECT_NE(rig.device->name().find("no sound card"), std::string::npos);
}

TEST(DesktopSessionTest, FailureTexts) {
  struct Case {
    const char* name;
    platform::VirtualAudioConfig config;
    const char* error;
  };
  platform::VirtualAudioConfig noRate = steppedConfig();
  noRate.sampleRate = 0.0;
  platform::VirtualAudioConfig noChannels = steppedConfig();
  noChannels.outputChannels = 0;
  platform::VirtualAudioConfig noBuffer = steppedConfig();
  noBuffer.bufferFrames = 0;
  platform::VirtualAudioConfig refusesStart = steppedConfig();
  refusesStart.startStatus = -9981;
  // The first three settings make the device unusable before it can start; the last gets as far as
  // starting and passes on the status number. Each way, the failed start must close what it
  // opened, which the zero from step() shows.
  const Case cases[] = {
      {"no rate", noRate, "the default output device has no usable sample rate"},
      {"no channels", noChannels, "the default output device has no output channels"},
      {"no buffer", noBuffer, "reading the output buffer size failed"},
      {"start refused", refusesStart, "starting the output audio unit failed: -9981"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.config);
    EXPECT_FALSE(rig.session->start());
    EXPECT_FALSE(rig.session->running());
    EXPECT_EQ(rig.device->lastError(), c.error);
    EXPECT_EQ(rig.backend().step(), 0) << "nothing left open";
  }
}

TEST(DesktopSessionTest, DeviceStepsOutsideTheSession) {
  Rig rig;
  VirtualAudioDevice& device = *rig.device;
  EXPECT_FALSE(device.start());
  EXPECT_EQ(device.lastError(), "start() called before open()");
  EXPECT_TRUE(device.stop()) << "stop with nothing open";

  platform::VirtualAudioConfig refusesStop = steppedConfig();
  refusesStop.stopStatus = -50;
  // The session is never started here: the test drives open, start, stop and close by itself, with
  // the session as what the device renders.
  device.backend().setConfig(refusesStop);
  ASSERT_TRUE(device.open(*rig.session));
  ASSERT_TRUE(device.start());
  EXPECT_FALSE(device.stop());
  EXPECT_EQ(device.lastError(), "stopping the output audio unit failed: -50");
  // Even when stopping reports an error, the device counts as stopped.
  EXPECT_FALSE(device.isRunning());
  device.close();
}

TEST(DesktopSessionTest, NoDeviceNoStart) {
  auto session = DesktopSession::create(nullptr);
  EXPECT_FALSE(session->start());
}

TEST(DesktopSessionTest, FallbackIsTheVirtualDevice) {
  auto device = withVirtualFallback(nullptr);
  ASSERT_NE(dynamic_cast<VirtualAudioDevice*>(device.get()), nullptr);
  auto kept = std::make_unique<VirtualAudioDevice>(steppedConfig());
  // The address is taken before the move, so the test can tell that a device that exists comes
  // back as the same object and is not replaced.
  IAudioDevice* hardware = kept.get();
  EXPECT_EQ(withVirtualFallback(std::move(kept)).get(), hardware);
}

TEST(VirtualAudioDeviceTest, LongCallbacksRenderInSlicesAndSilenceExtraChannels) {
  platform::VirtualAudioConfig config = steppedConfig();
  config.outputChannels = 4;
  Rig rig(config);
  ASSERT_TRUE(rig.session->start());
  // One callback asks for 4096 frames, twice the engine's largest slice of 2048, so the device has
  // to split it and still fill the whole buffer.
  ASSERT_EQ(rig.backend().step(1, 4096), 1);
  EXPECT_EQ(rig.session->engine().masterFrame(), 4096);
  const std::vector<float> output = rig.backend().lastOutput();
  ASSERT_EQ(output.size(), 4u * 4096);
  // No track is loaded, so the first two channels are silent as well, and the two extra ones must
  // be written with zeros and not left as they were.
  for (float sample : output) ASSERT_EQ(sample, 0.0f);
}

// The paced thread drives the engine on its own until the session stops.
TEST(DesktopSessionThreaded, PacedDeviceRendersUntilStopped) {
  platform::VirtualAudioConfig config;
  config.bufferFrames = 64;
  config.sampleRate = 48000.0;
  Rig rig(config);
  ASSERT_TRUE(rig.session->start());
  while (rig.backend().cyclesRendered() < 8) std::this_thread::yield();
  rig.session->stop();
  // The count is read after the stop, when no cycle can still be running, so it must match the
  // engine's position exactly at 64 frames a cycle.
  const uint64_t cycles = rig.backend().cyclesRendered();
  EngineSnapshot snapshot;
  ASSERT_TRUE(rig.session->engine().readSnapshot(snapshot));
  EXPECT_EQ(snapshot.masterFrame, static_cast<int64_t>(cycles) * 64);
  // A restart must bring the paced thread back to life; the test then ends with the session
  // running, so teardown has to cope with that.
  ASSERT_TRUE(rig.session->start());
  while (rig.backend().cyclesRendered() < cycles + 4) std::this_thread::yield();
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

TEST(DesktopSessionThreaded, LoaderRunsWithTheSessionAndReachesTheDeck) {
  test::TempDir dir;
  const std::filesystem::path wav = dir / "t.wav";
  if (!test::makeSineFile(wav, 0.5)) GTEST_SKIP() << "ffmpeg could not make test media";
  Rig rig;
  // The loader takes work only between start and stop, and refuses without crashing on either
  // side.
  EXPECT_FALSE(rig.session->loader().loadFile(0, wav.string())) << "not started";
  ASSERT_TRUE(rig.session->start());
  ASSERT_TRUE(rig.session->loader().loadFile(0, wav.string()));
  const auto results = test::pollFor(rig.session->loader(), 1);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].ok) << results[0].error;
  // The finished load still has to be taken up by the engine, which happens in a render cycle;
  // without this step the deck would be empty.
  rig.backend().step();
  ASSERT_NE(rig.session->engine().deck(0).asset(), nullptr);
  EXPECT_EQ(rig.session->engine().deck(0).asset(), rig.session->loader().assetOnDeck(0));
  rig.session->stop();
  EXPECT_FALSE(rig.session->loader().loadFile(0, wav.string()));
}

}  // namespace
}  // namespace zel
