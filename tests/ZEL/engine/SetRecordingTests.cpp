/*
 * Checks the life of a set recording through the engine model: a start that may be refused, drains
 * that move captured events out of a fake bridge, and a stop that ends in a saved replay file. The
 * tests put events and a drop counter into the fake bridge, call the model's operations in order,
 * then read back the message, the flags and the files in the folder. A stop does not save by
 * itself while the engine runs: two more drains are needed, and the recording flag stays true
 * until the second. Other tests cover the journal kept beside a running recording, its recovery by
 * a later model, and a disk that refuses to be written.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "ZEL/AppRig.h"
#include "ZEL/engine/SetRecordingJournal.h"
#include "tests/ZEL/engine/ReplayFolder.h"

namespace zel::test {
namespace {

// Builds one raw bridge event. Kind 0 comes out as a command and kind 1 as a MIDI message. The tag
// is stored both as the command's value and as the MIDI port, so a test can recognise the event
// after saving whichever kind it was.
BridgeReplayEvent captured(uint8_t kind, int64_t frame, int64_t tag = 0) {
  BridgeReplayEvent event;
  event.kind = kind;
  event.frame = frame;
  event.command = kind == 0 ? 6 : 0;
  event.deck = 1;
  event.value = double(tag);
  event.port = tag;
  event.status = 0x90;
  return event;
}

// The model over the recording fake, started, with the sets folder empty.
class SetRecording : public ReplayFolderTest {
 protected:
  // The device rate is set before the start and differs from the 48000 that a model without a
  // replay reports, so a saved rate of 44100 must have come from the device.
  void SetUp() override {
    ReplayFolderTest::SetUp();
    app.bridge->device.sampleRate = 44100;
    app.engine->start();
    ASSERT_TRUE(app.engine->running());
  }
  EngineModel& engine() { return *app.engine; }
  RecordingBridge& bridge() { return *app.bridge; }
  // Stop, then the two drains that finish and save.
  void stopAndFinish() {
    // The first drain after a stop still leaves the set unfinished and the second one saves it, so
    // tests that use this helper can look at the saved replay straight after it.
    engine().stopSetRecording();
    engine().drainSetRecording();
    engine().drainSetRecording();
  }
  FakeApp app;
};

TEST_F(SetRecording, StartIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    // Puts a fresh, running app into the state that should make the start fail.
    std::function<void(FakeApp&)> arrange;
    const char* message;
  };
  const Case cases[] = {
      {"audio stopped", [](FakeApp& a) { a.engine->stop(); }, "audio is not running"},
      {"already recording", [](FakeApp& a) { a.engine->startSetRecording(); },
       "take over the replay before recording"},
      {"replay active", [](FakeApp& a) { a.engine->replayPlayer().active = true; },
       "take over the replay before recording"},
      {"replay paused", [](FakeApp& a) { a.engine->replayPlayer().paused = true; },
       "take over the replay before recording"},
      {"automatic set", [](FakeApp& a) { a.bridge->captureGeneration = -1; },
       "could not start set recording"},
  };
  for (const Case& c : cases) {
    FakeApp refused;
    refused.engine->start();
    c.arrange(refused);
    // In the "already recording" case the flag is true before the refused start and must stay
    // true, so the state is compared with itself and not with false.
    const bool recordingBefore = refused.engine->replayRecording();
    // Calls made while arranging the case are dropped, so what is left was made by the refused
    // start alone.
    refused.bridge->calls.clear();
    refused.engine->startSetRecording();
    EXPECT_EQ(refused.engine->replayMessage(), QString(c.message)) << c.name;
    EXPECT_EQ(refused.engine->replayRecording(), recordingBefore) << c.name;
    const bool asked = !refused.bridge->calls.empty();
    // The model turns down the first four cases without touching the bridge. The automatic set is
    // the one case where the bridge has to be asked.
    EXPECT_EQ(asked, std::string(c.name) == "automatic set") << c.name;
  }
}

TEST_F(SetRecording, StopFinishesOnTheSecondDrainAndSaves) {
  // The file name and the title are written in local time, so the zone is fixed before the
  // recording starts.
  useTimeZone("UTC0");
  // The bridge's drop counter runs on from earlier use. The recording must remember 40 as its base
  // and save only what was added.
  bridge().dropped = 40;
  engine().startSetRecording();
  EXPECT_EQ(engine().replayMessage(), QString("recording commands and MIDI"));
  EXPECT_TRUE(engine().replayRecording());
  // The second event lies at 42 * 60 + 7 = 2527 seconds of 44100 frames, which gives the (42:07)
  // in the saved message. The last two events have a negative frame and an unknown kind, so two of
  // the four remain.
  bridge().captured = {captured(0, 0), captured(1, 44100 * (42 * 60 + 7)), captured(0, -5),
                       captured(7, 3)};
  engine().drainSetRecording();
  engine().stopSetRecording();
  // A second stop while the first is finishing must not reach the bridge again, hence the count of
  // one below.
  engine().stopSetRecording();
  EXPECT_EQ(
      std::count(bridge().calls.begin(), bridge().calls.end(), std::string("stopReplayCapture")),
      1);
  EXPECT_TRUE(engine().replaySaving());
  EXPECT_TRUE(engine().replayRecording());
  EXPECT_EQ(engine().replayMessage(), QString("finishing set…"));
  engine().drainSetRecording();
  EXPECT_EQ(engine().replayMessage(), QString("finishing set…"));
  EXPECT_TRUE(files().filter(".zelset").isEmpty()) << "only the recording's journal";
  // The counter rises between the two drains, so the saved count of 42 - 40 = 2 holds only if it
  // is read again when the set finishes.
  bridge().dropped = 42;
  engine().drainSetRecording();
  EXPECT_FALSE(engine().replayRecording());
  EXPECT_FALSE(engine().replaySaving());
  ASSERT_EQ(files().size(), 1);
  const auto saved = SavedSetReplay::read(folder + "/" + files()[0]);
  ASSERT_TRUE(saved);
  // The file read back must equal the replay the model holds, so nothing may be lost or rounded on
  // the way through the disk.
  EXPECT_EQ(saved, engine().savedReplay());
  EXPECT_EQ(saved->events.size(), 2u) << "negative frame and unknown kind left out";
  EXPECT_EQ(saved->droppedEvents, 2);
  EXPECT_EQ(saved->sampleRate, 44100);
  EXPECT_EQ(engine().replaySampleRate(), 44100);
  EXPECT_TRUE(saved->name.startsWith("Set "));
  EXPECT_EQ(engine().replayMessage(), "saved " + saved->name + " (42:07)");
  const QString stem = localTimeText(saved->createdAtMillis, "yyyyMMdd-HHmmss");
  EXPECT_EQ(files()[0], stem + ".zelset") << "named after the start";
  EXPECT_EQ(saved->name, "Set " + localTimeText(saved->createdAtMillis, "yyyy-MM-dd HH:mm"));
}

TEST_F(SetRecording, EmptyRecordingSavesNoEventsAndNoDrops) {
  // The counter stands at 9 both at the start and at the end, so the recording's own drops are 9 -
  // 9 = 0.
  bridge().dropped = 9;
  engine().startSetRecording();
  stopAndFinish();
  ASSERT_TRUE(engine().savedReplay());
  EXPECT_TRUE(engine().savedReplay()->events.empty());
  EXPECT_EQ(engine().savedReplay()->droppedEvents, 0);
  EXPECT_TRUE(engine().replayMessage()->endsWith("(0:00)"));
}

TEST_F(SetRecording, EqualFramesKeepDrainOrderCommandsFirst) {
  engine().startSetRecording();
  // One drain hands the commands before the MIDI.
  bridge().captured = {captured(0, 10, 1), captured(0, 20, 2), captured(1, 10, 3)};
  engine().drainSetRecording();
  // Frame 5 arrives last but must sort first. The three events at frame 10 keep the order in which
  // they were drained, 1, 3, 4, so the sort by frame has to be stable across drains.
  bridge().captured = {captured(1, 10, 4), captured(0, 5, 5)};
  stopAndFinish();
  std::vector<int64_t> tags;
  for (const SetReplayEvent& event : engine().savedReplay()->events) {
    if (const auto* command = std::get_if<SetReplayCommand>(&event)) {
      tags.push_back(int64_t(command->value));
    } else {
      tags.push_back(std::get<SetReplayMidi>(event).port);
    }
  }
  EXPECT_EQ(tags, (std::vector<int64_t>{5, 1, 3, 4, 2}));
}

// 10,000 events waiting in the rings at the stop are all saved, though each
// drain takes at most 2048.
TEST_F(SetRecording, TailInTheRingsIsSavedWhole) {
  engine().startSetRecording();
  // Taking 10,000 events at 2048 a time needs five takes, while stopAndFinish drains twice, so the
  // tail has to be emptied by repeated takes.
  for (int i = 0; i < 10000; ++i) bridge().captured.push_back(captured(i % 2, i));
  stopAndFinish();
  ASSERT_TRUE(engine().savedReplay());
  EXPECT_EQ(engine().savedReplay()->events.size(), 10000u);
  EXPECT_TRUE(bridge().captured.empty());
}

// A recording the disk will not take says why, at the start and at the save,
// and the strip shows the new take, not the one before it.
TEST_F(SetRecording, AFailedSaveSaysWhyAndShowsTheNewTake) {
  engine().startSetRecording();
  stopAndFinish();
  const auto previous = engine().savedReplay();
  ASSERT_TRUE(previous);
  QDir(folder).removeRecursively();
  QFile blocker(folder);  // a file where the folder should be
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // The start succeeds although the folder cannot be made: the take goes on in memory and the
  // message carries the disk's reason.
  engine().startSetRecording();
  EXPECT_EQ(engine().replayMessage(),
            "recording, but only in memory: Could not create the folder " + folder + ".");
  bridge().captured = {captured(0, 1)};
  stopAndFinish();
  // The blocking file goes before the checks, because a failed ASSERT returns from the test and
  // would leave it behind.
  QFile::remove(folder);
  EXPECT_EQ(engine().replayMessage(),
            "could not save set replay: Could not create the folder " + folder + ".");
  ASSERT_TRUE(engine().savedReplay());
  // The failed take replaces the earlier one in the model although it has no file, so the
  // performance is not lost from view.
  EXPECT_NE(engine().savedReplay(), previous);
  EXPECT_EQ(engine().savedReplay()->events.size(), 1u);
  EXPECT_FALSE(engine().replayRecording());
  EXPECT_FALSE(engine().replaySaving());
}

// The journal's name begins with a dot, so the listing needs the Hidden flag to see it.
QStringList journalsIn(const QString& folder) {
  return QDir(folder).entryList({".recording-*.zeljournal"}, QDir::Files | QDir::Hidden);
}

// The recording is on disk while it runs; a run killed midway leaves it, and
// the next start saves it and offers it.
TEST_F(SetRecording, ARecordingIsKeptOnDiskAndAKilledRunsTakeComesBack) {
  engine().startSetRecording();
  bridge().captured = {captured(0, 1), captured(1, 44100 * 75)};
  engine().drainSetRecording();
  ASSERT_EQ(journalsIn(folder).size(), 1);
  // The journal is read while the recording still runs, so one drain must be enough to get its
  // events onto the disk.
  QFile growing(folder + "/" + journalsIn(folder)[0]);
  ASSERT_TRUE(growing.open(QIODevice::ReadOnly));
  EXPECT_EQ(growing.readAll().count('\n'), 3) << "a header and both events";
  stopAndFinish();
  EXPECT_TRUE(journalsIn(folder).isEmpty()) << "gone once the replay is saved";
  QDir(folder).removeRecursively();

  // A child process stands in for the killed run. It writes the journal directly and dies by
  // SIGKILL, so no destructor can tidy the file away.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // a run killed while it records
    QString error;
    std::unique_ptr<SetRecordingJournal> journal = SetRecordingJournal::open(1000, 44100, error);
    const SetReplayMidi midi{44100 * 90, 0, 0x90, 60, 127};
    // A child that could not write leaves through _exit, which skips the test framework's own
    // shutdown. The parent then sees a normal exit and fails at WIFSIGNALED.
    if (!journal || !journal->append({SetReplayCommand{5, 6, 1, 0.5, 0, {}}, midi}, error))
      _exit(1);
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(journalsIn(folder).size(), 1);

  // Building the model is enough for the recovery: next is never started. Its last event at 44100
  // * 90 frames gives the length 1:30 in the message.
  FakeApp next;
  ASSERT_TRUE(next.engine->savedReplay());
  const SavedSetReplay& recovered = *next.engine->savedReplay();
  EXPECT_EQ(recovered.events.size(), 2u);
  EXPECT_EQ(recovered.sampleRate, 44100);
  EXPECT_EQ(next.engine->replayMessage(),
            "recovered " + recovered.name + " (1:30), cut short when ZEL last stopped");
  EXPECT_TRUE(journalsIn(folder).isEmpty());
  ASSERT_EQ(files().size(), 1);
  EXPECT_EQ(SavedSetReplay::read(folder + "/" + files()[0]), recovered);
}

// Closing the window while recording keeps the performance.
TEST_F(SetRecording, StoppingTheModelSavesTheRecording) {
  engine().startSetRecording();
  bridge().captured = {captured(0, 1), captured(1, 2)};
  // No drain is called here, so stopping the model must itself collect the waiting events, finish
  // the set and save it.
  engine().stop();
  EXPECT_FALSE(engine().replayRecording());
  EXPECT_FALSE(engine().replaySaving());
  ASSERT_EQ(files().size(), 1);
  ASSERT_TRUE(engine().savedReplay());
  EXPECT_EQ(engine().savedReplay()->events.size(), 2u);
}

TEST_F(SetRecording, NewModelOffersTheNewestSavedReplay) {
  // Built while the folder is still empty, so it shows the defaults: no replay and a rate of
  // 48000.
  FakeApp none;
  EXPECT_FALSE(none.engine->savedReplay());
  EXPECT_EQ(none.engine->replaySampleRate(), 48000);
  engine().startSetRecording();
  stopAndFinish();
  FakeApp later;
  ASSERT_TRUE(later.engine->savedReplay());
  EXPECT_EQ(later.engine->savedReplay(), engine().savedReplay());
  EXPECT_EQ(later.engine->replaySampleRate(), 44100);
}

}  // namespace
}  // namespace zel::test
