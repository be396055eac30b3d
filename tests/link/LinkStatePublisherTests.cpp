/*
 * Checks the link metadata test and the publisher that repeats accepted metadata through a
 * callback. Both groups of tests build on one pair of fixtures, a snapshot and metadata that
 * agrees with it, and then alter one detail to see it refused or ignored. The threaded tests
 * collect publications under a mutex and follow the order start, update, wait, stop. Updates are
 * expected to fail outside a run, and each start needs a new update before anything is published.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "link/LinkStatePublisher.h"
#include "link/LinkTestPeers.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// Decks 0 and 1 play tracks (identities 10 and 11, load generations 5 and 6).
EngineSnapshot twoDecks() {
  EngineSnapshot snapshot;
  snapshot.decks[0].sourceIdentity = 10;
  snapshot.decks[0].loadGeneration = 5;
  snapshot.decks[1].sourceIdentity = 11;
  snapshot.decks[1].loadGeneration = 6;
  // Deck 2 gets no source identity and so plays the empty deck. Its generation 7 would show up in
  // the metadata if hidden decks were copied too.
  snapshot.decks[2].loadGeneration = 7;
  return snapshot;
}

// The identities must stay equal to those in twoDecks(), since every test takes this as the
// accepted starting point.
LinkMetadata matching(int visibleDecks) {
  LinkMetadata metadata;
  metadata.visibleDecks = visibleDecks;
  metadata.sourceIdentity[0] = 10;
  metadata.sourceIdentity[1] = 11;
  metadata.info[0].trackId = 3;
  return metadata;
}

TEST(CheckLinkMetadata, VisibleDecksMustShowTheSnapshotsTracks) {
  struct Case {
    const char* name;
    int visible;
    void (*change)(LinkMetadata&);
    bool passes;
    int visibleAfter;
  };
  // With -2 the count becomes 0, so the wrong identity 99 on deck 0 is not compared. Identity 12
  // against the snapshot's 11 fails with two visible decks but passes with one, where deck 1 is
  // hidden.
  const Case cases[] = {
      {"matching", 3, [](LinkMetadata&) {}, true, 3},
      {"negative count passes as none", -2, [](LinkMetadata& m) { m.sourceIdentity[0] = 99; }, true,
       0},
      {"count limited to 16", 40, [](LinkMetadata&) {}, true, 16},
      {"other track on a visible deck", 2, [](LinkMetadata& m) { m.sourceIdentity[1] = 12; }, false,
       2},
      {"other track on a hidden deck", 1, [](LinkMetadata& m) { m.sourceIdentity[1] = 12; }, true,
       1},
      {"empty deck with a track id", 3, [](LinkMetadata& m) { m.info[2].trackId = 4; }, false, 3},
      {"empty deck with a rate", 3, [](LinkMetadata& m) { m.info[2].sampleRate = 44100; }, false,
       3},
      {"empty deck with columns", 3, [](LinkMetadata& m) { m.info[2].waveColumns = 1; }, false, 3},
  };
  for (const Case& c : cases) {
    // Built anew for each case because the check writes to its argument.
    LinkMetadata metadata = matching(c.visible);
    c.change(metadata);
    EXPECT_EQ(checkLinkMetadata(metadata, twoDecks()), c.passes) << c.name;
    EXPECT_EQ(metadata.visibleDecks, c.visibleAfter) << c.name;
  }
}

TEST(CheckLinkMetadata, APassCopiesTheVisibleDecksLoadGenerations) {
  LinkMetadata metadata = matching(2);
  ASSERT_TRUE(checkLinkMetadata(metadata, twoDecks()));
  EXPECT_EQ(metadata.loadGeneration[0], 5u);
  EXPECT_EQ(metadata.loadGeneration[1], 6u);
  EXPECT_EQ(metadata.loadGeneration[2], 0u) << "deck 2 is not visible";
}

// Records every publication with its session name.
class LinkStatePublisherThreaded : public testing::Test {
 protected:
  LinkStatePublisher::Callback recorder() {
    return [this](const LinkMetadata& metadata) {
      std::lock_guard lock(mutex);
      names.push_back(metadata.sessionName);
      generations.push_back(metadata.loadGeneration[0]);
    };
  }
  // Takes the mutex itself, so calling it with the lock held would lock a non-recursive mutex
  // twice.
  size_t count() {
    std::lock_guard lock(mutex);
    return names.size();
  }
  LinkMetadata named(const std::string& name) {
    LinkMetadata metadata = matching(2);
    metadata.sessionName = name;
    return metadata;
  }

  std::mutex mutex;
  std::vector<std::string> names;
  std::vector<uint32_t> generations;
  // Declared last and therefore destroyed first, before the mutex and vectors that the recorder's
  // callback uses.
  LinkStatePublisher publisher;
};

TEST_F(LinkStatePublisherThreaded, RepeatsTheLatestMetadataUntilANewerOne) {
  EXPECT_FALSE(publisher.update(named("early"), twoDecks())) << "not running";
  ASSERT_TRUE(publisher.start(recorder()));
  // Longer than two periods of 33.3 ms, so a publication without metadata would have time to
  // appear.
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(count(), 0u) << "nothing before the first update";
  EXPECT_TRUE(publisher.update(named("a"), twoDecks()));
  // One update must yield three publications, which shows the repeating.
  ASSERT_TRUE(test::waitFor([&] { return count() >= 3; }));
  LinkMetadata stale = named("stale");
  stale.sourceIdentity[0] = 77;
  EXPECT_FALSE(publisher.update(stale, twoDecks()));
  EXPECT_TRUE(publisher.update(named("b"), twoDecks()));
  ASSERT_TRUE(test::waitFor([&] {
    std::lock_guard lock(mutex);
    return !names.empty() && names.back() == "b";
  }));
  publisher.stop();
  std::lock_guard lock(mutex);
  EXPECT_EQ(names.front(), "a");
  EXPECT_EQ(generations.front(), 5u) << "the update's check copied the load generation";
  EXPECT_EQ(std::count(names.begin(), names.end(), "stale"), 0);
  // The inner search finds the first "b" and the outer one looks for an "a" after it. The wait
  // above guarantees that a "b" exists.
  EXPECT_EQ(names.end(), std::find(std::find(names.begin(), names.end(), "b"), names.end(), "a"))
      << "a newer metadata replaces the older one for good";
}

TEST_F(LinkStatePublisherThreaded, AStopForgetsTheMetadataAndARestartWaitsForAnUpdate) {
  ASSERT_TRUE(publisher.start(recorder()));
  publisher.update(named("first run"), twoDecks());
  ASSERT_TRUE(test::waitFor([&] { return count() >= 1; }));
  publisher.stop();
  // Read after the stop, so it serves as a fixed baseline for the restarted runs.
  const size_t afterStop = count();
  EXPECT_FALSE(publisher.update(named("stopped"), twoDecks()));
  ASSERT_TRUE(publisher.start(recorder()));
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(count(), afterStop);
  ASSERT_TRUE(publisher.start(recorder())) << "a start while running restarts";
  publisher.update(named("second run"), twoDecks());
  ASSERT_TRUE(test::waitFor([&] { return count() > afterStop; }));
}

TEST_F(LinkStatePublisherThreaded, PublishesAboutThirtyTimesASecond) {
  ASSERT_TRUE(publisher.start(recorder()));
  publisher.update(named("paced"), twoDecks());
  std::this_thread::sleep_for(200ms);
  publisher.stop();
  // 200 ms at 33.3 ms a period: 6 or 7; a loaded machine may give fewer.
  EXPECT_LE(count(), 8u);
  EXPECT_GE(count(), 1u);
}

}  // namespace
}  // namespace zel
