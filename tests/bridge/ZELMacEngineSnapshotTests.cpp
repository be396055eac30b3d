/*
 * Checks the C struct through which the application sees the engine: first its byte layout, then
 * how readInto fills it. The read tests publish an EngineSnapshot by hand through the engine's
 * publisher and read it back through the bridge. They fill the target struct with a byte pattern
 * first, so that a byte which was not written, or was written when it should not be, shows up in a
 * comparison.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "bridge/BridgeRig.h"

namespace zel {
namespace {

using test::BridgeRig;

// The application relies on these offsets, so moving or resizing a field breaks it even though
// this code still compiles. From decks at 24 to fxTarget at 1560 there are 1536 bytes, which is
// 192 for each of eight decks.
TEST(ZELMacSnapshotLayout, FieldOffsetsAreTheApplicationsContract) {
  struct Case {
    const char* field;
    size_t offset;
    size_t expected;
  };
  const Case cases[] = {
      {"masterFrame", offsetof(ZELMacSnapshot, masterFrame), 0},
      {"masterPeak", offsetof(ZELMacSnapshot, masterPeak), 8},
      {"quantise", offsetof(ZELMacSnapshot, quantise), 12},
      {"sessionBpm", offsetof(ZELMacSnapshot, sessionBpm), 16},
      {"beatJumpBeats", offsetof(ZELMacSnapshot, beatJumpBeats), 20},
      {"decks", offsetof(ZELMacSnapshot, decks), 24},
      {"fxTarget", offsetof(ZELMacSnapshot, fxTarget), 1560},
      {"fxStateAvailable", offsetof(ZELMacSnapshot, fxStateAvailable), 1588},
      {"deck.playhead", offsetof(ZELMacDeck, playhead), 8},
      {"deck.rate", offsetof(ZELMacDeck, rate), 40},
      {"deck.hasBeatgrid", offsetof(ZELMacDeck, hasBeatgrid), 56},
      {"deck.hotCueSeconds", offsetof(ZELMacDeck, hotCueSeconds), 92},
      {"deck.looping", offsetof(ZELMacDeck, looping), 124},
      {"deck.keyShift", offsetof(ZELMacDeck, keyShift), 148},
      {"deck.stemGains", offsetof(ZELMacDeck, stemGains), 160},
      {"deck.stemQuality", offsetof(ZELMacDeck, stemQuality), 176},
      {"deck.eqLowGain", offsetof(ZELMacDeck, eqLowGain), 184},
  };
  for (const Case& c : cases) EXPECT_EQ(c.offset, c.expected) << c.field;
}

class SnapshotRead : public testing::Test {
 protected:
  // Direct access to the publisher is sound here because the engine is not running: a second
  // writer would overwrite the values a test has just published.
  SnapshotPublisher& publisher() { return rig.engine().snapshotPublisher(); }
  BridgeRig rig;  // never started: the test is the only publisher
};

TEST_F(SnapshotRead, CopiesTheHeaderTheEffectAndTheFirstEightDecks) {
  EngineSnapshot engine;
  engine.masterFrame = 123456;
  engine.sessionBpm = 128.0f;
  engine.fxTarget = 3;
  engine.fxType = ZELMacFxTypeHelix;
  engine.fxParam = 0.5f;
  engine.decks[0].state = ZELMacDeckStatePlaying;
  engine.decks[0].stemQuality = 0x0101;
  engine.decks[0].hotCueSeconds[7] = 42.0f;
  engine.decks[0].stemGains[ZELMacStemVocals] = 0.25f;
  engine.decks[7].playhead = 777.0;
  engine.decks[7].keyShift = -2;
  // Deck 8 is the first one past the application's eight. It gets distinctive values so that the
  // comparison at the end can show whether any of them leak through.
  engine.decks[8].playhead = 888.0;
  engine.decks[8].state = ZELMacDeckStatePaused;
  publisher().publish(engine);

  ZELMacSnapshot snapshot;
  // A non-zero fill exposes fields that readInto leaves alone; with zeros, a forgotten field could
  // pass for a cleared one.
  std::memset(&snapshot, 0xAB, sizeof snapshot);
  ASSERT_TRUE(rig->readInto(&snapshot));
  EXPECT_EQ(snapshot.masterFrame, 123456);
  EXPECT_EQ(snapshot.sessionBpm, 128.0f);
  EXPECT_EQ(snapshot.fxTarget, 3);
  EXPECT_EQ(snapshot.fxType, ZELMacFxTypeHelix);
  EXPECT_EQ(snapshot.fxParam, 0.5f);
  EXPECT_FALSE(snapshot.fxStateAvailable) << "the device is not running";
  EXPECT_EQ(snapshot.decks[0].state, ZELMacDeckStatePlaying);
  EXPECT_EQ(snapshot.decks[0].stemQuality, ZELMacStemQualityNeural) << "low byte of 0x0101";
  EXPECT_EQ(snapshot.decks[0].hotCueSeconds[7], 42.0f);
  EXPECT_EQ(snapshot.decks[0].stemGains[ZELMacStemVocals], 0.25f);
  EXPECT_EQ(snapshot.decks[7].playhead, 777.0);
  EXPECT_EQ(snapshot.decks[7].keyShift, -2);
  EXPECT_EQ(snapshot.decks[1].state, ZELMacDeckStateEmpty) << "cleared before the copy";
  EXPECT_EQ(snapshot.decks[1].channelFader, -1.0f);

  // The same record with decks 8..15 at their defaults reads byte for byte alike.
  for (int deck = 8; deck < EngineSnapshot::kDeckCount; ++deck) engine.decks[deck] = DeckSnapshot{};
  publisher().publish(engine);
  ZELMacSnapshot withoutUpperDecks;
  // The fill differs from the 0xAB used above. The two structs can then match byte for byte,
  // padding included, only if readInto writes the whole struct.
  std::memset(&withoutUpperDecks, 0x11, sizeof withoutUpperDecks);
  ASSERT_TRUE(rig->readInto(&withoutUpperDecks));
  EXPECT_EQ(std::memcmp(&snapshot, &withoutUpperDecks, sizeof snapshot), 0)
      << "engine deck 8 never reaches the application";
}

TEST_F(SnapshotRead, NullAndARacedCounterLeaveTheCallersStructUntouched) {
  EXPECT_FALSE(rig->readInto(nullptr));
  ZELMacSnapshot snapshot;
  std::memset(&snapshot, 0x5A, sizeof snapshot);
  ZELMacSnapshot copy;
  std::memcpy(&copy, &snapshot, sizeof snapshot);
  publisher().beginWrite();  // the writer never finishes: the counter stays odd
  // With the counter odd, the read gives up and returns false instead of waiting for the writer,
  // and it must not leave a half-copied struct behind.
  EXPECT_FALSE(rig->readInto(&snapshot));
  EXPECT_EQ(std::memcmp(&snapshot, &copy, sizeof snapshot), 0);
  // The toggle is refused as well while no consistent snapshot can be read.
  EXPECT_FALSE(rig->togglePlayDeck(0));
  publisher().endWrite();
  EXPECT_TRUE(rig->readInto(&snapshot));
}

}  // namespace
}  // namespace zel
