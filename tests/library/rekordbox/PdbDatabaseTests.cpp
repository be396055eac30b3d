/*
 * Tests the reader of export.pdb on files built page by page, on damaged copies of them and, where
 * present, on a real export. Most tests build bytes, run them through parse() and look at the
 * tables in the result; two others go through a file on disk or straight to the string decoder.
 * One rule runs through the damage tests: a parse either succeeds or returns one of a fixed set of
 * messages with empty tables. Page and row counts are checked too, since they show that loops and
 * inflated counts don't make the reader take rows twice.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "library/rekordbox/PdbDatabase.h"
#include "support/TestFolders.h"
#include "tests/library/rekordbox/PdbFixtures.h"

namespace zel {
namespace {

using test::Bytes;
using test::PdbFileBuilder;
using test::PdbPageSpec;

PdbDatabase parse(const Bytes& bytes) {
  return parsePdb(bytes.data(), bytes.size());
}

// The messages that parsing bytes can give. Those for a file that can't be opened or read come
// from readPdbFile() and aren't listed, as the tests using this set parse memory.
const std::set<std::string>& knownErrors() {
  static const std::set<std::string> errors = {
      "file too short to be export.pdb",
      "implausible page size — not a rekordbox export.pdb",
      "implausible table count",
      "table pointers run past the file",
      "file holds no pages",
      "no tracks or playlists found — is this really an export.pdb?",
  };
  return errors;
}

TEST(PdbDatabaseTest, ReadsTracksNamesAndPlaylistsOfASmallStick) {
  const PdbDatabase db = parse(test::smallExportPdb());
  ASSERT_TRUE(db.ok) << db.error;
  EXPECT_EQ(db.error, "");
  EXPECT_EQ(db.pagesRead, 9u);
  EXPECT_EQ(db.rowsRead, 23u);
  ASSERT_EQ(db.tracks.size(), 2u);

  const PdbTrack& t = db.tracks[0];
  EXPECT_EQ(t.id, 1);
  EXPECT_EQ(t.title, "Opening");
  EXPECT_EQ(t.filePath, "/Contents/Opening.mp3");
  EXPECT_EQ(t.fileName, "Opening.mp3");
  EXPECT_EQ(t.analyzePath, "/PIONEER/USBANLZ/P000/00000001/ANLZ0000.DAT");
  EXPECT_EQ(t.comment, "");
  EXPECT_DOUBLE_EQ(t.bpm, 128.0);
  EXPECT_EQ(t.durationSeconds, 245u);
  EXPECT_EQ(t.sampleRate, 44100u);
  EXPECT_EQ(t.bitrate, 320u);
  EXPECT_EQ(t.trackNumber, 7u);
  EXPECT_EQ(t.discNumber, 1u);
  EXPECT_EQ(t.year, 2021u);
  EXPECT_EQ(t.rating, 4u);
  EXPECT_EQ(t.playCount, 9u);
  EXPECT_EQ(t.fileSize, 123456u);
  EXPECT_EQ(t.colourId, 3u);

  EXPECT_EQ(db.artistName(t.artistId), "Ann");
  EXPECT_EQ(db.albumName(t.albumId), "First Album");
  EXPECT_EQ(db.genreName(t.genreId), "House");
  EXPECT_EQ(db.keyName(t.keyId), "8A");
  EXPECT_EQ(db.labelName(50), "Label");
  EXPECT_EQ(db.colours.size(), 8u);
  EXPECT_EQ(db.colours.at(1), "Pink");
  EXPECT_EQ(db.colours.at(t.colourId), "Orange");
  EXPECT_EQ(db.colours.at(8), "Purple");
  EXPECT_EQ(db.colours.count(0), 0u) << "a track without a colour names none";
  // The bytes are UTF-8: two for the o with dots and four for the note, which lies outside the
  // 16-bit range and takes a surrogate pair in UTF-16.
  EXPECT_EQ(db.artistName(db.tracks[1].artistId), "Bj\xC3\xB6rk \xF0\x9F\x8E\xB5");
  EXPECT_EQ(db.keyName(db.tracks[1].keyId), "9B");
  // An id that isn't in the table gives an empty name, and findTrack() gives null; neither is an
  // error.
  EXPECT_EQ(db.artistName(999), "");
  ASSERT_NE(db.findTrack(2), nullptr);
  EXPECT_EQ(db.findTrack(2)->title, "Closing");
  EXPECT_EQ(db.findTrack(3), nullptr);

  // Sorted by (parent, sort order); entries in entry-index order.
  ASSERT_EQ(db.playlists.size(), 3u);
  EXPECT_EQ(db.playlists[0].name, "Sets");
  EXPECT_TRUE(db.playlists[0].isFolder);
  EXPECT_EQ(db.playlists[1].name, "Early");
  EXPECT_EQ(db.playlists[1].parentId, 100);
  // The order is that of the entries and not of the track ids, so 2 comes before 1.
  EXPECT_EQ(db.playlists[1].trackIds, (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(db.playlists[2].name, "Late");
  EXPECT_EQ(db.playlists[2].trackIds, (std::vector<int32_t>{1}));
}

// Makes a file of zeros with just the page size at 4 and the table count at 8. Under 12 bytes
// there is no room for both, and neither is written.
Bytes header(size_t size, uint32_t pageSize, uint32_t tables) {
  Bytes bytes(size, 0);
  if (size >= 12) {
    test::putU32LE(bytes, 4, pageSize);
    test::putU32LE(bytes, 8, tables);
  }
  bytes.resize(size);
  return bytes;
}

TEST(PdbDatabaseTest, RefusesImplausibleHeadersWithTheirSentence) {
  struct Case {
    Bytes bytes;
    const char* error;
  };
  // Each size sits at a limit. The fixed header takes 28 bytes, so 27 is too short; one table
  // pointer adds 16, so 43 fails and 44 passes that check. Page 0 holds the header, so 8191 bytes,
  // one short of two pages, leave no page for rows. A page size of 65536 is accepted and 65537 is
  // not, and 64 tables would pass where 65 fail. The last case passes every header check and finds
  // nothing.
  const Case cases[] = {
      {header(27, 4096, 1), "file too short to be export.pdb"},
      {header(43, 4096, 1), "table pointers run past the file"},
      {header(44, 4096, 1), "file holds no pages"},
      {header(8191, 4096, 1), "file holds no pages"},
      {header(4096, 65537, 1), "implausible page size — not a rekordbox export.pdb"},
      {header(4096, 256, 1), "implausible page size — not a rekordbox export.pdb"},
      {header(4096, 3000, 1), "implausible page size — not a rekordbox export.pdb"},
      {header(4096, 0, 1), "implausible page size — not a rekordbox export.pdb"},
      {header(4096, 4096, 0), "implausible table count"},
      {header(4096, 4096, 65), "implausible table count"},
      {header(2 * 65536, 65536, 1), "no tracks or playlists found — is this really an export.pdb?"},
  };
  for (const Case& c : cases) {
    const PdbDatabase db = parse(c.bytes);
    EXPECT_FALSE(db.ok);
    EXPECT_EQ(db.error, c.error) << "size " << c.bytes.size();
    EXPECT_EQ(db.pagesRead, 0u);
  }
  EXPECT_EQ(parsePdb(nullptr, 100).error, "file too short to be export.pdb");
}

TEST(PdbDatabaseTest, PageChainsEndAtLoopsSelfLinksAndForeignPages) {
  const Bytes row = test::playlistRow(1, 0, 0, false, test::shortAscii("P"));
  PdbFileBuilder file;
  // Table 7: page 1 -> 2 -> 1 ... (a loop), last page never reached.
  file.addPage({7, 2, 0x24, {row}, {}});
  file.addPage({7, 1, 0x24, {row}, {}});
  // Pages are numbered from 1 in the order they are added. The last page given here, 99, doesn't
  // exist, so the walk can't rely on it to stop and must notice that page 1 has been read.
  file.addTable({7, 1, 99});
  // Page 3 links to itself; page 4 belongs to another table; page 5 is flagged
  // empty but its chain goes on to page 6.
  file.addPage({7, 3, 0x24, {row}, {}});
  file.addTable({7, 3, 99});
  // This page says it is of type 5 while the table wants 7, so its row isn't taken and the page
  // isn't counted.
  file.addPage({5, 0, 0x24, {row}, {}});
  file.addTable({7, 4, 4});
  file.addPage({7, 6, 0x64, {row}, {}});
  file.addPage({7, 0, 0x24, {row}, {}});
  file.addTable({7, 5, 6});
  // Chains that start at page 0, the file header, or past the end of the file add nothing, and
  // they don't fail the parse either.
  file.addTable({7, 0, 0});
  file.addTable({7, 1000, 1000});
  const PdbDatabase db = parse(file.build());
  ASSERT_TRUE(db.ok) << db.error;
  // Pages 1 and 2 of the loop, then pages 3 and 6, each once.
  EXPECT_EQ(db.pagesRead, 4u);
  // The four rows all carry id 1, so playlists with the same id aren't merged; what must not
  // happen is reading one page twice.
  EXPECT_EQ(db.playlists.size(), 4u);
}

TEST(PdbDatabaseTest, SlotsAndTablesNamingOneRowDoNotMultiplyIt) {
  // For 16 pages the limit below is 464 tracks: 4096 - 40 leaves 4056 bytes of heap, and 4056 /
  // 136 rounds down to 29 rows a page.
  constexpr uint32_t kPages = 16;
  const PdbDatabase db = parse(test::amplifyingExportPdb(kPages));
  ASSERT_TRUE(db.ok) << db.error;
  EXPECT_EQ(db.pagesRead, kPages);
  // Each start counts once, and no page holds more track rows than its heap has room for.
  EXPECT_LE(db.tracks.size(), kPages * ((4096u - 40u) / 136u));
}

TEST(PdbDatabaseTest, ReadsRowGroupsByPresenceBits) {
  std::vector<Bytes> rows;
  // A row group holds 16 rows, so 17 rows make a second group with a single member.
  for (uint32_t i = 0; i < 17; ++i) rows.push_back(test::idNameRow(i + 1, test::shortAscii("G")));
  PdbPageSpec page{1, 0, 0x24, rows, {}};
  page.absent.assign(17, false);
  // Position 3 holds id 4, since ids start at 1. The row's bytes are there but its presence bit is
  // clear, so it must not be read.
  page.absent[3] = true;
  PdbFileBuilder file;
  file.addPage(page);
  file.addTable({1, 1, 1});
  file.addTable(0, {{test::trackRow(0, "Zero"), test::trackRow(5, "Five")}});
  const PdbDatabase db = parse(file.build());
  ASSERT_TRUE(db.ok) << db.error;
  EXPECT_EQ(db.genres.size(), 16u);
  EXPECT_EQ(db.genres.count(4), 0u);
  EXPECT_EQ(db.genres.count(17), 1u);  // the second group's only row
  EXPECT_EQ(db.rowsRead, 16u + 2u);    // the id-0 track is counted, not kept
  ASSERT_EQ(db.tracks.size(), 1u);
  EXPECT_EQ(db.tracks[0].id, 5);
}

TEST(PdbDatabaseTest, DamagedNamesAreStoredEmptyAndPlaylistsAloneSucceed) {
  PdbFileBuilder file;
  // Two of these strings are malformed: 0x01 declares a length of zero, and the long form declares
  // 2 bytes, fewer than its own 4-byte head. 0x03 is a valid empty string. All three genres are
  // kept with an empty name.
  file.addTable(1, {{test::idNameRow(1, {0x01}), test::idNameRow(2, {0x03}),
                     test::idNameRow(3, {0x40, 0x02, 0x00, 0x00})}});
  file.addTable(2, {{test::PdbRowBuilder(10).u32(4, 9).build()}});  // name offset 0
  file.addTable(7, {{test::playlistRow(1, 0, 0, false, test::shortAscii("Only"))}});
  file.addTable(8, {{test::entryRow(0, 5, 77)}});  // no such playlist
  const PdbDatabase db = parse(file.build());
  ASSERT_TRUE(db.ok) << db.error;
  EXPECT_TRUE(db.tracks.empty());
  EXPECT_EQ(db.genres.at(1), "");
  EXPECT_EQ(db.genres.at(2), "");
  EXPECT_EQ(db.genres.at(3), "");
  // Unlike a genre with a bad string, an artist whose name offset is 0 isn't stored at all.
  EXPECT_TRUE(db.artists.empty());
  ASSERT_EQ(db.playlists.size(), 1u);
  // The entry names playlist 77, which doesn't exist, so it is dropped and not attached to the one
  // playlist there is.
  EXPECT_TRUE(db.playlists[0].trackIds.empty());

  // Entries alone don't make an export: without a track or a playlist the parse fails.
  PdbFileBuilder entriesOnly;
  entriesOnly.addTable(8, {{test::entryRow(0, 5, 1)}});
  EXPECT_EQ(parse(entriesOnly.build()).error,
            "no tracks or playlists found — is this really an export.pdb?");
}

TEST(PdbDatabaseTest, DecodesDeviceSqlStringsInAllForms) {
  struct Case {
    Bytes bytes;
    bool ok;
    std::string text;
  };
  // A short string starts with an odd byte, twice its total length plus one: 0x05 is 2 bytes, so
  // one character, and 0x07 asks for 3 where there are 2. The long form has a flag byte, a 16-bit
  // little-endian length that includes the 4-byte head, and a pad byte. One-byte text is Latin-1,
  // so 0xE9 becomes C3 A9. A lone surrogate isn't replaced but written as three bytes.
  const Case cases[] = {
      {test::shortAscii("abc"), true, "abc"},
      {{0x03}, true, ""},
      {{0x01}, false, ""},
      {{0x02, 'a'}, false, ""},
      {{0x05, 0xE9}, true, "\xC3\xA9"},
      {{0x07, 'a'}, false, ""},  // runs past the page
      {test::longAscii("long \xE9"), true, "long \xC3\xA9"},
      {test::longAscii(std::string("\x7F\x80\xFF a\xC0", 6)), true, "\x7F\xC2\x80\xC3\xBF a\xC3\x80"},
      {test::longAscii(std::string("a\0b", 3)), true, std::string("a\0b", 3)},
      {{0x40, 0x03, 0x00, 0x00}, false, ""},
      {{0x40, 0x09, 0x00, 0x00, 'a'}, false, ""},
      {{0x40, 0x04}, false, ""},
      {test::longUtf16(u"A\U0001F3B5"), true, "A\xF0\x9F\x8E\xB5"},
      {test::longUtf16(u"\u00e9\u20ac"), true, "\xC3\xA9\xE2\x82\xAC"},
      {test::longUtf16(std::u16string(1, char16_t(0xD83C))), true, "\xED\xA0\xBC"},
      {test::longUtf16(std::u16string{char16_t(0xDF35), u'x'}), true, "\xED\xBC\xB5x"},
      {test::longUtf16(std::u16string(1, char16_t(0))), true, std::string(1, '\0')},
      {{0x90, 0x07, 0x00, 0x00, 'a', 0, 'b'}, true, "a"},  // odd byte ignored
  };
  for (const Case& c : cases) {
    // Filled beforehand, so the empty text expected of a failed decode proves that the old value
    // was cleared.
    std::string out = "stale";
    EXPECT_EQ(decodeDeviceSqlString(c.bytes.data(), c.bytes.size(), 0, out), c.ok);
    EXPECT_EQ(out, c.text);
  }
  std::string out = "stale";
  const Bytes page = test::shortAscii("x");
  // An offset equal to the page size is already outside the page.
  EXPECT_FALSE(decodeDeviceSqlString(page.data(), page.size(), page.size(), out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(decodeDeviceSqlString(nullptr, 10, 0, out));
}

TEST(PdbDatabaseTest, ReadsFilesAndNamesTheFailingPath) {
  test::TempDir dir;
  const std::string path = (dir / "export.pdb").string();
  const Bytes bytes = test::smallExportPdb();
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is read back.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(readPdbFile(path).tracks.size(), 2u);
  const std::string missing = (dir / "missing.pdb").string();
  EXPECT_EQ(readPdbFile(missing).error, "could not open " + missing);
  const std::string empty = (dir / "empty.pdb").string();
  std::ofstream(empty).close();
  EXPECT_EQ(readPdbFile(empty).error, "empty file");
  // A directory opens but can't be read, and the message then says read and not open.
  EXPECT_EQ(readPdbFile(dir.path().string()).error, "could not read " + dir.path().string());
}

void expectCleanResult(const PdbDatabase& db) {
  // Success makes no further demand, since damage may just lose rows. A failure must leave no
  // partial tables and no row count behind.
  if (db.ok) return;
  EXPECT_EQ(knownErrors().count(db.error), 1u) << db.error;
  EXPECT_TRUE(db.tracks.empty() && db.playlists.empty() && db.artists.empty());
  EXPECT_EQ(db.rowsRead, 0u);
}

TEST(PdbDatabaseTest, SurvivesTruncationAtEveryLength) {
  const Bytes compact = test::compactExportPdb();
  ASSERT_TRUE(parse(compact).ok);
  // The compact file is cut at every length, the larger one below at every 61st. As 61 doesn't
  // divide 4096, those cuts fall at different places in each page.
  for (size_t size = 0; size <= compact.size(); ++size) {
    expectCleanResult(parsePdb(compact.data(), size));
  }
  const Bytes bytes = test::smallExportPdb();
  for (size_t size = 0; size <= bytes.size(); size += 61) {
    expectCleanResult(parsePdb(bytes.data(), size));
  }
}

TEST(PdbDatabaseTest, SurvivesCorruptLengthsOffsetsAndCounts) {
  const Bytes original = test::smallExportPdb();
  std::mt19937 random(20261216);
  // Header fields, table pointers, page heads, row group tails and row heaps.
  std::vector<size_t> hotSpots = {4, 8};
  // Takes one field of each 16-byte table pointer in turn, at 8 for even tables and at 12 for odd:
  // 36 for the first, 56 for the second.
  for (size_t t = 0; t < 9; ++t) hotSpots.push_back(28 + 16 * t + 8 + 4 * (t % 2));
  for (size_t p = 1; p <= 9; ++p) {
    // The last three offsets count back from the page end, where the row groups grow downwards:
    // the presence bits at -4, then the first row offsets. The fixture must have at least ten
    // pages, or these positions would lie outside it.
    for (size_t at : {8u, 12u, 24u, 25u, 27u, 40u, 4096u - 4u, 4096u - 6u, 4096u - 8u}) {
      hotSpots.push_back(p * 4096 + at);
    }
  }
  for (int round = 0; round < 3000; ++round) {
    Bytes bytes = original;
    for (int edits = 1 + round % 4; edits > 0; --edits) {
      const bool anywhere = random() % 3 == 0;
      // One edit in three hits any byte and the others a position from the list. Half of the edits
      // also set the following byte to 0xFF, which makes a 16-bit little-endian value large.
      const size_t at = anywhere ? random() % bytes.size() : hotSpots[random() % hotSpots.size()];
      bytes[at] = static_cast<uint8_t>(random());
      if (at + 1 < bytes.size() && random() % 2) bytes[at + 1] = 0xFF;
    }
    expectCleanResult(parse(bytes));
  }
}

TEST(PdbDatabaseTest, HugeDeclaredCountsStayInsideThePage) {
  Bytes bytes = test::smallExportPdb();
  for (size_t p = 1; p <= 9; ++p) {
    bytes[p * 4096 + 24] = 0xFF;
    bytes[p * 4096 + 25] = 0xFF;  // 8191 rows
  }
  for (size_t at = 4096; at < bytes.size(); at += 4096) {
    // A group takes 36 bytes: 16 row offsets of two bytes and four more. Its presence bits lie at
    // 4092 for the first group and 4056 for the second. 4096 / 36 gives 113 groups, and the last
    // one's bits at 60 are still inside the page.
    for (size_t g = 0; g < 4096 / 36; ++g) test::putU16LE(bytes, at + 4096 - 36 * g - 4, 0xFFFF);
  }
  // 64 is the largest count accepted, and 28 + 64 * 16 = 1052 bytes still fit in the header page.
  test::putU32LE(bytes, 8, 64);  // table pointers past the real ones read as zeros
  const PdbDatabase db = parse(bytes);
  ASSERT_TRUE(db.ok) << db.error;
  EXPECT_EQ(db.pagesRead, 9u);
  // Every slot of every group claims a row; a start counts once, and no page
  // gives more rows than its heap holds at the smallest row size.
  EXPECT_LT(db.rowsRead, 9u * (4096u - 40u) / 5u);
  // The real rows are still found among the many false slots. The limit above works out at 9 *
  // 4056 / 5, so fewer than 7300 rows in all.
  EXPECT_NE(db.findTrack(2), nullptr);
}

TEST(PdbDatabaseTest, ReadsARealRekordboxExport) {
  const auto path = test::testdataDir() / "rekordbox-small/stick/PIONEER/rekordbox/export.pdb";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "real rekordbox files absent: " << path;
  const PdbDatabase db = readPdbFile(path.string());
  ASSERT_TRUE(db.ok) << db.error;
  EXPECT_EQ(db.tracks.size(), 6u);
  EXPECT_FALSE(db.playlists.empty());
  for (const PdbTrack& track : db.tracks) {
    EXPECT_NE(track.id, 0);
    EXPECT_FALSE(track.title.empty());
    EXPECT_FALSE(track.filePath.empty());
    // rfind with position 0 tries just the start of the string, so this checks the prefix.
    EXPECT_EQ(track.analyzePath.rfind("/PIONEER/USBANLZ/", 0), 0u) << track.analyzePath;
    EXPECT_GT(track.sampleRate, 0u);
  }
  EXPECT_FALSE(db.artists.empty());
  EXPECT_FALSE(db.keys.empty());
  // The ordered map lets all eight colours be compared in one check, with no missing and no extra
  // entry.
  const std::map<int32_t, std::string> colours(db.colours.begin(), db.colours.end());
  EXPECT_EQ(colours, (std::map<int32_t, std::string>{{1, "Pink"},
                                                     {2, "Red"},
                                                     {3, "Orange"},
                                                     {4, "Yellow"},
                                                     {5, "Green"},
                                                     {6, "Aqua"},
                                                     {7, "Blue"},
                                                     {8, "Purple"}}));
}

// The fuzz corpus seeds the reader with a real export cut to the pages that
// hold rows: the cut must read as the whole file does.
TEST(PdbDatabaseTest, ARealExportCutToItsRowPagesReadsTheSame) {
  const auto path = test::testdataDir() / "rekordbox-small/stick/PIONEER/rekordbox/export.pdb";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "real rekordbox files absent: " << path;
  std::ifstream in(path, std::ios::binary);
  // The extra brackets around the first iterator keep this from being read as the declaration of a
  // function.
  const Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Bytes cut = test::cutExportPdb(whole);
  // Without this, a cut that removed nothing would pass the comparisons below and prove nothing.
  ASSERT_LT(cut.size(), whole.size());
  const PdbDatabase expected = parse(whole);
  const PdbDatabase got = parse(cut);
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.rowsRead, expected.rowsRead);
  // Equal page counts show that the cut dropped no page the reader takes rows from.
  EXPECT_EQ(got.pagesRead, expected.pagesRead);
  // Stops the test if the sizes differ, since the loop below indexes both lists. It also requires
  // the same track order.
  ASSERT_EQ(got.tracks.size(), expected.tracks.size());
  for (size_t i = 0; i < got.tracks.size(); ++i) {
    EXPECT_EQ(got.tracks[i].title, expected.tracks[i].title);
  }
  EXPECT_EQ(got.playlists.size(), expected.playlists.size());
  EXPECT_EQ(got.colours, expected.colours);
  // Type 0 is the track table, so this cut keeps the tracks and loses the playlists, and it must
  // still parse.
  const PdbDatabase tracksOnly = parse(test::cutExportPdb(whole, 0));
  EXPECT_EQ(tracksOnly.tracks.size(), expected.tracks.size());
  EXPECT_TRUE(tracksOnly.playlists.empty());
}

}  // namespace
}  // namespace zel
