/*
 * Drives a ReplayCapture on one thread and reads back the entries it stored. A start() or stop()
 * takes effect at the next beginBlock(), so the tests mix requests, block starts and record()
 * calls before they drain. The frame in an entry is relative to the block that opened the capture,
 * and start() returns the generation that its entries carry. The ring is bounded, and commands
 * that do not fit are counted instead of stored.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ReplayCapture.h"
#include "engine/TrackAsset.h"

namespace zel {
namespace {

class ReplayCaptureTest : public testing::Test {
 protected:
  // Offers room for 16 entries, then shrinks the vector to the number drained, so size() tells how
  // many were waiting.
  std::vector<ReplayEntry> drain() {
    std::vector<ReplayEntry> entries(16);
    entries.resize(static_cast<std::size_t>(capture->drain(entries.data(), 16)));
    return entries;
  }
  std::unique_ptr<ReplayCapture> capture = std::make_unique<ReplayCapture>();
};

TEST_F(ReplayCaptureTest, FramesCountFromTheFirstSliceOfTheCapture) {
  capture->beginBlock(1000);
  capture->record(1000, makeCommand(PLAY, 0));  // before the start: not captured
  const uint32_t generation = capture->start();
  capture->beginBlock(9600);
  capture->record(9600, makeCommand(PLAY, 1));
  // The capture opened at 9600, so this block lies 14400 - 9600 = 4800 frames in.
  capture->beginBlock(14400);
  capture->record(14400, makeCommand(PAUSE, 1, 0.25));
  const std::vector<ReplayEntry> entries = drain();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].frame, 0);
  EXPECT_EQ(entries[1].frame, 4800);
  EXPECT_EQ(entries[1].generation, generation);
  EXPECT_EQ(entries[1].type, PAUSE);
  EXPECT_EQ(entries[1].deck, 1);
  EXPECT_EQ(entries[1].value, 0.25);
  EXPECT_EQ(capture->framesSinceStart(14500), 4900);
  // A frame before the opening block gives 0, not a negative count.
  EXPECT_EQ(capture->framesSinceStart(10), 0);
}

TEST_F(ReplayCaptureTest, StartTwiceBeforeASliceUsesTheSecondGeneration) {
  const uint32_t first = capture->start();
  const uint32_t second = capture->start();
  EXPECT_NE(first, second);
  capture->beginBlock(0);
  capture->record(0, makeCommand(PLAY, 0));
  EXPECT_EQ(drain().at(0).generation, second);
}

TEST_F(ReplayCaptureTest, StopEndsCapturingAtTheNextSlice) {
  capture->start();
  capture->beginBlock(0);
  EXPECT_TRUE(capture->active());
  // The request alone changes nothing yet; the capture closes when block 512 begins.
  capture->stop();
  capture->beginBlock(512);
  EXPECT_FALSE(capture->active());
  capture->record(512, makeCommand(PLAY, 0));
  EXPECT_TRUE(drain().empty());
}

TEST_F(ReplayCaptureTest, LoadKeepsTrackIdAndAtMost383BytesOfPath) {
  TrackAsset asset;
  asset.trackId = 42;
  // The path is 504 bytes long, so the cut at 383 falls inside the run of 'a' and "tail" must not
  // show up.
  asset.path = std::string(500, 'a') + "tail";
  Command load = makeCommand(LOAD, 3);
  load.asset = &asset;
  capture->start();
  capture->beginBlock(0);
  capture->record(0, load);
  capture->record(0, makeCommand(UNLOAD, 3));
  const std::vector<ReplayEntry> entries = drain();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].trackId, 42);
  EXPECT_EQ(std::string(entries[0].path), std::string(383, 'a'));
  EXPECT_EQ(entries[1].trackId, 0);
  EXPECT_EQ(entries[1].path[0], '\0');
}

TEST_F(ReplayCaptureTest, AFullRingDropsUntilDrained) {
  capture->start();
  capture->beginBlock(0);
  for (int i = 0; i < ReplayCapture::kRingCapacity + 10; ++i) {
    capture->record(0, makeCommand(SET_RATE, 0, i));
  }
  std::vector<ReplayEntry> entries(ReplayCapture::kRingCapacity);
  // One slot stays unused, so capacity + 10 commands leave capacity - 1 entries and 11 drops. The
  // oldest are kept: the last entry drained has value capacity - 2.
  EXPECT_EQ(capture->drain(entries.data(), ReplayCapture::kRingCapacity),
            ReplayCapture::kRingCapacity - 1);
  EXPECT_EQ(entries[ReplayCapture::kRingCapacity - 2].value, ReplayCapture::kRingCapacity - 2);
  EXPECT_EQ(capture->dropped(), 11u) << "counted for the application's warning";
  capture->record(0, makeCommand(SET_RATE, 0, -1));
  EXPECT_EQ(drain().size(), 1u);
  EXPECT_EQ(capture->dropped(), 11u);
}

}  // namespace
}  // namespace zel
