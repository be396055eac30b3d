/*
 * Checks the rekordbox XML reader on exact field values, on tempo marks turned into beats, and on
 * input that is cut short, damaged or nested too deep. Texts go through parse() in memory; the
 * tests that read files write them to a temporary folder first. The in-memory parse is also the
 * yardstick for reading a long file in blocks, compared through digest(). expectBeats() expands a
 * grid before looking at its beats, since a grid may be held in compact form. The last test needs
 * real collections on disk and skips itself without them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "library/rekordbox/RekordboxXml.h"
#include "support/BeatGridAgreement.h"
#include "support/TestFolders.h"
#include "tests/library/rekordbox/RekordboxXmlFixtures.h"

namespace zel {
namespace {

RekordboxXml parse(const std::string& text) {
  return parseRekordboxXml(text.data(), text.size());
}

struct ExpectedBeat {
  double seconds;
  int beatInBar;
};

// Takes the grid by value because expand() changes it, so a caller's const grid stays as it was.
// The size check leaves this helper at once, which keeps the loop from indexing past the shorter
// list, but the calling test goes on after it. Times may differ by a nanosecond, as they are sums
// of fractions.
void expectBeats(BeatGrid grid, const std::vector<ExpectedBeat>& expected) {
  grid.expand();
  ASSERT_EQ(grid.beats.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(grid.beats[i].seconds, expected[i].seconds, 1e-9) << i;
    EXPECT_EQ(grid.beats[i].beatInBar, expected[i].beatInBar) << i;
  }
}

TEST(RekordboxXmlTest, ReadsProductTracksMarksAndPlaylists) {
  const RekordboxXml xml = parse(test::smallRekordboxXml());
  ASSERT_TRUE(xml.ok) << xml.error;
  EXPECT_EQ(xml.productName, "rekordbox");
  EXPECT_EQ(xml.productVersion, "6.6.2");
  EXPECT_EQ(xml.productCompany, "AlphaTheta");
  ASSERT_EQ(xml.tracks.size(), 2u);

  const RekordboxXmlTrack& t = xml.tracks[0];
  EXPECT_EQ(t.trackId, 7);
  // The expected bytes are UTF-8, with C3 A9 for the accented letter, and the ampersand is a plain
  // one, so the entity has been decoded by now.
  EXPECT_EQ(t.name, "Caf\xC3\xA9 & Bar");
  EXPECT_EQ(t.artist, "A");
  EXPECT_EQ(t.album, "B");
  EXPECT_EQ(t.genre, "House");
  EXPECT_EQ(t.composer, "C");
  EXPECT_EQ(t.label, "L");
  EXPECT_EQ(t.remixer, "R");
  EXPECT_EQ(t.comments, "nice");
  EXPECT_EQ(t.tonality, "8A");
  EXPECT_EQ(t.location, "/Users/me/My Track.mp3");
  EXPECT_DOUBLE_EQ(t.averageBpm, 128.0);
  EXPECT_DOUBLE_EQ(t.totalTime, 4.0);
  EXPECT_EQ(t.sampleRate, 44100);
  EXPECT_EQ(t.bitRate, 320);
  EXPECT_EQ(t.year, 2021);
  EXPECT_EQ(t.rating, 255);
  EXPECT_EQ(t.playCount, 3);
  // 9876543210 is beyond 4294967295, so this fails if the size ever passes through a 32-bit
  // integer.
  EXPECT_EQ(t.size, 9876543210);

  ASSERT_EQ(t.tempos.size(), 2u);
  EXPECT_EQ(t.tempos[1].beat, 3);
  // The second mark starts on beat 3 of a bar of 3, so its next beat must wrap to 1. The expected
  // list shows it: 2.1 s is beat 3 and 3.1 s is beat 1.
  EXPECT_EQ(t.tempos[1].beatsPerBar, 3);
  // 120 BPM from 0.1 s to 2.1 s, then 60 BPM from 2.1 s (Battito 3 of 3) to 4 s.
  expectBeats(t.grid, {{0.1, 1}, {0.6, 2}, {1.1, 3}, {1.6, 4}, {2.1, 3}, {3.1, 1}});
  EXPECT_FALSE(t.grid.constantTempo);

  ASSERT_EQ(t.marks.size(), 6u);
  const int types[] = {0, 0, 1, 2, 3, 4};
  // Comparing by position pins the order of the marks as well as their types.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(t.marks[i].type, types[i]);
  EXPECT_EQ(t.marks[0].num, -1);
  EXPECT_EQ(t.marks[1].num, 0);
  EXPECT_EQ(t.marks[1].name, "Drop");
  EXPECT_EQ(t.marks[2].num, -1);
  EXPECT_DOUBLE_EQ(t.marks[2].end, -1.0);
  EXPECT_DOUBLE_EQ(t.marks[5].start, 1.0);
  EXPECT_DOUBLE_EQ(t.marks[5].end, 2.0);
  EXPECT_EQ(t.marks[5].num, 1);

  const RekordboxXmlTrack* second = xml.findTrack(8);
  ASSERT_NE(second, nullptr);
  EXPECT_DOUBLE_EQ(second->totalTime, 0.0);
  EXPECT_TRUE(second->grid.empty());
  EXPECT_EQ(xml.findTrack(9), nullptr);

  const RekordboxXmlNode& root = xml.playlists;
  EXPECT_EQ(root.name, "ROOT");
  EXPECT_TRUE(root.isFolder);
  ASSERT_EQ(root.children.size(), 3u);
  EXPECT_TRUE(root.children[0].isFolder);
  ASSERT_EQ(root.children[0].children.size(), 1u);
  const RekordboxXmlNode& friday = root.children[0].children[0];
  EXPECT_EQ(friday.name, "Friday");
  EXPECT_FALSE(friday.isFolder);
  // The keys keep the order of the playlist and are not sorted by track ID.
  EXPECT_EQ(friday.trackKeys, (std::vector<int32_t>{8, 7}));
  EXPECT_EQ(root.children[1].name, "Empty");
  // Key 0 is kept as it stands, though the collection's two tracks are found under 7 and 8.
  EXPECT_EQ(root.children[2].trackKeys, (std::vector<int32_t>{0}));
}

// Without further arguments a mark starts on beat 1 of a bar of 4, so the cases below spell out
// the beat only where it matters.
RekordboxXmlTempo tempo(double start, double bpm, int32_t beat = 1, int32_t perBar = 4) {
  return {start, bpm, beat, perBar};
}

// A mark lays beats 60 / BPM seconds apart until the next mark or the total time. These cases fix
// what happens at those ends, and which marks give no beats.
TEST(RekordboxXmlTest, TempoMarksBecomeBeats) {
  struct Case {
    const char* what;
    std::vector<RekordboxXmlTempo> tempos;
    double totalTime;
    std::vector<ExpectedBeat> beats;
  };
  // At 120 BPM with an end at 1.25 s, beats would fall on 0, 0.5 and 1.0. The last is 0.25 s, half
  // a beat, from the end and is left out, while 1.6 with an end at 2.0 stays, being 0.4 s away.
  // The tempo change case passes its marks out of time order and still gets them sorted. Marks of
  // 10 and 401 BPM give no beats, yet the one of 10 still cuts off its predecessor at 1.0 s.
  // Without a total time the last mark keeps its first beat.
  const Case cases[] = {
      {"worked example", {tempo(0.1, 120)}, 2.0, {{0.1, 1}, {0.6, 2}, {1.1, 3}, {1.6, 4}}},
      {"a beat half a beat before the end is left out", {tempo(0, 120)}, 1.25, {{0, 1}, {0.5, 2}}},
      {"bar of three from beat 3", {tempo(0, 60, 3, 3)}, 4.0, {{0, 3}, {1, 1}, {2, 2}, {3, 3}}},
      {"beat beyond the bar", {tempo(0, 60, 5, 4)}, 2.0, {{0, 1}, {1, 2}}},
      {"bars of seven", {tempo(0, 60, 7, 7)}, 2.0, {{0, 7}, {1, 1}}},
      {"tempo change", {tempo(1.0, 60), tempo(0, 120)}, 3.0, {{0, 1}, {0.5, 2}, {1, 1}, {2, 2}}},
      {"too slow still ends the one before",
       {tempo(0, 120), tempo(1.0, 10)},
       9.0,
       {{0, 1}, {0.5, 2}}},
      {"too fast", {tempo(0, 401)}, 9.0, {}},
      {"no total time", {tempo(5.0, 120)}, 0.0, {{5.0, 1}}},
      {"start past the next", {tempo(1.0, 120), tempo(1.0, 60)}, 1.5, {{1.0, 1}}},
      {"not a number", {tempo(std::nan(""), 120), tempo(0, 60)}, 1.0, {{0, 1}}},
      {"none", {}, 10.0, {}},
  };
  for (const Case& c : cases) {
    // The messages in expectBeats() carry just a beat index, so the trace is what tells which case
    // failed.
    SCOPED_TRACE(c.what);
    expectBeats(tempoMarksToGrid(c.tempos, c.totalTime), c.beats);
  }
}

// Of a repeated attribute the first counts, even when it holds no number.
TEST(RekordboxXmlTest, TheFirstOfARepeatedTrackAttributeCounts) {
  const RekordboxXml xml = parse(
      "<DJ_PLAYLISTS><COLLECTION><TRACK TrackID=\"3\" Name=\"One\" TotalTime=\"x\" "
      "Name=\"Two\" TotalTime=\"9\" TrackID=\"4\" Location=\"file://localhost/a%20b\" "
      "Location=\"/c\" Year=\"99999999999\" Year=\"2020\"/></COLLECTION></DJ_PLAYLISTS>");
  ASSERT_TRUE(xml.ok) << xml.error;
  ASSERT_EQ(xml.tracks.size(), 1u);
  const RekordboxXmlTrack& track = xml.tracks[0];
  EXPECT_EQ(track.trackId, 3);
  EXPECT_EQ(track.name, "One");
  // The first TotalTime, \"x\", is no number. The field falls back to 0.0 and does not move on to
  // the 9 that follows.
  EXPECT_EQ(track.totalTime, 0.0);
  EXPECT_EQ(track.location, "/a b");
  // 99999999999 does not fit 32 bits and counts as no number, and the valid 2020 after it is still
  // passed over.
  EXPECT_EQ(track.year, 0);
}

TEST(RekordboxXmlTest, MetroTextGivesTheBarLength) {
  struct Case {
    const char* metro;
    int32_t beatsPerBar;
  };
  // The number before the slash is the bar length if it lies between 1 and 16. 0, 17 and x fall
  // outside and give 4, while 16 is the largest that stays. A leading space and a missing slash do
  // no harm.
  const Case cases[] = {{"4/4", 4}, {"3/4", 3},  {"7/8", 7},    {"4", 4},   {"0/4", 4},
                        {"x/4", 4}, {"17/4", 4}, {"16/16", 16}, {" 5/4", 5}};
  for (const Case& c : cases) {
    // The track has no attributes and its TEMPO has nothing but Metro. Both must still be kept, or
    // the size checks below would stop the test.
    const std::string text = std::string("<DJ_PLAYLISTS><COLLECTION><TRACK><TEMPO Metro=\"") +
                             c.metro + "\"/></TRACK></COLLECTION></DJ_PLAYLISTS>";
    const RekordboxXml xml = parse(text);
    ASSERT_EQ(xml.tracks.size(), 1u);
    ASSERT_EQ(xml.tracks[0].tempos.size(), 1u);
    EXPECT_EQ(xml.tracks[0].tempos[0].beatsPerBar, c.beatsPerBar) << c.metro;
  }
}

// 20 BPM over 1e12 s would be about 333 billion beats, so the count has to be capped before memory
// is taken for them. In the second grid the first mark alone would give over 6 billion beats, and
// the total with the second mark must still equal the cap: it holds for the grid, not for a single
// mark.
TEST(RekordboxXmlTest, BeatGridIsBoundedForTinyTemposOverLongTracks) {
  const BeatGrid grid = tempoMarksToGrid({tempo(0, 20)}, 1e12);
  EXPECT_EQ(grid.beatCount(), kMaxTempoGridBeats);
  const BeatGrid two = tempoMarksToGrid({tempo(0, 400), tempo(1e9, 400)}, 1e12);
  EXPECT_EQ(two.beatCount(), kMaxTempoGridBeats);
}

TEST(RekordboxXmlTest, FailsWithItsSentence) {
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"<COLLECTION><TRACK TrackID=\"1\"/></COLLECTION>",
       "not a rekordbox XML file (no DJ_PLAYLISTS element)"},
      {"<DJ_PLAYLISTS><!-- open", "XML parse error: unterminated comment"},
      {"<DJ_PLAYLISTS><TRACK Name=\"x\"", "XML parse error: malformed attributes in <TRACK>"},
  };
  for (const Case& c : cases) {
    const RekordboxXml xml = parse(c.text);
    EXPECT_FALSE(xml.ok);
    EXPECT_EQ(xml.error, c.error);
    // A failed parse hands back no tracks, so a caller that overlooks ok does not work on part of
    // a collection.
    EXPECT_TRUE(xml.tracks.empty());
  }
  // A null pointer with a length and a valid pointer with length 0 get the same answer, and the
  // null pointer must not be read.
  EXPECT_EQ(parseRekordboxXml(nullptr, 5).error, "empty XML");
  EXPECT_EQ(parseRekordboxXml("x", 0).error, "empty XML");

  const RekordboxXml bare = parse("<DJ_PLAYLISTS/>");
  EXPECT_TRUE(bare.ok);
  EXPECT_TRUE(bare.tracks.empty());
  EXPECT_TRUE(bare.playlists.children.empty());
  // Unclosed track and node at the end are dropped.
  const RekordboxXml open =
      parse("<DJ_PLAYLISTS><COLLECTION><TRACK TrackID=\"1\"><PLAYLISTS><NODE Name=\"x\">");
  // Missing end tags are no error: the tokens up to the cut are well formed, so the reading
  // succeeds without the elements left open.
  EXPECT_TRUE(open.ok);
  EXPECT_TRUE(open.tracks.empty());
  EXPECT_EQ(open.playlists.name, "");
}

TEST(RekordboxXmlTest, ReadsFilesWithTheirSentences) {
  test::TempDir dir;
  const std::string path = (dir / "collection.xml").string();
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // file is read.
  std::ofstream(path) << test::smallRekordboxXml();
  EXPECT_EQ(readRekordboxXmlFile(path).tracks.size(), 2u);
  EXPECT_EQ(readRekordboxXmlFile((dir / "missing.xml").string()).error, "could not open XML file");
  const std::string empty = (dir / "empty.xml").string();
  std::ofstream(empty).close();
  EXPECT_EQ(readRekordboxXmlFile(empty).error, "empty XML file");
  // A folder takes another path than a missing file: it fails in reading, not in opening, and so
  // has its own sentence.
  EXPECT_EQ(readRekordboxXmlFile(dir.path().string()).error, "could not read XML file");
}

// What a reading kept, in short: enough to tell two readings apart.
std::string digest(const RekordboxXml& xml) {
  std::string out = (xml.ok ? "ok " : "failed: " + xml.error + " ") + xml.productName + " " +
                    std::to_string(xml.tracks.size()) + " tracks:";
  for (const RekordboxXmlTrack& track : xml.tracks) {
    // Comments go in by length alone, because one of them is 3 MiB long in the block test and
    // would flood a failure message.
    out += " " + std::to_string(track.trackId) + "/" + track.artist + "/" + track.location + "/" +
           std::to_string(track.tempos.size()) + "/" + std::to_string(track.marks.size()) + "/" +
           std::to_string(track.grid.beatCount()) + "/" + std::to_string(track.comments.size());
  }
  out += " playlists:";
  for (const RekordboxXmlNode& node : xml.playlists.children) {
    out += " " + node.name + "/" + std::to_string(node.trackKeys.size());
  }
  return out;
}

// A file several blocks long is read as its whole text parses, wherever it is
// cut short, and with a value longer than a block.
TEST(RekordboxXmlTest, ReadsALongFileInBlocksAsTheWholeText) {
  std::string text = test::largeRekordboxXml(1200, 7, 8, 10);
  const std::string comment = "Comments=\"Purchased at a record store\"";
  // Replaces just the first match with a value of 3 MiB, three times the 1 MiB step used below. If
  // the fixture no longer held this text, find() would give npos and replace() would throw.
  text.replace(text.find(comment), comment.size(),
               "Comments=\"" + std::string(3 << 20, 'c') + "\"");
  const size_t block = size_t{1} << 20;
  test::TempDir dir;
  const std::string path = (dir / "collection.xml").string();
  // The sizes put the end of the file one byte before, on and one byte after 1 MiB, and at places
  // further in. None may exceed the text, since both the write and the parse below take that many
  // bytes from its start.
  for (size_t size :
       {text.size(), block - 1, block, block + 1, 4 * block + 12345, text.size() - 9}) {
    SCOPED_TRACE(size);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(size));
    const RekordboxXml whole = parseRekordboxXml(text.data(), size);
    // A cut text may fail to parse. The digest includes the error, so both ways must then fail
    // with the same sentence.
    EXPECT_EQ(digest(readRekordboxXmlFile(path)), digest(whole));
  }
  const RekordboxXml whole = parse(text);
  EXPECT_TRUE(whole.ok);
  EXPECT_EQ(whole.tracks.size(), 1200u);
}

TEST(RekordboxXmlTest, DeepPlaylistNestingIsRefused) {
  for (const test::NestingCase& c : test::kNestingCases) {
    const RekordboxXml xml = parse(test::nestedRekordboxXml(c.levels));
    ASSERT_EQ(xml.ok, c.ok) << c.levels << ": " << xml.error;
    if (!c.ok) {
      EXPECT_EQ(xml.error, "playlist folders nested deeper than 512 levels") << c.levels;
      // Refusal empties the result, so neither tracks nor the outer folders are left over from
      // before the limit was met.
      EXPECT_TRUE(xml.tracks.empty() && xml.playlists.children.empty()) << c.levels;
      continue;
    }
    int depth = 0;
    const RekordboxXmlNode* node = &xml.playlists;
    // Walks down the first child of each node and counts the steps. The walk ends on the innermost
    // playlist, whose single key shows that nothing was lost on the way down.
    for (; !node->children.empty(); node = &node->children[0]) ++depth;
    EXPECT_EQ(depth, c.levels);
    EXPECT_EQ(node->trackKeys, std::vector<int32_t>{1});
  }
}

TEST(RekordboxXmlTest, SurvivesTruncationAndCorruption) {
  const std::string text = test::smallRekordboxXml();
  for (size_t size = 0; size <= text.size(); ++size) {
    const RekordboxXml xml = parseRekordboxXml(text.data(), size);
    EXPECT_TRUE(xml.ok || !xml.error.empty());
  }
  // The fixed seed makes a failing round repeat with the same bytes.
  std::mt19937 random(2123);
  const char nasty[] = "<>/\"'&;#9-. ";
  for (int round = 0; round < 1500; ++round) {
    std::string bytes = text;
    // Rounds take one to four edits in turn: round 6 makes 1 + 6 % 4 = 3.
    for (int edits = 1 + round % 4; edits > 0; --edits) {
      // The - 1 keeps the string's closing zero out of the choice.
      bytes[random() % bytes.size()] = nasty[random() % (sizeof nasty - 1)];
    }
    const RekordboxXml xml = parse(bytes);
    EXPECT_TRUE(xml.ok || !xml.error.empty());
  }
}

TEST(RekordboxXmlTest, ReadsRealRekordboxCollections) {
  const auto dir = test::testdataDir() / "rekordbox-small";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "real rekordbox files absent: " << dir;
  for (const char* name : {"rekordbox5-collection.xml", "rekordbox6-collection.xml"}) {
    SCOPED_TRACE(name);
    const RekordboxXml xml = readRekordboxXmlFile((dir / name).string());
    ASSERT_TRUE(xml.ok) << xml.error;
    EXPECT_EQ(xml.productName, "rekordbox");
    EXPECT_FALSE(xml.tracks.empty());
    size_t grids = 0;
    for (const RekordboxXmlTrack& track : xml.tracks) {
      EXPECT_NE(track.trackId, 0);
      // rfind with position 0 matches at the start only, so this says the location no longer
      // begins with a file: scheme.
      EXPECT_EQ(track.location.rfind("file:", 0), std::string::npos) << track.location;
      grids += track.grid.empty() ? 0 : 1;
      EXPECT_TRUE(track.grid.empty() || track.grid.compact()) << track.trackId;
      // An empty string means the compact grid and its expanded beats agree; otherwise the text is
      // the difference.
      EXPECT_EQ(test::compareWithExpansion(track.grid), "") << track.trackId;
    }
    // An empty grid passes the checks in the loop, so at least one track must have had beats for
    // them to mean anything.
    EXPECT_GT(grids, 0u);
    EXPECT_FALSE(xml.playlists.children.empty());
  }
}

}  // namespace
}  // namespace zel
