/*
 * Checks the queues that carry commands from several producers to one reader. Each producer
 * acquires an index and posts to its own ring, singly or in batches, and a drain empties the rings
 * in index order into a callback. On the way, posting stamps lease generations, and draining drops
 * seeks that a later seek to the same deck replaces. The drain returns how many commands it took,
 * which the reader passes to subtractPending to keep the shared count right. Assets to be freed
 * travel back through a separate retired ring.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/CommandRings.h"

namespace zel {
namespace {

// Records every command the drain hands over.
struct Applied {
  std::vector<Command> commands;
  void operator()(const Command& command) { commands.push_back(command); }
};

class CommandRingsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Indices are handed out from 0, so the tests can name rings 0 to 3 directly.
    for (int i = 0; i < 4; ++i) producers.push_back(rings.acquireProducer());
  }
  // Passing a reference makes the commands land in the fixture's recorder even if the callable is
  // copied on the way.
  int drain() { return rings.drain(std::ref(applied)); }

  CommandRings rings;
  std::vector<int> producers;
  Applied applied;
};

TEST_F(CommandRingsTest, ProducerIndicesRunOutAfterEight) {
  CommandRings fresh;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(fresh.acquireProducer(), i);
  EXPECT_EQ(fresh.acquireProducer(), -1);
  EXPECT_EQ(fresh.acquireProducer(), -1);
  // An index outside 0 to 7 is refused, and the refusal must leave the pending count at zero.
  EXPECT_FALSE(fresh.post(-1, makeCommand(PLAY, 0)));
  EXPECT_FALSE(fresh.post(8, makeCommand(PLAY, 0)));
  EXPECT_EQ(fresh.pending(), 0);
}

// A ring holds 1023 commands. The refused post must not stay in the pending count, or the reader
// would wait for a command that never arrives.
TEST_F(CommandRingsTest, FullRingRefusesAndRestoresPending) {
  for (int i = 0; i < 1023; ++i) ASSERT_TRUE(rings.post(0, makeCommand(PLAY, 0)));
  EXPECT_FALSE(rings.post(0, makeCommand(PLAY, 0)));
  EXPECT_EQ(rings.pending(), 1023);
  EXPECT_TRUE(rings.post(1, makeCommand(PLAY, 0))) << "other rings are unaffected";
}

// A batch goes in whole or not at all. An empty batch succeeds even with a null pointer, while a
// null pointer with a count, more commands than a ring can hold, or an unknown producer is
// refused.
TEST_F(CommandRingsTest, BatchRules) {
  std::vector<Command> batch(1023, makeCommand(PLAY, 1));
  EXPECT_TRUE(rings.postBatch(0, nullptr, 0));
  EXPECT_FALSE(rings.postBatch(0, nullptr, 3));
  std::vector<Command> tooMany(1024, makeCommand(PLAY, 1));
  EXPECT_FALSE(rings.postBatch(0, tooMany.data(), 1024));
  EXPECT_FALSE(rings.postBatch(9, batch.data(), 1));

  // The lease command sits in the middle, so the check has to look through the whole batch before
  // anything is queued.
  batch[500] = makeCommand(JOG_LEASE_SAMPLE, 1);
  EXPECT_FALSE(rings.postBatch(0, batch.data(), 1023)) << "lease kinds refuse the whole batch";
  EXPECT_EQ(rings.pending(), 0);

  batch[500] = makeCommand(PAUSE, 1);
  EXPECT_TRUE(rings.postBatch(0, batch.data(), 1023));
  EXPECT_EQ(rings.pending(), 1023);
  EXPECT_FALSE(rings.postBatch(0, batch.data(), 1)) << "no room left";
  EXPECT_EQ(rings.pending(), 1023);
  EXPECT_EQ(drain(), 1023);
}

// Generations start at 1, so one bump gives cue 2 and two bumps give jog 3. Cue and jog commands
// take the current number over whatever they carried, tempo commands take it only when theirs is
// zero, and other kinds keep their own.
TEST_F(CommandRingsTest, PostStampsLeaseGenerations) {
  LeaseGenerations::bump(rings.generations().cue);
  LeaseGenerations::bump(rings.generations().jog);
  LeaseGenerations::bump(rings.generations().jog);
  Command cue = makeCommand(CUE_LEASE_BEGIN, 0);
  cue.leaseGeneration = 77;
  Command jog = makeCommand(JOG_LEASE_SAMPLE, 0);
  Command tempoOwn = makeCommand(TEMPO_CONTROL_UPDATE, 0);
  tempoOwn.leaseGeneration = 42;
  Command tempoZero = makeCommand(TEMPO_CONTROL_BEGIN, 0);
  Command other = makeCommand(PLAY, 0);
  other.leaseGeneration = 5;
  for (const Command& c : {cue, jog, tempoOwn, tempoZero, other}) ASSERT_TRUE(rings.post(0, c));
  drain();
  ASSERT_EQ(applied.commands.size(), 5u);
  EXPECT_EQ(applied.commands[0].leaseGeneration, 2u);
  EXPECT_EQ(applied.commands[1].leaseGeneration, 3u);
  EXPECT_EQ(applied.commands[2].leaseGeneration, 42u);
  EXPECT_EQ(applied.commands[3].leaseGeneration, 1u);
  EXPECT_EQ(applied.commands[4].leaseGeneration, 5u);
}

// The return value is the state before the call. Only the change from unlocked to locked bumps the
// tempo generation, so repeating the lock or releasing it voids nothing further.
TEST_F(CommandRingsTest, LockingVoidsTempoControlOnlyOnClearToSet) {
  EXPECT_FALSE(rings.setLocked(true));
  EXPECT_EQ(rings.generations().tempo.load(), 2u);
  EXPECT_TRUE(rings.setLocked(true));
  EXPECT_EQ(rings.generations().tempo.load(), 2u);
  EXPECT_TRUE(rings.setLocked(false));
  EXPECT_FALSE(rings.locked());
  EXPECT_EQ(rings.generations().tempo.load(), 2u);
}

// Zero in a tempo command means that posting fills in the generation, so a counter that wraps must
// go from its highest value straight to 1.
TEST(LeaseGenerationsTest, BumpSkipsZero) {
  std::atomic<uint32_t> generation{0xFFFFFFFFu};
  EXPECT_EQ(LeaseGenerations::bump(generation), 1u);
  EXPECT_EQ(generation.load(), 1u);
}

Command seek(int deck, double frame) { return makeCommand(SET_PLAYHEAD, deck, frame); }

TEST_F(CommandRingsTest, DrainKeepsTheLastSeekPerDeckInOrder) {
  struct Post {
    int ring;
    Command command;
  };
  struct Expect {
    uint16_t type;
    int deck;
    double value;
  };
  struct Case {
    const char* name;
    std::vector<Post> posts;
    std::vector<Expect> expected;
  };
  // A held seek is applied just before the next command for its deck, or at the end of the drain
  // if none follows. A newer seek replaces the held one, even from another ring. In the third case
  // deck 5 goes from 1 to 9, and deck 1 lands first although deck 5 was posted first.
  const std::vector<Case> cases = {
      {"three seeks then play",
       {{0, seek(2, 10)}, {0, seek(2, 20)}, {0, seek(2, 30)}, {0, makeCommand(PLAY, 2)}},
       {{SET_PLAYHEAD, 2, 30}, {PLAY, 2, 0}}},
      {"seek on ring 0 lands just before a pause on ring 3",
       {{0, seek(2, 5)}, {3, makeCommand(PAUSE, 2)}},
       {{SET_PLAYHEAD, 2, 5}, {PAUSE, 2, 0}}},
      {"seeks of other decks do not move; leftovers apply deck 0 first",
       {{0, seek(5, 1)}, {0, seek(1, 2)}, {0, makeCommand(PLAY, 3)}, {1, seek(5, 9)}},
       {{PLAY, 3, 0}, {SET_PLAYHEAD, 1, 2}, {SET_PLAYHEAD, 5, 9}}},
      {"a seek after a command stays after it",
       {{0, makeCommand(PLAY, 4)}, {0, seek(4, 7)}, {1, seek(4, 8)}, {1, makeCommand(PAUSE, 4)}},
       {{PLAY, 4, 0}, {SET_PLAYHEAD, 4, 8}, {PAUSE, 4, 0}}},
      {"engine-wide commands do not flush held seeks",
       {{0, seek(0, 3)}, {0, makeCommand(SET_QUANTISE, -1, 1)}, {0, seek(0, 4)}},
       {{SET_QUANTISE, -1, 1}, {SET_PLAYHEAD, 0, 4}}},
      {"a swap first lands the seeks held for both its decks",
       {{0, seek(2, 6)}, {1, seek(0, 1)}, {1, makeCommand(SWAP_DECKS, 0, 2)}},
       {{SET_PLAYHEAD, 0, 1}, {SET_PLAYHEAD, 2, 6}, {SWAP_DECKS, 0, 2}}},
      {"a swap naming no second deck flushes only its own",
       {{0, seek(2, 6)}, {0, makeCommand(SWAP_DECKS, 0, 99)}},
       {{SWAP_DECKS, 0, 99}, {SET_PLAYHEAD, 2, 6}}},
  };
  for (const Case& c : cases) {
    applied.commands.clear();
    for (const Post& post : c.posts) ASSERT_TRUE(rings.post(producers[post.ring], post.command));
    // The count covers replaced seeks too: the first case takes four commands and applies two.
    EXPECT_EQ(drain(), static_cast<int>(c.posts.size())) << c.name;
    ASSERT_EQ(applied.commands.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(applied.commands[i].type, c.expected[i].type) << c.name << " #" << i;
      EXPECT_EQ(applied.commands[i].deck, c.expected[i].deck) << c.name << " #" << i;
      EXPECT_EQ(applied.commands[i].value, c.expected[i].value) << c.name << " #" << i;
    }
  }
}

// The pointers are made-up addresses that serve only for comparison and are never dereferenced.
// Retiring null succeeds but leaves no entry.
TEST_F(CommandRingsTest, RetiredAssetsComeBackInOrderWithoutNulls) {
  auto* a = reinterpret_cast<TrackAsset*>(0x10);
  auto* b = reinterpret_cast<TrackAsset*>(0x20);
  EXPECT_TRUE(rings.retire(a));
  EXPECT_TRUE(rings.retire(nullptr));
  EXPECT_TRUE(rings.retire(b));
  EXPECT_EQ(rings.takeRetired(), (std::vector<TrackAsset*>{a, b}));
  EXPECT_TRUE(rings.takeRetired().empty());
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(rings.retire(a));
  EXPECT_FALSE(rings.retire(b)) << "a full retired ring refuses; the caller keeps the asset";
}

TEST(CommandRingsThreaded, PostAndDrainLoseNothingAcrossProducers) {
  // Two producers post numbered commands for their own deck while the reader
  // drains; every command arrives once, in its producer's order.
  constexpr int kPerProducer = 20000;
  CommandRings rings;
  const int first = rings.acquireProducer();
  const int second = rings.acquireProducer();
  auto produce = [&](int producer, int deck) {
    // The counter advances only after an accepted post, so a full ring delays a number instead of
    // skipping it.
    for (int i = 1; i <= kPerProducer;) {
      if (rings.post(producer, makeCommand(PLAY, deck, i))) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  };
  std::thread a(produce, first, 0);
  std::thread b(produce, second, 1);
  double last[2] = {0, 0};
  int received = 0;
  while (received < 2 * kPerProducer) {
    const int popped = rings.drain([&](const Command& command) {
      const int deck = command.deck;
      // Values start at 1 and last at 0, so a lost, repeated or reordered command breaks the step
      // of one.
      ASSERT_EQ(command.value, last[deck] + 1);
      last[deck] = command.value;
    });
    received += popped;
    rings.subtractPending(popped);
  }
  a.join();
  b.join();
  EXPECT_EQ(rings.pending(), 0);
  EXPECT_EQ(last[0], kPerProducer);
  EXPECT_EQ(last[1], kPerProducer);
}

TEST(CommandRingsThreaded, BatchesArriveWholeWithinOneDrain) {
  constexpr int kBatches = 5000;
  CommandRings rings;
  const int producer = rings.acquireProducer();
  std::thread poster([&] {
    // None of these is a seek, so the drain drops nothing and the callback count divided by four
    // gives the number of batches.
    Command batch[4] = {makeCommand(LOAD, 3), makeCommand(SET_RATE, 3), makeCommand(PAUSE, 3),
                        makeCommand(PLAY, 3)};
    for (int i = 1; i <= kBatches;) {
      for (Command& c : batch) c.value = i;
      if (rings.postBatch(producer, batch, 4)) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  });
  int batches = 0;
  while (batches < kBatches) {
    int inDrain = 0;
    rings.drain([&](const Command&) { ++inDrain; });
    ASSERT_EQ(inDrain % 4, 0) << "a batch was split across drains";
    batches += inDrain / 4;
  }
  poster.join();
}

}  // namespace
}  // namespace zel
