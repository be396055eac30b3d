/*
 * Checks how a track and a browse list are cut into reports for the player models. shapes reduces
 * an upload sequence to report types and fragment counts, while joined puts a payload back
 * together so that units and rowsOf can read its text. joined keeps the zero padding of the last
 * fragment, so its result has to be cut to length or parsed up to a known end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controllers/cdj/CdjTrackUploads.h"
#include "support/CapturedLog.h"

namespace zel {
namespace {

using Bytes = std::vector<uint8_t>;

// An upload as (type, fragments): what a sequence is compared by.
struct Shape {
  uint8_t type;
  size_t fragments;
  bool operator==(const Shape& o) const { return type == o.type && fragments == o.fragments; }
};

std::ostream& operator<<(std::ostream& os, const Shape& s) {
  return os << "{0x" << std::hex << int(s.type) << std::dec << ", " << s.fragments << "}";
}

std::vector<Shape> shapes(const std::vector<CdjUpload>& uploads) {
  std::vector<Shape> out;
  // The type is taken from the first fragment, so an upload must never be empty here.
  for (const auto& u : uploads) out.push_back({u.front()[1], u.size()});
  return out;
}

// The payload bytes carried by a run of fragments (the last one zero-padded).
Bytes prefix(const Bytes& b, size_t n) {
  return {b.begin(), b.begin() + static_cast<long>(n)};
}

Bytes joined(const CdjUpload& upload) {
  Bytes out;
  for (const auto& r : upload) out.insert(out.end(), r.begin() + 6, r.end());
  return out;
}

std::u16string units(const Bytes& utf16) {
  std::u16string out;
  // Units are stored low byte first, and an odd last byte is ignored.
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) out.push_back(char16_t(utf16[i] | utf16[i + 1] << 8));
  return out;
}

CdjHidTrackData track(size_t columns, size_t beats) {
  CdjHidTrackData t;
  t.trackId = 42;
  t.title = "Song";
  t.artist = "Artist";
  t.album = "Album";
  t.genre = "House";
  t.key = "8A";
  t.bpm = 128.0;
  // Bits 0 and 2 match the times 1.0 and 3.0 below; the 0.0 between them has no bit.
  t.hotCueMask = 0x05;
  t.hotCueSeconds = {1.0f, 0.0f, 3.0f};
  t.memoryCueSeconds = {2.0, 4.0};
  auto w = std::make_shared<Waveform>();
  w->columns.assign(columns, WaveformColumn{20, 3, 4, 5});
  t.waveform = w;
  t.beatGrid.assign(beats, Beat{1.0, 128.0, 1});
  return t;
}

const std::vector<Shape> kTexts{{0x22, 1}, {0x23, 1}, {0x24, 1}, {0x25, 1},
                                {0x42, 1}, {0x43, 1}, {0x44, 1}, {0x41, 1}};

std::vector<Shape> plus(std::vector<Shape> a, const std::vector<Shape>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CdjTrackUploads, TextsAreUtf16WithATerminator) {
  struct Case {
    std::string utf8;
    std::u16string expected;
  };
  const Case cases[] = {
      {"", u""},
      {"A\xC3\xA9", u"A\u00E9"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"bad \xFF", u""},
      {"\xED\xA0\x80", u""},  // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) {
    const Bytes utf16 = cdjUtf16Text(c.utf8);
    ASSERT_GE(utf16.size(), 2u);
    // One bad byte empties the whole text instead of dropping a single character, and the
    // terminator is still there.
    EXPECT_EQ(units(utf16), c.expected + u'\0') << c.utf8;
  }
}

TEST(CdjTrackUploads, SequencesPerModel) {
  test::CapturedLog log;
  const CdjHidTrackData t = track(1000, 300);
  const auto cdj3000 = buildCdjUploadSequence(kCdj3000, 0, t);
  // The larger counts follow from 58 payload bytes a fragment: 4200 overview bytes take 73, 1202
  // beat bytes 21 and 2004 detail bytes 35.
  EXPECT_EQ(shapes(cdj3000.uploads),
            plus(kTexts, {{0x2D, 2}, {0x30, 1}, {0x33, 1}, {0x2C, 73}, {0x2F, 21}, {0x2E, 35}}));
  EXPECT_EQ(cdj3000.hotCues, encodeCdjHotCues(42, 0x05, t.hotCueSeconds.data()));
  const Bytes bpm = joined(cdj3000.uploads[3]);
  // The tempo is sent in hundredths without a point: 128.0 becomes 12800, five digits and a
  // terminator in 12 bytes.
  EXPECT_EQ(units(prefix(bpm, 12)), u"12800" + std::u16string(1, u'\0'));
  // The key's characters sit in bytes 2 and 3 of the report itself, ahead of the part that joined
  // returns.
  EXPECT_EQ(cdj3000.uploads[7].front()[2], '8');
  EXPECT_EQ(cdj3000.uploads[7].front()[3], 'A');
  EXPECT_EQ(prefix(joined(cdj3000.uploads[10]), 3), (Bytes{0x00, 0x00, 0x40}));
  EXPECT_EQ(log.count("CDJ HID CDJ-3000 cues deck 1: 2 memory, hot cue mask 05"), 1u);
  EXPECT_EQ(log.count("CDJ HID CDJ-3000 RGB waveform deck 1: 4200 overview bytes, 300 beats, 1000 "
                      "RGB detail columns in 2004 payload bytes; artwork cleared"),
            1u);

  const auto nxs2 = buildCdjUploadSequence(kCdj2000Nxs2, 3, t);
  EXPECT_EQ(shapes(nxs2.uploads), plus(kTexts, {{0x2C, 73}}));
  // The payload opens with its length, low byte first: 0x1080 is 4224.
  EXPECT_EQ(prefix(joined(nxs2.uploads.back()), 2), (Bytes{0x80, 0x10}));
  EXPECT_EQ(log.count("CDJ HID overview deck 4: 4224 bytes"), 1u);

  EXPECT_EQ(shapes(buildCdjUploadSequence(kCdj2000Nxs, 0, t).uploads), kTexts);
  CdjHidTrackData bare = track(0, 0);
  bare.bpm = -1.0;
  const auto noWaveform = buildCdjUploadSequence(kCdj3000, 0, bare);
  // With no columns and no beats, the uploads from 0x33 on are left out, but 0x2D and 0x30 are
  // still sent.
  EXPECT_EQ(shapes(noWaveform.uploads), plus(kTexts, {{0x2D, 2}, {0x30, 1}}));
  const Bytes zero = joined(noWaveform.uploads[3]);
  EXPECT_EQ(units(prefix(zero, 4)), u"0" + std::u16string(1, u'\0'));
}

struct Row {
  uint8_t number;
  uint8_t code;
  std::u16string title;
};

// A row is eight bytes, of which the first two are read, then a UTF-16 title up to a zero unit.
// Reading stops at eleven rows, or the padding behind them could pass for further empty rows.
std::vector<Row> rowsOf(const std::vector<CdjReport>& reports) {
  const Bytes b = joined(reports);
  std::vector<Row> rows;
  size_t at = 0;
  while (rows.size() < 11 && at + 8 <= b.size()) {
    Row row{b[at], b[at + 1], {}};
    at += 8;
    for (; at + 1 < b.size() && (b[at] | b[at + 1]) != 0; at += 2) {
      row.title.push_back(char16_t(b[at] | b[at + 1] << 8));
    }
    at += 2;
    rows.push_back(row);
  }
  return rows;
}

TEST(CdjTrackUploads, BrowseListsHaveElevenRows) {
  const std::vector<CdjBrowseRow> given{
      {0, false, false, "Tracks"}, {2, true, true, "Crates"}, {2, false, false, "Set"}};
  const auto reports = buildCdjBrowseReports("Root", given);
  for (const auto& r : reports) EXPECT_EQ(r[1], 0x2A);
  const auto rows = rowsOf(reports);
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[0].number, 0);
  EXPECT_EQ(rows[0].code, 0);
  EXPECT_EQ(rows[0].title, u"Root");
  EXPECT_EQ(rows[1].code, 5);
  // 0x80 is added to the code of the row whose third field is true.
  EXPECT_EQ(rows[2].code, 2 | 0x80);
  EXPECT_EQ(rows[3].code, 7);
  for (size_t i = 4; i < 11; ++i) {
    EXPECT_EQ(rows[i].number, i);
    EXPECT_EQ(rows[i].code, 0);
    EXPECT_TRUE(rows[i].title.empty());
  }
}

TEST(CdjTrackUploads, BrowseRowCodesAndLongTitles) {
  struct Case {
    int32_t kind;
    bool folder;
    uint8_t code;
  };
  // Kind 2 gives 2 for a folder and 7 otherwise; the kinds 4 and -1 fall back to 0.
  const Case cases[] = {{0, false, 5}, {1, true, 7}, {2, true, 2}, {2, false, 7},
                        {3, false, 4}, {4, false, 0}, {-1, true, 0}};
  for (const auto& c : cases) {
    const auto rows = rowsOf(buildCdjBrowseReports("", {{c.kind, c.folder, false, "x"}}));
    EXPECT_EQ(rows[1].code, c.code) << c.kind << " " << c.folder;
  }
  const std::string long200(200, 'a');
  EXPECT_EQ(rowsOf(buildCdjBrowseReports(long200, {}))[0].title.size(), 120u);
  // The cut would leave half a surrogate pair: it goes too.
  const std::string straddling = std::string(119, 'a') + "\xF0\x9F\x98\x80" + "bbb";
  const auto rows = rowsOf(buildCdjBrowseReports("", {{0, false, false, straddling}}));
  EXPECT_EQ(rows[1].title, std::u16string(119, u'a'));
  EXPECT_EQ(rows[2].number, 2) << "the rows after it stay in place";
}

}  // namespace
}  // namespace zel
