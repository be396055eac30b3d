/*
 * Checks grouping of playlist tracks from the engine down to the saved plan file and the copy on a
 * stick. Most tests use the real bridge: a stick's playlist is imported and opened, rows are
 * grouped, and the result is read back through the row marks, the status text and the files. The
 * last two tests start the engine and wait for its library signal, since what they check happens
 * after start().
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>

#include "ZEL/AppRig.h"
#include "ZEL/engine/BrowseCollection.h"
#include "ZEL/engine/LibrarySources.h"
#include "ZEL/engine/LibraryStick.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty, so a check for content in it fails instead of
// stopping the test.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The real bridge with a stick's "Party" (six tracks) imported and open in
// the browser.
struct PlanApp {
  PlanApp() {
    makeLibrarySource(sources / "stick", true);
    importStick();
  }
  // Marks and grouping apply to the open playlist, so the import is followed by activating row 1,
  // which opens "Party".
  void importStick() {
    engine().finishImport(app.bridge->bridge().importRekordboxUsb(stick().toStdString()));
    engine().activateBrowseRow(rowAt(engine(), 1), 0, false, {});
  }
  MacEngine& engine() { return *app.engine; }
  QString stick() const { return QString::fromStdString((sources / "stick").string()); }

  TestFolders folders;
  TempDir sources;
  RealApp app;
};

TEST(MacEngineSetPlan, GroupingRowsOfTheOpenPlaylist) {
  PlanApp rig;
  MacEngine& engine = rig.engine();
  ASSERT_EQ(engine.browsePathTitle(), "Party");
  engine.groupPlaylistTracks({3, 4});
  EXPECT_EQ(engine.setPlanStatus(), "Grouped 2 tracks.");
  // The two marks share their group number and size and differ in the flags for the first and the
  // last row of the group.
  EXPECT_EQ(engine.groupMark(3), (MacGroupMark{1, true, false, 2}));
  EXPECT_EQ(engine.groupMark(4), (MacGroupMark{1, false, true, 2}));
  EXPECT_FALSE(engine.groupMark(2).has_value());
  EXPECT_FALSE(engine.groupMark(6).has_value());
  EXPECT_TRUE(readAll(savedSetPlanPath()).contains("group 2")) << "the saved file is rewritten";
  EXPECT_TRUE(engine.setPlanCanUndo());

  // Rows 0 and 5 are not neighbours, so they cannot form a group. Only the absence of the success
  // text is checked, as the wording belongs to the bridge.
  engine.groupPlaylistTracks({0, 5});
  EXPECT_NE(engine.setPlanStatus(), "Grouped 2 tracks.") << "the bridge says why not";

  engine.ungroupPlaylistTracks({3, 4});
  EXPECT_EQ(engine.setPlanStatus(), "Ungrouped.");
  EXPECT_FALSE(engine.groupMark(3).has_value());

  engine.activateBrowseRow(rowAt(engine, 0), 0, false, {});  // back to the root
  EXPECT_TRUE(engine.playlistGroupMarks().empty());
}

// The fake bridge records its calls. Both at the root and inside a folder the engine must refuse
// by itself; the search for "group" also finds any "ungroup" call, since it contains the same
// letters.
TEST(MacEngineSetPlan, OutsideAPlaylistNothingReachesTheBridge) {
  FakeApp app;
  fillCollection(*app.bridge);
  app.engine->reloadBrowser();
  app.engine->groupPlaylistTracks({1, 2});
  EXPECT_EQ(app.engine->setPlanStatus(), "Open a playlist to group tracks.");
  app.engine->activateBrowseRow(rowAt(*app.engine, 1), 0, false, {});  // a folder
  app.engine->ungroupPlaylistTracks({1, 2});
  EXPECT_EQ(app.engine->setPlanStatus(), "Open a playlist to group tracks.");
  for (const std::string& call : app.bridge->calls) {
    EXPECT_EQ(call.find("group"), std::string::npos) << call;
  }
}

// The same undo request is made in three settings: outside the set plan, in the set plan with
// legacy groups off, and with them on. Only the last one may undo the grouping.
TEST(MacEngineSetPlan, UndoAndRedoFollowTheWorkspace) {
  PlanApp rig;
  MacEngine& engine = rig.engine();
  engine.groupPlaylistTracks({3, 4});
  engine.undoPlanEdit();
  EXPECT_TRUE(engine.groupMark(3).has_value()) << "the mixing workspace shows";

  engine.setShowingSetPlan(true);
  engine.timeline().setLegacyGroups(false);
  engine.undoPlanEdit();
  EXPECT_TRUE(engine.groupMark(3).has_value()) << "the store's own history steps";
  // Still the text from the grouping, so that undo left no status of its own.
  EXPECT_EQ(engine.setPlanStatus(), "Grouped 2 tracks.");

  engine.timeline().setLegacyGroups(true);
  engine.undoPlanEdit();
  EXPECT_EQ(engine.setPlanStatus(), "Undid.");
  EXPECT_FALSE(engine.groupMark(3).has_value());
  EXPECT_TRUE(engine.setPlanCanRedo());
  EXPECT_FALSE(readAll(savedSetPlanPath()).contains("group 2"));
  engine.redoPlanEdit();
  EXPECT_EQ(engine.setPlanStatus(), "Redid.");
  EXPECT_TRUE(engine.groupMark(4).has_value());
  engine.redoPlanEdit();
  EXPECT_EQ(engine.setPlanStatus(), "Redid.") << "nothing to redo leaves the status";
}

TEST(MacEngineSetPlan, SavingToSticks) {
  PlanApp rig;
  MacEngine& engine = rig.engine();
  engine.groupPlaylistTracks({3, 4});
  engine.savePlaylistGroupsToUsb();
  // Importing the stick did not add it to the library sources in the settings, so there is nowhere
  // to save yet.
  EXPECT_EQ(engine.setPlanStatus(), "Plug in a rekordbox stick to save.");

  makeLibrarySource(rig.sources / "refusing", true);
  // A folder with the plan file's name makes the write fail, whatever rights the test runs with.
  fs::create_directories(rig.sources / "refusing" / "PIONEER" / "ZEL" / "setplan.txt");
  addLibrarySource(rig.app.settings, QString::fromStdString((rig.sources / "refusing").string()));
  engine.savePlaylistGroupsToUsb();
  EXPECT_EQ(engine.setPlanStatus(), "Plug in a rekordbox stick to save.");
  EXPECT_TRUE(engine.setPlanUsbDirty());

  // The refusing stick is still listed. One stick that accepts the plan is enough to report
  // success and clear the dirty flag.
  addLibrarySource(rig.app.settings, rig.stick());
  engine.savePlaylistGroupsToUsb();
  EXPECT_EQ(engine.setPlanStatus(), "Saved to USB.");
  EXPECT_FALSE(engine.setPlanUsbDirty());
  EXPECT_TRUE(readAll(rig.stick() + "/PIONEER/ZEL/setplan.txt").contains("group 2"));
}

TEST(MacEngineSetPlanThreaded, AFreshPlanAdoptsTheSticksGroups) {
  PlanApp rig;
  rig.engine().groupPlaylistTracks({3, 4});
  addLibrarySource(rig.app.settings, rig.stick());
  rig.engine().savePlaylistGroupsToUsb();
  ASSERT_EQ(rig.engine().setPlanStatus(), "Saved to USB.");
  // With the local plan gone, the group can only come back from the stick.
  QFile::remove(savedSetPlanPath());

  rig.app.make();  // the next run, with no plan of its own
  // Attached before start(), so the signal cannot be missed.
  QSignalSpy finished(&rig.engine(), &MacEngine::libraryRevisionChanged);
  rig.engine().start();
  ASSERT_TRUE(finished.wait(20000));
  EXPECT_TRUE(readAll(savedSetPlanPath()).contains("group 2"));
  EXPECT_FALSE(rig.engine().setPlanUsbDirty());
  rig.engine().activateBrowseRow(rowAt(rig.engine(), 1), 0, false, {});
  EXPECT_TRUE(rig.engine().groupMark(3).has_value());
  rig.engine().stop();
}

// Whatever cannot be loaded must survive byte for byte under a ".bad" name, while a new plan with
// a proper header takes its place.
TEST(MacEngineSetPlanThreaded, ASavedPlanThatDoesNotLoadIsKeptAside) {
  struct Case {
    const char* what;
    QByteArray saved;
    std::optional<QString> status;
  };
  const Case cases[] = {
      {"not UTF-8", QByteArray("ZELSETPLAN 1\nplaylist \xff\xfe\n"), std::nullopt},
      {"not a plan", QByteArray("my notes\n"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh folders for each case, so no plan or ".bad" file carries over from the one before.
    TestFolders folders;
    TempDir sources;
    makeLibrarySource(sources / "stick", true);
    // Written and closed before the app exists, so its first load already meets the bad file.
    QFile file(savedSetPlanPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.saved);
    file.close();
    RealApp app;
    addLibrarySource(app.settings, QString::fromStdString((sources / "stick").string()));
    QSignalSpy finished(app.engine.get(), &MacEngine::libraryRevisionChanged);
    app.engine->start();
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(readAll(savedSetPlanPath() + ".bad"), c.saved);
    EXPECT_TRUE(readAll(savedSetPlanPath()).startsWith("ZELSETPLAN 1\n"));
    app.engine->stop();
  }
}

}  // namespace
}  // namespace zel::test
