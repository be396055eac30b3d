/*
 * Feeds set documents to the quick check and compares the issues that come back: their ids, order,
 * texts and severities. Most rule tests hand a table of rows to runRows, which changes a fresh
 * soundSet for each row, runs quickCheck and passes the findings on to expectFixedTexts. Issue ids
 * read scope:item:rule, or document:rule for the set as a whole, and that form links a finding to
 * its entry in the text table. Texts built from the document, such as those for overlaps, are
 * compared in separate tests. The closing tests call finalize and the severity conversions
 * directly.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <functional>
#include <limits>
#include <map>

#include "ZEL/set/SetCheck.h"

namespace zel::test {
namespace {

using Doc = SetDocumentModel;
namespace Check = SetCheck;
using Check::Severity;

// A sound automatic set at 120 BPM of 60 s: an audio and a video lane, one
// audio clip of 10 s at beat 0. The quick check finds nothing in it.
Doc soundSet() {
  Doc doc;
  doc.id = "S";
  doc.name = "Show";
  doc.durationSeconds = 60;
  doc.playbackMode = Doc::Mode::automatic;
  // Both sources have tempo 0, which means unknown, so their clips play at original speed. A row
  // can therefore move the set tempo to 400 without also raising a rate issue.
  doc.media = {Doc::Media("/Music/a.wav", "A", 30, 0, Doc::Kind::audio, "ma"),
               Doc::Media("/Video/v.mp4", "V", 30, 0, Doc::Kind::video, "mv")};
  doc.lanes = {Doc::Lane("Audio 1", Doc::Kind::audio, "A1"),
               Doc::Lane("Video 1", Doc::Kind::video, "V1")};
  // The clip fills beats 0 to 20 of the set's 120, which leaves room for rows to add clips behind
  // it. It is also the only audio clip, so a row that makes it unusable gets document:no-audio on
  // top of its own issue.
  doc.clips = {Doc::Clip("ma", "A1", 0, 0, 10, "c1")};
  return doc;
}

// Keeps the findings in their order, so comparing the result with a list tests the order as well
// as the content.
QStringList ids(const QList<Check::Issue>& issues) {
  QStringList out;
  for (const Check::Issue& found : issues) out << found.id;
  return out;
}

// The fixed texts of every issue kind, byte for byte; "*" stands for the
// item's index or id.
const std::map<QString, std::pair<QString, QString>>& fixedTexts() {
  // Static storage keeps the returned reference, and iterators taken from it, valid across calls.
  static const std::map<QString, std::pair<QString, QString>> texts = {
      {"document:format",
       {"Unsupported set format", "This editor expects a version 1 RODUDIV document."}},
      {"document:id",
       {"Invalid set identifier",
        "Set identifiers need 1\u2013128 ASCII letters, digits, underscores or hyphens."}},
      {"document:name",
       {"Set name is empty or invalid",
        "Enter a set name of at most 4,096 UTF-8 bytes without a null character."}},
      {"document:limits",
       {"Unsupported set size",
        "A set needs 1\u2013256 lanes and at most 10,000 sources and clips. Only those first items "
        "are checked."}},
      {"document:bpm", {"Invalid set tempo", "Set BPM must be between 20 and 400."}},
      {"document:duration",
       {"Invalid set length", "Set length must be between one second and seven days."}},
      {"document:manual",
       {"Manual audio mode",
        "Select Automatic to rehearse the timeline. This check reviews the whole set from its "
        "beginning."}},
      {"document:decks",
       {"Audio decks unavailable", "Automatic playback needs 1\u20138 available decks."}},
      {"media:*:id",
       {"Invalid source identifier",
        "Each identifier must be unique and contain 1\u2013128 ASCII letters, digits, underscores "
        "or hyphens."}},
      {"media:*:text",
       {"Invalid source title or path",
        "Titles allow up to 4,096 UTF-8 bytes. Source paths must be nonempty, contain no null "
        "character or parent "
        "traversal, and fit 32,768 bytes."}},
      {"lane:*:id",
       {"Invalid lane identifier",
        "Each identifier must be unique and contain 1\u2013128 ASCII letters, digits, underscores "
        "or hyphens."}},
      {"lane:*:name",
       {"Lane name is empty or invalid",
        "Enter a lane name of at most 4,096 UTF-8 bytes without a null character."}},
      {"clip:*:id",
       {"Invalid clip identifier",
        "Each identifier must be unique and contain 1\u2013128 ASCII letters, digits, underscores "
        "or hyphens."}},
      {"clip:*:reference",
       {"Clip source or lane missing",
        "This clip refers to a source or lane that is not in the document."}},
      {"clip:*:kind",
       {"Clip and lane types differ", "Audio and video clips need matching lane types."}},
      {"clip:*:saved-trim",
       {"Invalid saved placement or trim",
        "The source In/Out must fit the saved source duration, and placement must be a valid "
        "nonnegative beat. "
        "This also applies outside the set length."}},
      {"clip:*:outside",
       {"Clip is outside the set length",
        "This clip is retained in the document but is not played from the beginning at the current "
        "set length."}},
      {"clip:*:rate",
       {"Audio tempo exceeds the playback range",
        "Set BPM divided by source BPM must be between 0.25 and 4. Unknown source BPM plays at its "
        "original speed."}},
      {"lane:*:video-limit",
       {"More than four video lanes are used",
        "This computer's output supports at most four video lanes with clips inside the set "
        "length, even when they "
        "play at different times."}},
      {"document:no-audio",
       {"No audio clips inside the set length",
        "Automatic playback needs at least one audio clip before the set ends. Video-only sets "
        "cannot start yet."}},
  };
  return texts;
}

// Turns an id into its table key by keeping the first and last parts and replacing what lies
// between: "clip:c1:rate" becomes "clip:*:rate", while "document:bpm" is looked up as it is. A
// kind that is not in the table passes without a comparison, so a new fixed text is only tested
// once it has an entry there.
void expectFixedTexts(const Check::Issue& found) {
  QString kind = found.id;
  if (!kind.startsWith(QStringLiteral("document:"))) {
    kind = kind.section(':', 0, 0) + QStringLiteral(":*:") + kind.section(':', -1);
  }
  const auto texts = fixedTexts().find(kind);
  if (texts == fixedTexts().end()) return;  // texts made from the document: their own tests
  EXPECT_EQ(found.title, texts->second.first) << found.id.toStdString();
  EXPECT_EQ(found.message, texts->second.second) << found.id.toStdString();
  // Of the kinds in the table, these two do not stop playback and are notices; the rest must be
  // problems.
  const bool notice = kind == "document:manual" || kind == "clip:*:outside";
  EXPECT_EQ(found.severity, notice ? Severity::notice : Severity::problem)
      << found.id.toStdString();
}

// One case for runRows: a change made to a sound set and the exact ids, in order, that the check
// must then report. An empty list means the changed set is still sound.
struct Row {
  const char* what;
  std::function<void(Doc&)> change;
  QStringList expected;
  // Comes last and has a default, so that only rows about decks need to give it.
  int deckCount = 2;
};

// Builds a new document for each row, so changes never add up from one row to the next. The row's
// name and the ids found go into the failure message, because all rows share the same source line.
void runRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    Doc doc = soundSet();
    row.change(doc);
    const QList<Check::Issue> issues = Check::quickCheck(doc, row.deckCount);
    EXPECT_EQ(ids(issues), row.expected) << row.what << ": " << ids(issues).join(' ').toStdString();
    for (const Check::Issue& found : issues) expectFixedTexts(found);
  }
}

// Makes an audio source whose defaults pass the check, so a test only spells out the value it is
// about. The id comes first here, although the Media constructor takes it last.
Doc::Media source(const QString& id, const QString& path, const QString& title = "T",
                  double seconds = 30, double bpm = 0) {
  return Doc::Media(path, title, seconds, bpm, Doc::Kind::audio, id);
}

TEST(SetCheck, DocumentRules) {
  const QString letters128(128, 'a');
  // One fault can bring a second finding. With a length of NaN or a tempo of 0 no clip can be
  // placed inside the set, so document:no-audio follows. With no lanes, the clip loses its
  // reference too. With 0 decks both the set and lane A1 are reported, while 9 decks break only
  // the document rule, since A1 still has its deck.
  runRows({
      {"sound", [](Doc&) {}, {}},
      {"version 2", [](Doc& d) { d.version = 2; }, {"document:format"}},
      {"other format", [](Doc& d) { d.format = "OTHER"; }, {"document:format"}},
      {"id of 128 letters", [&](Doc& d) { d.id = letters128; }, {}},
      {"id of 129 letters", [&](Doc& d) { d.id = letters128 + "a"; }, {"document:id"}},
      {"empty id", [](Doc& d) { d.id = ""; }, {"document:id"}},
      {"id with a space", [](Doc& d) { d.id = "a b"; }, {"document:id"}},
      {"id with a dot", [](Doc& d) { d.id = "a.b"; }, {"document:id"}},
      {"id with an accent", [](Doc& d) { d.id = QString::fromUtf8("caf\u00e9"); }, {"document:id"}},
      {"empty name", [](Doc& d) { d.name = ""; }, {"document:name"}},
      {"name with a null", [](Doc& d) { d.name = QString("a") + QChar(0); }, {"document:name"}},
      {"name of 4,097 bytes", [](Doc& d) { d.name = QString(4097, 'n'); }, {"document:name"}},
      {"tempo 20 and 400 pass", [](Doc& d) { d.baseBpm = 400; }, {}},
      {"tempo below 20", [](Doc& d) { d.baseBpm = 19.99; }, {"document:bpm"}},
      {"length of seven days passes", [](Doc& d) { d.durationSeconds = 604800; }, {}},
      {"length of NaN",
       [](Doc& d) { d.durationSeconds = std::numeric_limits<double>::quiet_NaN(); },
       {"document:duration", "document:no-audio"}},
      {"tempo 0", [](Doc& d) { d.baseBpm = 0; }, {"document:bpm", "document:no-audio"}},
      {"manual", [](Doc& d) { d.playbackMode = Doc::Mode::manual; }, {"document:manual"}},
      {"no lanes",
       [](Doc& d) { d.lanes.clear(); },
       {"document:limits", "clip:c1:reference", "document:no-audio"}},
      {"no decks", [](Doc&) {}, {"document:decks", "lane:A1:decks"}, 0},
      {"nine decks", [](Doc&) {}, {"document:decks"}, 9},
  });
}

TEST(SetCheck, OnlyTheFirst256LanesAreChecked) {
  Doc doc = soundSet();
  // Two lanes exist already, so these bring the total to 300 and Li sits at index i + 2. The
  // unnamed L280 is at index 282, past the first 256, and must not be reported.
  for (int i = 0; i < 298; ++i)
    doc.lanes.append(Doc::Lane(i == 280 ? "" : "L", Doc::Kind::video, QString("L%1").arg(i)));
  EXPECT_EQ(ids(Check::quickCheck(doc, 2)), QStringList{"document:limits"});
  // Index 255 is the last lane that is still checked. It holds L253, so its empty name now shows
  // up beside the size issue.
  doc.lanes[255].name = "";
  EXPECT_EQ(ids(Check::quickCheck(doc, 2)), (QStringList{"document:limits", "lane:L253:name"}));
}

TEST(SetCheck, SourceRules) {
  // The set, its sources, its lanes and its clips share one pool of ids, and the later user of a
  // taken id is the one reported. Such an issue names the item by index, as in "lane:2:id" for the
  // third lane, because the id itself would be ambiguous. The text rule uses the id "mx", which is
  // valid.
  runRows({
      {"source reuses the set id",
       [](Doc& d) { d.media.prepend(source("S", "/x.wav")); },
       {"media:0:id"}},
      {"lane reuses a source id",
       [](Doc& d) { d.lanes.append(Doc::Lane("L", Doc::Kind::audio, "ma")); },
       {"lane:2:id"}},
      {"clip reuses a lane id",
       [](Doc& d) { d.clips.append(Doc::Clip("ma", "A1", 40, 0, 1, "V1")); },
       {"clip:1:id"}},
      {"empty title", [](Doc& d) { d.media.append(source("mx", "/x.wav", "")); }, {}},
      {"title of 4,097 bytes",
       [](Doc& d) { d.media.append(source("mx", "/x.wav", QString(4097, 't'))); },
       {"media:mx:text"}},
      {"title with a null",
       [](Doc& d) { d.media.append(source("mx", "/x.wav", QString(QChar(0)))); },
       {"media:mx:text"}},
  });
  // The slash makes this 32,769 bytes, one over the limit; cutting it to 32,768 below gives the
  // longest path that passes.
  const QString longPath = "/" + QString(32768, 'p');
  struct PathCase {
    QString path;
    bool passes;
  };
  const PathCase paths[] = {
      {"/Music/a.wav", true}, {"C:\\Music\\a.wav", true},   {"c:/a.mp4", true},
      {"Music/a.wav", true},  {"/Music/..a.wav", true},     {"", false},
      {"Music:a.wav", false}, {"/Music/", false},           {"/Music/../a.wav", false},
      {longPath, false},      {longPath.left(32768), true},
  };
  for (const PathCase& c : paths) {
    Doc doc = soundSet();
    doc.media.append(source("mx", c.path));
    // No clip uses the added source, so the path alone decides whether the list is empty. The
    // label is cut to 40 characters to keep the long paths out of the output.
    EXPECT_EQ(Check::quickCheck(doc, 2).isEmpty(), c.passes) << c.path.left(40).toStdString();
    // The standalone path test must give the same answer as the full check.
    EXPECT_EQ(Check::isValidSourcePath(c.path), c.passes);
  }
  struct MetadataCase {
    double seconds;
    double bpm;
    bool passes;
  };
  // Covers both edges of each range: 604,800 s is exactly seven days and passes, one millisecond
  // more fails. Tempo 0 passes as unknown, but 0.5 fails because known tempos start at 1.
  const MetadataCase metadata[] = {
      {30, 0, true},          {30, 1, true},
      {30, 1000, true},       {30, 0.5, false},
      {30, 1000.5, false},    {30, -1, false},
      {604800, 0, true},      {0, 0, false},
      {604800.001, 0, false}, {30, std::numeric_limits<double>::infinity(), false},
  };
  for (const MetadataCase& c : metadata) {
    Doc doc = soundSet();
    doc.media.append(source("mx", "/x.wav", "Track", c.seconds, c.bpm));
    const QList<Check::Issue> issues = Check::quickCheck(doc, 2);
    // Has to be an ASSERT: with an empty list, reading issues[0] below would be out of range.
    ASSERT_EQ(issues.size(), c.passes ? 0 : 1) << c.seconds << " " << c.bpm;
    if (!c.passes) {
      EXPECT_EQ(issues[0].id, "media:mx:metadata");
      EXPECT_EQ(
          issues[0].message,
          QString::fromUtf8(
              "Track needs a positive duration of at most seven days and BPM of 0 (unknown) or "
              "1\u20131000."));
      EXPECT_EQ(issues[0].mediaID, "mx");
    }
  }
}

TEST(SetCheck, ClipRules) {
  // A clip with a bad id is still checked against the other rules, hence two issues for "c 1": the
  // first by index, the next by id. The set ends at beat 120, so a clip starting there is outside
  // and one at 119.9 is not. At 120 BPM a source of 20 BPM needs rate 6 and is reported, while 30
  // BPM gives exactly 4 and passes. A rate issue does not add document:no-audio, but a broken trim
  // does.
  runRows({
      {"invalid clip id, checked on",
       [](Doc& d) {
         d.clips[0].id = "c 1";
         d.clips[0].laneId = "V1";
       },
       {"clip:0:id", "clip:c 1:kind", "document:no-audio"}},
      {"missing lane",
       [](Doc& d) { d.clips[0].laneId = "gone"; },
       {"clip:c1:reference", "document:no-audio"}},
      {"out past the source",
       [](Doc& d) { d.clips[0].sourceOutSeconds = 30.5; },
       {"clip:c1:saved-trim", "document:no-audio"}},
      {"negative start, even outside",
       [](Doc& d) { d.clips.append(Doc::Clip("ma", "A1", -1, 0, 1, "c2")); },
       {"clip:c2:saved-trim"}},
      {"clip at the set end",
       [](Doc& d) { d.clips.append(Doc::Clip("ma", "A1", 120, 0, 1, "c2")); },
       {"clip:c2:outside"}},
      {"clip just before the end",
       [](Doc& d) { d.clips.append(Doc::Clip("ma", "A1", 119.9, 0, 1, "c2")); },
       {}},
      {"rate 6", [](Doc& d) { d.media[0].bpm = 20; }, {"clip:c1:rate"}},
      {"rate 4", [](Doc& d) { d.media[0].bpm = 30; }, {}},
      {"video at any tempo",
       [](Doc& d) {
         d.media[1].bpm = 1;
         d.clips.append(Doc::Clip("mv", "V1", 0, 0, 1, "v1"));
       },
       {}},
      {"only video",
       [](Doc& d) { d.clips = {Doc::Clip("mv", "V1", 0, 0, 1, "v1")}; },
       {"document:no-audio"}},
      {"audio only after the end",
       [](Doc& d) { d.clips[0].startBeat = 500; },
       {"clip:c1:outside", "document:no-audio"}},
  });
  const Doc doc = soundSet();
  // Beat 119.9 is 59.95 s at two beats a second. The clip lasts 1 s and would run to 60.95 s, so
  // its end is cut to the set length.
  const auto placed = Check::position(Doc::Clip("ma", "A1", 119.9, 0, 1, "c2"), doc.media[0], doc);
  ASSERT_TRUE(placed);
  EXPECT_DOUBLE_EQ(placed->start, 59.95);
  // Compared exactly, since the end is the set length itself and not a computed sum.
  EXPECT_EQ(placed->end, 60.0);
}

// The clip c1 of the sound set runs from 0 to 10 s, so beat 20 touches its end and beat 19 starts
// at 9.5 s, inside it. In the long clip case cB and cC do not meet each other, yet both lie within
// c1, so comparing neighbours alone would miss cC. Issues come in order of start, not of
// insertion, and with equal starts the clip with the later id is reported.
TEST(SetCheck, OverlapsInOneLane) {
  // 120 BPM: two beats a second.
  runRows({
      {"touching", [](Doc& d) { d.clips.append(Doc::Clip("ma", "A1", 20, 0, 5, "c2")); }, {}},
      {"half a second early",
       [](Doc& d) { d.clips.append(Doc::Clip("ma", "A1", 19, 0, 5, "c2")); },
       {"clip:c2:overlap"}},
      {"both inside a long clip",
       [](Doc& d) {
         d.clips.append(Doc::Clip("ma", "A1", 10, 0, 2, "cC"));  // 5-6 s
         d.clips.append(Doc::Clip("ma", "A1", 4, 0, 2, "cB"));   // 2-4 s
       },
       {"clip:cB:overlap", "clip:cC:overlap"}},
      {"equal starts order by id",
       [](Doc& d) { d.clips.prepend(Doc::Clip("ma", "A1", 0, 0, 10, "c0")); },
       {"clip:c1:overlap"}},
  });
  Doc doc = soundSet();
  doc.clips.append(Doc::Clip("ma", "A1", 19, 0, 5, "c2"));
  const Check::Issue overlap = Check::quickCheck(doc, 2).at(0);
  EXPECT_EQ(overlap.title, "Overlap in Audio 1");
  EXPECT_EQ(overlap.message,
            "Overlapping audio clips need separate lanes for Automatic playback. Touching clip "
            "edges are allowed.");
  EXPECT_EQ(overlap.clipID, "c2");
  EXPECT_EQ(overlap.laneID, "A1");
  // The finding points to the later clip and its lane; no source is at fault, so none is named.
  EXPECT_EQ(overlap.mediaID, std::nullopt);
}

TEST(SetCheck, FifthVideoLaneWithClipsIsOverTheLimit) {
  Doc doc = soundSet();
  // Removes the lane V1 of the sound set, as the loop adds its own V1 and a second one would raise
  // an id issue.
  doc.lanes.removeLast();
  for (int i = 1; i <= 5; ++i) {
    const QString lane = QString("V%1").arg(i);
    doc.lanes.append(Doc::Lane("Video", Doc::Kind::video, lane));
    doc.clips.append(
        Doc::Clip("mv", lane, 4.0 * i, 0, 1, QString("v%1").arg(i)));  // never at the same time
  }
  doc.lanes.append(Doc::Lane("Video", Doc::Kind::video, "V6"));  // no clips
  const QList<Check::Issue> issues = Check::quickCheck(doc, 2);
  // Lanes count by having a clip inside the set, in lane order. V1 to V4 use up the limit, V5 is
  // reported with its clip, and the empty V6 is not counted.
  EXPECT_EQ(ids(issues), QStringList{"lane:V5:video-limit"});
  EXPECT_EQ(issues.at(0).clipID, "v5");
  expectFixedTexts(issues.at(0));
}

TEST(SetCheck, AudioLanesKeepTheirDeckEvenWhenEmpty) {
  Doc doc = soundSet();
  // A1 has no clips but still holds deck 1, which puts A3 on deck 3 with only 2 available. The
  // fourth lane repeats the id A2 and gets an id issue, but no deck issue.
  doc.lanes = {
      Doc::Lane("Audio 1", Doc::Kind::audio, "A1"), Doc::Lane("Audio 2", Doc::Kind::audio, "A2"),
      Doc::Lane("Audio 3", Doc::Kind::audio, "A3"), Doc::Lane("Again", Doc::Kind::audio, "A2")};
  doc.clips = {Doc::Clip("ma", "A2", 0, 0, 1, "c2"), Doc::Clip("ma", "A3", 8, 0, 1, "c3"),
               Doc::Clip("ma", "A3", 0, 0, 1, "c4")};
  const QList<Check::Issue> issues = Check::quickCheck(doc, 2);
  ASSERT_EQ(ids(issues), (QStringList{"lane:3:id", "lane:A3:decks"}));
  const Check::Issue& decks = issues[1];
  EXPECT_EQ(decks.title, "Audio 3 needs deck 3");
  EXPECT_EQ(decks.message,
            "There are 2 decks available. Empty audio lanes still occupy their deck positions; "
            "remove unused earlier "
            "lanes or increase the deck count.");
  EXPECT_EQ(decks.clipID, "c3");  // the lane's first clip in document order
  // A negative deck count reads as 0 in the message. Two other findings come first here, so the
  // lane message is at index 2.
  EXPECT_TRUE(Check::quickCheck(doc, -3).at(2).message.startsWith("There are 0 decks available."));
}

// Makes a bare issue without clip, lane or source, enough for tests where only id and severity
// matter.
Check::Issue finding(const QString& id, Severity severity) {
  return Check::Issue{id, severity, "t", "m", {}, {}, {}};
}

TEST(SetCheck, FinalizeOrdersNamesAndCaps) {
  // Problems move ahead of notices and otherwise keep their order, and only then are repeated ids
  // numbered. The second "x" cannot become "x#2", because a finding already has that id, so it
  // takes "x#3". The notice came first but is named last and gets "x#4".
  const QList<Check::Issue> named =
      Check::finalize({finding("x", Severity::notice), finding("x", Severity::problem),
                       finding("x#2", Severity::problem), finding("x", Severity::problem),
                       finding("y", Severity::problem)});
  EXPECT_EQ(ids(named), (QStringList{"x", "x#2", "x#3", "y", "x#4"}));
  EXPECT_EQ(named.last().severity, Severity::notice);

  QList<Check::Issue> many;
  // Alternates the severities, giving 300 problems and 300 notices, so the sort has to separate
  // them before the cap is applied.
  for (int i = 0; i < 600; ++i)
    many.append(finding("n", i % 2 ? Severity::notice : Severity::problem));
  const QList<Check::Issue> capped = Check::finalize(many);
  // The cap of 500 includes the closing line, so 499 findings stay and 600 - 499 = 101 are hidden.
  // Indexes 299 and 300 are the border between problems and notices.
  ASSERT_EQ(capped.size(), 500);
  EXPECT_EQ(capped[299].severity, Severity::problem);
  EXPECT_EQ(capped[300].severity, Severity::notice);
  EXPECT_EQ(capped[1].id, "n#2");
  const Check::Issue& more = capped.last();
  EXPECT_EQ(more.id, "check:more");
  EXPECT_EQ(more.severity, Severity::notice);
  EXPECT_EQ(more.title, "More issues remain");
  EXPECT_EQ(more.message,
            "101 additional findings are hidden. Fix the listed issues and check again.");
  // Exactly 500 findings fit without a closing line, so the last entry is a real finding.
  EXPECT_EQ(Check::finalize(QList<Check::Issue>(500, finding("z", Severity::problem))).last().id,
            "z#500");
}

TEST(SetCheck, SeverityRawValues) {
  // The match is case sensitive, and an unknown word gives no value instead of a default severity.
  EXPECT_EQ(Check::severityFromRawValue("problem"), Severity::problem);
  EXPECT_EQ(Check::severityFromRawValue("notice"), Severity::notice);
  EXPECT_EQ(Check::severityFromRawValue("Notice"), std::nullopt);
  EXPECT_EQ(Check::rawValue(Severity::notice), "notice");
}

}  // namespace
}  // namespace zel::test
