/*
 * Checks the MIDI byte layer: raw bytes into messages, messages back into bytes and into display
 * text, and a clock that produces transport and tick bytes. Most tests are tables of literal
 * inputs and results, where a row does not depend on the rows before it. Two tests instead keep
 * one object through a sequence of calls, one for the parser and one for the clock. There the
 * order matters, because running status, a half-read message and the time of the next tick carry
 * over from call to call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controllers/midi/MidiClockOut.h"
#include "controllers/midi/MidiMessage.h"
#include "controllers/midi/MidiParser.h"

namespace zel {
namespace {

// A message literal lists type, status, channel and two data bytes, so {2, 0x90, 0, 0x3C, 0x64} is
// a note on for channel 0. A data byte the message lacks is expected as 0.
struct ParseCase {
  const char* what;
  std::vector<uint8_t> bytes;
  // Limit handed to feed(); it must stay within the eight-element buffer of the loop below.
  size_t capacity;
  std::vector<MidiMessage> messages;
  // Counts complete messages that found no room. With capacity 0 the input is not read at all, so
  // that row expects 0 here, not 1.
  uint64_t dropped;
};

TEST(MidiParser, ParsesByteStreams) {
  const ParseCase cases[] = {
      {"running status note on then velocity 0",
       {0x90, 0x3C, 0x64, 0x3C, 0x00},
       8,
       {{2, 0x90, 0, 0x3C, 0x64}, {2, 0x90, 0, 0x3C, 0x00}},
       0},
      {"real-time between data bytes",
       {0x90, 0x3C, 0xF8, 0x64},
       8,
       {{8, 0xF8, 0, 0, 0}, {2, 0x90, 0, 0x3C, 0x64}},
       0},
      {"sysex skipped, running status gone",
       {0xB0, 0x01, 0x02, 0xF0, 0x7E, 0x01, 0xF7, 0x40},
       8,
       {{4, 0xB0, 0, 1, 2}},
       0},
      {"real-time inside sysex", {0xF0, 0x01, 0xFE, 0x02, 0xF7}, 8, {{8, 0xFE, 0, 0, 0}}, 0},
      {"program changes by running status",
       {0xC5, 0x07, 0x08},
       8,
       {{5, 0xC5, 5, 7, 0}, {5, 0xC5, 5, 8, 0}},
       0},
      {"song position, trailing data ignored",
       {0xF2, 0x10, 0x20, 0x30},
       8,
       {{9, 0xF2, 2, 0x10, 0x20}},
       0},
      {"song select takes one byte", {0xF3, 0x05, 0x06}, 8, {{9, 0xF3, 3, 5, 0}}, 0},
      {"tune request at once", {0xF6}, 8, {{9, 0xF6, 0, 0, 0}}, 0},
      {"tune request ends running status",
       {0x90, 0x3C, 0x64, 0xF6, 0x3C, 0x64},
       8,
       {{2, 0x90, 0, 0x3C, 0x64}, {9, 0xF6, 0, 0, 0}},
       0},
      {"undefined system status without data",
       {0xF4, 0xF5},
       8,
       {{9, 0xF4, 0, 0, 0}, {9, 0xF5, 0, 0, 0}},
       0},
      {"stray data without status", {0x10, 0x20}, 8, {}, 0},
      {"status interrupts a message",
       {0x90, 0x3C, 0xB1, 0x07, 0x7F},
       8,
       {{4, 0xB1, 1, 7, 0x7F}},
       0},
      {"pitch bend", {0xEF, 0x00, 0x40}, 8, {{7, 0xEF, 15, 0, 0x40}}, 0},
      {"capacity 1 drops the second clock", {0xF8, 0xF8}, 1, {{8, 0xF8, 0, 0, 0}}, 1},
      {"truncated message gives nothing", {0x90, 0x3C}, 8, {}, 0},
      {"capacity 0 reads nothing", {0xF8}, 0, {}, 0},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    MidiParser parser;
    std::vector<MidiMessage> out(8);
    const size_t count = parser.feed(c.bytes.data(), c.bytes.size(), out.data(), c.capacity);
    // Trimming to the returned count makes the comparison catch surplus messages as well as
    // missing ones.
    out.resize(count);
    EXPECT_EQ(out, c.messages);
    EXPECT_EQ(parser.dropped(), c.dropped);
  }
}

TEST(MidiParser, StateCarriesAcrossCallsUntilReset) {
  MidiParser parser;
  MidiMessage out[4];
  const uint8_t first[] = {0x91, 0x30};
  const uint8_t second[] = {0x40, 0x31, 0x41};
  // 0x91 0x30 is one byte short of a note on, so this call returns 0. In the next call 0x40
  // completes it, and 0x31 0x41 reuse the status 0x91 for a second message.
  EXPECT_EQ(parser.feed(first, 2, out, 4), 0u);
  ASSERT_EQ(parser.feed(second, 3, out, 4), 2u);
  EXPECT_EQ(out[0], (MidiMessage{2, 0x91, 1, 0x30, 0x40}));
  EXPECT_EQ(out[1], (MidiMessage{2, 0x91, 1, 0x31, 0x41}));
  parser.reset();
  // With the status forgotten, the same three bytes are stray data.
  EXPECT_EQ(parser.feed(second, 3, out, 4), 0u);
  EXPECT_EQ(parser.feed(nullptr, 3, out, 4), 0u);
  EXPECT_EQ(parser.feed(second, 3, nullptr, 4), 0u);
}

TEST(MidiMessage, StatusTables) {
  struct Case {
    uint8_t status;
    uint8_t type;
    uint8_t length;
    const char* name;
  };
  // Values below 0x80 are data bytes and get type 0. From 0x80 to 0xEF the high nibble gives types
  // 1 to 7, 0xF0 to 0xF7 are type 9 and 0xF8 upwards type 8.
  const Case cases[] = {
      {0x00, 0, 0, "?"},        {0x7F, 0, 0, "?"},          {0x80, 1, 2, "note off"},
      {0x9F, 2, 2, "note on"},  {0xA0, 3, 2, "aftertouch"}, {0xB3, 4, 2, "cc"},
      {0xC0, 5, 1, "program"},  {0xDF, 6, 1, "pressure"},   {0xE0, 7, 2, "pitch bend"},
      {0xF0, 9, 0, "sysex"},    {0xF1, 9, 1, "mtc"},        {0xF2, 9, 2, "song pos"},
      {0xF3, 9, 1, "song sel"}, {0xF4, 9, 0, "?"},          {0xF5, 9, 0, "?"},
      {0xF6, 9, 0, "tune"},     {0xF7, 9, 0, "sysex end"},  {0xF8, 8, 0, "clock"},
      {0xF9, 8, 0, "?"},        {0xFA, 8, 0, "start"},      {0xFB, 8, 0, "continue"},
      {0xFC, 8, 0, "stop"},     {0xFD, 8, 0, "?"},          {0xFE, 8, 0, "sensing"},
      {0xFF, 8, 0, "reset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(midiMessageType(c.status), c.type);
    EXPECT_EQ(midiDataLength(c.status), c.length);
    EXPECT_STREQ(midiStatusName(c.status), c.name);
  }
}

TEST(MidiMessage, EncodesBackToBytes) {
  struct Case {
    MidiMessage message;
    std::vector<uint8_t> bytes;
  };
  // The status decides the length, so surplus data is left out: {5, 0xC1, 1, 9, 50} becomes 0xC1,
  // 9 without the 50. Type 0 encodes to nothing even beside a valid status.
  const Case cases[] = {
      {{2, 0x93, 3, 60, 100}, {0x93, 60, 100}},
      {{5, 0xC1, 1, 9, 50}, {0xC1, 9}},
      {{9, 0xF2, 2, 1, 2}, {0xF2, 1, 2}},
      {{9, 0xF3, 3, 4, 5}, {0xF3, 4}},
      {{8, 0xF8, 0, 7, 7}, {0xF8}},
      {{9, 0xF6, 0, 0, 0}, {0xF6}},
      {{0, 0x90, 0, 1, 2}, {}},
  };
  for (const Case& c : cases) {
    uint8_t out[3] = {};
    const int count = encodeMidiMessage(c.message, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + count), c.bytes);
  }
  EXPECT_EQ(encodeMidiMessage({2, 0x90, 0, 1, 2}, nullptr), 0);
}

TEST(MidiMessage, DescribesEachType) {
  struct Case {
    MidiMessage message;
    const char* text;
  };
  // Channels are shown from 1. Pitch bend is data2 * 128 + data1 - 8192, so 0 and 64 read +0 while
  // 0 and 0 read -8192.
  const Case cases[] = {
      {{0, 0, 0, 0, 0}, "(none)"},
      {{2, 0x90, 0, 60, 100}, "ch1   note on    note  60  vel 100"},
      {{2, 0x90, 0, 60, 0}, "ch1   note off   note  60  vel   0"},
      {{1, 0x8F, 15, 1, 2}, "ch16  note off   note   1  vel   2"},
      {{3, 0xA2, 2, 5, 6}, "ch3   aftertouch note   5  val   6"},
      {{4, 0xB0, 0, 19, 127}, "ch1   cc         num   19  val 127"},
      {{5, 0xC5, 5, 7, 0}, "ch6   program    val    7"},
      {{6, 0xD0, 0, 33, 0}, "ch1   pressure   val   33"},
      {{7, 0xE0, 0, 0, 64}, "ch1   pitch bend     +0"},
      {{7, 0xE0, 0, 0, 0}, "ch1   pitch bend  -8192"},
      {{8, 0xF8, 0, 0, 0}, "--    clock     "},
      {{9, 0xF2, 2, 16, 32}, "--    song pos    16   32"},
      {{10, 0x90, 0, 0, 0}, ""},
  };
  for (const Case& c : cases) {
    char text[64];
    // The filler exposes a missing write: for the unknown type 10 the first character has to
    // become the terminator.
    std::fill(std::begin(text), std::end(text), 'x');
    describeMidiMessage(c.message, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
  char small[6];
  // Six bytes leave room for five characters and the terminator.
  describeMidiMessage({2, 0x90, 0, 60, 100}, small, sizeof small);
  EXPECT_STREQ(small, "ch1  ");
}

TEST(MidiClockOut, TicksAtTheTempoWithoutCatchingUp) {
  MidiClockOut clock;
  clock.bpm = 120.0;
  // 120 beats a minute are 2 a second, and 24 clocks a beat make 48 ticks a second.
  EXPECT_DOUBLE_EQ(clock.interval(), 1.0 / 48.0);
  uint8_t out[16];
  EXPECT_EQ(clock.generate(out, 16, 10.0), 0);
  clock.running = 1;
  ASSERT_EQ(clock.generate(out, 16, 10.0), 2);
  EXPECT_EQ(out[0], 0xFA);
  EXPECT_EQ(out[1], 0xF8);
  EXPECT_EQ(clock.generate(out, 16, 10.0 + 0.5 / 48.0), 0);
  EXPECT_EQ(clock.generate(out, 16, 10.0 + 1.0 / 48.0), 1);
  // 47 ticks have fallen due since the last call, but 8 are written and the next one is set an
  // interval after now, so the backlog is dropped.
  EXPECT_EQ(clock.generate(out, 16, 11.0), 8);
  EXPECT_DOUBLE_EQ(clock.nextTick, 11.0 + 1.0 / 48.0);
  EXPECT_EQ(clock.generate(out, 2, 12.0), 2);
  clock.running = 0;
  // Stopping is reported once, as a single stop byte; the following call has nothing to add.
  ASSERT_EQ(clock.generate(out, 16, 12.0), 1);
  EXPECT_EQ(out[0], 0xFC);
  EXPECT_EQ(clock.generate(out, 16, 12.0), 0);
  EXPECT_EQ(clock.generate(nullptr, 16, 12.0), 0);
  clock.reset();
  EXPECT_EQ(clock.bpm, 0.0);
  // A tempo of 0 gives an interval of 0 instead of a division by zero.
  EXPECT_EQ(clock.interval(), 0.0);
}

}  // namespace
}  // namespace zel
