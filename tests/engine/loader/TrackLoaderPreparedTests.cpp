/*
 * Exercises clips that are decoded ahead of time for a deck, wait under a token, and are later
 * armed onto that deck as a single batch of engine commands. The first group runs the loader
 * against a fake decoder and a fake engine; closing and opening the decoder's gate fixes which job
 * is running and which are still queued. The usual path is prepareClip, a wait until the state
 * leaves pending, armPrepared, then draining the engine and polling the loader for the result. The
 * second group sends the same batch through the real engine, stepped by hand, and checks the
 * samples and the snapshot of the next slice.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/DesktopSession.h"
#include "engine/loader/LoadFakes.h"
#include "engine/loader/TrackLoader.h"
#include "support/SteppedSession.h"
#include "support/TestFolders.h"
#include "support/TestMedia.h"

namespace zel {
namespace {

using test::kFakeFrames;
using test::kFakeRate;
using test::pollFor;

// Decoded size of one fake clip: two 16-bit samples, so four bytes, per frame. The budget and
// residency checks below count in this unit.
constexpr uint64_t kFakeAssetBytes = kFakeFrames * 2 * sizeof(int16_t);
// Length of a fake clip. A start at exactly this position is already refused, because it lies one
// past the last frame.
constexpr double kFakeSeconds = kFakeFrames / kFakeRate;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The base fixture is constructed first, so engine_ exists when the initializer takes a producer
// from its rings.
class TrackLoaderPreparedThreaded : public test::LoaderFixture {
 protected:
  TrackLoaderPreparedThreaded() : interface_(engine_.rings.acquireProducer()) {}

  // Prepares and waits until the clip is decoded.
  uint64_t prepareReady(int deck, const std::string& path) {
    const uint64_t token = loader_.prepareClip(deck, path);
    // The checks here are non-fatal because GoogleTest's ASSERT macros need a function that
    // returns void, and this one returns the token.
    EXPECT_NE(token, 0u);
    EXPECT_EQ(settledPreparation(token).state, TrackLoader::kPreparedReady) << path;
    return token;
  }

  // Passes true for play, so an accepted arm posts four commands. The test without play calls
  // armPrepared itself.
  bool arm(uint64_t token, int deck, double seconds = 0.0, double rate = 1.0) {
    return loader_.armPrepared(token, deck, interface_, true, seconds, rate);
  }

  const int interface_;
};

TEST_F(TrackLoaderPreparedThreaded, SecondPreparationOnADeckForgetsTheFirst) {
  // With the gate closed the worker sits in busy.wav, so both preparations are still queued when
  // the second replaces the first. Deck 9 keeps that load away from deck 2.
  decoder_.closeGate();
  ASSERT_TRUE(loader_.loadFile(9, "busy.wav"));
  decoder_.awaitEntered(1);
  const uint64_t first = loader_.prepareClip(2, "first.wav");
  const uint64_t second = loader_.prepareClip(2, "second.wav");
  EXPECT_EQ(first, 1u) << "tokens start at 1";
  EXPECT_EQ(second, 2u);
  const TrackLoader::PreparedLoad forgotten = loader_.preparedLoad(first);
  EXPECT_EQ(forgotten.state, TrackLoader::kPreparedUnknown);
  EXPECT_EQ(forgotten.deck, -1);
  EXPECT_EQ(forgotten.path, "");
  const TrackLoader::PreparedLoad pending = loader_.preparedLoad(second);
  EXPECT_EQ(pending.state, TrackLoader::kPreparedPending);
  EXPECT_EQ(pending.deck, 2);
  EXPECT_EQ(pending.path, "second.wav");
  decoder_.openGate();
  const TrackLoader::PreparedLoad ready = settledPreparation(second);
  EXPECT_EQ(ready.state, TrackLoader::kPreparedReady);
  EXPECT_TRUE(ready.ok);
  EXPECT_EQ(ready.frames, kFakeFrames);
  EXPECT_EQ(ready.sampleRate, kFakeRate);
  EXPECT_TRUE(ready.hasWaveform);
  // The missing first.wav shows that a replaced preparation is taken out before it reaches the
  // decoder.
  EXPECT_EQ(decoder_.decoded(), (std::vector<std::string>{"busy.wav", "second.wav"}));
  EXPECT_EQ(loader_.preparedBytes(), kFakeAssetBytes);
  EXPECT_EQ(loader_.assetOnDeck(2), nullptr) << "a preparation leaves the deck alone";
}

TEST_F(TrackLoaderPreparedThreaded, PreparationsWaitBehindLiveLoadsAndCount) {
  decoder_.closeGate();
  ASSERT_TRUE(loader_.loadFile(9, "busy.wav"));
  decoder_.awaitEntered(1);
  // Filed before live.wav on purpose: the decode order checked below is then proof that a live
  // load overtakes a waiting preparation.
  const uint64_t token = loader_.prepareClip(0, "prepared.wav");
  ASSERT_TRUE(loader_.loadFile(1, "live.wav"));
  // A waiting preparation counts twice: busy.wav is 1, the queued jobs for live.wav and
  // prepared.wav are 2, and the unarmed preparation itself is 1, which makes 4.
  EXPECT_EQ(loader_.pendingWork(), 4u) << "active, two queued, one preparation";
  decoder_.openGate();
  EXPECT_EQ(settledPreparation(token).state, TrackLoader::kPreparedReady);
  EXPECT_EQ(decoder_.decoded(),
            (std::vector<std::string>{"busy.wav", "live.wav", "prepared.wav"}));
  pollFor(loader_, 2);
  // A ready preparation goes on counting as pending work until it is armed or released, so
  // settled() can hold only after the release below.
  EXPECT_EQ(loader_.pendingWork(), 1u) << "the ready preparation";
  loader_.releasePrepared(token);
  EXPECT_TRUE(settled());
}

TEST_F(TrackLoaderPreparedThreaded, RefusedPreparationsGiveNoToken) {
  // Decks run from 0 to 15, so 16 and -1 are the nearest values outside. Zero can stand for a
  // refusal because real tokens start at 1.
  EXPECT_EQ(loader_.prepareClip(16, "a.wav"), 0u);
  EXPECT_EQ(loader_.prepareClip(-1, "a.wav"), 0u);
  EXPECT_EQ(loader_.prepareClip(0, ""), 0u);
  loader_.stop();
  EXPECT_EQ(loader_.prepareClip(0, "a.wav"), 0u);
}

TEST_F(TrackLoaderPreparedThreaded, FailedDecodeSettlesAsFailed) {
  const uint64_t token = loader_.prepareClip(1, "fail.wav");
  const TrackLoader::PreparedLoad failed = settledPreparation(token);
  EXPECT_EQ(failed.state, TrackLoader::kPreparedFailed);
  EXPECT_EQ(failed.error, "could not read fail.wav");
  // The token still reports its error, but it cannot be armed, even on its own deck.
  EXPECT_FALSE(arm(token, 1));
}

TEST_F(TrackLoaderPreparedThreaded, RefusedArmsChangeNothing) {
  const uint64_t token = prepareReady(2, "clip.wav");
  decoder_.closeGate();
  ASSERT_TRUE(loader_.loadFile(9, "busy.wav"));
  // The decode of clip.wav was the first entry, so a count of 2 means that busy.wav is now held in
  // the decoder and pending.wav must stay queued.
  decoder_.awaitEntered(2);
  const uint64_t pending = loader_.prepareClip(3, "pending.wav");
  // Each row spoils one argument and keeps the others valid, so a wrong acceptance points at a
  // single check.
  const struct {
    const char* name;
    uint64_t token;
    int deck;
    double seconds;
    double rate;
  } cases[] = {
      {"unknown token", 99, 2, 0.0, 1.0},
      {"pending token", pending, 3, 0.0, 1.0},
      {"other deck", token, 1, 0.0, 1.0},
      {"negative deck", token, -1, 0.0, 1.0},
      {"deck 16", token, 16, 0.0, 1.0},
      {"negative seconds", token, 2, -0.1, 1.0},
      {"nan seconds", token, 2, kNan, 1.0},
      {"infinite seconds", token, 2, kInf, 1.0},
      {"at the track's length", token, 2, kFakeSeconds, 1.0},
      {"past the end", token, 2, 60.0, 1.0},
      {"rate too slow", token, 2, 0.0, 0.2},
      {"rate too fast", token, 2, 0.0, 4.5},
      {"nan rate", token, 2, 0.0, kNan},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(arm(c.token, c.deck, c.seconds, c.rate)) << c.name;
  }
  EXPECT_EQ(loader_.preparedLoad(token).state, TrackLoader::kPreparedReady);
  EXPECT_EQ(loader_.preparedLoad(pending).state, TrackLoader::kPreparedPending);
  EXPECT_EQ(engine_.rings.pending(), 0) << "nothing was posted";
  // Lets the worker out of busy.wav before the fixture is torn down.
  decoder_.openGate();
}

TEST_F(TrackLoaderPreparedThreaded, ArmPostsOneBatchAndMovesTheBytesToResident) {
  loadAndApply(5, "resident.wav");
  const uint64_t token = prepareReady(2, "clip.wav");
  ASSERT_TRUE(loader_.loadFile(3, "live.wav"));  // finished before the arm, polled after it
  ASSERT_TRUE(settled(2)) << "the preparation and the unpolled live result";
  EXPECT_EQ(loader_.residentBytes(), 2 * kFakeAssetBytes);

  // The arm takes seconds but the engine takes frames: half the clip's length must arrive in the
  // batch as half of kFakeFrames.
  const double seconds = 0.5 * kFakeSeconds;
  ASSERT_TRUE(arm(token, 2, seconds, 1.5));
  // Arming uses up the token. The loader's own view of the deck changes at this call, before the
  // engine drains the batch and before any poll.
  EXPECT_EQ(loader_.preparedLoad(token).state, TrackLoader::kPreparedUnknown);
  // The resident total is two clips before and after the arm while the prepared count drops to
  // zero, so the bytes change category and are not counted twice.
  EXPECT_EQ(loader_.residentBytes(), 2 * kFakeAssetBytes);
  EXPECT_EQ(loader_.preparedBytes(), 0u);
  EXPECT_EQ(loader_.trackIdOnDeck(2), 0);
  EXPECT_EQ(loader_.sampleRateOnDeck(2), kFakeRate);
  ASSERT_NE(loader_.waveformOnDeck(2), nullptr);

  // Drops the commands of the earlier load, so that applied holds just what this drain takes from
  // the rings.
  engine_.applied.clear();
  engine_.drain();
  std::vector<Command> batch;
  for (const Command& command : engine_.applied) {
    if (command.deck == 2) batch.push_back(command);
  }
  ASSERT_EQ(batch.size(), 4u);
  // The order is part of the contract: rate and playhead have to act on the new asset, and PLAY
  // comes last so that the deck starts at the requested position.
  EXPECT_EQ(batch[0].type, LOAD);
  EXPECT_EQ(batch[0].asset, loader_.assetOnDeck(2));
  EXPECT_EQ(batch[1].type, SET_RATE);
  EXPECT_EQ(batch[1].value, 1.5);
  EXPECT_EQ(batch[2].type, SET_PLAYHEAD);
  EXPECT_EQ(batch[2].value, seconds * kFakeRate);
  EXPECT_EQ(batch[3].type, PLAY);

  const auto results = pollFor(loader_, 2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].deck, 2) << "the armed result comes first";
  EXPECT_EQ(results[0].path, "clip.wav");
  EXPECT_TRUE(results[0].ok);
  EXPECT_EQ(results[1].path, "live.wav");
  EXPECT_TRUE(settled());
}

TEST_F(TrackLoaderPreparedThreaded, ArmWithoutPlaySendsThreeCommands) {
  const uint64_t token = prepareReady(0, "clip.wav");
  ASSERT_TRUE(loader_.armPrepared(token, 0, interface_, false, 0.0, 1.0));
  // LOAD, SET_RATE and SET_PLAYHEAD are sent even for rate 1.0 and position zero; only PLAY is
  // left out.
  EXPECT_EQ(engine_.rings.pending(), 3);
}

TEST_F(TrackLoaderPreparedThreaded, ArmOutdatesAnEarlierLiveLoadOfTheDeck) {
  const uint64_t token = prepareReady(4, "clip.wav");
  decoder_.closeGate();
  ASSERT_TRUE(loader_.loadFile(4, "older-live.wav"));  // cancels the preparation
  EXPECT_EQ(loader_.preparedLoad(token).state, TrackLoader::kPreparedUnknown);
  // Entry one was the first clip.wav, so at two older-live.wav is inside the decoder and can no
  // longer be dropped from the queue.
  decoder_.awaitEntered(2);
  const uint64_t again = loader_.prepareClip(4, "clip.wav");
  decoder_.openGate();
  ASSERT_EQ(settledPreparation(again).state, TrackLoader::kPreparedReady);
  // The arm is newer than the live load, so the result of older-live.wav has to be discarded:
  // below, it appears neither among the results nor among the paths the engine loaded.
  ASSERT_TRUE(arm(again, 4));
  const auto results = pollFor(loader_, 1);
  engine_.drain();
  EXPECT_TRUE(settled());
  loader_.poll();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].path, "clip.wav");
  EXPECT_EQ(loadedPaths(), std::vector<std::string>{"clip.wav"});
}

TEST_F(TrackLoaderPreparedThreaded, FullRingLeavesThePreparationReady) {
  const uint64_t token = prepareReady(1, "clip.wav");
  // Measured by posting until the ring refuses, so the test does not depend on a fixed ring size.
  // The PAUSE commands go to deck 9 and leave deck 1 alone.
  int capacity = 0;
  while (engine_.rings.post(interface_, makeCommand(PAUSE, 9))) ++capacity;
  engine_.drain();
  // Room for three, not for four: all or nothing.
  for (int i = 0; i < capacity - 3; ++i) {
    ASSERT_TRUE(engine_.rings.post(interface_, makeCommand(PAUSE, 9)));
  }
  EXPECT_FALSE(arm(token, 1));
  EXPECT_EQ(loader_.preparedLoad(token).state, TrackLoader::kPreparedReady);
  EXPECT_EQ(loader_.preparedBytes(), kFakeAssetBytes);
  engine_.drain();
  // The same token works once there is room, so the refused arm did not consume the preparation.
  EXPECT_TRUE(arm(token, 1));
}

TEST_F(TrackLoaderPreparedThreaded, BudgetsDropWhatDoesNotFit) {
  // With a budget of one and a half clips the second of two clips would bring the total to 2, and
  // so would one clip beside a resident track. A memory budget of 0 sets no overall limit: in the
  // second row the first clip is kept.
  const struct {
    const char* name;
    uint64_t preparedBudget;
    uint64_t memoryBudget;
    bool residentTrack;
    int clips;
  } cases[] = {
      {"one clip over the prepared budget", kFakeAssetBytes - 1, 0, false, 1},
      {"the second of two", kFakeAssetBytes * 3 / 2, 0, false, 2},
      {"over the overall budget with a track resident", 0, kFakeAssetBytes * 3 / 2, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets its own decoder, engine and loader, so no budget or clip carries over. The
    // loader is declared last and so destroyed first, while the rings it refers to still exist.
    test::FakeDecoder decoder;
    test::FakeEngine engine;
    TrackLoader loader(engine.rings);
    loader.setLoadSteps(decoder.steps());
    loader.start(1);
    loader.setPreparedBudget(c.preparedBudget);
    loader.setMemoryBudget(c.memoryBudget);
    if (c.residentTrack) {
      ASSERT_TRUE(loader.loadFile(7, "resident.wav"));
      ASSERT_EQ(pollFor(loader, 1).size(), 1u);
    }
    TrackLoader::PreparedLoad last;
    for (int clip = 0; clip < c.clips; ++clip) {
      // The clips go to decks 0 and 1, because a second preparation on one deck would replace the
      // first instead of adding to the total.
      const uint64_t token = loader.prepareClip(clip, "clip.wav");
      while ((last = loader.preparedLoad(token)).state == TrackLoader::kPreparedPending) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    EXPECT_EQ(last.state, TrackLoader::kPreparedOverBudget);
    EXPECT_FALSE(last.ok);
    EXPECT_EQ(last.error, "prepared audio exceeds the available memory budget");
    EXPECT_FALSE(last.hasWaveform);
    // Only the last clip is dropped and the ones before it stay: 0 clips remain in the first and
    // third rows, 1 in the second.
    EXPECT_EQ(loader.preparedBytes(), (c.clips - 1) * kFakeAssetBytes);
  }
}

TEST_F(TrackLoaderPreparedThreaded, DefaultBudgetIs512MiB) {
  EXPECT_EQ(loader_.preparedBudget(), uint64_t{536870912});
}

TEST_F(TrackLoaderPreparedThreaded, LiveLoadReleaseAndStopFreeThePreparedAudio) {
  // One deck for each way a preparation can end: deck 4 by a live load, deck 5 by a release, deck
  // 6 by stop.
  const uint64_t live = prepareReady(4, "live-replaced.wav");
  const uint64_t released = prepareReady(5, "released.wav");
  const uint64_t stopped = prepareReady(6, "stopped.wav");
  EXPECT_EQ(loader_.preparedBytes(), 3 * kFakeAssetBytes);
  ASSERT_TRUE(loader_.loadFile(4, "new.wav"));
  // The token is gone as soon as loadFile returns, with no poll in between.
  EXPECT_EQ(loader_.preparedLoad(live).state, TrackLoader::kPreparedUnknown);
  loader_.releasePrepared(released);
  loader_.releasePrepared(released);  // unknown now: nothing happens
  EXPECT_EQ(loader_.preparedLoad(released).state, TrackLoader::kPreparedUnknown);
  EXPECT_EQ(loader_.preparedBytes(), kFakeAssetBytes);
  loader_.stop();
  EXPECT_EQ(loader_.preparedLoad(stopped).state, TrackLoader::kPreparedUnknown);
  EXPECT_EQ(loader_.preparedBytes(), 0u);
}

TEST_F(TrackLoaderPreparedThreaded, ReleasedPendingPreparationIsNeverDecoded) {
  decoder_.closeGate();
  ASSERT_TRUE(loader_.loadFile(9, "busy.wav"));
  decoder_.awaitEntered(1);
  // Released while still queued behind busy.wav, so the decoder must never see dropped.wav.
  loader_.releasePrepared(loader_.prepareClip(0, "dropped.wav"));
  decoder_.openGate();
  pollFor(loader_, 1);
  EXPECT_TRUE(settled());
  EXPECT_EQ(decoder_.decoded(), std::vector<std::string>{"busy.wav"});
}

TEST_F(TrackLoaderPreparedThreaded, ResultOfAPreparationReleasedWhileDecodingIsFreed) {
  decoder_.closeGate();
  const uint64_t token = loader_.prepareClip(0, "vanishing.wav");
  // Here the clip itself is inside the decoder when it is released, so a decoded result arrives
  // for a token that is no longer known and its audio must not stay counted.
  decoder_.awaitEntered(1);
  loader_.releasePrepared(token);
  decoder_.openGate();
  EXPECT_TRUE(settled());
  EXPECT_EQ(loader_.preparedBytes(), 0u);
  EXPECT_EQ(loader_.preparedLoad(token).state, TrackLoader::kPreparedUnknown);
}

// The real engine on the virtual device, stepped by hand: the armed batch
// lands within one slice.
class TrackLoaderPreparedEngineThreaded : public testing::Test {
 protected:
  // Equal to the rate of the test file, so at rate 1.0 each output frame matches one file frame.
  static constexpr double kRate = 48000.0;

  void SetUp() override {
    // Frame n of the file holds 0.25 + n / 32768, so output samples name their frame.
    if (!test::makeLavfiFile(dir_ / "index.wav",
                             "aevalsrc=exprs='0.25+n/32768|0.25+n/32768':s=48000:d=0.5")) {
      GTEST_SKIP() << "ffmpeg could not make test media";
    }
    ASSERT_TRUE(rig_.session->start());
  }
  // GoogleTest calls this after a skip in SetUp as well, so stop may meet a session that was never
  // started.
  void TearDown() override { rig_.session->stop(); }

  uint64_t prepareReady(int deck) {
    TrackLoader& loader = rig_.session->loader();
    const uint64_t token = loader.prepareClip(deck, (dir_ / "index.wav").string());
    // Gives up after 5000 sleeps of at least a millisecond each; the check after the loop then
    // reports the state reached.
    for (int i = 0; i < 5000 && loader.preparedLoad(token).state == TrackLoader::kPreparedPending;
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(loader.preparedLoad(token).state, TrackLoader::kPreparedReady);
    return token;
  }

  // Declared before rig_, so the session is destroyed before the folder with its audio file.
  test::TempDir dir_;
  test::SteppedSession rig_{test::steppedConfig(kRate)};
};

TEST_F(TrackLoaderPreparedEngineThreaded, ArmedAtZeroPlaysFromFrameZeroInTheNextSlice) {
  DesktopSession& session = *rig_.session;
  const int producer = session.userInterfaceProducer();
  // Key lock is on unless switched off, as the next test shows, and its processing would keep the
  // output from matching the file sample by sample.
  ASSERT_TRUE(session.engine().commands().post(producer, makeCommand(SET_KEYLOCK, 0, 0.0)));
  const uint64_t token = prepareReady(0);
  ASSERT_TRUE(session.loader().armPrepared(token, 0, producer, true, 0.0, 1.0));
  ASSERT_EQ(rig_.backend().step(), 1);
  const std::vector<float> out = rig_.backend().lastOutput();
  ASSERT_GE(out.size(), 2u * 256);
  // Steps of 51 check frames 0, 51, 102, 153, 204 and 255, so both ends of the slice are covered.
  for (size_t frame = 0; frame < 256; frame += 51) {
    // The tolerance is half the difference between neighbouring frames, so a start that is off by
    // a single frame fails. Frame 51, for example, must read about 0.25156.
    EXPECT_NEAR(out[2 * frame], 0.25 + frame / 32768.0, 0.5 / 32768.0) << frame;
  }
}

TEST_F(TrackLoaderPreparedEngineThreaded, KeyLockedArmLandsPositionRateAndPlayTogether) {
  DesktopSession& session = *rig_.session;
  const uint64_t token = prepareReady(3);
  ASSERT_TRUE(session.loader().armPrepared(token, 3, session.userInterfaceProducer(), true, 0.25,
                                           1.5));
  ASSERT_EQ(rig_.backend().step(), 1);
  EngineSnapshot snapshot;
  ASSERT_TRUE(session.engine().readSnapshot(snapshot));
  const DeckSnapshot& deck = snapshot.decks[3];
  EXPECT_TRUE(deck.keylock);
  EXPECT_EQ(deck.state, 2) << "playing";
  EXPECT_DOUBLE_EQ(deck.userRate, 1.5);
  // Half a second at 48000 frames per second.
  EXPECT_EQ(deck.lengthFrames, 24000);
  // Within one slice of 256 output frames at 1.5 of the 12000-frame start.
  EXPECT_GE(deck.playhead, 12000.0 - 256 * 1.5);
  // 256 output frames at rate 1.5 use 384 file frames, so the playhead has to lie between 11616
  // and 12384.
  EXPECT_LE(deck.playhead, 12000.0 + 256 * 1.5);
  for (const TrackLoader::LoadResult& result : session.loader().poll()) {
    EXPECT_EQ(result.deck, 3);
  }
}

}  // namespace
}  // namespace zel
