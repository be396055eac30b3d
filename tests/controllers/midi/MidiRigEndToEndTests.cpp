/*
 * Sends raw controller bytes through a virtual MIDI system and checks the deck and effect state
 * the engine ends up with. Bytes go from the virtual source through the ALSA source and the
 * input's sink to the rig, whose commands are posted to the engine's queue. Rendering has to run
 * before a result can be read, so a round is always play, then step, then snapshot. The session
 * and the source must both be started before the first bytes are played.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "controllers/midi/AlsaMidiSource.h"
#include "controllers/midi/MidiInput.h"
#include "controllers/midi/MidiRig.h"
#include "platform/midi/VirtualMidiSystem.h"
#include "support/SteppedSession.h"

namespace zel {
namespace {

constexpr const char* kMapping =
    "zel-mapping 1\n"
    "device DDJ-FLX4\n"
    "bind -1 note 0 84 cueBus 0 toggle twos 0 1 0.01 0 Cue\n"
    "bind -1 note 1 84 cueBus 1 toggle twos 0 1 0.01 0 Cue\n"
    "bind -1 cc 6 8 fxEffect 0 trigger twos 0 1 0.01 -1 FX next\n";

// What the bridge does with each message: route it under the rig mutex
// against the latest snapshot and post the commands as the MIDI producer.
struct ControllerToEngine {
  test::SteppedSession session;
  std::shared_ptr<platform::VirtualMidiSystem> system =
      std::make_shared<platform::VirtualMidiSystem>();
  std::unique_ptr<MidiInput> input = std::make_unique<MidiInput>();
  // Built from system, so it has to be declared after it.
  AlsaMidiSource source{system};
  std::mutex rigMutex;
  MidiRig rig;
  int producer = -1;

  ControllerToEngine() {
    producer = session.session->engine().commands().acquireProducer();
    // The sink keeps a pointer to this fixture, so the fixture must stay at its address while
    // input can still deliver.
    input->setSink([this](int32_t port, const MidiMessage& message) { route(port, message); });
  }

  void route(int32_t port, const MidiMessage& message) {
    EngineSnapshot snapshot;
    session.session->engine().readSnapshot(snapshot);
    Command commands[4];
    std::lock_guard<std::mutex> lock(rigMutex);
    // Repeated for each message, so a port has its device name before the first route() on it.
    rig.setPortDevice(port, input->portName(port).c_str());
    const int count = rig.route(port, message, snapshot, commands, 4, nullptr, 0);
    for (int i = 0; i < count; ++i) {
      session.session->engine().commands().post(producer, commands[i]);
    }
  }

  EngineSnapshot renderedSnapshot() {
    // Posted commands show up in a snapshot after the engine has rendered, hence the step before
    // the read.
    session.backend().step(2);
    EngineSnapshot snapshot;
    EXPECT_TRUE(session.session->engine().readSnapshot(snapshot));
    return snapshot;
  }
};

TEST(MidiRigEndToEnd, ControllerBytesReachTheDecks) {
  ControllerToEngine f;
  ASSERT_GE(f.producer, 0);
  const auto flx4 = f.system->addSource("DDJ-FLX4", true, f.system->addDestination("DDJ-FLX4"));
  ASSERT_TRUE(f.session.session->start());
  ASSERT_TRUE(f.source.start(*f.input));
  {
    // The same mutex as in route(), since messages can arrive once the source is started.
    std::lock_guard<std::mutex> lock(f.rigMutex);
    MidiMapping mapping;
    ASSERT_TRUE(MidiMapping::read(kMapping, mapping).ok);
    f.rig.router("DDJ-FLX4").replaceMapping(mapping);
  }

  // Running status: the second deck's press and both releases.
  f.system->play(flx4, {0x91, 84, 127, 84, 0, 0x90, 84, 127});
  EngineSnapshot snapshot = f.renderedSnapshot();
  EXPECT_TRUE(snapshot.decks[0].cueEnabled);
  EXPECT_TRUE(snapshot.decks[1].cueEnabled);
  EXPECT_FALSE(snapshot.decks[2].cueEnabled);

  // The toggle reads the deck's state back from the snapshot.
  f.system->play(flx4, {0x80, 84, 0, 0x90, 84, 100});
  f.system->play(flx4, {0xB6, 8, 127});
  snapshot = f.renderedSnapshot();
  EXPECT_FALSE(snapshot.decks[0].cueEnabled);
  EXPECT_TRUE(snapshot.decks[1].cueEnabled);
  // 0xB6 8 127 is controller 8 on channel 6, counted from 0. The third binding maps it to the next
  // effect through its parameter -1.
  EXPECT_EQ(snapshot.fxType, 2);
  f.source.stop();
  f.session.session->stop();
}

}  // namespace
}  // namespace zel
