/*
 * Checks the text format for controller mappings in both directions: writing a mapping, reading it
 * back, and refusing lines that break the rules. Reading needs a header line first, then handles
 * each line by itself, so a bad line is skipped and counted while the rest still load. Bindings
 * that claim the same control with the same modifier replace one another, whether they come from a
 * text or are added one at a time. Several tests compare whole texts, so a change in spacing or
 * number format shows up here.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "controllers/midi/MidiMapping.h"

namespace zel {
namespace {

// The fixed top of a written file. It is compared character by character, so a change to the
// writer's help text needs the same change here.
const std::string kHeaderAndComments =
    "zel-mapping 1\n"
    "# bind <port> <kind> <channel> <number> <action> <slot> <mode> <relative> <min> <max> "
    "<step> <param> [mod=N] [cc14=N] <label>\n"
    "#   mod=N fires only while a control bound to `modifier` with param N\n"
    "#   is held. That is how one pad is both a hot cue and a deck selector.\n"
    "#   cc14=N pairs this CC MSB with LSB CC N, applied once on the LSB.\n"
    "#   port -1 matches any, which is what learn writes: port numbers move\n"
    "#   when devices are replugged.\n"
    "#   slot is a position within the controller's bank, not a deck.\n";

// Sets just the fields that differ from the defaults. The others still appear in the expected text
// below, such as port -1, relative "twos" and step 0.01.
MidiMapping flx4() {
  MidiMapping mapping;
  mapping.device = "DDJ-FLX4";
  MidiBinding fader;
  fader.kind = kMidiKindCc;
  fader.number = 19;
  fader.action = midiActionFromName("fader");
  fader.mode = static_cast<uint8_t>(MidiMode::Absolute);
  fader.label = "Channel fader";
  mapping.bindings.push_back(fader);
  return mapping;
}

// Channels are stored and written from 0, unlike the printed address of a binding, which counts
// from 1.
const std::string kFlx4Text = kHeaderAndComments +
                              "device DDJ-FLX4\n"
                              "channels 2\n"
                              "bind -1 cc 0 19 fader 0 absolute twos 0 1 0.01 0 Channel fader\n";

// Compares field by field so that a failure names the field that differs. The numbers are compared
// exactly, since values used in these round trips must come back from the text unchanged.
void expectSameBinding(const MidiBinding& a, const MidiBinding& b) {
  EXPECT_EQ(a.port, b.port);
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.channel, b.channel);
  EXPECT_EQ(a.number, b.number);
  EXPECT_EQ(a.action, b.action);
  EXPECT_EQ(a.slot, b.slot);
  EXPECT_EQ(a.mode, b.mode);
  EXPECT_EQ(a.relative, b.relative);
  EXPECT_EQ(a.cc14, b.cc14);
  EXPECT_EQ(a.min, b.min);
  EXPECT_EQ(a.max, b.max);
  EXPECT_EQ(a.step, b.step);
  EXPECT_EQ(a.param, b.param);
  EXPECT_EQ(a.modifier, b.modifier);
  EXPECT_EQ(a.label, b.label);
}

TEST(MidiMapping, WorkedExampleBothWays) {
  EXPECT_EQ(MidiMapping::write(flx4()), kFlx4Text);
  MidiMapping read;
  const MidiMappingLoad load = MidiMapping::read(kFlx4Text, read);
  EXPECT_TRUE(load.ok);
  EXPECT_EQ(load.error, "");
  EXPECT_EQ(load.bindingsRead, 1);
  EXPECT_EQ(load.linesSkipped, 0);
  EXPECT_EQ(read.device, "DDJ-FLX4");
  EXPECT_EQ(read.channels, 2);
  ASSERT_EQ(read.bindings.size(), 1u);
  expectSameBinding(read.bindings[0], flx4().bindings[0]);
}

// Values outside the known names must still give a readable line. Action 200 becomes "none", mode
// 9 "trigger" and relative 7 "twos", while kind 17 has no name and is written as a number. An
// empty device name writes no device line.
TEST(MidiMapping, WritesOptionsOddKindsAndEmptyLabels) {
  MidiMapping mapping;
  mapping.channels = 4;
  MidiBinding b;
  b.port = 3;
  b.kind = kMidiKindCc;
  b.number = 19;
  b.cc14 = 51;
  b.modifier = 2;
  b.action = 200;
  b.mode = 9;
  b.relative = 7;
  b.min = -0.08;
  // Numbers are written with ten significant digits, so this one comes out as 123456789.1.
  b.max = 123456789.123;
  b.step = 1e-5;
  b.param = -2;
  // The carriage return and the line feed each become a space, which is why the expected label has
  // two spaces in the middle.
  b.label = "two\r\nlines";
  MidiBinding odd;
  odd.kind = 17;
  mapping.bindings = {b, odd};
  EXPECT_EQ(MidiMapping::write(mapping),
            kHeaderAndComments +
                "channels 4\n"
                "bind 3 cc 0 19 none 0 trigger twos -0.08 123456789.1 1e-05 -2 mod=2 cc14=51 two  "
                "lines\n"
                "bind -1 17 0 0 none 0 trigger twos 0 1 0.01 0 \n");
}

TEST(MidiMapping, DeviceNameWithLineBreaksCannotInjectBindings) {
  MidiMapping mapping;
  // The line feed would start a real bind line if it reached the file. Both kinds of line break
  // become spaces, so the text stays part of the device name.
  mapping.device = "Evil\nbind -1 cc 0 7 masterGain 0 absolute twos 0 1 0.01 0 x\rY";
  MidiMapping read;
  const MidiMappingLoad load = MidiMapping::read(MidiMapping::write(mapping), read);
  ASSERT_TRUE(load.ok);
  EXPECT_EQ(load.bindingsRead, 0);
  EXPECT_TRUE(read.bindings.empty());
  EXPECT_EQ(read.device, "Evil bind -1 cc 0 7 masterGain 0 absolute twos 0 1 0.01 0 x Y");
}

// Labels that look like options, or start with the escape, read back as
// written instead of turning into options.
TEST(MidiMapping, LabelsThatLookLikeOptionsRoundTrip) {
  struct Case {
    std::string label;
    std::string readBack;
  };
  // Leading blanks are lost, and a leading line break counts as one once it has become a space, so
  // "\rmod=2" reads back as "mod=2". An option look-alike later in the label, as in "Play mod=2",
  // needs no special care because options end where the label starts.
  const Case cases[] = {
      {"\rmod=2", "mod=2"}, {"\rcc14=", "cc14="}, {"  cc14=5 x", "cc14=5 x"},  {"mod=1", "mod=1"},
      {"\\back", "\\back"}, {"\\", "\\"},         {"Play mod=2", "Play mod=2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MidiMapping mapping;
    MidiBinding b;
    b.kind = kMidiKindNote;
    b.number = 11;
    b.action = kMidiActionPlay;
    b.label = c.label;
    mapping.bindings = {b};
    const std::string text = MidiMapping::write(mapping);
    MidiMapping read;
    const MidiMappingLoad load = MidiMapping::read(text, read);
    ASSERT_TRUE(load.ok);
    EXPECT_EQ(load.linesSkipped, 0);
    ASSERT_EQ(read.bindings.size(), 1u);
    b.label = c.readBack;
    expectSameBinding(read.bindings[0], b);
    // Writing what was read must give the same text again, so repeated saving neither adds escapes
    // nor removes characters.
    EXPECT_EQ(MidiMapping::write(read), text);
  }
}

TEST(MidiMapping, NumbersIgnoreTheProcessLocale) {
  // The name is copied into a string because a later setlocale call may overwrite the buffer it
  // points to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // German uses a decimal comma, so number code that follows the locale would write 126,5 or stop
  // reading at the point. A failed call leaves the locale as it was, so skipping needs no cleanup.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (Debian locales-all)";
  }
  MidiMapping mapping = flx4();
  mapping.bindings[0].min = 126.5;
  const std::string text = MidiMapping::write(mapping);
  MidiMapping read;
  const MidiMappingLoad load = MidiMapping::read(text, read);
  // The locale is restored before the checks, because a failed ASSERT returns at once and would
  // leave it set for later tests.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_NE(text.find(" 126.5 1 0.01 0 "), std::string::npos);
  ASSERT_TRUE(load.ok);
  ASSERT_EQ(read.bindings.size(), 1u);
  EXPECT_EQ(read.bindings[0].min, 126.5);
}

TEST(MidiMapping, BindLines) {
  const std::string base = "-1 cc 0 19 fader 0 absolute twos 0 1 0.01 0";
  struct Case {
    std::string line;
    bool read;
    int modifier;
    int cc14;
    std::string label;
  };
  // Options may come in either order, but just between the last number and the label; after the
  // first label word they are plain text. A modifier runs from 1 to 255. A cc14 must be a
  // controller below 128 other than the binding's own number, on a cc binding in absolute or
  // relative mode. Ports run from -1 to 127, and slots go no further than 100000000 either side of
  // 0. Decimals such as ".5" and "1." are fine, but overflow, 1e-320 (too small for a normal
  // double), hex and nan are refused.
  const Case cases[] = {
      {"bind " + base + " Fader A", true, 0, -1, "Fader A"},
      {"bind " + base, true, 0, -1, ""},
      {"bind\t" + base + "\tmod=3\tcc14=51  Fader  A  ", true, 3, 51, "Fader  A  "},
      {"bind " + base + " cc14=51 mod=3 x", true, 3, 51, "x"},
      {"bind " + base + " Fader mod=2", true, 0, -1, "Fader mod=2"},
      {"bind " + base + " mod=2 mod=3 x", false, 0, 0, ""},
      {"bind " + base + " mod=0 x", false, 0, 0, ""},
      {"bind " + base + " mod=256", false, 0, 0, ""},
      {"bind " + base + " cc14=19", false, 0, 0, ""},
      {"bind " + base + " cc14=128", false, 0, 0, ""},
      {"bind " + base + " cc14=51 cc14=52", false, 0, 0, ""},
      {"bind -1 note 0 19 fader 0 absolute twos 0 1 0.01 0 cc14=51", false, 0, 0, ""},
      {"bind -1 cc 0 19 fader 0 trigger twos 0 1 0.01 0 cc14=51", false, 0, 0, ""},
      {"bind -1 cc 0 19 fader 0 relative signed 0 1 0.01 0 cc14=51", true, 0, 51, ""},
      {"bind -1 cc 0 19 fader 0 absolute twos 0 1 0.01", false, 0, 0, ""},
      {"bind -2 cc 0 19 fader 0 absolute twos 0 1 0.01 0", false, 0, 0, ""},
      {"bind 128 cc 0 19 fader 0 absolute twos 0 1 0.01 0", false, 0, 0, ""},
      {"bind +5 256 0 19 fader 0 absolute twos 0 1 0.01 0", false, 0, 0, ""},
      {"bind +5 255 15 127 none -100000000 relative offset 0 1 0.01 0", true, 0, -1, ""},
      {"bind -1 cc 0 19 fader 100000001 absolute twos 0 1 0.01 0", false, 0, 0, ""},
      {"bind -1 cc 16 19 fader 0 absolute twos 0 1 0.01 0", false, 0, 0, ""},
      {"bind -1 cc 0 1.0 fader 0 absolute twos 0 1 0.01 0", false, 0, 0, ""},
      {"bind -1 cc 0 19 Fader 0 absolute twos 0 1 0.01 0", false, 0, 0, ""},
      {"bind -1 cc 0 19 fader 0 Absolute twos 0 1 0.01 0", false, 0, 0, ""},
      {"bind -1 cc 0 19 fader 0 absolute two 0 1 0.01 0", false, 0, 0, ""},
      {"bind -1 cc 0 19 fader 0 absolute twos .5 1. +1e2 -2.5E-3", true, 0, -1, ""},
      {"bind -1 cc 0 19 fader 0 absolute twos 1e308 1e-307 0 0", true, 0, -1, ""},
      {"bind -1 cc 0 19 fader 0 absolute twos 1e309 1 0.01 0", false, 0, 0, ""},
      {"bind -1 cc 0 19 fader 0 absolute twos 1.8e308 1 0.01 0", false, 0, 0, ""},
      {"bind -1 cc 0 19 fader 0 absolute twos 1e-320 1 0.01 0", false, 0, 0, ""},
      {"bind -1 cc 0 19 fader 0 absolute twos . 1 0.01 0", false, 0, 0, ""},
      {"bind -1 cc 0 19 fader 0 absolute twos 1e 1 0.01 0", false, 0, 0, ""},
      {"bind -1 cc 0 19 fader 0 absolute twos 0x1 1 0.01 0", false, 0, 0, ""},
      {"bind -1 cc 0 19 fader 0 absolute twos 1,5 1 0.01 0", false, 0, 0, ""},
      {"bind -1 cc 0 19 fader 0 absolute twos nan 1 0.01 0", false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MidiMapping read;
    // The lines end in CRLF, and the labels expected below show that the carriage return is not
    // kept as part of them.
    const MidiMappingLoad load = MidiMapping::read("zel-mapping 1\r\n" + c.line + "\r\n", read);
    ASSERT_TRUE(load.ok);
    EXPECT_EQ(load.bindingsRead, c.read ? 1 : 0);
    // A refused line does not fail the load; it adds one to the skipped count and leaves no
    // binding.
    EXPECT_EQ(load.linesSkipped, c.read ? 0 : 1);
    // For refused lines the modifier, cc14 and label columns are fillers.
    if (!c.read) continue;
    ASSERT_EQ(read.bindings.size(), 1u);
    EXPECT_EQ(read.bindings[0].modifier, c.modifier);
    EXPECT_EQ(read.bindings[0].cc14, c.cc14);
    EXPECT_EQ(read.bindings[0].label, c.label);
  }
}

TEST(MidiMapping, WholeTexts) {
  struct Case {
    std::string text;
    bool ok;
    int bindings;
    int skipped;
    std::string device;
    int channels;
  };
  const std::string bind = "bind -1 note 0 1 play 0 trigger twos 0 1 0.01 0 a\n";
  // The header must be the first line that is neither blank nor a comment. Its version is not
  // checked, and a second header line is accepted without counting as skipped. A bare "device"
  // keeps the name already read. In the row with five skipped lines, channels 0, 17 and x fall
  // outside 1 to 16, and "foo" and an empty bind make up the rest.
  const Case cases[] = {
      {"", false, 0, 0, "old", 3},
      {"# only comments\n\n   \n", false, 0, 0, "old", 3},
      {"device X\nzel-mapping 1\n", false, 0, 0, "old", 3},
      {"zel-mapping", true, 0, 0, "", 2},
      {"\n  \t\n#c\n\tzel-mapping 9\nzel-mapping 1\n", true, 0, 0, "", 2},
      {"zel-mapping 1\ndevice  My  Deck \ndevice\nchannels 16\n", true, 0, 0, "My  Deck ", 16},
      {"zel-mapping 1\nchannels 0\nchannels 17\nchannels x\nfoo\nbind\n", true, 0, 5, "", 2},
      {"zel-mapping 1\n" + bind + bind + "bind -1 note 0 1 play 0 trigger twos 0 1 0.01 0 mod=1\n",
       true, 3, 0, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // These values show what happened to the target: a failed read leaves "old" and 3 alone, while
    // a successful one starts again from an empty name and 2 channels.
    MidiMapping mapping;
    mapping.device = "old";
    mapping.channels = 3;
    const MidiMappingLoad load = MidiMapping::read(c.text, mapping);
    EXPECT_EQ(load.ok, c.ok);
    EXPECT_EQ(load.error, c.ok ? "" : "not a ZEL mapping file");
    // This counts lines accepted, not bindings kept. Two equal lines and one with mod=1 count as
    // 3, though the second replaces the first.
    EXPECT_EQ(load.bindingsRead, c.bindings);
    EXPECT_EQ(load.linesSkipped, c.skipped);
    EXPECT_EQ(mapping.device, c.device);
    EXPECT_EQ(mapping.channels, c.channels);
  }
  MidiMapping mapping;
  MidiMapping::read("zel-mapping 1\n" + bind + bind + bind, mapping);
  EXPECT_EQ(mapping.bindings.size(), 1u) << "a later line for the same control replaces";
}

// Reading indexes bindings by control; it must keep exactly what adding
// them one by one keeps, across ports, modifiers, kinds without numbers and
// 14-bit pairs whose halves collide with other bindings.
TEST(MidiMapping, ReadingKeepsWhatAddingOneByOneKeeps) {
  // The generator starts from a fixed seed, so a failing round fails again with the same bindings.
  uint32_t state = 7;
  const auto next = [&state](uint32_t range) {
    state = state * 1664525u + 1013904223u;
    return (state >> 16) % range;
  };
  const uint8_t kinds[] = {kMidiKindNote, kMidiKindCc, kMidiKindPitch, kMidiKindPressure};
  for (int round = 0; round < 50; ++round) {
    MidiMapping added;
    std::string text = "zel-mapping 1\n";
    // Ports, channels and numbers come from tiny ranges, so 60 bindings are bound to collide
    // often, which is the case under test.
    for (int i = 0; i < 60; ++i) {
      MidiBinding b;
      b.port = static_cast<int8_t>(static_cast<int>(next(3)) - 1);
      b.kind = kinds[next(4)];
      b.channel = static_cast<uint8_t>(next(2));
      b.number = static_cast<uint8_t>(next(6));
      b.action = static_cast<uint16_t>(1 + next(20));
      b.mode = static_cast<uint8_t>(MidiMode::Absolute);
      b.modifier = static_cast<uint8_t>(next(2));
      // Adding 1 to 5 modulo 6 can't land on the number itself, which the reader would refuse. For
      // example, number 4 with a draw of 3 gives 8 % 6 = 2.
      if (b.kind == kMidiKindCc && next(2) == 0)
        b.cc14 = static_cast<int32_t>((b.number + 1 + next(5)) % 6);
      if (b.cc14 == b.number) b.cc14 = -1;
      // A label unique within the round tells which of several colliding bindings survived.
      b.label = "b" + std::to_string(i);
      added.addOrReplace(b);
      // Each binding is written from a mapping of its own, because writing the combined one would
      // list just the survivors and the reader would have no collisions to resolve.
      MidiMapping one;
      one.bindings = {b};
      const std::string written = MidiMapping::write(one);
      // Cuts off the header. The help text also has a bind line, but it starts with "# ", so a
      // line break followed by "bind " finds the real one.
      text += written.substr(written.find("\nbind ") + 1);
    }
    MidiMapping read;
    ASSERT_TRUE(MidiMapping::read(text, read).ok);
    ASSERT_EQ(read.bindings.size(), added.bindings.size()) << "round " << round;
    // Comparing by index also checks the order, so a replacement must end up in the same place
    // both ways.
    for (size_t i = 0; i < added.bindings.size(); ++i) {
      SCOPED_TRACE(i);
      expectSameBinding(read.bindings[i], added.bindings[i]);
    }
  }
}

TEST(MidiMapping, AddOrReplaceKeepsOneBindingPerControlAndModifier) {
  MidiBinding plain;
  plain.kind = kMidiKindNote;
  plain.number = 5;
  MidiBinding layered = plain;
  layered.modifier = 1;
  MidiBinding onPort = plain;
  onPort.port = 2;
  onPort.action = 3;
  MidiMapping mapping;
  // Set directly, because adding onPort through addOrReplace would have removed plain: port -1
  // overlaps port 2.
  mapping.bindings = {plain, layered, onPort};
  MidiBinding learned = plain;
  learned.action = 2;
  // The new binding takes the first place and the port-2 one is removed as well, which leaves two.
  // The layered one stays because its modifier differs. True means something was replaced; false,
  // below, means the binding was added at the end.
  EXPECT_TRUE(mapping.addOrReplace(learned));
  ASSERT_EQ(mapping.bindings.size(), 2u) << "the port-2 duplicate collides and goes";
  EXPECT_EQ(mapping.bindings[0].action, 2);
  EXPECT_EQ(mapping.bindings[1].modifier, 1);
  MidiBinding other = plain;
  other.number = 6;
  EXPECT_FALSE(mapping.addOrReplace(other));
  EXPECT_EQ(mapping.bindings.size(), 3u);
}

}  // namespace
}  // namespace zel
