/*
 * Plays raw MIDI bytes into a virtual controller and checks what comes out of the bridge: deck
 * state, browse events and replay capture. The fixture starts the bridge with one port and
 * installs the mapping; a test then plays bytes, steps the backend and reads a snapshot. Browse
 * events and captured events are queues read by draining, so an earlier drain changes what a later
 * one finds.
 */
#include <gtest/gtest.h>

#include <functional>

#include "bridge/BridgeRig.h"
#include "controllers/midi/MidiMapping.h"
#include "support/TestMedia.h"

namespace zel {
namespace {

using test::BridgeRig;

// Note 11 on channel 1 toggles play on the focused deck, note 84 the cue bus
// of deck 0, CC 70 shows the library.
constexpr const char* kMapping =
    "zel-mapping 1\n"
    "device DDJ-FLX4\n"
    "bind -1 note 0 11 playPause -1 trigger twos 0 1 0.01 0 Play\n"
    "bind -1 note 0 84 cueBus 0 toggle twos 0 1 0.01 0 Cue\n"
    "bind -1 cc 0 70 browseView 0 trigger twos 0 1 0.01 0 Library\n";

// A running bridge with a DDJ-FLX4 (source and paired destination) on port 0
// and the mapping above in its router.
class MidiBridge : public testing::Test {
 protected:
  void SetUp() override {
    // The destination comes first because addSource pairs the new source with it. Both exist
    // before start(), after which exactly one port must be connected.
    destination = rig.midi->addDestination("DDJ-FLX4");
    source = rig.midi->addSource("DDJ-FLX4", true, destination);
    ASSERT_TRUE(rig->start()) << rig->lastError();
    ASSERT_EQ(rig->midiSource().connected(), 1) << rig->midiSource().lastError();
    MidiMapping mapping;
    ASSERT_TRUE(MidiMapping::read(kMapping, mapping).ok);
    rig->withMidiRig([&](MidiRig& midiRig) { midiRig.router("DDJ-FLX4").replaceMapping(mapping); });
  }

  // Steps the backend before reading, so that commands posted by a MIDI message have reached the
  // snapshot.
  ZELMacSnapshot rendered() {
    rig.backend->step(2);
    ZELMacSnapshot snapshot{};
    EXPECT_TRUE(rig->readInto(&snapshot));
    return snapshot;
  }

  bool cueOnDeck0() {
    rig.backend->step(2);
    EngineSnapshot snapshot;
    EXPECT_TRUE(rig.engine().readSnapshot(snapshot));
    return snapshot.decks[0].cueEnabled;
  }

  BridgeRig rig;
  platform::MidiEndpoint destination = 0;
  platform::MidiEndpoint source = 0;
};

TEST_F(MidiBridge, ANoteFromTheControllerStartsTheFocusedDeck) {
  test::TempDir media;
  const auto file = media / "sine.wav";
  if (!test::makeSineFile(file, 2.0)) GTEST_SKIP() << "ffmpeg could not make test media";
  ASSERT_TRUE(rig->loadFile(file.string(), 2));
  ASSERT_EQ(test::pollLoads(*rig, 1).size(), 1u);
  // Loading deck 2 has moved the focus there, and the -1 in the play binding resolves to the
  // focused deck.
  ASSERT_EQ(rig->midiFocusDeck(), 2);
  EXPECT_EQ(rendered().decks[2].state, ZELMacDeckStateReady);

  // Note-on, then note-off. The trigger acts on the press alone: if the release toggled as well,
  // the deck would not be playing below. Both messages are counted, hence a messageCount of 2.
  rig.midi->play(source, {0x90, 11, 127, 0x80, 11, 0});
  EXPECT_EQ(rendered().decks[2].state, ZELMacDeckStatePlaying);

  const auto ports = rig->midiPorts();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].port, 0);
  EXPECT_EQ(ports[0].name, "DDJ-FLX4");
  EXPECT_EQ(ports[0].messageCount, 2);
  const auto players = rig->midiPlayers();
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(players[0].device, "DDJ-FLX4");
  EXPECT_EQ(players[0].label, midiDeviceLabel("DDJ-FLX4"));
  EXPECT_EQ(players[0].deck, 2);
}

TEST_F(MidiBridge, TheGateDecidesWhatIsPostedPushedAndCaptured) {
  struct Case {
    const char* name;
    std::function<void(ZELMacEngine&)> before;
    std::vector<uint8_t> bytes;
    bool posted;
    bool pushed;
    size_t captured;
  };
  const std::vector<Case> cases = {
      {"routed", [](ZELMacEngine&) {}, {0x90, 84, 127, 0xB0, 70, 127}, true, true, 2},
      {"timing clock", [](ZELMacEngine&) {}, {0xF8}, false, false, 1},
      {"controls locked", [](ZELMacEngine& bridge) { bridge.setReplayLocked(true); },
       {0x90, 84, 127, 0xB0, 70, 127}, false, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lifts the lock an earlier case may have left. The new capture generation likewise keeps
    // earlier events out of this case's count.
    rig->setReplayLocked(false);
    const int64_t generation = rig->startReplayCapture();
    const bool cueBefore = cueOnDeck0();
    c.before(*rig);
    rig.midi->play(source, c.bytes);
    // The binding toggles the cue bus, so the test compares with the state before the bytes, not
    // with a fixed value.
    EXPECT_EQ(cueOnDeck0() != cueBefore, c.posted);
    EXPECT_EQ(!rig->drainBrowseEvents(10).empty(), c.pushed);
    size_t midiEvents = 0;
    // Kind 1 marks a MIDI event; events of another kind in this generation are left out of the
    // count.
    for (const auto& event : rig->drainReplayGeneration(generation, 100)) midiEvents += event.kind == 1;
    EXPECT_EQ(midiEvents, c.captured);
  }
}

TEST_F(MidiBridge, NothingIsRoutedOrCapturedAfterStop) {
  rig->startReplayCapture();
  rig->stop();
  rig->routeMidi(0, MidiMessage{MIDI_CONTROL_CHANGE, 0xB0, 0, 70, 127});
  EXPECT_TRUE(rig->drainBrowseEvents(10).empty());
  EXPECT_EQ(rig->midiSource().generation(0), 0u);
  EXPECT_TRUE(rig->midiPorts().empty());
  EXPECT_FALSE(rig.midi->connected(source));
}

TEST_F(MidiBridge, CapturedMidiCarriesPortBytesAndFramesSinceTheStart) {
  const int64_t generation = rig->startReplayCapture();
  // Steps the backend so that the frame stamped on the event is above 0.
  rendered();
  rig.midi->play(source, {0xB0, 70, 127});
  const auto events = rig->drainReplayGeneration(generation, 100);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, 1);
  EXPECT_EQ(events[0].port, 0);
  EXPECT_EQ(events[0].status, 0xB0);
  EXPECT_EQ(events[0].data1, 70);
  EXPECT_EQ(events[0].data2, 127);
  EXPECT_GT(events[0].frame, 0);

  // A full ring keeps 8191 and counts the rest.
  const int64_t droppedBefore = rig->replayDroppedEvents();
  // With N slots, N + 9 messages are played and N - 1 kept, so 10 are dropped. The ring starts
  // empty because the drain above took its single event.
  for (int i = 0; i < ZELMacEngine::kReplayMidiSlots + 9; ++i) rig.midi->play(source, {0xF8});
  EXPECT_EQ(rig->replayDroppedEvents() - droppedBefore, 10);
}

TEST_F(MidiBridge, BrowseDrainsAreClampedTo1Through512) {
  // Of 600 events, asking for 0 yields 1 and asking for 5000 yields 512, which leaves 600 - 1 -
  // 512 = 87.
  for (int i = 0; i < 600; ++i) rig.midi->play(source, {0xB0, 70, 127});
  EXPECT_EQ(rig->drainBrowseEvents(0).size(), 1u);
  EXPECT_EQ(rig->drainBrowseEvents(5000).size(), 512u);
  const auto rest = rig->drainBrowseEvents(512);
  ASSERT_EQ(rest.size(), 87u);
  EXPECT_EQ(rest[0].action, 2);
}

}  // namespace
}  // namespace zel
