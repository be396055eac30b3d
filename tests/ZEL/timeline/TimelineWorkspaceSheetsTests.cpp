// The File menu's exports, Repair Media and Check Set through the workspace on
// the real bridge: FFmpeg-made sources, panels answered through the store's
// chooser.

#include <gtest/gtest.h>

#include <QPushButton>

#include "ZEL/set/sheets/MediaRepairView.h"
#include "ZEL/set/sheets/SetCheckView.h"
#include "ZEL/timeline/RepairRig.h"
#include "ZEL/timeline/WorkspaceRig.h"

namespace zel::test {
namespace {

class TimelineWorkspaceSheets : public testing::Test {
 protected:
  // Loads the prepared document and replaces the file panels. The chooser reads `answer` when a
  // panel is asked for, so a test sets it before triggering the menu item.
  void SetUp() override {
    if (sharedMedia("tone.wav").empty()) GTEST_SKIP() << "ffmpeg could not make test media";
    rig.store.updateDocument([this](Doc& set) { set = sources.document; });
    rig.store.setPanelChooser([this](QFileDialog&) { return answer; });
  }

  // Looks the item up by its exact text, including the single "…" character. A text that is not in
  // the menu triggers nothing and raises no failure here.
  void trigger(const QString& text) {
    for (QAction* action : rig.workspace.fileMenu()->actions())
      if (action->text() == text) action->trigger();
  }

  // Null when there is no sheet, when it is of another type or when it is hidden, so a sheet that
  // has closed but still exists counts as gone.
  MediaRepairView* shownSheet() {
    auto* sheet = qobject_cast<MediaRepairView*>(rig.workspace.mediaRepairSheet());
    return sheet != nullptr && sheet->isVisible() ? sheet : nullptr;
  }

  // Declared before the rig and so destroyed after it: the sources outlast the store that works on
  // them.
  Sources sources;
  WorkspaceRig<RealApp> rig;
  // What the next panel returns; no value stands for a panel closed without a choice.
  std::optional<QStringList> answer;
};

TEST_F(TimelineWorkspaceSheets, ExportsWriteTheBundleAndTheXml) {
  const fs::path usb = sources.dir / "usb";
  fs::create_directory(usb);
  answer = QStringList{text(usb)};
  trigger("Export Portable ZEL Set…");
  // The files are written apart from the click, so the writes have to finish before the folder is
  // looked at.
  TimelineStoreTestAccess::finishWrites(rig.store);
  // Exactly one entry means that nothing stray is left beside the bundle, and it makes reading the
  // first entry below valid.
  ASSERT_EQ(std::distance(fs::directory_iterator(usb), fs::directory_iterator()), 1)
      << rig.store.status().toStdString();
  EXPECT_TRUE(fs::exists(fs::directory_iterator(usb)->path() / "Set.rodudiv"));

  const fs::path xml = sources.dir / "set.xml";
  answer = QStringList{text(xml)};
  trigger("Device Library via rekordbox…");
  TimelineStoreTestAccess::finishWrites(rig.store);
  EXPECT_TRUE(fs::exists(xml)) << rig.store.status().toStdString();
  EXPECT_FALSE(rig.store.busy());
}

TEST_F(TimelineWorkspaceSheets, RepairMediaOpensTheSheetAndClosesWithTheStore) {
  // With the files moved away, the paths in the document no longer lead to them, which gives the
  // sheet its three rows to repair.
  sources.moveAll("moved");
  trigger("Repair Media…");
  settle();
  EXPECT_TRUE(rig.store.mediaRepairVisible());
  MediaRepairView* sheet = shownSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->parentWidget(), &rig.workspace);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(rig.store.repairRows().size(), 3);

  // Close goes through the store; the menu opens a new sheet after it.
  for (QPushButton* button : sheet->findChildren<QPushButton*>())
    if (button->text() == "Close") button->click();
  // Checked without settling: the store and the sheet must both have closed by the time the click
  // returns.
  EXPECT_FALSE(rig.store.mediaRepairVisible());
  EXPECT_EQ(shownSheet(), nullptr);
  trigger("Repair Media…");
  settle();
  ASSERT_NE(shownSheet(), nullptr);

  // Another set closes the repair of the old one.
  rig.store.newSet();
  EXPECT_FALSE(rig.store.mediaRepairVisible());
  EXPECT_EQ(shownSheet(), nullptr);
}

// Follows the handover from Check Set to Repair Media, which is both window modal: the check sheet
// closes within the request, while the repair sheet appears only after the event loop has run. The
// test also covers a plain dismissal and a set change in between.
TEST_F(TimelineWorkspaceSheets, CheckSetHandsItsRepairOverOnlyOnceItsSheetHasGone) {
  sources.moveAll("moved");
  // Returned as a QPointer, which turns null if the sheet is deleted, so later checks can ask
  // about it after it has closed.
  auto checkedSheet = [this] {
    named(rig.workspace, "Check Set")->click();
    settle();
    return QPointer<QDialog>(rig.workspace.setCheckSheet());
  };
  auto missingMedia = [this] {
    // Held in one local list because begin and end must come from the same container. Without a
    // check result the list is empty and no issue is found.
    const QList<SetCheck::Issue> issues =
        rig.store.setCheckResult().value_or(SetCheck::Result{}).issues;
    const auto found = std::find_if(issues.begin(), issues.end(), [](const SetCheck::Issue& issue) {
      return issue.mediaID.has_value();
    });
    return found == issues.end() ? std::optional<SetCheck::Issue>() : *found;
  };
  QPointer<QDialog> sheet = checkedSheet();
  ASSERT_NE(qobject_cast<SetCheckView*>(sheet.data()), nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  std::optional<SetCheck::Issue> missing = missingMedia();
  ASSERT_TRUE(missing);

  rig.store.repairSetCheckIssue(*missing);
  // Passes whether the sheet is hidden or already deleted.
  EXPECT_FALSE(sheet && sheet->isVisible());
  EXPECT_FALSE(rig.store.mediaRepairVisible());
  settle();
  EXPECT_TRUE(rig.store.mediaRepairVisible());
  EXPECT_NE(shownSheet(), nullptr);
  rig.store.closeMediaRepair();

  // Dismissed without a repair: the check closes and nothing opens after it.
  sheet = checkedSheet();
  ASSERT_TRUE(sheet);
  sheet->reject();
  // Gives a repair that was wrongly queued the chance to open before the checks.
  settle();
  EXPECT_FALSE(rig.store.setCheckVisible());
  EXPECT_FALSE(rig.store.mediaRepairVisible());

  // A repair asked for just before another set opens is dropped.
  checkedSheet();
  missing = missingMedia();
  ASSERT_TRUE(missing);
  rig.store.repairSetCheckIssue(*missing);
  // The new set arrives before the event loop runs, while the requested repair is still pending;
  // settling first would open the repair and miss the case.
  rig.store.newSet();
  settle();
  EXPECT_FALSE(rig.store.mediaRepairVisible());
  EXPECT_EQ(shownSheet(), nullptr);
}

}  // namespace
}  // namespace zel::test
