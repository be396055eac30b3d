/*
 * Tests the ANLZ reader through its three ways in: a buffer in memory, an open descriptor and a
 * path. Inputs are put together by the fixture functions, then damaged where a test needs it, by
 * overwriting a length or count, cutting the end off or appending a section. The whole-file read
 * is the yardstick: the streamed walk must give the same cues and beats without the waveform, and
 * the copy without waveforms must parse like its source. The later tests feed in cut and randomly
 * altered files, and the last reads real exports if they are present.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>

#include "library/rekordbox/AnlzAnalysis.h"
#include "support/TestFolders.h"
#include "tests/library/rekordbox/AnlzFixtures.h"

namespace zel {
namespace {

using test::AnlzBytes;
using test::anlzFile;
using test::anlzSection;

AnlzAnalysis parse(const AnlzBytes& bytes) {
  return parseAnlz(bytes.data(), bytes.size());
}

// An anonymous file holding the bytes, closed when the object dies.
class MemoryFile {
 public:
  // Writing leaves the file offset behind the last byte, so a function given this descriptor has
  // to go back to the start itself before a plain read returns anything. An empty vector skips the
  // write and gives a file of length zero.
  explicit MemoryFile(const AnlzBytes& bytes) : fd_(memfd_create("anlz", MFD_CLOEXEC)) {
    if (!bytes.empty()) {
      EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
  }
  ~MemoryFile() { close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

AnlzAnalysis streamed(const AnlzBytes& bytes) {
  // The temporary MemoryFile lives until the end of the full expression, so the descriptor stays
  // open for the whole call and is closed before the result reaches the caller.
  return readAnlzStreamed(MemoryFile(bytes).fd());
}

bool copyWithoutWaveforms(const AnlzBytes& bytes, AnlzBytes& copy) {
  return copyAnlzWithoutWaveforms(MemoryFile(bytes).fd(), copy);
}

// An index of -1 stands for a memory cue and an end of -1.0 for a cue without a loop end.
void expectCue(const AnlzCue& cue, int32_t index, double start, double end, bool loop) {
  EXPECT_EQ(cue.hotCueIndex, index);
  EXPECT_DOUBLE_EQ(cue.startSeconds, start);
  EXPECT_DOUBLE_EQ(cue.endSeconds, end);
  EXPECT_EQ(cue.isLoop, loop);
}

TEST(AnlzAnalysisTest, ReadsBeatGridMemoryCuesAndMonochromeWaveformOfADat) {
  const AnlzAnalysis a = parse(test::smallAnlzDat());
  ASSERT_TRUE(a.ok) << a.error;
  // The count takes in each section of the fixture, also PPTH, which the reader doesn't interpret
  // and merely lists in otherTags.
  EXPECT_EQ(a.sectionCount, 4u);
  EXPECT_EQ(a.otherTags, (std::vector<std::string>{"PPTH"}));

  ASSERT_EQ(a.beatGrid.beats.size(), 3u);
  // Times are stored in milliseconds and tempos in hundredths: 100 becomes 0.1 s and 12000 becomes
  // 120.0 BPM. The third beat has 12050, so the tempo isn't constant.
  EXPECT_DOUBLE_EQ(a.beatGrid.beats[0].seconds, 0.1);
  EXPECT_DOUBLE_EQ(a.beatGrid.beats[1].bpm, 120.0);
  EXPECT_EQ(a.beatGrid.beats[1].beatInBar, 2);
  EXPECT_EQ(a.beatGrid.beats[2].beatInBar, 1);  // 7 is out of range
  EXPECT_FALSE(a.beatGrid.constantTempo);

  ASSERT_EQ(a.cues.size(), 2u);
  // Stored hot cue numbers start at 1, with 0 for a memory cue, so 0 becomes index -1 and 3
  // becomes index 2.
  expectCue(a.cues[0], -1, 2.5, -1.0, false);
  expectCue(a.cues[1], 2, 4.0, 8.0, true);

  ASSERT_EQ(a.waveform.size(), 4u);
  EXPECT_FALSE(a.colourWaveform);
  EXPECT_DOUBLE_EQ(a.columnsPerSecond, 150.0);
  // The low five bits are the height and the top three a level: 0x25 is 001 00101, so height 5 and
  // level 1. The level goes to high, and 7 - 1 = 6 goes to low. For 0xFF that gives height 31,
  // high 7 and low 0.
  const WaveformColumn c = a.waveform[0];  // 0x25
  EXPECT_EQ((std::vector<int>{c.height, c.low, c.mid, c.high}), (std::vector<int>{5, 6, 0, 1}));
  EXPECT_EQ(a.waveform[1].height, 31);
  EXPECT_EQ(a.waveform[1].low, 0);
  EXPECT_EQ(a.waveform[1].high, 7);
}

TEST(AnlzAnalysisTest, ReadsHotCuesAndColourWaveformOfAnExt) {
  // Entries start where the header length says, so both layouts must give the same three cues.
  // With 24, a reader that assumed 20 would look for the first entry four bytes too early.
  for (uint32_t headerLength : {20u, 24u}) {
    AnlzBytes ext = anlzFile({test::pco2Section(
        {{1, 1, 1000, 0xFFFFFFFF}, {2, 2, 2000, 3000}, {8, 2, 5000, 0xFFFFFFFF}}, headerLength)});
    const AnlzAnalysis a = parse(ext);
    ASSERT_EQ(a.cues.size(), 3u) << headerLength;
    expectCue(a.cues[0], 0, 1.0, -1.0, false);
    expectCue(a.cues[1], 1, 2.0, 3.0, true);
    // Type 2 makes a cue a loop even when its end is 0xFFFFFFFF; the loop then has no end time.
    expectCue(a.cues[2], 7, 5.0, -1.0, true);
  }
  const AnlzAnalysis a = parse(test::smallAnlzExt());
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.cues.size(), 3u);
  EXPECT_TRUE(a.colourWaveform);
  EXPECT_DOUBLE_EQ(a.columnsPerSecond, 75.0);
  ASSERT_EQ(a.waveform.size(), 3u);
  // A colour column is a 16-bit big-endian word: three bits each for low, mid and high, five for
  // the height, and two spare. 0xFFFC is 111 111 111 11111 00, so 7, 7, 7 and 31. The third
  // column, 0x2484, is 001 001 001 00001 00 and has height 1.
  const WaveformColumn c = a.waveform[0];  // 0xFFFC
  EXPECT_EQ((std::vector<int>{c.height, c.low, c.mid, c.high}), (std::vector<int>{31, 7, 7, 7}));
  EXPECT_EQ(a.waveform[2].height, 1);
  EXPECT_EQ(a.otherTags, (std::vector<std::string>{"PSSI"}));
}

TEST(AnlzAnalysisTest, RefusesUnusableContainersWithTheirSentence) {
  // The smallest container with a good header: 16 bytes, header length 16, file length 16. It
  // passes the header checks and fails just because no section follows. The copies below each
  // change one byte; 15 is under the minimum header length and 17 runs past the end of the file.
  AnlzBytes sixteen{'P', 'M', 'A', 'I', 0, 0, 0, 16, 0, 0, 0, 16, 0, 0, 0, 0};
  AnlzBytes wrongTag = sixteen;
  wrongTag[0] = 'X';
  AnlzBytes shortHeader = sixteen;
  shortHeader[7] = 15;
  AnlzBytes longHeader = sixteen;
  longHeader[7] = 17;
  // A header length of 11 is less than the 12 bytes of tag and lengths that open a section, so the
  // walk stops there before counting it.
  AnlzBytes brokenSection = anlzFile({anlzSection("PQTZ", 11, AnlzBytes(20, 0))});
  struct Case {
    AnlzBytes bytes;
    const char* error;
  };
  const Case cases[] = {
      {AnlzBytes(15, 'P'), "file too short to be an ANLZ"},
      {sixteen, "PMAI container held no sections"},
      {wrongTag, "missing PMAI header"},
      {shortHeader, "bad PMAI header length"},
      {longHeader, "bad PMAI header length"},
      {brokenSection, "PMAI container held no sections"},
  };
  for (const Case& c : cases) {
    const AnlzAnalysis a = parse(c.bytes);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.sectionCount, 0u);
  }
  // A null pointer is treated as an empty file, whatever size comes with it.
  EXPECT_EQ(parseAnlz(nullptr, 64).error, "file too short to be an ANLZ");
}

TEST(AnlzAnalysisTest, FileLengthFieldBoundsTheWalk) {
  const AnlzBytes first = anlzSection("PONE", 12, {});
  const AnlzBytes bytes = anlzFile({first, anlzSection("PTWO", 12, {})});
  struct Case {
    uint32_t lengthField;
    size_t sections;
  };
  // The file is 28 + 12 + 12 = 52 bytes. A length of 0 is ignored and one beyond the end is cut
  // back to the real size, so both sections count. A length of 40 ends right after the first
  // section, and 48 ends inside the second, which then isn't counted.
  const Case cases[] = {{0, 2}, {uint32_t(bytes.size() + 100), 2}, {28 + 12, 1}, {28 + 20, 1}};
  for (const Case& c : cases) {
    AnlzBytes file = bytes;
    test::setU32BE(file, 8, c.lengthField);
    EXPECT_EQ(parse(file).sectionCount, c.sections) << c.lengthField;
  }
}

TEST(AnlzAnalysisTest, BeatGridsTakeTheBeatsTheSectionHolds) {
  const auto grid = [](std::vector<AnlzBytes> sections) {
    return parse(anlzFile(sections)).beatGrid;
  };
  // 1000 beats are declared but the section has room for three, so three are read.
  EXPECT_EQ(grid({test::pqtzSection({{1, 12800, 0}, {2, 12800, 469}, {3, 12800, 938}}, 1000)})
                .beats.size(),
            3u);
  // The second section declares no beats. An empty result must not replace a grid already read, so
  // the first stays, with 12800 / 100 = 128 BPM.
  const BeatGrid kept = grid({test::pqtzSection({{1, 12800, 0}, {2, 12800, 469}}, 2),
                              test::pqtzSection({{1, 9000, 0}}, 0)});
  EXPECT_EQ(kept.beats.size(), 2u);
  EXPECT_DOUBLE_EQ(kept.bpm, 128.0);
  // A later section that does hold beats takes the place of the earlier one. Its beat number 0
  // lies outside the bar and becomes 1, as the 7 in the .DAT fixture does.
  const BeatGrid replaced =
      grid({test::pqtzSection({{1, 12800, 0}}, 1), test::pqtzSection({{0, 9000, 10}}, 1)});
  ASSERT_EQ(replaced.beats.size(), 1u);
  EXPECT_DOUBLE_EQ(replaced.bpm, 90.0);
  EXPECT_EQ(replaced.beats[0].beatInBar, 1);
  EXPECT_TRUE(grid({anlzSection("PQTZ", 12, {})}).empty());
}

// A grid that runs backwards, stands still or has no tempo is not used, and
// the reader says so.
TEST(AnlzAnalysisTest, GridsThatRunBackwardsOrHaveNoTempoAreRefused) {
  struct Case {
    const char* what;
    std::vector<test::AnlzTestBeat> beats;
    bool used;
  };
  const Case cases[] = {
      {"rising", {{1, 12800, 0}, {2, 12800, 469}}, true},
      {"backwards", {{1, 12800, 172000}, {2, 12800, 171531}, {3, 12800, 1000}}, false},
      {"standing still", {{1, 12800, 500}, {2, 12800, 500}}, false},
      {"no tempo", {{1, 0, 0}, {2, 0, 469}}, false},
  };
  for (const Case& c : cases) {
    const AnlzAnalysis analysis =
        parse(anlzFile({test::pqtzSection(c.beats, static_cast<uint32_t>(c.beats.size()))}));
    // Refusing the grid doesn't fail the file: ok stays true, the grid is empty and notice carries
    // the reason. Two beats at the same time are enough for a refusal, so times must rise
    // strictly.
    EXPECT_TRUE(analysis.ok) << c.what;
    EXPECT_EQ(analysis.beatGrid.empty(), !c.used) << c.what;
    EXPECT_EQ(analysis.notice, c.used ? "" : kRefusedGrid) << c.what;
  }
}

TEST(AnlzAnalysisTest, PicksOneWaveformAndChecksItsShape) {
  const AnlzBytes mono1 = test::waveformSection("PWV3", 1, {0x01, 0x02});
  const AnlzBytes mono2 = test::waveformSection("PWV3", 1, {0x03, 0x04, 0x05});
  const AnlzBytes colour = test::waveformSection("PWV5", 2, {0x00, 0x04});
  struct Case {
    std::vector<AnlzBytes> sections;
    size_t columns;
    bool colour;
    double rate;
  };
  // Colour wins over monochrome in either order, and of two monochrome waveforms the first is
  // kept, hence 2 columns and not 3. A rate of 0 or 5000 falls back to 150, while 4000 is still
  // taken. PWV3 needs one byte per column and PWV5 two; with another width, or no columns at all,
  // there is no waveform.
  const Case cases[] = {
      {{mono1, colour}, 1, true, 150},
      {{colour, mono2}, 1, true, 150},
      {{mono1, mono2}, 2, false, 150},
      {{test::waveformSection("PWV3", 1, {1}, 0)}, 1, false, 150},
      {{test::waveformSection("PWV3", 1, {1}, 5000)}, 1, false, 150},
      {{test::waveformSection("PWV3", 1, {1}, 4000)}, 1, false, 4000},
      {{test::waveformSection("PWV3", 2, {1, 2})}, 0, false, 150},
      {{test::waveformSection("PWV5", 1, {1, 2})}, 0, false, 150},
      {{test::waveformSection("PWV3", 1, {})}, 0, false, 150},
  };
  for (const Case& c : cases) {
    const AnlzAnalysis a = parse(anlzFile(c.sections));
    EXPECT_EQ(a.waveform.size(), c.columns);
    EXPECT_EQ(a.colourWaveform, c.colour);
    EXPECT_DOUBLE_EQ(a.columnsPerSecond, c.rate);
  }
  AnlzBytes overlong = anlzFile({mono1});
  // The section starts at 28 and its column count lies 16 bytes in, after tag, two lengths and
  // bytes per column. The count is cut to the two bytes that are there.
  test::setU32BE(overlong, 28 + 16, 0xFFFFFFFF);  // column count beyond the section
  EXPECT_EQ(parse(overlong).waveform.size(), 2u);
}

TEST(AnlzAnalysisTest, StreamedWalkSkipsWaveformsAndMatchesTheWholeFileRead) {
  for (const AnlzBytes& bytes : {test::smallAnlzDat(), test::smallAnlzExt()}) {
    const AnlzAnalysis whole = parse(bytes);
    const AnlzAnalysis walked = streamed(bytes);
    ASSERT_TRUE(walked.ok) << walked.error;
    // The streamed walk passes over waveform data but still counts those sections, so the section
    // counts agree while the waveform stays empty.
    EXPECT_TRUE(walked.waveform.empty());
    EXPECT_EQ(walked.sectionCount, whole.sectionCount);
    EXPECT_EQ(walked.cues.size(), whole.cues.size());
    EXPECT_EQ(walked.beatGrid.beats.size(), whole.beatGrid.beats.size());
    EXPECT_EQ(readAnlzDescriptor(MemoryFile(bytes).fd(), true).waveform.size(),
              whole.waveform.size());
  }
  // A skipped waveform is listed among the other tags. The whole-file read of the same bytes uses
  // PWV5 and lists just PSSI.
  EXPECT_EQ(streamed(test::smallAnlzExt()).otherTags, (std::vector<std::string>{"PWV5", "PSSI"}));
}

TEST(AnlzAnalysisTest, StreamedAndDescriptorReadsFailWithTheirSentence) {
  AnlzBytes header{'P', 'M', 'A', 'I', 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0};
  AnlzBytes shortHeader = header;
  shortHeader[7] = 12;
  AnlzBytes wrongTag = header;
  wrongTag[3] = 'X';
  struct Case {
    AnlzBytes bytes;
    const char* error;
  };
  // 11 bytes are one short of the 12 that hold tag, header length and file length. The last case
  // has a sound header with nothing behind it.
  const Case cases[] = {
      {AnlzBytes(11, 'P'), "file too short to be an ANLZ"},
      {wrongTag, "missing PMAI header"},
      {shortHeader, "bad PMAI header length"},
      {header, "PMAI container held no sections"},
  };
  for (const Case& c : cases) EXPECT_EQ(streamed(c.bytes).error, c.error);

  EXPECT_EQ(readAnlzStreamed(-1).error, "invalid analysis file descriptor");
  EXPECT_EQ(readAnlzDescriptor(-1, true).error, "invalid analysis file descriptor");
  EXPECT_EQ(readAnlzDescriptor(MemoryFile({}).fd(), true).error,
            "analysis descriptor held no data");
  // A pipe can't seek, so this reaches the failure that a regular file doesn't give.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_EQ(readAnlzStreamed(pipeEnds[0]).error, "could not rewind analysis file");
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

TEST(AnlzAnalysisTest, ImplausiblyLargeSectionsAndFilesAreRefused) {
  // A damaged .EXT declaring a 2 GiB cue list must not be allocated.
  AnlzBytes huge = anlzFile({test::pqtzSection({{1, 12800, 0}}, 1)});
  const AnlzBytes hugeCues = anlzSection("PCOB", 24, AnlzBytes(24, 0));
  // The section is added after anlzFile() has set the file length, so that field doesn't cover it;
  // the walk is expected to reach it all the same. The total length of a section lies 8 bytes
  // after its start, and that is the field overwritten next.
  huge.insert(huge.end(), hugeCues.begin(), hugeCues.end());
  test::setU32BE(huge, huge.size() - hugeCues.size() + 8, 0x7FFFFFFF);
  const AnlzAnalysis a = streamed(huge);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "analysis section is implausibly large");
  // The good grid in front of the bad section was already read, yet a failed read hands nothing
  // back.
  EXPECT_TRUE(a.beatGrid.empty());
  // Starts with one byte in it, so that finding it empty proves the function cleared it on
  // failure.
  AnlzBytes copy{1};
  EXPECT_FALSE(copyWithoutWaveforms(huge, copy));
  EXPECT_TRUE(copy.empty());

  // A waveform of the same declared size is passed without reading it.
  AnlzBytes hugeWaveform = anlzFile({test::pqtzSection({{1, 12800, 0}}, 1)});
  const AnlzBytes wave = test::waveformSection("PWV5", 2, {});
  hugeWaveform.insert(hugeWaveform.end(), wave.begin(), wave.end());
  test::setU32BE(hugeWaveform, hugeWaveform.size() - wave.size() + 8, 0x7FFFFFFF);
  EXPECT_TRUE(streamed(hugeWaveform).ok);

  // Growing a memory file with ftruncate fills it with zeros and needs no buffer of that size. At
  // exactly kMaxAnlzBytes the size check passes and the zeros fail on the tag instead; one byte
  // more is refused for its size.
  MemoryFile large({});
  ASSERT_EQ(ftruncate(large.fd(), kMaxAnlzBytes), 0);
  EXPECT_EQ(readAnlzDescriptor(large.fd(), true).error, "missing PMAI header");
  ASSERT_EQ(ftruncate(large.fd(), kMaxAnlzBytes + 1), 0);
  EXPECT_EQ(readAnlzDescriptor(large.fd(), true).error, "analysis file is implausibly large");
  // Opening this path reaches the same memory file by name, so the size limit of the path version
  // is tested without a large file on disk.
  const std::string path = "/proc/self/fd/" + std::to_string(large.fd());
  EXPECT_EQ(readAnlzFile(path, true).error, "analysis file is implausibly large");
}

TEST(AnlzAnalysisTest, ReadsFilesByPath) {
  test::TempDir dir;
  const std::string path = (dir / "ANLZ0000.EXT").string();
  const AnlzBytes bytes = test::smallAnlzExt();
  FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  // The flag chooses the way of reading: true loads the whole file with its waveform, false takes
  // the walk that leaves the waveform out but still finds the cues.
  EXPECT_EQ(readAnlzFile(path, true).waveform.size(), 3u);
  EXPECT_EQ(readAnlzFile(path, false).cues.size(), 3u);
  EXPECT_TRUE(readAnlzFile(path, false).waveform.empty());
  for (bool whole : {true, false}) {
    EXPECT_EQ(readAnlzFile("", whole).error, "could not open analysis file");
    EXPECT_EQ(readAnlzFile((dir / "missing").string(), whole).error,
              "could not open analysis file");
  }
  const std::string empty = (dir / "empty.DAT").string();
  std::fclose(std::fopen(empty.c_str(), "wb"));
  EXPECT_EQ(readAnlzFile(empty, true).error, "empty analysis file");
  // A directory can be opened but not read, which sets this error apart from the one for a missing
  // file.
  EXPECT_EQ(readAnlzFile(dir.path().string(), true).error, "could not read analysis file");

  AnlzBytes copy;
  EXPECT_TRUE(copyAnlzWithoutWaveforms(path, copy));
  EXPECT_FALSE(copyAnlzWithoutWaveforms(std::string(), copy));
  EXPECT_FALSE(copyAnlzWithoutWaveforms((dir / "missing").string(), copy));
}

TEST(AnlzAnalysisTest, ExtPathFollowsTheExactExtension) {
  struct Case {
    const char* path;
    const char* ext;
  };
  // Just an ending of .DAT or .dat is swapped, and the case is kept. Mixed case, no extension, or
  // .DAT elsewhere in the path gives an empty string.
  const Case cases[] = {
      {"/PIONEER/USBANLZ/P001/0001/ANLZ0000.DAT", "/PIONEER/USBANLZ/P001/0001/ANLZ0000.EXT"},
      {"a.dat", "a.ext"},
      {"a.Dat", ""},
      {"ANLZ0000", ""},
      {"a.DAT.bak", ""},
      {"dir.DAT/file", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(anlzExtPath(c.path), c.ext) << c.path;
}

TEST(AnlzAnalysisTest, CopiesFilesWithoutTheirWaveforms) {
  const AnlzBytes pqtz = test::pqtzSection({{1, 12800, 0}}, 1);
  const AnlzBytes pcob = test::pcobSection(0, {{0, 1, 2500, 0xFFFFFFFF}});
  // The length field is left at 0 here but set in the expected file, so the equality below also
  // proves that the copy writes its own length: 28 + 32 + 80 = 140 bytes, without the 27 of the
  // waveform section.
  const AnlzBytes file = anlzFile({pqtz, test::waveformSection("PWV3", 1, {1, 2, 3}), pcob}, false);
  AnlzBytes copy;
  ASSERT_TRUE(copyWithoutWaveforms(file, copy));
  AnlzBytes expected = anlzFile({pqtz, pcob});
  EXPECT_EQ(copy, expected);
  EXPECT_EQ(copy.size(), expected.size());

  AnlzBytes lowHeader = file;
  lowHeader[7] = 15;
  AnlzBytes truncated(file.begin(), file.end() - 3);  // PCOB body cut short
  // Copying is stricter than parsing: a section cut short fails the whole copy, where a parse may
  // keep the sections before it.
  for (const AnlzBytes& bad : {AnlzBytes(11, 'P'), lowHeader, truncated}) {
    copy = {1};
    EXPECT_FALSE(copyWithoutWaveforms(bad, copy));
    EXPECT_TRUE(copy.empty());
  }
  EXPECT_FALSE(copyAnlzWithoutWaveforms(-1, copy));
}

// Every reader of a damaged file either fails with one of its sentences or
// keeps what it read before the damage.
void expectCleanResult(const AnlzAnalysis& a) {
  // Holds the errors that bad contents can cause. A message about opening or rewinding would mean
  // the test itself went wrong, so it isn't accepted.
  static const std::set<std::string> errors = {
      "file too short to be an ANLZ", "missing PMAI header", "bad PMAI header length",
      "PMAI container held no sections", "analysis section is implausibly large"};
  if (a.ok) {
    EXPECT_GT(a.sectionCount, 0u);
    return;
  }
  EXPECT_EQ(errors.count(a.error), 1u) << a.error;
  EXPECT_TRUE(a.cues.empty() && a.waveform.empty() && a.beatGrid.empty());
}

void readEveryWay(const AnlzBytes& bytes) {
  expectCleanResult(parse(bytes));
  MemoryFile file(bytes);
  // The same descriptor serves two readers in a row, so the copy below must not depend on where
  // this read left the offset.
  expectCleanResult(readAnlzStreamed(file.fd()));
  AnlzBytes copy;
  if (copyAnlzWithoutWaveforms(file.fd(), copy)) {
    // Whether the copy parses isn't checked, since a file of nothing but waveforms would leave a
    // bare header. It must not bring back a waveform, though.
    const AnlzAnalysis copied = parse(copy);
    EXPECT_TRUE(copied.waveform.empty());
  }
}

TEST(AnlzAnalysisTest, SurvivesTruncationAtEveryLength) {
  for (const AnlzBytes& bytes : {test::smallAnlzDat(), test::smallAnlzExt()}) {
    // Runs from the empty file up to and including the full length.
    for (size_t size = 0; size <= bytes.size(); ++size) {
      readEveryWay(AnlzBytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)));
    }
  }
}

TEST(AnlzAnalysisTest, SurvivesCorruptLengthsAndCounts) {
  // A fixed seed gives the same edits in each run, so a failing round can be repeated.
  std::mt19937 random(121);
  const AnlzBytes sources[] = {test::smallAnlzDat(), test::smallAnlzExt()};
  // Values at the edges of the format and of the number types: 11 and 12 lie on either side of the
  // section head's size, 24 is a common header length, and the large ones make additions overflow
  // if done in 32 bits.
  const uint32_t nasty[] = {0, 1, 11, 12, 24, 0x7FFFFFFF, 0xFFFFFFFF, 0x10000};
  for (int round = 0; round < 1500; ++round) {
    AnlzBytes bytes = sources[round % 2];
    // One to three edits per round. As the source changes every round and the number of edits runs
    // in threes, both files meet each number of edits.
    for (int edits = 1 + round % 3; edits > 0; --edits) {
      // Word-aligned edits land on lengths, counts and offsets.
      const size_t at = (random() % (bytes.size() / 4)) * 4;
      // The offset is at most the size minus 4, so the four bytes written stay inside the vector.
      test::setU32BE(bytes, at, random() % 2 ? nasty[random() % 8] : uint32_t(random()));
    }
    readEveryWay(bytes);
  }
}

TEST(AnlzAnalysisTest, ReadsRealRekordboxAnalysisFiles) {
  const auto root = test::testdataDir() / "rekordbox-small/stick/PIONEER/USBANLZ";
  if (!std::filesystem::exists(root)) GTEST_SKIP() << "real rekordbox files absent: " << root;
  size_t dats = 0;
  size_t grids = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    if (entry.path().extension() != ".DAT") continue;
    ++dats;
    const AnlzAnalysis dat = readAnlzFile(path, true);
    ASSERT_TRUE(dat.ok) << path << ": " << dat.error;
    EXPECT_TRUE(dat.waveform.empty()) << path;  // a .DAT holds only PWAV and PWV2
    grids += dat.beatGrid.empty() ? 0 : 1;
    // The walk without waveforms must find as many beats as the whole-file read.
    EXPECT_EQ(readAnlzFile(path, false).beatGrid.beats.size(), dat.beatGrid.beats.size());

    const AnlzAnalysis ext = readAnlzFile(anlzExtPath(path), true);
    ASSERT_TRUE(ext.ok) << ext.error;
    EXPECT_TRUE(ext.colourWaveform) << path;
    EXPECT_GT(ext.waveform.size(), 700u) << path;
    EXPECT_GT(ext.columnsPerSecond, 0.0);

    AnlzBytes copy;
    ASSERT_TRUE(copyAnlzWithoutWaveforms(anlzExtPath(path), copy));
    const AnlzAnalysis copied = parse(copy);
    EXPECT_TRUE(copied.ok);
    EXPECT_TRUE(copied.waveform.empty());
    EXPECT_EQ(copied.cues.size(), ext.cues.size());
  }
  EXPECT_EQ(dats, 6u);
  EXPECT_EQ(grids, 2u);  // the two demo tracks; the test signals have none
}

}  // namespace
}  // namespace zel
