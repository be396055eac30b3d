// The desktop session's device: which one the factory picks, and the session
// driving the real engine through the desktop device.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "engine/DesktopSession.h"
#include "engine/device/AudioDevice.h"
#include "engine/device/DesktopAudioDevice.h"
#include "engine/device/VirtualAudioDevice.h"
#include "platform/audio/PortAudioSystem.h"
#include "platform/audio/VirtualAudioBackend.h"
#include "support/AlsaNullConfig.h"
#include "support/JackServer.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// Reads only the first line of the list. A file that is missing or empty counts as no card, as
// does a first line containing "no soundcards".
bool machineHasSoundCard() {
  std::ifstream cards("/proc/asound/cards");
  std::string first;
  return cards && std::getline(cards, first) && first.find("no soundcards") == std::string::npos;
}

TEST(DesktopAudioDevice, PicksThePortAudioDeviceWhenTheSystemHasOne) {
  test::AlsaNullConfig alsa;
  auto device = createDesktopAudioDevice();
  // Taken before the device moves into the session, which then owns it. The pointer serves for the
  // routeUid() check later, so the session must still be alive there.
  auto* desktop = dynamic_cast<AudioDevice*>(device.get());
  ASSERT_NE(desktop, nullptr);
  auto session = DesktopSession::create(std::move(device));
  ASSERT_TRUE(session->start()) << session->device()->lastError();
  EXPECT_EQ(session->device()->info().backend, "PortAudio/ALSA");
  EXPECT_EQ(desktop->routeUid(), "ALSA:default");
  session->stop();
}

TEST(DesktopAudioDevice, FallsBackToTheVirtualDeviceWhenNoneExists) {
  if (machineHasSoundCard())
    GTEST_SKIP() << "this machine has a sound card, so PortAudio finds one";
  test::AlsaNullConfig alsa(test::AlsaNullConfig::kMissingDefault);
  // libjack reads both variables: the first names the server to connect to, here one nobody runs,
  // and the second keeps the library from starting a server itself. They must be set before the
  // factory looks for a device.
  setenv("JACK_DEFAULT_SERVER", "zel-test-nobody", 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  auto device = createDesktopAudioDevice();
  EXPECT_NE(dynamic_cast<VirtualAudioDevice*>(device.get()), nullptr);
  auto session = DesktopSession::create(std::move(device));
  EXPECT_TRUE(session->start()) << session->device()->lastError();
  session->stop();
}

TEST(DesktopAudioDevice, SessionRendersTheEngineOnTheVirtualBackendInChunks) {
  platform::VirtualAudioConfig config;
  // Without pacing the test drives the callbacks itself through step(), so the frame count below
  // is exact and needs no waiting.
  config.paced = false;
  config.outputChannels = 2;
  auto backend = std::make_unique<platform::VirtualAudioBackend>(config);
  // The backend is about to be moved into the device, so this reference is the only way left to
  // step it. It holds as long as the session keeps the device.
  platform::VirtualAudioBackend& virtualBackend = *backend;
  auto session = DesktopSession::create(std::make_unique<AudioDevice>(std::move(backend)));
  ASSERT_TRUE(session->start()) << session->device()->lastError();
  EXPECT_EQ(session->device()->info().backend, "Virtual");
  EXPECT_TRUE(session->engine().prepared());
  // One callback of 4096 frames must advance the engine by exactly 4096, with no frame lost or
  // rendered twice.
  EXPECT_EQ(virtualBackend.step(1, 4096), 1);
  EXPECT_EQ(session->engine().masterFrame(), 4096);
  session->stop();
  EXPECT_FALSE(static_cast<AudioDevice*>(session->device())->showOutputWasEnabled());
}

TEST(DesktopAudioDeviceThreaded, SessionRendersTheEngineOnAJackServer) {
  test::JackServer server({.playbackPorts = 8, .capturePorts = 2});
  ZEL_REQUIRE_JACK(server);
  auto session = DesktopSession::create(std::make_unique<AudioDevice>(
      std::make_unique<platform::PortAudioSystem>(platform::PortAudioHost::Jack)));
  ASSERT_TRUE(session->start()) << session->device()->lastError();
  EngineSnapshot snapshot;
  const auto deadline = std::chrono::steady_clock::now() +
                        10s;  // a loaded CI machine may be slow; done waits end early
  // The frame count is looked at only after a successful read. If the deadline passes first, the
  // loop ends and the expectation below fails instead of the test hanging.
  while (std::chrono::steady_clock::now() < deadline &&
         (!session->engine().readSnapshot(snapshot) || snapshot.masterFrame < 4096))
    std::this_thread::sleep_for(5ms);
  EXPECT_GE(snapshot.masterFrame, 4096);
  session->stop();
}

}  // namespace
}  // namespace zel
