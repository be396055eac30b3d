/*
 * Drives a SetVideoScheduler by hand and compares the calls it makes with an expected sequence of
 * strings, recorded by VideoHost. A test edits the set or policy, calls start, answers loads
 * through onPrimed or onFailed, ticks to a chosen position and drains the record with take. Order
 * counts: stops come before loads and plays, and the output choice closes a tick. Request IDs run
 * across lanes from 1, so "load 1 2" is lane 1, request 2.
 */
#include "sets/SetVideoScheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "sets/JsonWriter.h"

namespace zel {
namespace {

using Calls = std::vector<std::string>;

// Video lanes at 120 BPM (a beat is half a second), set length 60 s: lane V1
// has clips at 10-14 s (source 1-5 s) and 20-22 s; lane V2 one clip 12-15 s.
SetDocument videoSet() {
  SetDocument set;
  set.id = "set";
  set.name = "Video";
  set.durationSeconds = 60.0;
  set.playbackMode = kSetModeAutomatic;
  set.media = {{"v", "/m/v.mp4", "V", 100.0, 0.0, kSetKindVideo},
               {"a", "/m/a.wav", "A", 100.0, 120.0, kSetKindAudio}};
  set.lanes = {{"A", "Audio", kSetKindAudio}, {"V1", "Video 1", kSetKindVideo},
               {"V2", "Video 2", kSetKindVideo}};
  // Beats halve to seconds: beat 20 is 10 s, and the source range 1 to 5 makes the clip 4 s long.
  // "late" is listed before "first" although it starts later, so the tests that find the 10 s clip
  // at index 0 depend on the scheduler ordering a lane's clips by start.
  set.clips = {{"late", "v", "V1", 40.0, 0.0, 2.0},
               {"first", "v", "V1", 20.0, 1.0, 5.0},
               {"other", "v", "V2", 24.0, 0.0, 3.0},
               {"audio", "a", "A", 0.0, 0.0, 10.0}};
  return set;
}

struct VideoHost {
  Calls calls;
  bool acceptLoads = true;

  // The callbacks capture this host's address, so it must stay in place and outlive the scheduler
  // calls that use them.
  SetVideoScheduler::Callbacks hooks() {
    SetVideoScheduler::Callbacks hooks;
    hooks.load = [this](int32_t lane, const std::string& id, const std::string& path, double source,
                        double out) {
      calls.push_back("load " + std::to_string(lane) + " " + id + " " + path + " " +
                      formatNumber(source, 17) + " " + formatNumber(out, 17));
      return acceptLoads;
    };
    hooks.stop = [this](int32_t lane, const std::string& id) {
      calls.push_back("stop " + std::to_string(lane) + " " + id);
    };
    hooks.play = [this](int32_t lane, const std::string& id, double source, double rate) {
      calls.push_back("play " + std::to_string(lane) + " " + id + " " + formatNumber(source, 17) + " " +
                      formatNumber(rate, 17));
    };
    hooks.output = [this](int32_t lane) { calls.push_back("output " + std::to_string(lane)); };
    return hooks;
  }
  Calls take() { return std::exchange(calls, {}); }
};

// Each case spoils one thing in a set that otherwise starts. A refused start must stay inactive
// and make no callback, so the host has nothing to undo.
TEST(SetVideoSchedulerTests, StartChecks) {
  struct Case {
    const char* name;
    std::function<void(SetDocument&, SetVideoScheduler::Policy&, double&)> change;
    std::string message;
  };
  auto fiveLanes = [](SetDocument& s, SetVideoScheduler::Policy&, double&) {
    for (int i = 3; i <= 5; ++i) {
      const std::string lane = "V" + std::to_string(i);
      s.lanes.push_back({lane, "Video", kSetKindVideo});
      s.clips.push_back({"c" + lane, "v", lane, 0.0, 0.0, 1.0});
    }
  };
  // Two cases sit close to a bound: position 60.0 is the set length itself, which is already
  // outside, and beat 27.9 is 13.95 s, 0.05 s before the other clip on V1 ends.
  const Case cases[] = {
      {"invalid", [](SetDocument& s, auto&, double&) { s.name.clear(); }, "Set needs a valid ID and name."},
      {"manual", [](SetDocument& s, auto&, double&) { s.playbackMode = 0; },
       "Select Automatic mode to play the timeline."},
      {"past the end", [](SetDocument&, auto&, double& p) { p = 60.0; },
       "The play position must be inside the set."},
      {"no lanes allowed", [](SetDocument&, SetVideoScheduler::Policy& p, double&) { p.maxLanes = 0; },
       "The video output policy is invalid."},
      {"negative preroll", [](SetDocument&, SetVideoScheduler::Policy& p, double&) { p.prerollSeconds = -1; },
       "The video output policy is invalid."},
      {"offset nan", [](SetDocument&, SetVideoScheduler::Policy& p, double&) { p.offsetSeconds = NAN; },
       "The video output policy is invalid."},
      {"relative media", [](SetDocument& s, auto&, double&) { s.media[0].path = "v.mp4"; },
       "Relink the video clip's media before playback."},
      {"overlap", [](SetDocument& s, auto&, double&) { s.clips[0].startBeat = 27.9; },
       "Overlapping video clips need separate lanes in Automatic mode."},
      {"five lanes", fiveLanes,
       "This release plays at most 4 video lanes at once. Merge or remove video lanes."},
  };
  for (const Case& c : cases) {
    SetDocument set = videoSet();
    SetVideoScheduler scheduler;
    double position = 0.0;
    c.change(set, scheduler.policy(), position);
    VideoHost host;
    std::string error;
    EXPECT_FALSE(scheduler.start(set, "", host.hooks(), &error, position)) << c.name;
    EXPECT_EQ(error, c.message) << c.name;
    EXPECT_FALSE(scheduler.active()) << c.name;
    EXPECT_EQ(host.calls, Calls{}) << c.name;
  }
  // Five video lanes of which one is empty start.
  SetDocument set = videoSet();
  SetVideoScheduler::Policy unused;
  double position = 0;
  fiveLanes(set, unused, position);
  // Removes the clip on V5, the last one added. The empty lane then drops out of the count,
  // leaving the permitted four.
  set.clips.pop_back();
  SetVideoScheduler scheduler;
  VideoHost host;
  std::string error;
  EXPECT_TRUE(scheduler.start(set, "", host.hooks(), &error)) << error;
  EXPECT_EQ(scheduler.laneCount(), 4u);
  EXPECT_FALSE(scheduler.start(set, "", host.hooks(), &error));
  EXPECT_EQ(error, "Stop or take over the current timeline first.");
}

TEST(SetVideoSchedulerTests, PrerollEdge) {
  const std::pair<double, bool> cases[] = {{5.0, true}, {4.9999, true}, {5.0001, false}};
  // The preroll includes its edge: starting at 5.0 s leaves exactly 5 s to the clip at 10 s and
  // requests it, while 4.9999 s leaves 5.0001 and does not. The clip on V2 is about 7 s away, so
  // it is not requested.
  for (const auto& [ahead, requested] : cases) {
    SetVideoScheduler scheduler;
    VideoHost host;
    ASSERT_TRUE(scheduler.start(videoSet(), "", host.hooks(), nullptr, 10.0 - ahead));
    const Calls expected = requested ? Calls{"load 0 1 /m/v.mp4 1 5", "output -1"} : Calls{"output -1"};
    EXPECT_EQ(host.take(), expected) << ahead;
  }
}

TEST(SetVideoSchedulerTests, PlaysPrimedClipsAndShowsTheHighestLane) {
  SetVideoScheduler scheduler;
  VideoHost host;
  const auto hooks = host.hooks();
  ASSERT_TRUE(scheduler.start(videoSet(), "", hooks, nullptr, 9.0));
  EXPECT_EQ(host.take(), (Calls{"load 0 1 /m/v.mp4 1 5", "load 1 2 /m/v.mp4 0 3", "output -1"}));
  // The clip at 10 s is due but its load is unanswered, so the lane is late and gets no play call.
  scheduler.tick(true, hooks, 10.0);
  EXPECT_TRUE(scheduler.isLaneLate(0));
  EXPECT_TRUE(scheduler.anyLaneLate());
  EXPECT_EQ(host.take(), Calls{"output -1"});
  scheduler.onPrimed(0, "1", true, "");
  // The source follows the timeline, not the moment of priming: 1 + (10.5 - 10) = 1.5, so the late
  // start skips half a second.
  scheduler.tick(true, hooks, 10.5);
  EXPECT_FALSE(scheduler.isLaneLate(0));
  EXPECT_EQ(host.take(), (Calls{"play 0 1 1.5 1", "output 0"}));
  scheduler.onPrimed(1, "2", true, "");
  scheduler.tick(true, hooks, 12.5);
  EXPECT_EQ(host.take(), (Calls{"play 0 1 3.5 1", "play 1 2 0.5 1", "output 1"}));
  EXPECT_EQ(scheduler.currentClipIndex(0), 0);
  EXPECT_EQ(scheduler.laneId(1), "V2");
  EXPECT_EQ(scheduler.laneId(2), "");

  // Clip ends are exclusive, so exactly 14.0 already stops lane 0, while lane 1 goes on at 14 - 12
  // = 2.
  scheduler.tick(true, hooks, 14.0);  // lane 0's clip ended; its next is 6 s away
  EXPECT_EQ(host.take(), (Calls{"stop 0 1", "play 1 2 2 1", "output 1"}));
  EXPECT_EQ(scheduler.currentClipIndex(0), -1);

  // Under the default policy a stop leaves the output at -2; with holdOnStop off, as in the next
  // test, it leaves -1, no lane shown.
  scheduler.stop(hooks);
  EXPECT_EQ(host.take(), (Calls{"stop 1 2", "output -2"}));
  EXPECT_EQ(scheduler.output(), -2);
}

// The offset is added to the position before clips are looked up. A changed offset or a backward
// move drops the current requests, primed or not, and asks for the clips again under new IDs,
// which is how late answers are told apart.
TEST(SetVideoSchedulerTests, OffsetChangesAndJumpsBackRequestAgain) {
  SetVideoScheduler scheduler;
  scheduler.policy().offsetSeconds = 0.5;
  scheduler.policy().holdOnStop = false;
  VideoHost host;
  const auto hooks = host.hooks();
  ASSERT_TRUE(scheduler.start(videoSet(), "", hooks, nullptr, 9.5));  // shifted: 10 s
  EXPECT_EQ(host.take(), (Calls{"load 0 1 /m/v.mp4 1 5", "load 1 2 /m/v.mp4 0 3", "output -1"}));
  scheduler.onPrimed(0, "1", true, "");
  scheduler.tick(true, hooks, 9.5);
  EXPECT_EQ(host.take(), (Calls{"play 0 1 1 1", "output 0"}));

  scheduler.policy().offsetSeconds = 0.25;
  // The shifted position is 9.75 + 0.25 = 10 s, the same as before, yet both clips are requested
  // anew: the changed offset alone is enough.
  scheduler.tick(true, hooks, 9.75);
  EXPECT_EQ(host.take(), (Calls{"stop 0 1", "stop 1 2", "load 0 3 /m/v.mp4 1 5",
                                "load 1 4 /m/v.mp4 0 3", "output -1"}));
  scheduler.onPrimed(0, "1", true, "");  // the superseded request changes nothing
  scheduler.onPrimed(0, "3", true, "");
  scheduler.tick(true, hooks, 10.75);
  EXPECT_EQ(host.take(), (Calls{"play 0 3 2 1", "output 0"}));

  scheduler.tick(true, hooks, 9.75);  // a jump back
  EXPECT_EQ(host.take(), (Calls{"stop 0 3", "stop 1 4", "load 0 5 /m/v.mp4 1 5",
                                "load 1 6 /m/v.mp4 0 3", "output -1"}));
  scheduler.onPrimed(0, "3", true, "");  // stale after the jump
  // The lane now waits for request 5. Accepting the answer to 3 would play a clip whose new load
  // is not ready.
  EXPECT_EQ(scheduler.lanes()[0].clips[0].state, SetVideoScheduler::Requested);
  scheduler.stop(hooks);
  EXPECT_EQ(host.take(), (Calls{"stop 0 5", "stop 1 6", "output -1"}));
}

TEST(SetVideoSchedulerTests, FailuresMarkTheClipAndTheRestGoesOn) {
  SetVideoScheduler scheduler;
  VideoHost host;
  const auto hooks = host.hooks();
  ASSERT_TRUE(scheduler.start(videoSet(), "", hooks, nullptr, 12.0));
  host.take();
  scheduler.onPrimed(0, "1", false, "");
  EXPECT_EQ(scheduler.error(), "Could not decode a video clip.");
  scheduler.onPrimed(1, "2", true, "");
  scheduler.tick(true, hooks, 12.5);
  EXPECT_EQ(host.take(), (Calls{"play 1 2 0.5 1", "output 1"}));  // the failed clip is not asked again
  EXPECT_FALSE(scheduler.isLaneLate(0));
  scheduler.onFailed(1, "2", "The decoder stopped.", hooks);
  EXPECT_EQ(scheduler.error(), "The decoder stopped.");
  // The clip is stopped at once through the hooks, but the output changes on the next tick.
  EXPECT_EQ(host.take(), Calls{"stop 1 2"});
  scheduler.tick(true, hooks, 13.0);
  EXPECT_EQ(host.take(), Calls{"output -1"});
  EXPECT_TRUE(scheduler.active());

  // A refused load does not make start fail; it shows in the error text and in the clip's state.
  SetVideoScheduler refusing;
  host.acceptLoads = false;
  ASSERT_TRUE(refusing.start(videoSet(), "", hooks, nullptr, 12.0));
  EXPECT_EQ(refusing.error(), "The host refused a video load.");
  EXPECT_EQ(refusing.lanes()[0].clips[0].state, SetVideoScheduler::Failed);
}

TEST(SetVideoSchedulerTests, TheSetEndHoldsTheLastFrame) {
  SetDocument set = videoSet();
  set.clips[0].startBeat = 116.0;  // 58 s, two seconds long, so it reaches the end
  SetVideoScheduler scheduler;
  VideoHost host;
  const auto hooks = host.hooks();
  ASSERT_TRUE(scheduler.start(set, "", hooks, nullptr, 59.0));
  scheduler.onPrimed(0, "1", true, "");
  host.take();
  // 75 s lies past the set end, so the position is held just below 60. At exactly 60 the clip
  // would count as ended, as its end is exclusive. Rate 0 freezes the picture there.
  scheduler.tick(true, hooks, 75.0);
  const double last = std::nextafter(60.0, 0.0) - 58.0;  // just before the set end
  EXPECT_EQ(host.take(), (Calls{"play 0 1 " + formatNumber(last, 17) + " 0", "output 0"}));
}

}  // namespace
}  // namespace zel
