/*
 * Checks the saved set file in both directions. Hand-written JSON goes through the parser to pin
 * down what is rejected, defaulted, clamped or skipped, and replays built in code go through the
 * writer, whose output is also read by other programs. Further tests save to and search the real
 * sets folder, which the fixture empties around each test, and the last one covers the duration
 * text.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <filesystem>
#include <string>

#include "ZEL/engine/ActiveSetRecording.h"
#include "tests/ZEL/engine/ReplayFolder.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// An empty result means the whole file was rejected; a replay without events is a different
// outcome.
std::optional<SavedSetReplay> parse(const std::string& text) {
  return SavedSetReplay::fromJsonData(QByteArray::fromStdString(text));
}

// The text goes between the brackets as it is, so the caller supplies the commas between events.
std::string withEvents(const std::string& events) {
  return R"({"format":"zel-set-replay","version":1,"createdAtMillis":5,"events":[)" + events + "]}";
}

// Frames of the events read, in order.
std::vector<int64_t> framesOf(const SavedSetReplay& replay) {
  std::vector<int64_t> frames;
  for (const SetReplayEvent& event : replay.events) frames.push_back(replayEventFrame(event));
  return frames;
}

// Holds both kinds of event, two events on frame 128 whose order must survive, and a path with a
// space and a quote that needs escaping.
SavedSetReplay sampleReplay() {
  SavedSetReplay replay;
  replay.name = "Set 2024-03-09 21:15";
  replay.createdAtMillis = 1710015300123;
  replay.sampleRate = 44100;
  replay.droppedEvents = 3;
  replay.events = {
      SetReplayCommand{0, 1, 1, 0, 0, "/music/a b/tr\"ack.wav"},
      SetReplayCommand{128, 6, 1, 1.04, 0, ""},
      SetReplayMidi{128, 2, 0x90, 60, 127},
      SetReplayCommand{4096, 3, -1, 0.1, 0, ""},
      SetReplayCommand{9000, 1, 2, 0, 42, "/library/x.mp3"},
  };
  return replay;
}

using SavedReplayFile = ReplayFolderTest;

TEST_F(SavedReplayFile, MinimalFileTakesEveryDefaultInTheLocalZone) {
  const std::string minimal = R"({"format":"zel-set-replay","version":1})";
  struct Case {
    std::string zone;
    QString name;
  };
  // The default name comes from creation time 0, shown in the local zone. POSIX zone values count
  // westward, so "EAST-1" is one hour ahead of UTC and midnight becomes 01:00.
  for (const Case& c :
       {Case{"UTC0", "Saved set 1970-01-01 00:00"}, Case{"EAST-1", "Saved set 1970-01-01 01:00"}}) {
    useTimeZone(c.zone);
    const auto replay = parse(minimal);
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->name, c.name) << c.zone;
    EXPECT_EQ(replay->createdAtMillis, 0);
    EXPECT_EQ(replay->sampleRate, 48000);
    EXPECT_TRUE(replay->events.empty());
    EXPECT_EQ(replay->droppedEvents, 0);
  }
}

// The format name must match exactly and the version must be the number 1, not the string "1" or a
// missing field. A list at the top level, text after the closing brace, empty input and bytes that
// are not UTF-8 are refused as well.
TEST_F(SavedReplayFile, RejectsWhatIsNotAReplay) {
  for (const std::string text : {
           R"({"format":"zel-set-replay","version":2})",
           R"({"format":"zel-set-replay"})",
           R"({"format":"ZELSET","version":1})",
           R"({"version":1})",
           R"({"format":"zel-set-replay","version":"1"})",
           R"({"format":"zel-set-replay","version":1e300})",
           R"([{"format":"zel-set-replay","version":1}])",
           R"({"format":"zel-set-replay","version":1} x)",
           "",
           "\xff\xfe",
       }) {
    EXPECT_FALSE(parse(text)) << text;
  }
}

TEST_F(SavedReplayFile, TopLevelFieldsFallBackOrClamp) {
  struct Case {
    std::string fields;
    double sampleRate;
    int64_t dropped;
    int64_t created;
  };
  // Numbers are clamped, a rate to at least 1 and a dropped count to at least 0; fractions are cut
  // towards zero, so 7.9 gives 7 and -1.5 gives -1. True counts as 1, while strings and null give
  // the default. 1e300 stays as a rate but does not fit a whole number, so the creation time falls
  // back to 0. 9007199254740993 is 2^53 + 1, which a double cannot hold, so whole numbers must not
  // be read by way of one.
  const Case cases[] = {
      {R"("sampleRate":0,"droppedEvents":-5)", 1, 0, 0},
      {R"("sampleRate":-44100,"droppedEvents":7.9)", 1, 7, 0},
      {R"("sampleRate":"fast","droppedEvents":null,"createdAtMillis":"x")", 48000, 0, 0},
      {R"("sampleRate":true,"droppedEvents":true,"createdAtMillis":-1.5)", 1, 1, -1},
      {R"("sampleRate":1e300,"createdAtMillis":1e300,"droppedEvents":-1e300)", 1e300, 0, 0},
      {R"("createdAtMillis":9007199254740993)", 48000, 0, 9007199254740993},
  };
  for (const Case& c : cases) {
    const auto replay = parse(R"({"format":"zel-set-replay","version":1,)" + c.fields + "}");
    ASSERT_TRUE(replay) << c.fields;
    EXPECT_EQ(replay->sampleRate, c.sampleRate) << c.fields;
    EXPECT_EQ(replay->droppedEvents, c.dropped) << c.fields;
    EXPECT_EQ(replay->createdAtMillis, c.created) << c.fields;
  }
  EXPECT_EQ(parse(R"({"format":"zel-set-replay","version":1,"name":"Friday"})")->name, "Friday");
  // Only the start is compared, as the rest is a local time.
  EXPECT_TRUE(
      parse(R"({"format":"zel-set-replay","version":1,"name":7})")->name.startsWith("Saved set "));
}

TEST_F(SavedReplayFile, BadEventsAreSkippedAndTheRestRead) {
  struct Case {
    std::string events;
    std::vector<int64_t> frames;
  };
  // An event with a bad kind, a missing, negative or huge frame, or an unusable command is dropped
  // alone. An element that is not an object, such as the 5, empties the whole list instead. The
  // frames that remain are cut to whole numbers and sorted: 2.9 and true become 2 and 1 and come
  // out as 1, 2.
  const Case cases[] = {
      {R"({"kind":"command","frame":-1,"command":3},{"kind":"midi","frame":2})", {2}},
      {R"({"kind":"command","command":3},{"kind":"midi","frame":2})", {2}},
      {R"({"kind":"note","frame":1},{"kind":7,"frame":1},{"frame":1},{"kind":"midi","frame":2})",
       {2}},
      {R"({"kind":"command","frame":1},{"kind":"command","frame":3,"command":"6"})", {}},
      {R"({"kind":"command","frame":1e300,"command":3},{"kind":"midi","frame":2})", {2}},
      {R"({"kind":"command","frame":1,"command":1e300},{"kind":"midi","frame":2})", {2}},
      {R"({"kind":"midi","frame":2.9},{"kind":"midi","frame":true})", {1, 2}},
      {R"({"kind":"midi","frame":1},5,{"kind":"midi","frame":2})", {}},
      {R"({"kind":"midi","frame":9},{"kind":"command","frame":3,"command":2,"x":1},)"
       R"({"kind":"midi","frame":3,"port":1},{"kind":"midi","frame":0})",
       {0, 3, 3, 9}},
  };
  for (const Case& c : cases) {
    const auto replay = parse(withEvents(c.events));
    ASSERT_TRUE(replay) << c.events;
    EXPECT_EQ(framesOf(*replay), c.frames) << c.events;
  }
  // Equal frames keep the file's order.
  const auto tied = parse(
      withEvents(R"({"kind":"midi","frame":3,"port":1},{"kind":"command","frame":3,"command":2},)"
                 R"({"kind":"midi","frame":3,"port":2})"));
  ASSERT_EQ(tied->events.size(), 3u);
  EXPECT_EQ(std::get<SetReplayMidi>(tied->events[0]).port, 1);
  EXPECT_TRUE(std::holds_alternative<SetReplayCommand>(tied->events[1]));
  EXPECT_EQ(std::get<SetReplayMidi>(tied->events[2]).port, 2);
  // An object in place of the event list still gives a replay, with no events.
  EXPECT_FALSE(parse(R"({"format":"zel-set-replay","version":1,"events":{}})")->events.size());
}

TEST_F(SavedReplayFile, EventFieldsTakeTheirDefaults) {
  const auto replay =
      parse(withEvents(R"({"kind":"command","frame":1,"command":6.7,"value":true,"path":3},)"
                       R"({"kind":"midi","frame":2,"status":"x","data1":false})"));
  ASSERT_TRUE(replay);
  ASSERT_EQ(replay->events.size(), 2u);
  // The command 6.7 is cut to 6, true becomes the value 1.0, a path that is not text becomes empty
  // and the missing deck becomes -1.
  EXPECT_EQ(std::get<SetReplayCommand>(replay->events[0]),
            (SetReplayCommand{1, 6, -1, 1.0, 0, ""}));
  // The missing port becomes -1, while the unreadable status and the missing data byte become 0.
  EXPECT_EQ(std::get<SetReplayMidi>(replay->events[1]), (SetReplayMidi{2, -1, 0, 0, 0}));
}

// Cuts the file at every length, as an interrupted write might. A shortened file may be refused or
// may give fewer events, but must not pass for the complete set; only the full text reads back
// equal.
TEST_F(SavedReplayFile, EveryTruncationReadsFewerEventsOrNothing) {
  const QByteArray whole = sampleReplay().jsonData();
  for (qsizetype length = 0; length < whole.size(); ++length) {
    const auto replay = SavedSetReplay::fromJsonData(whole.left(length));
    if (replay) {
      EXPECT_LT(replay->events.size(), sampleReplay().events.size()) << length;
    }
  }
  EXPECT_EQ(SavedSetReplay::fromJsonData(whole), sampleReplay());
}

TEST_F(SavedReplayFile, WriterIsCompactSortedAndEscapesSlashes) {
  SavedSetReplay replay;
  replay.name = "a/b";
  replay.createdAtMillis = 7;
  replay.events = {SetReplayCommand{1, 6, 2, 0.9, 0, "/x"}, SetReplayMidi{2, 0, 144, 60, 1}};
  // Keys come out in alphabetical order within each object, with no spaces and with every slash
  // escaped, so the text can be compared as a whole. Fields at their defaults, such as a trackId
  // of 0, are written too.
  EXPECT_EQ(
      replay.jsonData().toStdString(),
      R"({"createdAtMillis":7,"droppedEvents":0,"events":[)"
      R"({"command":6,"deck":2,"frame":1,"kind":"command","path":"\/x","trackId":0,"value":0.9},)"
      R"({"data1":60,"data2":1,"frame":2,"kind":"midi","port":0,"status":144}],)"
      R"("format":"zel-set-replay","name":"a\/b","sampleRate":48000,"version":1})");
}

// python3's json reads the file back to the same values; jq's sorted compact
// form is the same text but for the escaped slashes.
TEST_F(SavedReplayFile, OtherProgramsReadTheWrittenFile) {
  SavedSetReplay replay = sampleReplay();
  // The sum is 0.30000000000000004 as a double, which takes 17 digits to write exactly; a writer
  // that rounds would change the value.
  std::get<SetReplayCommand>(replay.events[1]).value = 0.1 + 0.2;
  QString path;
  QString error;
  ASSERT_TRUE(replay.save(path, error)) << error.toStdString();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray written = file.readAll();

  // Without jq the test ends here, so the Python check and the reading back are skipped too.
  if (QStandardPaths::findExecutable("jq").isEmpty()) GTEST_SKIP() << "jq is not installed";
  QProcess jq;
  jq.start("jq", {"-S", "-c", ".", path});
  ASSERT_TRUE(jq.waitForFinished(30000));
  EXPECT_EQ(jq.readAllStandardOutput().trimmed(), QByteArray(written).replace("\\/", "/"));

  QProcess python;
  python.start("python3", {"-c",
                           "import json,sys\n"
                           "d=json.load(open(sys.argv[1]))\n"
                           "e=d['events']\n"
                           "print(d['name'], d['sampleRate'], d['droppedEvents'], len(e),"
                           " e[0]['path'], repr(e[1]['value']), e[2]['status'])",
                           path});
  ASSERT_TRUE(python.waitForFinished(30000));
  // The status 0x90 prints as 144, and repr shows the digits needed to get the same double back.
  EXPECT_EQ(python.readAllStandardOutput().trimmed().toStdString(),
            "Set 2024-03-09 21:15 44100 3 5 /music/a b/tr\"ack.wav 0.30000000000000004 144");
  EXPECT_EQ(SavedSetReplay::read(path), replay);
}

TEST_F(SavedReplayFile, SavesUnderFreshNamesFromTheStartTime) {
  useTimeZone("UTC0");
  SavedSetReplay replay = sampleReplay();
  replay.createdAtMillis = 1710018900999;  // 2024-03-09 21:15:00.999 UTC
  QStringList saved;
  // All three saves share one start time, so the second and third need a number added to the name
  // rather than overwrite the first.
  for (int copy = 0; copy < 3; ++copy) {
    QString path;
    QString error;
    ASSERT_TRUE(replay.save(path, error)) << error.toStdString();
    saved << QFileInfo(path).fileName();
  }
  // The 999 milliseconds are cut off, not rounded up to the next second.
  EXPECT_EQ(saved, (QStringList{"20240309-211500.zelset", "20240309-211500-2.zelset",
                                "20240309-211500-3.zelset"}));
  // One hour ahead, the same moment gives the name 221500, which is still free and needs no
  // number.
  useTimeZone("EAST-1");
  QString path;
  QString error;
  ASSERT_TRUE(replay.save(path, error));
  EXPECT_EQ(QFileInfo(path).fileName(), "20240309-221500.zelset");
}

TEST_F(SavedReplayFile, FailedSaveLeavesNoFile) {
  const QString zelFolder = QFileInfo(folder).path();
  // The sets folder's parent is removed and its own parent made again, so that a plain file can
  // take its place. No folder can then be created below it, and the save must fail with an error
  // and no path.
  QDir(zelFolder).removeRecursively();
  QDir().mkpath(QFileInfo(zelFolder).path());
  QFile blocker(zelFolder);  // a file where the folder should be
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  QString path;
  QString error;
  EXPECT_FALSE(sampleReplay().save(path, error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_TRUE(path.isEmpty());
  // The blocking file has to go before the folder can be made for the second part.
  QFile::remove(zelFolder);

  ASSERT_TRUE(QDir().mkpath(folder));
  // Without the write right no new file can be created in the folder, though it can still be
  // listed.
  ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  // An account such as root ignores the permission bits, so the refusal cannot be brought about
  // there.
  if (QFileInfo(folder).isWritable()) GTEST_SKIP() << "running with rights to every folder";
  EXPECT_FALSE(sampleReplay().save(path, error));
  // Given back before the test ends, as the fixture could not delete files from the folder
  // otherwise.
  QFile::setPermissions(folder,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // The listing includes hidden files, so a leftover temporary file would show up here as well.
  EXPECT_TRUE(files().isEmpty()) << files().join(",").toStdString();
}

TEST_F(SavedReplayFile, NewestReadableFileWinsWhateverItsName) {
  EXPECT_FALSE(latestSavedSetReplay()) << "no folder yet";
  ASSERT_TRUE(QDir().mkpath(folder));
  const auto write = [&](const QString& name, const QByteArray& bytes, int ageSeconds) {
    const fs::path path = (folder + "/" + name).toStdString();
    QFile file(QString::fromStdString(path.string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // The age is set explicitly, because files written one after another could carry the same
    // time.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
  };
  const auto named = [](const QString& name, int64_t created) {
    SavedSetReplay replay;
    replay.name = name;
    replay.createdAtMillis = created;
    return replay.jsonData();
  };
  // The file's modification time decides: "mid" beats "old" though its creation time is lower, 100
  // against 900, and its name sorts first. The newer files do not count: one is cut short, one has
  // its extension in capitals, one is a .json and one is hidden. An unreadable file is passed over
  // for the next newest instead of ending the search.
  write("zz-old.zelset", named("old", 900), 300);
  write("aa-mid.zelset", named("mid", 100), 200);
  write("newer-broken.zelset", "{\"format\":", 100);
  write("newest.ZELSET", named("upper", 1), 10);
  write("newest.json", named("json", 1), 10);
  write(".hidden.zelset", named("hidden", 1), 10);
  const auto latest = latestSavedSetReplay();
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->name, "mid");
}

TEST(ReplayDurationText, MinutesAndTwoDigitSeconds) {
  struct Case {
    int64_t frames;
    double sampleRate;
    const char* text;
  };
  // Part seconds are dropped: 4503 seconds and 44099 of 44100 frames still read 75:03. Minutes run
  // past 59 without turning into hours. A rate that is zero, negative or NaN gives 0:00, and so
  // does INT64_MAX / 1e-300, which overflows to infinity and could not be turned into whole
  // seconds.
  for (const Case& c :
       {Case{0, 48000, "0:00"}, Case{90 * 48000, 48000, "1:30"},
        Case{(75 * 60 + 3) * 44100 + 44099, 44100, "75:03"}, Case{48000, 0, "0:00"},
        Case{48000, -1, "0:00"}, Case{48000, NAN, "0:00"}, Case{INT64_MAX, 1e-300, "0:00"}}) {
    EXPECT_EQ(replayDurationText(c.frames, c.sampleRate), c.text) << c.frames;
  }
}

}  // namespace
}  // namespace zel::test
