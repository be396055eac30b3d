/*
 * Checks how a timeline store finds unavailable source files and relinks them through the repair
 * sheet. Each test moves real files about, builds a store on a document that refers to them, and
 * follows the path from availability check to rows, proposals and Apply. Checks and searches
 * finish later, so a test first looks at the busy state, then calls settle and looks at the
 * outcome. Results count only while the document, the sheet and the request they belong to still
 * stand, and many tests change one of these in between.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>

#include "ZEL/timeline/RepairRig.h"

namespace zel::test {
namespace {

using Access = TimelineStoreTestAccess;
using Row = TimelineStore::MediaRepairRow;

// Changes the document between the start of a check and its result. Edits that leave the media
// paths alone keep the result valid; a changed path, a removed item or a new set makes it
// worthless.
TEST(TimelineStoreRepair, AvailabilityKeepsOnlyResultsOfTheDocumentItChecked) {
  struct Case {
    const char* name;
    std::function<void(RepairRig&)> during;  // runs while the check is in flight
    bool applied;
  };
  const Case cases[] = {
      {"clip move", [](RepairRig& r) { r.store.dragClip(r.store.document().clips[0], 0, 4, 0); },
       true},
      {"set renamed", [](RepairRig& r) { r.store.setName(QStringLiteral("Other")); }, true},
      {"media path",
       [](RepairRig& r) { r.store.updateDocument([](Doc& d) { d.media[0].path = "/x"; }); }, false},
      {"media removed",
       [](RepairRig& r) { r.store.updateDocument([](Doc& d) { d.media.removeLast(); }); }, false},
      {"another set", [](RepairRig& r) { r.store.newSet(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sources sources;
    sources.moveAll("gone");
    RepairRig rig(sources.document);
    // Lets earlier work finish first, so that the revision read next counts only the check this
    // test starts.
    settle();
    const qint64 before = rig.store.mediaAccessRevision();
    rig.store.refreshMediaAvailability();
    c.during(rig);
    settle();
    // The revision rises by exactly one for an applied result and not at all for a dropped one.
    // The list agrees: all three moved files are missing, or none has been recorded.
    EXPECT_EQ(rig.store.mediaAccessRevision(), before + (c.applied ? 1 : 0));
    EXPECT_EQ(rig.store.missingMedia().size(), c.applied ? 3 : 0);
  }
}

TEST(TimelineStoreRepair, OnlyTheLastOfTwoQuickChecksApplies) {
  Sources sources;
  sources.moveAll("gone");
  RepairRig rig(sources.document);
  // Two renames give two undo steps that do not touch the media. Undoing both in a row starts two
  // checks that would each fit the document.
  rig.store.setName(QStringLiteral("One"));
  rig.store.setName(QStringLiteral("Two"));
  settle();
  const qint64 before = rig.store.mediaAccessRevision();
  rig.store.undo();
  rig.store.undo();  // the same media: only the cancellation keeps the first out
  settle();
  EXPECT_EQ(rig.store.mediaAccessRevision(), before + 1);
  EXPECT_EQ(rig.store.missingMedia().size(), 3);
}

TEST(TimelineStoreRepair, CalibrationStopsChecksAndTheSheet) {
  Sources sources;
  sources.moveAll("gone");
  RepairRig rig(sources.document);
  // A check before calibration fills the list with three missing files. The later assertions can
  // then show that calibration keeps the old result and does not clear it.
  rig.store.refreshMediaAvailability();
  settle();
  ASSERT_EQ(rig.store.missingMedia().size(), 3);
  const qint64 before = rig.store.mediaAccessRevision();
  Access::setCalibrationSession(rig.store, true);
  // Both calls must be refused while calibrating: no new revision, no visible sheet and no busy
  // state, even after settling.
  rig.store.refreshMediaAvailability();
  rig.store.openMediaRepair(std::nullopt);
  settle();
  EXPECT_EQ(rig.store.mediaAccessRevision(), before);
  EXPECT_EQ(rig.store.missingMedia().size(), 3);
  EXPECT_FALSE(rig.store.mediaRepairVisible());
  EXPECT_FALSE(rig.store.busy());
}

TEST(TimelineStoreRepair, OpeningChecksAndRowsFollowTheRules) {
  Sources sources;
  sources.moveAll("gone");
  RepairRig rig(sources.document);
  // Without a media id the sheet lists whatever the check finds missing. The message and busy
  // state are set at once, before the check has finished.
  rig.store.openMediaRepair(std::nullopt);
  EXPECT_TRUE(rig.store.busy());
  EXPECT_TRUE(rig.store.repairWorking());
  EXPECT_EQ(rig.store.repairMessage(), QStringLiteral("Checking source files…"));
  settle();
  EXPECT_FALSE(rig.store.busy());
  EXPECT_EQ(rig.store.repairMessage(),
            QStringLiteral("3 source files unavailable. Locate a file or search its new folder."));
  EXPECT_EQ(rig.rowMessages(), QStringList({kMissing, kMissing, kMissing}));
  EXPECT_EQ(rig.store.repairRows()[2].clipCount, 1);

  // A source opened for while reachable: listed, then kept with the access text.
  Sources fine;
  RepairRig one(fine.document);
  // With an id the row is there before the check is done, so the user can replace a source that is
  // not missing. The neutral text is shown until the result arrives.
  one.store.openMediaRepair(QStringLiteral("Mb"));
  ASSERT_EQ(one.store.repairRows().size(), 1);
  EXPECT_EQ(one.store.repairRows()[0].media.id, QStringLiteral("Mb"));
  EXPECT_EQ(one.rowMessages(),
            QStringList{QStringLiteral("Choose a replacement for this source.")});
  settle();
  EXPECT_EQ(one.rowMessages(), QStringList{QStringLiteral("The source file is accessible.")});
  EXPECT_EQ(one.store.repairMessage(),
            QStringLiteral("All source files are accessible. Any proposed replacements remain "
                           "available for review."));
  // A second check must not drop the row on the grounds that its file is reachable; it stays
  // because the sheet was opened for it.
  one.store.recheckSourceFiles();
  settle();
  EXPECT_EQ(one.store.repairRows().size(), 1);
}

TEST(TimelineStoreRepair, ClosingFreesTheStoreAtOnceAndDropsLateResults) {
  struct Case {
    const char* name;
    std::function<void(RepairRig&)> start;
  };
  const Case cases[] = {
      {"recheck", [](RepairRig& r) { r.store.openMediaRepair(std::nullopt); }},
      {"folder search",
       [](RepairRig& r) {
         r.open();
         r.store.searchRepairFolder();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sources sources;
    RepairRig rig(sources.document);
    // Sets the answer for the next panel. Only the folder search asks for one; the recheck case
    // leaves it unused.
    rig.choose(sources.moveAll("new"));
    c.start(rig);
    ASSERT_TRUE(rig.store.busy());
    // Copied before closing, so that the comparison after settling shows whether a late result
    // wrote its own message.
    const QString message = rig.store.repairMessage();
    rig.store.closeMediaRepair();
    EXPECT_FALSE(rig.store.busy());
    EXPECT_FALSE(rig.store.repairWorking());
    EXPECT_FALSE(rig.store.mediaRepairVisible());
    // Gives the abandoned work the chance to deliver. Without this step the test would pass even
    // if late results were still applied.
    settle();
    EXPECT_TRUE(rig.store.repairRows().isEmpty());
    EXPECT_EQ(rig.store.repairMessage(), message);
    EXPECT_FALSE(rig.store.busy());
  }
}

TEST(TimelineStoreRepair, SearchProposesVerifiedMatchesOnly) {
  Sources sources;
  RepairRig rig(sources.document);
  // The files end up one level below the folder that is searched, so they are found only if the
  // search goes down into subfolders.
  const fs::path moved = sources.moveAll("new/deep");
  rig.open();
  rig.choose(sources.dir / "new");
  rig.store.searchRepairFolder();
  EXPECT_EQ(rig.store.repairMessage(), QStringLiteral("Searching new…"));
  settle();
  EXPECT_EQ(rig.panels, 1);
  const QList<Row>& rows = rig.store.repairRows();
  ASSERT_EQ(rows.size(), 3);
  const QString match =
      QStringLiteral("Filename and trims match. Review that this is the same source.");
  // A matching name is not enough. The third file is found too but is shorter than its clip's
  // trims need, so its row gets the reason and no replacement, and two of the three are proposed.
  EXPECT_EQ(rig.rowMessages(), QStringList({match, match, kTooShort}));
  ASSERT_TRUE(rows[0].replacement);
  EXPECT_EQ(rows[0].replacement->newPath, text(moved / "a.wav"));
  EXPECT_FALSE(rows[2].replacement);
  EXPECT_EQ(rig.store.proposedRepairCount(), 2);
  EXPECT_EQ(rig.store.repairMessage(),
            QStringLiteral("2 replacements ready to review. Same filenames do not prove identical "
                           "content."));
  // The folder that was chosen is granted, not the deeper one in which the matches were found.
  EXPECT_EQ(rig.store.grantedPaths().last(), text(sources.dir / "new"));

  // A second search keeps the proposals and reports the other outcomes.
  rig.choose(sources.dir / "nowhere");
  rig.store.searchRepairFolder();
  settle();
  EXPECT_EQ(rig.store.repairMessage(), QStringLiteral("No such file or directory"));
  EXPECT_EQ(rig.store.proposedRepairCount(), 2);
}

TEST(TimelineStoreRepair, SearchClosingMessages) {
  Sources sources;
  RepairRig rig(sources.document);
  rig.open();
  // The sources are still in place here, so the search has nothing to find and ends with the
  // message about refreshed access.
  rig.choose(sources.dir.path());
  rig.store.searchRepairFolder();
  settle();
  EXPECT_EQ(rig.store.repairMessage(),
            QStringLiteral("All source files are accessible. Folder access has been refreshed."));

  // Unavailable and nothing proposed: the count is 0.
  sources.moveAll("elsewhere");
  fs::create_directory(sources.dir / "empty");
  // The sheet was opened while the files were reachable, so it needs this check to learn of the
  // move before the search can look for them.
  rig.store.recheckSourceFiles();
  settle();
  rig.choose(sources.dir / "empty");
  rig.store.searchRepairFolder();
  settle();
  EXPECT_EQ(rig.store.repairMessage(),
            QStringLiteral("0 replacements ready to review. Same filenames do not prove identical "
                           "content."));
}

// A drive past the entry limit: what the nearest folders hold is proposed,
// and the message says where the search stopped.
TEST(TimelineStoreRepair, ASearchPastTheEntryLimitProposesWhatTheNearestFoldersHold) {
  Sources sources;
  RepairRig rig(sources.document);
  sources.moveAll("elsewhere");
  rig.open();
  const fs::path crowded = sources.dir / "crowded";
  fs::create_directories(crowded / "deep");
  // The shell receives the folder as $0 and the limit as $1. Counting from 0 to 50,000 makes
  // 50,001 files, one more than the limit, so the search cannot get through the deep folder.
  ASSERT_EQ(
      runProcess({"sh", "-c", "cd \"$0\" && seq 0 $1 | xargs touch", (crowded / "deep").string(),
                  std::to_string(SetMediaRepair::kSearchEntryLimit)})
          .exitCode,
      0);
  // The wanted file lies in the chosen folder itself, one level above the crowd. It is found only
  // because nearer folders are read first; a search that went deep at once could use up its
  // entries before it.
  fs::rename(sources.dir / "elsewhere" / "a.wav", crowded / "a.wav");
  rig.choose(crowded);
  rig.store.searchRepairFolder();
  settle();
  EXPECT_EQ(rig.store.repairMessage(),
            QStringLiteral("1 replacement ready to review. Same filenames do not prove identical "
                           "content. The search stopped after its first 50,000 entries, nearest "
                           "folders first."));
  EXPECT_EQ(rig.store.proposedRepairCount(), 1);
}

TEST(TimelineStoreRepair, LocateChecksTheFileAndClearDropsTheProposal) {
  Sources sources;
  const fs::path moved = sources.moveAll("new");
  RepairRig rig(sources.document);
  rig.open();
  // A movie without usable sound is offered for an audio source. The row explains why, and nothing
  // is proposed.
  rig.choose(sharedMedia("clip25.mp4"));
  rig.store.locateReplacement(QStringLiteral("Ma"));
  settle();
  EXPECT_EQ(rig.store.repairRows()[0].message,
            QStringLiteral("Choose a file with a readable audio track."));
  EXPECT_EQ(rig.store.repairMessage(),
            QStringLiteral("Replacement not accepted. Existing links and clips are unchanged."));

  // The same source can be tried again after a rejection. An accepted file is only proposed at
  // this point; the document changes with Apply.
  rig.choose(moved / "a.wav");
  rig.store.locateReplacement(QStringLiteral("Ma"));
  EXPECT_EQ(rig.store.repairMessage(), QStringLiteral("Checking a.wav…"));
  settle();
  EXPECT_EQ(rig.store.repairRows()[0].message,
            QStringLiteral("Media type and existing trims checked. Ready to apply."));
  EXPECT_EQ(rig.store.repairMessage(),
            QStringLiteral("Review the replacement, then Apply to update the set."));
  EXPECT_EQ(rig.store.proposedRepairCount(), 1);

  // Clearing removes the proposal but keeps the row, with a message that says the source is still
  // open.
  rig.store.clearReplacement(QStringLiteral("Ma"));
  EXPECT_EQ(rig.store.proposedRepairCount(), 0);
  EXPECT_EQ(rig.store.repairRows()[0].message,
            QStringLiteral("Replacement cleared. Locate the correct source or leave this file "
                           "unresolved."));

  // Refused: unknown media, a cancelled panel, a closed sheet.
  const int panels = rig.panels;
  // An unknown id is turned away before any panel opens, so the count does not move.
  rig.store.locateReplacement(QStringLiteral("nope"));
  EXPECT_EQ(rig.panels, panels);
  // An empty answer is a cancelled panel: it opens, is counted, and must not leave the store busy.
  rig.answer.reset();
  rig.store.locateReplacement(QStringLiteral("Ma"));
  EXPECT_FALSE(rig.store.busy());
  rig.store.closeMediaRepair();
  rig.store.searchRepairFolder();
  // Of the three attempts only the cancelled one opened a panel, which is why the count has grown
  // by one.
  EXPECT_EQ(rig.panels, panels + 1);
}

TEST(TimelineStoreRepair, ApplyRechecksEveryProposalThenRelinksAllAsOneStep) {
  Sources sources;
  RepairRig rig(sources.document);
  const fs::path moved = sources.moveAll("new");
  // The search proposes two of the three sources; the third is too short for its trims and stays
  // unresolved to the end of the test.
  rig.searchIn(moved);
  ASSERT_EQ(rig.store.proposedRepairCount(), 2);

  // The second file disappears after it was proposed: nothing is relinked.
  fs::rename(moved / "b.wav", sources.dir / "b.wav");
  // Remembered so that the failed Apply can be shown to add no undo step.
  const bool couldUndo = rig.store.canUndo();
  rig.store.applyReplacements();
  EXPECT_EQ(rig.store.repairMessage(), QStringLiteral("Rechecking replacements before applying…"));
  settle();
  EXPECT_EQ(rig.store.document(), sources.document);
  EXPECT_EQ(rig.store.repairRows()[1].message, kMissing);
  // Only the proposal that failed is dropped. The other one is kept for the next attempt, yet it
  // is not applied alone, because Apply changes either all the links or none.
  EXPECT_FALSE(rig.store.repairRows()[1].replacement);
  EXPECT_TRUE(rig.store.repairRows()[0].replacement);
  EXPECT_EQ(rig.store.repairMessage(),
            QStringLiteral("Some replacements could not be rechecked. Review the remaining "
                           "proposals; no links were changed."));
  EXPECT_EQ(rig.store.canUndo(), couldUndo);

  // Putting the file back is not enough, since its proposal is gone. It has to be located again
  // before Apply can include it.
  fs::rename(sources.dir / "b.wav", moved / "b.wav");
  rig.choose(moved / "b.wav");
  rig.store.locateReplacement(QStringLiteral("Mb"));
  settle();
  rig.store.applyReplacements();
  settle();
  const QString relinked = QStringLiteral(
      "Relinked 2 sources. Clip trims and placements are preserved. Undo restores the previous "
      "links.");
  EXPECT_EQ(rig.store.repairMessage(), relinked);
  EXPECT_EQ(rig.store.status(), relinked);
  const Doc& now = rig.store.document();
  EXPECT_EQ(now.media[0].path, text(moved / "a.wav"));
  EXPECT_EQ(now.media[1].path, text(moved / "b.wav"));
  // Relinking also stores the length measured in the new file, while the clips with their trims
  // and places stay equal to the old ones.
  EXPECT_NEAR(now.media[0].durationSeconds, 2.0, 0.01);
  EXPECT_EQ(now.clips, sources.document.clips);
  EXPECT_TRUE(rig.store.mediaRepairVisible());
  // The recheck after Apply lists the one source still missing.
  EXPECT_EQ(rig.store.repairRows().size(), 1);
  rig.store.closeMediaRepair();
  settle();
  // One undo brings back both paths and both lengths, so the whole document equals the original
  // again.
  rig.store.undo();
  EXPECT_EQ(rig.store.document(), sources.document);
}

TEST(TimelineStoreRepair, ApplyLeavesClearedSourcesAndSkipsUnchangedDocuments) {
  Sources sources;
  RepairRig rig(sources.document);
  const fs::path moved = sources.moveAll("new");
  rig.searchIn(moved);
  // Leaves a single proposal. Apply must pass over the cleared source without an error and count
  // only one in its message.
  rig.store.clearReplacement(QStringLiteral("Ma"));
  rig.store.applyReplacements();
  settle();
  EXPECT_EQ(rig.store.document().media[0].path, sources.document.media[0].path);
  EXPECT_EQ(rig.store.document().media[1].path, text(moved / "b.wav"));

  EXPECT_EQ(rig.store.repairMessage(),
            QStringLiteral("Relinked 1 source. Clip trims and placements are preserved. Undo "
                           "restores the previous links."));

  // A source found at its own place with its own duration: nothing to change.
  Sources home;
  // Probes the file by the route a proposal takes and puts the exact length into the document.
  // Even a tiny difference in duration would count as a change and hide the case under test.
  const auto probed = SetMediaRepair::replacement(
      QStringLiteral("Ma"), home.document, QUrl::fromLocalFile(text(home.old / "a.wav")), {});
  ASSERT_TRUE(probed.ok());
  home.document.media[0].durationSeconds = probed.value().durationSeconds;
  RepairRig same(home.document);
  // The source is reachable, so it has to be named when the sheet opens; otherwise it would have
  // no row to locate a file for.
  same.open(QStringLiteral("Ma"));
  same.choose(home.old / "a.wav");
  same.store.locateReplacement(QStringLiteral("Ma"));
  settle();
  ASSERT_EQ(same.store.proposedRepairCount(), 1);
  // A proposal that equals the current link is accepted, but applying it must not add an undo step
  // that does nothing.
  const bool couldUndo = same.store.canUndo();
  same.store.applyReplacements();
  settle();
  EXPECT_EQ(same.store.document(), home.document);
  EXPECT_EQ(same.store.repairMessage(),
            QStringLiteral("Sources rechecked. The links were already correct; no document changes "
                           "were needed."));
  EXPECT_EQ(same.store.canUndo(), couldUndo);
}

TEST(TimelineStoreRepair, APanelAnsweredAfterTheSheetWasReopenedDoesNothing) {
  Sources sources;
  RepairRig rig(sources.document);
  const fs::path moved = sources.moveAll("new");
  // An empty chooser makes the store open its own dialog. The call returns while that dialog is
  // still showing, so the test can act before answering it.
  rig.store.setPanelChooser({});
  rig.open();
  rig.store.searchRepairFolder();
  auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
  ASSERT_NE(panel, nullptr);
  // The test drives the dialog through its widget, which works only with Qt's own dialog and not
  // with one from the system.
  EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Search Folder"));
  // The sheet is closed and opened again with the panel still up. The new sheet looks the same,
  // but the answer belongs to the old one and must not start a search.
  rig.store.closeMediaRepair();
  rig.open();
  panel->setDirectory(text(moved));
  // The cast is needed because accept is protected in QFileDialog but public in QDialog. The call
  // is virtual, so the file dialog's own version still runs.
  static_cast<QDialog*>(panel)->accept();
  settle();
  EXPECT_FALSE(rig.store.repairWorking());
  EXPECT_EQ(rig.store.proposedRepairCount(), 0);

  // Answered while the same sheet stands: the search runs.
  rig.store.searchRepairFolder();
  // The first panel has been answered, so the active modal widget is now the one from the second
  // request.
  panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
  ASSERT_NE(panel, nullptr);
  panel->setDirectory(text(moved));
  static_cast<QDialog*>(panel)->accept();
  settle();
  EXPECT_EQ(rig.store.proposedRepairCount(), 2);
}

}  // namespace
}  // namespace zel::test
