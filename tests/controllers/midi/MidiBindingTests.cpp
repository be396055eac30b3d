/*
 * Checks the small rules around a single MIDI binding: its printed address, the messages it
 * answers to, when two bindings claim the same control, and the name tables and tempo conversion
 * next to it. The cases sit in tables that a loop walks, mostly with a trace so a failure names
 * its row. Messages in those tables are written as kind, status byte, channel and two data bytes.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "controllers/midi/MidiBinding.h"

namespace zel {
namespace {

// A cc14 of -1 means the control has no second controller for the low 7 bits. Fields not passed
// here keep the defaults of MidiBinding.
MidiBinding control(int8_t port, uint8_t kind, uint8_t channel, uint8_t number, int32_t cc14 = -1) {
  MidiBinding b;
  b.port = port;
  b.kind = kind;
  b.channel = channel;
  b.number = number;
  b.cc14 = cc14;
  return b;
}

TEST(MidiBinding, ActionModeAndEncodingNames) {
  // Ids must survive the trip to a name and back, so two ids that shared a name would fail here.
  // Id 0 is the one that may be called "none", and "x" stands in for it below; that name on a
  // higher id would mean a gap in the table.
  for (uint16_t id = 0; id < kMidiActionCount; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(midiActionFromName(midiActionName(id)), id);
    EXPECT_STRNE(id == 0 ? "x" : midiActionName(id), "none");
  }
  struct Case {
    uint16_t id;
    const char* name;
  };
  for (const Case& c :
       {Case{1, "playPause"}, Case{54, "keySync"}, Case{55, "mcCue"}, Case{63, "stemDrums"},
        Case{67, "stems"}, Case{62, "mcBeatJumpCycle"}, Case{75, "loopOutAdjustOrReloop"}}) {
    EXPECT_STREQ(midiActionName(c.id), c.name);
  }
  EXPECT_STREQ(midiActionName(76), "none");
  // The lookup is case sensitive, and an unknown or null name gives 0, the same value as "none". A
  // caller can't tell the two apart from the result alone.
  EXPECT_EQ(midiActionFromName("PlayPause"), 0);
  EXPECT_EQ(midiActionFromName(nullptr), 0);
  // Starting at 9 proves that a successful parse writes the value. The failed parse after it must
  // leave the 4 in place.
  uint8_t mode = 9;
  EXPECT_TRUE(parseMidiMode("relative", mode));
  EXPECT_EQ(mode, 4);
  EXPECT_FALSE(parseMidiMode("Relative", mode));
  EXPECT_EQ(mode, 4);
  EXPECT_STREQ(midiModeName(5), "trigger");
  uint8_t encoding = 0;
  EXPECT_TRUE(parseMidiRelative("offset", encoding));
  EXPECT_EQ(encoding, 2);
  EXPECT_STREQ(midiRelativeName(1), "signed");
  EXPECT_STREQ(midiRelativeName(3), "twos");
}

TEST(MidiBinding, Addresses) {
  struct Case {
    MidiBinding binding;
    const char* address;
  };
  // Channels are stored from 0 but printed from 1, so 15 reads "ch16". Port -1 prints as a star,
  // pressure and bend leave out the number because they have none, and a default binding shows a
  // question mark for its kind.
  const Case cases[] = {
      {control(-1, kMidiKindCc, 0, 19), "p* ch1 cc 19"},
      {control(3, kMidiKindPressure, 15, 7), "p3 ch16 pressure"},
      {MidiBinding{}, "p* ch1 ?"},
      {control(0, kMidiKindNote, 1, 60), "p0 ch2 note 60"},
      {control(7, kMidiKindPoly, 2, 1), "p7 ch3 poly 1"},
      {control(1, kMidiKindProgram, 0, 5), "p1 ch1 program 5"},
      {control(1, kMidiKindPitch, 0, 5), "p1 ch1 bend"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.binding.address(), c.address);
}

TEST(MidiBinding, MatchesMessages) {
  // The two flags differ for 14-bit controls: matches takes just the controller in number, while
  // matchesWithPair also takes the one in cc14.
  struct Case {
    const char* what;
    MidiBinding binding;
    int32_t port;
    MidiMessage message;
    bool matches;
    bool withPair;
  };
  // A note binding answers to note off as well as note on, so a release reaches the same binding
  // as the press. In the last row 128 masked to 7 bits is 0; a cc14 outside 0 to 127 must not wrap
  // round and catch controller 0.
  const Case cases[] = {
      {"note off", control(-1, kMidiKindNote, 0, 60), 2, {1, 0x80, 0, 60, 0}, true, true},
      {"note on velocity 0", control(-1, kMidiKindNote, 0, 60), 2, {2, 0x90, 0, 60, 0}, true, true},
      {"other note", control(-1, kMidiKindNote, 0, 60), 2, {2, 0x90, 0, 61, 9}, false, false},
      {"other channel", control(-1, kMidiKindNote, 0, 60), 2, {2, 0x91, 1, 60, 9}, false, false},
      {"other port", control(1, kMidiKindNote, 0, 60), 2, {2, 0x90, 0, 60, 9}, false, false},
      {"kind 0", control(-1, 0, 0, 0), 0, {8, 0xF8, 0, 0, 0}, false, false},
      {"pitch ignores number",
       control(0, kMidiKindPitch, 0, 99),
       0,
       {7, 0xE0, 0, 5, 64},
       true,
       true},
      {"cc14 lsb", control(-1, kMidiKindCc, 0, 19, 51), 0, {4, 0xB0, 0, 51, 3}, false, true},
      {"cc14 msb", control(-1, kMidiKindCc, 0, 19, 51), 0, {4, 0xB0, 0, 19, 3}, true, true},
      {"cc14 out of range",
       control(-1, kMidiKindCc, 0, 19, 128),
       0,
       {4, 0xB0, 0, 128 & 0x7F, 3},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.binding.matches(c.port, c.message), c.matches);
    EXPECT_EQ(c.binding.matchesWithPair(c.port, c.message), c.withPair);
  }
}

TEST(MidiBinding, Collisions) {
  struct Case {
    const char* what;
    MidiBinding a;
    MidiBinding b;
    bool collide;
  };
  // Two bindings collide when one message could concern both. Port -1 overlaps any port, and a
  // shared controller counts whichever half of a 14-bit pair it is: 19 with 51 meets 20 with 51,
  // but not 20 with 52.
  const Case cases[] = {
      {"any port meets port 2", control(-1, kMidiKindNote, 0, 1), control(2, kMidiKindNote, 0, 1),
       true},
      {"ports 1 and 2", control(1, kMidiKindNote, 0, 1), control(2, kMidiKindNote, 0, 1), false},
      {"lsb of a is b", control(-1, kMidiKindCc, 0, 19, 51), control(-1, kMidiKindCc, 0, 51), true},
      {"lsb of b is a", control(-1, kMidiKindCc, 0, 51), control(-1, kMidiKindCc, 0, 19, 51), true},
      {"equal lsbs", control(0, kMidiKindCc, 0, 19, 51), control(0, kMidiKindCc, 0, 20, 51), true},
      {"different lsbs", control(0, kMidiKindCc, 0, 19, 51), control(0, kMidiKindCc, 0, 20, 52),
       false},
      {"pressure ignores number", control(0, kMidiKindPressure, 3, 1),
       control(0, kMidiKindPressure, 3, 2), true},
      {"kinds differ", control(0, kMidiKindNote, 0, 1), control(0, kMidiKindCc, 0, 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MidiBinding::collides(c.a, c.b), c.collide);
  }
}

TEST(MidiBinding, AddressKeys) {
  // The key packs port, status without its channel bits, channel and first data byte from the low
  // byte up. Note off 0x83 is filed under note on, 144, so press and release share a key. Bend and
  // pressure drop the data byte, since there it is part of the value, and a message with no
  // channel gives 0.
  EXPECT_EQ(midiAddressKey(2, {1, 0x83, 3, 60, 0}), 2u | (144u << 8) | (3u << 16) | (60u << 24));
  EXPECT_EQ(midiAddressKey(0, {7, 0xE0, 0, 5, 64}), 224u << 8);
  EXPECT_EQ(midiAddressKey(1, {6, 0xD1, 1, 5, 0}), 1u | (208u << 8) | (1u << 16));
  EXPECT_EQ(midiAddressKey(0, {8, 0xF8, 0, 0, 0}), 0u);
}

// A tempo range reads in percent around rate 1.0 whatever form it is
// stored in, and goes back into the form the router reads: "up to +16 %"
// (0 .. 16) is stored as rates 1.0 .. 1.16, not as 0 .. 0.16 (a quarter
// speed whatever the slider). A range that never reaches 0 % is refused.
TEST(MidiBinding, TempoRangesInPercent) {
  struct Case {
    double from, to;
    bool accepted;
    double min, max;
  };
  // Accepted rows with a negative stored min hold offsets from normal speed; the others hold
  // rates. So -8 to 8 becomes -0.08 to 0.08, while the reversed 8 to -8 becomes 1.08 to 0.92 and
  // keeps its direction.
  const Case cases[] = {
      {-8, 8, true, -0.08, 0.08}, {0, 16, true, 1.0, 1.16},  {16, 0, true, 1.16, 1.0},
      {8, -8, true, 1.08, 0.92},  {-50, 0, true, -0.5, 0.0}, {-16, -4, false, 0, 0},
      {4, 16, false, 0, 0},       {0, 0, true, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " .. " + std::to_string(c.to));
    double min = 0;
    double max = 0;
    ASSERT_EQ(midiRateRangeFromPercent({c.from, c.to}, min, max), c.accepted);
    // A refused range has no stored form to convert back, so its min and max columns are just
    // fillers.
    if (!c.accepted) continue;
    EXPECT_NEAR(min, c.min, 1e-12);
    EXPECT_NEAR(max, c.max, 1e-12);
    const MidiRatePercent back = midiRatePercent(min, max);
    EXPECT_NEAR(back.from, c.from, 1e-9);
    EXPECT_NEAR(back.to, c.to, 1e-9);
    EXPECT_TRUE(midiRateRangeReachesUnity(min, max));
  }
  // With no negative bound the pair is read as rates, and 0 to 0.16 stays far below 1.0.
  EXPECT_FALSE(midiRateRangeReachesUnity(0.0, 0.16)) << "rates 0 .. 0.16";
  EXPECT_TRUE(midiRateRangeReachesUnity(0.92, 1.08));
}

}  // namespace
}  // namespace zel
