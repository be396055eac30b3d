/*
 * Covers the sheet that checks a whole set, first its static text functions and then the sheet
 * itself on a store from RepairRig. A check is started with store.checkSet, whose second argument
 * selects the deep scan. Without settle() the sheet shows progress; after it, the result held by
 * the store, with buttons leading on to media repair. Progress values are pushed in through
 * TimelineStoreTestAccess, so those texts do not depend on decoding speed.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cmath>

#include "ZEL/set/sheets/SetCheckView.h"
#include "ZEL/set/sheets/SheetBusyIndicator.h"
#include "ZEL/set/sheets/SheetTestTools.h"
#include "ZEL/timeline/RepairRig.h"

namespace zel::test {
namespace {

using View = SetCheckView;
using SetCheck::Issue;
using SetCheck::Severity;

struct Sheet {
  Sheet(RepairRig& rig, int decks) : view(rig.store, decks, &window) {
    window.resize(900, 700);
    window.show();
    view.open();
    QCoreApplication::processEvents();
  }
  // Declared before view because view is given its address on construction and must be destroyed
  // first.
  QWidget window;
  View view;
};

TEST(SetCheckView, TextsFollowTheirRules) {
  EXPECT_EQ(View::subtitle(1), QStringLiteral("Entire set, from the beginning · 1 deck"));
  EXPECT_EQ(View::subtitle(0), QStringLiteral("Entire set, from the beginning · 0 decks"));
  EXPECT_EQ(View::subtitle(2), QStringLiteral("Entire set, from the beginning · 2 decks"));
  struct Time {
    double seconds;
    const char* shown;
  };
  // Seconds are cut, not rounded, and minutes do not turn into hours: 75.9 gives 1:15 and 3600
  // gives 60:00. NaN, negative and infinite times give a dash, and so does 1e19, which is beyond
  // the range of a signed 64-bit integer.
  for (const Time& t : {Time{75.9, "1:15"}, Time{3600, "60:00"}, Time{0, "0:00"}, Time{NAN, "—"},
                        Time{-1, "—"}, Time{INFINITY, "—"}, Time{1e19, "—"}}) {
    EXPECT_EQ(View::trackTime(t.seconds), QString::fromUtf8(t.shown)) << t.seconds;
  }
  const auto issue = [](Severity severity) {
    Issue made;
    made.severity = severity;
    return made;
  };
  struct Summary {
    SetCheck::Result result;
    const char* shown;
  };
  // The last number in the text depends on the kind of check: the deep scan with 3 sources and 1
  // decoded reports the 1, while the quick checks report the sources checked. Each count picks its
  // own singular or plural.
  const Summary summaries[] = {
      {{{issue(Severity::problem), issue(Severity::notice)}, 3, true, 1},
       "Deep scan · 1 problem · 1 notice · 1 source fully decoded"},
      {{{issue(Severity::notice), issue(Severity::notice)}, 3, false, 0},
       "Quick check · 0 problems · 2 notices · 3 sources checked"},
      {{{}, 1, false, 0}, "Quick check · 0 problems · 0 notices · 1 source checked"},
  };
  for (const Summary& s : summaries) EXPECT_EQ(View::summary(s.result), QString::fromUtf8(s.shown));
  // The running file counts as a fraction: 1 finished plus 30/60 gives 1.5. Once all 4 are
  // finished nothing is added, so the value cannot pass the total, and a NaN position adds nothing
  // either.
  EXPECT_DOUBLE_EQ(View::filesDone({1, 4, "", 30, 60}), 1.5);
  EXPECT_DOUBLE_EQ(View::filesDone({4, 4, "", 30, 60}), 4);
  EXPECT_DOUBLE_EQ(View::filesDone({1, 4, "", NAN, 60}), 1);
}

TEST(SetCheckView, WorkingShowsProgressAndEscapeCancels) {
  Sources sources;
  RepairRig rig(sources.document);
  Sheet sheet(rig, 1);
  View& view = sheet.view;
  EXPECT_EQ(view.size(), QSize(View::kWidth, View::kHeight));
  EXPECT_TRUE(showsText(view, QStringLiteral("Check the set for media and arrangement issues.")));
  // Left unsettled on purpose, so the deep scan is still in progress for the checks below.
  rig.store.checkSet(1, true);
  EXPECT_TRUE(showsText(view, QStringLiteral("Deep scan in progress")));
  EXPECT_EQ(view.findChild<SheetBusyIndicator*>()->accessibleName(),
            QStringLiteral("Checking set"));
  EXPECT_TRUE(view.findChild<SheetBusyIndicator*>()->isVisible());
  EXPECT_FALSE(button(view, "Quick check")->isEnabled());
  // The closing button carries this title while a check runs; with a finished result it reads
  // Close.
  ASSERT_NE(button(view, "Cancel and Close"), nullptr);
  saveArtefact(view, QStringLiteral("check-set-working.png"));
  QTest::keyClick(&view, Qt::Key_Escape);
  EXPECT_FALSE(rig.store.setCheckVisible());
  EXPECT_FALSE(rig.store.busy());
  EXPECT_FALSE(view.isVisible());
  settle();
}

TEST(SetCheckView, ResultsListIssuesWithTheirActions) {
  Sources sources;
  sources.moveAll("gone");
  RepairRig rig(sources.document);
  rig.store.checkSet(1, false);
  settle();
  // The sheet is built after the check has finished, so it must pick up the stored result and not
  // rely on being open when it arrives.
  Sheet sheet(rig, 1);
  View& view = sheet.view;
  ASSERT_TRUE(rig.store.setCheckResult());
  EXPECT_TRUE(showsText(view, View::summary(*rig.store.setCheckResult())));
  EXPECT_TRUE(showsText(view, QStringLiteral("Problem")));
  EXPECT_TRUE(showsText(view, QStringLiteral("Check source: A")));
  ASSERT_NE(button(view, "Show Clip"), nullptr);
  ASSERT_NE(button(view, "Repair Media…"), nullptr);
  bool bothInOrder = false;
  for (QPushButton* show : view.findChildren<QPushButton*>()) {
    if (show->text() != QStringLiteral("Show Clip")) continue;
    // x() is relative to a widget's parent, so the two buttons are compared within one row rather
    // than across the sheet. One row with both in the right order is enough.
    for (QPushButton* repair : show->parentWidget()->findChildren<QPushButton*>()) {
      if (repair->text() == QStringLiteral("Repair Media…")) bothInOrder |= show->x() < repair->x();
    }
  }
  EXPECT_TRUE(bothInOrder);
  EXPECT_NE(button(view, "Close"), nullptr);
  saveArtefact(view, QStringLiteral("check-set-result.png"));
  button(view, "Repair Media…")->click();
  EXPECT_FALSE(rig.store.setCheckVisible());
  // The click closes the check sheet; the repair sheet is expected only after this separate call,
  // which the test makes itself.
  rig.store.performSetCheckRepairAction();
  EXPECT_TRUE(rig.store.mediaRepairVisible());
  rig.store.closeMediaRepair();
  settle();
}

TEST(SetCheckView, ProgressViewShowsFilesAndTrackTime) {
  Sources sources;
  RepairRig rig(sources.document);
  Sheet sheet(rig, 2);
  rig.store.checkSet(2, true);
  // 1 of 3 files is finished and the current one stands at 75.9 of 3600 seconds, which the texts
  // show as 1:15 / 60:00.
  TimelineStoreTestAccess::setCheckProgress(rig.store,
                                            SetCheck::Progress{1, 3, "Opener", 75.9, 3600});
  EXPECT_TRUE(showsText(sheet.view, QStringLiteral("1 of 3 files finished")));
  EXPECT_TRUE(showsText(sheet.view, QStringLiteral("Track progress 1:15 / 60:00")));
  EXPECT_TRUE(showsText(sheet.view, QStringLiteral("Opener")));
  // With a total of 0 files there is nothing to count, so the line "0 of 0 files finished" must
  // stay away while the title still shows.
  TimelineStoreTestAccess::setCheckProgress(rig.store, SetCheck::Progress{0, 0, "Only", 1, NAN});
  EXPECT_TRUE(showsText(sheet.view, QStringLiteral("Only")));
  EXPECT_FALSE(showsText(sheet.view, QStringLiteral("0 of 0 files finished")));
  rig.store.closeSetCheck(false);
  settle();
}

TEST(SetCheckView, AnEmptyResultSaysSo) {
  RepairRig rig{Doc{}};
  // Builds the smallest set without issues: an existing file and one clip on the default
  // document's first lane, tied to the media by the id "M". The clip's 1.5 stays within the stored
  // length of 2.
  rig.store.updateDocument([](Doc& d) {
    const Doc::Media media(text(sharedMedia("tone.wav")), "Tone", 2, 0, Doc::Kind::audio, "M");
    d.media = {media};
    d.clips = {Doc::Clip("M", d.lanes[0].id, 0, 0, 1.5)};
    d.playbackMode = Doc::Mode::automatic;
  });
  rig.store.checkSet(1, false);
  settle();
  Sheet sheet(rig, 1);
  ASSERT_TRUE(rig.store.setCheckResult()->issues.isEmpty());
  EXPECT_TRUE(showsText(sheet.view, QStringLiteral("No issues found in these checks")));
  saveArtefact(sheet.view, QStringLiteral("check-set-empty.png"));
  rig.store.closeSetCheck(false);
}

}  // namespace
}  // namespace zel::test
