/*
 * Checks how a set document starts out, how it compares, and how it travels to and from JSON text.
 * The equality rules come early because later tests lean on them: a round trip is judged with the
 * document's own ==, and a refused read by comparing against a copy taken beforehand. Most of the
 * reading cases get their input from documentText(), which swaps single JSON fragments into an
 * otherwise valid document. The last test joins two implementations: text from the engine's
 * writeSetJson() must read as an equal document, and the document's own text must parse back
 * through parseSetJson().
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <string>

#include "ZEL/set/SetDocumentModel.h"
#include "sets/SetJson.h"

namespace zel::test {
namespace {

using Doc = SetDocumentModel;

// One media, one lane and one clip; every key present.
std::string documentText(const std::string& format = "\"RODUDIV\"",
                         const std::string& version = "1",
                         const std::string& mediaKind = "\"audio\"",
                         const std::string& mode = "\"manual\"",
                         const std::string& clipsKey =
                             "\"clips\":[{\"id\":\"c\",\"mediaId\":\"m\",\"laneId\":\"l\","
                             "\"startBeat\":4,\"sourceInSeconds\":0.5,\"sourceOutSeconds\":9}]") {
  // The arguments are raw JSON pasted in as they are, so a text value brings its own quotes: 1
  // gives a number, "1" in quotes gives a string. An empty clipsKey also drops the comma before
  // it, so the result stays valid JSON and lacks nothing but the key. The lane's colour is a key
  // the document does not keep; the write test relies on it being here.
  return "{\"format\":" + format + ",\"version\":" + version +
         ",\"id\":\"S\",\"name\":\"Show\",\"baseBpm\":128,\"durationSeconds\":600,"
         "\"playbackMode\":" +
         mode +
         ",\"media\":[{\"id\":\"m\",\"path\":\"/Music/"
         "a.wav\",\"title\":\"A\",\"durationSeconds\":30,\"bpm\":0,"
         "\"kind\":" +
         mediaKind +
         "}],\"lanes\":[{\"id\":\"l\",\"name\":\"Deck\",\"kind\":\"audio\",\"colour\":\"red\"}]" +
         (clipsKey.empty() ? "" : "," + clipsKey) + "}";
}

TEST(SetDocumentModel, NewDocumentsHoldTheDefaultsWithFreshIds) {
  const Doc a;
  const Doc b;
  EXPECT_EQ(a.format, "RODUDIV");
  EXPECT_EQ(a.version, 1);
  EXPECT_EQ(a.name, "Untitled Set");
  EXPECT_EQ(a.baseBpm, 120.0);
  EXPECT_EQ(a.durationSeconds, 3600.0);
  EXPECT_EQ(a.playbackMode, Doc::Mode::manual);
  EXPECT_TRUE(a.media.isEmpty());
  EXPECT_TRUE(a.clips.isEmpty());
  // An ASSERT, not an EXPECT, because the lines below index the list and must not run if it is
  // shorter.
  ASSERT_EQ(a.lanes.size(), 3);
  EXPECT_EQ(a.lanes[0].name, "Audio 1");
  EXPECT_EQ(a.lanes[1].name, "Audio 2");
  EXPECT_EQ(a.lanes[2].name, "Video 1");
  EXPECT_EQ(a.lanes[2].kind, Doc::Kind::video);
  // Upper-case hex digits only, grouped 8-4-4-4-12 and without braces; the anchors refuse anything
  // extra around the id.
  const QRegularExpression uuid(
      QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
  for (const QString& id : {a.id, a.lanes[0].id, a.lanes[1].id, a.lanes[2].id}) {
    EXPECT_TRUE(uuid.match(id).hasMatch()) << id.toStdString();
  }
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a.lanes[0].id, b.lanes[0].id);
  // Two new documents differ by their ids alone, so tests that want equal documents have to copy
  // the ids or the whole document.
  EXPECT_FALSE(a == b);
}

TEST(SetDocumentModel, EqualityComparesEveryFieldAsFloatingValues) {
  Doc a;
  a.media.append(
      Doc::Media(QStringLiteral("/a.wav"), QStringLiteral("A"), 30, 0, Doc::Kind::audio, "m"));
  a.clips.append(Doc::Clip("m", a.lanes[0].id, 0.0, 0, 1, "c"));
  // Built field by field rather than copied, so its lists have storage of their own and equality
  // has to look at the contents. The ids are taken from a, since fresh ones would never match.
  Doc built;
  built.id = a.id;
  built.lanes = {Doc::Lane("Audio 1", Doc::Kind::audio, a.lanes[0].id),
                 Doc::Lane("Audio 2", Doc::Kind::audio, a.lanes[1].id),
                 Doc::Lane("Video 1", Doc::Kind::video, a.lanes[2].id)};
  built.media.append(Doc::Media("/a.wav", "A", 30, 0, Doc::Kind::audio, "m"));
  built.clips.append(Doc::Clip("m", a.lanes[0].id, -0.0, 0, 1, "c"));
  // A comparison of raw bytes would fail here, because 0.0 and -0.0 differ in their sign bit.
  EXPECT_TRUE(a == built);  // 0 and -0 are equal

  Doc otherLane = a;
  otherLane.lanes[1].id = "X";
  EXPECT_FALSE(a == otherLane);

  Doc withNaN = a;
  withNaN.clips[0].startBeat = std::numeric_limits<double>::quiet_NaN();
  // Qt lists share storage until one is changed, and a list comparison may return true at once for
  // shared storage. NaN is unequal even to itself, so that shortcut would give the wrong answer:
  // the elements must be compared although both documents hold the same lists.
  const Doc copy = withNaN;  // shares its lists
  EXPECT_FALSE(withNaN == copy);
}

// A JSON fault names where reading stopped, so a hand-edited set can be mended.
TEST(SetDocumentModel, AJsonFaultNamesItsLineAndColumn) {
  struct Case {
    std::string text;
    QString error;
  };
  const Case cases[] = {
      {"{\"format\": \"RODUDIV\",\n  \"version\": 1,,",
       "The set document is not valid JSON at line 2, column 16."},
      {"{\n\"name\": \"\u00c9t\u00e9\" x",
       "The set document is not valid JSON at line 2, column 15."},
      {documentText().substr(0, 40), "The set document is not valid JSON at line 1, column 41."},
  };
  for (const Case& c : cases) {
    Doc doc;
    QString error;
    EXPECT_FALSE(Doc::readJson(c.text, doc, &error)) << c.text;
    EXPECT_EQ(error, c.error) << error.toStdString();
  }
}

TEST(SetDocumentModel, ReadsWhatTheJsonGivesAndRefusesTheRest) {
  struct Case {
    const char* what;
    std::string text;
    bool reads;
  };
  // Format and version are checked for their JSON type but not their value, so "OTHER" and 7 read.
  // The version must be written as a plain integer: 1e0 is refused though it equals 1, and
  // 9223372036854775808 is one more than a signed 64-bit integer holds. A list may be empty, but
  // neither missing nor null. Kind and mode names are matched exactly, with case.
  const Case cases[] = {
      {"other format and version", documentText("\"OTHER\"", "7"), true},
      {"capitalised kind", documentText("\"RODUDIV\"", "1", "\"Audio\""), false},
      {"unknown mode", documentText("\"RODUDIV\"", "1", "\"audio\"", "\"auto\""), false},
      {"missing clips", documentText("\"RODUDIV\"", "1", "\"audio\"", "\"manual\"", ""), false},
      {"empty clips", documentText("\"RODUDIV\"", "1", "\"audio\"", "\"manual\"", "\"clips\":[]"),
       true},
      {"null clips", documentText("\"RODUDIV\"", "1", "\"audio\"", "\"manual\"", "\"clips\":null"),
       false},
      {"fractional version", documentText("\"RODUDIV\"", "1.5"), false},
      {"version with exponent", documentText("\"RODUDIV\"", "1e0"), false},
      {"version past 64 bits", documentText("\"RODUDIV\"", "9223372036854775808"), false},
      {"version as text", documentText("\"RODUDIV\"", "\"1\""), false},
      {"null format", documentText("null"), false},
      {"number as text",
       documentText("\"RODUDIV\"", "1", "\"audio\"", "\"manual\"",
                    "\"clips\":[{\"id\":\"c\",\"mediaId\":\"m\",\"laneId\":\"l\","
                    "\"startBeat\":\"4\",\"sourceInSeconds\":0,\"sourceOutSeconds\":9}]"),
       false},
      {"clip not an object",
       documentText("\"RODUDIV\"", "1", "\"audio\"", "\"manual\"", "\"clips\":[1]"), false},
      {"array root", "[" + documentText() + "]", false},
      {"truncated", documentText().substr(0, 120), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    Doc doc;
    // A copy is needed here: a second new document would have other ids and never compare equal.
    const Doc before = doc;
    QString error;
    EXPECT_EQ(Doc::readJson(c.text, doc, &error), c.reads) << c.what;
    // The error text and the return value must agree: a message for each refusal, and none after a
    // successful read.
    EXPECT_EQ(error.isEmpty(), c.reads) << c.what;
    if (!c.reads) {
      EXPECT_TRUE(doc == before) << c.what << ": a failed read leaves the target alone";
    }
  }
}

// Reading replaces the whole content, including what the constructor filled in, instead of merging
// into it. The foreign format and version survive a write as well, so saving does not relabel a
// document.
TEST(SetDocumentModel, ReadDocumentHoldsNoDefaultsAndDropsUnknownKeysOnWrite) {
  Doc doc;
  ASSERT_TRUE(Doc::readJson(documentText("\"OTHER\"", "7"), doc));
  EXPECT_EQ(doc.format, "OTHER");
  EXPECT_EQ(doc.version, 7);
  EXPECT_EQ(doc.id, "S");
  EXPECT_EQ(doc.baseBpm, 128.0);
  ASSERT_EQ(doc.lanes.size(), 1);  // the three default lanes are gone
  EXPECT_EQ(doc.lanes[0].name, "Deck");
  ASSERT_EQ(doc.clips.size(), 1);
  EXPECT_EQ(doc.clips[0].sourceInSeconds, 0.5);

  std::string written;
  ASSERT_TRUE(doc.writeJson(written));
  // The input lane did carry this key, so its absence shows that the write puts out known fields
  // and does not pass the source text through.
  EXPECT_EQ(written.find("colour"), std::string::npos);
  // Starts with its own ids and three lanes, so it can equal doc only if the read replaces them
  // all.
  Doc again;
  ASSERT_TRUE(Doc::readJson(written, again));
  EXPECT_TRUE(again == doc);
  EXPECT_EQ(again.format, "OTHER");
  EXPECT_EQ(again.version, 7);
}

// Reading does not check that ids are unique: both lanes named L are kept. Code that looks up an
// item by id has to expect more than one match.
TEST(SetDocumentModel, DuplicateIdsRead) {
  const std::string text =
      "{\"format\":\"RODUDIV\",\"version\":1,\"id\":\"S\",\"name\":\"N\",\"baseBpm\":120,"
      "\"durationSeconds\":60,"
      "\"playbackMode\":\"automatic\",\"media\":[],\"clips\":[],\"lanes\":["
      "{\"id\":\"L\",\"name\":\"A\",\"kind\":\"audio\"},{\"id\":\"L\",\"name\":\"B\",\"kind\":"
      "\"video\"}]}";
  Doc doc;
  ASSERT_TRUE(Doc::readJson(text, doc));
  EXPECT_EQ(doc.lanes.size(), 2);
  EXPECT_EQ(doc.playbackMode, Doc::Mode::automatic);
}

TEST(SetDocumentModel, WritesSortedPrettyKeysWithPlainSlashesAndNumbers) {
  Doc doc;
  // Fixed ids replace the random ones, otherwise the written text would differ on each run and
  // could not be compared whole.
  doc.id = "S";
  doc.lanes = {Doc::Lane("A/B \"q\"", Doc::Kind::audio, "L")};
  doc.media = {Doc::Media("/Music/a.wav", "A", 0.1, 128, Doc::Kind::audio, "m")};
  std::string written;
  ASSERT_TRUE(doc.writeJson(written));
  // The comparison is byte for byte, so it fixes the layout too: keys in alphabetical order at
  // each level, two spaces per level, a space on both sides of the colon, [] for an empty list and
  // no newline at the end. Whole numbers have no decimal part (120, not 120.0), 0.1 stays short,
  // and a slash is not escaped while a quote is.
  const std::string expected = R"({
  "baseBpm" : 120,
  "clips" : [],
  "durationSeconds" : 3600,
  "format" : "RODUDIV",
  "id" : "S",
  "lanes" : [
    {
      "id" : "L",
      "kind" : "audio",
      "name" : "A/B \"q\""
    }
  ],
  "media" : [
    {
      "bpm" : 128,
      "durationSeconds" : 0.1,
      "id" : "m",
      "kind" : "audio",
      "path" : "/Music/a.wav",
      "title" : "A"
    }
  ],
  "name" : "Untitled Set",
  "playbackMode" : "manual",
  "version" : 1
})";
  EXPECT_EQ(written, expected);
}

// JSON has no way to write NaN or infinity. One such value in a single clip is enough to refuse
// the whole document, and the target string keeps its old content, so a caller never gets half a
// document.
TEST(SetDocumentModel, AnyNumberThatIsNotFiniteFailsTheWholeWrite) {
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  for (double value : bad) {
    Doc doc;
    doc.clips.append(Doc::Clip("m", "l", 0, 0, value));
    std::string written = "untouched";
    QString error;
    EXPECT_FALSE(doc.writeJson(written, &error));
    EXPECT_EQ(written, "untouched");
    EXPECT_FALSE(error.isEmpty());
  }
}

// The values are picked to break a careless number or text conversion: sums and thirds that need
// many digits, 1e-7 which may be written with an exponent, 5e-324 as the smallest positive double,
// and text with umlauts, quotes and a tab. Equality is exact, so losing a single last digit fails
// the test.
TEST(SetDocumentModel, EverySetTheEngineWritesReadsBackEqual) {
  SetDocument set = makeDefaultSet("Früh / Show");
  set.baseBpm = 127.5;
  set.durationSeconds = 3600.1 + 0.2;
  set.playbackMode = kSetModeAutomatic;
  set.media.push_back({"m1", "/Music/ä \"x\".wav", "Title\twith tab", 31.25, 0.0, kSetKindAudio});
  set.media.push_back({"m2", "C:/Video/v.mp4", "", 1e-7, 1000.0, kSetKindVideo});
  set.clips.push_back({"c1", "m1", set.lanes[0].id, 1.0 / 3.0, 0.0, 31.25});
  set.clips.push_back({"c2", "m2", set.lanes[2].id, 4032000.0, 5e-324, 1e-7});
  const std::string text = writeSetJson(set);
  Doc doc;
  QString error;
  ASSERT_TRUE(Doc::readJson(text, doc, &error)) << error.toStdString();
  // Format and version are left at the constructor's values, so the engine must write those same
  // two for the comparison to hold.
  Doc expected;
  expected.id = QString::fromStdString(set.id);
  expected.name = QString::fromStdString(set.name);
  expected.baseBpm = set.baseBpm;
  expected.durationSeconds = set.durationSeconds;
  expected.playbackMode = Doc::Mode::automatic;
  // The default lanes carry ids of their own and have to go before the engine's lanes are added.
  expected.lanes.clear();
  for (const auto& lane : set.lanes) {
    expected.lanes.append(
        Doc::Lane(QString::fromStdString(lane.name),
                  lane.kind == kSetKindVideo ? Doc::Kind::video : Doc::Kind::audio,
                  QString::fromStdString(lane.id)));
  }
  for (const auto& m : set.media) {
    expected.media.append(Doc::Media(QString::fromStdString(m.path),
                                     QString::fromStdString(m.title), m.durationSeconds, m.bpm,
                                     m.kind == kSetKindVideo ? Doc::Kind::video : Doc::Kind::audio,
                                     QString::fromStdString(m.id)));
  }
  for (const auto& c : set.clips) {
    expected.clips.append(
        Doc::Clip(QString::fromStdString(c.mediaId), QString::fromStdString(c.laneId), c.startBeat,
                  c.sourceInSeconds, c.sourceOutSeconds, QString::fromStdString(c.id)));
  }
  EXPECT_TRUE(doc == expected);

  // And the application's own text goes back into the engine unchanged.
  std::string written;
  ASSERT_TRUE(doc.writeJson(written));
  SetDocument back;
  std::string engineError;
  ASSERT_TRUE(parseSetJson(back, written, &engineError)) << engineError;
  // The folder is copied across first, so the comparison does not depend on whether the text
  // carries it.
  back.folder = set.folder;
  EXPECT_EQ(back, set);
}

}  // namespace
}  // namespace zel::test
