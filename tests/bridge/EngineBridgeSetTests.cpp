// Automatic set playback through the bridge alone: the virtual device stepped
// by hand stands for the display frames, each of which calls poll and takes
// the video intents as the application does. Key lock stays on, so the decks
// play through Rubber Band.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

#include "bridge/BridgeRig.h"
#include "engine/decode/MediaTools.h"
#include "sets/SetJson.h"
#include "support/TestMedia.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::BridgeRig;

// The tone files are made at the same rate. It also converts set seconds into output frames.
constexpr double kRate = 48000.0;
constexpr size_t kWindowFrames = 480;  // 10 ms

// Goertzel power of `frequency` in the left channel over one window.
double tonePower(const std::vector<float>& interleaved, size_t firstFrame, double frequency) {
  // The recurrence keeps just two past values and yields the power at one frequency without a full
  // transform. The result is not normalised: a steady sine of amplitude A gives about (240 * A)
  // squared. The caller must make sure that 480 stereo frames follow firstFrame.
  const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / kRate);
  double previous = 0.0;
  double older = 0.0;
  for (size_t frame = firstFrame; frame < firstFrame + kWindowFrames; ++frame) {
    const double current = interleaved[2 * frame] + coefficient * previous - older;
    older = previous;
    previous = current;
  }
  return previous * previous + older * older - coefficient * previous * older;
}

// The first window, from `fromFrame` on, in which `frequency` outweighs `other`; -1 when none.
int64_t firstFrameOf(const std::vector<float>& output, size_t fromFrame, double frequency,
                     double other) {
  // Windows overlap by three quarters, so a change of tone is located in steps of 120 frames, or
  // 2.5 ms. The bound counts samples, two per frame, and keeps the last window inside the buffer.
  for (size_t frame = fromFrame; (frame + kWindowFrames) * 2 <= output.size();
       frame += kWindowFrames / 4) {
    const double power = tonePower(output, frame, frequency);
    // The floor of 10 is an amplitude of about 0.013 and keeps near silence from matching. The
    // tenfold margin rejects windows in which both tones sound.
    if (power > 10.0 && power > 10.0 * tonePower(output, frame, other)) {
      return static_cast<int64_t>(frame);
    }
  }
  return -1;
}

// Two audio lanes on two decks and a video lane: 440 Hz on lane 1 for the
// first half second, 660 Hz on lane 2 for the second, and a video clip across
// the whole second. The test plays the video output: it primes every clip
// it is asked to prepare.
class NativeSetThreaded : public testing::Test {
 protected:
  // Prepares the media and the set but does not start the bridge, so that each test can choose
  // what happens before the start.
  void SetUp() override {
    const std::string tone = "sine=sample_rate=48000:duration=1:frequency=";
    if (!test::makeLavfiFile(dir / "a.wav", tone + "440") ||
        !test::makeLavfiFile(dir / "b.wav", tone + "660") ||
        !test::runQuietly("ffmpeg -nostdin -y -f lavfi -i testsrc=duration=2:size=160x120:rate=25 "
                          "-pix_fmt yuv420p '" +
                          (dir / "v.mp4").string() + "'")) {
      GTEST_SKIP() << "ffmpeg could not make test media";
    }
    set.id = "e2e";
    set.name = "End to end";
    set.durationSeconds = 1.0;
    set.playbackMode = kSetModeAutomatic;
    set.media = {{"a", (dir / "a.wav").string(), "A", 1.0, 0.0, kSetKindAudio},
                 {"b", (dir / "b.wav").string(), "B", 1.0, 0.0, kSetKindAudio},
                 {"v", (dir / "v.mp4").string(), "V", 2.0, 0.0, kSetKindVideo}};
    set.lanes = {{"a1", "Audio 1", kSetKindAudio},
                 {"a2", "Audio 2", kSetKindAudio},
                 {"v1", "Video 1", kSetKindVideo}};
    // The last two numbers are the in and out points in the source, in seconds. The number before
    // them places the clip and is not in seconds: 1.0 puts "cb" at 0.5 s, where "ca" ends.
    set.clips = {{"ca", "a", "a1", 0.0, 0.0, 0.5},
                 {"cb", "b", "a2", 1.0, 0.0, 0.5},
                 {"cv", "v", "v1", 0.0, 0.0, 1.0}};
  }

  // One display frame: a device cycle, poll, the intents taken and answered.
  void frame() {
    rig.backend->step();
    // Appends each cycle's output, so `output.size() / 2` is the number of frames rendered so far
    // through this helper.
    const std::vector<float> cycle = rig.backend->lastOutput();
    output.insert(output.end(), cycle.begin(), cycle.end());
    for (const BridgeLoadResult& load : rig->poll()) loads.push_back(load);
    for (BridgeVideoIntent& intent : rig->takeVideoIntents()) {
      // Kind 0 asks for a clip to be prepared. It is answered at once as ready, and before the
      // intent is moved into the list, since its fields are read here.
      if (intent.kind == 0) rig->videoPrimedLane(intent.lane, intent.clipId, true, "");
      intents.push_back(std::move(intent));
    }
  }

  // Frames until `done` holds; the loader's worker gets real time meanwhile.
  bool framesUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before each frame, so nothing is stepped when it already holds. The
    // deadline turns a stuck set into a failure instead of a hang.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      frame();
      // Stepping by hand runs faster than real time. The pause while buffering gives the worker
      // thread time to decode.
      if (rig->nativeSetBuffering()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Polls without stepping the audio until `count` loads have answered, so a
  // slow decoder cannot make the timeline wait at a clip and shift the output.
  bool loadsAnswered(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (loads.size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Results go into the same list that frame() fills, so a test can count all loads in one
      // place.
      for (const BridgeLoadResult& load : rig->poll()) loads.push_back(load);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Sends the set through its JSON text, as the bridge accepts it, with two decks and a start
  // position in seconds.
  bool start(double seconds = 0.0) {
    std::string error;
    const bool started = rig->startNativeSetText(writeSetJson(set), 2, seconds, &error);
    EXPECT_TRUE(started) << error;
    return started;
  }

  BridgeSnapshot snapshot() {
    BridgeSnapshot read{};
    EXPECT_TRUE(rig->readInto(&read));
    return read;
  }

  // Declared before the rig and therefore destroyed after it, so the media files outlive the
  // bridge that plays them.
  test::TempDir dir;
  SetDocument set;
  BridgeRig rig;
  std::vector<float> output;
  std::vector<BridgeLoadResult> loads;
  std::vector<BridgeVideoIntent> intents;
};

TEST_F(NativeSetThreaded, PlaysBothLanesWhereTheSetSaysAndHoldsTheDecks) {
  ASSERT_TRUE(rig->start()) << rig->lastError();
  ASSERT_TRUE(start());
  // Two locks are checked: the bridge's own, and the one on the engine's command queue.
  EXPECT_TRUE(rig->controlsLocked());
  EXPECT_TRUE(rig->session().engine().commands().locked());
  EXPECT_TRUE(rig->nativeSetHasVideo());
  EXPECT_EQ(rig->nativeSetVideoLaneId(0), "v1");
  // The set has a single video lane, so index 1 gives an empty name.
  EXPECT_EQ(rig->nativeSetVideoLaneId(1), "");

  // Live input is refused while the set holds the decks.
  EXPECT_FALSE(rig->postLive(makeCommand(PLAY, 3)));
  EXPECT_FALSE(rig->loadFile((dir / "a.wav").string(), 3));
  // -1 stands for a refused capture; a started one has a positive generation.
  EXPECT_EQ(rig->startReplayCapture(), -1);
  rig->setReplayLocked(true);
  EXPECT_FALSE(rig->replayLocked());

  // Both clips are loaded before any audio is stepped, so the output frames line up with the set's
  // timeline.
  ASSERT_TRUE(loadsAnswered(2));
  ASSERT_TRUE(framesUntil([&] { return rig->nativeSetPositionSeconds() >= 0.25; }));
  BridgeSnapshot read = snapshot();
  EXPECT_EQ(read.decks[0].state, BridgeDeckStatePlaying);
  EXPECT_NE(read.decks[1].state, BridgeDeckStatePlaying);
  // Lane 1's clip starts at 0 in both set and source, so the playhead should equal the position.
  // The tolerance is 0.02 * 48000 = 960 frames.
  EXPECT_NEAR(read.decks[0].playhead, rig->nativeSetPositionSeconds() * kRate, 0.02 * kRate);
  EXPECT_EQ(rig->nativeSetVideoOutput(), 0);
  EXPECT_EQ(rig->nativeSetVideoLateLane(), -1);

  size_t plannedFrame = 0;
  ASSERT_TRUE(framesUntil([&] {
    // Notes the output frame at which the position first reaches 0.5 s. Zero can mean "not yet"
    // because output has already been collected by then.
    if (plannedFrame == 0 && rig->nativeSetPositionSeconds() >= 0.5)
      plannedFrame = output.size() / 2;
    return rig->nativeSetPositionSeconds() >= 0.75;
  }));
  ASSERT_EQ(loads.size(), 2u) << "each lane's clip, loaded at the start";
  for (const BridgeLoadResult& load : loads) EXPECT_TRUE(load.ok) << load.error;
  read = snapshot();
  EXPECT_NE(read.decks[0].state, BridgeDeckStatePlaying) << "lane 1's clip ended";
  EXPECT_EQ(read.decks[1].state, BridgeDeckStatePlaying);
  // The second clip starts at 0.5 s from the beginning of its file, so at position 0.75 its
  // playhead should be near 0.25 * 48000 = 12000.
  EXPECT_NEAR(read.decks[1].playhead, (rig->nativeSetPositionSeconds() - 0.5) * kRate,
              0.02 * kRate);

  // 440 Hz until the planned frame, then 660 Hz (within the stretcher's latency).
  const int64_t switched = firstFrameOf(output, plannedFrame - 4800, 660.0, 440.0);
  ASSERT_GE(switched, 0);
  EXPECT_NEAR(static_cast<double>(switched), static_cast<double>(plannedFrame), 0.03 * kRate);
  EXPECT_GE(firstFrameOf(output, 0, 440.0, 660.0), 0);

  // Intents: the clip is prepared first, then played and shown.
  ASSERT_FALSE(intents.empty());
  EXPECT_EQ(intents.front().kind, 0);
  EXPECT_EQ(intents.front().path, (dir / "v.mp4").string());
  EXPECT_EQ(intents.front().sourceOutSeconds, 1.0);
  bool played = false;
  // Kind 2 plays a clip and kind 3 chooses the lane that is shown. A play must be followed
  // directly by the choice of output 0, and the bounds check comes first because the next entry is
  // read.
  for (size_t i = 0; i < intents.size(); ++i) {
    if (intents[i].kind != 2) continue;
    played |= intents[i].rate == 1.0;  // 0 holds the frame while the audio buffers
    EXPECT_EQ(intents[i].clipId, intents.front().clipId);
    ASSERT_LT(i + 1, intents.size());
    EXPECT_EQ(intents[i + 1].kind, 3);
    EXPECT_EQ(intents[i + 1].output, 0);
  }
  EXPECT_TRUE(played);
}

TEST_F(NativeSetThreaded, PausesResumesAndStopsWithTheBridge) {
  ASSERT_TRUE(rig->start()) << rig->lastError();
  ASSERT_TRUE(start());
  ASSERT_TRUE(framesUntil([&] { return rig->nativeSetPositionSeconds() >= 0.1; }));
  EXPECT_TRUE(rig->nativeSetPlaying());

  rig->pauseNativeSet();
  EXPECT_TRUE(rig->nativeSetPaused());
  // The pause needs a few cycles to take effect, so the position is sampled only after four of
  // them. The next ten must not move it.
  for (int i = 0; i < 4; ++i) frame();
  const double held = rig->nativeSetPositionSeconds();
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_EQ(rig->nativeSetPositionSeconds(), held);
  EXPECT_NE(snapshot().decks[0].state, BridgeDeckStatePlaying);
  EXPECT_TRUE(rig->controlsLocked()) << "a paused set still holds the decks";

  rig->resumeNativeSet();
  ASSERT_TRUE(framesUntil(
      [&] { return rig->nativeSetPlaying() && rig->nativeSetPositionSeconds() > held + 0.05; }));
  EXPECT_EQ(snapshot().decks[0].state, BridgeDeckStatePlaying);

  // The bridge stopping mid-set releases every requested or primed clip and holds the last frame.
  intents.clear();
  // Takes the intents still waiting, so that those read after stop come from the stop alone.
  static_cast<void>(rig->takeVideoIntents());
  rig->stop();
  const std::vector<BridgeVideoIntent> last = rig->takeVideoIntents();
  // First the release of lane 0's clip, kind 1, then an output choice of -2, which selects no
  // lane.
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].kind, 1);
  EXPECT_EQ(last[0].lane, 0);
  EXPECT_EQ(last[1].kind, 3);
  EXPECT_EQ(last[1].output, -2);
  EXPECT_FALSE(rig->controlsLocked());
  EXPECT_FALSE(rig->nativeSetActive());
  EXPECT_TRUE(rig->nativeSetPreparations().empty());
  EXPECT_TRUE(rig->takeVideoIntents().empty()) << "taken once";
}

TEST_F(NativeSetThreaded, StopAndTakeOverHandTheDecksBack) {
  ASSERT_TRUE(rig->start()) << rig->lastError();
  const std::function<void()> ends[] = {[&] { rig->stopNativeSet(); },
                                        [&] { rig->takeOverNativeSet(); }};
  // The second round starts a set on the bridge that the first has just ended, so anything left
  // behind would make that start fail.
  for (const auto& end : ends) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(framesUntil([&] { return rig->nativeSetPositionSeconds() >= 0.1; }));
    end();
    // Ending is not immediate: it takes further frames until the set has let go of the decks.
    ASSERT_TRUE(framesUntil([&] { return !rig->nativeSetActive(); }));
    frame();
    EXPECT_FALSE(rig->controlsLocked());
    EXPECT_FALSE(rig->session().engine().commands().locked());
    EXPECT_EQ(rig->nativeSetVideoOutput(), -2);
    EXPECT_TRUE(rig->postLive(makeCommand(PAUSE, 0)));
    frame();
  }
}

TEST_F(NativeSetThreaded, StartRefusalsLeaveNothingBehind) {
  BridgeRig duplex(test::steppedAudio(2, 2));
  ASSERT_TRUE(duplex->start()) << duplex->lastError();
  ASSERT_TRUE(rig->start()) << rig->lastError();
  const std::string text = writeSetJson(set);
  const std::string finish =
      "Finish pending loads and stop recording/replay/DVS before starting automatic audio.";
  const std::string outside = "The play position must be inside the set.";
  std::string brokenError;
  SetDocument ignored;
  // Fetches the parser's own message for this text, so the broken JSON case expects whatever the
  // parser says.
  ASSERT_FALSE(parseSetJson(ignored, "{", &brokenError));

  struct Case {
    const char* name;
    BridgeRig* bridge;
    std::function<void()> before;
    std::string text;
    double start;
    int64_t decks;
    std::string error;
    std::function<void()> after;
  };
  const auto nothing = [] {};
  // The first three cases pass the broken text "{" and still expect the busy message, so that
  // check comes before parsing. The set lasts 1.0 s and a start must lie below that, so 1.0 itself
  // is refused. NaN fails every comparison and must be refused as well.
  const Case cases[] = {
      {"timecode on", &duplex, [&] { duplex->setTimecodeEnabled(true); }, "{", 0.0, 2, finish,
       [&] { duplex->setTimecodeEnabled(false); }},
      {"capture running", &rig, [&] { rig->startReplayCapture(); }, "{", 0.0, 2, finish,
       [&] { rig->stopReplayCapture(); }},
      {"load pending", &rig, [&] { rig->loadFile((dir / "a.wav").string(), 5); }, "{", 0.0, 2,
       finish, [&] { test::pollLoads(*rig, 1); }},
      {"start at the end", &rig, nothing, text, 1.0, 2, outside, nothing},
      {"start beyond", &rig, nothing, text, 7.0, 2, outside, nothing},
      {"negative start", &rig, nothing, text, -0.1, 2, outside, nothing},
      {"NaN start", &rig, nothing, text, NAN, 2, outside, nothing},
      {"broken JSON", &rig, nothing, "{", 0.0, 2, brokenError, nothing},
      {"too few decks", &rig, nothing, text, 0.0, 1,
       "The set needs more audio decks. Remove empty audio lanes or increase the deck count.",
       nothing},
  };
  for (const Case& c : cases) {
    EngineBridge& bridge = **c.bridge;
    c.before();
    std::string error;
    EXPECT_FALSE(bridge.startNativeSetText(c.text, c.decks, c.start, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_TRUE(bridge.takeVideoIntents().empty()) << c.name;
    EXPECT_FALSE(bridge.nativeSetActive()) << c.name;
    EXPECT_FALSE(bridge.controlsLocked()) << c.name;
    EXPECT_FALSE(bridge.session().engine().commands().locked()) << c.name;
    // Undoes what `before` set up; otherwise a running capture or a pending load would give the
    // following cases the busy message.
    c.after();
  }

  std::string error;
  // Negative zero equals zero and is accepted, but the position reported must not carry the sign.
  ASSERT_TRUE(rig->startNativeSetText(text, 2, -0.0, &error)) << error;
  EXPECT_EQ(rig->nativeSetPositionSeconds(), 0.0);
  EXPECT_FALSE(std::signbit(rig->nativeSetPositionSeconds()));
  EXPECT_FALSE(rig->startNativeSetText(text, 2, &error)) << "a set already holds the decks";
  EXPECT_EQ(error, finish);
}

// A preparation the loader forgot is settled as cancelled at the next poll.
TEST_F(NativeSetThreaded, ForgottenPreparationsSettleAsCancelled) {
  // This clip shares lane 1 with "ca" and plays source seconds 0.5 to 0.9. With it the lane has
  // something to prepare while the first clip is still playing.
  set.clips.push_back({"ca2", "a", "a1", 1.0, 0.5, 0.9});  // lane 1's next clip, prepared ahead
  ASSERT_TRUE(rig->start()) << rig->lastError();
  ASSERT_TRUE(start());
  ASSERT_TRUE(framesUntil([&] { return !rig->nativeSetPreparations().empty(); }));
  const uint64_t token = rig->nativeSetPreparations().front();
  // Goes to the loader directly, so the bridge still holds a token that the loader no longer
  // knows. The poll inside the next frame has to drop it.
  rig->session().loader().releasePrepared(token);
  frame();
  const auto& left = rig->nativeSetPreparations();
  EXPECT_EQ(std::count(left.begin(), left.end(), token), 0);

  // Lane 1 still plays its second clip: the transport prepares or loads it again.
  ASSERT_TRUE(framesUntil([&] { return rig->nativeSetPositionSeconds() >= 0.7; }));
  EXPECT_EQ(snapshot().decks[0].state, BridgeDeckStatePlaying);
  EXPECT_EQ(rig->nativeSetError(), "");
  rig->stopNativeSet();
  EXPECT_TRUE(rig->nativeSetPreparations().empty()) << "release forgets every token";
}

TEST_F(NativeSetThreaded, PollWithoutWorkStillDrivesTheSet) {
  ASSERT_TRUE(rig->start()) << rig->lastError();
  EXPECT_TRUE(rig->poll().empty());
  ASSERT_TRUE(start());
  // Waits until both loads have been collected, so the later poll has no result left to return.
  ASSERT_TRUE(framesUntil([&] { return loads.size() == 2 && rig->nativeSetPlaying(); }));
  const double before = rig->nativeSetPositionSeconds();
  // Four cycles pass without a poll, and one poll must then account for all of them: 4 * 256 /
  // 48000 is about 0.0213 s.
  rig.backend->step(4);
  EXPECT_TRUE(rig->poll().empty());
  EXPECT_NEAR(rig->nativeSetPositionSeconds(), before + 4 * 256 / kRate, 1e-6);
}

}  // namespace
}  // namespace zel
