// Leases driving real decks through the engine's lease host, with the master
// frame read from the published snapshot as a surface's server thread does.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/leases/DeckLeaseHost.h"
#include "engine/source/MemorySource.h"
#include "support/TestStretcher.h"

namespace zel {
namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 480;

// Sixteen real decks, a command ring and the leases wired together, with slice() standing in for
// the engine's render callback. Tests post from the surface or local producer, call slice() and
// then look at deck and lease state. Nothing takes effect at the moment of posting.
class LeasedDecks {
 public:
  LeasedDecks() {
    for (int i = 0; i < 16; ++i) decks[i].prepare(kBlock, i, kRate, {&test::makeTestStretcher});
    leases.prepare(kRate);
    asset.trackId = 11;
    asset.source = std::make_unique<MemorySource>(std::vector<float>(2 * 480000, 0.25f), kRate);
    // Only decks 0 to 3 get a track. They share one asset, so track id 11 is valid in a lease for
    // each of them, while the load generation is read per deck.
    for (int deck = 0; deck < 4; ++deck) {
      Command load = makeCommand(LOAD, deck);
      load.asset = &asset;
      decks[deck].dispatch(load);
      decks[deck].dispatch(makeCommand(SET_KEYLOCK, deck, 0));
    }
    // Posting a lease reads the master frame from the published snapshot, so one has to be out
    // before the first post.
    publish();
  }

  // One render slice as the engine runs it.
  void slice() {
    // Upkeep runs before the drain, so it judges the decks as the previous slice left them. A
    // local command drained below is therefore noticed by the leases one slice later, which is why
    // some tests call slice() twice.
    leases.upkeep(frame);
    const int drained = rings.drain([&](const Command& command) {
      if (isLeaseKind(command.type)) {
        leases.apply(command, frame);
      } else if (command.deck >= 0 && command.deck < 16) {
        decks[command.deck].dispatch(command);
      }
    });
    // The count goes down only after the drained commands have been applied, so pending() == 0
    // means that nothing is queued or half done.
    rings.subtractPending(drained);
    for (Deck& deck : decks) deck.render(buffer.data(), nullptr, kBlock);
    // The clock moves before publishing, so a lease posted between slices is stamped with the
    // frame at which the next slice starts.
    frame += kBlock;
    publish();
  }
  void publish() {
    EngineSnapshot snapshot;
    snapshot.masterFrame = frame;
    for (int i = 0; i < 16; ++i) decks[i].publish(snapshot.decks[i]);
    snapshots.publish(snapshot);
  }
  uint32_t generation(int deck) const { return decks[deck].loadGeneration(); }

  std::array<Deck, 16> decks;
  SnapshotPublisher snapshots;
  CommandRings rings;
  // Members are initialised in declaration order: host refers to decks and snapshots, leases to
  // rings and host, and both producers come from rings. Moving one of these above what it uses
  // would hand out an object not yet constructed.
  DeckLeaseHost host{decks, snapshots};
  Leases leases{rings, host};
  int surface = rings.acquireProducer();
  int local = rings.acquireProducer();
  TrackAsset asset;
  std::array<float, 2 * kBlock> buffer{};
  int64_t frame = 0;
};

TEST(DeckLeases, CueLeasePreviewsAndLapsesBackToTheCue) {
  LeasedDecks engine;
  Deck& deck = engine.decks[0];
  ASSERT_TRUE(
      engine.leases.postCueLease(engine.surface, CUE_LEASE_BEGIN, 0, 1, 11, engine.generation(0)));
  engine.slice();
  EXPECT_TRUE(deck.controls().cues().cuePreviewing);
  EXPECT_EQ(deck.state(), DeckState::Playing);
  // The lease was posted at frame 0 and expires at 16800. The first slice ran at 0, so these 35
  // start at 480, 960 and so on up to 35 * 480 = 16800, and the last upkeep is the one that
  // releases it.
  for (int i = 0; i < 35; ++i) engine.slice();  // 350 ms without a renewal
  EXPECT_EQ(engine.leases.cueOwner(0), 0u);
  EXPECT_FALSE(deck.controls().cues().cuePreviewing);
  EXPECT_EQ(deck.state(), DeckState::Paused);
  EXPECT_DOUBLE_EQ(deck.playhead(), 0.0);
}

TEST(DeckLeases, JogLeaseScratchesUntilALocalWheelTakesOver) {
  LeasedDecks engine;
  Deck& deck = engine.decks[1];
  const uint32_t generation = engine.generation(1);
  ASSERT_TRUE(
      engine.leases.postJogLease(engine.surface, JOG_LEASE_BEGIN, 1, 2, 11, 0.0, generation, true));
  // Begin and sample are drained in the same slice, before the decks render, so the whole block
  // already moves at speed 2 and the playhead lands on 2 * 480 = 960.
  ASSERT_TRUE(engine.leases.postJogLease(engine.surface, JOG_LEASE_SAMPLE, 1, 2, 11, 2.0,
                                         generation, true));
  engine.slice();
  EXPECT_TRUE(deck.controls().jog().jogFromLease);
  EXPECT_TRUE(deck.controls().jog().touchHold);
  EXPECT_DOUBLE_EQ(deck.playhead(), 2.0 * kBlock);
  ASSERT_TRUE(engine.rings.post(engine.local, makeCommand(JOG, 1, 0.5)));
  engine.slice();
  EXPECT_FALSE(deck.controls().jog().jogFromLease);
  EXPECT_FALSE(deck.controls().jog().touchHold);
  // The deck dropped the lease's jog as soon as the local command reached it, but the owner is
  // cleared by the upkeep of this further slice.
  engine.slice();
  EXPECT_EQ(engine.leases.jogOwner(1), 0u);
}

TEST(DeckLeases, TempoControlMovesTheRateWithoutCountingAsLocal) {
  LeasedDecks engine;
  Deck& deck = engine.decks[2];
  const uint32_t generation = engine.generation(2);
  TempoControlSample sample;
  sample.continuous = true;
  ASSERT_TRUE(engine.leases.postTempoControl(engine.surface, TEMPO_CONTROL_BEGIN, 2, 3, 11,
                                             generation, 1, sample));
  engine.slice();
  sample.position = 0.1;
  sample.rate = 1.05;
  ASSERT_TRUE(engine.leases.postTempoControl(engine.surface, TEMPO_CONTROL_UPDATE, 2, 3, 11,
                                             generation, 2, sample));
  engine.slice();
  EXPECT_DOUBLE_EQ(deck.userRate(), 1.05);
  // The lease's own rate moves must stay out of this counter. Upkeep takes a change in it as a
  // local tempo move and would otherwise disengage the slider that caused it.
  EXPECT_EQ(deck.rateCommandCount(), 0u);
  EXPECT_TRUE(engine.leases.tempoEngaged(2));
  ASSERT_TRUE(engine.rings.post(engine.local, makeCommand(SET_RATE, 2, 1.02)));
  engine.slice();
  engine.slice();
  EXPECT_FALSE(engine.leases.tempoEngaged(2));
}

// The surface's server thread takes and renews leases while the audio thread
// renders; the snapshot and owner registry are the only shared state.
TEST(DeckLeasesThreaded, SurfacePostsDuringPlayback) {
  LeasedDecks engine;
  for (int deck = 0; deck < 4; ++deck) engine.decks[deck].dispatch(makeCommand(PLAY, deck));
  // Generations are copied before the thread starts, so the surface thread never reads a deck
  // while the main thread renders it.
  std::array<uint32_t, 4> generations{};
  for (int deck = 0; deck < 4; ++deck) generations[deck] = engine.generation(deck);
  std::atomic<bool> done{false};
  std::thread surface([&] {
    TempoControlSample sample;
    sample.continuous = true;
    // Post results are ignored because they depend on how the threads interleave: a queue or owner
    // registry may be full at that moment. Owners keep rising, since a lower number counts as
    // older and is refused.
    for (uint64_t owner = 1; owner <= 300; ++owner) {
      const int deck = static_cast<int>(owner % 4);
      const uint32_t generation = generations[deck];
      engine.leases.postCueLease(engine.surface, CUE_LEASE_BEGIN, deck, owner, 11, generation);
      engine.leases.postJogLease(engine.surface, JOG_LEASE_SAMPLE, deck, owner, 11, 1.5, generation,
                                 false);
      TempoAdmission report;
      engine.leases.postTempoControl(engine.surface, TEMPO_CONTROL_BEGIN, deck, owner, 11,
                                     generation, 1, sample, &report);
      if (owner % 5 == 0) {
        engine.leases.postCueLease(engine.surface, CUE_LEASE_END, deck, owner, 11, generation);
        engine.leases.postTempoControl(engine.surface, TEMPO_CONTROL_END, deck, owner, 11,
                                       generation, 2, sample);
      }
      std::this_thread::yield();
    }
    // Set after the last post. The loop below reads done before pending(), so once done is seen an
    // empty ring is final; reading them the other way round could miss a late post.
    done = true;
  });
  while (!done.load() || engine.rings.pending() > 0) engine.slice();
  surface.join();
  EXPECT_EQ(engine.rings.pending(), 0);
  // Owners still holding a lease would need 350 ms to lapse. Invalidating both families releases
  // them within one slice, whatever state the race left behind.
  engine.leases.invalidateCueLeases();
  engine.leases.invalidateTempoLeases();
  engine.slice();
  for (int deck = 0; deck < 4; ++deck) {
    EXPECT_EQ(engine.leases.cueOwner(deck), 0u);
    EXPECT_EQ(engine.leases.tempoOwner(deck), 0u);
  }
}

}  // namespace
}  // namespace zel
