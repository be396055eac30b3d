/*
 * Drives an audio backend that has no hardware behind it. Most tests switch pacing off and run
 * render cycles by calling step(), so the number of cycles and their length are exact. A unit goes
 * through a fixed order: create, enable input, set the callback and formats, initialize, start.
 * Recorder is the callback that shows what a cycle delivered, and the last test lets a paced unit
 * run on its own thread.
 */
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "platform/audio/VirtualAudioBackend.h"
#include "support/ChunkedInputPull.h"

namespace zel::platform {
namespace {

// Writes the cycle's frame count into every output sample and keeps the input.
struct Recorder {
  // Static so that it fits a plain function pointer; the context argument carries the recorder.
  static void render(void* context, uint32_t frames, AudioBufferList* output) {
    auto* self = static_cast<Recorder*>(context);
    for (uint32_t b = 0; b < output->count; ++b) {
      AudioBuffer& buffer = output->buffers[b];
      // Channels are interleaved in one buffer, so a cycle holds frames times channels samples.
      for (uint32_t i = 0; i < frames * buffer.channels; ++i) {
        buffer.data[i] = static_cast<float>(frames);
      }
    }
    // Tests that only look at the output leave the unit null and pull no input.
    if (self->unit == nullptr) return;
    // Two channels fit the 64 floats up to 32 frames. The stepped test stays below that with
    // cycles of 16 and 5 frames.
    AudioBuffer input{2, frames, self->input.data()};
    AudioBufferList list{1, &input};
    self->pulled = self->unit->pullInput(0, frames, list);
  }
  AudioOutputUnit* unit = nullptr;
  std::array<float, 64> input{};
  // Starts as a failure, so a callback that never ran can't pass for a good pull.
  AudioStatus pulled = kAudioFailed;
};

// Returns a unit that is set up but not initialized, so that tests can check the result of
// initialize() themselves. Entry i of the input map names the device channel that feeds the unit's
// input channel i. The unit is given the recorder's address, so the recorder must outlive it; the
// tests declare it first.
std::unique_ptr<AudioOutputUnit> makeUnit(VirtualAudioBackend& backend, Recorder& recorder,
                                          uint32_t outputChannels, uint32_t inputChannels,
                                          std::vector<int32_t> inputMap = {}) {
  AudioStatus status = kAudioFailed;
  auto unit = backend.createOutputUnit(status);
  EXPECT_EQ(status, kAudioOk);
  unit->enableInput(inputChannels > 0);
  unit->setRenderCallback(&Recorder::render, &recorder);
  const double rate = backend.config().sampleRate;
  unit->setFormats({rate, outputChannels, false, true}, {rate, inputChannels, false, true},
                   inputMap);
  return unit;
}

VirtualAudioConfig unpaced() {
  VirtualAudioConfig config;
  config.paced = false;
  config.bufferFrames = 16;
  config.outputChannels = 2;
  config.inputChannels = 4;
  return config;
}

TEST(VirtualAudioBackendTest, DevicePropertiesComeFromTheConfiguration) {
  VirtualAudioConfig config = unpaced();
  config.outputChannels = 8;
  VirtualAudioBackend backend(config);
  AudioDeviceId device = 0;
  ASSERT_EQ(backend.defaultOutputDevice(device), kAudioOk);
  std::vector<uint32_t> streams;
  ASSERT_EQ(backend.outputStreamChannels(device, streams), kAudioOk);
  EXPECT_EQ(streams, std::vector<uint32_t>{8});
  double rate = 0;
  ASSERT_EQ(backend.nominalSampleRate(device, rate), kAudioOk);
  EXPECT_EQ(rate, 48000.0);
  EXPECT_EQ(backend.backendName(device), "Virtual");
  EXPECT_NE(backend.nominalSampleRate(device + 1, rate), kAudioOk);
}

TEST(VirtualAudioBackendTest, RefusesFormatsTheDeviceDoesNotHave) {
  VirtualAudioBackend backend(unpaced());
  Recorder recorder;
  // The device has 2 outputs and 4 inputs, so 4 outputs, 6 inputs and a map naming channel 4 are
  // each refused. The last channel is 3, and a map may list channels in any order.
  EXPECT_NE(makeUnit(backend, recorder, 4, 0)->initialize(), kAudioOk);
  EXPECT_NE(makeUnit(backend, recorder, 2, 6)->initialize(), kAudioOk);
  EXPECT_NE(makeUnit(backend, recorder, 2, 2, {0, 4})->initialize(), kAudioOk);
  EXPECT_EQ(makeUnit(backend, recorder, 2, 2, {3, 1})->initialize(), kAudioOk);
}

TEST(VirtualAudioBackendTest, StepsRunCyclesAndDeliverTheMappedInput) {
  VirtualAudioBackend backend(unpaced());
  // The signal is two stereo frames, 0.1/0.2 and 0.3/0.4. Mapping channels 1 and 3 makes the first
  // pulled samples 0.2, 0, 0.4. The signal repeats, so the second cycle, starting at frame 16,
  // reads the same values again.
  backend.setInputSignal({0.1f, 0.2f, 0.3f, 0.4f});
  Recorder recorder;
  auto unit = makeUnit(backend, recorder, 2, 2, {1, 3});
  recorder.unit = unit.get();
  EXPECT_EQ(backend.step(), 0) << "not started";
  ASSERT_EQ(unit->initialize(), kAudioOk);
  ASSERT_EQ(unit->start(), kAudioOk);
  ASSERT_EQ(backend.step(2), 2);
  EXPECT_EQ(backend.cyclesRendered(), 2u);
  // One cycle is 16 frames of 2 channels, so 32 samples that each hold the frame count.
  EXPECT_EQ(backend.lastOutput(), std::vector<float>(32, 16.0f));
  ASSERT_EQ(recorder.pulled, kAudioOk);
  EXPECT_EQ(recorder.input[0], 0.2f) << "device channel 1 is the signal's right";
  EXPECT_EQ(recorder.input[1], 0.0f) << "device channel 3 is silent";
  EXPECT_EQ(recorder.input[2], 0.4f);
  // The second argument replaces the configured cycle length: 5 frames of 2 channels give 10
  // samples.
  ASSERT_EQ(backend.step(1, 5), 1);
  EXPECT_EQ(backend.lastOutput().size(), 10u);
  unit->stop();
  EXPECT_EQ(backend.step(), 0);
}

TEST(VirtualAudioBackendTest, ChunkedPullsOfALongCycleReadEachChunkAtItsOffset) {
  VirtualAudioConfig config = unpaced();
  config.inputChannels = 2;
  VirtualAudioBackend backend(config);
  backend.setInputSignal(test::ChunkedInputPull::countingPair(10000));
  AudioStatus status = kAudioFailed;
  auto unit = backend.createOutputUnit(status);
  test::ChunkedInputPull pull;
  pull.unit = unit.get();
  unit->enableInput(true);
  unit->setRenderCallback(&test::ChunkedInputPull::render, &pull);
  unit->setFormats({48000, 2, false, true}, {48000, 2, false, true}, {});
  ASSERT_EQ(unit->initialize(), kAudioOk);
  ASSERT_EQ(unit->start(), kAudioOk);
  ASSERT_EQ(backend.step(2, 4096), 2);
  EXPECT_EQ(pull.failures, 0);
  // Two cycles of 4096 frames must give one unbroken run of 8192 values. A chunk read from the
  // wrong offset would repeat or skip some.
  EXPECT_EQ(pull.left, test::ChunkedInputPull::counting(8192));
}

TEST(VirtualAudioBackendTest, ScriptedStartAndStopFailures) {
  VirtualAudioConfig config = unpaced();
  config.startStatus = -4;
  VirtualAudioBackend backend(config);
  Recorder recorder;
  auto unit = makeUnit(backend, recorder, 2, 0);
  ASSERT_EQ(unit->initialize(), kAudioOk);
  EXPECT_EQ(unit->start(), -4);
  config.startStatus = kAudioOk;
  config.stopStatus = -5;
  // The existing unit must follow the new configuration, and the failed start must not keep it
  // from starting now.
  backend.setConfig(config);
  EXPECT_EQ(unit->start(), kAudioOk);
  EXPECT_EQ(unit->stop(), -5);
}

TEST(VirtualAudioBackendThreaded, PacedUnitRunsOnItsOwnThread) {
  VirtualAudioConfig config;
  config.bufferFrames = 32;
  VirtualAudioBackend backend(config);
  Recorder recorder;
  auto unit = makeUnit(backend, recorder, 2, 0);
  ASSERT_EQ(unit->initialize(), kAudioOk);
  ASSERT_EQ(unit->start(), kAudioOk);
  EXPECT_EQ(backend.step(), 0) << "a paced unit is not stepped by hand";
  while (backend.cyclesRendered() < 5) std::this_thread::yield();
  EXPECT_EQ(unit->stop(), kAudioOk);
  const uint64_t cycles = backend.cyclesRendered();
  // At 48 kHz a cycle of 32 frames lasts about 0.67 ms, so a unit still running would add about
  // seven cycles in this time.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(backend.cyclesRendered(), cycles) << "no cycle after stop";
}

}  // namespace
}  // namespace zel::platform
