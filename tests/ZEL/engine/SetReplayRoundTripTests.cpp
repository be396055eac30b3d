/*
 * Records a short performance through the real engine bridge on an audio device stepped block by
 * block, saves it, and replays the file on fresh models at normal and four times speed. While
 * performing, deck 1 is sampled after each block at the recording's own frame. During the replay
 * the deck's state, loop and playhead are compared with the sample nearest to the player's
 * position. Audio advances only when the device is stepped and the replay clock only when app.now
 * is moved, so the two must be moved together.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "ZEL/AppRig.h"
#include "platform/midi/VirtualMidiSystem.h"
#include "support/TestMedia.h"
#include "tests/ZEL/engine/ReplayFolder.h"

namespace zel::test {
namespace {

// One block of 256 frames at 48000 lasts about 5.3 ms. It is the unit of every step and tolerance
// here.
constexpr int kBlock = 256;
constexpr double kDeviceRate = 48000;
constexpr int kDeck = 1;

// The model over the real bridge on a stepped device, with a MIDI pad.
struct MidiApp : AppRigBase {
  // The raw pointers are taken before the objects are moved into the engine, which then owns them,
  // so they hold only while engine lives. The pad is added before the bridge is built, and the
  // test expects it to be connected after the start.
  MidiApp() {
    auto system = std::make_unique<platform::VirtualAudioBackend>(steppedDevice());
    backend = system.get();
    auto midiSystem = std::make_unique<platform::VirtualMidiSystem>();
    midi = midiSystem.get();
    pad = midi->addSource("Pad", true);
    EngineBridgeBackends backends;
    backends.audioSystem = std::move(system);
    backends.midiSystem = std::move(midiSystem);
    backends.folders = platform::userFolders();
    auto owned = std::make_unique<DesktopEngineModelBridge>(std::move(backends));
    bridge = &owned->bridge();
    engine = std::make_unique<EngineModel>(std::move(owned), settings, clock());
  }
  BridgeDeck deck() {
    BridgeSnapshot snapshot{};
    EXPECT_TRUE(bridge->readInto(&snapshot));
    return snapshot.decks[kDeck];
  }
  // Polls until the loader is idle; the media clock stands still meanwhile.
  void settleLoads() {
    // The wait is limited to ten seconds of real time. On a timeout it simply returns, and the
    // checks that follow fail in place of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (engine->poll(); bridge->session().loader().pendingWork() != 0 &&
                         std::chrono::steady_clock::now() < deadline;
         engine->poll()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  platform::VirtualAudioBackend* backend = nullptr;
  platform::VirtualMidiSystem* midi = nullptr;
  platform::MidiEndpoint pad = 0;
  EngineBridge* bridge = nullptr;
  std::unique_ptr<EngineModel> engine;
};

// Deck 1 at one frame of the recording's time.
struct Sample {
  int64_t frame;
  uint8_t state;
  double playhead;
  bool looping;
  // The loop's length in frames, the same unit as the playhead, so that a distance can be measured
  // round the loop.
  double loopFrames;
};

class SetReplayRoundTrip : public ReplayFolderTest {
 protected:
  void SetUp() override {
    ReplayFolderTest::SetUp();
    track_ = (media_ / "t.wav").string();
    // A skip in SetUp also keeps the test body from running, so the body can count on the track
    // being there.
    if (!makeSineFile(track_, 3.0, 48000)) GTEST_SKIP() << "ffmpeg could not make test media";
  }

  // One block of the performance, sampled at its frame since the capture.
  void perform(MidiApp& app, int blocks) {
    for (int i = 0; i < blocks; ++i) {
      app.backend->step();
      app.engine->drainSetRecording();
      BridgeSnapshot snapshot{};
      ASSERT_TRUE(app.bridge->readInto(&snapshot));
      const BridgeDeck& deck = snapshot.decks[kDeck];
      // The master frame counts from the device's start. It is turned into frames since the
      // capture began, the scale on which the saved events and the player's position are given.
      recorded_.push_back(
          {app.bridge->session().engine().replay().framesSinceStart(snapshot.masterFrame),
           deck.state, deck.playhead, deck.looping,
           (deck.loopOutSeconds - deck.loopInSeconds) * kDeviceRate});
    }
  }

  // Replays the saved set at `factor` on a fresh model, comparing deck 1 with
  // the recording at the same recorded frames, away from the events.
  void replayAndCompare(double factor) {
    MidiApp app;
    // The set is found on disk when the model is built, so this replays what was saved and not
    // what the recording model still held.
    ASSERT_TRUE(app.engine->savedReplay());
    const SavedSetReplay saved = *app.engine->savedReplay();
    app.engine->start();
    app.engine->startReplay();
    if (factor != 1.0) app.engine->replayPlayer().toggleSpeed();
    // The decks empty before the preload lands, as a running device would.
    app.backend->step();
    app.settleLoads();
    // One and a half blocks: 384 frames at normal speed and 1536 at four times, where one step
    // covers four times as much of the recording.
    const double tolerance = kBlock * 1.5 * factor;
    int compared = 0;
    while (app.engine->replayPlayer().active) {
      // The clock moves by one block, then the poll posts the commands that are due, then the
      // device plays the block. With the step before the poll, commands would be heard a block
      // later.
      app.now += kBlock / kDeviceRate;
      app.engine->poll();
      app.backend->step();
      const int64_t position = app.engine->replayPlayer().positionFrames;
      const bool nearEvent =
          std::any_of(saved.events.begin(), saved.events.end(), [&](const SetReplayEvent& e) {
            return std::abs(replayEventFrame(e) - position) <= 3 * kBlock * factor;
          });
      // A command takes effect at a block edge that may differ between the two runs, so positions
      // within three blocks of an event, scaled by the speed, are not compared.
      if (nearEvent) continue;
      const auto reference = std::min_element(
          recorded_.begin(), recorded_.end(), [&](const Sample& a, const Sample& b) {
            return std::abs(a.frame - position) < std::abs(b.frame - position);
          });
      const BridgeDeck deck = app.deck();
      SCOPED_TRACE(testing::Message() << factor << "x at frame " << position);
      EXPECT_EQ(deck.state, reference->state);
      EXPECT_EQ(deck.looping, reference->looping);
      double apart = std::abs(deck.playhead - reference->playhead);
      // Two playheads on either side of the loop's seam are close although their numbers are not.
      // In a loop of 1000 frames, 990 and 10 are 980 apart, and |1000 - 980| = 20 is the true
      // distance.
      if (deck.looping) apart = std::min(apart, std::abs(reference->loopFrames - apart));
      EXPECT_LE(apart, tolerance);
      ++compared;
    }
    // Makes sure the loop did not skip its way to a pass. The last event comes after 114 blocks,
    // so there are about 114 steps at normal speed and 29 at four times, before those near events
    // are left out.
    EXPECT_GE(compared, 30 / factor);
    app.engine->takeOverReplay();
  }

  TempDir media_;
  std::string track_;
  std::vector<Sample> recorded_;
};

TEST_F(SetReplayRoundTrip, RecordedSetSavesAndReplaysAtOneAndFourTimesSpeed) {
  {
    MidiApp app;
    app.engine->start();
    ASSERT_TRUE(app.engine->running());
    ASSERT_EQ(app.bridge->midiSource().connected(), 1);
    app.engine->startSetRecording();
    ASSERT_TRUE(app.engine->replayRecording());
    // The track is loaded after the recording starts, so that the load becomes the first event and
    // the replay can fetch the track itself.
    ASSERT_TRUE(app.bridge->loadFile(track_, kDeck));
    app.settleLoads();
    perform(app, 4);
    ASSERT_TRUE(app.bridge->togglePlayDeck(kDeck));
    perform(app, 20);
    ASSERT_TRUE(app.bridge->setRate(0.96, kDeck));
    perform(app, 20);
    app.midi->play(app.pad, {0x90, 60, 100});
    perform(app, 10);
    app.midi->play(app.pad, {0x80, 60, 0});
    // The loop is set on a deck already playing at 0.96, so the replay must restore the rate and
    // the loop together.
    ASSERT_TRUE(app.bridge->beatLoop(4, kDeck));
    perform(app, 60);
    ASSERT_TRUE(recorded_.back().looping);
    app.midi->play(app.pad, {0x90, 62, 100});  // the last event: the replay runs to here
    perform(app, 2);
    app.engine->stopSetRecording();
    app.engine->drainSetRecording();
    app.engine->drainSetRecording();
    ASSERT_FALSE(app.engine->replayRecording());
    ASSERT_EQ(files().size(), 1);
    const auto read = SavedSetReplay::read(folder + "/" + files()[0]);
    ASSERT_TRUE(read);
    EXPECT_EQ(read, app.engine->savedReplay());
    EXPECT_EQ(read->midiCount(), 3);
    const auto& first = std::get<SetReplayCommand>(read->events.front());
    EXPECT_EQ(first.command, LOAD);
    EXPECT_EQ(first.path.toStdString(), track_);
    EXPECT_EQ(first.deck, kDeck);
    // The recording model is stopped and destroyed at the end of this block, before the replaying
    // models are built.
    app.engine->stop();
  }
  replayAndCompare(1.0);
  replayAndCompare(4.0);
}

}  // namespace
}  // namespace zel::test
