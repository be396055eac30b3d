/*
 * Drives the replay player by hand and compares what it sends to a fake bridge with the events of
 * a small made-up replay. Starting a replay takes the bridge's lock and empties the decks. Ticks
 * then move the position, send loads ahead of time and post commands when their frame is reached,
 * and the end or a take over releases the lock. The bridge records posts and calls in two separate
 * lists, and tests clear them by taking them, so a check covers just what happened since the last
 * take. Speed, pause, rewind and the model's own guards are tested on the same rig.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ZEL/AppRig.h"
#include "engine/Command.h"

namespace zel::test {
namespace {

using Post = RecordingBridge::Post;
// At this rate a frame is one millisecond, so tick(0.0025) is 2.5 frames at normal speed.
constexpr double kRate = 1000;  // frames per second of the test replays

SavedSetReplay replayOf(std::vector<SetReplayEvent> events) {
  SavedSetReplay replay;
  replay.name = "test";
  replay.sampleRate = kRate;
  replay.events = std::move(events);
  return replay;
}

SetReplayCommand command(int64_t frame, int64_t code, int64_t deck, double value = 0) {
  return {frame, code, deck, value, 0, ""};
}

// A load names its track by path or by trackId. With an empty path and an id of 0 there is nothing
// to load and the player skips it.
SetReplayCommand load(int64_t frame, int64_t deck, const QString& path, int64_t trackId = 0) {
  return {frame, LOAD, deck, 0, trackId, path};
}

class ReplayPlayer : public testing::Test {
 protected:
  SetReplayPlayer& player() { return app.engine->replayPlayer(); }
  RecordingBridge& bridge() { return *app.bridge; }
  // The posts since the last call, without the reset's unloads and unit rates.
  std::vector<Post> takePosts(bool withReset = false) {
    std::vector<Post> posts = std::move(bridge().posts);
    // A vector that has been moved from may hold anything, so it is cleared before the bridge adds
    // to it again.
    bridge().posts.clear();
    if (!withReset) {
      std::erase_if(posts, [](const Post& post) {
        return post.code == UNLOAD || (post.code == SET_RATE && post.value == 1.0);
      });
    }
    return posts;
  }
  std::vector<std::string> takeCalls() {
    std::vector<std::string> calls = std::move(bridge().calls);
    bridge().calls.clear();
    return calls;
  }
  void start(const SavedSetReplay& replay) { player().start(replay); }
  FakeApp app;
};

TEST_F(ReplayPlayer, StartEmptiesAllSixteenDecksUnderTheLock) {
  bridge().calls.clear();
  // With no events the replay is over within start itself, so the lock is taken and given back
  // before the call returns.
  start(replayOf({}));
  std::vector<Post> expected;
  for (int deck = 0; deck < 16; ++deck) {
    expected.push_back({UNLOAD, deck, 0});
    expected.push_back({SET_RATE, deck, 1.0});
  }
  EXPECT_EQ(takePosts(true), expected);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"lock", "unlock"})) << "nothing to play";
  EXPECT_FALSE(player().active);
}

TEST_F(ReplayPlayer, EventsAtFrameZeroApplyAtOnceAndReleaseTheLock) {
  // The last event is at frame 0, so no tick is needed: both commands go out in their order during
  // start, and the replay ends there.
  start(replayOf({command(0, PLAY, 1), SetReplayMidi{0, 0, 0x90, 1, 2}, command(0, PAUSE, 1)}));
  EXPECT_EQ(takePosts(), (std::vector<Post>{{PLAY, 1, 0}, {PAUSE, 1, 0}})) << "MIDI never posted";
  EXPECT_FALSE(player().active);
  app.engine->publishReplayState();
  EXPECT_FALSE(app.engine->replayActive());
  EXPECT_EQ(bridge().calls.back(), "unlock");
}

TEST_F(ReplayPlayer, LoadsGoOutFourSecondsAheadAndOnlyOnce) {
  // Four seconds are 4000 frames here. At position 0 the loads at 0 and 3999 are within reach and
  // the one at 4001 is not.
  start(replayOf({load(0, 0, "/a.wav"), load(3999, 1, "", 7), load(4001, 2, "/c.wav"),
                  load(9000, 3, ""), command(9000, PLAY, 2)}));
  EXPECT_EQ(takeCalls(),
            (std::vector<std::string>{"lock", "replayLoadFile /a.wav 0", "replayLoadTrackId 7 1"}));
  player().tick(0.0005);  // half a frame: nothing yet
  EXPECT_EQ(player().positionFrames, 0);
  // The half frame left by the tick before is added to these 1.5 frames, giving position 2 and not
  // 1. The reach is now 4002, which lets the load at 4001 out.
  player().tick(0.0015);
  EXPECT_EQ(player().positionFrames, 2);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"replayLoadFile /c.wav 2"}));
  // Ten seconds would pass the end, so the position stops at the last event, 9000. The earlier
  // loads are not sent again when their own frames go by.
  player().tick(10);
  EXPECT_TRUE(takeCalls() == std::vector<std::string>{"unlock"}) << "no path, no id: no load";
  EXPECT_EQ(player().positionFrames, 9000);
  EXPECT_FALSE(player().active);
  // The load by id leaves an entry waiting on deck 1, with the id kept and no title yet.
  const auto& pending = EngineModelTestAccess::pendingLoads(*app.engine);
  ASSERT_EQ(pending.count(1), 1u);
  EXPECT_EQ(pending.at(1).front().trackId, 7);
  EXPECT_FALSE(pending.at(1).front().title);
}

TEST_F(ReplayPlayer, RatesFollowTheSpeedFactor) {
  start(replayOf({command(10, SET_RATE, 2, 0.9), command(20, SET_RATE, 16, 0.5),
                  command(30, 70000, 1, 1), command(30, -1, 1, 1), command(40, SET_RATE, -1, 0.7),
                  command(2000, PLAY, 0)}));
  player().toggleSpeed();
  // 0.0025 s * 1000 * 4 = 10 frames, just enough to reach the first rate, which goes out as 0.9 *
  // 4 = 3.6.
  player().tick(0.0025);  // 10 frames at four times speed
  EXPECT_EQ(takePosts(true).back(), (Post{SET_RATE, 2, 0.9 * 4}));
  // Another 40 frames bring the position to 50 and pass the four events from 20 to 40, two of
  // which are posted.
  player().tick(0.01);
  EXPECT_EQ(takePosts(), (std::vector<Post>{{SET_RATE, 16, 0.5}, {SET_RATE, -1, 0.7}}))
      << "decks outside 0..15 unchanged; codes outside 0..65535 ignored";
  player().toggleSpeed();
  EXPECT_EQ(player().rate, 1.0);
  // A change of speed posts the rate of all sixteen decks again. Each is worked out from the
  // recorded rate, so deck 2 returns to 0.9 and does not build up factors. Deck 5, which has no
  // recorded rate, gets 1.0.
  std::vector<Post> reposted = takePosts(true);
  ASSERT_EQ(reposted.size(), 16u);
  EXPECT_EQ(reposted[2], (Post{SET_RATE, 2, 0.9}));
  EXPECT_EQ(reposted[5], (Post{SET_RATE, 5, 1.0}));
  player().toggleSpeed();
  EXPECT_EQ(takePosts(true)[2], (Post{SET_RATE, 2, 0.9 * 4}));
  app.engine->publishReplayState();
  EXPECT_TRUE(app.engine->replayFastForwarding());
}

TEST_F(ReplayPlayer, PauseStopsOnlyPlayingDecksAndResumeRestartsThem) {
  start(replayOf({command(5000, PLAY, 0)}));
  BridgeSnapshot snapshot{};
  snapshot.decks[1].state = BridgeDeckStatePlaying;
  snapshot.decks[4].state = BridgeDeckStatePlaying;
  snapshot.decks[2].state = BridgeDeckStatePaused;
  // Pause looks at the decks' states in the engine's snapshot and not at the replay's events,
  // whose one PLAY has not been reached.
  EngineModelTestAccess::setSnapshot(*app.engine, snapshot);
  takePosts(true);
  player().pause();
  // The second pause must post nothing and must not forget which decks the first one stopped, or
  // resume would have none to restart.
  player().pause();
  EXPECT_EQ(takePosts(), (std::vector<Post>{{PAUSE, 1, 0}, {PAUSE, 4, 0}}));
  player().tick(3);
  EXPECT_EQ(player().positionFrames, 0) << "time paused is not replayed";
  player().resume();
  player().resume();
  EXPECT_EQ(takePosts(), (std::vector<Post>{{PLAY, 1, 0}, {PLAY, 4, 0}}));
  // One second gives exactly 1000 frames, so the three seconds ticked while paused are not caught
  // up afterwards.
  player().tick(1);
  EXPECT_EQ(player().positionFrames, 1000);
}

TEST_F(ReplayPlayer, RewindWhilePausedRestartsAtFrameZeroKeepingTheSpeed) {
  app.engine->start();
  SavedSetReplay replay = replayOf({command(0, PLAY, 0), command(5000, PAUSE, 0)});
  player().start(replay);
  player().toggleSpeed();
  player().tick(0.5);
  player().pause();
  takePosts(true);
  takeCalls();
  // Seven seconds pass on the clock while the replay is paused. Counted at four times speed they
  // would be 28000 frames, well past the last event at 5000.
  app.now += 7;
  app.engine->rewindReplay();
  EXPECT_FALSE(player().paused);
  EXPECT_TRUE(player().active);
  EXPECT_EQ(player().positionFrames, 0);
  EXPECT_EQ(player().rate, 4.0);
  // The PLAY at frame 0 goes out again as part of the rewind, without waiting for a poll.
  EXPECT_EQ(takePosts(), (std::vector<Post>{{PLAY, 0, 0}}));
  EXPECT_EQ(takeCalls().front(), "lock");
  // The rewind restarted the replay clock: the next poll replays 1/60 s.
  app.now += 1.0 / 60;
  app.engine->poll();
  // 1000 * 4 / 60 is 66.67 frames, and the position holds the whole part, 66.
  EXPECT_EQ(player().positionFrames, int64_t(1000.0 * 4 / 60));
}

// An hour of display frames on a stepped clock ends within one frame of the
// true position: the fraction of a frame left on each tick is carried.
TEST_F(ReplayPlayer, AnHourOfTicksDoesNotDrift) {
  for (const double displayRate : {60.0, 120.0}) {
    // The only event lies two hours in, so the replay is still running after the hour that is
    // ticked.
    SavedSetReplay replay = replayOf({command(int64_t(48000) * 7200, PLAY, 0)});
    replay.sampleRate = 48000;
    start(replay);
    const int ticks = int(displayRate * 3600);
    for (int i = 0; i < ticks; ++i) player().tick(1.0 / displayRate);
    EXPECT_NEAR(double(player().positionFrames), 48000.0 * 3600, 1.0) << displayRate << " Hz";
    // At 1000 frames per second a 60 Hz tick is 16.67 frames. Dropping the fraction on each of the
    // 216,000 ticks would lose 144,000 frames, or 144 seconds.
    start(replayOf({command(int64_t(1000) * 7200, PLAY, 0)}));
    for (int i = 0; i < ticks; ++i) player().tick(1.0 / displayRate);
    EXPECT_NEAR(double(player().positionFrames), 1000.0 * 3600, 1.0) << displayRate << " Hz";
  }
  // This many frames do not fit in an int64_t, so the step has to be limited to the end of the
  // replay before it is converted.
  player().tick(1e300);
  EXPECT_FALSE(player().active) << "a clock jump ends the replay";
}

TEST_F(ReplayPlayer, EngineOperationsGuardAndReport) {
  app.engine->start();
  bridge().run.active = true;
  app.engine->startReplay();
  EXPECT_EQ(app.engine->replayMessage(),
            QString("Stop automatic set playback before auditioning a replay."));
  bridge().run.active = false;
  app.engine->startReplay();
  EXPECT_FALSE(player().set) << "nothing saved";

  EngineModelTestAccess::setDeckError(*app.engine, 3, "bad file");
  EngineModelTestAccess::addPendingLoad(*app.engine, 3);
  app.engine->resetReplayDeck(3);
  // The call for deck 12 has no check of its own: it only has to return without harm to the other
  // decks.
  app.engine->resetReplayDeck(12);
  EXPECT_EQ(app.engine->decks()[3].title, "Deck 4");
  EXPECT_FALSE(app.engine->decks()[3].error);
  EXPECT_EQ(EngineModelTestAccess::pendingLoads(*app.engine).count(3), 0u);

  EXPECT_FALSE(app.engine->replayLoad("/x.wav", 8));
  EXPECT_FALSE(app.engine->replayLoad(5, -1));
  bridge().loadsAccepted = false;
  EXPECT_FALSE(app.engine->replayLoad("/x.wav", 2));
  // A load the bridge turns down must leave no entry behind, or the deck would seem to wait for a
  // track that never comes.
  EXPECT_EQ(EngineModelTestAccess::pendingLoads(*app.engine).count(2), 0u);
  bridge().loadsAccepted = true;
  EngineModelTestAccess::setDeckError(*app.engine, 2, "old");
  EXPECT_TRUE(app.engine->replayLoad("/x.wav", 2));
  // An accepted load wipes the deck's old error and adds exactly one waiting entry.
  EXPECT_FALSE(app.engine->decks()[2].error);
  EXPECT_EQ(EngineModelTestAccess::pendingLoads(*app.engine).at(2).size(), 1u);
}

TEST_F(ReplayPlayer, TakeOverReleasesTheDecksAsTheyAre) {
  app.engine->start();
  player().start(replayOf({command(0, PLAY, 0), command(5000, PAUSE, 0)}));
  app.engine->publishReplayState();
  EXPECT_TRUE(app.engine->replayActive());
  takePosts(true);
  takeCalls();
  app.engine->takeOverReplay();
  EXPECT_FALSE(app.engine->replayActive());
  // Taking over posts nothing at all, not even a pause or a rate, so what the decks are doing
  // carries on. Giving back the lock is the one call made.
  EXPECT_TRUE(takePosts(true).empty());
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"unlock"}));
  EXPECT_EQ(app.engine->replayMessage(),
            QString("replay released — live controls have taken over"));
  app.engine->startSetRecording();
  EXPECT_TRUE(app.engine->replayRecording()) << "recording may start after take over";
}

}  // namespace
}  // namespace zel::test
