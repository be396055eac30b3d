/*
 * Checks the set writer and reader against each other, against committed golden files and against
 * Python's json module. Texts come from writeSetJson on the fixture sets, go through parseSetJson
 * and are compared as documents or byte for byte; broken texts are mostly made by editing one
 * piece of a valid one. Messages are compared as text, so new wording in the reader has to be
 * repeated here. Refused input must also leave the target document as it was. The locale test
 * changes process-wide state and puts it back before its checks.
 */
#include "sets/SetJson.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <functional>
#include <random>

#include "sets/JsonWriter.h"
#include "sets/SetFixtures.h"
#include "support/TestFolders.h"

namespace zel {
namespace {

using test::fullSet;
using test::readTextFile;
using test::setDataDir;

const std::string kTooLarge = "Set is not valid UTF-8 JSON, or exceeds the size limit.";
// Followed by the fault's line and column.
const std::string kNotJson = "Set is not valid UTF-8 JSON at line ";
const std::string kFormat = "Unsupported set format or version (expected RODUDIV 1).";
const std::string kMetadata = "Set metadata is missing or invalid.";

// The canonical full set with one piece of text replaced.
std::string fullText(const std::string& from, const std::string& to) {
  // Only the first match is replaced, so `from` must be long enough to hit the intended member. A
  // missing `from` is reported and the text comes back unchanged, since replacing at npos would
  // throw.
  std::string text = writeSetJson(fullSet());
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(SetJsonTests, WriterMatchesTheGoldenFilesByteForByte) {
  EXPECT_EQ(writeSetJson(fullSet()), readTextFile(setDataDir() / "full.rodudiv"));
  EXPECT_EQ(writeSetJson(test::minimalSet()), readTextFile(setDataDir() / "minimal.rodudiv"));
}

TEST(SetJsonTests, NumbersAndQuotingHaveOneForm) {
  // With 17 significant digits a double survives the trip through text. The pairs sit on both
  // sides of the switch to an exponent: 1e16 and 0.0001 are still written out, 1e17 and 1e-05 are
  // not.
  const std::pair<double, const char*> numbers[] = {
      {120.0, "120"}, {0.1, "0.10000000000000001"}, {1e-05, "1.0000000000000001e-05"},
      {-0.0, "-0"},   {126.5, "126.5"},             {1e17, "1e+17"},
      {1e16, "10000000000000000"}, {0.0001, "0.0001"},
  };
  for (const auto& [value, text] : numbers) EXPECT_EQ(formatNumber(value, 17), text);
  EXPECT_EQ(formatNumber(127.5, 15), "127.5");
  EXPECT_EQ(jsonQuote(std::string("a\"b\\c/\n\x7F\x1F\0", 10)),
            "\"a\\\"b\\\\c/\\u000a\x7F\\u001f\\u0000\"");
}

TEST(SetJsonTests, CanonicalTextsReadAndWriteBackToTheSameBytes) {
  for (const char* name : {"full.rodudiv", "minimal.rodudiv"}) {
    const std::string text = readTextFile(setDataDir() / name);
    SetDocument set;
    std::string error;
    ASSERT_TRUE(parseSetJson(set, text, &error)) << name << ": " << error;
    EXPECT_EQ(writeSetJson(set), text) << name;
  }
  // The other direction: document to text to document, so a member the writer dropped would show
  // up here.
  SetDocument set;
  ASSERT_TRUE(parseSetJson(set, writeSetJson(fullSet())));
  EXPECT_EQ(set, fullSet());
}

TEST(SetJsonTests, ReaderStepsReportTheirMessages) {
  // Format and version are right and nothing else is there, so the reader gets past its first
  // check and fails on the metadata.
  const std::string kOther = "{\"format\":\"RODUDIV\",\"version\":1}";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Each text breaks one thing, and the message shows which step caught it. A repeated key and a
  // number too large for a double (1e400) count as JSON faults, not as bad metadata. The oversized
  // text is all blanks, which would otherwise give a line and column, so its message shows that
  // the size check comes first.
  const Case cases[] = {
      {"root array", "[1]", kFormat},
      {"second value", writeSetJson(fullSet()) + "{}", kNotJson},
      {"duplicate id", fullText("\"id\":\"set-1\"", "\"id\":\"set-1\",\"id\":\"set-1\""), kNotJson},
      {"version 2", fullText("\"version\":1", "\"version\":2"), kFormat},
      {"version string", fullText("\"version\":1", "\"version\":\"1\""), kFormat},
      {"format case", fullText("RODUDIV", "rodudiv"), kFormat},
      {"capital mode", fullText("\"automatic\"", "\"Automatic\""), kMetadata},
      {"bpm as text", fullText("\"baseBpm\":126.5", "\"baseBpm\":\"126.5\""), kMetadata},
      {"no clips", fullText("\"clips\":[", "\"clipz\":["),
       "Set needs media, lanes and clips arrays."},
      {"media not object", fullText("\"media\":[", "\"media\":[1,"),
       "Media metadata is missing or invalid."},
      {"media kind", fullText("\"kind\":\"video\"}", "\"kind\":\"film\"}"),
       "Media metadata is missing or invalid."},
      {"lane without kind",
       fullText("\"name\":\"Audio 2\",\"kind\":\"audio\"", "\"name\":\"Audio 2\""),
       "Lane metadata is missing or invalid."},
      {"clip start null", fullText("\"startBeat\":64", "\"startBeat\":null"),
       "Clip metadata is missing or invalid."},
      {"nul in name", fullText("\"name\":\"Audio 1\"", "\"name\":\"Audio\\u00001\""),
       "Invalid or duplicate lane."},
      {"invalid id", fullText("\"id\":\"set-1\"", "\"id\":\"set 1\""),
       "Set needs a valid ID and name."},
      {"infinite bpm", fullText("\"baseBpm\":126.5", "\"baseBpm\":1e400"), kNotJson},
      {"only format", kOther, kMetadata},
      {"over 16 MiB", std::string(kMaxSetFileBytes + 1, ' '), kTooLarge},
  };
  for (const Case& c : cases) {
    // The target starts with real content and a folder, and the error with old text, so a partial
    // write or an unset message is noticed.
    SetDocument target = test::minimalSet();
    target.folder = "/kept";
    const SetDocument before = target;
    std::string error = "stale";
    EXPECT_FALSE(parseSetJson(target, c.text, &error)) << c.name;
    // Only the start is compared, because the position after it differs from case to case.
    if (c.message == kNotJson) {
      EXPECT_TRUE(error.starts_with(kNotJson)) << c.name << ": " << error;
    } else {
      EXPECT_EQ(error, c.message) << c.name;
    }
    EXPECT_EQ(target, before) << c.name;
  }
}

// A JSON fault names where reading stopped: lines and columns from 1, a
// column per character.
TEST(SetJsonTests, JsonFaultsGiveTheirLineAndColumn) {
  struct Case {
    const char* name;
    std::string text;
    const char* position;
  };
  // The position is that of the token that could not be read. In the accent case the literal
  // starts at character 8; counting bytes would give 10, as each accented letter takes two in
  // UTF-8. For blanks only it is one past the last blank.
  const Case cases[] = {
      {"empty", "", "line 1, column 1"},
      {"a stray comma", "{\n  \"a\": 1,\n}", "line 3, column 1"},
      {"a bad literal after accents", "{\"\u00e9\u00e9\": tru}", "line 1, column 8"},
      {"blanks only", "\n\n   ", "line 3, column 4"},
  };
  for (const Case& c : cases) {
    SetDocument target;
    std::string error;
    EXPECT_FALSE(parseSetJson(target, c.text, &error)) << c.name;
    EXPECT_EQ(error, "Set is not valid UTF-8 JSON at " + std::string(c.position) + ".") << c.name;
  }
}

// A text past one of the reader's limits is named by the limit, not taken
// for broken JSON: a million-deep nest is no typing slip.
TEST(SetJsonTests, LimitsAreNamedWhereTheyStopTheReader) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  // Builds 10,001 items, one over the limit. Item n, counted from 0, sits at column 2 + 2n, so the
  // first one too many is at column 20002, where the message must point.
  std::string longList = "[";
  for (int i = 0; i < 10001; ++i) longList += i == 0 ? "0" : ",0";
  const Case cases[] = {
      {"a million levels", std::string(1000000, '[') + std::string(1000000, ']'),
       "Set is damaged or no ZEL set: its text nests deeper than 16 levels (at line 1, column "
       "18)."},
      {"a long list", longList + "]",
       "Set is damaged or no ZEL set: its text holds a list of more than 10,000 items (at line 1, "
       "column 20002)."},
  };
  for (const Case& c : cases) {
    SetDocument target;
    std::string error;
    EXPECT_FALSE(parseSetJson(target, c.text, &error)) << c.name;
    EXPECT_EQ(error, c.message) << c.name;
  }
}

TEST(SetJsonTests, ReaderTakesAnyLayoutAndKeepsTheFolder) {
  // The keys run in the reverse of the usual order, unknown members appear at two levels, and the
  // numbers use exponents: 1E1 is 10 and 9.0e1 is 90. The version is compared by value, so 1e0
  // passes.
  const std::string text =
      "{\"extra\":{\"deep\":[true,null]},\"clips\":[],\"lanes\":[{\"kind\":\"video\",\"id\":\"v\","
      "\"name\":\"V\",\"colour\":3}],\"media\":[],\"playbackMode\":\"manual\",\"durationSeconds\":"
      "1E1,\"baseBpm\":9.0e1,\"name\":\"N\",\"id\":\"x\",\"version\":1e0,\"format\":\"RODUDIV\"}";
  SetDocument set;
  set.folder = "/sets";
  std::string error;
  ASSERT_TRUE(parseSetJson(set, text, &error)) << error;
  // The folder is not part of the text, so a successful read must leave it alone as well.
  EXPECT_EQ(set.folder, "/sets");
  EXPECT_EQ(set.baseBpm, 90.0);
  EXPECT_EQ(set.durationSeconds, 10.0);
  ASSERT_EQ(set.lanes.size(), 1u);
  EXPECT_EQ(set.lanes[0].kind, kSetKindVideo);
  ASSERT_TRUE(parseSetJson(set, fullText("\"version\":1", "\"version\":1.0"), &error)) << error;
}

TEST(SetJsonTests, HostileBytesGiveAMessageAndLeaveTheTarget) {
  const std::string text = writeSetJson(fullSet());
  const SetDocument before = test::minimalSet();
  // Despite its name this also returns true for accepted bytes, provided there is no message and
  // the result validates: a flipped bit inside a name can still give a good set. A refusal needs a
  // message and an untouched target.
  auto refuses = [&](const std::string& bytes) {
    SetDocument target = before;
    std::string error;
    const bool ok = parseSetJson(target, bytes, &error);
    if (ok) return error.empty() && validateSet(target);
    return !error.empty() && target == before;
  };
  for (size_t length = 0; length + 1 < text.size(); ++length) {
    EXPECT_TRUE(refuses(text.substr(0, length))) << "cut at " << length;
  }
  // The fixed seed gives the same flips on every run, so a reported failure can be repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 3000; ++i) {
    std::string flipped = text;
    const size_t at = random() % flipped.size();
    // Flips exactly one of the byte's eight bits, which can also produce broken UTF-8.
    flipped[at] = static_cast<char>(flipped[at] ^ (1 << (random() % 8)));
    EXPECT_TRUE(refuses(flipped)) << "flip at " << at;
  }
}

// Python's json module is a second, independent reader: it must read every
// writer text and give the same values, which our reader takes back from
// Python's own output (non-ASCII escaped, so surrogate pairs come back too).
TEST(SetJsonTests, PythonReadsTheWriterText) {
  test::TempDir dir;
  const auto in = dir / "in.rodudiv";
  const auto out = dir / "out.json";
  // The generated set adds many clips that share media and lanes: 50 clips over 10 media and 4
  // lanes.
  for (const SetDocument& set : {fullSet(), test::minimalSet(), test::largeSet(50, 10, 4)}) {
    {
      // The inner scope closes the file, and so flushes it, before Python opens it.
      std::ofstream file(in, std::ios::binary);
      file << writeSetJson(set);
    }
    const std::string command = "python3 -c 'import json,sys; d=json.load(open(sys.argv[1],"
                                "encoding=\"utf-8\")); json.dump(d, open(sys.argv[2],\"w\"))' " +
                                in.string() + " " + out.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    SetDocument back;
    std::string error;
    ASSERT_TRUE(parseSetJson(back, readTextFile(out), &error)) << error;
    EXPECT_EQ(back, set);
  }
}

TEST(SetJsonTests, GermanLocaleChangesNoNumber) {
  // Copied into a string because later setlocale calls may overwrite the buffer the pointer refers
  // to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (Debian locales-all)";
  }
  char printed[32];
  // Control sample: printf follows the locale, so a decimal comma here proves that the writer and
  // reader ran under German rules.
  std::snprintf(printed, sizeof printed, "%.17g", 126.5);
  const std::string localised = printed;
  const std::string text = writeSetJson(fullSet());
  SetDocument back;
  std::string error;
  const bool read = parseSetJson(back, text, &error);
  // Restored before the first check, because a failing ASSERT returns at once and would leave
  // later tests in the German locale.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(localised, "126,5");  // the locale really is in force
  EXPECT_EQ(text, readTextFile(setDataDir() / "full.rodudiv"));
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(back, fullSet());
}

}  // namespace
}  // namespace zel
