/*
 * Checks the exact output of the link writers: JSON texts for engine state, browse listing and
 * surface actions, and the binary waveform frame. Fixed input goes through a writer and is
 * compared with a golden string, or handed to a Python JSON reader where the meaning counts more
 * than the spelling. The two-deck snapshot and its golden text belong together, so a changed
 * field, key order or number format touches both.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

#include "link/LinkWaveFrame.h"
#include "link/LinkWriters.h"
#include "support/ChildProcess.h"

namespace zel {
namespace {

using test::pythonJson;

// A default snapshot with one visible deck. Focus and mask are passed as -1, so the fd and oc keys
// are absent.
const char* kEmptyEngineState =
    R"({"t":"state","session":"","bpm":0,"master":-1,"sr":48000,"quantise":false,"bj":16,)"
    R"("fxv":1,"fxs":-2,"fxa":-2,"fxt":1,"fxsend":false,"fxmix":1,"fxparam":0,"fxres":0,)"
    R"("decks":[{"i":0,"name":"","track":0,"lg":0,"wv":0,"za":0,"sr":48000,"state":0,"pos":0,)"
    R"("len":0,"rate":1,"ur":1,"bpm":0,"beat":0,"bar":0,"cues":0,)"
    R"("ct":[-1,-1,-1,-1,-1,-1,-1,-1],"mc":0,"f":2,"ks":0,"loop":false,"li":-1,"lo":-1,"ss":-1}]})";

// The f value of the first deck adds up the bits of its seven flags that are on:
// 2+4+8+16+64+65536+131072 = 196702. The second deck has only reverse, 2048, because its keylock
// bit, 2, is off.
const char* kTwoDecksState =
    R"({"t":"state","session":"Night","fd":1,"oc":3,"bpm":128,"master":0,"sr":48000,)"
    R"("quantise":true,"bj":8,"decks":[)"
    R"({"i":0,"name":"Intro","track":42,"lg":3,"wv":3000,"za":6,"sr":44100,"state":2,)"
    R"("pos":88200,"len":441000,"rate":1.5,"ur":1.25,"cf":0.75,"el":1,"bpm":128,"beat":32.5,)"
    R"("bar":0.5,"cues":5,"ct":[1.5,-1,4,-1,-1,-1,-1,-1],"mc":0.5,"f":196702,)"
    R"("sg":[1,0.5,0,1],"sq":1,"ks":-2,"loop":true,"li":2,"lo":4,"ss":-1},)"
    R"({"i":1,"name":"","track":0,"lg":7,"wv":0,"za":0,"sr":48000,"state":2,"pos":1000,)"
    R"("len":96000,"rate":1,"ur":1,"bpm":0,"beat":0,"bar":0,"cues":0,)"
    R"("ct":[-1,-1,-1,-1,-1,-1,-1,-1],"mc":1,"f":2048,"ks":0,"loop":false,"li":-1,"lo":-1,)"
    R"("ss":1.25}]})";

EngineSnapshot twoPlayingDecks() {
  EngineSnapshot s;
  s.sessionBpm = 128;
  s.syncMaster = 0;
  s.quantise = true;
  s.beatJumpBeats = 8;
  s.fxStateAvailable = false;
  DeckSnapshot& a = s.decks[0];
  a.loadGeneration = 3;
  a.state = 2;
  a.playhead = 88200;
  a.lengthFrames = 441000;
  a.rate = 1.5;
  a.userRate = 1.25;
  a.channelFader = 0.75f;
  a.eqLowGain = 1;
  a.bpm = 128;
  a.beatPosition = 32.5;
  a.barPhase = 0.5f;
  a.hotCueMask = 0b101;
  // Slot 1 holds 7 but its mask bit is clear, so the text shows -1 there: 0b101 lets only slots 0
  // and 2 through.
  a.hotCueSeconds = {1.5f, 7, 4};
  // Written in seconds at the track's own rate: 22050 / 44100 = 0.5.
  a.mainCue = 22050;
  a.looping = true;
  a.loopInSeconds = 2;
  a.loopOutSeconds = 4;
  a.hasBeatgrid = a.syncEnabled = a.isSyncMaster = true;
  a.stemsAvailable = a.stemsEnabled = true;
  a.stemGains = {1, 0.5f, 0, 1};
  a.stemQuality = 1;
  a.keyShift = -2;
  DeckSnapshot& b = s.decks[1];
  b.loadGeneration = 7;
  b.state = 2;
  b.playhead = 1000;
  b.lengthFrames = 96000;
  // JSON has no infinity, so the el key is left out of this deck.
  b.eqLowGain = INFINITY;
  b.mainCue = 48000;
  b.keylock = false;
  b.reverse = true;
  b.slipSeconds = 1.25f;
  return s;
}

std::string twoDecksText() {
  LinkDeckInfo info;
  info.title = "Intro";
  info.trackId = 42;
  info.sampleRate = 44100;
  info.waveColumns = 3000;
  info.secondsAcross = 6;
  // One info for two decks: the second deck falls back to the 48000 passed here, which turns its
  // main cue of 48000 frames into 1 second.
  return writeLinkState(twoPlayingDecks(), 2, "Night", &info, 1, 48000, 1, 3);
}

TEST(LinkStateWriterTest, GoldenTexts) {
  EXPECT_EQ(writeLinkState(EngineSnapshot{}, 1, "", nullptr, 0, 48000, -1, -1), kEmptyEngineState);
  EXPECT_EQ(twoDecksText(), kTwoDecksState);
}

TEST(LinkStateWriterTest, SameTextUnderAGermanLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string that the returned pointer
  // refers to.
  const std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale (locales-all)";
  const std::string text = twoDecksText();
  // Restored before the comparison, since the locale belongs to the whole process and later tests
  // would inherit it.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(text, kTwoDecksState);
}

TEST(LinkStateWriterTest, DeckCountClampsAndFocusAndMaskAreConditional) {
  struct Case {
    int visible;
    int focus;
    int64_t mask;
    const char* expression;
    const char* result;
  };
  // The deck count is held to 0..16, so 20 gives 16 and -4 gives 0. A focus of 16 is past the last
  // deck and is dropped with its key, while a mask of 0 is a real value and is written, unlike -1.
  const Case cases[] = {
      {3, -1, -1, "[d['i'] for d in m['decks']]", "[0, 1, 2]"},
      {20, -1, -1, "len(m['decks'])", "16"},
      {-4, -1, -1, "len(m['decks'])", "0"},
      {1, 16, -1, "'fd' in m, 'oc' in m", "(False, False)"},
      {1, 15, 0, "m['fd'], m['oc']", "(15, 0)"},
  };
  for (const Case& c : cases) {
    const std::string text =
        writeLinkState(EngineSnapshot{}, c.visible, "", nullptr, 0, 48000, c.focus, c.mask);
    const auto parsed = pythonJson(text, c.expression);
    ASSERT_EQ(parsed.exitCode, 0) << text;
    EXPECT_EQ(parsed.output, c.result);
  }
}

TEST(LinkStateWriterTest, PythonReadsTheGoldenTextsAndAHostileSessionName) {
  const auto two = pythonJson(kTwoDecksState, "m['decks'][0]['f'], m['decks'][1]['mc']");
  ASSERT_EQ(two.exitCode, 0);
  EXPECT_EQ(two.output, "(196702, 1)");
  ASSERT_EQ(pythonJson(kEmptyEngineState, "m['t']").output, "state");

  // A control byte, a quote, a backslash, a newline, U+2028 and a byte that is not UTF-8. The
  // reader prints hex so that none of them can upset the comparison of its output.
  const std::string name = "A\x01\"\\\n\xE2\x80\xA8\xFF";
  const std::string text = writeLinkState(EngineSnapshot{}, 0, name, nullptr, 0, 48000, -1, -1);
  const auto parsed = pythonJson(text, "m['session'].encode('utf-8').hex()");
  ASSERT_EQ(parsed.exitCode, 0) << text;
  EXPECT_EQ(parsed.output, "4101225c0ae280a8efbfbd");  // the bad byte became U+FFFD
}

TEST(LinkBrowseWriterTest, ClosedOpenAndActions) {
  LinkBrowse browse;
  EXPECT_EQ(writeLinkBrowse(browse), R"({"t":"browse","open":false})");
  browse.actions = true;
  browse.path = "USB/House";
  browse.index = 2;
  browse.count = 40;
  browse.windowStart = 1;
  browse.targetDeck = 3;
  browse.rows.push_back({3, 17, 0, false, "Track \"A\"", "Artist"});
  browse.rows.push_back({1, 0, 4, true, "Folder", "9 tracks"});
  const std::string text = writeLinkBrowse(browse);
  EXPECT_EQ(text, R"({"t":"browse","open":false,"actions":true,"path":"USB/House","i":2,"n":40,)"
                  R"("from":1,"deck":3,"rows":[{"k":3,"id":17,"p":0,"f":false,"t":"Track \"A\"",)"
                  R"("d":"Artist"},{"k":1,"id":0,"p":4,"f":true,"t":"Folder","d":"9 tracks"}]})");
  EXPECT_EQ(pythonJson(text, "m['rows'][0]['t']").output, "Track \"A\"");
}

TEST(LinkSurfaceWriterTest, CommandsBrowseActionsAndCancel) {
  EXPECT_EQ(writeLinkCommand(6, 2, 1.0 / 3), R"({"t":"cmd","c":6,"d":2,"v":0.333333})");
  EXPECT_EQ(writeLinkPick(4, 1), R"({"t":"pick","i":4,"d":1})");
  EXPECT_EQ(writeLinkLoad(99, 0), R"({"t":"load","id":99,"d":0})");
  EXPECT_EQ(writeLinkSelect(0, 15), R"({"t":"select","i":0,"d":15})");
  EXPECT_EQ(writeLinkTempoCancel(4294967295u),
            R"({"t":"tempoControl","p":"cancel","g":4294967295})");
}

TEST(LinkWaveFrameTest, HeaderIsTwentyLittleEndianBytes) {
  const WaveformColumn columns[2] = {{31, 7, 0, 3}, {1, 2, 3, 4}};
  const auto frame = encodeLinkWaveFrame(5, 258, LinkWaveFrame::kOverview, columns, 2, 150);
  ASSERT_EQ(frame.size(), 28u);
  // Four 32-bit fields: deck 5, track 258 (2 + 1 * 256), count 2, kind 1. The rate follows as a
  // float at offset 16.
  const std::vector<uint8_t> header = {5, 0, 0, 0, 2, 1, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_TRUE(std::equal(header.begin(), header.end(), frame.begin()));
  float rate = 0;
  std::memcpy(&rate, frame.data() + 16, 4);
  EXPECT_EQ(rate, 150.0f);
  EXPECT_EQ(frame[20], 31);
  EXPECT_EQ(frame[27], 4);
  // No columns, by null pointer or by zero count, gives no bytes at all, not even a header.
  EXPECT_TRUE(encodeLinkWaveFrame(0, 1, 0, nullptr, 5, 150).empty());
  EXPECT_TRUE(encodeLinkWaveFrame(0, 1, 0, columns, 0, 150).empty());
}

}  // namespace
}  // namespace zel
