/*
 * Loads tracks through EngineBridge and checks what can be seen of them afterwards. loadFile and
 * loadTrackId accept or refuse a request at once; the outcome arrives later through polling, after
 * which track id and waveforms can be read per deck. The engine takes the loaded track on the next
 * backend step, so playback needs that step first. One test follows a track from a USB stick to
 * the audible output, the others cover refusals, overview sizes and swap reports.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "bridge/BridgeRig.h"
#include "bridge/StickTrack.h"
#include "engine/decode/ChunkFileBuilder.h"
#include "library/StickStaging.h"
#include "support/TestMedia.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::BridgeRig;
using test::pollLoads;
using test::writeBytes;

// Rising zero crossings per second of the left channel.
double measuredFrequency(const std::vector<float>& interleaved, double sampleRate) {
  int crossings = 0;
  // Left samples sit at the even indices, so each is compared with the one two places back.
  // Starting at 2 also keeps an empty buffer out of the loop.
  for (size_t i = 2; i < interleaved.size(); i += 2) {
    // Counting just the step from negative to zero or above yields one crossing per sine period.
    if (interleaved[i - 2] < 0.0f && interleaved[i] >= 0.0f) ++crossings;
  }
  // Half the sample count is the number of frames: 440 crossings in 48000 frames at 48 kHz give
  // 440 Hz. The buffer must not be empty, or this becomes 0/0 and returns NaN.
  return crossings * sampleRate / static_cast<double>(interleaved.size() / 2);
}

// A rekordbox stick on a fake USB mount whose first track (a 5 s sine at
// 440 Hz) the library holds; the test then drives the bridge alone.
class StickThroughTheBridgeThreaded : public testing::Test {
 protected:
  int64_t addStickTrack() { return test::addStickTrack(rig, stick); }

  // Declared before the rig and therefore destroyed after it, so the fake mount outlives the
  // bridge that reads from it.
  test::FakeStick stick;
  BridgeRig rig;
};

TEST_F(StickThroughTheBridgeThreaded, AStickTrackLoadsPlaysAndSoundsAt440Hz) {
  const int64_t id = addStickTrack();
  // A negative id means the media could not be made, which skips the test; an id of 0 is a real
  // failure and is caught by the next check.
  if (id < 0) GTEST_SKIP() << "ffmpeg could not make test media";
  ASSERT_GT(id, 0);
  ASSERT_TRUE(rig->start()) << rig->lastError();
  ASSERT_TRUE(rig->loadTrackId(id, 0));
  EXPECT_EQ(rig->midiFocusDeck(), 0);
  const auto results = pollLoads(*rig, 1);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].ok) << results[0].error;
  EXPECT_EQ(results[0].trackId, id);
  EXPECT_TRUE(results[0].hasBeatgrid);
  EXPECT_TRUE(results[0].waveformFromAnalysis);
  EXPECT_EQ(rig->trackIdOnDeck(0), id);
  const auto waveform = rig->waveformForDeck(0);
  ASSERT_TRUE(waveform.has_value());
  EXPECT_TRUE(waveform->fromAnalysis);
  EXPECT_GT(rig->residentBytes(), 0);

  rig.backend->step();  // the engine takes the load
  ASSERT_TRUE(rig->togglePlayDeck(0));
  std::vector<float> output;
  BridgeSnapshot snapshot{};
  double lastPlayhead = -1.0;
  // The playhead must grow in each cycle, starting from -1 so that a first position of 0 passes
  // too.
  for (int cycle = 0; cycle < 60; ++cycle) {
    rig.backend->step();
    ASSERT_TRUE(rig->readInto(&snapshot));
    EXPECT_GT(snapshot.decks[0].playhead, lastPlayhead);
    lastPlayhead = snapshot.decks[0].playhead;
    // The first 20 cycles are left out of the measurement, leaving 40 consecutive blocks that join
    // into one continuous signal.
    if (cycle >= 20) {
      const std::vector<float> last = rig.backend->lastOutput();
      output.insert(output.end(), last.begin(), last.end());
    }
  }
  EXPECT_EQ(snapshot.decks[0].state, BridgeDeckStatePlaying);
  EXPECT_TRUE(snapshot.decks[0].hasBeatgrid);
  EXPECT_NEAR(snapshot.decks[0].bpm, 120.0f, 0.5f) << "the analysis file's grid";
  // Crossings are whole numbers, so one more or less at the edges shifts the result by the sample
  // rate divided by the frame count; hence the tolerance.
  EXPECT_NEAR(measuredFrequency(output, 48000.0), 440.0, 10.0);

  bool staged = false;
  // This iterator throws if the cache directory does not exist, which fails the test as well.
  for (const auto& entry : fs::directory_iterator(stickCacheDirectory())) {
    staged |= entry.path().extension() == ".mp3";
  }
  EXPECT_TRUE(staged) << "the stick's audio is read from the cache copy";
}

class Loads : public testing::Test {
 protected:
  BridgeRig rig;
  test::TempDir media;
};

TEST_F(Loads, RefusalsLeaveTheFocusDeckAlone) {
  const fs::path file = media / "t.wav";
  // 4410 silent frames of 4 bytes each, 16-bit stereo.
  writeBytes(file, test::wavFile(1, 2, 16, test::Bytes(4 * 4410, 0)));
  const int64_t id = rig->withLibrary([&](Library& library) {
    TrackInfo track;
    track.path = file.string();
    return library.addOrReplaceTrack(std::move(track));
  });
  struct Case {
    const char* name;
    std::function<bool()> run;
  };
  // These run before start(). The refused requests with a valid deck all name deck 3, so a wrongly
  // moved focus would read 3 instead of 0.
  const Case stopped[] = {
      {"file while stopped", [&] { return rig->loadFile(file.string(), 3); }},
      {"track while stopped", [&] { return rig->loadTrackId(id, 3); }},
  };
  for (const Case& c : stopped) EXPECT_FALSE(c.run()) << c.name;
  ASSERT_TRUE(rig->start());
  // Locked after starting, so the refusals below cannot come from a stopped bridge.
  rig->setReplayLocked(true);
  EXPECT_FALSE(rig->loadFile(file.string(), 3)) << "locked";
  EXPECT_FALSE(rig->loadTrackId(id, 3)) << "locked";
  rig->setReplayLocked(false);
  // The last row guards against cutting the id to 32 bits: for id 1 it asks for 4294967297, whose
  // low 32 bits are 1 again and would load the known track.
  const Case refused[] = {
      {"empty path", [&] { return rig->loadFile("", 3); }},
      {"file on deck 8", [&] { return rig->loadFile(file.string(), 8); }},
      {"file on deck -1", [&] { return rig->loadFile(file.string(), -1); }},
      {"track on deck 8", [&] { return rig->loadTrackId(id, 8); }},
      {"unknown id", [&] { return rig->loadTrackId(id + 1, 3); }},
      {"id beyond 32 bits", [&] { return rig->loadTrackId(id + (int64_t{1} << 32), 3); }},
  };
  for (const Case& c : refused) EXPECT_FALSE(c.run()) << c.name;
  EXPECT_EQ(rig->midiFocusDeck(), 0);

  // The same id and deck as in the refused calls now succeed, and the single result shows that no
  // refused request was queued after all.
  EXPECT_TRUE(rig->loadTrackId(id, 3));
  EXPECT_EQ(rig->midiFocusDeck(), 3);
  const auto results = pollLoads(*rig, 1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok) << results[0].error;
  EXPECT_EQ(results[0].deck, 3);
  EXPECT_EQ(results[0].path, file.string());
}

TEST_F(Loads, OverviewsAreReducedAbove2048Columns) {
  // 294 frames per column at 44.1 kHz and 150 columns per second.
  struct Case {
    int64_t columns;
    int64_t overviewColumns;
  };
  // The two sizes straddle the limit: 2048 columns stay as they are, and one more is reduced to
  // 2048.
  const Case cases[] = {{2048, 2048}, {2049, 2048}};
  ASSERT_TRUE(rig->start());
  for (const Case& c : cases) {
    const fs::path file = media / ("w" + std::to_string(c.columns) + ".wav");
    // Mono 16-bit audio takes 2 bytes per frame, so 2048 columns need 2 * 294 * 2048 = 1204224
    // bytes.
    writeBytes(file, test::wavFile(1, 1, 16, test::Bytes(2 * 294 * c.columns, 0)));
    // Both files go to deck 1, so the second load replaces the first and the waveforms must
    // follow.
    ASSERT_TRUE(rig->loadFile(file.string(), 1));
    const auto results = pollLoads(*rig, 1);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].ok) << results[0].error;
    const auto full = rig->waveformForDeck(1);
    const auto overview = rig->overviewWaveformForDeck(1);
    ASSERT_TRUE(full && overview);
    EXPECT_EQ(full->columnCount(), c.columns);
    EXPECT_EQ(overview->columnCount(), c.overviewColumns);
    EXPECT_EQ(overview->columns() == full->columns(), c.columns == c.overviewColumns)
        << "the deck's own waveform when it fits, else a copy";
    EXPECT_EQ(rig->waveformForDeck(1)->columnCount(), c.columns)
        << "the deck's waveform is untouched";
  }
  EXPECT_FALSE(rig->waveformForDeck(0).has_value()) << "an empty deck";
  // Deck numbers out of range are answered like an empty deck, with no waveform or with track id
  // 0.
  EXPECT_FALSE(rig->overviewWaveformForDeck(16).has_value());
  EXPECT_FALSE(rig->waveformForDeck(-1).has_value());
  EXPECT_EQ(rig->trackIdOnDeck(99), 0);
}

TEST_F(Loads, AppliedSwapsAreReportedOnce) {
  ASSERT_TRUE(rig->start());
  EXPECT_TRUE(rig->swapDeck(0, 3));
  // The poll applies the swap but returns load results, hence the empty list. It has to come
  // before the swaps are taken.
  EXPECT_TRUE(rig->poll().empty());
  EXPECT_EQ(rig->takeAppliedDeckSwaps(), (std::vector<std::array<int64_t, 2>>{{0, 3}}));
  // Taking the list empties it, so a caller must act on the swaps it receives.
  EXPECT_TRUE(rig->takeAppliedDeckSwaps().empty());
}

}  // namespace
}  // namespace zel
