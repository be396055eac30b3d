// The VJ bridge fed by the real engine: a click track playing on the virtual
// audio device, each published snapshot turned into OSC and sent to oscdump.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "engine/DesktopSession.h"
#include "engine/device/VirtualAudioDevice.h"
#include "sets/osc/VjOscBridge.h"
#include "support/ClickTrack.h"
#include "support/SteppedSession.h"
#include "tests/sets/osc/OscDump.h"

namespace zel {
namespace {

constexpr double kRate = 48000.0;
constexpr double kBpm = 124.0;

TEST(VjOscBridgeEngineThreaded, OscdumpSeesTheDeckTempo) {
  OscSender sender;
  test::OscDump dump;
  if (const std::string why = dump.start(sender); !why.empty()) GTEST_SKIP() << why;

  test::SteppedSession rig(test::steppedConfig(kRate));
  VirtualAudioDevice* device = rig.device;
  DesktopSession* session = rig.session.get();
  ASSERT_TRUE(session->start());
  auto post = [&](const Command& command) {
    return session->engine().commands().post(session->userInterfaceProducer(), command);
  };
  Command load = makeCommand(LOAD, 0);
  auto track = test::makeClickTrack(kBpm, 4.0, kRate, 1, -1, 1.0f);
  load.asset = track.get();
  ASSERT_TRUE(post(load));
  track.release();  // the engine owns it now
  ASSERT_TRUE(post(makeCommand(PLAY, 0)));

  VjOscBridge bridge;
  std::array<OscMessage, 16> out{};
  int sent = 0;
  for (int block = 0; block < 200; ++block) {  // about a second of audio
    device->backend().step();
    EngineSnapshot snapshot;
    if (!session->engine().readSnapshot(snapshot)) continue;
    const int count = bridge.update(snapshot, out.data(), int(out.size()));
    for (int i = 0; i < count; ++i) sent += sender.sendMessage(out[size_t(i)]) ? 1 : 0;
  }
  // The engine hands the track back once unloaded.
  ASSERT_TRUE(post(makeCommand(UNLOAD, 0)));
  device->backend().step();
  for (TrackAsset* retired : session->engine().commands().takeRetired()) delete retired;
  session->stop();

  char tempo[96];
  std::snprintf(tempo, sizeof tempo, "/composition/tempocontroller/tempo sf \"a\" %f", kBpm);
  EXPECT_TRUE(dump.waitFor(tempo, 1)) << dump.output();
  EXPECT_EQ(dump.count("/composition/tempocontroller/tempo"), 1u);
  EXPECT_TRUE(dump.waitFor("/composition/tempocontroller/pause i 0", 1));
  EXPECT_TRUE(dump.waitFor("/composition/tempocontroller/resync i 1", 1));
  EXPECT_TRUE(dump.waitFor("/composition/dashboard/link2 f", 5)) << "the beat phase moves";
  EXPECT_GT(sent, 10);
}

}  // namespace
}  // namespace zel
