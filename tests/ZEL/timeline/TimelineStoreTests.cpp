/*
 * Checks the store's start values, undo history, autosave, cursor and edit operations. A committed
 * edit pushes one undo step, raises the revision by one and queues a write, while an edit that
 * changes nothing does none of these. The result of a write comes back through the event loop, so
 * tests call finishWrites before they read a file or a failure text. Tests that compare saved
 * files use the real engine bridge, because the file holds the engine's canonical text; the others
 * run on the recording fake.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cmath>
#include <limits>

#include "ZEL/timeline/TimelineStoreRig.h"

namespace zel::test {
namespace {

using Access = TimelineStoreTestAccess;

// The last check matters as much as the values: creating a store must not create the folder for
// saved sets.
TEST(TimelineStoreState, FreshStoreHoldsItsStartValues) {
  FakeStore rig;
  const TimelineStore& store = rig.store;
  EXPECT_EQ(store.document().name, QStringLiteral("Untitled Set"));
  EXPECT_EQ(store.document().lanes.size(), 3);
  EXPECT_FALSE(store.documentSession().isNull());
  EXPECT_EQ(store.status(),
            QStringLiteral("Create a set or add tracks. Video lanes play to the Video Output "
                           "window during Automatic playback."));
  EXPECT_FALSE(store.gestureExtentBeats());
  EXPECT_EQ(store.cursorBeat(), 0);
  EXPECT_FALSE(store.selection());
  EXPECT_FALSE(store.canUndo() || store.canRedo() || store.busy() || store.active() ||
               store.calibrationSession() || store.legacyGroups());
  EXPECT_TRUE(store.fileURL().isEmpty());
  EXPECT_TRUE(store.timelineVisible());
  EXPECT_EQ(Access::revision(store), 0);
  EXPECT_FALSE(std::filesystem::exists(rig.data.nativeSets()));
}

// Just the words true and false count as stored values, and anything else falls back to visible.
// The case "0" guards against a plain QVariant conversion to bool, which would read it as false.
TEST(TimelineStoreState, TimelineVisibilityReadsOnlyBooleans) {
  struct Case {
    const char* stored;  // null: absent
    bool visible;
  };
  for (const Case& c : {Case{nullptr, true}, Case{"true", true}, Case{"false", false},
                        Case{"yes", true}, Case{"0", true}}) {
    AppRigBase base;
    // The file has to be written before the store is built, which is why this loop puts its parts
    // together by hand instead of using FakeStore, whose store already exists once the rig does.
    if (c.stored) {
      std::ofstream(base.settings.fileName().toStdString())
          << "[General]\nzel.setTimeline=" << c.stored << "\n";
      base.settings.sync();
    }
    RecordingBridge bridge;
    TimelineStore store(bridge, base.settings);
    EXPECT_EQ(store.timelineVisible(), c.visible) << (c.stored ? c.stored : "absent");
  }
  FakeStore rig;
  rig.store.setTimelineVisible(false);
  rig.settings.sync();
  EXPECT_EQ(rig.settings.value("zel.setTimeline").toString(), QStringLiteral("false"));
}

// These setters signal even when the value stays the same, unlike the mirrored run fields and the
// cursor. The second selection of A and the busy flag that was already down both count.
TEST(TimelineStoreState, PublishedPropertiesNotifyEveryAssignment) {
  FakeStore rig;
  QSignalSpy selection(&rig.store, &TimelineStore::selectionChanged);
  QSignalSpy busy(&rig.store, &TimelineStore::busyChanged);
  QSignalSpy document(&rig.store, &TimelineStore::documentChanged);
  rig.store.setSelection(QStringLiteral("A"));
  rig.store.setSelection(QStringLiteral("A"));
  rig.store.setBusy(false);
  rig.store.setName(QStringLiteral("Untitled Set"));  // unchanged, still one in-place change
  EXPECT_EQ(selection.count(), 2);
  EXPECT_EQ(busy.count(), 1);
  EXPECT_EQ(document.count(), 1);
  EXPECT_EQ(rig.store.property("selection").value<std::optional<QString>>(), QStringLiteral("A"));
}

// With 65 edits and room for 64 steps, the oldest step, which led back to "Untitled Set", is
// dropped. Undoing everything therefore ends at "1", and one more undo does nothing.
TEST(TimelineStoreUndo, HistoryKeepsSixtyFourStepsAndRedoEndsAtTheNextEdit) {
  FakeStore rig;
  TimelineStore& store = rig.store;
  for (int i = 1; i <= 65; ++i) store.setName(QString::number(i));
  int undos = 0;
  while (store.canUndo()) {
    store.undo();
    ++undos;
  }
  EXPECT_EQ(undos, 64);
  EXPECT_EQ(store.document().name, QStringLiteral("1"));
  store.undo();
  EXPECT_EQ(store.document().name, QStringLiteral("1"));
  EXPECT_TRUE(store.canRedo());

  store.redo();
  EXPECT_EQ(store.document().name, QStringLiteral("2"));
  EXPECT_TRUE(store.canUndo());
  // An edit made after an undo closes the way forward. The later redo has nothing to apply, and
  // the undo returns to "2", the name the edit replaced.
  store.setName(QStringLiteral("new"));
  EXPECT_FALSE(store.canRedo());
  store.redo();
  EXPECT_EQ(store.document().name, QStringLiteral("new"));
  store.undo();
  EXPECT_EQ(store.document().name, QStringLiteral("2"));
}

TEST(TimelineStoreUndo, AnUnchangedEditAddsNothingWritesNothingAndLeavesTheCursor) {
  FakeStore rig;
  TimelineStore& store = rig.store;
  // An edit and its undo leave one redo step, which a wrongly pushed step would clear.
  store.setName(QStringLiteral("First"));
  store.undo();
  // The queue must be empty before the folder is removed, or a late write could bring the folder
  // back and fail the last check.
  rig.finishWrites();
  std::filesystem::remove_all(rig.data.nativeSets());
  const qint64 revision = Access::revision(store);
  store.setCursor(100, 0);
  // Three edits without effect: the name it already has, an unknown media id and an unknown lane
  // id.
  store.setName(store.document().name);
  store.setMediaBpm(QStringLiteral("no such media"), 90);
  store.renameLane(QStringLiteral("no such lane"), QStringLiteral("x"));
  rig.finishWrites();
  EXPECT_EQ(Access::revision(store), revision);
  EXPECT_EQ(store.cursorBeat(), 100);
  EXPECT_TRUE(store.canRedo());  // no step was pushed
  EXPECT_FALSE(std::filesystem::exists(rig.data.nativeSets()));
}

TEST(TimelineStoreUndo, ADragIsOneStepAndADragBackIsNone) {
  FakeStore rig;
  TimelineStore& store = rig.store;
  store.updateDocument([](SetDocumentModel& document) { document = documentWithClip(); });
  const SetDocumentModel::Clip clip = store.document().clips[0];
  const qint64 revision = Access::revision(store);

  store.beginGesture();
  ASSERT_TRUE(store.gestureExtentBeats());
  EXPECT_EQ(*store.gestureExtentBeats(), 7200);
  // Each offset counts from the clip as it was when the drag began, not from the last move. The
  // final offset of 40 puts the clip from beat 8 at beat 48, and the revision stays put until the
  // commit.
  for (int move = 1; move <= 10; ++move) store.dragClip(clip, 0, move * 4.0, 0);
  EXPECT_EQ(Access::revision(store), revision);
  store.commitGesture();
  EXPECT_FALSE(store.gestureExtentBeats());
  EXPECT_EQ(store.document().clips[0].startBeat, 48);
  EXPECT_EQ(Access::revision(store), revision + 1);
  store.undo();
  EXPECT_EQ(store.document().clips[0].startBeat, 8);
  EXPECT_TRUE(store.canUndo());  // the document put in place above

  // The clip is back at beat 8 with a redo step waiting. This drag goes out by 16 beats and
  // returns to offset 0, so the commit finds no change.
  store.beginGesture();
  store.dragClip(clip, 0, 16, 0);
  store.dragClip(clip, 0, 0, 0);
  store.commitGesture();
  EXPECT_TRUE(store.canRedo());                       // no step was pushed, so redo survives
  store.dragClip(SetDocumentModel::Clip(), 0, 4, 0);  // a clip deleted meanwhile
  EXPECT_EQ(store.document().clips[0].startBeat, 8);
}

TEST(TimelineStoreUndo, TheGateRefusesChangesWhileAnyFlagIsUp) {
  enum Flag { calibration, active, busy };
  // The active flag is mirrored from the bridge, so it is raised by scripting a run and
  // refreshing; the other two are set on the store.
  const auto raise = [](FakeStore& rig, Flag flag, bool on) {
    switch (flag) {
      case calibration:
        Access::setCalibrationSession(rig.store, on);
        break;
      case active:
        rig.bridge.run.active = on;
        rig.store.refreshNativeRun();
        break;
      case busy:
        rig.store.setBusy(on);
        break;
    }
  };
  for (Flag flag : {calibration, active, busy}) {
    FakeStore rig;
    TimelineStore& store = rig.store;
    store.updateDocument([](SetDocumentModel& document) { document = documentWithClip(); });
    // Two names and one undo leave a step in both directions, so undo and redo would each change
    // the document if the gate let them through.
    store.setName(QStringLiteral("A"));
    store.setName(QStringLiteral("B"));
    store.undo();
    store.setCursor(10, 0);
    const SetDocumentModel before = store.document();
    raise(rig, flag, true);
    store.undo();
    store.redo();
    store.setName(QStringLiteral("C"));
    store.dragClip(before.clips[0], 0, 4, 0);
    store.setCursor(20, 0);
    store.beginGesture();
    EXPECT_EQ(store.document(), before) << flag;
    EXPECT_EQ(store.cursorBeat(), 10) << flag;
    EXPECT_FALSE(store.canPlayFromCursor()) << flag;
    EXPECT_FALSE(store.gestureExtentBeats()) << flag;

    // A drag begun before the flag went up still commits, except while calibrating.
    raise(rig, flag, false);
    EXPECT_TRUE(store.canPlayFromCursor()) << flag;
    store.beginGesture();
    store.dragClip(before.clips[0], 0, 4, 0);
    raise(rig, flag, true);
    store.commitGesture();
    // During an active run or a busy spell the commit ends the drag and pushes a step, which
    // clears the redo. While calibrating the commit does nothing, so the drag stays open and the
    // redo step remains.
    EXPECT_EQ(store.gestureExtentBeats().has_value(), flag == calibration) << flag;
    EXPECT_EQ(store.canRedo(), flag == calibration) << flag;
  }
}

// The saved file must match, byte for byte, what the engine makes of the store's current document.
// An undo is saved in the same way as an edit.
TEST(TimelineStoreAutosave, WritesTheEngineCanonicalTextAfterEveryCommittedChange) {
  RealStore rig;
  TimelineStore& store = rig.store;
  store.updateDocument([](SetDocumentModel& document) { document = documentWithClip(); });
  store.setName(QStringLiteral("Friday"));
  rig.finishWrites();
  EXPECT_EQ(readWholeFile(rig.autosaveFile()), rig.canonicalText());
  EXPECT_NE(rig.canonicalText().find("\"Friday\""), std::string::npos);
  EXPECT_EQ(rig.settings.value("zel.lastNativeSet").toString(), store.document().id);
  EXPECT_EQ(Access::revision(store), 2);
  // A write that succeeds leaves the status alone, so the text of the fresh store is still there.
  EXPECT_EQ(store.status().left(9), QStringLiteral("Create a "));

  store.undo();
  rig.finishWrites();
  EXPECT_EQ(readWholeFile(rig.autosaveFile()), rig.canonicalText());
  EXPECT_EQ(rig.canonicalText().find("\"Friday\""), std::string::npos);
}

// The store can encode a set with the id "../x", but the engine refuses it, and the store must
// pass on the engine's reason.
TEST(TimelineStoreAutosave, FailuresShowOnlyForTheOpenSet) {
  RealStore rig;
  TimelineStore& store = rig.store;
  store.updateDocument([](SetDocumentModel& document) { document.id = QStringLiteral("../x"); });
  QByteArray bytes;
  ASSERT_TRUE(store.encodeDocument(bytes));
  std::string refusal;
  ASSERT_FALSE(rig.bridge->canonicalNativeSetText(bytes.toStdString(), {}, &refusal));
  rig.finishWrites();
  EXPECT_EQ(store.status(), QStringLiteral("Autosave failed: ") + QString::fromStdString(refusal));
  // Joined to the folder of saved sets, this id would name a file one level up, so that is where
  // the test looks.
  EXPECT_FALSE(std::filesystem::exists(rig.data.nativeSets().parent_path() / "x.rodudiv"));

  // The failure arrives after another set took the store's place.
  store.updateDocument([](SetDocumentModel& document) { document.id = QStringLiteral("../y"); });
  store.updateDocument([](SetDocumentModel& document) { document.id = QStringLiteral("SET-2"); });
  // The failure for "../y" cannot reach the store before finishWrites runs the event loop, and by
  // then SET-2 is open. The status must keep its earlier text, while SET-2 itself is still
  // written.
  const QString before = store.status();
  rig.finishWrites();
  EXPECT_EQ(store.status(), before);
  EXPECT_TRUE(std::filesystem::exists(rig.autosaveFile()));
}

TEST(TimelineStoreAutosave, AValueThatIsNotFiniteIsReportedAndTheLastGoodFileStays) {
  RealStore rig;
  TimelineStore& store = rig.store;
  store.setName(QStringLiteral("Good"));
  rig.finishWrites();
  const std::string good = readWholeFile(rig.autosaveFile());
  store.setBaseBpm(std::numeric_limits<double>::infinity());
  rig.finishWrites();
  EXPECT_EQ(store.status(), QStringLiteral("Autosave failed: The set holds a number that is not "
                                           "finite and cannot be saved."));
  EXPECT_EQ(readWholeFile(rig.autosaveFile()), good);
  // The edit still counts as committed, although its document could not be saved.
  EXPECT_EQ(Access::revision(store), 2);
}

TEST(TimelineStoreAutosave, AFolderThatCannotBeMadeIsReported) {
  RealStore rig;
  std::filesystem::create_directories(rig.data.nativeSets().parent_path());
  // An ordinary file at the folder's path makes creating the folder fail.
  std::ofstream(rig.data.nativeSets()) << "a file where the folder belongs";
  rig.store.setName(QStringLiteral("Blocked"));
  rig.finishWrites();
  EXPECT_TRUE(rig.store.status().startsWith(QStringLiteral("Autosave failed: ")));
  // The prefix is 17 characters long, so a longer status shows that a reason follows. Its wording
  // is left open.
  EXPECT_GT(rig.store.status().size(), 17);
}

// The rename brings the revision to 1. If it is still 1 at the end, neither call made while
// calibrating counted as a committed change.
TEST(TimelineStoreAutosave, CalibrationWritesNothingAndKeepsTheUsersSetId) {
  FakeStore rig;
  rig.store.setName(QStringLiteral("Mine"));
  const QString mine = rig.store.document().id;
  Access::setCalibrationSession(rig.store, true);
  rig.store.documentDidChange();
  rig.store.refreshMediaAvailability();
  EXPECT_EQ(Access::revision(rig.store), 1);
  EXPECT_EQ(rig.settings.value("zel.lastNativeSet").toString(), mine);
}

// The 40 edits are made without waiting in between, so writes can pile up. The file must end with
// the last name, whatever happened to the ones before it.
TEST(TimelineStoreAutosaveThreaded, TheLastCommittedChangeIsTheLastFileWritten) {
  RealStore rig;
  for (int i = 0; i < 40; ++i) rig.store.setName(QStringLiteral("Name %1").arg(i));
  rig.finishWrites();
  EXPECT_EQ(readWholeFile(rig.autosaveFile()), rig.canonicalText());
  EXPECT_NE(rig.canonicalText().find("\"Name 39\""), std::string::npos);
}

TEST(TimelineStoreCursor, SnapsClampsAndFollowsTheSetLength) {
  struct Case {
    double beat, snap, expected;
  };
  // A snap of 4 rounds to the nearest multiple of 4: 13.3 goes to 12, and 14, exactly halfway,
  // goes up to 16. The result is held between 0 and the set's 7200 beats, and a snap of 0 leaves
  // the beat as given.
  for (const Case& c : {Case{13.3, 4, 12}, Case{14, 4, 16}, Case{8000, 4, 7200}, Case{-3, 4, 0},
                        Case{7199.5, 0, 7199.5}}) {
    FakeStore rig;
    rig.store.setCursor(c.beat, c.snap);
    EXPECT_EQ(rig.store.cursorBeat(), c.expected) << c.beat;
  }
  FakeStore rig;
  TimelineStore& store = rig.store;
  QSignalSpy moved(&store, &TimelineStore::cursorBeatChanged);
  store.setCursor(7000, 0);
  store.setCursor(7000, 0);
  EXPECT_EQ(moved.count(), 1);
  EXPECT_EQ(store.cursorSeconds(), 3500);
  // The set keeps its 3600 seconds, so at 60 BPM it is 3600 beats long and the cursor is pulled
  // back from 7000 to the new end, where nothing is left to play.
  store.setBaseBpm(60);
  EXPECT_EQ(store.cursorBeat(), 3600);
  EXPECT_EQ(store.cursorSeconds(), 3600);
  EXPECT_FALSE(store.canPlayFromCursor());
  store.setCursor(3599, 0);
  EXPECT_TRUE(store.canPlayFromCursor());
  // The length is given in minutes: 10 minutes at 60 BPM are 600 beats, so the cursor moves back
  // from 3599.
  store.setLength(10);
  EXPECT_EQ(store.cursorBeat(), 600);
  store.setBaseBpm(0);  // no beat can be placed
  EXPECT_EQ(store.cursorBeat(), 0);
  EXPECT_EQ(store.cursorSeconds(), 0);
  store.setCursor(5, 0);
  EXPECT_EQ(store.cursorBeat(), 0);
  // Undo brings the tempo back but not the cursor, which stays at the start.
  store.undo();
  EXPECT_EQ(store.cursorBeat(), 0);
}

TEST(TimelineStoreEdits, EachOperationChangesWhatItNames) {
  FakeStore rig;
  TimelineStore& store = rig.store;
  store.updateDocument([](SetDocumentModel& document) {
    document = documentWithClip();
    // A fourth lane shares the id of the first, to show how each operation treats a repeated id.
    document.lanes.append(SetDocumentModel::Lane(
        QStringLiteral("Twin"), SetDocumentModel::Kind::audio, document.lanes[0].id));
  });
  const SetDocumentModel start = store.document();
  const QString lane = start.lanes[0].id;
  const QString media = start.media[0].id;
  store.setPlaybackMode(SetDocumentModel::Mode::automatic);
  store.setMediaBpm(media, 60);
  store.setMediaDuration(media, 90);
  store.updateClip(start.clips[0].id,
                   [](SetDocumentModel::Clip& clip) { clip.sourceOutSeconds = 20; });
  store.renameLane(lane, QStringLiteral("Deck A"));
  const SetDocumentModel& after = store.document();
  EXPECT_EQ(after.playbackMode, SetDocumentModel::Mode::automatic);
  EXPECT_EQ(after.media[0].bpm, 60);
  EXPECT_EQ(after.media[0].durationSeconds, 90);
  EXPECT_EQ(after.clips[0].sourceOutSeconds, 20);
  EXPECT_EQ(after.lanes[0].name, QStringLiteral("Deck A"));
  EXPECT_EQ(after.lanes[3].name, QStringLiteral("Twin"));  // only the first of a shared id

  // Unlike the rename, removal takes out both lanes with this id, so four lanes become two.
  store.removeLane(lane);
  EXPECT_EQ(store.document().lanes.size(), 2);
  EXPECT_EQ(store.document().clips.size(), 1);  // its clip stays, naming no lane
  // Six operations were made since the start copy was taken, and each must be exactly one step for
  // six undos to land on it again.
  for (int i = 0; i < 6; ++i) store.undo();
  EXPECT_EQ(store.document(), start);
}

}  // namespace
}  // namespace zel::test
