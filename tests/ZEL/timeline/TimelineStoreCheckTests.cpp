/*
 * Covers the store's check of a set, from starting it to acting on what it finds. A check runs in
 * the background: checkSet shows the sheet and marks the store busy, and settle waits until the
 * result and its summary are in. From an issue the user can go to its clip or to media repair, and
 * both close the sheet first. The tests also fix what happens when the store is held, a check is
 * closed early or the set changes in between.
 */
#include <gtest/gtest.h>

#include "ZEL/timeline/RepairRig.h"

namespace zel::test {
namespace {

using Access = TimelineStoreTestAccess;
using SetCheck::Issue;

TEST(TimelineStoreCheck, RefusedWhileTheStoreIsHeldElsewhere) {
  struct Case {
    const char* name;
    std::function<void(RepairRig&)> hold;
  };
  const Case cases[] = {
      {"calibration", [](RepairRig& r) { Access::setCalibrationSession(r.store, true); }},
      {"busy", [](RepairRig& r) { r.store.setBusy(true); }},
      {"repair media", [](RepairRig& r) { r.open(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the rig, so the source files outlive the store that works on them.
    Sources sources;
    RepairRig rig(sources.document);
    c.hold(rig);
    rig.store.checkSet(1, false);
    EXPECT_FALSE(rig.store.setCheckVisible());
    EXPECT_FALSE(rig.store.setCheckWorking());
    // The media repair case has work of its own under way, which should end before the rig is
    // destroyed.
    settle();
  }
}

TEST(TimelineStoreCheck, QuickAndDeepChecksPublishTheirSummaries) {
  Sources sources;
  RepairRig rig(sources.document);
  rig.store.checkSet(2, false);
  EXPECT_TRUE(rig.store.setCheckVisible());
  EXPECT_TRUE(rig.store.setCheckWorking());
  EXPECT_TRUE(rig.store.busy());
  EXPECT_EQ(rig.store.setCheckMessage(), QStringLiteral("Checking arrangement and source files…"));
  settle();
  EXPECT_FALSE(rig.store.busy());
  ASSERT_TRUE(rig.store.setCheckResult());
  EXPECT_EQ(rig.store.setCheckMessage(),
            QStringLiteral("Checked 3 sources and the whole arrangement."));

  // The deep scan holds the stored length to the decoded one: the tone's 2 s.
  rig.store.updateDocument([](Doc& d) {
    // Cuts the set to one source, so the summary must say "1 source file" and "1 source" in the
    // singular.
    d.media.resize(1);
    d.media[0].durationSeconds = 2.0;
  });
  rig.store.checkSet(1, true);
  // Starting a check drops the earlier result at once, so an old summary cannot pass for the new
  // one.
  EXPECT_FALSE(rig.store.setCheckResult());
  settle();
  EXPECT_EQ(
      rig.store.setCheckMessage(),
      QStringLiteral("Fully decoded 1 source file; checked 1 source and the whole arrangement."));
  ASSERT_TRUE(rig.store.setCheckProgress());
  EXPECT_EQ(rig.store.setCheckProgress()->completedFiles, 1);
  EXPECT_TRUE(rig.store.setCheckResult()->deepScan);

  RepairRig empty{Doc{}};
  empty.store.checkSet(1, false);
  settle();
  EXPECT_EQ(empty.store.setCheckMessage(),
            QStringLiteral("Checked 0 sources and the whole arrangement."));
}

TEST(TimelineStoreCheckThreaded, ClosingFreesTheStoreAndANewCheckWaitsForTheOld) {
  Sources sources;
  RepairRig rig(sources.document);
  rig.store.checkSet(1, true);
  // Closing frees the store right away, although the deep scan may still be winding down. The
  // quick check started next therefore has to wait, and its message says so.
  rig.store.closeSetCheck(false);
  EXPECT_FALSE(rig.store.busy());
  EXPECT_FALSE(rig.store.setCheckVisible());
  rig.store.checkSet(1, false);
  EXPECT_EQ(rig.store.setCheckMessage(), QStringLiteral("Finishing the previous check…"));
  EXPECT_FALSE(rig.store.setCheckResult());
  settle();
  ASSERT_TRUE(rig.store.setCheckResult());
  EXPECT_FALSE(rig.store.setCheckResult()->deepScan);  // never the old deep scan's
  EXPECT_EQ(rig.store.setCheckMessage(),
            QStringLiteral("Checked 3 sources and the whole arrangement."));
  EXPECT_FALSE(rig.store.busy());
}

TEST(TimelineStoreCheck, ShowClipRevealsAnExistingClipOnly) {
  Sources sources;
  RepairRig rig(sources.document);
  rig.store.checkSet(1, false);
  settle();
  Issue gone;
  // No clip has this id, so there is nothing to reveal and the sheet stays open.
  gone.clipID = QStringLiteral("removed");
  rig.store.revealSetCheckIssue(gone);
  EXPECT_TRUE(rig.store.setCheckVisible());

  // Copied before the edit for its id and lane. The clip then moves to beat 8, and the cursor must
  // land there, not at the start held in this copy.
  const Doc::Clip clip = rig.store.document().clips[1];
  rig.store.updateDocument([](Doc& d) { d.clips[1].startBeat = 8; });
  rig.store.checkSet(1, false);
  settle();
  Issue shown;
  shown.clipID = clip.id;
  const qint64 reveals = rig.store.setCheckClipReveal();
  rig.store.revealSetCheckIssue(shown);
  EXPECT_FALSE(rig.store.setCheckVisible());
  EXPECT_EQ(rig.store.selection(), clip.id);
  EXPECT_EQ(rig.store.selectedLane(), clip.laneId);
  EXPECT_EQ(rig.store.cursorBeat(), 8);
  EXPECT_FALSE(rig.store.timelineVisible());
  EXPECT_FALSE(rig.store.legacyGroups());
  EXPECT_EQ(rig.settings.value("zel.setTimeline").toBool(), false);
  // Compared with the value read before the call, so the counter's starting point does not matter.
  EXPECT_EQ(rig.store.setCheckClipReveal(), reveals + 1);
}

TEST(TimelineStoreCheck, RepairMediaOpensAfterTheSheetHasGoneForTheSameSetOnly) {
  Sources sources;
  RepairRig rig(sources.document);
  Issue issue;
  issue.mediaID = QStringLiteral("Mb");
  rig.store.checkSet(1, false);
  rig.store.repairSetCheckIssue(issue);  // refused while working
  EXPECT_TRUE(rig.store.setCheckVisible());
  settle();
  rig.store.repairSetCheckIssue(issue);
  // Repair takes two steps: this call closes the sheet and keeps the request, and
  // performSetCheckRepairAction opens the repair once the sheet has gone.
  EXPECT_FALSE(rig.store.setCheckVisible());
  EXPECT_FALSE(rig.store.mediaRepairVisible());
  rig.store.performSetCheckRepairAction();
  EXPECT_TRUE(rig.store.mediaRepairVisible());
  settle();
  // Just the issue's own source is listed, although the set holds three.
  ASSERT_EQ(rig.store.repairRows().size(), 1);
  EXPECT_EQ(rig.store.repairRows()[0].media.id, QStringLiteral("Mb"));
  rig.store.closeMediaRepair();
  settle();

  rig.store.checkSet(1, false);
  settle();
  rig.store.repairSetCheckIssue(issue);
  // The set is replaced between the two steps, so the kept request belongs to another set and must
  // be dropped.
  rig.store.newSet();
  rig.store.performSetCheckRepairAction();
  EXPECT_FALSE(rig.store.mediaRepairVisible());
  settle();
}

}  // namespace
}  // namespace zel::test
