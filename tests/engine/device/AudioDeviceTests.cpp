// The desktop audio device over a scripted audio system: the open sequence
// with its fall-backs and texts, the three output modes, chunking and the
// input stage, statistics, and the show routing with its PA delay.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/device/AudioDevice.h"
#include "support/AllocationCounter.h"
#include "support/FakeAudioSystem.h"
#include "support/FakeRenderTarget.h"

namespace zel {
namespace {

using test::FakeAudioConfig;
using test::FakeAudioSystem;
using test::FakeRenderTarget;

// Ties a device to a scripted system and a fake engine. The device owns the system, and the raw
// pointer is kept so that a test can change the script or look at the unit later; it is valid as
// long as the device exists. The device is the last member and therefore destroyed first, while
// the target it renders from is still alive.
struct Rig {
  explicit Rig(FakeAudioConfig config = {}) {
    auto made = std::make_unique<FakeAudioSystem>(std::move(config));
    // The pointer must be taken before the move, which leaves `made` empty.
    system = made.get();
    device = std::make_unique<AudioDevice>(std::move(made));
  }
  bool open() { return device->openTarget(target); }
  // Needs a unit that the system has created, so a test calls open() before it uses this or
  // cycle().
  test::FakeOutputUnit& unit() { return *system->unit; }
  std::vector<std::vector<float>> cycle(uint32_t frames) { return unit().renderCycle(frames); }

  FakeAudioSystem* system = nullptr;
  FakeRenderTarget target;
  std::unique_ptr<AudioDevice> device;
};

FakeAudioConfig outputs(uint32_t outputChannels, uint32_t inputChannels = 0) {
  FakeAudioConfig config;
  config.outputChannels = outputChannels;
  config.inputChannels = inputChannels;
  return config;
}

// Each row damages one step of a fresh, otherwise working configuration. A number put into
// `failures` is the status that step returns, and for most steps it comes back at the end of the
// text. Start must be refused after each failed open.
TEST(AudioDevice, OpenFailuresLeaveTheFailingStepsText) {
  struct Case {
    const char* name;
    std::function<void(FakeAudioConfig&)> script;
    const char* error;
  };
  const Case cases[] = {
      {"default fails", [](auto& c) { c.failures["default"] = -1; },
       "reading the default output device failed: -1"},
      {"no device", [](auto& c) { c.device = 0; }, "the system reports no default output device"},
      {"no streams", [](auto& c) { c.noStreams = true; }, "the output channel layout is empty"},
      {"no channels",
       [](auto& c) {
         // Two streams without channels differ from no streams at all, the row above: there is a
         // layout here, but its total is 0.
         c.outputStreams = {0, 0};
       },
       "the default output device has no output channels"},
      {"streams fail", [](auto& c) { c.failures["streams"] = -4; },
       "reading the output streams failed: -4"},
      {"rate fails", [](auto& c) { c.failures["rate"] = -5; },
       "reading the output sample rate failed: -5"},
      {"no rate", [](auto& c) { c.sampleRate = 0; },
       "the default output device has no usable sample rate"},
      {"no buffer", [](auto& c) { c.bufferFrames = 0; }, "reading the output buffer size failed"},
      {"no component", [](auto& c) { c.failures["create"] = platform::kAudioNoComponent; },
       "no PortAudio host API for audio output"},
      {"create fails", [](auto& c) { c.failures["create"] = -9; },
       "creating the output audio unit failed: -9"},
      {"formats refused", [](auto& c) { c.failures["initialize"] = -10868; },
       "the output device did not grant its 2 hardware channels"},
      {"server at another rate",
       [](auto& c) {
         // The text needs two rates: the one the server now has, from `refusedRate`, and the one
         // the device was opened with, 48000 in the default configuration.
         c.failures["initialize"] = platform::kAudioRateRefused;
         c.refusedRate = 44100;
       },
       "the audio server now runs at 44100 Hz, not at the 48000 Hz ZEL opened it with: restart "
       "the server at 48000 Hz, or quit and reopen ZEL to play at 44100 Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAudioConfig config;
    c.script(config);
    Rig rig(config);
    EXPECT_FALSE(rig.open());
    EXPECT_EQ(rig.device->lastError(), c.error);
    EXPECT_FALSE(rig.device->start());
  }
}

TEST(AudioDevice, StartBeforeOpenFailsAndStartStopReportTheUnitsStatus) {
  Rig rig;
  EXPECT_FALSE(rig.device->start());
  EXPECT_EQ(rig.device->lastError(), "start() called before open()");
  // Stopping a device that was not opened counts as success, so shutdown code needs no check of
  // its own.
  EXPECT_TRUE(rig.device->stop());

  ASSERT_TRUE(rig.open());
  EXPECT_EQ(rig.device->lastError(), "");
  // The script is changed after the open, through the pointer the rig kept, so only the start
  // fails. Erasing the entry lets the same open device start without another open.
  rig.system->config.failures["start"] = -3;
  EXPECT_FALSE(rig.device->start());
  EXPECT_EQ(rig.device->lastError(), "starting the output audio unit failed: -3");
  EXPECT_FALSE(rig.device->isRunning());
  rig.system->config.failures.erase("start");
  ASSERT_TRUE(rig.device->start());
  EXPECT_TRUE(rig.device->isRunning());
  rig.system->config.failures["stop"] = -8;
  EXPECT_FALSE(rig.device->stop());
  EXPECT_EQ(rig.device->lastError(), "stopping the output audio unit failed: -8");
  // A failed stop still leaves the device marked as not running; the failure shows in the return
  // value and the text alone.
  EXPECT_FALSE(rig.device->isRunning());
}

TEST(AudioDevice, ReportsTheDeviceAsReadAtOpen) {
  FakeAudioConfig config = outputs(6);
  // Two streams of 2 and 4 channels must be added up to the 6 channels reported below.
  config.outputStreams = {2, 4};
  Rig rig(config);
  ASSERT_TRUE(rig.open());
  const AudioDeviceInfo info = rig.device->info();
  EXPECT_EQ(info.sampleRate, 48000.0);
  EXPECT_EQ(info.framesPerBuffer, 256u);
  EXPECT_EQ(info.deviceFramesPerBuffer, 256u);
  EXPECT_EQ(info.outputChannels, 6u);
  EXPECT_EQ(info.deviceOutputChannels, 6u);
  EXPECT_TRUE(info.smallBuffer);
  EXPECT_EQ(info.backend, "Fake");
  // The latency is more than the buffer: 256 + 32 + 16 = 304 frames.
  EXPECT_EQ(rig.device->outputLatencyFrames(), 256 + 32 + 16);
  EXPECT_EQ(rig.device->deviceName(), "Fake Output");
  EXPECT_EQ(rig.device->routeUid(), "Fake:output");
  EXPECT_EQ(rig.unit().maximumFrames, 2048u);
  EXPECT_TRUE(rig.unit().output.nonInterleaved);
  rig.device->close();
  EXPECT_EQ(rig.device->routeUid(), "");
}

TEST(AudioDevice, TwoOutputsWithoutInputsOpenWithoutDuplexAndRunNoTimecode) {
  Rig rig(outputs(2, 0));
  ASSERT_TRUE(rig.open());
  EXPECT_EQ(rig.system->unitsCreated, 2);  // duplex tried first
  EXPECT_FALSE(rig.device->inputEnabled());
  EXPECT_FALSE(rig.unit().inputEnabled);
  EXPECT_EQ(rig.unit().input.channels, 0u);
  rig.device->setTimecodeEnabled(true);
  rig.cycle(512);
  // Timecode is on and 512 frames were rendered, yet nothing was pulled, because the open ended
  // without an input side.
  EXPECT_EQ(rig.unit().pulls, 0);
  EXPECT_EQ(rig.target.jogSlices, 0);
}

// A forward control record at 48 kHz: sin on device channel `left`, cos on
// `right`; every other channel plays it backwards (cos, sin).
std::function<float(uint32_t, uint64_t)> record(uint32_t left, uint32_t right) {
  // One turn of the signal takes 48 frames, 1000 Hz at 48000, and the direction lies in which
  // channel leads. Since the other channels run backwards, decoding from a wrong pair shows up as
  // a wrong speed and not as a similar signal. Left and right are captured by value because the
  // returned function outlives this call.
  return [left, right](uint32_t channel, uint64_t frame) {
    const double angle = 2.0 * std::numbers::pi * 1000.0 * static_cast<double>(frame) / 48000.0;
    if (channel == left) return static_cast<float>(0.5 * std::sin(angle));
    const auto cosine = static_cast<float>(0.5 * std::cos(angle));
    if (channel == right) return cosine;
    return channel % 2 == 0 ? cosine : static_cast<float>(0.5 * std::sin(angle));
  };
}

TEST(AudioDevice, DuplexStereoInterfaceDecodesFromItsFirstTwoChannelsWithDefaultChannels) {
  FakeAudioConfig config = outputs(2, 2);
  config.input = record(0, 1);
  Rig rig(config);
  ASSERT_TRUE(rig.open());
  EXPECT_EQ(rig.system->unitsCreated, 1);
  EXPECT_TRUE(rig.device->inputEnabled());
  EXPECT_EQ(rig.device->inputChannelCount(), 2u);
  EXPECT_EQ(rig.unit().inputMap, (std::vector<int32_t>{0, 1}));
  rig.device->setTimecodeEnabled(true);
  rig.device->setTimecodeDeck(3);
  // Twenty cycles give the decoder 5120 frames, over a hundred turns, to settle on a speed. Each
  // cycle is shorter than one chunk, so it hands over exactly one slice.
  for (int i = 0; i < 20; ++i) rig.cycle(256);
  EXPECT_EQ(rig.target.jogSlices, 20);
  EXPECT_EQ(rig.target.lastJogDeck, 3);
  EXPECT_EQ(rig.target.lastMotion.state, 1);
  EXPECT_NEAR(rig.target.lastMotion.speed, 1.0, 0.005);

  // The change takes effect in the next cycle, which releases deck 3 before deck 5 is left as the
  // one being moved. Without the release the old deck would stay under jog control.
  rig.device->setTimecodeDeck(5);
  rig.cycle(100);
  EXPECT_EQ(rig.target.released, std::vector<int>{3});
  EXPECT_EQ(rig.target.lastJogDeck, 5);
  rig.device->setTimecodeEnabled(false);
  rig.cycle(100);
  EXPECT_EQ(rig.target.released, (std::vector<int>{3, 5}));
  // Twenty slices plus the one for deck 5 make 21; the cycle after switching off releases the deck
  // and adds none.
  EXPECT_EQ(rig.target.jogSlices, 21);
}

TEST(AudioDevice, RefusedInputMapFallsBackToAllInputsAndTheConfiguredPair) {
  FakeAudioConfig config = outputs(2, 12);
  // Without a channel map the unit delivers all 12 inputs, and the device has to pick the pair out
  // itself. The test sets no channels before the first check, so the signal on 8 and 9 also shows
  // that these are the default pair.
  config.grantInputMap = false;
  config.input = record(8, 9);
  Rig rig(config);
  ASSERT_TRUE(rig.open());
  EXPECT_TRUE(rig.device->inputEnabled());
  EXPECT_EQ(rig.unit().input.channels, 12u);
  EXPECT_TRUE(rig.unit().inputMap.empty());
  rig.device->setTimecodeEnabled(true);
  for (int i = 0; i < 20; ++i) rig.cycle(256);
  EXPECT_NEAR(rig.target.lastMotion.speed, 1.0, 0.005);
  rig.device->setTimecodeChannels(9, 8);  // the other way round: backwards
  for (int i = 0; i < 20; ++i) rig.cycle(256);
  EXPECT_NEAR(rig.target.lastMotion.speed, -1.0, 0.005);
  rig.device->setTimecodeChannels(20, 1);  // outside the channels in use: silence
  // Forty cycles are 10240 frames of silence, long enough for the decoder to give up. The loss is
  // counted once for the whole gap and not once per cycle.
  for (int i = 0; i < 40; ++i) rig.cycle(256);
  EXPECT_EQ(rig.target.lastMotion.state, 3);
  EXPECT_EQ(rig.device->timecodeStage().decoder()->counters().signalLosses, 1u);
}

TEST(AudioDevice, InterleavedFormIsUsedWhenNonInterleavedIsRefused) {
  FakeAudioConfig config = outputs(4);
  config.grantNonInterleaved = false;
  Rig rig(config);
  ASSERT_TRUE(rig.open());
  EXPECT_FALSE(rig.unit().output.nonInterleaved);
  // The fake returns one vector per channel in either form, so the checks are the same as for
  // separate buffers: master on the first two channels, silence on the rest.
  const auto out = rig.cycle(64);
  EXPECT_EQ(out[0][10], 0.25f);
  EXPECT_EQ(out[1][10], 0.25f);
  EXPECT_EQ(out[2][10], 0.0f);
  EXPECT_EQ(out[3][10], 0.0f);
}

TEST(AudioDevice, OutputModesFollowTheChannelCount) {
  {
    SCOPED_TRACE("stereo master on channels 1-2");
    Rig rig(outputs(6));
    ASSERT_TRUE(rig.open());
    const auto out = rig.cycle(256);
    EXPECT_EQ(rig.target.stereoCalls, 1);
    EXPECT_EQ(rig.target.channelCalls, 0);
    // The last frame of the cycle is checked, so a fill that ends early shows too.
    for (int c = 0; c < 6; ++c) EXPECT_EQ(out[c][255], c < 2 ? 0.25f : 0.0f) << c;
  }
  {
    SCOPED_TRACE("8 outputs: a pair per deck, no master");
    Rig rig(outputs(8));
    ASSERT_TRUE(rig.open());
    const auto out = rig.cycle(256);
    EXPECT_EQ(rig.target.channelCalls, 1);
    EXPECT_EQ(rig.target.lastChannelCount, 8);
    // The fake engine writes the deck's number to that deck's channels, so a value names its
    // source: channels 0 and 1 carry 1.0, channels 2 and 3 carry 2.0, and channel 7 carries 4.0.
    EXPECT_EQ(out[0][0], 1.0f);
    EXPECT_EQ(out[1][0], 1.0f);
    EXPECT_EQ(out[2][0], 2.0f);
    EXPECT_EQ(out[3][255], 2.0f);
    EXPECT_EQ(out[7][255], 4.0f);
  }
  {
    SCOPED_TRACE("40 outputs: decks on the first 32, silence beyond");
    Rig rig(outputs(40));
    ASSERT_TRUE(rig.open());
    const auto out = rig.cycle(16);
    // Sixteen decks of two channels make 32, so channel 31 belongs to deck 16. The channels beyond
    // must be cleared by the device, as the engine was not asked for them.
    EXPECT_EQ(rig.target.lastChannelCount, 32);
    EXPECT_EQ(out[31][0], 16.0f);
    EXPECT_EQ(out[32][0], 0.0f);
    EXPECT_EQ(out[39][0], 0.0f);
  }
}

TEST(AudioDevice, LongCallbackRendersChunksOf2048AndRunsTheInputStagePerChunk) {
  Rig rig(outputs(2, 2));
  ASSERT_TRUE(rig.open());
  rig.device->setTimecodeEnabled(true);
  // The signal is its own frame number, so a chunk that is lost, repeated or written to the wrong
  // place shows at the seam between 2047 and 2048.
  rig.target.signal = [](int64_t frame) { return static_cast<float>(frame); };
  const auto out = rig.cycle(4096);
  EXPECT_EQ(rig.target.stereoCalls, 2);
  EXPECT_EQ(rig.target.lastFrames, 2048);
  EXPECT_EQ(rig.target.jogSlices, 2);
  // The second pull starts 2048 frames after the first, so each chunk gets the input of its own
  // time span. The next callback goes on from 4096.
  EXPECT_EQ(rig.unit().pulledFrom, (std::vector<uint64_t>{0, 2048}));
  EXPECT_EQ(out[0][2047], 2047.0f);
  EXPECT_EQ(out[0][2048], 2048.0f);
  EXPECT_EQ(out[1][4095], 4095.0f);

  rig.cycle(1024);
  EXPECT_EQ(rig.target.jogSlices, 3);
  EXPECT_EQ(rig.unit().pulledFrom, (std::vector<uint64_t>{0, 2048, 4096}));
}

TEST(AudioDevice, PlatterSpeedRequestIsTakenByTheNextInputSlice) {
  Rig rig(outputs(2, 2));
  ASSERT_TRUE(rig.open());
  EXPECT_NEAR(rig.device->platterRpm(), 33.333333333333336, 1e-12);
  rig.device->setPlatterRpm(45.0);
  rig.device->setPlatterRpm(-3.0);  // ignored
  // Still the old value: a request is only stored until an input slice takes it, and none has run
  // yet. The negative request was dropped at the call and didn't replace the stored 45, as the
  // check after the first cycle shows.
  EXPECT_NEAR(rig.device->platterRpm(), 33.333333333333336, 1e-12);
  rig.device->setTimecodeEnabled(true);
  rig.cycle(64);
  EXPECT_EQ(rig.device->platterRpm(), 45.0);
  rig.device->setPlatterRpm(40.0);  // neither platter speed: the tracker keeps 45
  rig.cycle(64);
  EXPECT_EQ(rig.device->platterRpm(), 45.0);
  rig.device->setPlatterRpm(33.33);
  rig.cycle(64);
  // The comparison is exact on purpose: a request of 33.33 must end at the true speed of 33 1/3
  // and not at the rounded number.
  EXPECT_EQ(rig.device->platterRpm(), 33.333333333333336);
}

TEST(AudioDevice, EnginePreparedOnlyWhenTheRateChanges) {
  Rig rig;
  ASSERT_TRUE(rig.open());
  EXPECT_EQ(rig.target.prepares, 1);
  EXPECT_EQ(rig.target.preparedFrames, 2048);
  rig.device->close();
  // The target remembers nothing about the close; the device itself has to know that this engine
  // is already prepared for 48000 Hz and skip the call.
  ASSERT_TRUE(rig.open());
  EXPECT_EQ(rig.target.prepares, 1);
  rig.device->close();
  rig.system->config.sampleRate = 44100;
  ASSERT_TRUE(rig.open());
  EXPECT_EQ(rig.target.prepares, 2);
  EXPECT_EQ(rig.target.preparedRate, 44100.0);
}

TEST(AudioDevice, StatisticsTrackTheWorstCallbackAndAOneSecondWindow) {
  FakeAudioConfig config;
  // At 1000 frames per second the one-second window is full after two cycles of 500. The first
  // cycle therefore already counts for the overall worst time, while the recent one stays 0 until
  // the second.
  config.sampleRate = 1000;
  Rig rig(config);
  ASSERT_TRUE(rig.open());
  ASSERT_TRUE(rig.device->start());
  EXPECT_EQ(rig.device->worstCallbackMs(), 0.0);
  rig.cycle(500);
  EXPECT_GT(rig.device->worstCallbackMs(), 0.0);
  EXPECT_EQ(rig.device->recentWorstCallbackMs(), 0.0);
  rig.cycle(500);
  EXPECT_GT(rig.device->recentWorstCallbackMs(), 0.0);
  EXPECT_LE(rig.device->recentWorstCallbackMs(), rig.device->worstCallbackMs());
  rig.device->stop();
  ASSERT_TRUE(rig.device->start());
  // A new start clears both figures, so they describe the present run. Stopping alone is not what
  // this checks.
  EXPECT_EQ(rig.device->worstCallbackMs(), 0.0);
  EXPECT_EQ(rig.device->recentWorstCallbackMs(), 0.0);
}

TEST(AudioDevice, RenderAllocatesNothingInAnyOutputMode) {
  // Two channels exercise the stereo output and eight the show routing with its delay. Both rigs
  // have two inputs, so the timecode stage runs as well.
  for (uint32_t channels : {2u, 8u}) {
    Rig rig(outputs(channels, 2));
    ASSERT_TRUE(rig.open());
    std::string error;
    if (channels == 8) {
      ASSERT_TRUE(rig.device->configureShowOutput(true, 1, 0, 250, error)) << error;
    }
    std::vector<float> data(channels * 4096);
    // One interleaved buffer wraps memory owned by `data`. The render calls go straight to the
    // device here, because the fake's own cycle returns vectors and would be counted as
    // allocating.
    std::vector<platform::AudioBuffer> buffers{{channels, 4096, data.data()}};
    platform::AudioBufferList list{1, buffers.data()};
    rig.device->render(4096, &list);  // applies the routing
    rig.device->setTimecodeEnabled(true);
    // Created after the routing was applied and timecode switched on, so that only rendering is
    // counted. The two calls cover a buffer of two full chunks and one shorter than a chunk.
    test::AllocationCounter counter;
    rig.device->render(4096, &list);
    rig.device->render(300, &list);
    EXPECT_EQ(counter.count(), 0u) << channels;
  }
}

// ---- show routing ---------------------------------------------------------------

TEST(AudioDevice, ShowOutputChecksRefuseInOrderWithTheirTexts) {
  struct Case {
    const char* name;
    uint32_t outputs;
    bool enabled;
    int pa, booth;
    double delayMs;
    // Runs on the opened rig just before the request, to put the engine or the device into the
    // state that should block it.
    std::function<void(Rig&)> script;
    const char* error;  // empty: accepted
  };
  const char* kPairs =
      "Choose distinct PA and booth pairs on an output with at least four channels.";
  const char* kWait = "Wait for pending audio controls before changing output pairs.";
  const char* kStop =
      "Stop all decks and release cue and jog controls before changing output pairs.";
  auto none = [](Rig&) {};
  // The delay and the pairs' basic validity are checked even when disabling, as the NaN, same-pair
  // and pair-128 rows show. Enough channels are demanded only when enabling: two outputs may still
  // disable. Eight outputs have pairs 0 to 3, so pair 4 is too high. The limit of 1000 ms itself
  // is allowed.
  const Case cases[] = {
      {"delay above 1000", 8, true, 0, 1, 1000.5, none,
       "PA delay must be between 0 and 1000 milliseconds."},
      {"negative delay", 8, true, 0, 1, -1, none,
       "PA delay must be between 0 and 1000 milliseconds."},
      {"NaN delay", 8, false, 0, 1, NAN, none, "PA delay must be between 0 and 1000 milliseconds."},
      {"1000 ms accepted", 8, true, 0, 1, 1000, none, ""},
      {"two outputs", 2, true, 0, 1, 0, none, kPairs},
      {"same pair on 8", 8, true, 1, 1, 0, none, kPairs},
      {"same pair disabling", 8, false, 1, 1, 0, none, kPairs},
      {"pair beyond 127", 8, false, 128, 1, 0, none, kPairs},
      {"pair beyond device", 8, true, 4, 1, 0, none, kPairs},
      {"disabling on 2 outputs", 2, false, 0, 1, 0, none, ""},
      {"DVS on", 8, true, 0, 1, 0, [](Rig& r) { r.device->setTimecodeEnabled(true); },
       "Turn off DVS before changing output pairs."},
      {"pending commands", 8, true, 0, 1, 0, [](Rig& r) { r.target.pending = 2; }, kWait},
      {"no snapshot", 8, true, 0, 1, 0, [](Rig& r) { r.target.snapshotReadable = false; }, kWait},
      {"deck playing", 8, true, 0, 1, 0, [](Rig& r) { r.target.snapshot.decks[4].state = 2; },
       kStop},
      {"cue preview", 8, true, 0, 1, 0,
       [](Rig& r) {
         r.target.snapshot.decks[0].state = 3;
         r.target.snapshot.decks[0].cuePreviewing = true;
       },
       kStop},
      {"jogging", 8, true, 0, 1, 0,
       [](Rig& r) {
         // A deck with state 1 blocks while it is jogged. The last row sets the same flag but
         // leaves the state at its default, and there the flag must not count.
         r.target.snapshot.decks[0].state = 1;
         r.target.snapshot.decks[0].jogging = true;
       },
       kStop},
      {"empty deck's stale flags", 8, true, 0, 1, 0,
       [](Rig& r) { r.target.snapshot.decks[0].jogging = true; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(outputs(c.outputs));
    ASSERT_TRUE(rig.open());
    c.script(rig);
    // Starts with old text, so an accepted request has to clear it for the comparison below to
    // hold.
    std::string error = "stale";
    const bool accepted =
        rig.device->configureShowOutput(c.enabled, c.pa, c.booth, c.delayMs, error);
    EXPECT_EQ(accepted, *c.error == '\0');
    EXPECT_EQ(error, c.error);
    // An accepted request is only noted here; a render cycle applies it. A refused one must leave
    // nothing waiting.
    EXPECT_EQ(rig.device->showOutputState().pending, accepted);
  }
}

TEST(AudioDevice, EnablingNeedsAnOpenDevice) {
  Rig rig(outputs(8));
  std::string error;
  // The rig is set up with eight outputs, but the device is closed, so there are no channels for
  // the pairs to lie on.
  EXPECT_FALSE(rig.device->configureShowOutput(true, 0, 1, 10, error));
  EXPECT_EQ(error, "Choose distinct PA and booth pairs on an output with at least four channels.");
  EXPECT_TRUE(rig.device->configureShowOutput(false, 2, 3, 10, error));
  EXPECT_FALSE(rig.device->showOutputState().pending);  // taken at once while closed
  EXPECT_EQ(rig.device->showOutputState().paPair, 2u);
  EXPECT_EQ(rig.device->showOutputDelayMilliseconds(), 10.0);
}

// A click on the master at frame 100: where it lands on each pair.
struct ClickRig : Rig {
  ClickRig() : Rig(outputs(8)) {
    target.signal = [](int64_t frame) { return frame == 100 ? 1.0f : 0.0f; };
  }
  // Runs `frames` frames in device cycles of 512; returns the frames at which
  // each channel sounded non-zero.
  std::vector<std::vector<int64_t>> run(int64_t frames) {
    // One list per channel, with frames counted from the start of this run. Cycles are whole, so
    // the length is rounded up: 48000 frames take 94 cycles, or 48128. The positions match the
    // engine's own frame numbers only in the first run after the rig is made.
    std::vector<std::vector<int64_t>> hits(8);
    for (int64_t done = 0; done < frames; done += 512) {
      const auto out = cycle(512);
      for (int c = 0; c < 8; ++c)
        for (int f = 0; f < 512; ++f)
          if (out[c][f] != 0.0f) hits[c].push_back(done + f);
    }
    return hits;
  }
};

TEST(AudioDevice, ShowRoutingPlaysTheBoothAtOnceAndThePaLater) {
  ClickRig rig;
  ASSERT_TRUE(rig.open());
  std::string error;
  // The PA pair comes before the booth pair in the arguments. Pair n is channels 2n and 2n + 1, so
  // pair 2 sounds on channels 4 and 5. At 48 frames per millisecond, 500 ms are 24000 frames,
  // which puts the late click at 24100, well inside the run.
  ASSERT_TRUE(rig.device->configureShowOutput(true, 2, 0, 500, error)) << error;
  const auto hits = rig.run(48000);
  EXPECT_FALSE(rig.device->showOutputState().pending);
  EXPECT_TRUE(rig.device->showOutputState().enabled);
  EXPECT_EQ(hits[0], std::vector<int64_t>{100});  // booth pair 0
  EXPECT_EQ(hits[1], std::vector<int64_t>{100});
  EXPECT_EQ(hits[4], std::vector<int64_t>{100 + 24000});  // PA pair 2
  EXPECT_EQ(hits[5], std::vector<int64_t>{100 + 24000});
  for (int c : {2, 3, 6, 7}) EXPECT_TRUE(hits[c].empty()) << c;
  EXPECT_EQ(rig.device->showOutputDelayMilliseconds(), 500.0);
}

TEST(AudioDevice, RoutingRequestWaitsForNothingAndIsDroppedWhenTheEngineIsBusy) {
  ClickRig rig;
  ASSERT_TRUE(rig.open());
  std::string error;
  ASSERT_TRUE(rig.device->configureShowOutput(true, 2, 0, 20, error));
  // The request was accepted while the engine was idle; the engine becomes busy before the cycle
  // that would apply it. The idle question is thus asked again at render time, and a no discards
  // the request, so the caller has to make it anew.
  rig.target.idle = false;
  rig.cycle(512);
  const ShowOutputState state = rig.device->showOutputState();
  EXPECT_FALSE(state.enabled);
  EXPECT_FALSE(state.pending);
  EXPECT_EQ(rig.target.stereoCalls, 0);  // still per-deck output
  rig.target.idle = true;
  ASSERT_TRUE(rig.device->configureShowOutput(true, 2, 0, 20, error));
  rig.cycle(512);
  EXPECT_TRUE(rig.device->showOutputState().enabled);
}

TEST(AudioDevice, DrainingBlocksRepairingUntilThePaHasPlayedOut) {
  ClickRig rig;
  ASSERT_TRUE(rig.open());
  std::string error;
  ASSERT_TRUE(rig.device->configureShowOutput(true, 1, 0, 100, error));
  rig.run(1024);  // the click is in the ring, its PA copy 4800 frames away
  EXPECT_FALSE(rig.device->configureShowOutput(false, 0, 1, 0, error));
  EXPECT_EQ(error, "Wait for the delayed PA audio to finish before changing output pairs.");
  // The click at frame 100 is due on the PA at 100 + 4800 = 4900. The first run ended at 1024;
  // this one ends at 6144, after the click has played, and only then may the pairs change.
  rig.run(5120);
  EXPECT_TRUE(rig.device->configureShowOutput(false, 0, 1, 0, error)) << error;
  rig.cycle(512);
  EXPECT_FALSE(rig.device->showOutputState().enabled);
  // With routing off, eight outputs go back to one pair per deck, which is a different render call
  // from the master used until then.
  EXPECT_EQ(rig.target.channelCalls > 0, true);
}

TEST(AudioDevice, DelayChangeWhilePlayingCrossFadesWithoutAJump) {
  Rig rig(outputs(4));
  rig.target.signal = [](int64_t frame) { return static_cast<float>(std::sin(frame * 0.01)); };
  ASSERT_TRUE(rig.open());
  std::string error;
  ASSERT_TRUE(rig.device->configureShowOutput(true, 1, 0, 100, error));
  // Forty cycles are 20480 frames. That takes the PA past its first 4800 frames of silence and
  // leaves enough past sound for the longer delay of 9600 frames.
  for (int i = 0; i < 40; ++i) rig.cycle(512);
  // The last PA sample before the change. Starting from it means that the step across the cycle
  // border is measured too, which is where a sudden switch would show.
  float previous = rig.cycle(512)[2][511];
  rig.device->setShowOutputDelayMilliseconds(200);
  rig.device->setShowOutputDelayMilliseconds(1000.5);  // ignored
  rig.device->setShowOutputDelayMilliseconds(NAN);     // ignored
  float largestStep = 0;
  for (int i = 0; i < 8; ++i) {
    const auto out = rig.cycle(512);
    for (float sample : out[2]) {
      largestStep = std::max(largestStep, std::fabs(sample - previous));
      previous = sample;
    }
  }
  // A sine moving 0.01 rad per frame steps at most 0.01; a jump between the
  // two delays (4800 frames apart) would step by up to 2. The fade adds at
  // most 2 / 960 per frame.
  EXPECT_LT(largestStep, 0.015f);
  EXPECT_EQ(rig.device->showOutputDelayMilliseconds(), 200.0);
}

TEST(AudioDevice, ReopeningTheSameDeviceRestoresTheRoutingAndDelay) {
  Rig rig(outputs(8));
  ASSERT_TRUE(rig.open());
  std::string error;
  ASSERT_TRUE(rig.device->configureShowOutput(true, 3, 1, 250, error));
  // The cycle applies the request before the close; what the reopening restores is routing in
  // force, not a request still waiting.
  rig.cycle(512);
  rig.device->close();
  EXPECT_TRUE(rig.device->showOutputWasEnabled());
  ASSERT_TRUE(rig.open());
  ShowOutputState state = rig.device->showOutputState();
  EXPECT_TRUE(state.enabled);
  EXPECT_EQ(state.paPair, 3u);
  EXPECT_EQ(state.boothPair, 1u);
  // The open itself restores the routing, without a render cycle in between, so the first callback
  // already plays it.
  EXPECT_FALSE(state.pending);
  EXPECT_EQ(rig.device->showOutputDelayMilliseconds(), 250.0);
  rig.cycle(512);
  // Eight outputs without routing would use the per-deck call, so a count of 0 shows that the
  // master was rendered both before the close and after the reopening.
  EXPECT_EQ(rig.target.channelCalls, 0);

  rig.device->close();
  rig.system->config.sampleRate = 44100;  // another configuration: defaults
  ASSERT_TRUE(rig.open());
  state = rig.device->showOutputState();
  EXPECT_FALSE(state.enabled);
  EXPECT_EQ(rig.device->showOutputDelayMilliseconds(), 0.0);
}

}  // namespace
}  // namespace zel
