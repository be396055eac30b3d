/*
 * Follows library tracks on their way into the deck loader: a track's fields become a load job,
 * the load steps fetch audio and analysis, and the result arrives on a deck. Some tests use a fake
 * decoder to look at the handover alone, while one builds a rekordbox stick on a fake USB mount
 * and runs the real steps through the staging cache and FFmpeg. In the loader tests the steps are
 * set before the loader starts, results are polled next, and the engine is drained before its
 * decks are read. The remaining tests check how repeated cue lists are merged and how parsed
 * analysis is converted.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/decode/AudioFileLoader.h"
#include "engine/decode/FfmpegDecoder.h"
#include "engine/loader/LoadFakes.h"
#include "library/StickStaging.h"
#include "library/TrackLoads.h"
#include "library/rekordbox/AnlzFixtures.h"
#include "library/rekordbox/PdbDatabase.h"
#include "library/rekordbox/PdbFixtures.h"
#include "support/FakeSysfs.h"
#include "support/TestMedia.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::FakeDecoder;
using test::FakeEngine;
using test::pollFor;

// Writes by length, so zero bytes in the binary fixtures are kept, and makes the folders above the
// file first.
void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TEST(TrackLoadsThreaded, LibraryTracksBecomeJobsWithTheirFields) {
  FakeDecoder decoder;
  FakeEngine engine;
  TrackLoader loader(engine.rings);
  loader.setLoadSteps(decoder.steps());
  loader.start(1);

  TrackInfo track;
  track.id = 42;
  track.title = "Title";
  track.artist = "Artist";
  track.path = "/stored/t.wav";
  track.key = "8A";
  track.cues = {{kHotCue, 0, 1.0, -1.0, "drop"}};
  ASSERT_TRUE(loadTrack(loader, 0, track));
  // Once set, the resolved path is decoded in place of the stored one, as the second entry of the
  // decoded list shows.
  track.resolvedPath = "/relinked/t.wav";
  ASSERT_TRUE(loadTrack(loader, 1, track));
  ASSERT_TRUE(loadTrackDescriptors(loader, 2, open("/dev/null", O_RDONLY), -1, track));
  // The resolved path is still set at this point, yet the load ends with the share's error: the
  // share source is looked at first and there is no fallback to a local file.
  track.shareSource = "peer";
  ASSERT_TRUE(loadTrack(loader, 3, track));
  const auto results = pollFor(loader, 4);
  ASSERT_EQ(results.size(), 4u);
  // Three entries for four loads, because the share track fails before decoding. The descriptor
  // load has no path and is listed by artist and title.
  EXPECT_EQ(decoder.decoded(),
            (std::vector<std::string>{"/stored/t.wav", "/relinked/t.wav", "fd:Artist - Title"}));
  EXPECT_EQ(results[3].error, "USB share is not connected");
  engine.drain();
  ASSERT_NE(engine.decks[1], nullptr);
  EXPECT_EQ(engine.decks[1]->trackId, 42);
  // 8A is A minor in Camelot notation, and A lies 9 semitones above C.
  EXPECT_EQ(engine.decks[1]->keyIndex, 9);
  ASSERT_EQ(engine.decks[1]->cues.size(), 1u);
  EXPECT_EQ(engine.decks[1]->cues[0].name, "drop");
  EXPECT_EQ(loader.trackIdOnDeck(2), 42);
}

TEST(TrackLoadsThreaded, ClosesDescriptorsOfARefusedTrack) {
  FakeEngine engine;
  TrackLoader loader(engine.rings);  // not started
  const int fd = open("/dev/null", O_RDONLY);
  const int anlzFd = open("/dev/null", O_RDONLY);
  // The call takes over both descriptors even when it returns false, so a caller must not close
  // them again. F_GETFD fails on a closed descriptor, which is how the checks below see it.
  EXPECT_FALSE(loadTrackDescriptors(loader, 0, fd, anlzFd, -1, TrackInfo{}));
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(fcntl(anlzFd, F_GETFD), -1);
}

// A rekordbox stick on a fake USB mount: export.pdb, the track's audio and its
// two analysis files. The track reaches the deck with the grid, cues and
// waveform of the analysis, from copies in the staging cache.
class StickLoadThreaded : public testing::Test {
 protected:
  void SetUp() override {
    const fs::path usb = sysfs_.addUsbDevice("0000:00:14.0", "usb2", "2-1", "08");
    // The removable check finds this disk through the faked sysfs tree, so this fixture needs no
    // path override.
    stick_ = sysfs_.addMountedDisk(usb / "2-1:1.0", "sdb", 8, 17, false);
    sysfs_.install();
    setStickCacheDirectory((cache_ / "usb-audio").string());
    writeBytes(stick_ / "PIONEER" / "rekordbox" / "export.pdb", test::smallExportPdb());
    const fs::path anlz = stick_ / "PIONEER" / "USBANLZ" / "P000" / "00000001";
    writeBytes(anlz / "ANLZ0000.DAT", test::smallAnlzDat());
    writeBytes(anlz / "ANLZ0000.EXT", test::smallAnlzExt());
    // The audio file is left to the test, which has to be able to skip when no media can be made.
    fs::create_directories(stick_ / "Contents");
  }
  void TearDown() override { setStickCacheDirectory({}); }

  // The track as the library imports it from the stick.
  TrackInfo stickTrack(int32_t id) const {
    const PdbDatabase pdb = readPdbFile((stick_ / "PIONEER" / "rekordbox" / "export.pdb").string());
    // Has to be a non-fatal check, since a fatal one cannot be used in a function that returns a
    // value. If the row is missing the caller gets an empty track, and its own path check then
    // stops the test.
    EXPECT_TRUE(pdb.ok) << pdb.error;
    const PdbTrack* row = pdb.findTrack(id);
    TrackInfo track;
    if (!row) return track;
    track.id = row->id;
    track.title = row->title;
    // Joined as strings because the stored path begins with a slash: with the path operator
    // "/Contents/Opening.mp3" would count as absolute and replace the stick's folder.
    track.path = stick_.string() + row->filePath;
    track.analysisPath = stick_.string() + row->analyzePath;
    track.key = pdb.keyName(row->keyId);
    return track;
  }

  test::FakeSysfs sysfs_;
  test::TempDir cache_;
  fs::path stick_;
};

TEST_F(StickLoadThreaded, TrackPlaysWithTheGridAndCuesOfItsAnalysis) {
  const TrackInfo track = stickTrack(1);
  ASSERT_EQ(track.path, (stick_ / "Contents" / "Opening.mp3").string());
  // Longer than the stick's last cue (2.5 s): cues past the end are dropped.
  if (!test::makeSineFile(track.path, 3.0)) GTEST_SKIP() << "ffmpeg could not make test media";
  ASSERT_TRUE(isRemovableVolumePath(track.path));
  // A process-wide setting, made only after the skip above and cleared at the end of the test.
  setPathDecoder(decodeFileWithFfmpeg);

  FakeEngine engine;
  TrackLoader loader(engine.rings);
  loader.setLoadSteps(withLibraryLoadSteps(engineLoadSteps()));
  loader.start(1);
  ASSERT_TRUE(loadTrack(loader, 0, track));
  const auto results = pollFor(loader, 1);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].ok) << results[0].error;
  // Three seconds at 44100 Hz are 132300 frames. The tolerance of 4410 leaves room for the padding
  // that mp3 encoding adds.
  EXPECT_NEAR(static_cast<double>(results[0].frames), 3.0 * 44100, 44100 * 0.1);
  engine.drain();

  const TrackAsset* asset = engine.decks[0];
  ASSERT_NE(asset, nullptr);
  // The deck keeps the path on the stick, although the audio was decoded from the copy in the
  // cache.
  EXPECT_EQ(asset->path, track.path);
  EXPECT_EQ(asset->grid.beats.size(), 3u);
  EXPECT_EQ(asset->keyIndex, 9);
  EXPECT_TRUE(asset->keyMinor);
  EXPECT_EQ(loader.memoryCuesOnDeck(0), std::vector<double>{2.5});
  const TrackCue* first = findHotCue(asset->cues, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_DOUBLE_EQ(first->start, 1.0);
  // The .EXT was read on the stick without its waveforms: the waveform is the .DAT's.
  EXPECT_TRUE(results[0].waveformFromAnalysis);
  EXPECT_EQ(loader.waveformOnDeck(0)->columns.size(), 4u);

  // The audio and the .DAT were copied into the cache; the .EXT was not.
  std::vector<std::string> staged;
  for (const auto& entry : fs::directory_iterator(cache_ / "usb-audio")) {
    staged.push_back(entry.path().extension().string());
  }
  // Directory order is unspecified. Capitals sort before small letters, so ".DAT" comes first.
  std::sort(staged.begin(), staged.end());
  EXPECT_EQ(staged, (std::vector<std::string>{".DAT", ".mp3"}));
  setPathDecoder(nullptr);
}

// As rekordbox writes them: the .DAT holds a PCOB pair, the .EXT a PCOB pair
// and a PCO2 pair, each with the same memory cue, memory loop and hot cue 3
// (moved in the .EXT since the .DAT was written).
TEST(LibraryCueMerge, EachCueOfTheRepeatedListsReachesTheDeckOnce) {
  test::TempDir dir;
  // Times are in milliseconds: 5000 becomes a start of 5.0 s on the deck. 0xFFFFFFFF stands in the
  // end field of the cues that are not loops.
  const test::AnlzTestCue memoryCue{0, 1, 5000, 0xFFFFFFFF};
  const test::AnlzTestCue memoryLoop{0, 2, 7000, 8000};
  const test::AnlzTestCue oldHotCue{3, 1, 10000, 0xFFFFFFFF};
  const test::AnlzTestCue hotCue{3, 1, 12000, 0xFFFFFFFF};
  writeBytes(dir / "ANLZ0000.DAT", test::anlzFile({test::pcobSection(1, {oldHotCue}),
                                                   test::pcobSection(0, {memoryCue, memoryLoop})}));
  writeBytes(
      dir / "ANLZ0000.EXT",
      test::anlzFile({test::pcobSection(1, {hotCue}), test::pcobSection(0, {memoryCue, memoryLoop}),
                      test::pco2Section({hotCue}), test::pco2Section({memoryCue, memoryLoop})}));
  FakeDecoder decoder;
  const LoadSteps steps = withLibraryLoadSteps(decoder.steps());
  LoadJob job;
  job.path = (dir / "track.wav").string();
  // The job names only the .DAT; the load steps find the .EXT beside it by themselves.
  job.anlzPath = (dir / "ANLZ0000.DAT").string();
  // Runs the pipeline directly on this thread, so there is no loader to start and nothing to poll.
  const FinishedLoad done = LoadPipeline(steps, job).run();
  ASSERT_TRUE(done.result.ok) << done.result.error;
  // The two entries are the hot cue and the memory cue; the memory loop adds none to this list.
  ASSERT_EQ(done.asset->cues.size(), 2u);
  // Slots count from zero, so hot cue 3 is slot 2. Its start of 12.0 s is the value from the .EXT,
  // which wins over the 10.0 s in the .DAT.
  const TrackCue* hot = findHotCue(done.asset->cues, 2);
  ASSERT_NE(hot, nullptr);
  EXPECT_DOUBLE_EQ(hot->start, 12.0);
  const auto memory = std::find_if(done.asset->cues.begin(), done.asset->cues.end(),
                                   [](const TrackCue& cue) { return cue.kind == kMemoryCue; });
  ASSERT_NE(memory, done.asset->cues.end());
  EXPECT_DOUBLE_EQ(memory->start, 5.0);
}

TEST(LoadAnalysisFrom, KeepsCuesGridAndWaveform) {
  // A descriptor of -1 gives an analysis that is not ok, and the conversion has to pass that state
  // on.
  const AnlzAnalysis read = readAnlzDescriptor(-1, true);
  EXPECT_FALSE(loadAnalysisFrom(read).ok);
  const std::vector<uint8_t> ext = test::smallAnlzExt();
  const AnlzAnalysis parsed = parseAnlz(ext.data(), ext.size());
  const LoadAnalysis converted = loadAnalysisFrom(parsed);
  EXPECT_TRUE(converted.ok);
  ASSERT_EQ(converted.cues.size(), parsed.cues.size());
  EXPECT_EQ(converted.cues[1].loop, parsed.cues[1].isLoop);
  // Compared for exact equality, so the conversion may not round or rescale the times.
  EXPECT_EQ(converted.cues[1].end, parsed.cues[1].endSeconds);
  EXPECT_EQ(converted.waveform.columns.size(), parsed.waveform.size());
  EXPECT_EQ(converted.waveform.columnsPerSecond, parsed.columnsPerSecond);
}

}  // namespace
}  // namespace zel
