/*
 * Checks the LED and meter messages sent back to controllers. A build compares an engine snapshot
 * with what the cache says was last sent, writes the differences as three-byte messages and
 * records them, so the order of builds on one cache matters: the first sends the full state and
 * later ones just changes. Tests therefore prime a cache, alter the snapshot and expect an exact
 * short list, or use a fresh cache to see everything a model gets.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "controllers/midi/MidiFeedback.h"
#include "tests/support/AllocationCounter.h"

namespace zel {
namespace {

using Message = std::array<uint8_t, 3>;

// Gives the raw build a buffer of three bytes per message and regroups the result, so tests can
// compare whole messages. The capacity and the returned count are in messages, not bytes.
std::vector<Message> build(MidiFeedback& cache, const char* name, const EngineSnapshot& snapshot,
                           size_t capacity = 96) {
  std::vector<uint8_t> bytes(capacity * 3);
  const size_t count = MidiFeedback::build(cache, name, snapshot, bytes.data(), capacity);
  std::vector<Message> messages(count);
  for (size_t i = 0; i < count; ++i)
    messages[i] = {bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]};
  return messages;
}

bool contains(const std::vector<Message>& messages, Message message) {
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// Lists the 16 messages for one empty deck in the order they are sent: seven button lamps, the
// level meter, then eight pads. Pads have their own channels, two apart, so deck 0 uses 0x97 and
// deck 1 uses 0x99.
std::vector<Message> flx4EmptyDeck(uint8_t deck) {
  std::vector<Message> m;
  const uint8_t s = static_cast<uint8_t>(0x90 + deck);
  for (uint8_t note : {11, 12, 14, 88, 16, 17, 84}) m.push_back({s, note, 0});
  m.push_back({static_cast<uint8_t>(0xB0 + deck), 2, 0});
  for (uint8_t pad = 0; pad < 8; ++pad)
    m.push_back({static_cast<uint8_t>(0x97 + 2 * deck), pad, 0});
  return m;
}

TEST(MidiFeedback, FreshFlx4SendsEveryLedOnceThenNothing) {
  MidiFeedback cache;
  const EngineSnapshot snapshot;
  std::vector<Message> expected = flx4EmptyDeck(0);
  const std::vector<Message> second = flx4EmptyDeck(1);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(build(cache, "DDJ-FLX4 MIDI 1", snapshot), expected);
  EXPECT_TRUE(build(cache, "DDJ-FLX4 MIDI 1", snapshot).empty());
  // Reset forgets what was sent, so the unchanged snapshot goes out in full again: 16 messages for
  // each of two decks.
  cache.reset();
  EXPECT_EQ(build(cache, "DDJ-FLX4 MIDI 1", snapshot).size(), 32u);
}

TEST(MidiFeedback, StopsAtTheCapacityAndResumes) {
  MidiFeedback whole;
  MidiFeedback stepped;
  EngineSnapshot snapshot;
  snapshot.decks[1].state = 2;
  snapshot.decks[1].hotCueMask = 0x81;
  const std::vector<Message> all = build(whole, "DDJ-FLX4", snapshot);
  std::vector<Message> joined;
  // Ten calls of at most 5 leave room for 50 messages, more than the 32 of a fresh FLX4. Messages
  // that did not fit must not be recorded as sent, or they would be missing from the joined list.
  for (int call = 0; call < 10; ++call) {
    const std::vector<Message> part = build(stepped, "DDJ-FLX4", snapshot, 5);
    EXPECT_LE(part.size(), 5u);
    joined.insert(joined.end(), part.begin(), part.end());
  }
  EXPECT_EQ(joined, all);
}

TEST(MidiFeedback, Flx4DeckStatesAndMeterSteps) {
  MidiFeedback cache;
  EngineSnapshot snapshot;
  snapshot.decks[0].state = 3;
  // The result is dropped on purpose: this build fills the cache, so the next one shows just what
  // changed between state 3 and state 2.
  build(cache, "DDJ-FLX4", snapshot);
  snapshot.decks[0].state = 2;
  snapshot.decks[0].peakR = 0.6f;
  EXPECT_EQ(build(cache, "DDJ-FLX4", snapshot),
            (std::vector<Message>{{0x90, 11, 127}, {0x90, 12, 0}, {0xB0, 2, 93}}));
  struct Step {
    float peak;
    uint8_t value;
  };
  // Each step differs from the value before it, starting from 93, so exactly one meter message is
  // due each time. The peak now comes from the left channel with the right at 0, which shows that
  // either side can drive the meter.
  for (const Step& step :
       {Step{0.01f, 0}, Step{0.2f, 51}, Step{0.3f, 75}, Step{0.8f, 110}, Step{0.95f, 123}}) {
    snapshot.decks[0].peakL = step.peak;
    snapshot.decks[0].peakR = 0.0f;
    EXPECT_EQ(build(cache, "DDJ-FLX4", snapshot), (std::vector<Message>{{0xB0, 2, step.value}}));
  }
  // Mask 0x4 is bit 2, which lights pad 2 on the pad channel of deck 1, 0x97 + 2 = 0x99.
  snapshot.decks[1].hotCueMask = 0x4;  // empty deck: FLX4 pads still light
  EXPECT_EQ(build(cache, "DDJ-FLX4", snapshot), (std::vector<Message>{{0x99, 2, 127}}));
}

TEST(MidiFeedback, ModelsDifferInNotesStatusesAndValues) {
  EngineSnapshot snapshot;
  // Every deck has its first hot cue set, but just deck 2 gets a state and a level, and deck 1 is
  // sync master. The same snapshot then has to come out differently for each model.
  for (auto& deck : snapshot.decks) deck.hotCueMask = 0x1;
  snapshot.decks[2].state = 1;
  snapshot.decks[2].peakL = 0.5f;
  snapshot.decks[1].isSyncMaster = true;
  struct Case {
    const char* name;
    std::vector<Message> present;
    std::vector<Message> absent;
  };
  const Case cases[] = {
      {"DDJ-1000",
       {{0x9B, 0, 127}, {0x91, 92, 127}, {0xB2, 2, 63}, {0x92, 84, 0}},
       {{0x97, 0, 127}, {0x92, 21, 0}}},
      {"DDJ-1000SRT", {{0x99, 0, 127}, {0x92, 21, 0}}, {{0x91, 92, 127}, {0xB2, 2, 63}}},
      {"PIONEER DDJ-800 MIDI",
       {{0x9B, 0, 127}, {0x90, 77, 0}, {0xB1, 2, 0}, {0x92, 101, 0}},
       {{0xB2, 2, 63}, {0x9B, 2, 127}}},
      {"DDJ-SR2",
       {{0x99, 0, 127}, {0x9B, 2, 127}, {0x90, 112, 0}},
       {{0xB2, 2, 63}, {0x91, 92, 127}}},
      {"DDJ-RR", {{0x99, 0, 1}, {0x9B, 2, 127}, {0xB2, 2, 63}}, {{0x99, 0, 127}}},
      {"DDJ-RB (port 1)", {{0x91, 92, 127}, {0x90, 77, 0}}, {{0x92, 11, 0}, {0x90, 26, 0}}},
      {"DDJ-SX3", {{0x99, 0, 1}, {0x90, 93, 0}, {0x90, 100, 0}}, {{0x90, 88, 0}, {0x91, 92, 127}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A cache left over from another row could already hold a value and suppress the message being
    // looked for.
    auto cache = std::make_unique<MidiFeedback>();
    // The larger capacity keeps the list from being cut short, as a truncated list would let the
    // absent checks pass for the wrong reason.
    const std::vector<Message> sent = build(*cache, c.name, snapshot, 512);
    for (const Message& m : c.present)
      EXPECT_TRUE(contains(sent, m)) << int(m[0]) << " " << int(m[1]);
    for (const Message& m : c.absent)
      EXPECT_FALSE(contains(sent, m)) << int(m[0]) << " " << int(m[1]);
  }
  // Lamp 4 has no message on this model, so its cache entry must remain unknown in each row rather
  // than be marked as sent.
  MidiFeedback srt;
  build(srt, "DDJ-1000SRT", snapshot, 512);
  for (const auto& row : srt.ddj1000SrtSent().lamp) EXPECT_EQ(row[4], MidiFeedback::kUnknown);
}

TEST(MidiFeedback, FxLedOnlyWhenTheEffectStateIsKnown) {
  EngineSnapshot snapshot;
  snapshot.fxTarget = 1;
  snapshot.fxStateAvailable = false;
  MidiFeedback cache;
  EXPECT_FALSE(contains(build(cache, "DDJ-RR", snapshot, 512), {0x94, 71, 127}));
  // While the effect state is unavailable the lamp is neither sent nor recorded. That is why the
  // next build, with the state known, still sees it as new and sends it.
  EXPECT_EQ(cache.pioneerSent(2).global[4], MidiFeedback::kUnknown);
  snapshot.fxStateAvailable = true;
  // The list holds one message because the first build already sent everything else.
  EXPECT_EQ(build(cache, "DDJ-RR", snapshot, 512), (std::vector<Message>{{0x94, 71, 127}}));
  snapshot.fxTarget = -2;
  EXPECT_EQ(build(cache, "DDJ-RR", snapshot, 512), (std::vector<Message>{{0x94, 71, 0}}));
}

TEST(MidiFeedback, SupportedNames) {
  struct Case {
    const char* name;
    bool supported;
  };
  // The model may sit inside a longer port name, but for some models the next character decides: a
  // space, colon or bracket ends the name, while a letter or digit makes it another model, as in
  // DDJ-RB1 or DDJ-800X.
  const Case cases[] = {
      {"DDJ-FLX4 MIDI 1", true},
      {"xDDJ-1000SRTy", true},
      {"DDJ-RB", true},
      {"DDJ-RB MIDI 1", true},
      {"DDJ-RB1", false},
      {"DDJ-RB:0", true},
      {"DDJ-SX3[2]", true},
      {"DDJ-SR2(x)", true},
      {"DDJ-800X", false},
      {"DDJ-400", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(MidiFeedback::supports(c.name), c.supported);
    MidiFeedback cache;
    uint8_t out[3 * 96];
    if (!c.supported) {
      EXPECT_EQ(MidiFeedback::build(cache, c.name, EngineSnapshot{}, out, 96), 0u);
    }
  }
  MidiFeedback cache;
  EXPECT_EQ(MidiFeedback::build(cache, "DDJ-FLX4", EngineSnapshot{}, nullptr, 96), 0u);
}

TEST(MidiFeedback, BuildAllocatesNothing) {
  auto cache = std::make_unique<MidiFeedback>();
  EngineSnapshot snapshot;
  snapshot.decks[0].state = 2;
  uint8_t out[3 * 96];
  // Counting starts after the cache and snapshot exist, so their own allocations stay out of the
  // total.
  test::AllocationCounter counter;
  for (const char* name : {"DDJ-FLX4", "DDJ-1000", "DDJ-1000SRT", "DDJ-800", "DDJ-SR2", "DDJ-RR",
                           "DDJ-RB", "DDJ-SX3"}) {
    MidiFeedback::build(*cache, name, snapshot, out, 96);
  }
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace zel
