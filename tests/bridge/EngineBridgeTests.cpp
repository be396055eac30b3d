/*
 * Takes the bridge through construction, start, stop, restart and destruction, mostly on a virtual
 * device that renders only when the test calls step(). Commands go in through the bridge, a step
 * lets the engine take them, and readInto brings the result back as a snapshot. Locks, lease
 * generations and producer ids do not appear in the snapshot checks, so those tests look at the
 * engine's command side directly. The threaded tests use a paced device that renders by itself, so
 * they wait or poll instead of counting steps.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "bridge/BridgeRig.h"
#include "library/StickStaging.h"

namespace zel {
namespace {

using test::BridgeRig;
using test::steppedAudio;

// Tries only once, which suits a stepped device, where no cycle renders during the read. A refused
// read is recorded and yields the zeroed struct.
BridgeSnapshot readOrFail(EngineBridge& bridge) {
  BridgeSnapshot snapshot{};
  EXPECT_TRUE(bridge.readInto(&snapshot));
  return snapshot;
}

TEST(EngineBridge, ConstructionSetsTheStickCacheAndTakesTheControllerProducers) {
  BridgeRig rig;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(stickCacheDirectory(), std::string(cache) + "/ZEL/usb-audio");
  EXPECT_TRUE(std::filesystem::is_directory(stickCacheDirectory()));
  // Loader 0, user interface 1, MIDI 2, CDJ 3: the next one is 4.
  EXPECT_EQ(rig.engine().commands().acquireProducer(), 4);
  EXPECT_FALSE(rig->isRunning());
  EXPECT_FALSE(rig->controlsLocked());
}

TEST(EngineBridge, EndToEndThroughTheBridgeAlone) {
  BridgeRig rig;
  ASSERT_TRUE(rig->start()) << rig->lastError();
  EXPECT_TRUE(rig->isRunning());
  BridgeSnapshot before = readOrFail(*rig);
  ASSERT_EQ(rig.backend->step(4), 4);
  BridgeSnapshot snapshot = readOrFail(*rig);
  // Four cycles of 256 frames make 1024. Taking the difference keeps the check independent of the
  // frame count that start() leaves behind.
  EXPECT_EQ(snapshot.masterFrame - before.masterFrame, 4 * 256);

  // The engine's defaults as the application sees them.
  EXPECT_EQ(snapshot.fxTarget, -2);
  EXPECT_EQ(snapshot.fxSelectedTarget, -2);
  EXPECT_EQ(snapshot.fxType, BridgeFxTypeFilter);
  EXPECT_EQ(snapshot.fxMix, 1.0f);
  EXPECT_EQ(snapshot.beatJumpBeats, 16);
  EXPECT_FALSE(snapshot.quantise);
  EXPECT_TRUE(snapshot.fxStateAvailable);
  for (const BridgeDeck& deck : snapshot.decks) {
    EXPECT_EQ(deck.state, BridgeDeckStateEmpty);
    EXPECT_TRUE(deck.keylock);
    EXPECT_EQ(deck.rate, 1.0);
    EXPECT_EQ(deck.userRate, 1.0);
    EXPECT_EQ(deck.loopInSeconds, -1.0f);
    EXPECT_EQ(deck.slipSeconds, -1.0f);
    EXPECT_EQ(deck.stemGains[BridgeStemOther], 1.0f);
  }

  EXPECT_TRUE(rig->setFxType(BridgeFxTypeEcho));
  EXPECT_TRUE(rig->setFxMix(0.25));
  EXPECT_TRUE(rig->setFxMode(true));
  EXPECT_TRUE(rig->setQuantise(true));
  EXPECT_TRUE(rig->selectFxTarget(-1));
  EXPECT_FALSE(rig->togglePlayDeck(0)) << "an empty deck has nothing to play";
  // The setters above only report that a command was accepted; the engine has to render a cycle
  // before the snapshot shows the new values.
  rig.backend->step();
  snapshot = readOrFail(*rig);
  EXPECT_EQ(snapshot.fxType, BridgeFxTypeEcho);
  EXPECT_EQ(snapshot.fxMix, 0.25f);
  EXPECT_TRUE(snapshot.fxSend);
  EXPECT_TRUE(snapshot.quantise);
  EXPECT_EQ(snapshot.fxSelectedTarget, -1);
  EXPECT_EQ(snapshot.fxTarget, -2) << "selecting does not switch the effect on";

  rig->stop();
  EXPECT_FALSE(rig->isRunning());
  snapshot = readOrFail(*rig);
  EXPECT_FALSE(snapshot.fxStateAvailable) << "the engine's flag is on, the device is not";
  EXPECT_FALSE(rig->setQuantise(false)) << "stopped";

  ASSERT_TRUE(rig->start()) << rig->lastError();
  EXPECT_TRUE(readOrFail(*rig).fxStateAvailable);
}

TEST(EngineBridge, FailedStartKeepsTheDeviceErrorAndTryAgainWorks) {
  platform::VirtualAudioConfig failing = steppedAudio();
  failing.startStatus = 561015905;
  BridgeRig rig(failing);
  EXPECT_FALSE(rig->start());
  EXPECT_FALSE(rig->isRunning());
  EXPECT_FALSE(rig->lastError().empty());
  EXPECT_FALSE(rig->setQuantise(true)) << "nothing is accepted from a session that did not start";

  // The same bridge and backend are used again, so the second start also shows that the failure
  // left nothing behind that blocks it.
  rig.backend->setConfig(steppedAudio());
  ASSERT_TRUE(rig->start()) << rig->lastError();
  EXPECT_TRUE(rig->lastError().empty());
}

TEST(EngineBridge, StartVoidsLeasesOnlyWhenNotRunning) {
  BridgeRig rig;
  const LeaseGenerations& generations = rig.engine().commands().generations();
  const uint32_t cue = generations.cue.load();
  ASSERT_TRUE(rig->start());
  const uint32_t started = generations.cue.load();
  EXPECT_GT(started, cue);
  // Compared with 1 and not with a saved value, so this counts on both generations being no higher
  // than 1 before the start.
  EXPECT_GT(generations.jog.load(), 1u);
  EXPECT_GT(generations.tempo.load(), 1u);
  ASSERT_TRUE(rig->start()) << "a second start succeeds at once";
  EXPECT_EQ(generations.cue.load(), started) << "and leaves the leases alone";
  rig->stop();
  EXPECT_EQ(generations.cue.load(), started + 1) << "stop voids them";
}

TEST(EngineBridge, StopClearsTheReplayLockAndTheEngineLock) {
  BridgeRig rig;
  ASSERT_TRUE(rig->start());
  rig->setReplayLocked(true);
  EXPECT_TRUE(rig->replayLocked());
  EXPECT_TRUE(rig->controlsLocked());
  // The bridge's replay flag and the lock on the command side are separate states, so both are
  // checked before and after stop(): one could be left set without the other.
  EXPECT_TRUE(rig.engine().commands().locked());
  rig->stop();
  EXPECT_FALSE(rig->replayLocked());
  EXPECT_FALSE(rig->controlsLocked());
  EXPECT_FALSE(rig.engine().commands().locked());
}

TEST(EngineBridge, ReplayLockFollowsTheFlagAndRefreshesTheEngineLock) {
  BridgeRig rig;
  ASSERT_TRUE(rig->start());
  const auto tempoGeneration = [&] { return rig.engine().commands().generations().tempo.load(); };
  const uint32_t before = tempoGeneration();
  rig->setReplayLocked(true);
  EXPECT_TRUE(rig.engine().commands().locked());
  EXPECT_EQ(tempoGeneration(), before + 1) << "taking the lock voids tempo control";
  rig->setReplayLocked(true);
  // Repeating the call while the lock is held must not raise the generation again; only the step
  // from unlocked to locked does.
  EXPECT_EQ(tempoGeneration(), before + 1);
  rig->setReplayLocked(false);
  EXPECT_FALSE(rig->replayLocked());
  EXPECT_FALSE(rig.engine().commands().locked());
}

TEST(EngineBridge, StopBeforeStartAndDestructionOfAStoppedBridge) {
  BridgeRig rig;
  rig->stop();
  EXPECT_FALSE(rig->isRunning());
  ASSERT_TRUE(rig->start());
  rig->stop();
  rig->stop();
  // Nothing is asserted after this: the test passes if destroying a bridge that was stopped twice
  // neither crashes nor hangs.
  rig.bridge.reset();
}

TEST(EngineBridge, MainThreadTasksRunWhenTheOwnerAsks) {
  BridgeRig rig;
  int ran = 0;
  // The join puts the post before the checks, and the task itself runs on the test's thread inside
  // runMainThreadTasks, so a plain int is enough for the count.
  std::thread([&] { rig->mainThread().post([&] { ++ran; }); }).join();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(rig->runMainThreadTasks(), 1);
  EXPECT_EQ(ran, 1);
}

TEST(EngineBridgeThreaded, DestroyingARunningBridgeStopsThePacedDevice) {
  platform::VirtualAudioConfig paced = steppedAudio();
  paced.paced = true;
  paced.bufferFrames = 64;
  BridgeRig rig(paced);
  ASSERT_TRUE(rig->start());
  const uint64_t cycles = rig.backend->cyclesRendered();
  // Four more cycles prove that the device is rendering by itself, so the reset below meets a live
  // device with no stop() before it.
  while (rig.backend->cyclesRendered() < cycles + 4)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(rig->setQuantise(true));
  rig.bridge.reset();
}

TEST(EngineBridgeThreaded, ReadIntoWhileAPacedDeviceRenders) {
  platform::VirtualAudioConfig paced = steppedAudio();
  paced.paced = true;
  paced.bufferFrames = 64;
  BridgeRig rig(paced);
  ASSERT_TRUE(rig->start());
  int64_t last = -1;
  int reads = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < until) {
    BridgeSnapshot snapshot{};
    // A read that collides with the writer is refused; it is tried again and not counted.
    if (!rig->readInto(&snapshot)) continue;
    ++reads;
    ASSERT_GE(snapshot.masterFrame, last) << "time never runs backwards";
    // The frame count moves in whole buffers of 64, say from 128 to 192, so a value between two
    // multiples could only come from a half-written record.
    ASSERT_EQ(snapshot.masterFrame % 64, 0) << "never a torn record";
    last = snapshot.masterFrame;
  }
  EXPECT_GT(reads, 0);
  EXPECT_GT(last, 0);
}

}  // namespace
}  // namespace zel
