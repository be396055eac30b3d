/*
 * Checks the byte layout of the reports built for CDJ players: deck status, text packets, payload
 * fragments and the key report. Expected reports are written as maps of their nonzero bytes, and
 * comparing whole arrays also proves that the remaining bytes are zero. Most status tests start
 * from one playing track and change single fields, so a wrong byte points at the field behind it.
 * Rounding, clamping and values that are not finite get their own cases, because each model packs
 * the same numbers differently.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "controllers/cdj/CdjOutputReports.h"

namespace zel {
namespace {

// A report from the bytes that are not zero.
CdjReport reportOf(const std::map<size_t, uint8_t>& bytes) {
  // The braces zero the array; without them the bytes not named in the map would be indeterminate.
  CdjReport r{};
  for (const auto& [at, value] : bytes) r[at] = value;
  return r;
}

// The values are picked to show rounding and byte order: 128.46 BPM has a tenth to round, 61.25 s
// crosses a minute, and -2.5 beats lies halfway between two whole numbers.
CdjDeckStatus playingTrack() {
  CdjDeckStatus s;
  s.loaded = true;
  s.playing = true;
  s.keylock = true;
  s.syncEnabled = true;
  s.quantise = true;
  s.position = 61.25;
  s.duration = 200.5;
  s.bpm = 128.46;
  s.tempo = 1.08;
  s.beatJumpBeats = 16;
  s.hasCueBeats = true;
  s.cueBeats = -2.5;
  return s;
}

TEST(CdjStatusReport, Cdj3000WithATrack) {
  const CdjReport expected =
      reportOf({{1, 0x21},  {2, 0x80},  {3, 0x08},  {4, 0x25}, {5, 0x61},  {6, 0x39},  {7, 0xC0},
                {9, 0xB4},  {10, 0x80}, {11, 1},    {12, 1},   {13, 0xFA}, {15, 3},    {16, 20},
                {17, 0xF4}, {18, 0x01}, {21, 5},    {22, 128}, {24, 0x20}, {25, 0x03}, {28, 0x80},
                {34, 1},    {35, 1},    {36, 0xFA}, {39, 5},   {40, 128},  {45, 0xFD}});
  // Position 61.25 s becomes 1, 1 and 250 ms (0xFA) at bytes 11 to 13. The duration's 500 ms is
  // 0x01F4, low byte first. Tempo 1.08 is +8.00 %, or 800 hundredths, which is 0x0320. The 0.46
  // BPM rounds to 5 tenths, and -2.5 beats rounds away from zero to -3, stored as 0xFD.
  EXPECT_EQ(buildCdjStatusReport(kCdj3000, playingTrack()), expected);
}

TEST(CdjStatusReport, Nxs2AndUnknownModels) {
  CdjDeckStatus s = playingTrack();
  s.playing = false;
  s.slipEnabled = true;
  s.reverse = true;
  s.isSyncMaster = true;
  // Rounds to 60000 ms, so the slip position reads one minute and no seconds, not 59 seconds and
  // 1000 ms.
  s.slipPosition = 59.9996;
  const CdjReport expected =
      reportOf({{1, 0x21}, {2, 0x40},  {3, 0x08},  {4, 0x24},  {5, 0xED}, {6, 0x39},  {9, 0xA0},
                {11, 1},   {12, 1},    {13, 0xFA}, {15, 3},    {16, 20},  {17, 0xF4}, {18, 0x01},
                {21, 128}, {22, 0x50}, {23, 0x20}, {24, 0x03}, {34, 1},   {38, 0x20}, {39, 0x03}});
  // This layout has the whole BPM at byte 21 with the tenths in the upper half of byte 22 (0x50),
  // and the tempo starts at byte 23, one earlier than on the CDJ-3000. An unknown model gets the
  // same layout.
  EXPECT_EQ(buildCdjStatusReport(kCdj2000Nxs2, s), expected);
  EXPECT_EQ(buildCdjStatusReport(kCdjUnknown, s), expected);
  EXPECT_EQ(buildCdjStatusReport(kCdj2000Nxs2, kCdjBlankStatus),
            reportOf({{1, 0x21}, {3, 0x08}, {4, 0x20}, {5, 0x01}, {6, 0x01}, {9, 0x80}}));
}

TEST(CdjStatusReport, FieldCodes) {
  // One field changed, one byte read. The lambdas capture nothing, so they convert to plain
  // function pointers.
  struct Case {
    const char* what;
    void (*change)(CdjDeckStatus&);
    size_t byte;
    uint8_t value;
  };
  // Whole BPM is cut and tenths are rounded apart from it: 99.96 gives 99 and 9.6, which rounds to
  // 10 and is clamped to 9. Tempo 4.5 is +350 %, or 35000 hundredths, and saturates at 0x7FFF.
  // Beat jump codes grow by one per doubling, with 1 beat at 8 and 16 at 12, and stay within 4 to
  // 14. A cue at -1 and one at 255 both read 0xFF, the same as no cue.
  const Case cases[] = {
      {"bpm 99.96 keeps whole 99", [](CdjDeckStatus& s) { s.bpm = 99.96; }, 22, 99},
      {"bpm 99.96 tenths clamp to 9", [](CdjDeckStatus& s) { s.bpm = 99.96; }, 21, 9},
      {"bpm 300 reads 255", [](CdjDeckStatus& s) { s.bpm = 300; }, 22, 255},
      {"bpm 300 tenths 9", [](CdjDeckStatus& s) { s.bpm = 300; }, 21, 9},
      {"bpm NaN", [](CdjDeckStatus& s) { s.bpm = NAN; }, 22, 0},
      {"tempo 4.5 low", [](CdjDeckStatus& s) { s.tempo = 4.5; }, 24, 0xFF},
      {"tempo 4.5 high", [](CdjDeckStatus& s) { s.tempo = 4.5; }, 25, 0x7F},
      {"tempo -inf", [](CdjDeckStatus& s) { s.tempo = -INFINITY; }, 25, 0x80},
      {"position 59.9996", [](CdjDeckStatus& s) { s.position = 59.9996; }, 11, 1},
      {"position 59.9996 s", [](CdjDeckStatus& s) { s.position = 59.9996; }, 12, 0},
      {"position -1", [](CdjDeckStatus& s) { s.position = -1; }, 13, 0},
      {"position inf", [](CdjDeckStatus& s) { s.position = INFINITY; }, 11, 0},
      {"position past 255 min", [](CdjDeckStatus& s) { s.position = 1e9; }, 11, 255},
      {"jump 0 beats: code 11", [](CdjDeckStatus& s) { s.beatJumpBeats = 0; }, 7, 0xB0},
      {"jump 1 beat: code 8", [](CdjDeckStatus& s) { s.beatJumpBeats = 1; }, 7, 0x80},
      {"jump 1/64 beat: code 4", [](CdjDeckStatus& s) { s.beatJumpBeats = 1.0 / 64; }, 7, 0x40},
      {"jump 1e9 beats: code 14", [](CdjDeckStatus& s) { s.beatJumpBeats = 1e9; }, 7, 0xE0},
      {"loop 0.75: 1/2 wins the tie",
       [](CdjDeckStatus& s) { s.looping = true, s.loopBeats = 0.75; }, 10, 10},
      {"loop 3", [](CdjDeckStatus& s) { s.looping = true, s.loopBeats = 3; }, 10, 13},
      {"loop 1000", [](CdjDeckStatus& s) { s.looping = true, s.loopBeats = 1000; }, 10, 21},
      {"looping lamp", [](CdjDeckStatus& s) { s.looping = true, s.loopBeats = 4; }, 3, 0xE8},
      {"cue -1 as no cue", [](CdjDeckStatus& s) { s.cueBeats = -1; }, 45, 0xFF},
      {"cue 2.5 rounds away", [](CdjDeckStatus& s) { s.cueBeats = 2.5; }, 45, 3},
      {"cue 255", [](CdjDeckStatus& s) { s.cueBeats = 255; }, 45, 255},
      {"cue 256 too far", [](CdjDeckStatus& s) { s.cueBeats = 256; }, 45, 0xFF},
      {"cue NaN", [](CdjDeckStatus& s) { s.cueBeats = NAN; }, 45, 0xFF},
      {"no cue", [](CdjDeckStatus& s) { s.hasCueBeats = false; }, 45, 0xFF},
      {"cue preview", [](CdjDeckStatus& s) { s.cuePreviewing = true; }, 2, 0xC0},
  };
  for (const Case& c : cases) {
    // A fresh copy per case, so that changes do not add up.
    CdjDeckStatus s = playingTrack();
    c.change(s);
    EXPECT_EQ(buildCdjStatusReport(kCdj3000, s)[c.byte], c.value) << c.what;
  }
}

TEST(CdjDisplayReport, Nxs) {
  CdjDeckStatus empty = kCdjBlankStatus;
  empty.syncEnabled = true;
  empty.isSyncMaster = true;
  empty.quantise = true;
  EXPECT_EQ(buildCdjStatusReport(kCdj2000Nxs, empty),
            reportOf({{0, 1}, {4, 0x04}, {5, 0x21}, {6, 0x40}, {7, 0x01}, {8, 0x03}, {11, 1}}));

  CdjDeckStatus s = playingTrack();
  s.hotCueMask = 0b1101;
  s.looping = true;
  // This display counts hundredths: 61.25 s ends in 25 and 200.5 s in 50, where the status reports
  // above use milliseconds. BPM is a whole number here.
  EXPECT_EQ(buildCdjStatusReport(kCdj2000Nxs, s), reportOf({{0, 1},
                                                            {4, 0xFC},
                                                            {5, 0x21},
                                                            {6, 0x40},
                                                            {7, 0x45},
                                                            {8, 0x05},
                                                            {11, 0xB1},
                                                            {12, 1},
                                                            {13, 1},
                                                            {14, 25},
                                                            {15, 3},
                                                            {16, 20},
                                                            {17, 50},
                                                            {20, 128}}));
  s.playing = false;
  // Byte 4 is a set of lamps. Stopping takes 0xC0 away from 0xFC and ending the loop takes 0x38
  // more, which leaves 0x04.
  EXPECT_EQ(buildCdjStatusReport(kCdj2000Nxs, s)[4], 0x3C);
  s.looping = false;
  EXPECT_EQ(buildCdjStatusReport(kCdj2000Nxs, s)[4], 0x04);
  s.bpm = std::numeric_limits<double>::quiet_NaN();
  // A BPM that is not a number reads 0.
  EXPECT_EQ(buildCdjStatusReport(kCdj2000Nxs, s)[20], 0);
}

TEST(CdjDisplayReport, Cdj850) {
  EXPECT_EQ(cdjReportLength(kCdj850), 36u);
  EXPECT_EQ(cdjReportLength(kCdj3000), 64u);
  EXPECT_EQ(buildCdjStatusReport(kCdj850, kCdjBlankStatus),
            reportOf({{0, 1}, {5, 0x20}, {6, 0x40}, {11, 0xF1}}));
  CdjDeckStatus s = playingTrack();
  s.looping = true;
  s.tempo = 0.92;
  s.bpm = 1200;
  // BPM 1200 is clamped to 999, which is 0x03E7. Tempo 0.92 is -800 hundredths, stored as two's
  // complement 0xFCE0. Both go low byte first.
  EXPECT_EQ(buildCdjStatusReport(kCdj850, s), reportOf({{0, 1},
                                                        {4, 0xB8},
                                                        {5, 0xA0},
                                                        {6, 0x40},
                                                        {11, 0xF1},
                                                        {12, 1},
                                                        {13, 1},
                                                        {14, 25},
                                                        {20, 0xE7},
                                                        {21, 0x03},
                                                        {22, 0xE0},
                                                        {23, 0xFC}}));
  s.bpm = INFINITY;
  s.tempo = 1.5;
  auto r = buildCdjStatusReport(kCdj850, s);
  EXPECT_EQ(r[20], 0);
  // +50 % is 5000 hundredths, or 0x1388.
  EXPECT_EQ(r[22], 0x88);
  EXPECT_EQ(r[23], 0x13);
  s.tempo = INFINITY;
  r = buildCdjStatusReport(kCdj850, s);
  // An infinite tempo reads 0 here, whereas the CDJ-3000 report saturates.
  EXPECT_EQ(r[22], 0);
  EXPECT_EQ(r[23], 0);
}

// Makes little-endian UTF-16 text. The letters repeat after 20 units, so with the default start
// each high byte is 0.
std::vector<uint8_t> utf16(size_t units, uint16_t unit = 'a') {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < units; ++i) {
    bytes.push_back(static_cast<uint8_t>(unit + i % 20));
    bytes.push_back(0);
  }
  return bytes;
}

TEST(CdjTextPackets, CountsAndBytes) {
  const auto sixteen = utf16(16);
  // Sixteen units fill the 32 text bytes of one packet, and a second one is still needed for the
  // ending 0 unit. The upper half of byte 2 numbers the packet from 1 and the lower half is the
  // total, so 0x12 and 0x22.
  const auto two = buildCdjTextPackets(2, sixteen.data(), sixteen.size());
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0][0], 2);
  EXPECT_EQ(two[0][1], 0x60);
  EXPECT_EQ(two[0][2], 0x12);
  EXPECT_EQ(two[1][2], 0x22);
  EXPECT_TRUE(std::equal(sixteen.begin(), sixteen.end(), two[0].begin() + 4));
  EXPECT_EQ(two[1], reportOf({{0, 2}, {1, 0x60}, {2, 0x22}}));

  const auto seventy = utf16(70);
  const auto four = buildCdjTextPackets(3, seventy.data(), seventy.size());
  // Text is cut to 63 units plus the ending 0, which is 64 units or four packets of 16. The last
  // packet starts at unit 48, so its bytes 28 and 29 hold unit 62, counted from 0, taken from
  // source byte 124.
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four[3][2], 0x44);
  EXPECT_EQ(four[3][4 + 29], 0);  // the 63rd unit's high byte
  EXPECT_EQ(four[3][4 + 28], seventy[124]);
  EXPECT_EQ(four[3][4 + 30], 0);

  auto surrogate = utf16(70);
  // Makes unit 62 the high half of a surrogate pair, 0xD83D. The cut would separate it from its
  // low half, so it is left out and the text ends one unit earlier.
  surrogate[124] = 0x3D;
  surrogate[125] = 0xD8;
  const auto cut = buildCdjTextPackets(6, surrogate.data(), surrogate.size());
  ASSERT_EQ(cut.size(), 4u);
  EXPECT_EQ(cut[3][4 + 27], 0);
  EXPECT_EQ(cut[3][4 + 28], 0);
  EXPECT_EQ(cut[3][4 + 29], 0);

  // A null pointer with length 0 still gives one packet, whose text is blank.
  const auto empty = buildCdjTextPackets(2, nullptr, 0);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0], reportOf({{0, 2}, {1, 0x40}, {2, 0x11}}));
  // The text ends at a 0 unit and at an odd last byte.
  const uint8_t stops[] = {'x', 0, 0, 0, 'y', 0, 'z'};
  const auto one = buildCdjTextPackets(2, stops, sizeof stops);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], reportOf({{0, 2}, {1, 0x40}, {2, 0x11}, {4, 'x'}}));
  // Starts at the 'y', so the three bytes are one unit and a lone 'z', which is dropped.
  const auto odd = buildCdjTextPackets(2, stops + 4, 3);
  EXPECT_EQ(odd[0], reportOf({{0, 2}, {1, 0x40}, {2, 0x11}, {4, 'y'}}));
}

TEST(CdjFragments, CountsAndFraming) {
  EXPECT_EQ(cdjFragmentCount(0), 0u);
  EXPECT_EQ(cdjFragmentCount(58), 1u);
  EXPECT_EQ(cdjFragmentCount(59), 2u);
  // A fragment carries 58 bytes, and 0x3A0000 is 58 times 65536. One fragment less gives 65535,
  // the most a 16-bit count can hold; one byte more would need another, and the function returns 0
  // instead.
  EXPECT_EQ(cdjFragmentCount(0x3A0000 - 58), 65535u);
  EXPECT_EQ(cdjFragmentCount(0x3A0000 - 57), 0u);

  std::vector<uint8_t> payload(59);
  // Bytes count from 1, so each value tells its place in the payload and none can pass for
  // padding.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i + 1);
  CdjReport r{};
  ASSERT_TRUE(buildCdjFragment(0x2F, payload.data(), payload.size(), 1, r));
  // Index 1 is sent as fragment number 2 at byte 2, with the total of 2 at byte 4. The data starts
  // at byte 6, and just the 59th byte is left for it.
  EXPECT_EQ(r, reportOf({{1, 0x2F}, {2, 2}, {4, 2}, {6, 59}}));
  ASSERT_TRUE(buildCdjFragment(0x22, payload.data(), payload.size(), 0, r));
  EXPECT_EQ(r[1], 0x22);
  EXPECT_EQ(r[2], 1);
  EXPECT_EQ(r[6], 1);
  // A full fragment reaches the last byte of the report, 6 + 58 = 64.
  EXPECT_EQ(r[63], 58);
  // The filler shows whether the refused calls below, with an index past the end, a null payload
  // or no length, write to the report.
  r.fill(0xAA);
  EXPECT_FALSE(buildCdjFragment(0x22, payload.data(), payload.size(), 2, r));
  EXPECT_FALSE(buildCdjFragment(0x22, nullptr, payload.size(), 0, r));
  EXPECT_FALSE(buildCdjFragment(0x22, payload.data(), 0, 0, r));
  EXPECT_EQ(r[0], 0xAA);
}

TEST(CdjKeyReport, FirstFiveBytesAsStored) {
  EXPECT_EQ(buildCdjKeyReport("Abm", 3), reportOf({{1, 0x41}, {2, 'A'}, {3, 'b'}, {4, 'm'}}));
  EXPECT_EQ(buildCdjKeyReport("12345678", 8),
            reportOf({{1, 0x41}, {2, '1'}, {3, '2'}, {4, '3'}, {5, '4'}, {6, '5'}}));
  // A null key is accepted even with a length of 4, and gives the header byte alone.
  EXPECT_EQ(buildCdjKeyReport(nullptr, 4), reportOf({{1, 0x41}}));
}

}  // namespace
}  // namespace zel
