/*
 * Drives the media repair sheet on top of a store prepared by RepairRig. A test arranges the
 * sources (in place, moved away or replaced), lets the store check, search or locate, then opens
 * the sheet and reads its labels and buttons. Clicks and key presses go the other way and are
 * verified in the store. Work in the store is asynchronous: tests look at the working state before
 * calling settle() and at results after it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "ZEL/set/sheets/ElidedLabel.h"
#include "ZEL/set/sheets/MediaRepairView.h"
#include "ZEL/set/sheets/SheetBusyIndicator.h"
#include "ZEL/set/sheets/SheetTestTools.h"
#include "ZEL/timeline/RepairRig.h"

namespace zel::test {
namespace {

using View = MediaRepairView;

// The sheet on its own window, shown as the editor would show it.
struct Sheet {
  explicit Sheet(RepairRig& rig) : view(rig.store, &window) {
    window.resize(900, 700);
    window.show();
    view.open();
    // Delivers the pending show and layout events, so that a test finds the finished widgets.
    QCoreApplication::processEvents();
  }
  // Must stay declared before view: members are constructed in this order, so the window exists
  // when view receives its address, and it is destroyed after view.
  QWidget window;
  View view;
};

// With a German default locale, locale-aware formatting would give "12,50"; the sheet must keep
// the point.
TEST(MediaRepairView, TextsAreComposedWithoutTheLocale) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(View::readyText(12.5), QStringLiteral("Ready · 12.50 seconds"));
  // The default locale belongs to the whole process, so it is put back before other tests run. The
  // check in between is an EXPECT, which cannot leave the test early and skip this.
  QLocale::setDefault(QLocale::c());
  struct Case {
    int count;
    QString apply;
    QString audio;
  };
  const Case cases[] = {{0, "Apply 0 Replacements", "Audio · 0 clips"},
                        {1, "Apply 1 Replacement", "Audio · 1 clip"},
                        {3, "Apply 3 Replacements", "Audio · 3 clips"}};
  for (const Case& c : cases) {
    EXPECT_EQ(View::applyTitle(c.count), c.apply);
    EXPECT_EQ(View::kindLine(Doc::Kind::audio, c.count), c.audio);
  }
  EXPECT_EQ(View::kindLine(Doc::Kind::video, 3), QStringLiteral("Video · 3 clips"));
  // Without a title, the file name from the path serves as the name, extension included.
  const Doc::Media untitled(QStringLiteral("/music/Set Opener.wav"), QString(), 1, 0,
                            Doc::Kind::audio);
  EXPECT_EQ(View::displayName(untitled), QStringLiteral("Set Opener.wav"));
}

// Looks at the sheet while the store is still checking, so nothing between opening and Escape may
// call settle().
TEST(MediaRepairView, WhileWorkingOnlyCloseWorksAndEscapeCancels) {
  Sources sources;
  sources.moveAll("gone");
  RepairRig rig(sources.document);
  Sheet sheet(rig);
  View& view = sheet.view;
  rig.store.openMediaRepair(std::nullopt);
  EXPECT_EQ(view.size(), QSize(View::kWidth, View::kHeight));
  EXPECT_EQ(view.windowModality(), Qt::WindowModal);
  EXPECT_TRUE(showsText(view, QStringLiteral("Checking media…")));
  auto* busy = view.findChild<SheetBusyIndicator*>();
  ASSERT_NE(busy, nullptr);
  EXPECT_TRUE(busy->isVisible());
  EXPECT_EQ(busy->accessibleName(), QStringLiteral("Checking media"));
  for (const char* title : {"Search folder…", "Recheck", "Apply 0 Replacements"}) {
    ASSERT_NE(button(view, title), nullptr) << title;
    EXPECT_FALSE(button(view, title)->isEnabled()) << title;
  }
  EXPECT_TRUE(button(view, "Close")->isEnabled());
  saveArtefact(view, QStringLiteral("repair-media-working.png"));
  // Escape has to hide the sheet and end the busy state at once; the checks below run before the
  // events are settled.
  QTest::keyClick(&view, Qt::Key_Escape);
  EXPECT_FALSE(rig.store.mediaRepairVisible());
  EXPECT_FALSE(rig.store.busy());
  EXPECT_FALSE(view.isVisible());
  settle();
}

TEST(MediaRepairView, EmptyStateWhenNothingIsMissing) {
  Sources sources;
  RepairRig rig(sources.document);
  rig.open();
  Sheet sheet(rig);
  EXPECT_TRUE(showsText(sheet.view, QStringLiteral("No missing media found.")));
  EXPECT_TRUE(showsText(sheet.view, QStringLiteral("0 ready to apply")));
  // The indicator exists in the idle sheet too, only hidden, so the pointer from findChild is
  // usable here.
  EXPECT_FALSE(sheet.view.findChild<SheetBusyIndicator*>()->isVisible());
  EXPECT_TRUE(button(sheet.view, "Search folder…")->isEnabled());
  saveArtefact(sheet.view, QStringLiteral("repair-media-empty.png"));
  button(sheet.view, "Close")->click();
  EXPECT_FALSE(rig.store.mediaRepairVisible());
  settle();
}

// After the search, A and B have a proposal and C does not, because its candidate is too short.
// The test then clears one proposal and applies the other, following the count from 2 to 1 to the
// relinked source.
TEST(MediaRepairView, RowsShowTheStoresProposalsAndCallItsOperations) {
  Sources sources;
  RepairRig rig(sources.document);
  const fs::path moved = sources.moveAll("new");
  rig.searchIn(moved);
  Sheet sheet(rig);
  View& view = sheet.view;
  EXPECT_TRUE(showsText(view, QStringLiteral("2 ready to apply")));
  QPushButton* apply = button(view, "Apply 2 Replacements");
  ASSERT_NE(apply, nullptr);
  EXPECT_TRUE(apply->isEnabled());
  QStringList locates;
  for (QPushButton* found : view.findChildren<QPushButton*>()) {
    if (found->text() == QStringLiteral("Locate…")) locates << found->accessibleName();
  }
  // Sorted, so the check does not depend on the order in which the widgets are found.
  locates.sort();
  EXPECT_EQ(locates, QStringList({"Locate A", "Locate B", "Locate C"}));
  EXPECT_TRUE(showsText(view, QStringLiteral("Audio · 1 clip")));
  EXPECT_TRUE(
      showsText(view, View::readyText(rig.store.repairRows()[0].replacement->durationSeconds)));
  EXPECT_TRUE(showsText(view, kTooShort));
  QStringList paths;
  // Reads the full text, since the painted one may be shortened to fit. A proposed row shows the
  // new path, and the row without a proposal keeps the old one.
  for (ElidedLabel* label : view.findChildren<ElidedLabel*>()) paths << label->fullText();
  EXPECT_TRUE(paths.contains(text(moved / "b.wav")));
  EXPECT_TRUE(paths.contains(text(sources.old / "c.wav")));

  // The proposal's line is green.
  QLabel* ready = view.findChild<QLabel*>(QStringLiteral("ready"));
  ASSERT_NE(ready, nullptr);
  const QImage pixels = ready->grab().toImage();
  // One clearly green pixel is enough, as most of the grab is background. Green must exceed 120
  // and lead red and blue by more than 40: (40, 170, 80) passes, the grey (200, 200, 200) does
  // not.
  bool green = false;
  for (int y = 0; y < pixels.height() && !green; ++y) {
    for (int x = 0; x < pixels.width() && !green; ++x) {
      const QColor c = pixels.pixelColor(x, y);
      green = c.green() > 120 && c.green() > c.red() + 40 && c.green() > c.blue() + 40;
    }
  }
  EXPECT_TRUE(green);
  saveArtefact(view, QStringLiteral("repair-media-rows.png"));

  button(view, "Clear")->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(rig.store.proposedRepairCount(), 1);
  EXPECT_NE(button(view, "Apply 1 Replacement"), nullptr);
  EXPECT_TRUE(showsText(view, rig.store.repairMessage()));
  button(view, "Apply 1 Replacement")->click();
  // Applying runs on after the click: the button keeps its title but is disabled until the work
  // settles.
  EXPECT_FALSE(button(view, "Apply 1 Replacement")->isEnabled());
  settle();
  EXPECT_TRUE(rig.store.status().startsWith(QStringLiteral("Relinked 1 source.")));
  rig.store.closeMediaRepair();
  settle();
}

TEST(MediaRepairView, ALocatedFileShowsItsDurationInEveryLocale) {
  Sources sources;
  sources.moveAll("gone");
  const fs::path longer = sources.dir / "long.wav";
  // Makes a tone of 12.5 s, whose two-decimal form would show a locale's comma. The ffmpeg program
  // must be on the search path.
  ASSERT_EQ(runProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                        "sine=frequency=220:duration=12.5", longer.string()})
                .exitCode,
            0);
  RepairRig rig(sources.document);
  rig.open();
  rig.choose(longer);
  rig.store.locateReplacement(QStringLiteral("Ma"));
  settle();
  // Set before the sheet is built, so that its row texts are composed under the German locale.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  Sheet sheet(rig);
  EXPECT_TRUE(showsText(sheet.view, QStringLiteral("Ready · 12.50 seconds")));
  QLocale::setDefault(QLocale::c());
  rig.store.closeMediaRepair();
  settle();
}

// Counts push buttons as a measure of the rows that have widgets: with 400 missing files, only a
// screenful may exist at once.
TEST(MediaRepairView, OnlyRowsInViewAreBuilt) {
  Doc many;
  for (int i = 0; i < 400; ++i) {
    const QString id = QStringLiteral("M%1").arg(i);
    many.media.append(
        Doc::Media(QStringLiteral("/gone/%1.wav").arg(i), id, 10, 0, Doc::Kind::audio, id));
  }
  RepairRig rig(many);
  rig.open();
  ASSERT_EQ(rig.store.repairRows().size(), 400);
  Sheet sheet(rig);
  const auto built = [&] {
    // The four are Search folder…, Recheck, Apply and Close. Another fixed button on the sheet
    // means changing this number.
    return sheet.view.findChildren<QPushButton*>().size() - 4;  // less the sheet's own four
  };
  EXPECT_GT(built(), 0);
  EXPECT_LT(built(), 20);
  auto* list = sheet.view.findChild<QListView*>();
  // Jumps straight to the end. The last id is M399, and the higher limit of 40 leaves room for
  // rows from both ends, but not for all those passed over.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  QCoreApplication::processEvents();
  EXPECT_TRUE(showsText(sheet.view, QStringLiteral("M399")));
  EXPECT_LT(built(), 40);
  rig.store.closeMediaRepair();
  settle();
}

}  // namespace
}  // namespace zel::test
