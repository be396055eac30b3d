/*
 * Runs a TrackLoader with real worker threads against a fake decoder and a fake engine. A load
 * goes in through loadFile(), loadFileDescriptor() or submit() and is decoded on a worker;
 * pollFor() collects its result on the test thread, and engine_.drain() then applies the queued
 * commands to the decks. Tests that depend on timing close the decoder's gate before the load and
 * call awaitEntered(1), so that a decode is known to be running before the next step. Byte counts
 * and descriptor probes show who owns an asset or a file at each point.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/loader/LoadFakes.h"
#include "engine/loader/TrackLoader.h"

namespace zel {
namespace {

using test::FakeDecoder;
using test::FakeEngine;
using test::kFakeFrames;
using test::pollFor;

// Two channels of 16-bit samples, so 4 bytes per frame: 1000 frames would take 4000 bytes.
constexpr uint64_t kFakeAssetBytes = kFakeFrames * 2 * sizeof(int16_t);

// F_GETFD changes nothing and fails with -1 on a closed descriptor. The answer holds as long as no
// other code has opened a file since, because the system reuses freed numbers.
bool isOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

class TrackLoaderThreaded : public test::LoaderFixture {};

TEST_F(TrackLoaderThreaded, LoadReachesTheDeckWithItsSlot) {
  const auto result = loadAndApply(2, "a.wav");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.deck, 2);
  EXPECT_EQ(result.path, "a.wav");
  EXPECT_EQ(result.frames, kFakeFrames);
  EXPECT_TRUE(result.hasWaveform);
  ASSERT_NE(engine_.decks[2], nullptr);
  EXPECT_EQ(loader_.assetOnDeck(2), engine_.decks[2]);
  EXPECT_EQ(loader_.sampleRateOnDeck(2), test::kFakeRate);
  // Has to be an ASSERT, since the next check dereferences the pointer.
  ASSERT_NE(loader_.waveformOnDeck(2), nullptr);
  EXPECT_EQ(loader_.waveformOnDeck(2)->columnsPerSecond, 150.0);
  EXPECT_EQ(loader_.residentBytes(), kFakeAssetBytes);
  EXPECT_TRUE(settled());
}

TEST_F(TrackLoaderThreaded, NewerLoadOnADeckWinsOverARunningOne) {
  // With the gate closed first, the old load cannot finish before the new one has been requested.
  decoder_.closeGate();
  ASSERT_TRUE(loader_.loadFile(0, "old.mp3"));
  // Waits until the worker is inside the decode. Without this the old job could still be queued,
  // which is the case of the next test.
  decoder_.awaitEntered(1);
  ASSERT_TRUE(loader_.loadFile(0, "new.mp3"));
  decoder_.openGate();
  // Two loads were accepted, but a single result comes back: the outdated one is not reported, not
  // even as a failure.
  const auto results = pollFor(loader_, 1);
  engine_.drain();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].path, "new.mp3");
  EXPECT_EQ(loadedPaths(), std::vector<std::string>{"new.mp3"});
  // The older asset was freed, not handed on: only one is resident.
  EXPECT_EQ(loader_.residentBytes(), kFakeAssetBytes);
  EXPECT_TRUE(settled());
}

TEST_F(TrackLoaderThreaded, NewerLoadRemovesAQueuedOneOfTheSameDeck) {
  decoder_.closeGate();
  // Occupies the worker from deck 5, which no later load here uses, so this job is not superseded
  // itself.
  ASSERT_TRUE(loader_.loadFile(5, "busy.wav"));
  decoder_.awaitEntered(1);
  ASSERT_TRUE(loader_.loadFile(0, "queued.wav"));
  ASSERT_TRUE(loader_.loadFile(1, "other-deck.wav"));
  ASSERT_TRUE(loader_.loadFile(0, "newest.wav"));
  // Four loads were accepted and one was replaced: the running "busy.wav" plus the queued
  // "other-deck.wav" and "newest.wav" make 3.
  EXPECT_EQ(loader_.pendingWork(), 3u);
  decoder_.openGate();
  EXPECT_EQ(pollFor(loader_, 3).size(), 3u);
  // "queued.wav" never reached the decoder, and its replacement went to the back of the queue,
  // behind "other-deck.wav", instead of taking the old place.
  EXPECT_EQ(decoder_.decoded(),
            (std::vector<std::string>{"busy.wav", "other-deck.wav", "newest.wav"}));
}

TEST_F(TrackLoaderThreaded, FinishedButUnpolledLoadIsDroppedWhenSuperseded) {
  decoder_.closeGate();
  ASSERT_TRUE(loader_.loadFile(3, "first.wav"));
  decoder_.awaitEntered(1);
  // stop() waits for the running decode, which the closed gate holds up. Called on the test thread
  // it would block before openGate() is reached.
  std::thread stopper([this] { loader_.stop(); });  // the running decode finishes
  decoder_.openGate();
  stopper.join();
  EXPECT_EQ(loader_.pendingWork(), 1u) << "its result waits for poll";
  loader_.start(1);
  // Holds back the second decode, so the poll below can meet no result but the first one.
  decoder_.closeGate();
  ASSERT_TRUE(loader_.loadFile(3, "second.wav"));
  EXPECT_TRUE(loader_.poll().empty()) << "the first result is outdated";
  decoder_.openGate();
  const auto results = pollFor(loader_, 1);
  engine_.drain();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(loadedPaths(), std::vector<std::string>{"second.wav"});
}

TEST_F(TrackLoaderThreaded, FailedLoadIsReturnedWithoutTouchingTheDeck) {
  loadAndApply(0, "good.wav");
  const auto failed = loadAndApply(0, "fail.wav");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "could not read fail.wav");
  // The path of the failed load is missing, so no load command for it reached the engine, and deck
  // 0 keeps its asset.
  EXPECT_EQ(loadedPaths(), std::vector<std::string>{"good.wav"});
  EXPECT_NE(loader_.assetOnDeck(0), nullptr);
}

TEST_F(TrackLoaderThreaded, FullRingRefusesTheLoadAndKeepsThePreviousTrack) {
  // Submits a full job because loadFile() takes no track id, and the id 11 is what later proves
  // that the old track stayed.
  TrackLoader::Job job;
  job.deck = 4;
  job.trackId = 11;
  job.path = "kept.wav";
  ASSERT_TRUE(loader_.submit(std::move(job)));
  pollFor(loader_, 1);
  engine_.drain();
  // Fills the loader's own ring until a post is refused. The count must be above zero, or the
  // refusal would say nothing about a full ring.
  int filled = 0;
  while (engine_.rings.post(0, makeCommand(PLAY, 9))) ++filled;  // the loader is producer 0
  ASSERT_GT(filled, 0);
  ASSERT_TRUE(loader_.loadFile(4, "refused.wav"));
  const auto results = pollFor(loader_, 1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(results[0].error, "engine command queue full");
  EXPECT_EQ(loader_.trackIdOnDeck(4), 11);
  // One asset's worth of bytes: the refused track was decoded but released again, while "kept.wav"
  // is still resident.
  EXPECT_EQ(loader_.residentBytes(), kFakeAssetBytes);
  // Draining makes room in the ring, and the next load succeeds, so a refusal leaves no lasting
  // state behind.
  engine_.drain();
  EXPECT_EQ(loadAndApply(4, "again.wav").ok, true);
}

TEST(TrackLoaderThreadedProducers, WithoutAProducerEveryLoadEndsQueueFull) {
  FakeDecoder decoder;
  FakeEngine engine;
  // Takes every producer slot before the loader is constructed, so none is left for it.
  for (int i = 0; i < CommandRings::kProducerCount; ++i) engine.rings.acquireProducer();
  TrackLoader loader(engine.rings);
  loader.setLoadSteps(decoder.steps());
  loader.start(1);
  ASSERT_TRUE(loader.loadFile(0, "a.wav"));
  const auto results = pollFor(loader, 1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error, "engine command queue full");
  // The request itself is accepted, as the deck numbers are valid. That it could not be posted
  // shows only after poll(), in the empty list of applied swaps.
  EXPECT_EQ(loader.requestDeckSwap(0, 1), true);
  loader.poll();
  EXPECT_TRUE(loader.takeAppliedDeckSwaps().empty()) << "a refused swap is dropped";
}

TEST_F(TrackLoaderThreaded, RetiredAssetsAreFreedAndUnloadKeepsTheLastTrackInfo) {
  loadAndApply(0, "one.wav");
  loadAndApply(0, "two.wav");  // the engine retires "one"
  // Releases the asset the engine has handed back. The next line expects the bytes of "two.wav"
  // alone.
  loader_.poll();
  EXPECT_EQ(loader_.residentBytes(), kFakeAssetBytes);
  EXPECT_EQ(loader_.assetOnDeck(0), engine_.decks[0]);

  // A second producer posts the unload, so the loader did not ask for it and learns of the change
  // by polling.
  const int interface = engine_.rings.acquireProducer();
  ASSERT_TRUE(engine_.rings.post(interface, makeCommand(UNLOAD, 0)));
  engine_.drain();
  loader_.poll();
  EXPECT_EQ(loader_.assetOnDeck(0), nullptr);
  EXPECT_EQ(loader_.residentBytes(), 0u);
  // The waveform and sample rate outlive the asset: they still describe the last track although
  // the deck is empty and no sample bytes are resident.
  EXPECT_NE(loader_.waveformOnDeck(0), nullptr);
  EXPECT_EQ(loader_.sampleRateOnDeck(0), test::kFakeRate);
}

TEST_F(TrackLoaderThreaded, DeckSwapsExchangeSlotsOnce) {
  // Refused at once: a deck with itself, and pairs with a deck number that is too high or
  // negative.
  EXPECT_FALSE(loader_.requestDeckSwap(3, 3));
  EXPECT_FALSE(loader_.requestDeckSwap(2, 16));
  EXPECT_FALSE(loader_.requestDeckSwap(-1, 2));
  loadAndApply(0, "zero.wav");
  TrackAsset* onZero = engine_.decks[0];
  // Nothing may be pending here, or the count of 1 below could include more than the swap.
  ASSERT_TRUE(settled());
  ASSERT_TRUE(loader_.requestDeckSwap(0, 1));
  EXPECT_EQ(loader_.pendingWork(), 1u);
  loader_.poll();
  engine_.drain();
  // The loader's view and the engine's decks have to agree after the swap; the asset moves as the
  // same pointer and is not loaded again.
  EXPECT_EQ(loader_.assetOnDeck(1), onZero);
  EXPECT_EQ(loader_.assetOnDeck(0), nullptr);
  EXPECT_EQ(engine_.decks[1], onZero);
  EXPECT_EQ(engine_.applied.back().type, SWAP_DECKS);
  // Taking the list also empties it, so a caller sees each applied swap once.
  EXPECT_EQ(loader_.takeAppliedDeckSwaps(), (std::vector<TrackLoader::DeckSwap>{{0, 1}}));
  EXPECT_TRUE(loader_.takeAppliedDeckSwaps().empty());
}

TEST_F(TrackLoaderThreaded, RefusesDecksOutsideTheEngineAndClosesTheirDescriptors) {
  const int fd = open("/dev/null", O_RDONLY);
  // The loader owns the descriptor from the call on, even when it refuses the load. A caller that
  // closed it again could hit an unrelated file with the same number.
  EXPECT_FALSE(loader_.loadFileDescriptor(16, fd, "label"));
  EXPECT_FALSE(isOpen(fd));
  EXPECT_FALSE(loader_.loadFile(-1, "a.wav"));
  EXPECT_EQ(loader_.pendingWork(), 0u);
  // Getters answer an invalid deck with a neutral value: 0, null or an empty list.
  EXPECT_EQ(loader_.trackIdOnDeck(16), 0);
  EXPECT_EQ(loader_.assetOnDeck(99), nullptr);
  EXPECT_EQ(loader_.waveformOnDeck(16), nullptr);
  EXPECT_EQ(loader_.beatsOnDeck(16), nullptr);
  EXPECT_TRUE(loader_.memoryCuesOnDeck(16).empty());
}

TEST_F(TrackLoaderThreaded, StopDropsQueuedJobsFinishesTheRunningDecodeAndRefusesLaterOnes) {
  decoder_.closeGate();
  ASSERT_TRUE(loader_.loadFile(0, "a.wav"));
  // This descriptor doubles as a signal: it closes when stop() drops the queued job that owns it.
  const int queuedFd = open("/dev/null", O_RDONLY);
  ASSERT_TRUE(loader_.loadFileDescriptor(1, queuedFd, "b.wav"));
  decoder_.awaitEntered(1);
  // The loop below waits for that close before the gate opens. Otherwise the worker could finish
  // "a.wav" and pick up "b.wav" before the stop takes effect.
  std::thread stopper([this] { loader_.stop(); });
  while (isOpen(queuedFd)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  decoder_.openGate();
  stopper.join();
  EXPECT_EQ(decoder_.decoded(), std::vector<std::string>{"a.wav"});
  EXPECT_EQ(loader_.pendingWork(), 1u) << "the running decode's result, freed by the destructor";
  const int fd = open("/dev/null", O_RDONLY);
  EXPECT_FALSE(loader_.loadFileDescriptor(0, fd, "late"));
  EXPECT_FALSE(isOpen(fd));
}

TEST_F(TrackLoaderThreaded, MemoryCuesAndBeatsOfTheDeck) {
  TrackLoader::Job job;
  job.deck = 6;
  job.path = "cues.wav";
  // Three of the seven cues should come back, sorted by time: the memory cues at 5.0 and 1.0 and
  // the loop at 3.0, whose second value is -1. The hot cue, the loop with number 4, the memory cue
  // at the negative time -1.0 and the fade-in cue are left out.
  job.cues = {{kMemoryCue, -1, 5.0, -1.0, ""}, {kMemoryCue, -1, 1.0, -1.0, ""},
              {kHotCue, 0, 2.0, -1.0, ""},     {kLoopCue, -1, 3.0, 4.0, ""},
              {kLoopCue, 4, 4.0, 6.0, ""},     {kMemoryCue, -1, -1.0, -1.0, ""},
              {kFadeInCue, -1, 0.5, -1.0, ""}};
  job.grid.beats = {{0.5, 120.0, 1}, {1.0, 120.0, 2}};
  ASSERT_TRUE(loader_.submit(std::move(job)));
  pollFor(loader_, 1);
  EXPECT_EQ(loader_.memoryCuesOnDeck(6), (std::vector<double>{1.0, 3.0, 5.0}));
  ASSERT_NE(loader_.beatsOnDeck(6), nullptr);
  EXPECT_EQ(loader_.beatsOnDeck(6)->size(), 2u);
  // A deck without a track has a null beat list, not an empty one.
  EXPECT_EQ(loader_.beatsOnDeck(5), nullptr);
  EXPECT_TRUE(loader_.memoryCuesOnDeck(5).empty());
}

}  // namespace
}  // namespace zel
