/*
 * Checks that a reader gets a whole EngineSnapshot or is refused. stamped() writes one number into
 * several fields and consistent() compares them with masterFrame, so the two must cover the same
 * fields. The single-threaded tests pin down the defaults, the round trip and the refusal between
 * beginWrite() and endWrite(). The threaded test runs one publishing loop against three readers
 * that report through shared atomic counters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/SnapshotPublisher.h"

namespace zel {
namespace {

// A snapshot whose fields all carry one number, so a torn copy shows as a mix.
EngineSnapshot stamped(int64_t n) {
  EngineSnapshot snapshot;
  snapshot.masterFrame = n;
  snapshot.activeDecks = static_cast<int32_t>(n);
  snapshot.beatJumpBeats = static_cast<int32_t>(n);
  for (DeckSnapshot& deck : snapshot.decks) {
    deck.sourceIdentity = static_cast<uint64_t>(n);
    deck.playhead = static_cast<double>(n);
    // The remainder stays below 1000, which a float holds exactly, so consistent() can compare
    // with != and no tolerance.
    deck.eqLowGain = static_cast<float>(n % 1000);
    deck.stemQuality = static_cast<int32_t>(n);
  }
  return snapshot;
}

bool consistent(const EngineSnapshot& snapshot) {
  const int64_t n = snapshot.masterFrame;
  if (snapshot.activeDecks != static_cast<int32_t>(n)) return false;
  if (snapshot.beatJumpBeats != static_cast<int32_t>(n)) return false;
  for (const DeckSnapshot& deck : snapshot.decks) {
    if (deck.sourceIdentity != static_cast<uint64_t>(n)) return false;
    if (deck.playhead != static_cast<double>(n)) return false;
    if (deck.eqLowGain != static_cast<float>(n % 1000)) return false;
    if (deck.stemQuality != static_cast<int32_t>(n)) return false;
  }
  return true;
}

TEST(SnapshotPublisherTest, DefaultsBeforeTheFirstPublication) {
  auto publisher = std::make_unique<SnapshotPublisher>();
  // Starts from values that differ from the defaults, so a field that read() leaves untouched
  // shows up.
  EngineSnapshot snapshot = stamped(7);
  ASSERT_TRUE(publisher->read(snapshot));
  EXPECT_EQ(snapshot.masterFrame, 0);
  EXPECT_EQ(snapshot.syncMaster, -1);
  EXPECT_EQ(snapshot.fxTarget, -2);
  EXPECT_EQ(snapshot.fxType, 1);
  EXPECT_EQ(snapshot.fxSelectedTarget, -2);
  EXPECT_TRUE(snapshot.fxStateAvailable);
  EXPECT_EQ(snapshot.beatJumpBeats, 16);
  EXPECT_EQ(snapshot.gainReduction, 1.0f);
  for (const DeckSnapshot& deck : snapshot.decks) {
    EXPECT_TRUE(deck.keylock);
    EXPECT_EQ(deck.channelFader, -1.0f);
    EXPECT_EQ(deck.eqLowGain, -1.0f);
    EXPECT_EQ(deck.loopInSeconds, -1.0f);
    EXPECT_EQ(deck.slipSeconds, -1.0f);
    EXPECT_EQ(deck.stemGains[3], 1.0f);
  }
}

TEST(SnapshotPublisherTest, ReadsBackWhatWasPublished) {
  auto publisher = std::make_unique<SnapshotPublisher>();
  publisher->publish(stamped(4800));
  EngineSnapshot snapshot;
  ASSERT_TRUE(publisher->read(snapshot));
  EXPECT_TRUE(consistent(snapshot));
  EXPECT_EQ(snapshot.masterFrame, 4800);
  EXPECT_EQ(publisher->lastPublishedMasterFrame(), 4800);
}

TEST(SnapshotPublisherTest, AWriteInProgressMakesTheSnapshotUnavailable) {
  auto publisher = std::make_unique<SnapshotPublisher>();
  publisher->publish(stamped(1));
  publisher->beginWrite();
  // 99 differs from the published 1, so the check below can tell a refused read from a copied one.
  EngineSnapshot snapshot = stamped(99);
  EXPECT_FALSE(publisher->read(snapshot));
  EXPECT_EQ(snapshot.masterFrame, 99);  // the caller's last good copy is kept
  // Nothing was written in between, so the earlier publication becomes readable again.
  publisher->endWrite();
  ASSERT_TRUE(publisher->read(snapshot));
  EXPECT_EQ(snapshot.masterFrame, 1);
}

// One writer and several readers: every successful read is one whole publication.
TEST(SnapshotPublisherThreaded, ReadersNeverSeeATornSnapshot) {
  auto publisher = std::make_unique<SnapshotPublisher>();
  constexpr int kReaders = 3;
  constexpr int64_t kPublications = 20000;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> good{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      EngineSnapshot snapshot;
      // Holds the newest frame this reader has seen. Publications count upwards, so a smaller one
      // later means an old snapshot came back, and that is counted as torn too.
      int64_t last = 0;
      while (!done.load()) {
        // The defaults must be skipped: their beatJumpBeats is 16 while masterFrame is 0, which
        // consistent() would report as torn.
        if (!publisher->read(snapshot) || snapshot.masterFrame == 0) continue;  // 0: defaults
        if (!consistent(snapshot) || snapshot.masterFrame < last) torn.fetch_add(1);
        last = snapshot.masterFrame;
        good.fetch_add(1);
      }
    });
  }
  for (int64_t n = 1; n <= kPublications; ++n) publisher->publish(stamped(n));
  // Set after the last publication, so the readers keep competing with the writer for the whole
  // run; they leave their loops only on this flag.
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
  // Without this check the test would also pass if every read had been refused.
  EXPECT_GT(good.load(), 0);
  EngineSnapshot last;
  ASSERT_TRUE(publisher->read(last));
  EXPECT_EQ(last.masterFrame, kPublications);
}

}  // namespace
}  // namespace zel
