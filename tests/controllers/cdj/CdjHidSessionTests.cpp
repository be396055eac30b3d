/*
 * Feeds hand-built input reports to the two CDJ parsers and compares the events they return. Both
 * parsers work on differences: a session keeps the previous report, the first report mainly fills
 * it, and later ones yield events for what has changed. A test therefore usually sends a neutral
 * report first and then modifies the same report object. Status reports and legacy reports have
 * different layouts, and within a layout the meaning of some bits depends on the model.
 */
#include <gtest/gtest.h>

#include <vector>

#include "controllers/cdj/CdjHidSession.h"
#include "controllers/cdj/CdjTestReports.h"

namespace zel {
namespace {

using test::CdjReportBytes;
using test::Ev;
using test::legacyInput;
using test::statusInput;

// Holds one session across calls, so the order of calls within a test matters. The capacity passed
// to status() must not exceed the 64 elements of its array; dt is the time since the previous
// report in seconds.
struct Parser {
  CdjHidSession session;
  explicit Parser(CdjHidModel model) { session.model = model; }

  std::vector<Ev> status(const CdjReportBytes& r, size_t capacity = 48) {
    CdjHidEvent events[64];
    return test::evs(events, parseCdjStatusInput(session, r.data(), r.size(), events, capacity));
  }
  std::vector<Ev> legacy(const CdjReportBytes& r, double dt = 0.01) {
    CdjHidEvent events[24];
    return test::evs(events, parseCdjLegacyInput(session, r.data(), events, 24, dt));
  }
};

TEST(CdjStatusInput, FirstReportOnlyPrimesWithTempoJogAndNeedle) {
  Parser p(kCdj3000);
  auto r = statusInput();
  r.bytes[0] = 0x30;
  // Buttons already down and a browse counter already at 5 yield nothing, since there is no
  // earlier report to compare them with. Positions are absolute and are reported at once: jog 1500
  // / 1000 = 1.5 and needle 599 / 599 = 1.0.
  r.set(2, 7).set(15, 7).u16(19, 5).u16(25, 1500).set(4, 6).set(4, 5).set(4, 0).u16(27, 599);
  EXPECT_EQ(p.status(r), (std::vector<Ev>{{CDJ_TEMPO, true, 1.0, 2},
                                          {CDJ_NEEDLE_SEARCH, true, 1.0, 2},
                                          {CDJ_JOG, false, 1.5, 2}}));
  // Nothing moved: silence.
  EXPECT_EQ(p.status(r), (std::vector<Ev>{{CDJ_JOG, false, 1.5, 2}}));
  // The stop is reported once as 0.0; a jog that stays at rest is then silent, whereas a turning
  // one repeats its speed with each report.
  r.u16(25, 0);
  EXPECT_EQ(p.status(r), (std::vector<Ev>{{CDJ_JOG, false, 0.0, 2}}));
  EXPECT_TRUE(p.status(r).empty());
}

TEST(CdjStatusInput, EventsComeInTheFixedOrder) {
  Parser p(kCdj2000Nxs2);
  auto r = statusInput();
  p.status(r);
  // Bits are named by byte and bit. An unmapped bit is reported as byte * 8 + bit, so bit 0 of
  // byte 10 gives 80. Pads count down from bit 7, so with bit 2 of byte 6 held, bits 7 and 0 of
  // byte 15 focus decks 0 and 7.
  r.set(2, 7).set(2, 2).set(3, 5).set(4, 1).set(5, 7).set(5, 2).set(6, 5);
  r.set(8, 7).set(8, 2).set(9, 4).set(9, 3).set(13, 7).set(14, 7).set(13, 6);
  r.set(6, 2).set(7, 7).set(15, 7).set(15, 0).set(10, 0).u16(19, 3).u16(21, 1500);
  r.set(4, 0).u16(27, 300);
  const std::vector<Ev> expected = {
      {CDJ_PLAY_PAUSE, true, 0},
      {CDJ_LOOP_HALVE, true, 0},
      {CDJ_RELOOP_EXIT, true, 0},
      {CDJ_TEMPO_RESET, true, 0},
      {CDJ_LIBRARY_VIEW, true, 0},
      {CDJ_BROWSE_BACK, true, 0},
      {CDJ_SLIP_REVERSE, true, 0},
      {CDJ_BEAT_LOOP, true, 32},
      {CDJ_BEAT_LOOP, true, 1},
      {CDJ_BEAT_LOOP, true, 0.25},
      {CDJ_BEAT_LOOP, true, 0.5},
      {CDJ_BEAT_JUMP_POPOVER, true, 1},
      {CDJ_BEAT_JUMP_POPOVER, true, -1},
      {CDJ_BEAT_JUMP_POPOVER, true, 2},
      {CDJ_CALL_DELETE, true, 0},
      {CDJ_BEAT_JUMP_INTERVAL, true, 1},
      {CDJ_FOCUS_DECK, true, 0},
      {CDJ_FOCUS_DECK, true, 7},
      {CDJ_UNMAPPED_BIT, true, 80},
      {CDJ_BROWSE_TURN, true, 3},
      {CDJ_TEMPO, true, 1.1},
      {CDJ_NEEDLE_SEARCH, true, 300.0 / 599},
  };
  EXPECT_EQ(p.status(r), expected);
}

TEST(CdjStatusInput, TheCdj3000ReadsTrackSearchBackWhereOthersHalveLoops) {
  Parser cdj3000(kCdj3000);
  auto r = statusInput();
  cdj3000.status(r);
  // This same bit yields CDJ_LOOP_HALVE for kCdj2000Nxs2 in the test above.
  r.set(2, 2);
  EXPECT_EQ(cdj3000.status(r), (std::vector<Ev>{{CDJ_TRACK_SEARCH_BACK, true, 0}}));
}

TEST(CdjStatusInput, CountersAndEdges) {
  Parser p(kCdj3000);
  auto r = statusInput();
  // The browse counter is 16 bits wide and wraps: from 0xFFFF to 1 is a turn of +2, not a large
  // step backwards.
  r.u16(19, 0xFFFF);
  p.status(r);
  r.u16(19, 1);
  EXPECT_EQ(p.status(r), (std::vector<Ev>{{CDJ_BROWSE_TURN, true, 2}}));
  // A held beat jump fires once, on the rising edge.
  r.set(7, 6);
  EXPECT_EQ(p.status(r), (std::vector<Ev>{{CDJ_BEAT_JUMP, true, -1}}));
  EXPECT_TRUE(p.status(r).empty());
  EXPECT_TRUE(p.status(r).empty());
  r.clear(7, 6);
  EXPECT_TRUE(p.status(r).empty());

  struct Case {
    int raw;
    double value;
  };
  // The factor is 1 + raw / 10000, limited to 0.9 through 1.1: 500 gives 1.05, while 1500 would
  // give 1.15 and is cut to 1.1. Neighbouring cases have different results because an unchanged
  // tempo yields no event.
  for (const Case c :
       {Case{-1500, 0.9}, Case{1500, 1.1}, Case{500, 1.05}, Case{-1000, 0.9}, Case{-500, 0.95}}) {
    r.u16(21, c.raw);
    const auto events = p.status(r);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_DOUBLE_EQ(events[0].value, c.value) << c.raw;
  }
}

TEST(CdjStatusInput, AnUnmappedBitIsReportedOncePerAttachment) {
  Parser p(kCdj3000);
  auto r = statusInput();
  p.status(r);
  // 10 * 8 + 3 = 83 and 40 * 8 + 7 = 327. The 16-bit fields at 17 and 23 change completely yet
  // report no unmapped bits.
  r.set(10, 3).set(40, 7).u16(17, 0xFFFF).u16(23, 0xFFFF);
  EXPECT_EQ(p.status(r),
            (std::vector<Ev>{{CDJ_UNMAPPED_BIT, true, 83}, {CDJ_UNMAPPED_BIT, true, 327}}));
  r.clear(10, 3);
  EXPECT_TRUE(p.status(r).empty());
  resetCdjHidSession(p.session);
  // This report primes the session again, so the bit set next is a real rising edge. It stays
  // silent because the record of reported bits survives the reset.
  p.status(r);
  r.set(10, 3);
  EXPECT_TRUE(p.status(r).empty());
}

TEST(CdjStatusInput, ShortReportsAndNoRoomChangeNothing) {
  Parser p(kCdj3000);
  // The needle position occupies bytes 27 and 28, so 29 bytes are the least that can be parsed. A
  // report of 28 is ignored and does not prime the session.
  auto r = statusInput(28);
  EXPECT_TRUE(p.status(r).empty());
  EXPECT_FALSE(p.session.havePrevious);
  auto full = statusInput(29);
  p.status(full);
  full.set(2, 7);
  // With no room for events the report is not stored either, so the press is still pending for the
  // next call. A null array is treated the same way.
  EXPECT_TRUE(p.status(full, 0).empty());
  EXPECT_EQ(p.session.previous[2], 0);
  EXPECT_EQ(parseCdjStatusInput(p.session, full.data(), full.size(), nullptr, 8), 0u);
  // A full array drops events but the state still moves.
  full.set(2, 6).set(2, 5);
  // Three bits of byte 2 have risen but there is room for two events. The report is stored all the
  // same, so the dropped event does not turn up in the next call.
  EXPECT_EQ(p.status(full, 2).size(), 2u);
  EXPECT_TRUE(p.status(full).empty());
}

TEST(CdjStatusInput, FocusPadsSwallowTheirReleases) {
  Parser p(kCdj3000);
  auto r = statusInput();
  p.status(r);
  r.set(6, 2);
  p.status(r);
  // The pad is pressed while bit 2 of byte 6 is held, so it selects a deck instead of a hot cue:
  // bit 5 gives 7 - 5 = 2.
  r.set(15, 5);
  EXPECT_EQ(p.status(r), (std::vector<Ev>{{CDJ_FOCUS_DECK, true, 2}}));
  r.clear(6, 2);
  p.status(r);
  // The modifier is already up when the pad is let go. The parser must remember how the press was
  // used, or it would send a hot cue release without a press.
  r.clear(15, 5);
  EXPECT_TRUE(p.status(r).empty());
  r.set(15, 5);
  EXPECT_EQ(p.status(r), (std::vector<Ev>{{CDJ_HOT_CUE, true, 2}}));
  r.clear(15, 5);
  EXPECT_EQ(p.status(r), (std::vector<Ev>{{CDJ_HOT_CUE, false, 2}}));
}

TEST(CdjLegacyInput, EventsComeInTheFixedOrderPerModel) {
  Parser nxs(kCdj2000Nxs);
  auto r = legacyInput();
  nxs.legacy(r);
  r.set(0, 7).set(0, 2).set(1, 5).set(3, 3).set(3, 4).set(3, 2).set(6, 1).set(6, 2).set(6, 4);
  r.set(3, 6).set(3, 5).u16(10, 2).set(5, 7).u16(12, 500).set(7, 7).set(7, 6).u16(16, 2500);
  EXPECT_EQ(nxs.legacy(r), (std::vector<Ev>{{CDJ_PLAY_PAUSE, true, 0},
                                            {CDJ_TRACK_SEARCH_BACK, true, 0},
                                            {CDJ_RELOOP_EXIT, true, 0},
                                            {CDJ_KEYLOCK, true, 0},
                                            {CDJ_MASTER, true, 0},
                                            {CDJ_SLIP, true, 0},
                                            {CDJ_SYNC, true, 0},
                                            {CDJ_QUANTISE, true, 0},
                                            {CDJ_BROWSE_BACK, true, 0},
                                            {CDJ_BROWSE_TURN, true, 2},
                                            {CDJ_BROWSE_PRESS, true, 0},
                                            {CDJ_HOT_CUE, true, 0},
                                            {CDJ_TEMPO, true, 1.05},
                                            {CDJ_JOG, false, 2.5}}));

  Parser cdj850(kCdj850);
  auto s = legacyInput();
  cdj850.legacy(s);
  // The tempo field has the opposite sign here: raw 500 gives 0.95, where kCdj2000Nxs above gives
  // 1.05.
  s.set(3, 2).set(7, 5).set(3, 3).set(4, 4).u16(12, 500);
  EXPECT_EQ(cdj850.legacy(s), (std::vector<Ev>{{CDJ_KEYLOCK, true, 0},
                                               {CDJ_TEMPO_RESET, true, 0},
                                               {CDJ_JOG_TOUCH, true, 0},
                                               {CDJ_HOT_CUE, true, 0},
                                               {CDJ_TEMPO, true, 0.95}}));
}

TEST(CdjLegacyInput, TheCdj850HidesBrowseBitsAroundTrackSearch) {
  for (const CdjHidModel model : {kCdj850, kCdj2000Nxs}) {
    Parser p(model);
    auto r = legacyInput();
    p.legacy(r);
    r.set(0, 3).set(3, 6);
    std::vector<Ev> expected = {{CDJ_TRACK_SEARCH_FORWARD, true, 0}};
    if (model == kCdj2000Nxs) expected.push_back({CDJ_BROWSE_BACK, true, 0});
    EXPECT_EQ(p.legacy(r), expected);
    // The browse bit is still down when track search ends. For kCdj850 it must not now appear as a
    // fresh press, so both models report just the track search release.
    r.clear(0, 3);
    expected = {{CDJ_TRACK_SEARCH_FORWARD, false, 0}};
    EXPECT_EQ(p.legacy(r), expected);
    r.clear(3, 6);
    // The release is reported for both models, including kCdj850, whose press was hidden.
    EXPECT_EQ(p.legacy(r), (std::vector<Ev>{{CDJ_BROWSE_BACK, false, 0}}));
  }
}

TEST(CdjLegacyInput, NxsJogStopsOnce) {
  Parser p(kCdj2000Nxs);
  auto r = legacyInput();
  // Raw 5000 would be a speed of 5.0 and is limited to 4.0. Bit 6 of byte 7 gives the direction:
  // once it is cleared below, raw 800 reads as -0.8.
  r.set(7, 7).set(7, 6).u16(16, 5000);
  EXPECT_TRUE(p.legacy(r).empty());
  EXPECT_EQ(p.legacy(r), (std::vector<Ev>{{CDJ_JOG, false, 4.0}}));
  r.clear(7, 6).u16(16, 800);
  EXPECT_EQ(p.legacy(r), (std::vector<Ev>{{CDJ_JOG, false, -0.8}}));
  r.u16(16, 0);
  EXPECT_EQ(p.legacy(r), (std::vector<Ev>{{CDJ_JOG, false, 0.0}}));
  EXPECT_TRUE(p.legacy(r).empty());
}

TEST(CdjLegacyInput, Cdj850JogSpeedFromCounterAndTime) {
  Parser p(kCdj850);
  auto r = legacyInput();
  r.u16(14, 100);
  EXPECT_TRUE(p.legacy(r).empty());
  // The counter moves by 341 in 0.1 s. At about 3413.33 counts per second for normal speed, that
  // is roughly 0.999.
  r.u16(14, 100 + 341).set(7, 5);
  auto events = p.legacy(r, 0.1);
  ASSERT_EQ(events.size(), 2u);  // jog touch, then jog
  EXPECT_EQ(events[1].kind, CDJ_JOG);
  EXPECT_TRUE(events[1].pressed);
  EXPECT_NEAR(events[1].value, 341 / (0.1 * 3413.3333333333335), 1e-12);
  // A jump of 9000 is out of range: speed 0, not a clamped speed.
  r.u16(14, 100 + 341 + 9000);
  EXPECT_EQ(p.legacy(r, 0.1), (std::vector<Ev>{{CDJ_JOG, true, 0.0}}));
  // A fast turn clamps; a late report reads as stopped.
  r.u16(14, 100 + 341 + 9000 - 8000);
  // -8000 counts in 0.1 s would be about -23.4 and is limited to -4.0.
  EXPECT_EQ(p.legacy(r, 0.1), (std::vector<Ev>{{CDJ_JOG, true, -4.0}}));
  r.u16(14, 100);
  // 1441 to 100 in 0.3 s would work out at about -1.31, but after so long a gap the speed counts
  // as 0. The stop is then not repeated.
  EXPECT_EQ(p.legacy(r, 0.3), (std::vector<Ev>{{CDJ_JOG, true, 0.0}}));
  EXPECT_TRUE(p.legacy(r, 0.1).empty());
}

TEST(CdjLegacyInput, ResetPrimesAgain) {
  Parser p(kCdj2000Nxs);
  auto r = legacyInput();
  p.legacy(r);
  r.set(0, 6);
  EXPECT_EQ(p.legacy(r).size(), 1u);
  resetCdjHidSession(p.session);
  // The button is let go after the reset. No release is sent, because the report that held the
  // press has been forgotten.
  r.clear(0, 6);
  EXPECT_TRUE(p.legacy(r).empty());
  EXPECT_TRUE(p.session.havePrevious);
}

}  // namespace
}  // namespace zel
