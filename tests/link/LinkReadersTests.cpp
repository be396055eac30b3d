/*
 * Hands literal JSON texts to the parseLink readers and checks both the verdict and the values
 * they fill in. Most tests walk a table with one message per row and parse it into a newly made
 * output object, so nothing can leak from one row into the next. Where the loop compares only
 * verdicts, a later parse of one good message checks its fields. The last test takes whole
 * fixtures, damages them, and asks only that whatever is still accepted lies within range.
 */
#include <gtest/gtest.h>

#include <string>

#include "link/LinkReaders.h"
#include "tests/link/LinkFixtures.h"

namespace zel {
namespace {

// A hello needs a pair or a key, and whichever is present must be a string. An empty pair still
// counts as present, while {"t":"hello"} alone is refused. "0427" has to keep its leading zero, so
// the code travels as text and the number 427 is refused. A pair of 257 characters is too long.
TEST(LinkReadersTest, Hello) {
  // text is a std::string because the 257-character row is put together at run time; the expected
  // values can stay literals.
  struct Case {
    std::string text;
    bool read;
    const char* code;
    const char* key;
  };
  const Case cases[] = {
      {R"({"t":"hello","pair":"0427"})", true, "0427", ""},
      {R"({"pair":"","t":"hello"})", true, "", ""},
      {R"({"t":"hello","key":"0123456789abcdef0123456789abcdef"})", true, "",
       "0123456789abcdef0123456789abcdef"},
      {R"({"t":"hello","pair":"0427","key":"k"})", true, "0427", "k"},
      {R"({"t":"hello"})", false, "", ""},
      {R"({"t":"hello","pair":427})", false, "", ""},
      {R"({"t":"hello","key":1})", false, "", ""},
      {R"({"t":"cmd","pair":"0427"})", false, "", ""},
      {"{\"t\":\"hello\",\"pair\":\"" + std::string(257, '1') + "\"}", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string code, key;
    EXPECT_EQ(parseLinkHello(c.text, code, key), c.read) << c.text;
    // After a refusal the outputs are not compared, so callers must not rely on what code and key
    // hold then.
    if (!c.read) continue;
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_EQ(key, c.key) << c.text;
  }
}

// Numbers here may have fractions and are cut toward zero: c 6.9 becomes 6, d 15.7 becomes 15 and
// d -0.5 becomes 0. A missing d reads as -1 and a missing v as 0, but c is required. 1e400 is
// refused because it overflows a double to infinity.
TEST(LinkReadersTest, CommandRangesAndRefusedKinds) {
  struct Case {
    const char* text;
    bool ok;
    int kind;
    int deck;
    double value;
  };
  const Case cases[] = {
      {R"({"t":"cmd","c":3,"d":0,"v":1})", true, 3, 0, 1},
      {R"({"t":"cmd","c":61})", true, 61, -1, 0},
      {R"({"t":"cmd","c":65})", false, 0, 0, 0},
      {R"({"t":"cmd","c":-0.5})", false, 0, 0, 0},
      {R"({"t":"cmd","c":6.9,"d":15.7,"v":-2.5})", true, 6, 15, -2.5},
      {R"({"t":"cmd","c":3,"d":-1})", true, 3, -1, 0},
      {R"({"t":"cmd","c":3,"d":16})", false, 0, 0, 0},
      {R"({"t":"cmd","c":3,"d":-2})", false, 0, 0, 0},
      {R"({"t":"cmd","c":3,"d":-0.5})", true, 3, 0, 0},
      {R"({"t":"cmd","c":6,"v":nan})", false, 0, 0, 0},
      {R"({"t":"cmd","c":6,"v":1e400})", false, 0, 0, 0},
      {R"({"t":"cmd","c":6,"v":1e5x})", true, 6, -1, 1e5},  // strtod reads the number
      {R"({"t":"cmd","c":inf})", false, 0, 0, 0},
      {R"({"t":"cmd","d":1})", false, 0, 0, 0},
      {R"({"t":"cmdx","c":3})", false, 0, 0, 0},
      // Kinds only the engine's own producers post.
      {R"({"t":"cmd","c":0})", false, 0, 0, 0},
      {R"({"t":"cmd","c":1,"d":0})", false, 0, 0, 0},
      {R"({"t":"cmd","c":2,"d":0})", false, 0, 0, 0},
      {R"({"t":"cmd","c":51,"d":0})", false, 0, 0, 0},
      {R"({"t":"cmd","c":57,"d":0})", false, 0, 0, 0},
      {R"({"t":"cmd","c":62,"d":0})", false, 0, 0, 0},
      {R"({"t":"cmd","c":64,"d":0})", false, 0, 0, 0},
      // Mixer and effect settings still pass.
      {R"({"t":"cmd","c":27,"d":-1,"v":1})", true, 27, -1, 1},
      {R"({"t":"cmd","c":31,"v":4})", true, 31, -1, 4},
      {R"({"t":"cmd","c":32})", true, 32, -1, 0},
      {R"({"t":"cmd","c":14,"v":0.8})", true, 14, -1, 0.8},
  };
  for (const Case& c : cases) {
    LinkIntent intent;
    EXPECT_EQ(parseLinkCommand(c.text, intent), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(intent.kind, c.kind) << c.text;
    EXPECT_EQ(intent.deck, c.deck) << c.text;
    // Exact comparison of doubles works because the text and the literal in the row spell the same
    // decimal, which gives the same double on both sides.
    EXPECT_EQ(intent.value, c.value) << c.text;
  }
}

// Unlike commands, browse actions take whole numbers only: an id of 2.5 or a deck of 1.5 is
// refused instead of being cut. The index may reach 2147483647, the largest 32-bit int, and an id
// one above that is refused. pick and select need i, load needs an id above 0, and a missing d is
// refused too.
TEST(LinkReadersTest, BrowseActions) {
  // The defaults let a refused row stop after false, and they are also the values expected of a
  // field that the message kind does not carry.
  struct Case {
    const char* text;
    bool ok;
    int kind = 0;
    int index = 0;
    int trackId = 0;
    int deck = 0;
  };
  const Case cases[] = {
      {R"({"t":"pick","i":0,"d":0})", true, LinkBrowseAction::kPick, 0, 0, 0},
      {R"({"t":"select","i":2147483647,"d":15})", true, LinkBrowseAction::kSelect, 2147483647, 0,
       15},
      {R"({"t":"load","id":7,"d":3})", true, LinkBrowseAction::kLoad, 0, 7, 3},
      {R"({"t":"load","id":0,"d":3})", false},
      {R"({"t":"load","id":2.5,"d":3})", false},
      {R"({"t":"load","id":2147483648,"d":3})", false},
      {R"({"t":"pick","i":1,"d":16})", false},
      {R"({"t":"pick","i":1,"d":1.5})", false},
      {R"({"t":"pick","i":-1,"d":1})", false},
      {R"({"t":"pick","i":1})", false},
      {R"({"t":"pick","d":1})", false},
      {R"({"t":"pick","i":nan,"d":1})", false},
      {R"({"t":"pick","i":1e300,"d":1})", false},
      {R"({"t":"select","i":1,"d":true})", false},
  };
  for (const Case& c : cases) {
    LinkBrowseAction action;
    EXPECT_EQ(parseLinkBrowseAction(c.text, action), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(action.kind, c.kind) << c.text;
    EXPECT_EQ(action.index, c.index) << c.text;
    EXPECT_EQ(action.trackId, c.trackId) << c.text;
    EXPECT_EQ(action.deck, c.deck) << c.text;
  }
}

// Two verdicts are kept apart. The reader succeeds once phase and generation can be read;
// beginValid says whether the rest of a begin is usable. A begin with deck 16 therefore returns
// true with beginValid false, so the caller still learns its generation. The generation must be a
// plain whole number above 0: 7.0, "7" and 0 fail.
TEST(LinkReadersTest, CueLeases) {
  struct Case {
    const char* text;
    bool ok;
    bool beginValid;
  };
  const Case cases[] = {
      {R"({"t":"cueLease","p":"begin","g":7,"d":15,"id":1,"lg":4294967295})", true, true},
      {R"({"t":"cueLease","p":"renew","g":7})", true, false},
      {R"({"t":"cueLease","p":"begin","g":7,"d":16,"id":1,"lg":1})", true, false},
      {R"({"t":"cueLease","p":"begin","g":7,"d":1,"id":0,"lg":1})", true, false},
      {R"({"t":"cueLease","p":"begin","g":7,"d":1,"id":1})", true, false},
      {R"({"t":"cueLease","p":"end","g":7.0})", false, false},
      {R"({"t":"cueLease","p":"end","g":"7"})", false, false},
      {R"({"t":"cueLease","p":"end","g":0})", false, false},
      {R"({"t":"cueLease","g":3})", false, false},
  };
  for (const Case& c : cases) {
    LinkCueLeaseMessage message;
    EXPECT_EQ(parseLinkCueLease(c.text, message), c.ok) << c.text;
    // Compared for refused rows as well, so beginValid has to be false after a failed parse.
    EXPECT_EQ(message.beginValid, c.beginValid) << c.text;
  }
}

// Each phase has an exact set of keys. A begin without touch, with an extra v or with d given
// twice is refused, and so is a renew with an unknown x. A sample's v may be 4 or -4 but not 4.01,
// and a generation written 01 is no valid number.
TEST(LinkReadersTest, JogLeasesStrictKeySets) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"t":"jogLease","p":"begin","g":1,"d":2,"id":3,"lg":4,"touch":true})", true},
      {R"({"t":"jogLease","p":"sample","g":1,"n":2,"v":4})", true},
      {R"({"t":"jogLease","p":"sample","g":1,"n":2,"v":-4})", true},
      {R"({"t":"jogLease","p":"sample","g":1,"n":2,"v":4.01})", false},
      {R"({"t":"jogLease","p":"renew","g":1})", true},
      {R"({"t":"jogLease","p":"end","g":1})", true},
      {R"({"t":"jogLease","p":"begin","g":1,"d":2,"id":3,"lg":4})", false},
      {R"({"t":"jogLease","p":"begin","g":1,"d":2,"id":3,"lg":4,"touch":true,"v":1})", false},
      {R"({"t":"jogLease","p":"begin","g":1,"d":2,"d":2,"id":3,"lg":4,"touch":true})", false},
      {R"({"t":"jogLease","p":"renew","g":1,"x":1})", false},
      {R"({"t":"jogLease","p":"renew","g":0})", false},
      {R"({"t":"jogLease","p":"renew","g":01})", false},
      {R"({"t":"jogLease","p":"hold","g":1})", false},
      {R"({"t":"tempoControl","p":"end","g":1})", false},
  };
  for (const Case& c : cases) {
    LinkJogLeaseMessage message;
    EXPECT_EQ(parseLinkJogLease(c.text, message), c.ok) << c.text;
  }
  // The loop above compared verdicts only. This parses the first row again for its fields, so that
  // row must remain a complete begin.
  LinkJogLeaseMessage begin;
  ASSERT_TRUE(parseLinkJogLease(cases[0].text, begin));
  EXPECT_EQ(begin.phase, "begin");
  EXPECT_EQ(begin.deck, 2);
  EXPECT_EQ(begin.trackId, 3);
  EXPECT_EQ(begin.loadGeneration, 4u);
  EXPECT_TRUE(begin.touch);
}

// The three %s stand for v, e and reset, in that order. The two raw strings join into one JSON
// text.
constexpr const char* kTempoBegin =
    R"({"t":"tempoControl","p":"begin","g":9,"d":1,"id":5,"lg":2,"x":-0.5,"v":%s,"e":%s,)"
    R"("m":3,"reset":%s,"continuous":true})";

// The values come in as text so a row controls the exact spelling, such as "0.2499" just below the
// limit. snprintf would cut a result longer than the buffer, leaving broken JSON, so arguments
// must stay short.
std::string tempoBegin(const char* rate, const char* tolerance = "0.001",
                       const char* reset = "false") {
  char text[256];
  std::snprintf(text, sizeof(text), kTempoBegin, rate, tolerance, reset);
  return text;
}

// The rate v passes at 0.25 and 4 but not at 0.2499 or 5; the tolerance e must be above 0 and at
// most 0.01. With reset true the rate must be 1, so 1.01 is refused. A sample needs its number n,
// which an end must not carry.
TEST(LinkReadersTest, TempoControlRangesAndKeySets) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {tempoBegin("0.25"), true},
      {tempoBegin("0.2499"), false},
      {tempoBegin("4"), true},
      {tempoBegin("5"), false},
      {tempoBegin("1", "0"), false},
      {tempoBegin("1", "0.01"), true},
      {tempoBegin("1", "0.011"), false},
      {tempoBegin("1.0", "0.001", "true"), true},
      {tempoBegin("1.01", "0.001", "true"), false},
      {R"({"t":"tempoControl","p":"sample","g":9,"n":2,"x":1,"v":1,"e":0.001,"m":0,)"
       R"("reset":false,"continuous":true})",
       true},
      {R"({"t":"tempoControl","p":"sample","g":9,"n":2,"x":1.5,"v":1,"e":0.001,"m":0,)"
       R"("reset":false,"continuous":true})",
       false},
      {R"({"t":"tempoControl","p":"sample","g":9,"x":1,"v":1,"e":0.001,"m":0,)"
       R"("reset":false,"continuous":true})",
       false},
      {R"({"t":"tempoControl","p":"end","g":9})", true},
      {R"({"t":"tempoControl","p":"end","g":9,"n":1})", false},
      {R"({"t":"tempoControl","p":"cancel","g":9})", false},
  };
  for (const Case& c : cases) {
    LinkTempoMessage message;
    EXPECT_EQ(parseLinkTempoControl(c.text, message, false), c.ok) << c.text;
  }
  // The third argument decides whether a cancel is accepted: the same text fails in the table with
  // false and passes here with true. The object is then used again, so the begin must overwrite
  // what the cancel left.
  LinkTempoMessage message;
  ASSERT_TRUE(parseLinkTempoControl(R"({"t":"tempoControl","p":"cancel","g":9})", message, true));
  EXPECT_EQ(message.generation, 9u);
  ASSERT_TRUE(parseLinkTempoControl(tempoBegin("2"), message, false));
  EXPECT_EQ(message.phase, "begin");
  EXPECT_EQ(message.deck, 1);
  EXPECT_EQ(message.trackId, 5);
  EXPECT_EQ(message.loadGeneration, 2u);
  EXPECT_EQ(message.sample.position, -0.5);
  EXPECT_EQ(message.sample.rate, 2);
  EXPECT_EQ(message.sample.mapping, 3u);
  EXPECT_TRUE(message.sample.continuous);
}

// A fixture of n bytes gives n prefixes and 8n single-bit changes, so 10 bytes make 90 inputs.
// Many of these are refused; calling the readers on them still shows that they return.
TEST(LinkReadersTest, TruncationsAndBitFlipsOfEveryFixture) {
  for (const std::string& fixture : test::surfaceMessageFixtures()) {
    std::vector<std::string> inputs;
    // Starts with the empty text and stops one byte short of the whole fixture.
    for (size_t cut = 0; cut < fixture.size(); ++cut) inputs.push_back(fixture.substr(0, cut));
    for (size_t i = 0; i < fixture.size(); ++i) {
      for (int bit = 0; bit < 8; ++bit) {
        std::string flipped = fixture;
        flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
        inputs.push_back(flipped);
      }
    }
    for (const std::string& input : inputs) {
      std::string code, key;
      LinkIntent intent;
      LinkBrowseAction action;
      LinkCueLeaseMessage cue;
      LinkJogLeaseMessage jog;
      LinkTempoMessage tempo;
      parseLinkHello(input, code, key);
      if (parseLinkCommand(input, intent)) {
        // Coarser than the command table: kinds 51 and 57 lie inside 3 to 61 and would pass here,
        // though the reader refuses them.
        EXPECT_TRUE(intent.kind >= 3 && intent.kind <= 61) << input;
        EXPECT_TRUE(intent.deck >= -1 && intent.deck <= 15) << input;
      }
      if (parseLinkBrowseAction(input, action)) {
        EXPECT_LE(action.deck, 15) << input;
      }
      parseLinkCueLease(input, cue);
      if (parseLinkJogLease(input, jog)) {
        EXPECT_LE(std::abs(jog.value), 4.0) << input;
      }
      // An end has no sample keys, so its sample is not held to the ranges.
      if (parseLinkTempoControl(input, tempo, false) && tempo.phase != "end") {
        EXPECT_TRUE(tempo.sample.isValid()) << input;
      }
    }
  }
}

}  // namespace
}  // namespace zel
