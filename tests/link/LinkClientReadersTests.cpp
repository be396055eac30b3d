/*
 * Checks the client's readers for what the server sends: state and browse messages, waveform
 * frames and the flags of the pairing reply. Several inputs come from the server's own writers and
 * are read back, so both ends must agree on keys, units and byte order. Hand-written texts then
 * cover values out of range, which fall back field by field, and broken messages, which are
 * refused. A state that was read can also be moved forward in time with advance.
 */
#include "link/LinkClientReaders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "link/LinkWaveFrame.h"
#include "link/LinkWriters.h"

namespace zel {
namespace {

// A two-deck snapshot with every field away from its default.
EngineSnapshot busySnapshot() {
  EngineSnapshot s;
  s.sessionBpm = 126.5f;
  s.syncMaster = 1;
  s.quantise = true;
  s.beatJumpBeats = 32;
  s.fxStateAvailable = true;
  s.fxSelectedTarget = 1;
  s.fxTarget = 1;
  s.fxType = 4;
  s.fxSend = true;
  s.fxMix = 0.5f;
  s.fxParam = -0.25f;
  s.fxResonance = 0.75f;
  DeckSnapshot& d = s.decks[1];
  d.loadGeneration = 9;
  d.state = 2;
  d.playhead = 96000;
  d.lengthFrames = 4800000;
  d.rate = 1.5;
  d.userRate = 1.25;
  d.channelFader = 0.5f;
  d.eqLowGain = 2.0f;
  d.bpm = 128;
  d.beatPosition = 17.5;
  d.barPhase = 1.5f;
  // Bits 0 and 2 match the two nonzero times below. Slot 1 holds 0 seconds but has no bit, so it
  // reads back as -1; zero seconds could be a real position and can't stand for an empty slot.
  d.hotCueMask = 0b101;
  d.hotCueSeconds = {1.5f, 0, 3.25f, 0, 0, 0, 0, 0};
  // In frames. The deck's own 44100 Hz is used for the trip through seconds, not the 48000 Hz of
  // the state: 48000 / 44100 is about 1.088 s, and times 44100 that is 48000 again, give or take
  // rounding.
  d.mainCue = 48000;
  d.hasBeatgrid = d.isSyncMaster = d.slipEnabled = d.hasKey = d.stemsAvailable = d.stemsEnabled = true;
  d.keyShift = -3;
  d.looping = true;
  d.loopInSeconds = 2.0f;
  d.loopOutSeconds = 4.0f;
  d.slipSeconds = 3.0f;
  d.stemGains = {1.0f, 0.0f, 0.5f, 1.0f};
  d.stemQuality = 1;
  return s;
}

TEST(LinkClientReaders, StateFromTheServersWriterReadsBackFieldForField) {
  const EngineSnapshot s = busySnapshot();
  LinkDeckInfo info[2];
  // The quote, the backslash and U+2028 send the title through the writer's escaping and the
  // reader's unescaping. info[0] keeps its defaults, which are checked at the end.
  info[1] = {"Track \"two\" \\ \u2028", 44, 44100.0, 900, 8.0};
  LinkState state;
  ASSERT_TRUE(parseLinkState(writeLinkState(s, 2, "Night", info, 2, 48000.0, 1, 3), state));
  EXPECT_EQ(state.deckCount, 2);
  EXPECT_EQ(state.snapshot.activeDecks, 2);
  EXPECT_EQ(state.sessionName, "Night");
  EXPECT_EQ(state.sampleRate, 48000.0);
  EXPECT_EQ(state.focusDeck, 1);
  EXPECT_EQ(state.occupiedMask, 3);
  const EngineSnapshot& r = state.snapshot;
  EXPECT_FLOAT_EQ(r.sessionBpm, 126.5f);
  EXPECT_EQ(r.syncMaster, 1);
  EXPECT_TRUE(r.quantise);
  EXPECT_EQ(r.beatJumpBeats, 32);
  EXPECT_TRUE(r.fxStateAvailable);
  EXPECT_EQ(r.fxSelectedTarget, 1);
  EXPECT_EQ(r.fxTarget, 1);
  EXPECT_EQ(r.fxType, 4);
  EXPECT_TRUE(r.fxSend);
  EXPECT_FLOAT_EQ(r.fxParam, -0.25f);
  const DeckSnapshot& d = r.decks[1];
  const DeckSnapshot& w = s.decks[1];
  EXPECT_EQ(state.info[1].title, info[1].title);
  EXPECT_EQ(state.info[1].trackId, 44);
  EXPECT_EQ(state.info[1].sampleRate, 44100.0);
  EXPECT_EQ(state.info[1].waveColumns, 900);
  EXPECT_EQ(state.info[1].secondsAcross, 8.0);
  EXPECT_EQ(d.loadGeneration, 9u);
  EXPECT_EQ(d.state, 2);
  EXPECT_EQ(d.playhead, w.playhead);
  EXPECT_EQ(d.lengthFrames, w.lengthFrames);
  EXPECT_EQ(d.rate, 1.5);
  EXPECT_EQ(d.userRate, 1.25);
  EXPECT_FLOAT_EQ(d.channelFader, 0.5f);
  EXPECT_FLOAT_EQ(d.eqLowGain, 2.0f);
  EXPECT_FLOAT_EQ(d.bpm, 128);
  EXPECT_EQ(d.beatPosition, 17.5);
  EXPECT_EQ(d.hotCueMask, 0b101u);
  EXPECT_FLOAT_EQ(d.hotCueSeconds[0], 1.5f);
  EXPECT_FLOAT_EQ(d.hotCueSeconds[1], -1.0f);
  EXPECT_FLOAT_EQ(d.hotCueSeconds[2], 3.25f);
  EXPECT_NEAR(d.mainCue, 48000, 1e-6);  // seconds at the deck's rate, back to frames
  // Compares the flags packed into one number, so a bit lost in writing or reading shows up here.
  EXPECT_EQ(linkDeckFlags(d), linkDeckFlags(w));
  EXPECT_EQ(d.keyShift, -3);
  EXPECT_FLOAT_EQ(d.loopOutSeconds, 4.0f);
  EXPECT_FLOAT_EQ(d.slipSeconds, 3.0f);
  EXPECT_EQ(d.stemGains, w.stemGains);
  EXPECT_EQ(d.stemQuality, 1);
  // Deck 0 had no info: defaults.
  EXPECT_EQ(state.info[0].title, "");
  EXPECT_FLOAT_EQ(r.decks[0].loopInSeconds, -1.0f);
}

TEST(LinkClientReaders, StateRangesAndRefusals) {
  LinkState state;
  // A value out of range does not fail the message; its field falls back: state 7 reads as 0, cf
  // 1.5 and el -0.1 as -1, sq 4 as 0, and bj 12 as 16. The fx keys are dropped as a group: fxv is
  // 1, yet the effects read as unavailable and fxTarget as -2.
  ASSERT_TRUE(parseLinkState(
      R"({"t":"state","bj":12,"fxv":1,"fxs":3,"fxa":2,"fxt":1,"fxsend":false,"fxmix":1,"fxparam":0,"fxres":0,)"
      R"("decks":[{"i":3,"state":7,"cf":1.5,"el":-0.1,"sq":4,"lg":0},{"state":1,"i":99}]})",
      state));
  EXPECT_EQ(state.snapshot.beatJumpBeats, 16);
  EXPECT_FALSE(state.snapshot.fxStateAvailable);
  EXPECT_EQ(state.snapshot.fxTarget, -2);
  // Counts the objects in the array, so it is not one more than the highest index: the first
  // object went to deck 3 and the second was skipped.
  EXPECT_EQ(state.deckCount, 2);
  const DeckSnapshot& d = state.snapshot.decks[3];
  EXPECT_EQ(d.state, 0);
  EXPECT_FLOAT_EQ(d.channelFader, -1.0f);
  EXPECT_FLOAT_EQ(d.eqLowGain, -1.0f);
  EXPECT_EQ(d.stemQuality, 0);
  EXPECT_EQ(d.loadGeneration, 0u);
  EXPECT_EQ(state.snapshot.decks[1].state, 0);  // "i" 99 was skipped

  // Twenty objects give sixteen decks.
  std::string many = R"({"t":"state","decks":[)";
  for (int i = 0; i < 20; ++i) many += std::string(i ? "," : "") + "{\"state\":1}";
  ASSERT_TRUE(parseLinkState(many + "]}", state));
  EXPECT_EQ(state.deckCount, 16);

  // The sixteen decks read above must survive each refusal, so a caller can keep its last good
  // state.
  const LinkState kept = state;
  for (const char* bad : {R"({"t":"state"})", R"({"t":"state","decks":[{"i":0} x {"i":1}]})",
                          R"({"t":"browse","decks":[]})", R"({"t":"state","decks":[{"i":0}, {"i":1])", "",
                          R"({"t":"state","decks":)"}) {
    EXPECT_FALSE(parseLinkState(bad, state)) << bad;
    EXPECT_EQ(state.deckCount, kept.deckCount) << bad;
  }
}

TEST(LinkClientReaders, AdvanceMovesPlayingDecksOnly) {
  LinkState state;
  // Objects without "i" fill the decks by position. Half a second at 48000 Hz is 24000 frames, so
  // deck 0 goes from 0 up to 24000 and deck 1 from 48000 down to 24000. The bar phase wraps at 4:
  // at 120 bpm half a second is one beat, and 3.9 + 1 = 4.9 reads as 0.9.
  ASSERT_TRUE(parseLinkState(
      R"({"t":"state","sr":48000,"decks":[{"state":2,"pos":0,"rate":1,"f":4,"bpm":120,"bar":3.9},)"
      R"({"state":2,"pos":48000,"rate":1,"f":2048},{"state":2,"pos":100,"rate":1,"f":32768},{"state":3,"pos":5}]})",
      state));
  state.advance(0.5);
  EXPECT_EQ(state.snapshot.decks[0].playhead, 24000);
  EXPECT_NEAR(state.snapshot.decks[0].barPhase, 0.9, 1e-5);  // 3.9 + 1 beat
  EXPECT_EQ(state.snapshot.decks[1].playhead, 24000);        // reverse
  EXPECT_EQ(state.snapshot.decks[2].playhead, 100);          // jogging holds
  EXPECT_EQ(state.snapshot.decks[3].playhead, 5);            // paused
  // Set back to cross the wrap by less than a beat: 3.9 + 0.2 = 4.1, which reads as 0.1.
  state.snapshot.decks[0].barPhase = 3.9f;
  state.advance(0.1);  // 0.2 beats at 120 bpm
  EXPECT_NEAR(state.snapshot.decks[0].barPhase, 0.1, 1e-5);
  // Negative and NaN steps change nothing, so the playhead stays at 24000 + 0.1 * 48000 = 28800.
  state.advance(-1);
  state.advance(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(state.snapshot.decks[0].playhead, 28800);
}

TEST(LinkClientReaders, BrowseFromTheServersWriter) {
  LinkBrowse sent;
  sent.open = true;
  sent.path = "Crates / House";
  sent.index = 2;
  sent.count = 40;
  sent.windowStart = 1;
  sent.targetDeck = 3;
  sent.rows = {{1, 0, 4, true, "Folder", ""}, {3, 77, 0, false, "Title", "Artist · 124"}};
  LinkBrowse read;
  ASSERT_TRUE(parseLinkBrowse(writeLinkBrowse(sent), read));
  EXPECT_TRUE(read.open);
  EXPECT_FALSE(read.actions);
  EXPECT_EQ(read.path, sent.path);
  EXPECT_EQ(read.index, 2);
  EXPECT_EQ(read.count, 40);
  EXPECT_EQ(read.windowStart, 1);
  EXPECT_EQ(read.targetDeck, 3);
  ASSERT_EQ(read.rows.size(), 2u);
  EXPECT_EQ(read.rows[1].id, 77);
  EXPECT_EQ(read.rows[1].detail, "Artist · 124");
  EXPECT_TRUE(read.rows[0].flag);

  // Reads into the object filled above: an empty browse must clear the earlier rows and path, not
  // leave them mixed in.
  ASSERT_TRUE(parseLinkBrowse(writeLinkBrowse(LinkBrowse{}), read));
  EXPECT_FALSE(read.open);
  EXPECT_TRUE(read.rows.empty());
  EXPECT_TRUE(read.path.empty());
  // The message is refused unless its type is browse and open is there as a bool; the number 1
  // will not do.
  for (const char* bad : {R"({"t":"browse"})", R"({"t":"browse","open":1})", R"({"t":"state","open":true})"}) {
    EXPECT_FALSE(parseLinkBrowse(bad, read)) << bad;
  }
  // A broken rows array costs the rows but not the message. parseLinkState is stricter and refuses
  // the whole message when its decks array is broken.
  ASSERT_TRUE(parseLinkBrowse(R"({"t":"browse","open":true,"rows":[{"id":1} x]})", read));
  EXPECT_TRUE(read.rows.empty());
}

TEST(LinkClientReaders, WaveFrames) {
  const std::vector<WaveformColumn> columns(10, WaveformColumn{31, 1, 2, 3});
  const std::vector<uint8_t> frame = encodeLinkWaveFrame(15, 44, 1, columns.data(), columns.size(), 150);
  int32_t deck = 0, track = 0, count = 0, kind = 0;
  float cps = 0;
  std::vector<uint32_t> read;
  ASSERT_TRUE(parseLinkWaveFrame(frame.data(), frame.size(), deck, track, count, kind, cps, read));
  EXPECT_EQ(deck, 15);
  EXPECT_EQ(track, 44);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(cps, 150.0f);
  ASSERT_EQ(read.size(), 10u);
  // The four values of a column are packed low byte first: 31 is 0x1F at the bottom, then 1, 2 and
  // 3 going up.
  EXPECT_EQ(read[0], 0x0302011Fu);

  // Overwrites four bytes in a copy, low byte first as in the frame, so a patched frame differs
  // from the good one in a single field.
  auto patched = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> f = frame;
    for (int i = 0; i < 4; ++i) f[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    return f;
  };
  // Offset 0 holds the deck, 8 the column count and 12 the kind. Deck 16 is one past the last,
  // 0xFFFFFFFF reads as -1 when signed, and 11 columns are one more than the frame carries.
  // 0x7FFFFFFF columns of four bytes do not fit in 32 bits, so a length worked out that way would
  // wrap. The last two frames are cut to 19 and 55 bytes.
  const std::vector<std::vector<uint8_t>> bad = {
      patched(0, 16), patched(0, 0xFFFFFFFF), patched(12, 2), patched(8, 0xFFFFFFFF), patched(8, 11),
      patched(8, 0x7FFFFFFF), std::vector<uint8_t>(frame.begin(), frame.begin() + 19),
      std::vector<uint8_t>(frame.begin(), frame.begin() + 55)};
  for (const auto& f : bad) {
    EXPECT_FALSE(parseLinkWaveFrame(f.data(), f.size(), deck, track, count, kind, cps, read));
  }
  EXPECT_FALSE(parseLinkWaveFrame(nullptr, 0, deck, track, count, kind, cps, read));
}

TEST(LinkClientReaders, PairedFlagsAndTempoCancel) {
  struct Case {
    const char* text;
    bool cue, jog, tempo;
  };
  // The tempo flag is read strictly: an unknown member, a repeated one or text after the closing
  // brace turns it off, while a trailing blank does no harm. An offer needs the value 1, not 2, in
  // a paired message, not a denied one.
  const Case cases[] = {
      {R"({"t":"paired"})", false, false, false},
      {R"({"t":"paired","cueLease":1,"jogLease":1,"tempoControl":1})", true, true, true},
      {R"({"t":"paired","tempoControl":1,"cueLease":1})", true, false, true},
      {R"({"t":"paired","tempoControl":1,"x":"y"})", false, false, false},
      {R"({"t":"paired","tempoControl":1,"tempoControl":1})", false, false, false},
      {R"({"t":"paired","tempoControl":1} )", false, false, true},
      {R"({"t":"paired","tempoControl":1}x)", false, false, false},
      {R"({"t":"paired","cueLease":2,"tempoControl":2})", false, false, false},
      {R"({"t":"denied","cueLease":1,"tempoControl":1})", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pairedOffersCueLease(c.text), c.cue) << c.text;
    EXPECT_EQ(pairedOffersJogLease(c.text), c.jog) << c.text;
    EXPECT_EQ(pairedOffersTempoControl(c.text), c.tempo) << c.text;
  }
  uint32_t generation = 0;
  ASSERT_TRUE(parseLinkTempoCancel(writeLinkTempoCancel(42), generation));
  EXPECT_EQ(generation, 42u);
  // Refused in turn: a phase other than cancel, generation 0, and an extra member.
  for (const char* bad : {R"({"t":"tempoControl","p":"end","g":4})", R"({"t":"tempoControl","p":"cancel","g":0})",
                          R"({"t":"tempoControl","p":"cancel","g":4,"x":1})"}) {
    EXPECT_FALSE(parseLinkTempoCancel(bad, generation)) << bad;
  }
}

}  // namespace
}  // namespace zel
