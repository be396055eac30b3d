/*
 * Drives the bridge with CDJ events, HID reports and MIDI messages, and checks the engine
 * commands, browse events and screen reports that result. Events enter either straight through
 * routeCdjHid or as input on the virtual HID and MIDI systems. A posted command shows up only
 * after the virtual audio device is stepped, and is then read from a replay capture that must have
 * been started first; browse events are drained from the bridge without a step. Screen reports
 * pass through an output queue that is drained before they are read. Decks count from 0 in calls
 * and from 1 in log lines.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bridge/BridgeRig.h"
#include "bridge/StickTrack.h"
#include "controllers/cdj/CdjTestReports.h"
#include "controllers/cdj/CdjTrackUploads.h"
#include "controllers/midi/MidiMapping.h"
#include "support/CapturedLog.h"
#include "support/SharedClock.h"
#include "support/TestMedia.h"

namespace zel {
namespace {

using platform::HidDeviceId;
using test::BridgeRig;
using Bytes = std::vector<uint8_t>;

// A command as the replay capture records it. The value is compared within 1e-9, so a rate such as
// 1.04 need not match to the last bit.
struct Post {
  int64_t command;
  int64_t deck;
  double value;
  bool operator==(const Post& o) const {
    return command == o.command && deck == o.deck && std::fabs(value - o.value) < 1e-9;
  }
};

// GoogleTest finds this through the type's namespace and prints readable values when a comparison
// fails, rather than raw bytes.
std::ostream& operator<<(std::ostream& os, const Post& p) {
  return os << "{" << p.command << ", " << p.deck << ", " << p.value << "}";
}

// A browse event, compared exactly. In the track search tests action 4 steps by delta tracks and
// action 3 loads.
struct Push {
  int64_t action;
  int64_t deck;
  int64_t delta;
  bool operator==(const Push& o) const {
    return action == o.action && deck == o.deck && delta == o.delta;
  }
};

std::ostream& operator<<(std::ostream& os, const Push& p) {
  return os << "{" << p.action << ", " << p.deck << ", " << p.delta << "}";
}

// Builds an event for the tables; fields not given here keep the defaults of CdjHidEvent.
CdjHidEvent event(uint8_t kind, bool pressed, double value = 0.0) {
  CdjHidEvent e;
  e.kind = kind;
  e.pressed = pressed;
  e.value = value;
  return e;
}

// A running bridge with a stepped clock on its main thread, capturing what
// its CDJ routing posts.
class CdjBridge : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig->start()) << rig->lastError();
    // Drains must pass this number to read the capture begun here. A failed start above is fatal,
    // so the test body does not run without a capture.
    generation = rig->startReplayCapture();
  }

  // The commands the engine applied since the last call.
  std::vector<Post> posts() {
    // The device is unpaced, so posted commands stay unapplied, and out of the capture, until the
    // test steps it.
    rig.backend->step(2);
    std::vector<Post> out;
    for (const auto& e : rig->drainReplayGeneration(generation, 2048)) {
      // The capture also holds entries of other kinds; kind 0 marks a command.
      if (e.kind == 0) out.push_back({e.command, e.deck, e.value});
    }
    return out;
  }
  // Draining empties the queue, so a call returns just the events pushed since the one before. No
  // step is needed, as the audio device takes no part.
  std::vector<Push> pushes() {
    std::vector<Push> out;
    for (const auto& e : rig->drainBrowseEvents(512)) out.push_back({e.action, e.deck, e.delta});
    return out;
  }
  EngineSnapshot snapshot() {
    rig.backend->step(2);
    EngineSnapshot s;
    EXPECT_TRUE(rig.engine().readSnapshot(s));
    return s;
  }

  BridgeRig rig;
  int64_t generation = 0;
};

// Sends one event per row and checks both outputs, so a control that should post is also shown not
// to push, and the other way round.
TEST_F(CdjBridge, EveryKindPostsOrPushesWhatItShould) {
  struct Case {
    CdjHidModel model;
    CdjHidEvent event;
    std::vector<Post> posts;
    std::vector<Push> pushes;
  };
  const int32_t d = 3;
  // The rows run in order on one bridge without a reset, so a toggle starts from what earlier rows
  // left. Values are not all passed through: a browse turn of -2.7 is cut to -2, and a beat jump
  // of -1 posts -16 while the popover's -2 stays as it is. The model matters too: hot cue 3 jumps
  // on a CDJ-3000 but sets on a CDJ-2000NXS. NaN, infinity and a turn of 1e300 yield nothing.
  const std::vector<Case> cases = {
      {kCdj3000, event(CDJ_PLAY_PAUSE, true), {}, {}},  // an empty deck
      {kCdj3000, event(CDJ_CUE, true), {{CUE_DOWN, d, 0}}, {}},
      {kCdj3000, event(CDJ_CUE, false), {{CUE_UP, d, 0}}, {}},
      {kCdj3000, event(CDJ_LOOP_HALVE, true), {{LOOP_HALVE, d, 0}}, {}},
      {kCdj3000, event(CDJ_LOOP_HALVE, false), {}, {}},
      {kCdj3000, event(CDJ_LOOP_DOUBLE, true), {{LOOP_DOUBLE, d, 0}}, {}},
      {kCdj3000, event(CDJ_LOOP_IN, true), {{LOOP_IN, d, 0}}, {}},
      {kCdj3000, event(CDJ_LOOP_OUT, true), {{LOOP_OUT, d, 0}}, {}},
      {kCdj3000, event(CDJ_RELOOP_EXIT, true), {{RELOOP_EXIT, d, 0}}, {}},
      {kCdj3000, event(CDJ_JOG_TOUCH, true), {{JOG_TOUCH, d, 1}}, {}},
      {kCdj3000, event(CDJ_JOG_TOUCH, false), {{JOG_TOUCH, d, 0}}, {}},
      {kCdj3000, event(CDJ_KEYLOCK, true), {{SET_KEYLOCK, d, 0}}, {}},  // on by default
      {kCdj3000, event(CDJ_TEMPO_RESET, true), {{SET_RATE, d, 1}}, {}},
      {kCdj3000, event(CDJ_NEEDLE_SEARCH, true, 0.5), {}, {}},  // nothing loaded
      {kCdj3000, event(CDJ_QUANTISE, true), {{SET_QUANTISE, -1, 1}}, {}},
      {kCdj3000, event(CDJ_MASTER, true), {{SET_SYNC_MASTER, d, 0}}, {}},
      {kCdj3000, event(CDJ_SYNC, true), {{SET_SYNC, d, 1}}, {}},
      {kCdj3000, event(CDJ_CALL_DELETE, true), {}, {}},
      {kCdj3000, event(CDJ_BROWSE_PRESS, true), {}, {{3, d, 0}}},
      {kCdj3000, event(CDJ_BROWSE_BACK, true), {}, {{5, d, 0}}},
      {kCdj2000Nxs, event(CDJ_BROWSE_BACK, true), {}, {{2, d, 0}}},
      {kCdj3000, event(CDJ_SLIP, true), {{SET_SLIP, d, 1}}, {}},
      {kCdj3000, event(CDJ_REVERSE, true), {{SET_REVERSE, d, 1}}, {}},
      {kCdj3000, event(CDJ_REVERSE, false), {{SET_REVERSE, d, 0}}, {}},
      {kCdj3000, event(CDJ_SLIP_REVERSE, true), {{SET_SLIP_REVERSE, d, 1}}, {}},
      {kCdj3000, event(CDJ_BEAT_LOOP, true, 4), {{BEAT_LOOP, d, 4}}, {}},
      {kCdj3000, event(CDJ_BEAT_JUMP_POPOVER, true, -2), {{BEAT_JUMP, d, -2}}, {}},
      {kCdj3000, event(CDJ_BEAT_JUMP, false, -1), {{BEAT_JUMP, d, -16}}, {}},
      {kCdj3000, event(CDJ_HOT_CUE, true, 3), {{JUMP_HOT_CUE, d, 3}}, {}},
      {kCdj2000Nxs, event(CDJ_HOT_CUE, true, 3), {{SET_HOT_CUE, d, 3}}, {}},
      {kCdj850, event(CDJ_HOT_CUE, false, 3), {{HOT_CUE_UP, d, 3}}, {}},
      {kCdj3000, event(CDJ_BROWSE_TURN, false, -2.7), {}, {{1, d, -2}}},
      {kCdj3000, event(CDJ_BROWSE_TURN, false, 0), {}, {}},
      {kCdj3000, event(CDJ_TEMPO, false, 1.04), {{SET_RATE, d, 1.04}}, {}},
      {kCdj3000, event(CDJ_JOG, true, 0.25), {{JOG, d, 0.25}}, {}},
      {kCdj3000, event(CDJ_JOG, false, -0.5), {{JOG_RING, d, -0.5}}, {}},
      {kCdj3000, event(CDJ_LIBRARY_VIEW, true), {}, {{2, d, 1}}},
      {kCdj3000, event(CDJ_LIBRARY_VIEW, false), {}, {{2, d, -1}}},  // the release hides it
      {kCdj3000, event(CDJ_FOCUS_DECK, true, 5), {}, {}},
      {kCdj3000, event(CDJ_UNMAPPED_BIT, true, 19), {}, {}},
      {kCdj3000, event(CDJ_TEMPO, false, std::nan("")), {}, {}},
      {kCdj3000, event(CDJ_BROWSE_TURN, false, 1e300), {}, {}},
      {kCdj3000, event(CDJ_JOG, false, INFINITY), {}, {}},
  };
  // The table has a CDJ-2000NXS browse row, and the older players' browsing depends on the library
  // being shown.
  rig->setMidiLibraryVisible(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(cdjHidEventName(c.event.kind)) + (c.event.pressed ? " down" : " up"));
    rig->routeCdjHid(d, c.model, c.event);
    EXPECT_EQ(posts(), c.posts);
    EXPECT_EQ(pushes(), c.pushes);
    // The focus is the deck the event came from, even when the event posts and pushes nothing. A
    // focus event with value 5 leaves it at 3.
    EXPECT_EQ(rig->midiFocusDeck(), d);
  }
}

TEST_F(CdjBridge, GatesComeBeforeAnyAction) {
  test::CapturedLog log;
  // Decks 16 and -1 are just outside the range; their events are dropped before anything is posted
  // or logged.
  rig->routeCdjHid(16, kCdj3000, event(CDJ_CUE, true));
  rig->routeCdjHid(-1, kCdj3000, event(CDJ_CUE, true));
  EXPECT_TRUE(posts().empty());
  EXPECT_EQ(log.count("CDJ HID control"), 0u);

  // The older players browse only while the library is shown.
  rig->setMidiLibraryVisible(false);
  rig->routeCdjHid(0, kCdj2000Nxs, event(CDJ_BROWSE_TURN, false, 1));
  rig->routeCdjHid(0, kCdj850, event(CDJ_BROWSE_PRESS, true));
  EXPECT_TRUE(pushes().empty());
  // The same turn from a CDJ-3000 goes through with the library hidden.
  rig->routeCdjHid(0, kCdj3000, event(CDJ_BROWSE_TURN, false, 1));
  EXPECT_EQ(pushes(), (std::vector<Push>{{1, 0, 1}}));

  rig->setReplayLocked(true);
  rig->routeCdjHid(0, kCdj3000, event(CDJ_CUE, true));
  // Unlocked again before the stop, so the next event is refused because the bridge is stopped and
  // not because of the lock.
  rig->setReplayLocked(false);
  rig->stop();
  rig->routeCdjHid(0, kCdj3000, event(CDJ_CUE, true));
  EXPECT_TRUE(pushes().empty());
  // Both refusals must come before the control is logged. Deck 0 appears as deck 1 in the text.
  EXPECT_EQ(log.count("CDJ HID control cue down value 0 on deck 1"), 0u);
}

// Steps up and down through the intervals, wrapping at both ends: 64 goes up to 8 and 8 goes down
// to 64.
TEST_F(CdjBridge, TheBeatJumpIntervalCycles) {
  test::CapturedLog log;
  struct Case {
    double from;
    double value;
    double to;
  };
  const Case cases[] = {{64, 1, 8}, {8, -1, 64}, {16, 1, 32}, {32, -1, 16}};
  for (const auto& c : cases) {
    ASSERT_TRUE(rig->postGlobal(SET_BEAT_JUMP_BEATS, c.from));
    // Lets the engine apply the starting interval and discards that command, so the next call
    // returns just what the routed event posts.
    posts();
    rig->routeCdjHid(2, kCdj3000, event(CDJ_BEAT_JUMP_INTERVAL, true, c.value));
    EXPECT_EQ(posts(), (std::vector<Post>{{SET_BEAT_JUMP_BEATS, 2, c.to}})) << c.from;
  }
  EXPECT_EQ(log.count("CDJ HID beat jump interval 64 -> 8 beats on deck 3"), 1u);
}

// Follows a held track search: the press steps at once, the jog then steps tracks instead of
// bending the deck, and the release loads the track reached.
TEST_F(CdjBridge, TrackSearchAndJogStepping) {
  rig->routeCdjHid(0, kCdj3000, event(CDJ_TRACK_SEARCH_FORWARD, true));
  EXPECT_EQ(pushes(), (std::vector<Push>{{4, 0, 1}}));
  // A step takes half a turn. 0.3 gives none, 0.6 gives one and carries 0.1 over.
  for (const double v : {0.3, 0.3}) rig->routeCdjHid(0, kCdj3000, event(CDJ_JOG, false, v));
  EXPECT_EQ(pushes(), (std::vector<Push>{{4, 0, 1}})) << "0.6 of a turn: one step, 0.1 left";
  // Changing direction drops the 0.1 carried over, so the total is -0.2 and not -0.1.
  rig->routeCdjHid(0, kCdj3000, event(CDJ_JOG, false, -0.2));
  EXPECT_TRUE(pushes().empty()) << "the turn back starts from 0";
  // -0.2 and -0.4 make -0.6, past half a turn backwards, so one step back follows.
  rig->routeCdjHid(0, kCdj3000, event(CDJ_JOG, false, -0.4));
  EXPECT_EQ(pushes(), (std::vector<Push>{{4, 0, -1}}));
  EXPECT_TRUE(posts().empty()) << "jogging while held steps tracks only";
  rig->routeCdjHid(0, kCdj3000, event(CDJ_TRACK_SEARCH_FORWARD, false));
  EXPECT_EQ(pushes(), (std::vector<Push>{{3, 0, 0}})) << "released after a skip: load";

  // The models differ. Press and release on a CDJ-850 together push one event, action 6, while a
  // CDJ-2000NXS pushes the step and the load on the press, with no release sent here.
  rig->routeCdjHid(1, kCdj850, event(CDJ_TRACK_SEARCH_BACK, true));
  rig->routeCdjHid(1, kCdj850, event(CDJ_TRACK_SEARCH_BACK, false));
  rig->routeCdjHid(2, kCdj2000Nxs, event(CDJ_TRACK_SEARCH_FORWARD, true));
  EXPECT_EQ(pushes(), (std::vector<Push>{{6, 1, -1}, {4, 2, 1}, {3, 2, 0}}));
}

// A 5 s file on deck 0: track search back 0.5 s in steps back a track, 2 s
// in it goes to the start.
TEST_F(CdjBridge, TrackSearchBackNearTheStartStepsBack) {
  test::TempDir media;
  const auto file = media / "sine.wav";
  if (!test::makeSineFile(file, 5.0)) GTEST_SKIP() << "ffmpeg could not make test media";
  ASSERT_TRUE(rig->loadFile(file.string(), 0));
  // Loads finish in the background; the seeks below need the track on the deck.
  ASSERT_EQ(test::pollLoads(*rig, 1).size(), 1u);
  struct Case {
    double seconds;
    std::vector<Post> posts;
    std::vector<Push> pushes;
  };
  const Case cases[] = {{0.5, {}, {{4, 0, -1}}}, {2.0, {{SET_PLAYHEAD, 0, 0}}, {}}};
  for (const auto& c : cases) {
    // Playhead positions are frames of the 44100 Hz file, not of the 48000 Hz device: 0.5 s is
    // 22050 and 2 s is 88200.
    ASSERT_TRUE(rig->setPlayhead(c.seconds * 44100, 0));
    // Applies the seek and throws its command away, or it would be counted with what the search
    // posts.
    posts();
    rig->routeCdjHid(0, kCdj3000, event(CDJ_TRACK_SEARCH_BACK, true));
    rig->routeCdjHid(0, kCdj3000, event(CDJ_TRACK_SEARCH_BACK, false));
    EXPECT_EQ(posts(), c.posts) << c.seconds;
    auto pushed = pushes();
    // The table lists the step alone. The check is needed because pop_back on an empty vector is
    // undefined, and the 2 s case may push nothing.
    if (!pushed.empty()) pushed.pop_back();  // the load on release
    EXPECT_EQ(pushed, c.pushes) << c.seconds;
  }
}

// A held search moves eight times real time on the bridge's own clock.
TEST(CdjBridgeSearch, AHeldSearchMovesEightTimesRealTime) {
  // Time moves only through advance, which makes the distances below exact. The clock is declared
  // before the rig, so it outlives the bridge that calls it.
  test::SharedClock clock;
  BridgeRig rig(test::steppedAudio(), clock.function());
  ASSERT_TRUE(rig->start()) << rig->lastError();
  test::TempDir media;
  const auto file = media / "sine.wav";
  if (!test::makeSineFile(file, 5.0)) GTEST_SKIP() << "ffmpeg could not make test media";
  ASSERT_TRUE(rig->loadFile(file.string(), 0));
  ASSERT_EQ(test::pollLoads(*rig, 1).size(), 1u);
  const int64_t generation = rig->startReplayCapture();
  // Steps the device and keeps the playhead targets alone, leaving out other commands and other
  // kinds of entry.
  const auto seeks = [&] {
    rig.backend->step(2);
    std::vector<double> out;
    for (const auto& e : rig->drainReplayGeneration(generation, 2048)) {
      if (e.kind == 0 && e.command == SET_PLAYHEAD) out.push_back(e.value);
    }
    return out;
  };
  const std::vector<std::string> titles;
  // One call is one feedback tick of the main thread, which also moves a held search by the time
  // since the tick before. The clock must advance first for that time to count.
  const auto feedback = [&](std::chrono::milliseconds after) {
    clock.advance(after);
    rig->sendMidiFeedbackWithDeckTitles(titles);
    return seeks();
  };
  CdjHidEvent forward;
  forward.kind = CDJ_SEARCH_FORWARD;
  forward.pressed = true;
  rig->routeCdjHid(0, kCdj3000, forward);
  // The first tick after the press only marks the start time.
  EXPECT_TRUE(feedback(std::chrono::milliseconds(0)).empty()) << "no time passed";
  // 0.1 s at eight times real time is 0.8 s of track, or 35280 frames.
  EXPECT_EQ(feedback(std::chrono::milliseconds(100)), (std::vector<double>{44100 * 0.1 * 8}));
  // A gap of 600 ms is too long to count as searching: the playhead stays and this tick becomes
  // the new start.
  EXPECT_TRUE(feedback(std::chrono::milliseconds(600)).empty()) << "after a pause: the tick only";
  // 500 ms still counts and adds 4 s to the 0.8 s already covered, giving 4.8 s or 211680 frames.
  EXPECT_EQ(feedback(std::chrono::milliseconds(500)),
            (std::vector<double>{44100 * 0.1 * 8 + 44100 * 4.0}));
  // Another 4 s would reach 8.8 s, beyond the 5 s file, so the target is its end at 220500 frames.
  EXPECT_EQ(feedback(std::chrono::milliseconds(500)), (std::vector<double>{44100 * 5.0}))
      << "clamped to the track";

  CdjHidEvent back = forward;
  back.kind = CDJ_SEARCH_BACK;
  // The forward search was never released; the backward one takes over from it.
  rig->routeCdjHid(0, kCdj3000, back);
  feedback(std::chrono::milliseconds(0));
  // From the end at 5 s, 500 ms of searching goes back 4 s to 1 s.
  EXPECT_EQ(feedback(std::chrono::milliseconds(500)), (std::vector<double>{44100 * 1.0}));
  // A further 4 s back from 1 s would be -3 s, so the target is held at 0.
  EXPECT_EQ(feedback(std::chrono::milliseconds(500)), (std::vector<double>{0.0}))
      << "never below 0";

  back.pressed = false;
  rig->routeCdjHid(0, kCdj3000, back);
  EXPECT_TRUE(feedback(std::chrono::milliseconds(100)).empty()) << "released";
  rig->routeCdjHid(5, kCdj3000, forward);
  feedback(std::chrono::milliseconds(0));
  EXPECT_TRUE(feedback(std::chrono::milliseconds(100)).empty()) << "an empty deck";
  rig->stop();
  clock.advance(std::chrono::milliseconds(100));
  // Ticks by hand, because the helper would also step the device of a stopped session.
  rig->sendMidiFeedbackWithDeckTitles(titles);
  EXPECT_TRUE(rig->drainReplayGeneration(generation, 2048).empty()) << "a stopped session";
}

// Turns the text the screen encoder makes into a u16string for comparison, joining each byte pair
// low byte first.
std::u16string utf16(const std::string& utf8) {
  const Bytes bytes = cdjUtf16Text(utf8);
  std::u16string out;
  // Stopping three bytes early leaves out the last pair, the terminator: six bytes give two
  // characters.
  for (size_t i = 0; i + 3 < bytes.size(); i += 2)
    out.push_back(char16_t(bytes[i] | bytes[i + 1] << 8));
  return out;
}

// The text a run of reports of `type` carries (fragments) or of slot `type`
// (CDJ-2000NXS packets), up to its terminator.
std::u16string textOf(const std::vector<Bytes>& reports, uint8_t type, bool packets) {
  Bytes joined;
  for (const auto& r : reports) {
    // A CDJ-2000NXS packet has its slot in byte 0, a fragment its type in byte 1.
    if (packets ? r[0] != type : r[1] != type) continue;
    // The text part is bytes 4 to 35 of a packet and 6 to 63 of a fragment. Joining the parts
    // before decoding lets a text run across reports; each matching report must be at least that
    // long.
    joined.insert(joined.end(), r.begin() + (packets ? 4 : 6), r.begin() + (packets ? 36 : 64));
  }
  std::u16string out;
  // Ends at the first zero pair, so padding, or a later text of the same type, is not read.
  for (size_t i = 0; i + 1 < joined.size() && (joined[i] | joined[i + 1]) != 0; i += 2) {
    out.push_back(char16_t(joined[i] | joined[i + 1] << 8));
  }
  return out;
}

// Counts by byte 1, the fragment layout, so a message split over several reports counts once for
// each of them.
size_t countType(const std::vector<Bytes>& reports, uint8_t type) {
  size_t n = 0;
  for (const auto& r : reports) n += r[1] == type ? 1 : 0;
  return n;
}

// The players' screens through the bridge alone: a CDJ-3000 on deck 0 with a
// stick track, a CDJ-2000NXS on deck 1 with a file the application names.
class CdjScreens : public testing::Test {
 protected:
  // Also fills in the title that the screen is expected to show. A negative id means the track
  // could not be made.
  int64_t addStickTrack() { return test::addStickTrack(rig, stick, &stickTitle); }
  std::vector<Bytes> written(HidDeviceId id) {
    // Reports wait in a queue before they reach the device; without the drain the latest ones
    // could be missing. The result is everything written to the device so far, not just what is
    // new.
    cdjHidOutputQueue().drain();
    return rig.hid->written(id);
  }
  // Runs one round of the main thread in order: the CDJ-2000NXS reports in, the bridge handles
  // that input, then the screens are sent. Needs that player to be attached.
  void feedback() {
    rig.hid->playInput(nxs, test::legacyInput().bytes);  // still in Control Mode
    rig->runMainThreadTasks();
    rig->sendMidiFeedbackWithDeckTitles(titles);
  }

  // Declared before the rig, so it is destroyed after the bridge that plays from it.
  test::FakeStick stick;
  BridgeRig rig;
  test::TempDir media;
  std::string stickTitle;
  std::vector<std::string> titles{"", "First file"};
  HidDeviceId cdj = 0;
  HidDeviceId nxs = 0;
};

TEST_F(CdjScreens, PlayersDriveTheirDecksAndShowTheirTracks) {
  const int64_t id = addStickTrack();
  const auto first = media / "first.wav";
  const auto second = media / "second.wav";
  if (id < 0 || !test::makeSineFile(first, 2.0) || !test::makeSineFile(second, 3.0))
    GTEST_SKIP() << "ffmpeg could not make test media";
  ASSERT_TRUE(rig->start()) << rig->lastError();
  cdj = rig.hid->addDevice(test::cdj3000("A"));
  nxs = rig.hid->addDevice(test::legacy(kCdj2000Nxs, "B"));
  // The bridge takes up attached players in its main-thread tasks. They get decks in the order
  // they were added, 0 and then 1.
  rig->runMainThreadTasks();
  const auto players = rig->hidPlayers();
  ASSERT_EQ(players.size(), 2u);
  EXPECT_EQ(players[0].label, "CDJ-3000 \xC2\xB7 HID");
  EXPECT_EQ(players[0].deck, 0);
  EXPECT_EQ(players[1].label, "CDJ-2000NXS \xC2\xB7 HID");
  EXPECT_EQ(players[1].deck, 1);
  EXPECT_EQ(players[1].status, "waiting for Control Mode");

  ASSERT_TRUE(rig->loadTrackId(id, 0));
  ASSERT_TRUE(rig->loadFile(first.string(), 1));
  // Both loads must finish, and the engine must then be stepped, before the decks hold their
  // tracks.
  ASSERT_EQ(test::pollLoads(*rig, 2).size(), 2u);
  rig.backend->step(2);

  // The play button, after a report that primes the parser.
  auto report = test::statusInput();
  // A press is seen as a change between two reports, so the first one only gives the parser
  // something to compare with.
  rig.hid->playInput(cdj, report.bytes);
  rig.hid->playInput(cdj, report.set(2, 7).bytes);
  rig->runMainThreadTasks();
  rig.backend->step(2);
  BridgeSnapshot snapshot{};
  ASSERT_TRUE(rig->readInto(&snapshot));
  EXPECT_EQ(snapshot.decks[0].state, BridgeDeckStatePlaying);

  feedback();
  auto onCdj = written(cdj);
  EXPECT_EQ(textOf(onCdj, 0x22, false), utf16(stickTitle));
  EXPECT_EQ(countType(onCdj, 0x2D), 2u) << "memory cues";
  EXPECT_GT(countType(onCdj, 0x2F), 0u) << "the beat grid";
  EXPECT_EQ(countType(onCdj, 0x2C), cdjFragmentCount(kCdjOverviewBytes)) << "the overview";
  EXPECT_EQ(textOf(written(nxs), 2, true), u"First file");
  // The status has moved on from waiting because the feedback helper played a Control Mode report.
  EXPECT_EQ(rig->hidPlayers()[1].status, "HID controls + feedback");

  // Another file on deck 1 brings its own title.
  ASSERT_TRUE(rig->loadFile(second.string(), 1));
  ASSERT_EQ(test::pollLoads(*rig, 1).size(), 1u);
  rig.backend->step(2);
  titles[1] = "Second file";
  // Marks where the old reports end. Without the offset below, the text would be read from the
  // first title and stop at its terminator.
  const size_t before = written(nxs).size();
  feedback();
  const auto onNxs = written(nxs);
  EXPECT_EQ(textOf({onNxs.begin() + static_cast<long>(before), onNxs.end()}, 2, true),
            u"Second file");
}

TEST_F(CdjScreens, BrowseListsShowTenRowsAndAClosedOneIsNotSent) {
  ASSERT_TRUE(rig->start()) << rig->lastError();
  cdj = rig.hid->addDevice(test::cdj3000("A"));
  nxs = rig.hid->addDevice(test::legacy(kCdj2000Nxs, "B"));
  rig->runMainThreadTasks();
  std::vector<BridgeCdjBrowseRow> rows;
  for (int i = 0; i < 25; ++i) rows.push_back({3, false, i == 0, "Row " + std::to_string(i)});
  rig->publishCdjBrowse(true, "Crates", 0, rows);
  feedback();
  const auto r = written(cdj);
  Bytes list;
  for (const auto& report : r) {
    // Collects the list text without the first six bytes of each report, so just the content is
    // compared with the expected reports.
    if (report[1] == 0x2A) list.insert(list.end(), report.begin() + 6, report.end());
  }
  std::vector<CdjBrowseRow> expected;
  for (int i = 0; i < 10; ++i) expected.push_back({3, false, i == 0, "Row " + std::to_string(i)});
  // The expected list comes from the same builder given the first ten of the 25 rows, so this
  // checks which rows are chosen and not their encoding.
  const auto built = buildCdjBrowseReports("Crates", expected);
  ASSERT_EQ(countType(r, 0x2A), built.size());
  Bytes want;
  for (const auto& report : built) want.insert(want.end(), report.begin() + 6, report.end());
  EXPECT_EQ(list, want) << "the first ten rows";

  rig->publishCdjBrowse(true, "Crates", 0, rows);
  // Closes the list on deck 0 before a feedback round could send the one just published.
  rig->publishCdjBrowse(false, "", 0, {});
  rig->publishCdjBrowse(true, "Elsewhere", 5, rows);  // no player there
  feedback();
  // The count covers everything written so far, so an unchanged number means that the round sent
  // no list.
  EXPECT_EQ(countType(written(cdj), 0x2A), built.size());
  EXPECT_EQ(countType(written(nxs), 0x2A), 0u);

  test::CapturedLog log;
  rig->sendCdjNxs2WaveformProbe(9);
  EXPECT_EQ(log.count("CDJ HID unsupported waveform action 9"), 1u);
  // Deck 8 is refused and the player stays on deck 1, while deck 6 below is accepted.
  rig->setNxsHidFocusDeck(8);
  EXPECT_EQ(rig->hidPlayers()[1].deck, 1);
  rig->setNxsHidFocusDeck(6);
  EXPECT_EQ(rig->hidPlayers()[1].deck, 6);
}

// MIDI from a port named after a player that is attached over HID is left to
// the HID path; without the player it is routed.
TEST(CdjBridgeMidi, APlayersMidiPortIsIgnoredWhileItIsAttachedOverHid) {
  BridgeRig rig;
  const auto destination = rig.midi->addDestination("CDJ-3000");
  const auto source = rig.midi->addSource("CDJ-3000", true, destination);
  ASSERT_TRUE(rig->start()) << rig->lastError();
  MidiMapping mapping;
  ASSERT_TRUE(MidiMapping::read("zel-mapping 1\ndevice CDJ-3000\n"
                                "bind -1 cc 0 70 browseView 0 trigger twos 0 1 0.01 0 Library\n",
                                mapping)
                  .ok);
  // Replaces the port's mapping with a single bind, so control 70 on the first channel is what can
  // open the library.
  rig->withMidiRig([&](MidiRig& midiRig) { midiRig.router("CDJ-3000").replaceMapping(mapping); });
  const HidDeviceId player = rig.hid->addDevice(test::cdj3000("A"));
  // The player has to be noticed here before its MIDI port is ignored; its removal below likewise
  // takes effect in these tasks.
  rig->runMainThreadTasks();
  rig.midi->play(source, {0xB0, 70, 127});
  EXPECT_TRUE(rig->drainBrowseEvents(10).empty());
  rig.hid->removeDevice(player);
  rig->runMainThreadTasks();
  rig.midi->play(source, {0xB0, 70, 127});
  EXPECT_EQ(rig->drainBrowseEvents(10).size(), 1u);
}

// The bridge dies while a controller keeps sending: the MIDI input closes
// before anything it routes into goes.
TEST(CdjBridgeMidiThreaded, DestroyingTheBridgeWhileMessagesFlow) {
  BridgeRig rig;
  const auto source = rig.midi->addSource("DDJ-FLX4", true, 0);
  ASSERT_TRUE(rig->start()) << rig->lastError();
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread controller([&] {
    while (!stop.load()) {
      // One note on and its note off, sent without pause so that messages are likely in flight
      // when the bridge goes.
      rig.midi->play(source, {0x90, 11, 127, 0x80, 11, 0});
      ++sent;
    }
  });
  while (sent.load() < 200) std::this_thread::yield();
  // Destroys the bridge alone. The rig still holds the MIDI system, so the thread's pointer to it
  // stays valid.
  rig.bridge.reset();
  // The 200 further messages awaited below are sent after the bridge is gone and must not reach
  // it.
  const int after = sent.load();
  while (sent.load() < after + 200) std::this_thread::yield();
  stop = true;
  // The thread uses the rig and the atomics by reference, so it must end before they go out of
  // scope.
  controller.join();
}

// Without command producers the inputs still push browse gestures but post
// nothing.
TEST(CdjBridgeMidi, WithoutProducersNothingIsPosted) {
  // The last argument turns the command producers off.
  BridgeRig rig(test::steppedAudio(), platform::steadyNow, false);
  const auto source = rig.midi->addSource("DDJ-FLX4", true, rig.midi->addDestination("DDJ-FLX4"));
  ASSERT_TRUE(rig->start()) << rig->lastError();
  MidiMapping mapping;
  ASSERT_TRUE(MidiMapping::read("zel-mapping 1\ndevice DDJ-FLX4\n"
                                "bind -1 note 0 84 cueBus 0 toggle twos 0 1 0.01 0 Cue\n"
                                "bind -1 cc 0 70 browseView 0 trigger twos 0 1 0.01 0 Library\n",
                                mapping)
                  .ok);
  rig->withMidiRig([&](MidiRig& midiRig) { midiRig.router("DDJ-FLX4").replaceMapping(mapping); });
  const int64_t generation = rig->startReplayCapture();
  // Two messages in one call: note 84 is mapped to a cue toggle, which would be a command, and
  // control 70 to the library view, a browse gesture.
  rig.midi->play(source, {0x90, 84, 127, 0xB0, 70, 127});
  CdjHidEvent cue;
  cue.kind = CDJ_CUE;
  cue.pressed = true;
  rig->routeCdjHid(0, kCdj3000, cue);
  CdjHidEvent press = cue;
  press.kind = CDJ_BROWSE_PRESS;
  rig->routeCdjHid(0, kCdj3000, press);
  rig.backend->step(2);
  size_t commands = 0;
  // Adds one for each command entry; other kinds may still be captured.
  for (const auto& e : rig->drainReplayGeneration(generation, 100)) commands += e.kind == 0;
  EXPECT_EQ(commands, 0u);
  EXPECT_EQ(rig->drainBrowseEvents(10).size(), 2u) << "the MIDI gesture, then the CDJ one";
}

}  // namespace
}  // namespace zel
