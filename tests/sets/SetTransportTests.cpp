/*
 * Drives SetTransport through a scripted host whose clock the tests move by hand, and compares the
 * hook calls it makes, in order and with their exact numbers. A test starts a set, answers the
 * recorded loads through onDeckLoaded or onClipPrepared, and advances the clock; each update then
 * turns timeline time into deck commands. Timeline time stands still while a due clip is not
 * loaded, so clock time and position drift apart. The hooks capture the Host by pointer, so it
 * must stay in place while they are in use.
 */
#include "sets/SetTransport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "sets/JsonWriter.h"

namespace zel {
namespace {

// The master clock counts frames at the output rate, while playheads count frames of the file. The
// two rates differ so that mixing them up changes the expected numbers: 2 s into a file is frame
// 88200, not 96000.
constexpr double kOutputRate = 48000.0;
constexpr double kFileRate = 44100.0;

// Two audio lanes and a video lane at 120 BPM (a beat is half a second):
// lane A plays "a.wav" 0-4 s (source 2-6 s) and, after a gap, 8-10 s (source
// 10-12 s); lane B plays "b.wav" (128 BPM, rate 0.9375) 2-5.2 s.
SetDocument scriptedSet() {
  // baseBpm keeps its default, which the beat times below take to be 120.
  SetDocument set;
  set.id = "set";
  set.name = "Scripted";
  set.durationSeconds = 20.0;
  set.playbackMode = kSetModeAutomatic;
  // A clip's rate is the set tempo over the media tempo: 120 / 128 = 0.9375 for b.wav. Its 3 s of
  // source therefore last 3.2 s on the timeline.
  set.media = {{"ma", "/m/a.wav", "A", 100.0, 120.0, kSetKindAudio},
               {"mb", "/m/b.wav", "B", 100.0, 128.0, kSetKindAudio},
               {"mv", "/m/v.mp4", "V", 100.0, 0.0, kSetKindVideo}};
  // The video lane sits between the audio lanes to show that it takes no deck: A plays on deck 0
  // and B on deck 1.
  set.lanes = {{"A", "Audio 1", kSetKindAudio},
               {"V", "Video 1", kSetKindVideo},
               {"B", "Audio 2", kSetKindAudio}};
  // c2 is listed before c1 although it plays later, so the plan cannot rely on document order.
  // Tests also reach clips by index: 0 is c2, 1 is c1, 3 is the video clip.
  set.clips = {{"c2", "ma", "A", 16.0, 10.0, 12.0},
               {"c1", "ma", "A", 0.0, 2.0, 6.0},
               {"c3", "mb", "B", 4.0, 0.0, 3.0},
               {"cv", "mv", "V", 0.0, 0.0, 5.0}};
  return set;
}

// An unexpected command type still gets a name, so it appears in the recorded calls and fails the
// comparison.
const char* commandName(uint16_t type) {
  switch (type) {
    case PLAY: return "PLAY";
    case PAUSE: return "PAUSE";
    case SET_PLAYHEAD: return "SET_PLAYHEAD";
    case SET_RATE: return "SET_RATE";
    default: return "OTHER";
  }
}

// A scripted host: it records every hook call and answers as told.
struct Host {
  std::vector<std::string> calls;
  bool acceptLoads = true;
  int refusePosts = 0;  // the next n posts are refused
  std::set<std::string> refusedPreparations;
  // Tokens count up from 100, so tests can name them in advance. A refused preparation returns 0
  // and uses up no token.
  uint64_t nextToken = 100;
  EngineSnapshot snapshot;

  Host() {
    // Each deck reports 100 s of audio at the file rate, long enough for every trim in the
    // scripted set.
    for (DeckSnapshot& deck : snapshot.decks) deck.lengthFrames = int64_t(100 * kFileRate);
    // Two different user rates, neither of them a clip's rate, so putting them back at the end is
    // visible and cannot be swapped between decks.
    snapshot.decks[0].userRate = 1.25;
    snapshot.decks[1].userRate = 0.5;
  }

  // Without preparation the prepare, arm and release hooks stay empty, and the transport has to
  // bring in every clip with a load.
  SetTransport::Callbacks hooks(bool preparation) {
    SetTransport::Callbacks hooks;
    // A load is only recorded and accepted or refused. Its result arrives when the test calls
    // onDeckLoaded, so a test decides how late it is.
    hooks.load = [this](int32_t deck, const std::string& path) {
      calls.push_back("load " + std::to_string(deck) + " " + path);
      return acceptLoads;
    };
    hooks.post = [this](const Command& command) {
      // A refused post is recorded too, with a prefix, and uses up one of the refusals, so retries
      // can be counted.
      const bool ok = refusePosts == 0;
      if (!ok) --refusePosts;
      calls.push_back(std::string(ok ? "" : "refused ") + commandName(command.type) + " " +
                      std::to_string(command.deck) + " " + formatNumber(command.value, 17));
      return ok;
    };
    if (!preparation) return hooks;
    hooks.prepare = [this](int32_t deck, const std::string& path) -> uint64_t {
      const bool refused = refusedPreparations.count(path) > 0;
      calls.push_back("prepare " + std::to_string(deck) + " " + path + (refused ? " refused" : ""));
      return refused ? 0 : nextToken++;
    };
    hooks.arm = [this](uint64_t token, int32_t deck, double source, double rate) {
      calls.push_back("arm " + std::to_string(token) + " " + std::to_string(deck) + " " +
                      formatNumber(source, 17) + " " + formatNumber(rate, 17));
      return true;
    };
    hooks.release = [this](uint64_t token) { calls.push_back("release " + std::to_string(token)); };
    return hooks;
  }

  // Moves the master clock on and runs one update.
  void advance(SetTransport& transport, const SetTransport::Callbacks& hooks, double seconds) {
    // The clock moves even while the transport is buffering or paused; whether the position
    // follows is up to the transport.
    snapshot.masterFrame += int64_t(seconds * kOutputRate);
    transport.update(snapshot, hooks);
  }

  // The calls since the last take.
  std::vector<std::string> take() { return std::exchange(calls, {}); }
};

using Calls = std::vector<std::string>;

// Delivers a load result handled one engine frame ago and runs an update at
// the same frame: the next update that sees the clock move confirms the load.
void deliverLoad(Host& host, SetTransport& transport, const SetTransport::Callbacks& hooks,
                 int32_t deck, const std::string& path) {
  transport.onDeckLoaded(deck, path, true, host.snapshot.masterFrame - 1, "", kFileRate);
  transport.update(host.snapshot, hooks);
}

// Starts the scripted set and brings every first clip in: playing after this.
void startPlaying(Host& host, SetTransport& transport, const SetTransport::Callbacks& hooks,
                  double startSeconds) {
  // A failed ASSERT only leaves this helper, not the test that called it. The calls made here stay
  // recorded, so tests take them before checking their own.
  ASSERT_TRUE(transport.start(scriptedSet(), "", 2, host.snapshot, hooks, kOutputRate, startSeconds));
  deliverLoad(host, transport, hooks, 0, "/m/a.wav");
  deliverLoad(host, transport, hooks, 1, "/m/b.wav");
  host.advance(transport, hooks, 0.5);  // buffering: the clock holds while the loads confirm
}

TEST(SetTransportTests, StartChecksInOrder) {
  struct Case {
    const char* name;
    // Each case can change one or more of start's inputs: the set, the host's snapshot, the deck
    // count, the output rate and the start position.
    std::function<void(SetDocument&, Host&, int32_t&, double&, double&)> change;
    std::string message;
  };
  // Each case starts from a set that would play and spoils one thing. In the overlap case beat
  // 7.999 is 3.9995 s, just before c1 ends at 4 s. In the tempo case 120 / 20 asks for a rate of
  // 6. A start at 10 s leaves no audio, because c2 ends exactly there.
  const Case cases[] = {
      {"invalid set", [](SetDocument& s, Host&, int32_t&, double&, double&) { s.baseBpm = 10; },
       "Base BPM must be between 20 and 400."},
      {"manual", [](SetDocument& s, Host&, int32_t&, double&, double&) { s.playbackMode = 0; },
       "Select Automatic mode to play the timeline."},
      {"no decks", [](SetDocument&, Host&, int32_t& d, double&, double&) { d = 0; },
       "The audio host is unavailable."},
      {"nine decks", [](SetDocument&, Host&, int32_t& d, double&, double&) { d = 9; },
       "The audio host is unavailable."},
      {"rate 0", [](SetDocument&, Host&, int32_t&, double& r, double&) { r = 0; },
       "The audio host is unavailable."},
      {"negative start", [](SetDocument&, Host&, int32_t&, double&, double& p) { p = -1; },
       "The play position must be inside the set."},
      {"start at the end", [](SetDocument&, Host&, int32_t&, double&, double& p) { p = 20; },
       "The play position must be inside the set."},
      {"quantise", [](SetDocument&, Host& h, int32_t&, double&, double&) { h.snapshot.quantise = true; },
       "Turn Quantise off before automatic timeline playback."},
      {"tempo", [](SetDocument& s, Host&, int32_t&, double&, double&) { s.media[1].bpm = 20; },
       "An audio clip's tempo is outside the deck playback range."},
      {"relative media", [](SetDocument& s, Host&, int32_t&, double&, double&) { s.media[0].path = "a.wav"; },
       "Relink the audio clip's media before playback."},
      {"one deck", [](SetDocument&, Host&, int32_t& d, double&, double&) { d = 1; },
       "The set needs more audio decks. Remove empty audio lanes or increase the deck count."},
      {"deck playing", [](SetDocument&, Host& h, int32_t&, double&, double&) { h.snapshot.decks[1].state = 2; },
       "Timeline decks must be idle, with Sync, Loop, Slip and Reverse off."},
      {"deck synced", [](SetDocument&, Host& h, int32_t&, double&, double&) { h.snapshot.decks[0].syncEnabled = true; },
       "Timeline decks must be idle, with Sync, Loop, Slip and Reverse off."},
      {"deck slip reverse", [](SetDocument&, Host& h, int32_t&, double&, double&) { h.snapshot.decks[1].slipReverse = true; },
       "Timeline decks must be idle, with Sync, Loop, Slip and Reverse off."},
      {"overlap", [](SetDocument& s, Host&, int32_t&, double&, double&) { s.clips[0].startBeat = 7.999; },
       "Overlapping audio clips need separate lanes in Automatic mode."},
      {"video only",
       [](SetDocument& s, Host&, int32_t&, double&, double&) { s.clips = {s.clips[3]}; },
       "There are no audio clips to play. A video-only set cannot start in this release."},
      {"everything before the start", [](SetDocument&, Host&, int32_t&, double&, double& p) { p = 10; },
       "There are no audio clips to play. A video-only set cannot start in this release."},
  };
  for (const Case& c : cases) {
    SetDocument set = scriptedSet();
    Host host;
    int32_t decks = 2;
    double rate = kOutputRate;
    double position = 0.0;
    c.change(set, host, decks, rate, position);
    // A new transport and host for each case, so no earlier refusal can affect the next one.
    SetTransport transport;
    std::string error;
    EXPECT_FALSE(transport.start(set, "", decks, host.snapshot, host.hooks(false), rate, position, &error))
        << c.name;
    EXPECT_EQ(error, c.message) << c.name;
    EXPECT_FALSE(transport.active()) << c.name;
    // A refused start must not have touched the host: no load, no command.
    EXPECT_EQ(host.calls, Calls{}) << c.name;
  }
  Host host;
  SetTransport transport;
  // Posting commands is a required hook, so its absence counts as having no audio host even though
  // loads would work.
  SetTransport::Callbacks noPost = host.hooks(false);
  noPost.post = nullptr;
  std::string error;
  EXPECT_FALSE(transport.start(scriptedSet(), "", 2, host.snapshot, noPost, kOutputRate, 0, &error));
  EXPECT_EQ(error, "The audio host is unavailable.");
}

TEST(SetTransportTests, ARefusedFirstLoadLeavesTheTransportStopping) {
  Host host;
  const auto hooks = host.hooks(false);
  SetTransport transport;
  ASSERT_TRUE(transport.start(scriptedSet(), "", 2, host.snapshot, hooks, kOutputRate, 0.0));
  std::string error;
  // A second start is refused while the first is active, even though that one is still waiting for
  // its loads.
  EXPECT_FALSE(transport.start(scriptedSet(), "", 2, host.snapshot, hooks, kOutputRate, 0.0, &error));
  EXPECT_EQ(error, "Stop or take over the current timeline first.");
  host.take();

  SetTransport refused;
  host.acceptLoads = false;
  // Unlike a failed check, a refused load happens after the start has begun, so the message is
  // kept in the transport as well as returned. Lane B's load is not tried after lane A's is
  // refused.
  EXPECT_FALSE(refused.start(scriptedSet(), "", 2, host.snapshot, hooks, kOutputRate, 0.0, &error));
  EXPECT_EQ(error, "The host refused a timeline load.");
  EXPECT_EQ(refused.error(), "The host refused a timeline load.");
  // Nothing is pending, so the stop finished at once and restored the rates.
  EXPECT_EQ(host.take(), (Calls{"load 0 /m/a.wav", "SET_RATE 0 1.25", "SET_RATE 1 0.5"}));
  EXPECT_FALSE(refused.active());
}

TEST(SetTransportTests, EmptyAudioLanesKeepTheirDeckNumber) {
  SetDocument set = scriptedSet();
  set.clips.erase(set.clips.begin(), set.clips.begin() + 2);  // lane A is left empty
  Host host;
  SetTransport transport;
  std::string error;
  // One lane has clips, but it is the second audio lane and needs deck 1, so one deck is not
  // enough.
  EXPECT_FALSE(transport.start(set, "", 1, host.snapshot, host.hooks(false), kOutputRate, 0, &error));
  EXPECT_EQ(error, "The set needs more audio decks. Remove empty audio lanes or increase the deck count.");
  // The same transport can be started again, because a start refused by a check leaves it idle.
  ASSERT_TRUE(transport.start(set, "", 2, host.snapshot, host.hooks(false), kOutputRate, 0, &error));
  EXPECT_EQ(host.take(), Calls{"load 1 /m/b.wav"});
  // Only lanes with something to play are planned, so an index into lanes() is not a deck number;
  // the deck is stored in the lane.
  ASSERT_EQ(transport.lanes().size(), 1u);
  EXPECT_EQ(transport.lanes()[0].deck, 1);
}

TEST(SetTransportTests, TouchingClipsPassAndAStartInsideAClipSeeksIntoIt) {
  SetDocument set = scriptedSet();
  set.clips[0].startBeat = 8.0;  // c2 now starts exactly where c1 ends
  Host host;
  const auto hooks = host.hooks(false);
  SetTransport transport;
  std::string error;
  // Starting at 3 s falls inside both c1 and c3, so both decks have to be loaded before anything
  // plays.
  ASSERT_TRUE(transport.start(set, "", 2, host.snapshot, hooks, kOutputRate, 3.0, &error)) << error;
  EXPECT_EQ(host.take(), (Calls{"load 0 /m/a.wav", "load 1 /m/b.wav"}));
  deliverLoad(host, transport, hooks, 0, "/m/a.wav");
  deliverLoad(host, transport, hooks, 1, "/m/b.wav");
  host.advance(transport, hooks, 0.5);  // buffering: the clock holds while the loads confirm
  // Lane A is 3 s into a clip that begins at source 2 s: 5 × 44100 = 220500. Lane B is 1 s into
  // its clip at rate 0.9375, so 0.9375 × 44100 = 41343.75; the playhead keeps the fraction. Rate
  // and playhead are posted before PLAY, so the deck starts at the right place and speed.
  EXPECT_EQ(host.take(), (Calls{"SET_RATE 0 1", "SET_PLAYHEAD 0 220500", "PLAY 0 0",
                                "SET_RATE 1 0.9375", "SET_PLAYHEAD 1 41343.75", "PLAY 1 0"}));
  EXPECT_EQ(transport.position(), 3.0);
}

TEST(SetTransportTests, ThePlanSkipsClipsEndingAtTheStartOrStartingAtTheEnd) {
  SetDocument set = scriptedSet();
  set.clips.push_back({"atEnd", "mb", "B", 40.0, 0.0, 1.0});  // starts at 20 s, the set length
  Host host;
  SetTransport transport;
  // At 4 s c1 has just ended and c3, which runs from 2 to 5.2 s, is still sounding.
  ASSERT_TRUE(transport.start(set, "", 2, host.snapshot, host.hooks(false), kOutputRate, 4.0));
  ASSERT_EQ(transport.lanes().size(), 2u);
  ASSERT_EQ(transport.lanes()[0].events.size(), 1u);  // the clip ending at 4 s is not planned
  EXPECT_EQ(transport.lanes()[0].events[0].startSeconds, 8.0);
  EXPECT_EQ(transport.lanes()[0].events[0].sourceInSeconds, 10.0);
  // Only c3 is left on lane B: the added clip would start at the very end of the set and have no
  // time to play.
  EXPECT_EQ(transport.lanes()[1].events.size(), 1u);
}

// Two lanes, three clips, a gap, a load result that arrives late, a clip end
// and the set end, command for command.
TEST(SetTransportTests, ScriptedPlaybackWithLoads) {
  Host host;
  const auto hooks = host.hooks(false);
  SetTransport transport;
  ASSERT_TRUE(transport.start(scriptedSet(), "", 2, host.snapshot, hooks, kOutputRate, 0.0));
  EXPECT_EQ(host.take(), (Calls{"load 0 /m/a.wav", "load 1 /m/b.wav"}));

  host.advance(transport, hooks, 1.0);  // nothing loaded: the clock holds
  EXPECT_TRUE(transport.buffering());
  EXPECT_EQ(transport.position(), 0.0);
  deliverLoad(host, transport, hooks, 0, "/m/a.wav");
  // Lane B is still not loaded, but its first clip is not due until 2 s, so it does not hold up
  // the start.
  host.advance(transport, hooks, 0.5);
  EXPECT_EQ(transport.position(), 0.0);
  EXPECT_EQ(host.take(), (Calls{"SET_RATE 0 1", "SET_PLAYHEAD 0 88200", "PLAY 0 0"}));
  EXPECT_FALSE(transport.buffering());

  host.advance(transport, hooks, 1.0);
  EXPECT_EQ(transport.position(), 1.0);
  // The clock has moved far enough for 2.5 s, but the position stops at 2 s, where the missing
  // clip is due. Lane A is paused with it, so the lanes stay together.
  host.advance(transport, hooks, 1.5);  // lane B's clip is due at 2 s and not loaded
  EXPECT_EQ(transport.position(), 2.0);
  EXPECT_TRUE(transport.buffering());
  EXPECT_EQ(host.take(), Calls{"PAUSE 0 0"});
  host.advance(transport, hooks, 3.0);
  EXPECT_EQ(transport.position(), 2.0);

  // Lane A needs no new load after the wait. It is placed again from the held position, source 2 +
  // 2 = 4 s or frame 176400, and starts in the same update as lane B.
  deliverLoad(host, transport, hooks, 1, "/m/b.wav");
  host.advance(transport, hooks, 0.5);  // buffering: the clock holds while the loads confirm
  EXPECT_EQ(host.take(), (Calls{"SET_RATE 0 1", "SET_PLAYHEAD 0 176400", "PLAY 0 0",
                                "SET_RATE 1 0.9375", "SET_PLAYHEAD 1 0", "PLAY 1 0"}));

  // The next clip is loaded as soon as the deck is free, 4 s before it is due. It is loaded again
  // even though it comes from the same file.
  host.advance(transport, hooks, 2.0);  // 4 s: clip 1 ends, clip 2 loads for 8 s
  EXPECT_EQ(host.take(), (Calls{"PAUSE 0 0", "load 0 /m/a.wav"}));
  deliverLoad(host, transport, hooks, 0, "/m/a.wav");
  // A clip's end takes effect at the first update after it: lane B ended at 5.2 s and is paused at
  // 5.5 s.
  host.advance(transport, hooks, 1.5);  // 5.5 s: confirmed; lane B's clip ended at 5.2 s
  EXPECT_EQ(host.take(), Calls{"PAUSE 1 0"});
  // The load was confirmed during the gap, so c2 starts on time without buffering, at source 10 s:
  // 10 × 44100 = 441000.
  host.advance(transport, hooks, 2.5);  // 8 s
  EXPECT_EQ(host.take(), (Calls{"SET_RATE 0 1", "SET_PLAYHEAD 0 441000", "PLAY 0 0"}));
  host.advance(transport, hooks, 2.0);  // 10 s
  EXPECT_EQ(host.take(), Calls{"PAUSE 0 0"});
  // Both decks are already paused, so the end of the set only has rates to restore.
  host.advance(transport, hooks, 10.0);  // the set ends: user rates back in lane order
  EXPECT_EQ(host.take(), (Calls{"SET_RATE 0 1.25", "SET_RATE 1 0.5"}));
  EXPECT_FALSE(transport.active());
  EXPECT_EQ(transport.error(), "");
}

TEST(SetTransportTests, PreparedClipsAreArmedAndARefusedPreparationFallsBackToALoad) {
  SetDocument set = scriptedSet();
  // At rate 0.9375 this second of source lasts about 1.07 s, so the clip ends near 7.07 s.
  set.clips.push_back({"c4", "mb", "B", 12.0, 0.0, 1.0});  // lane B again at 6 s
  Host host;
  host.refusedPreparations = {"/m/a.wav"};
  const auto hooks = host.hooks(true);
  SetTransport transport;
  ASSERT_TRUE(transport.start(set, "", 2, host.snapshot, hooks, kOutputRate, 0.0));
  EXPECT_EQ(host.take(), (Calls{"load 0 /m/a.wav", "load 1 /m/b.wav"}));
  deliverLoad(host, transport, hooks, 0, "/m/a.wav");
  deliverLoad(host, transport, hooks, 1, "/m/b.wav");
  host.advance(transport, hooks, 0.5);  // buffering: the clock holds while the loads confirm
  // First clips come in by a plain load; once playback runs, the following clip of each lane is
  // prepared. The refusal for lane A is not an error and causes no call until that clip is due.
  EXPECT_EQ(host.take(), (Calls{"SET_RATE 0 1", "SET_PLAYHEAD 0 88200", "PLAY 0 0",
                                "prepare 0 /m/a.wav refused", "prepare 1 /m/b.wav"}));
  // Reports token 100, lane B's c4, as ready well before it is due at 6 s.
  transport.onClipPrepared(100, true, int64_t(100 * kFileRate), "", false, kFileRate);

  host.advance(transport, hooks, 2.0);  // 2 s: lane B starts
  EXPECT_EQ(host.take(), (Calls{"SET_RATE 1 0.9375", "SET_PLAYHEAD 1 0", "PLAY 1 0"}));
  host.advance(transport, hooks, 2.0);  // 4 s: lane A pauses in its gap
  EXPECT_EQ(host.take(), Calls{"PAUSE 0 0"});
  host.advance(transport, hooks, 1.5);  // 5.5 s: lane B pauses, its next clip is prepared
  EXPECT_EQ(host.take(), Calls{"PAUSE 1 0"});
  // The update comes 0.5 s after the clip's start, so it is armed at source 0.5 × 0.9375 =
  // 0.46875. Arming carries position and rate, so no separate commands are posted.
  host.advance(transport, hooks, 1.0);  // 6.5 s: armed half a second in
  EXPECT_EQ(host.take(), Calls{"arm 100 1 0.46875 0.9375"});
  // The load only begins when c2 is due, so the timeline has to wait for it at 8 s. Lane B's clip
  // ended in the meantime and is paused in the same update.
  host.advance(transport, hooks, 1.5);  // 8 s: the refused preparation becomes a load
  EXPECT_EQ(host.take(), (Calls{"load 0 /m/a.wav", "PAUSE 1 0"}));
  EXPECT_TRUE(transport.buffering());
  deliverLoad(host, transport, hooks, 0, "/m/a.wav");
  host.advance(transport, hooks, 0.5);
  EXPECT_EQ(host.take(), (Calls{"SET_RATE 0 1", "SET_PLAYHEAD 0 441000", "PLAY 0 0"}));
  EXPECT_EQ(transport.position(), 8.0);
}

TEST(SetTransportTests, PauseAndResumeDoNotCountThePausedTime) {
  Host host;
  const auto hooks = host.hooks(false);
  SetTransport transport;
  // From 0 s only lane A sounds: lane B is loaded but not due until 2 s, so the pause and the
  // resume post commands for deck 0 alone.
  startPlaying(host, transport, hooks, 0.0);
  host.advance(transport, hooks, 1.0);
  host.take();
  transport.pause(hooks);
  EXPECT_EQ(host.take(), Calls{"PAUSE 0 0"});
  for (int frame = 0; frame < 600; ++frame) host.advance(transport, hooks, 1.0 / 60.0);  // 10 s
  EXPECT_EQ(transport.position(), 1.0);
  EXPECT_EQ(host.take(), Calls{});
  // Resuming takes the current snapshot as its new reference, which leaves the 10 s of pause out.
  // The deck is placed again at source 2 + 1 = 3 s, frame 132300.
  transport.resume(host.snapshot, hooks);
  EXPECT_EQ(host.take(), (Calls{"SET_RATE 0 1", "SET_PLAYHEAD 0 132300", "PLAY 0 0"}));
  host.advance(transport, hooks, 0.5);
  EXPECT_EQ(transport.position(), 1.5);

  // One frame backwards is enough: positions are derived from this clock, so the transport stops
  // with an error instead of going on from a wrong time.
  host.snapshot.masterFrame -= 1;  // the engine's clock went back
  transport.update(host.snapshot, hooks);
  EXPECT_EQ(transport.error(), "The audio clock restarted. Start the timeline again.");
  EXPECT_EQ(host.take(), (Calls{"PAUSE 0 0", "SET_RATE 0 1.25", "SET_RATE 1 0.5"}));
  EXPECT_FALSE(transport.active());
}

TEST(SetTransportTests, ARefusedPauseDuringTheStopIsRetriedEachUpdate) {
  Host host;
  const auto hooks = host.hooks(false);
  SetTransport transport;
  // At 2 s both lanes are playing, so the stop has two decks to pause.
  startPlaying(host, transport, hooks, 2.0);
  host.take();
  // Three refusals cover both pauses of the stop and the first retry of deck 0.
  host.refusePosts = 3;
  transport.stop(hooks);
  EXPECT_EQ(host.take(), (Calls{"refused PAUSE 0 0", "refused PAUSE 1 0"}));
  EXPECT_TRUE(transport.stopping());
  host.advance(transport, hooks, 0.1);
  // A refusal for one deck does not keep the others from being tried. Deck 1 is now done and is
  // not paused again.
  EXPECT_EQ(host.take(), (Calls{"refused PAUSE 0 0", "PAUSE 1 0"}));
  host.advance(transport, hooks, 0.1);
  // User rates go back only once every pause has been accepted; earlier, a deck still playing
  // would audibly change speed.
  EXPECT_EQ(host.take(), (Calls{"PAUSE 0 0", "SET_RATE 0 1.25", "SET_RATE 1 0.5"}));
  EXPECT_FALSE(transport.active());
  // Refused posts only delay the stop and are not reported as an error.
  EXPECT_EQ(transport.error(), "");
}

TEST(SetTransportTests, LoadFailuresAndTheTrimCheck) {
  struct Case {
    const char* name;
    bool ok;
    std::string hostError;
    int64_t deckLength;
    std::string message;
  };
  // c1 needs source up to 6 s, which is 264600 frames at the file rate. The deck may fall short of
  // that by up to kDecoderPaddingFrames; one frame more is refused. A failed load uses the host's
  // text if there is one and a general message otherwise.
  const Case cases[] = {
      {"host text", false, "The file is damaged.", 0, "The file is damaged."},
      {"no text", false, "", 0, "Could not decode a timeline clip."},
      {"file too short", true, "", int64_t(6 * kFileRate - kDecoderPaddingFrames) - 1,
       "A clip's trim exceeds the decoded media. Relink or shorten its source Out point."},
      {"one frame short is fine", true, "", int64_t(6 * kFileRate) - 1, ""},
      // A length measured with an MP3's encoder delay (25 ms) ends within the decoder's padding.
      {"encoder delay short is fine", true, "", int64_t(6 * kFileRate) - 1105, ""},
      {"the whole padding short is fine", true, "", int64_t(6 * kFileRate - kDecoderPaddingFrames),
       ""},
  };
  for (const Case& c : cases) {
    Host host;
    // Only c1's trim is tested against this length. c2 needs 12 s, but its load is not reached in
    // the few updates below.
    host.snapshot.decks[0].lengthFrames = c.deckLength;
    const auto hooks = host.hooks(false);
    SetTransport transport;
    ASSERT_TRUE(transport.start(scriptedSet(), "", 2, host.snapshot, hooks, kOutputRate, 0.0));
    // Results are matched by path as well as deck, so a late result for another file must neither
    // fail the set nor count as this lane's load.
    transport.onDeckLoaded(0, "/m/other.wav", false, 0, "ignored", kFileRate);  // not this lane's file
    EXPECT_EQ(transport.error(), "") << c.name;
    transport.onDeckLoaded(0, "/m/a.wav", c.ok, host.snapshot.masterFrame, c.hostError, kFileRate);
    // The result carries the current frame, so the clock has to move past it before the deck's
    // length is looked at.
    for (int i = 0; i < 3; ++i) host.advance(transport, hooks, 0.01);
    EXPECT_EQ(transport.error(), c.message) << c.name;
    EXPECT_EQ(transport.stopping(), !c.message.empty()) << c.name;  // lane B's load is outstanding
  }
}

TEST(SetTransportTests, TakeOverWaitsForLoadsAndLeavesTheDecks) {
  Host host;
  const auto hooks = host.hooks(true);
  SetTransport transport;
  ASSERT_TRUE(transport.start(scriptedSet(), "", 2, host.snapshot, hooks, kOutputRate, 0.0));
  // Prepared clips hold host resources, so a host that can prepare but not release is turned away
  // before pending loads are considered.
  SetTransport::Callbacks noRelease = hooks;
  noRelease.release = nullptr;
  transport.takeOver(noRelease);
  EXPECT_EQ(transport.error(), "The host must cancel prepared timeline loads before taking over.");
  // Taking over with loads outstanding would let them land on decks the transport no longer runs.
  // It is refused, and the transport stays active so the call can be repeated.
  transport.takeOver(hooks);
  EXPECT_EQ(transport.error(), "Wait for the pending timeline loads before taking over.");
  EXPECT_TRUE(transport.active());
  deliverLoad(host, transport, hooks, 0, "/m/a.wav");
  deliverLoad(host, transport, hooks, 1, "/m/b.wav");
  // Confirms both loads and starts playback, which also prepares c2 under token 100. Lane B has no
  // further clip, so that is the only token to release.
  host.advance(transport, hooks, 0.5);
  host.take();
  transport.takeOver(hooks);
  EXPECT_FALSE(transport.active());
  EXPECT_EQ(host.take(), Calls{"release 100"});  // the prepared next clip; no pause, no rate
}

}  // namespace
}  // namespace zel
