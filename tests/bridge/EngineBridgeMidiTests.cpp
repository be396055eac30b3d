/*
 * The tests feed raw MIDI bytes to a virtual port and check what the bridge makes of them: deck
 * changes, browse events, replay records, LED bytes, monitor lines and learned bindings. Audio
 * cycles are stepped by hand, so a deck change is read only after a step, through a fresh
 * snapshot, while browse events, captured MIDI and learn results are read back without one. The
 * fixture starts a bridge with one controller and a known mapping; the test with two units and the
 * threaded test build their own rigs instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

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
  // The destination comes first because the source is paired with its handle, and both exist
  // before start, so one port is connected as soon as the bridge runs. The mapping goes in after
  // start and replaces the router's bindings, leaving exactly the three of kMapping, a count that
  // later tests rely on.
  void SetUp() override {
    destination = rig.midi->addDestination("DDJ-FLX4");
    source = rig.midi->addSource("DDJ-FLX4", true, destination);
    ASSERT_TRUE(rig->start()) << rig->lastError();
    ASSERT_EQ(rig->midiSource().connected(), 1) << rig->midiSource().lastError();
    MidiMapping mapping;
    ASSERT_TRUE(MidiMapping::read(kMapping, mapping).ok);
    rig->withMidiRig([&](MidiRig& midiRig) { midiRig.router("DDJ-FLX4").replaceMapping(mapping); });
  }

  // Steps two device cycles before it reads, so a command posted by an earlier MIDI message has
  // reached the engine and shows in the bridge's snapshot. Calling it also advances the engine's
  // clock.
  BridgeSnapshot rendered() {
    rig.backend->step(2);
    BridgeSnapshot snapshot{};
    EXPECT_TRUE(rig->readInto(&snapshot));
    return snapshot;
  }

  // Reads the engine's own snapshot rather than the bridge's copy, and steps first for the same
  // reason as rendered().
  bool cueOnDeck0() {
    rig.backend->step(2);
    EngineSnapshot snapshot;
    EXPECT_TRUE(rig.engine().readSnapshot(snapshot));
    return snapshot.decks[0].cueEnabled;
  }

  // `rig->` reaches the EngineBridge, while `rig.midi` and `rig.backend` are the virtual MIDI and
  // audio devices that the tests drive.
  BridgeRig rig;
  platform::MidiEndpoint destination = 0;
  platform::MidiEndpoint source = 0;
};

TEST_F(MidiBridge, ANoteFromTheControllerStartsTheFocusedDeck) {
  test::TempDir media;
  const auto file = media / "sine.wav";
  if (!test::makeSineFile(file, 2.0)) GTEST_SKIP() << "ffmpeg could not make test media";
  ASSERT_TRUE(rig->loadFile(file.string(), 2));
  // Waits for the load's result, so the deck is Ready before the note arrives.
  ASSERT_EQ(test::pollLoads(*rig, 1).size(), 1u);
  // Nothing here sets the focus: loading onto deck 2 moved it there. The play binding has deck -1,
  // which follows the focus, so the note below must act on deck 2.
  ASSERT_EQ(rig->midiFocusDeck(), 2);
  EXPECT_EQ(rendered().decks[2].state, BridgeDeckStateReady);

  // Sends the press and the release together. The binding is a trigger and acts on the press
  // alone, so the release does not toggle the deck back. Both messages still count, hence the
  // messageCount of 2 below.
  rig.midi->play(source, {0x90, 11, 127, 0x80, 11, 0});
  EXPECT_EQ(rendered().decks[2].state, BridgeDeckStatePlaying);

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

// A focus outside the decks is refused, so a focus-following control never
// reads past the snapshot's decks.
TEST_F(MidiBridge, AFocusDeckOutsideTheDecksIsIgnored) {
  rig->setMidiFocusDeck(1);
  // 16 is the first value past the end, since 15 is accepted below. The low 32 bits of 1 << 40 are
  // all zero, so a cut to int before the range check would turn it into deck 0 and accept it.
  for (const int64_t deck : {int64_t{16}, int64_t{17}, int64_t{-1}, int64_t{1} << 40}) {
    rig->setMidiFocusDeck(deck);
    EXPECT_EQ(rig->midiFocusDeck(), 1) << deck;
  }
  // Routes the focus-following note with the focus on deck 1, and again below on deck 15, the last
  // one. No result is checked: the point is that routing copes with both ends.
  rig.midi->play(source, {0x90, 11, 127, 0x80, 11, 0});
  rig->setMidiFocusDeck(15);
  EXPECT_EQ(rig->midiFocusDeck(), 15);
  rig.midi->play(source, {0x90, 11, 127, 0x80, 11, 0});
}

TEST_F(MidiBridge, TheGateDecidesWhatIsPostedPushedAndCaptured) {
  // `posted` means the cue bus of deck 0 flipped, `pushed` that a browse event came out, and
  // `captured` is the number of MIDI records in the replay stream. The locked case shows that they
  // are separate: nothing acts, yet both messages are recorded.
  struct Case {
    const char* name;
    std::function<void(EngineBridge&)> before;
    std::vector<uint8_t> bytes;
    bool posted;
    bool pushed;
    size_t captured;
  };
  const std::vector<Case> cases = {
      {"routed", [](EngineBridge&) {}, {0x90, 84, 127, 0xB0, 70, 127}, true, true, 2},
      {"timing clock", [](EngineBridge&) {}, {0xF8}, false, false, 1},
      {"controls locked",
       [](EngineBridge& bridge) { bridge.setReplayLocked(true); },
       {0x90, 84, 127, 0xB0, 70, 127},
       false,
       false,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig->setReplayLocked(false);
    const int64_t generation = rig->startReplayCapture();
    // The cue binding toggles and its state carries over from case to case, so each case compares
    // with the state just before it rather than with a fixed value.
    const bool cueBefore = cueOnDeck0();
    // Runs after the capture has started because starting a capture ends the replay lock; in the
    // other order the locked case would run unlocked.
    c.before(*rig);
    rig.midi->play(source, c.bytes);
    EXPECT_EQ(cueOnDeck0() != cueBefore, c.posted);
    EXPECT_EQ(!rig->drainBrowseEvents(10).empty(), c.pushed);
    // Counts only kind 1, the MIDI records. The same drain can also return commands, which are
    // kind 0.
    size_t midiEvents = 0;
    for (const auto& event : rig->drainReplayGeneration(generation, 100))
      midiEvents += event.kind == 1;
    EXPECT_EQ(midiEvents, c.captured);
  }
}

TEST_F(MidiBridge, NothingIsRoutedOrCapturedAfterStop) {
  rig->startReplayCapture();
  rig->stop();
  // Calls the routing entry directly because stop has disconnected the source. On a running bridge
  // this CC 70 would push a browse event.
  rig->routeMidi(0, MidiMessage{MIDI_CONTROL_CHANGE, 0xB0, 0, 70, 127});
  EXPECT_TRUE(rig->drainBrowseEvents(10).empty());
  EXPECT_EQ(rig->midiSource().generation(0), 0u);
  EXPECT_TRUE(rig->midiPorts().empty());
  EXPECT_FALSE(rig.midi->connected(source));
}

TEST_F(MidiBridge, CapturedMidiCarriesPortBytesAndFramesSinceTheStart) {
  const int64_t generation = rig->startReplayCapture();
  // Advances the clock between the start of the capture and the message, so that the recorded
  // frame is above zero.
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
  // The drain above emptied the ring. One of its 8192 slots stays free, so of the 8201 messages
  // sent 8191 fit and 10 are lost. The timing clock is used because it is captured without being
  // routed.
  for (int i = 0; i < EngineBridge::kReplayMidiSlots + 9; ++i) rig.midi->play(source, {0xF8});
  EXPECT_EQ(rig->replayDroppedEvents() - droppedBefore, 10);
}

TEST_F(MidiBridge, LedsFollowTheDecksAndResendAfterAReconnectOrAFailedSend) {
  const std::vector<std::string> titles;
  // Returns how many bytes one feedback pass adds to what the destination has received. LED
  // messages are three bytes long, so 3 means that a single LED changed.
  const auto sendAndCount = [&] {
    const size_t before = rig.midi->received(destination).size();
    rig->sendMidiFeedbackWithDeckTitles(titles);
    return rig.midi->received(destination).size() - before;
  };
  rendered();
  // The first pass sends the state of all the LEDs. Its size is kept as the yardstick for the full
  // resends below.
  const size_t full = sendAndCount();
  EXPECT_GT(full, 0u);
  EXPECT_EQ(full % 3, 0u);
  EXPECT_EQ(sendAndCount(), 0u) << "nothing changed";

  // The cue bus LED of deck 0 follows the engine.
  rig.midi->play(source, {0x90, 84, 127});
  rendered();
  EXPECT_EQ(sendAndCount(), 3u);

  rig.midi->play(source, {0x90, 84, 127});
  rendered();
  // The pending change is one LED, 3 bytes. Since the failed pass leaves unknown what the device
  // shows, the next one must send the full state instead of only that difference.
  rig.midi->failSend(destination, true);
  rig->sendMidiFeedbackWithDeckTitles(titles);
  rig.midi->failSend(destination, false);
  EXPECT_EQ(sendAndCount(), full) << "a failed send resends everything";

  // Unplugged and plugged again: a new generation gets the full state.
  rig.midi->remove(source);
  // Runs one pass while the source is gone, so that the bridge sees the port disappear before it
  // comes back under the same name.
  rig->sendMidiFeedbackWithDeckTitles(titles);
  EXPECT_TRUE(rig->midiPorts().empty());
  // The new source has a handle of its own, so the member is updated; the old handle no longer
  // plays anything.
  source = rig.midi->addSource("DDJ-FLX4", true, destination);
  EXPECT_EQ(sendAndCount(), full);
}

TEST_F(MidiBridge, NoLedsWhileStoppedOrForUnsupportedDevices) {
  const std::vector<std::string> titles;
  // The keyboard does have a paired destination, so its silence comes from the kind of device and
  // not from a missing output.
  const auto other = rig.midi->addDestination("Keyboard");
  rig.midi->addSource("Keyboard", true, other);
  rig->sendMidiFeedbackWithDeckTitles(titles);
  EXPECT_EQ(rig->midiPorts().size(), 2u);
  EXPECT_TRUE(rig.midi->received(other).empty());
  rig->stop();
  // Measured after stop and compared as a count, because the controller already received its LEDs
  // while the bridge ran.
  const size_t before = rig.midi->received(destination).size();
  rig->sendMidiFeedbackWithDeckTitles(titles);
  EXPECT_EQ(rig.midi->received(destination).size(), before);
}

TEST_F(MidiBridge, BrowseDrainsAreClampedTo1Through512) {
  // Every message with value 127 counts as a press, even without a release in between, so 600
  // events queue up. The limits 0 and 5000 become 1 and 512, which leaves 600 - 1 - 512 = 87.
  for (int i = 0; i < 600; ++i) rig.midi->play(source, {0xB0, 70, 127});
  EXPECT_EQ(rig->drainBrowseEvents(0).size(), 1u);
  EXPECT_EQ(rig->drainBrowseEvents(5000).size(), 512u);
  const auto rest = rig->drainBrowseEvents(512);
  ASSERT_EQ(rest.size(), 87u);
  EXPECT_EQ(rest[0].action, 2);
}

TEST_F(MidiBridge, LearnArmsATemplateAndTheNextControlCompletesIt) {
  struct Case {
    const char* action;
    const char* mode;
    int64_t modifier;
    const char* wantAction;
    const char* wantMode;
    int64_t wantModifier;
  };
  // An unknown action is learned as "none" and an unknown mode falls back to "trigger". The
  // modifier keeps its low 8 bits: 0x103 is 259, and 259 - 256 = 3.
  const Case cases[] = {
      {"loopIn", "momentary", 2, "loopIn", "momentary", 2},
      {"noSuchAction", "toggle", 0, "none", "toggle", 0},
      {"sync", "noSuchMode", 0x103, "sync", "trigger", 3},
  };
  // Chooses the device whose bindings the learn, clear and list calls work on.
  rig->bindMidiPort(0);
  ASSERT_EQ(rig->midiEditingDevice(), "DDJ-FLX4");
  rig->clearMidiBindings();
  EXPECT_TRUE(rig->midiBindings().empty());
  EXPECT_EQ(rig->midiLastLearned(), "p* ch1 ?");
  // Each case gets a controller number of its own, 7, 8 and 9, so that no learned address replaces
  // an earlier one.
  uint8_t controller = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    rig->midiLearn(c.action, 1, c.mode, c.modifier, 0.5);
    EXPECT_TRUE(rig->midiLearning());
    rig.midi->play(source, {0xB0, controller, 64});
    EXPECT_FALSE(rig->midiLearning());
    const std::string address = "p* ch1 cc " + std::to_string(controller);
    EXPECT_EQ(rig->midiLastLearned(), address);
    const auto bindings = rig->midiBindings();
    ASSERT_FALSE(bindings.empty());
    EXPECT_EQ(bindings.back().address, address);
    EXPECT_EQ(bindings.back().action, c.wantAction);
    EXPECT_EQ(bindings.back().mode, c.wantMode);
    EXPECT_EQ(bindings.back().modifier, c.wantModifier);
    EXPECT_EQ(bindings.back().slot, 1);
    EXPECT_EQ(bindings.back().param, 0.5);
    ++controller;
  }
  // A cancelled learn must add no binding. The final count relies on that: three learned, one
  // removed, two left.
  rig->midiLearn("play", -1, "trigger", 0, 0);
  rig->cancelMidiLearn();
  EXPECT_FALSE(rig->midiLearning());

  // Modifier 256 is modifier 0.
  EXPECT_FALSE(rig->removeMidiBinding("p* ch1 cc 8", 2));
  EXPECT_TRUE(rig->removeMidiBinding("p* ch1 cc 8", 256));
  EXPECT_EQ(rig->midiBindings().size(), 2u);
}

// Learned knobs and sliders take the action's own range: a tempo slider at
// its centre plays at rate 1.0, an EQ knob at its centre is at unity. The
// panel's range change then applies at once.
TEST_F(MidiBridge, LearnedControlsSitAtUnityAndRateOneOnTheirCentre) {
  rig->bindMidiPort(0);
  // Steps two cycles and returns a copy of deck 0, so each call sees the messages played before
  // it.
  const auto deck0 = [this] {
    rig.backend->step(2);
    EngineSnapshot snapshot;
    EXPECT_TRUE(rig.engine().readSnapshot(snapshot));
    return snapshot.decks[0];
  };
  // Turned knobs: a 7-bit knob on controllers 0-31 is learned once its
  // second message shows it has no LSB.
  rig->midiLearn("rate", 0, "absolute", 0, 0);
  rig.midi->play(source, {0xB0, 20, 10, 0xB0, 20, 11});
  rig->midiLearn("eqLow", 0, "absolute", 0, 0);
  rig.midi->play(source, {0xB0, 21, 10, 0xB0, 21, 11});
  const auto bindings = rig->midiBindings();
  // The three bindings of kMapping come first, so the learned rate is at index 3 and the learned
  // eqLow at index 4.
  ASSERT_EQ(bindings.size(), 5u);
  EXPECT_DOUBLE_EQ(bindings[3].min, -kMidiTempoRange);
  EXPECT_DOUBLE_EQ(bindings[3].max, kMidiTempoRange);
  EXPECT_DOUBLE_EQ(bindings[4].min, 0.0);
  EXPECT_DOUBLE_EQ(bindings[4].max, 2.0);

  // 64 has to map to the exact middle of the range. A plain 64 / 127 on the range 0 to 2 would
  // give about 1.008 and fail the unity check.
  rig.midi->play(source, {0xB0, 20, 64, 0xB0, 21, 64});
  EXPECT_DOUBLE_EQ(deck0().userRate, 1.0);
  EXPECT_FLOAT_EQ(deck0().eqLowGain, 1.0f);

  // The new range halves the top, so the same centre value now gives 0.5. The three calls after it
  // are refused, for an address without a binding, for NaN and for a huge bound, and must leave
  // the stored maximum at 1.0.
  EXPECT_TRUE(rig->setMidiBindingRange("p* ch1 cc 21", 0, 0.0, 1.0));
  EXPECT_FALSE(rig->setMidiBindingRange("p* ch1 cc 99", 0, 0.0, 1.0));
  EXPECT_FALSE(rig->setMidiBindingRange("p* ch1 cc 21", 0, 0.0, std::nan("")));
  EXPECT_FALSE(rig->setMidiBindingRange("p* ch1 cc 21", 0, 0.0, 1e300));
  rig.midi->play(source, {0xB0, 21, 64});
  EXPECT_FLOAT_EQ(deck0().eqLowGain, 0.5f);
  EXPECT_DOUBLE_EQ(rig->midiBindings()[4].max, 1.0);
}

// Two units of one model are two controllers: the second plays the decks
// after the first's, and its LEDs show those decks.
TEST(MidiBridgeUnits, TwoIdenticalControllersDriveAndShowTheirOwnDecks) {
  BridgeRig rig;
  const auto firstLeds = rig.midi->addDestination("DDJ-FLX4");
  const auto secondLeds = rig.midi->addDestination("DDJ-FLX4");
  const auto first = rig.midi->addSource("DDJ-FLX4", true, firstLeds);
  const auto second = rig.midi->addSource("DDJ-FLX4", true, secondLeds);
  ASSERT_TRUE(rig->start()) << rig->lastError();
  const auto ports = rig->midiPorts();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[1].name, "DDJ-FLX4 #2");
  MidiMapping mapping;
  ASSERT_TRUE(MidiMapping::read(kMapping, mapping).ok);
  // Units with the same name get numbered ones, and each has its own router, so the mapping is
  // installed twice.
  for (const char* device : {"DDJ-FLX4", "DDJ-FLX4 #2"}) {
    rig->withMidiRig([&](MidiRig& midiRig) { midiRig.router(device).replaceMapping(mapping); });
  }
  const auto cueOn = [&rig](int deck) {
    rig.backend->step(2);
    EngineSnapshot snapshot;
    EXPECT_TRUE(rig.engine().readSnapshot(snapshot));
    return snapshot.decks[deck].cueEnabled;
  };
  // The headphone cue LED (note 84 on the unit's first deck) of each unit.
  const auto cueLed = [&rig](platform::MidiEndpoint leds) {
    const std::vector<uint8_t> bytes = rig.midi->received(leds);
    int lit = -1;
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
      if (bytes[i] == 0x90 && bytes[i + 1] == 84) lit = bytes[i + 2];
    }
    return lit;
  };
  // The mapping binds this note to deck 0. The second unit is shifted by two decks, so the press
  // must reach deck 2 and leave deck 0 alone. Its own note 84 LED then shows deck 2.
  rig.midi->play(second, {0x90, 84, 127});
  EXPECT_TRUE(cueOn(2));
  EXPECT_FALSE(cueOn(0));
  rig->sendMidiFeedbackWithDeckTitles({});
  EXPECT_EQ(cueLed(secondLeds), 127);
  EXPECT_EQ(cueLed(firstLeds), 0);
  rig.midi->play(first, {0x90, 84, 127});
  EXPECT_TRUE(cueOn(0));
  rig->sendMidiFeedbackWithDeckTitles({});
  EXPECT_EQ(cueLed(firstLeds), 127);
}

TEST_F(MidiBridge, MappingTextLoadsBackfillsAndNeedsTheDevicesRouter) {
  const auto parse = &EngineBridge::parseMidiMappingText;
  const BridgeParsedMapping mapping = parse(kMapping);
  ASSERT_TRUE(mapping.load.ok) << mapping.load.error;
  // Neither name has a router, so applying reports an error, backfilling adds nothing and the text
  // is empty.
  for (const char* device : {"", "Nobody"}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(rig->applyMidiMapping(device, mapping).error,
              "press a control on the controller first");
    EXPECT_EQ(rig->backfillMidiMapping(device, mapping), 0);
    EXPECT_TRUE(rig->midiMappingText(device).empty());
  }
  rig->bindMidiPort(5);  // no source there: nothing edited
  EXPECT_EQ(rig->midiEditingDevice(), "");

  // The device's router takes it whichever device is edited.
  const std::string device = "DDJ-FLX4";
  const auto bad = rig->applyMidiMapping(device, parse("not a mapping\n"));
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(bad.error.empty());
  rig->bindMidiPort(0);
  EXPECT_EQ(rig->midiBindings().size(), 3u) << "a failed load changes nothing";

  const std::string oneBadLine =
      "zel-mapping 1\ndevice DDJ-FLX4\nbind -1 note 0 12 play -1 trigger twos 0 1 0.01 0 P\n"
      "bind nonsense\n";
  // Applying replaces the three old bindings with the one valid line. A bad line is skipped and
  // counted without failing the load.
  const auto load = rig->applyMidiMapping(device, parse(oneBadLine));
  EXPECT_TRUE(load.ok) << load.error;
  EXPECT_EQ(load.bindingsRead, 1);
  EXPECT_EQ(load.linesSkipped, 1);
  EXPECT_EQ(rig->midiBindings().size(), 1u);
  // Backfill adds only what is missing: the three bindings of kMapping join the one on note 12,
  // and a second pass finds nothing to add.
  EXPECT_EQ(rig->backfillMidiMapping(device, mapping), 3);
  EXPECT_EQ(rig->backfillMidiMapping(device, mapping), 0);

  EngineBridge& bridge = *rig;
  const std::string text = bridge.midiMappingText(device);
  // Text written by the bridge must read back whole, with all four bindings.
  EXPECT_EQ(bridge.applyMidiMapping(device, parse(text)).bindingsRead, 4) << text;
  bridge.clearMidiBindings();
  EXPECT_TRUE(bridge.midiMappingText(device).empty()) << "nothing worth keeping";
}

TEST_F(MidiBridge, TheMonitorNamesEveryMessage) {
  // A note-on with velocity 0 reads as a note-off. Bend joins two 7-bit values and subtracts 8192:
  // bytes 0 and 64 give 64 * 128 - 8192 = 0, and two zeros give -8192. Status bytes without a name
  // are shown in hex.
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {{0x80, 60, 0}, "note 60 off"},
      {{0x90, 60, 100}, "note 60 vel 100"},
      {{0x90, 60, 0}, "note 60 off"},
      {{0xA0, 60, 5}, "poly 60 = 5"},
      {{0xB0, 7, 99}, "cc 7 = 99"},
      {{0xC0, 3}, "program 3"},
      {{0xD0, 9}, "pressure 9"},
      {{0xE0, 0, 64}, "bend 0"},
      {{0xE0, 0, 0}, "bend -8192"},
      {{0xF8}, "clock"},
      {{0xFA}, "start"},
      {{0xFB}, "continue"},
      {{0xFC}, "stop"},
      {{0xFE}, "active sensing"},
      {{0xFF}, "reset"},
      {{0xF9}, "realtime F9"},
      {{0xF2, 1, 2}, "system F2 1 2"},
  };
  for (const auto& [bytes, detail] : cases) {
    SCOPED_TRACE(detail);
    rig.midi->play(source, bytes);
    const auto lines = rig->drainMidiLog(10);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].detail, detail);
    EXPECT_EQ(lines[0].portName, "DDJ-FLX4");
    EXPECT_EQ(lines[0].status, bytes[0]);
    EXPECT_EQ(lines[0].isRealtime, bytes[0] >= 0xF8);
  }
  EXPECT_TRUE(rig->drainMidiLog(0).empty());

  // Three ports: the limit caps at 512 and the ports take turns.
  const auto second = rig.midi->addSource("Keyboard");
  const auto third = rig.midi->addSource("Pads");
  // Runs a bridge pass after the two sources are added and before they play, so that their ports
  // are in place.
  rig->sendMidiFeedbackWithDeckTitles({});
  // 900 messages are logged, 300 for each port, which is more than the cap of 512. Draining in
  // turns keeps a busy port from crowding out the others.
  for (int i = 0; i < 300; ++i) {
    rig.midi->play(source, {0xB0, 1, 1});
    rig.midi->play(second, {0xB0, 2, 2});
    rig.midi->play(third, {0xB0, 3, 3});
  }
  const auto lines = rig->drainMidiLog(5000);
  ASSERT_EQ(lines.size(), 512u);
  EXPECT_EQ(lines[0].port, 0);
  EXPECT_EQ(lines[1].port, 1);
  EXPECT_EQ(lines[2].port, 2);
  EXPECT_EQ(lines[3].port, 0);
}

// The controller's thread routes while the main thread edits, reads, drains
// and sends LEDs.
TEST(MidiBridgeThreaded, RoutingRacesTheMainThread) {
  BridgeRig rig;
  const auto destination = rig.midi->addDestination("DDJ-FLX4");
  const auto source = rig.midi->addSource("DDJ-FLX4", true, destination);
  ASSERT_TRUE(rig->start()) << rig->lastError();
  MidiMapping mapping;
  ASSERT_TRUE(MidiMapping::read(kMapping, mapping).ok);
  // Sends two messages per round, one for the browse view and one for the cue bus. The thread
  // borrows the local rig by reference, so it must be joined before the rig goes away.
  std::thread controller([&] {
    for (int i = 0; i < 10000; ++i) {
      rig.midi->play(source, {0xB0, 70, static_cast<uint8_t>(i & 0x7F), 0x90, 84, 127});
    }
  });
  const std::vector<std::string> titles;
  for (int i = 0; i < 200; ++i) {
    // Swaps the mapping that the other thread is routing through, so access to the router has to
    // be serialised with routing.
    rig->withMidiRig([&](MidiRig& midiRig) { midiRig.router("DDJ-FLX4").replaceMapping(mapping); });
    rig->setMidiFocusDeck(i % 4);
    // The checks are loose because the interleaving differs from run to run; how far the other
    // thread has come is not known here.
    EXPECT_LE(rig->midiPlayers().size(), 1u);
    rig->drainBrowseEvents(512);
    rig->sendMidiFeedbackWithDeckTitles(titles);
    rig.backend->step();
  }
  controller.join();
  EXPECT_GT(rig->midiPorts()[0].messageCount, 0);
}

}  // namespace
}  // namespace zel
