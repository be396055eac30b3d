/*
 * Pins the byte layout of the snapshot structs and checks what readInto makes of an engine record.
 * The fixture publishes a hand-filled EngineSnapshot through the engine's publisher and reads it
 * back through the bridge, so the test knows the record behind each read. The caller's struct is
 * filled with a byte pattern first, which exposes both bytes that a good read leaves unwritten and
 * bytes that a refused read touches.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "bridge/BridgeRig.h"

namespace zel {
namespace {

using test::BridgeRig;

TEST(BridgeSnapshotLayout, FieldOffsetsAreTheApplicationsContract) {
  struct Case {
    const char* field;
    size_t offset;
    size_t expected;
  };
  // Growing or moving a field shifts those behind it, so the table samples offsets along both
  // structs. Decks start at 24 and fxTarget at 1560, which leaves 1536 bytes, at most 192 for each
  // of the eight decks.
  const Case cases[] = {
      {"masterFrame", offsetof(BridgeSnapshot, masterFrame), 0},
      {"masterPeak", offsetof(BridgeSnapshot, masterPeak), 8},
      {"quantise", offsetof(BridgeSnapshot, quantise), 12},
      {"sessionBpm", offsetof(BridgeSnapshot, sessionBpm), 16},
      {"beatJumpBeats", offsetof(BridgeSnapshot, beatJumpBeats), 20},
      {"decks", offsetof(BridgeSnapshot, decks), 24},
      {"fxTarget", offsetof(BridgeSnapshot, fxTarget), 1560},
      {"fxStateAvailable", offsetof(BridgeSnapshot, fxStateAvailable), 1588},
      {"deck.playhead", offsetof(BridgeDeck, playhead), 8},
      {"deck.rate", offsetof(BridgeDeck, rate), 40},
      {"deck.hasBeatgrid", offsetof(BridgeDeck, hasBeatgrid), 56},
      {"deck.hotCueSeconds", offsetof(BridgeDeck, hotCueSeconds), 92},
      {"deck.looping", offsetof(BridgeDeck, looping), 124},
      {"deck.keyShift", offsetof(BridgeDeck, keyShift), 148},
      {"deck.stemGains", offsetof(BridgeDeck, stemGains), 160},
      {"deck.stemQuality", offsetof(BridgeDeck, stemQuality), 176},
      {"deck.eqLowGain", offsetof(BridgeDeck, eqLowGain), 184},
  };
  for (const Case& c : cases) EXPECT_EQ(c.offset, c.expected) << c.field;
}

class SnapshotRead : public testing::Test {
 protected:
  SnapshotPublisher& publisher() { return rig.engine().snapshotPublisher(); }
  BridgeRig rig;  // never started: the test is the only publisher
};

TEST_F(SnapshotRead, CopiesTheHeaderTheEffectAndTheFirstEightDecks) {
  EngineSnapshot engine;
  engine.masterFrame = 123456;
  engine.sessionBpm = 128.0f;
  engine.fxTarget = 3;
  engine.fxType = BridgeFxTypeHelix;
  engine.fxParam = 0.5f;
  engine.decks[0].state = BridgeDeckStatePlaying;
  engine.decks[0].stemQuality = 0x0101;
  engine.decks[0].hotCueSeconds[7] = 42.0f;
  engine.decks[0].stemGains[BridgeStemVocals] = 0.25f;
  engine.decks[7].playhead = 777.0;
  engine.decks[7].keyShift = -2;
  // Decks 0 and 7 are the first and last to be copied; deck 8 is the first that must not be, and
  // gets values that differ from the defaults so that a leak would show.
  engine.decks[8].playhead = 888.0;
  engine.decks[8].state = BridgeDeckStatePaused;
  publisher().publish(engine);

  BridgeSnapshot snapshot;
  // A different pattern from the 0x11 used for the second read: a byte that neither read writes,
  // padding included, makes the memcmp below fail.
  std::memset(&snapshot, 0xAB, sizeof snapshot);
  ASSERT_TRUE(rig->readInto(&snapshot));
  EXPECT_EQ(snapshot.masterFrame, 123456);
  EXPECT_EQ(snapshot.sessionBpm, 128.0f);
  EXPECT_EQ(snapshot.fxTarget, 3);
  EXPECT_EQ(snapshot.fxType, BridgeFxTypeHelix);
  EXPECT_EQ(snapshot.fxParam, 0.5f);
  EXPECT_FALSE(snapshot.fxStateAvailable) << "the device is not running";
  EXPECT_EQ(snapshot.decks[0].state, BridgeDeckStatePlaying);
  EXPECT_EQ(snapshot.decks[0].stemQuality, BridgeStemQualityNeural) << "low byte of 0x0101";
  EXPECT_EQ(snapshot.decks[0].hotCueSeconds[7], 42.0f);
  EXPECT_EQ(snapshot.decks[0].stemGains[BridgeStemVocals], 0.25f);
  EXPECT_EQ(snapshot.decks[7].playhead, 777.0);
  EXPECT_EQ(snapshot.decks[7].keyShift, -2);
  EXPECT_EQ(snapshot.decks[1].state, BridgeDeckStateEmpty) << "cleared before the copy";
  EXPECT_EQ(snapshot.decks[1].channelFader, -1.0f);

  // The same record with decks 8..15 at their defaults reads byte for byte alike.
  for (int deck = 8; deck < EngineSnapshot::kDeckCount; ++deck) engine.decks[deck] = DeckSnapshot{};
  publisher().publish(engine);
  BridgeSnapshot withoutUpperDecks;
  std::memset(&withoutUpperDecks, 0x11, sizeof withoutUpperDecks);
  ASSERT_TRUE(rig->readInto(&withoutUpperDecks));
  EXPECT_EQ(std::memcmp(&snapshot, &withoutUpperDecks, sizeof snapshot), 0)
      << "engine deck 8 never reaches the application";
}

TEST_F(SnapshotRead, NullAndARacedCounterLeaveTheCallersStructUntouched) {
  EXPECT_FALSE(rig->readInto(nullptr));
  BridgeSnapshot snapshot;
  std::memset(&snapshot, 0x5A, sizeof snapshot);
  BridgeSnapshot copy;
  // Copied with memcpy because a struct assignment need not carry over padding bytes, which the
  // memcmp below compares too.
  std::memcpy(&copy, &snapshot, sizeof snapshot);
  publisher().beginWrite();  // the writer never finishes: the counter stays odd
  EXPECT_FALSE(rig->readInto(&snapshot));
  EXPECT_EQ(std::memcmp(&snapshot, &copy, sizeof snapshot), 0);
  EXPECT_FALSE(rig->togglePlayDeck(0));
  publisher().endWrite();
  // The same call succeeds once the write is closed, which shows that the open write caused the
  // refusal and not the device that was never started.
  EXPECT_TRUE(rig->readInto(&snapshot));
}

}  // namespace
}  // namespace zel
