/*
 * Checks the rig that owns one router per device name and sends each port's messages to the router
 * of the device on that port. Focus, platter speeds and the mixer and library switches are set
 * once on the rig and have to be seen by its routers, including ones made later. The rest covers
 * what the rig derives from its routers and their names: occupied decks, the deck offset of a
 * second unit, short labels and the choice of a free deck. A port needs setPortDevice() before its
 * messages reach a named device.
 */
#include <gtest/gtest.h>

#include "controllers/midi/MidiRig.h"

namespace zel {
namespace {

// Slot -1 means the focused deck, so the deck of the resulting command shows which focus the
// router saw. One test overwrites the slot to aim at a fixed deck instead.
MidiBinding focusPlay() {
  MidiBinding b;
  b.kind = kMidiKindNote;
  b.number = 1;
  b.action = kMidiActionPlay;
  b.slot = -1;
  return b;
}

TEST(MidiRig, RoutersPerDeviceShareFocusAndPlatters) {
  MidiRig rig;
  rig.setPortDevice(-1, "ignored");
  rig.setPortDevice(2, "DDJ-FLX4");
  EXPECT_EQ(rig.portDevice(2), "DDJ-FLX4");
  EXPECT_EQ(rig.portDevice(1), "");
  EXPECT_EQ(rig.portDevice(9), "");
  // find() does not create a router, while router() does and then returns the same object for the
  // same name. Names are compared with their case.
  EXPECT_EQ(rig.find("DDJ-FLX4"), nullptr);
  MidiRouter& flx4 = rig.router("DDJ-FLX4");
  EXPECT_EQ(&rig.router("DDJ-FLX4"), &flx4);
  EXPECT_EQ(rig.find("ddj-flx4"), nullptr);
  EXPECT_EQ(flx4.mapping().device, "DDJ-FLX4");

  MidiMapping mapping;
  mapping.bindings = {focusPlay()};
  flx4.replaceMapping(mapping);
  rig.setFocus(3);
  EngineSnapshot snapshot;
  Command commands[4];
  MidiBrowseEvent event;
  const MidiMessage press{MIDI_NOTE_ON, 0x90, 0, 1, 100};
  ASSERT_EQ(rig.route(2, press, snapshot, commands, 4, &event, 0), 1);
  EXPECT_EQ(commands[0].deck, 3);
  // Port 5 has no device, so its messages go to a router for the empty name. That router has no
  // bindings and yields 0 commands, but it appears in devices() afterwards.
  EXPECT_EQ(rig.route(5, press, snapshot, commands, 4, &event, 0), 0);
  EXPECT_EQ(rig.devices(), (std::vector<std::string>{"DDJ-FLX4", ""}));

  MidiBinding speed;
  speed.kind = kMidiKindNote;
  speed.number = 2;
  speed.action = kMidiActionPlatterRpm;
  speed.param = 45;
  speed.slot = 1;
  rig.router("Turntables").addOrReplace(speed);
  rig.setPortDevice(0, "Turntables");
  EXPECT_DOUBLE_EQ(rig.platterRpm(3), 100.0 / 3);
  // Deck 16 is outside the range, and asking for it gives the default of 33 1/3 as an untouched
  // deck does.
  EXPECT_DOUBLE_EQ(rig.platterRpm(16), 100.0 / 3);
  rig.route(0, {MIDI_NOTE_ON, 0x90, 0, 2, 100}, snapshot, commands, 4, &event, 0);
  EXPECT_EQ(rig.platterRpm(1), 45.0);
  // Set through the Turntables router but read through the other one: platter speeds belong to the
  // rig, not to a router.
  EXPECT_EQ(flx4.platterRpm(1), 45.0);
}

TEST(MidiRig, SwitchesReachEveryRouter) {
  MidiRig rig;
  MidiRouter& early = rig.router("A");
  rig.setMixerControl(true);
  rig.setLibraryVisible(true);
  // One router exists before the switches are set and one is made after them, so both the
  // broadcast and the initial state are covered.
  MidiRouter& late = rig.router("B");
  for (const MidiRouter* router : {&early, &late}) {
    EXPECT_TRUE(router->state().mcEnabled);
    EXPECT_TRUE(router->state().libraryVisible);
  }
  // A router already showing the library keeps its rotary position.
  MidiBinding modeOne;
  modeOne.kind = kMidiKindNote;
  modeOne.action = kMidiActionMcModeSwitch;
  late.addOrReplace(modeOne);
  EngineSnapshot snapshot;
  Command commands[4];
  rig.setPortDevice(0, "B");
  rig.route(0, {MIDI_NOTE_ON, 0x90, 0, 0, 100}, snapshot, commands, 4, nullptr, 0);
  rig.route(0, {MIDI_CONTROL_CHANGE, 0xB0, 0, 45, 20}, snapshot, commands, 4, nullptr, 0);
  EXPECT_EQ(late.state().rotaryLast, 20);
  // Showing an already visible library must change nothing. Only the real change to hidden clears
  // the remembered position to -1.
  rig.setLibraryVisible(true);
  EXPECT_EQ(late.state().rotaryLast, 20);
  rig.setLibraryVisible(false);
  EXPECT_EQ(late.state().rotaryLast, -1);
}

TEST(MidiRig, PlayersAndOccupiedDecks) {
  MidiRig rig;
  EXPECT_EQ(rig.occupiedDeckMask(), 0u);
  MidiRouter& fourDecks = rig.router("Four");
  MidiMapping mapping;
  mapping.channels = 4;
  MidiBinding bankSet;
  bankSet.kind = kMidiKindNote;
  bankSet.action = kMidiActionBankSet;
  bankSet.param = 1;
  mapping.bindings = {bankSet};
  fourDecks.replaceMapping(mapping);
  rig.setPortDevice(0, "Four");
  EngineSnapshot snapshot;
  Command commands[4];
  rig.route(0, {MIDI_NOTE_ON, 0x90, 0, 0, 100}, snapshot, commands, 4, nullptr, 0);
  // A bank moves the slots by two decks, so in bank 1 the four channels drive decks 2 to 5:
  // 0b111100 is 0x3C.
  EXPECT_EQ(rig.occupiedDeckMask(), 0x3Cu);
  EXPECT_TRUE(rig.players().empty());

  MidiMapping focusMapping;
  focusMapping.bindings = {focusPlay()};
  rig.router("Focus").replaceMapping(focusMapping);
  rig.setFocus(6);
  // A mapping that plays on the focused deck occupies just that deck, bit 6 here, and is listed as
  // a player.
  EXPECT_EQ(rig.occupiedDeckMask(), 0x3Cu | 0x40u);
  ASSERT_EQ(rig.players().size(), 1u);
  EXPECT_EQ(rig.players()[0].device, "Focus");
  EXPECT_EQ(rig.players()[0].focusDeck, 6);

  MidiMapping one;
  one.channels = 1;
  rig.router("One").replaceMapping(one);
  MidiMapping none;
  none.channels = 0;
  rig.router("Zero").replaceMapping(none);
  // The two extra devices declare 1 and 0 channels, yet together they add decks 0 and 1.
  EXPECT_EQ(rig.occupiedDeckMask(), 0x3Cu | 0x40u | 0x3u);
}

// A second unit of a model drives the decks after the first unit's, as
// many as its model has; an unplugged device's router goes.
TEST(MidiRig, ASecondUnitDrivesTheNextDecksAndGoneDevicesAreForgotten) {
  struct Case {
    const char* device;
    int32_t channels;
    int32_t firstDeck;
  };
  // The offset is the unit number less one, times the channels: "DDJ-1000 #3" starts at 2 * 4 = 8.
  // A suffix that is not a number, as in "#x", leaves the device at deck 0.
  const Case cases[] = {
      {"DDJ-FLX4", 2, 0},    {"DDJ-FLX4 #2", 2, 2}, {"DDJ-1000", 4, 0},
      {"DDJ-1000 #2", 4, 4}, {"DDJ-1000 #3", 4, 8}, {"DDJ-FLX4 #x", 2, 0},
  };
  MidiRig rig;
  MidiBinding slotPlay = focusPlay();
  slotPlay.slot = 0;
  EngineSnapshot snapshot;
  Command commands[4];
  const MidiMessage press{MIDI_NOTE_ON, 0x90, 0, 1, 100};
  int32_t port = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    MidiMapping mapping;
    mapping.channels = c.channels;
    mapping.bindings = {slotPlay};
    rig.router(c.device).replaceMapping(mapping);
    rig.setPortDevice(port, c.device);
    ASSERT_EQ(rig.route(port++, press, snapshot, commands, 4, nullptr, 0), 1);
    EXPECT_EQ(commands[0].deck, c.firstDeck);
  }
  // The two-channel units cover decks 0 to 3 and the four-channel ones 0 to 11. Shared decks count
  // once, which gives twelve bits.
  EXPECT_EQ(rig.occupiedDeckMask(), 0xFFFu) << "two FLX4 and three DDJ-1000 side by side";

  rig.remove("DDJ-FLX4 #2");
  EXPECT_EQ(rig.find("DDJ-FLX4 #2"), nullptr);
  EXPECT_NE(rig.find("DDJ-FLX4"), nullptr);
  // Removing an unknown name has to be harmless.
  rig.remove("never there");
}

TEST(MidiRig, DeviceLabels) {
  struct Case {
    const char* device;
    const char* label;
  };
  // The maker's name is cut in any case, but only as a whole word, so "Pioneers" stays. Outer
  // blanks go, what is left is cut to 14 characters, and an empty rest becomes "MIDI".
  for (const Case& c : {Case{"  PIONEER DJ  DDJ-FLX4 ", "DDJ-FLX4"}, Case{"Pioneer DJ ", "MIDI"},
                        Case{"AlphaTheta XDJ-AZ", "XDJ-AZ"}, Case{"pioneer CDJ-3000", "CDJ-3000"},
                        Case{"Pioneer", "MIDI"}, Case{"", "MIDI"}, Case{" \t ", "MIDI"},
                        Case{"Numark Mixtrack Pro 3", "Numark Mixtrac"},
                        Case{"Pioneers Of Sound", "Pioneers Of So"}}) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(midiDeviceLabel(c.device), c.label);
  }
}

TEST(MidiRig, FreeDecks) {
  struct Case {
    int64_t mask;
    int32_t count;
    int32_t deck;
  };
  // Four idle decks give deck 2, two give deck 0, and a full set gives the last deck. -5 has bit 2
  // clear, so with three decks it gives 2; a count of 40 is limited to 32, hence 31.
  for (const Case& c :
       {Case{0, 4, 2}, Case{0b1111, 4, 3}, Case{0, 2, 0}, Case{-5, 3, 2}, Case{0b101, 4, 1},
        Case{0b11, 2, 1}, Case{0b1, 1, 0}, Case{0, 0, 0}, Case{0xFFFFFFFF, 40, 31}}) {
    SCOPED_TRACE(testing::Message() << c.mask << " " << c.count);
    EXPECT_EQ(midiFreeDeck(c.mask, c.count), c.deck);
  }
}

}  // namespace
}  // namespace zel
