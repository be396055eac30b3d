// The position code: the lookup table built from the register's walk, and the
// decoder reading positions from a coded tone forwards and backwards, through
// a needle drop and a misread bit; the follower seeking to the record.

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/timecode/TimecodeDecoder.h"
#include "engine/timecode/TimecodeFollower.h"
#include "engine/timecode/TimecodePositionTable.h"
#include "support/TimecodeSignal.h"

namespace zel {
namespace {

constexpr int kBits = 10;
// A full cycle of 1023 values, taps spread over the register so that a
// misread bit never reads as a run of positions that follow each other.
constexpr uint32_t kTaps = 0x2ab;
constexpr uint32_t kSeed = 1;
constexpr int kLength = 1023;

TimecodeConfig codeConfig(uint32_t taps = kTaps, uint32_t length = kLength) {
  return {.codeBits = kBits, .taps = taps, .seed = kSeed, .codeLength = length};
}

// The register's value at each position, walked independently of the decoder.
std::vector<uint32_t> registerValues(int length) {
  std::vector<uint32_t> values;
  uint32_t value = kSeed;
  for (int i = 0; i < length; ++i) {
    values.push_back(value);
    value = ((value << 1) | static_cast<uint32_t>(__builtin_parity(value & kTaps))) & 0x3ffu;
  }
  return values;
}

int64_t wrap(int64_t position) {
  return (position % kLength + kLength) % kLength;
}

struct CodedRecord {
  CodedRecord() : bits(test::codeBits(kBits, kTaps, kSeed, kLength)) {
    table = std::make_shared<TimecodePositionTable>(buildPositionTable(codeConfig()));
  }
  // The first position from `from` whose bit is 1: the running peak starts there.
  int64_t firstOne(int64_t from) const {
    while (bits[wrap(from)] == 0) ++from;
    return from;
  }
  TimecodeDecoder decoder() const { return TimecodeDecoder(codeConfig(), table, 48000.0); }
  // A tone playing the record from the start of cycle `position`.
  test::TimecodeSignal tone(int64_t position, double speed = 1.0) const {
    test::TimecodeSignal signal{.speed = [speed](double) { return speed; }};
    signal.bit = [this](int64_t cycle) { return bits[wrap(cycle)]; };
    signal.phaseCycles = speed > 0 ? static_cast<double>(position) : position + 1.0;
    return signal;
  }

  std::vector<int> bits;
  std::shared_ptr<const TimecodePositionTable> table;
};

// Runs the tone frame by frame; one decoder state per bit read.
std::vector<TimecodeDecoderState> readBits(TimecodeDecoder& decoder, test::TimecodeSignal& signal,
                                           int count) {
  std::vector<TimecodeDecoderState> readings;
  for (int frame = 0; frame < 48 * (count + 2) && static_cast<int>(readings.size()) < count;
       ++frame) {
    const uint64_t bits = decoder.counters().bits;
    const std::vector<float> one = signal.render(1);
    decoder.process(one.data(), 1);
    if (decoder.counters().bits != bits) readings.push_back(decoder.state());
  }
  return readings;
}

TEST(TimecodePositionTable, UsableLengthStopsAtTheCodeOrTheRegistersCycle) {
  struct Case {
    const char* name;
    TimecodeConfig config;
    uint32_t usable;  // 0: no table
  };
  const Case cases[] = {
      {"full cycle", codeConfig(), 1023},
      {"code longer than the register allows", codeConfig(kTaps, 5000), 1023},
      {"shorter code", codeConfig(kTaps, 300), 300},
      {"short-cycle taps", codeConfig(0x200), 10},
      {"no code", {}, 0},
      {"code length 0", codeConfig(kTaps, 0), 0},
      {"seed 0", {.codeBits = 10, .taps = kTaps, .seed = 0, .codeLength = 100}, 0},
      {"seed too wide", {.codeBits = 10, .taps = kTaps, .seed = 0x400, .codeLength = 100}, 0},
      {"top tap missing", {.codeBits = 10, .taps = 0xab, .seed = 1, .codeLength = 100}, 0},
      {"one bit", {.codeBits = 1, .taps = 1, .seed = 1, .codeLength = 1}, 0},
      {"32 bits", {.codeBits = 32, .taps = 0x80000000u, .seed = 1, .codeLength = 9}, 0},
      {"too wide for a table", {.codeBits = 25, .taps = 1u << 24, .seed = 1, .codeLength = 9}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TimecodePositionTable table = buildPositionTable(c.config);
    EXPECT_EQ(table.usableLength, c.usable);
    EXPECT_EQ(table.empty(), c.usable == 0);
    if (table.empty()) continue;
    EXPECT_EQ(table.positions.size(), 1024u);
    const auto known = std::count_if(table.positions.begin(), table.positions.end(),
                                     [](int32_t p) { return p >= 0; });
    EXPECT_EQ(known, static_cast<long>(c.usable));
  }
  const TimecodePositionTable table = buildPositionTable(codeConfig());
  const std::vector<uint32_t> values = registerValues(kLength);
  for (int position = 0; position < kLength; ++position)
    ASSERT_EQ(table.lookup(values[position]), position);
  EXPECT_EQ(table.lookup(0), -1);
  EXPECT_EQ(table.lookup(1u << 20), -1);
}

TEST(TimecodePositionCode, ValidAfterOneRegisterOfBitsAndExactAfterInEitherDirection) {
  const CodedRecord record;
  for (int direction : {1, -1}) {
    SCOPED_TRACE(direction);
    TimecodeDecoder decoder = record.decoder();
    const int64_t start = record.firstOne(500);
    test::TimecodeSignal tone = record.tone(start, direction);
    const std::vector<TimecodeDecoderState> readings = readBits(decoder, tone, 40);
    ASSERT_EQ(readings.size(), 40u);
    for (int i = 0; i < kBits - 1; ++i) EXPECT_FALSE(readings[i].positionValid) << i;
    for (int i = kBits - 1; i < 40; ++i) {
      EXPECT_TRUE(readings[i].positionValid) << i;
      EXPECT_EQ(readings[i].position, wrap(start + direction * i)) << i;
    }
    EXPECT_EQ(decoder.counters().codeErrors, 0u);
    EXPECT_EQ(decoder.counters().positionJumps, 0u);
  }
}

TEST(TimecodePositionCode, NeedleDropIsTakenOnTheFourthConsistentReading) {
  const CodedRecord record;
  const std::vector<uint32_t> values = registerValues(kLength);
  const int64_t start = record.firstOne(100);
  const int64_t last = start + 19;  // the position read last before the drop
  // Land where the register's old bits read as the new place but for the one
  // falling out, so every reading after the drop is clean.
  const auto landing = std::find(values.begin(), values.end(), values[last] ^ (1u << (kBits - 1)));
  ASSERT_NE(landing, values.end());
  const int64_t drop = (landing - values.begin()) + 1;

  TimecodeDecoder decoder = record.decoder();
  test::TimecodeSignal tone = record.tone(start);
  tone.bit = [&](int64_t cycle) {
    return record.bits[wrap(cycle <= last ? cycle : drop + cycle - last - 1)];
  };
  const std::vector<TimecodeDecoderState> readings = readBits(decoder, tone, 30);
  ASSERT_EQ(readings.size(), 30u);
  EXPECT_EQ(readings[19].position, last);
  for (int i = 20; i < 23; ++i) {  // three readings agree with each other, not yet enough
    EXPECT_TRUE(readings[i].positionValid);
    EXPECT_EQ(readings[i].position, wrap(start + i)) << i;
  }
  for (int i = 23; i < 30; ++i) EXPECT_EQ(readings[i].position, wrap(drop + i - 20)) << i;
  EXPECT_EQ(decoder.counters().positionJumps, 1u);
}

TEST(TimecodePositionCode, NeedleLiftedAndDroppedIsReadAfreshWithoutAJump) {
  const CodedRecord record;
  TimecodeDecoder decoder = record.decoder();
  test::TimecodeSignal first = record.tone(record.firstOne(100));
  readBits(decoder, first, 20);
  const std::vector<float> lifted = test::silence(4800);
  decoder.process(lifted.data(), 4800);
  EXPECT_FALSE(decoder.state().positionValid);
  const int64_t drop = record.firstOne(700);
  test::TimecodeSignal second = record.tone(drop);
  const std::vector<TimecodeDecoderState> readings = readBits(decoder, second, 12);
  ASSERT_EQ(readings.size(), 12u);
  EXPECT_FALSE(readings[8].positionValid);
  EXPECT_EQ(readings[9].position, drop + 9);
  EXPECT_EQ(readings[11].position, drop + 11);
  EXPECT_EQ(decoder.counters().positionJumps, 0u);
}

TEST(TimecodePositionCode, OneMisreadBitCausesNoJump) {
  const CodedRecord record;
  const int64_t start = record.firstOne(300);
  const int64_t misread = start + 25;
  TimecodeDecoder decoder = record.decoder();
  test::TimecodeSignal tone = record.tone(start);
  tone.bit = [&](int64_t cycle) {
    const int bit = record.bits[wrap(cycle)];
    return cycle == misread ? 1 - bit : bit;
  };
  const std::vector<TimecodeDecoderState> readings = readBits(decoder, tone, 60);
  ASSERT_EQ(readings.size(), 60u);
  for (int i = kBits - 1; i < 60; ++i) {
    // While the misread bit is in the register the position may be unknown,
    // but never wrong.
    if (readings[i].positionValid) {
      EXPECT_EQ(readings[i].position, start + i) << i;
    }
  }
  EXPECT_TRUE(readings[59].positionValid);
  EXPECT_EQ(decoder.counters().positionJumps, 0u);
}

TEST(TimecodePositionCode, AbsoluteFollowerSeeksOnceThenNudgesTheSpeed) {
  const CodedRecord record;
  TimecodeDecoder decoder = record.decoder();
  TimecodeFollower follower(codeConfig(), {}, 48000.0);
  follower.setMode(TimecodeFollower::kAbsolute);
  const int64_t start = record.firstOne(200);
  test::TimecodeSignal tone = record.tone(start);
  double deckSeconds = 0.0;
  int seeks = 0;
  double worstNudge = 0.0;
  for (int slice = 0; slice < 100; ++slice) {
    const std::vector<float> frames = tone.render(256);
    decoder.process(frames.data(), 256);
    const TimecodeFollowStep step = follower.step(decoder.state(), 256, deckSeconds);
    if (step.seek) {
      ++seeks;
      EXPECT_NEAR(step.seekSeconds, tone.phaseCycles / 1000.0, 0.002);
      deckSeconds = step.seekSeconds;
    } else if (seeks > 0) {
      worstNudge = std::max(worstNudge, std::fabs(step.speed / decoder.state().speed - 1.0));
    }
    deckSeconds += step.speed * 256 / 48000.0;
  }
  EXPECT_EQ(seeks, 1);
  EXPECT_LE(worstNudge, 0.02);
  EXPECT_NEAR(deckSeconds, tone.phaseCycles / 1000.0, 0.005);
}

TEST(TimecodePositionCode, UnknownValuesAndTurnsMidCycleAreCounted) {
  // A code of 300 positions played from past its end: every reading unknown.
  const CodedRecord record;
  auto shortTable =
      std::make_shared<TimecodePositionTable>(buildPositionTable(codeConfig(kTaps, 300)));
  TimecodeDecoder decoder(codeConfig(kTaps, 300), shortTable, 48000.0);
  test::TimecodeSignal beyond = record.tone(record.firstOne(600));
  const std::vector<TimecodeDecoderState> readings = readBits(decoder, beyond, 30);
  ASSERT_EQ(readings.size(), 30u);
  for (const TimecodeDecoderState& reading : readings) EXPECT_FALSE(reading.positionValid);
  EXPECT_EQ(decoder.counters().codeErrors, 30u - (kBits - 1));

  // Picked up three quarters into a cycle: that cycle's half-way peak was
  // never seen, so its bit is thrown away.
  TimecodeDecoder late = record.decoder();
  test::TimecodeSignal tone = record.tone(record.firstOne(100));
  tone.phaseCycles += 0.75;
  const std::vector<float> frames = tone.renderSeconds(0.03);
  late.process(frames.data(), static_cast<int32_t>(frames.size() / 2));
  EXPECT_EQ(late.counters().rejectedBits, 1u);
  EXPECT_EQ(late.counters().bits, 29u);
}

}  // namespace
}  // namespace zel
