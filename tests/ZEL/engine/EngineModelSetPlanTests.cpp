/*
 * Exercises grouping tracks of a playlist through the engine: the groups, the status line, undo
 * and redo, the saved plan file and the copies on sticks. PlanApp sets up a real bridge with an
 * imported playlist open, and a fake bridge takes over where the recorded calls matter. Tests act
 * on the engine, then check its marks and status against the bytes on disk. The threaded tests
 * write files and settings first, start the engine and wait for libraryRevisionChanged before
 * looking. The last tests cover plan files that do not load and are set aside under new names.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include "ZEL/AppRig.h"
#include "ZEL/engine/BrowseCollection.h"
#include "ZEL/engine/LibrarySources.h"
#include "ZEL/engine/LibraryStick.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty, so a contains() check for a group fails on a
// missing plan just as on one without the group.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The real bridge with a stick's "Party" (six tracks) imported and open in
// the browser.
struct PlanApp {
  // The stick's files must exist before the import reads them, and the import must finish before a
  // playlist row can be opened.
  PlanApp() {
    makeLibrarySource(sources / "stick", true);
    importStick();
  }
  void importStick() {
    engine().finishImport(app.bridge->bridge().importRekordboxUsb(stick().toStdString()));
    // Row 1 is the imported playlist; row 0 leads back to the root, as the first test uses it.
    engine().activateBrowseRow(rowAt(engine(), 1), 0, false, {});
  }
  EngineModel& engine() { return *app.engine; }
  QString stick() const { return QString::fromStdString((sources / "stick").string()); }

  // Members are destroyed in reverse order, so the app goes first, while the folders and the
  // stick's files still exist.
  TestFolders folders;
  TempDir sources;
  RealApp app;
};

TEST(EngineModelSetPlan, GroupingRowsOfTheOpenPlaylist) {
  PlanApp rig;
  EngineModel& engine = rig.engine();
  ASSERT_EQ(engine.browsePathTitle(), "Party");
  // The marks for the two rows share the leading 1 and the trailing 2, and their flags are
  // swapped: row 3 opens the group and row 4 closes it.
  engine.groupPlaylistTracks({3, 4});
  EXPECT_EQ(engine.setPlanStatus(), "Grouped 2 tracks.");
  EXPECT_EQ(engine.groupMark(3), (BrowseGroupMark{1, true, false, 2}));
  EXPECT_EQ(engine.groupMark(4), (BrowseGroupMark{1, false, true, 2}));
  EXPECT_FALSE(engine.groupMark(2).has_value());
  EXPECT_FALSE(engine.groupMark(6).has_value());
  EXPECT_TRUE(readAll(savedSetPlanPath()).contains("group 2")) << "the saved file is rewritten";
  EXPECT_TRUE(engine.setPlanCanUndo());

  // Rows 0 and 5 do not adjoin. The check only rules out the success text, so the wording of the
  // refusal can change without breaking it.
  engine.groupPlaylistTracks({0, 5});
  EXPECT_NE(engine.setPlanStatus(), "Grouped 2 tracks.") << "the bridge says why not";

  engine.ungroupPlaylistTracks({3, 4});
  EXPECT_EQ(engine.setPlanStatus(), "Ungrouped.");
  EXPECT_FALSE(engine.groupMark(3).has_value());

  engine.activateBrowseRow(rowAt(engine, 0), 0, false, {});  // back to the root
  EXPECT_TRUE(engine.playlistGroupMarks().empty());
}

TEST(EngineModelSetPlan, OutsideAPlaylistNothingReachesTheBridge) {
  FakeApp app;
  fillCollection(*app.bridge);
  app.engine->reloadBrowser();
  app.engine->groupPlaylistTracks({1, 2});
  EXPECT_EQ(app.engine->setPlanStatus(), "Open a playlist to group tracks.");
  app.engine->activateBrowseRow(rowAt(*app.engine, 1), 0, false, {});  // a folder
  app.engine->ungroupPlaylistTracks({1, 2});
  EXPECT_EQ(app.engine->setPlanStatus(), "Open a playlist to group tracks.");
  // The fake records its calls as text. The search is for a substring, so any recorded call with
  // "group" in it fails the test, whatever its arguments.
  for (const std::string& call : app.bridge->calls) {
    EXPECT_EQ(call.find("group"), std::string::npos) << call;
  }
}

TEST(EngineModelSetPlan, UndoAndRedoFollowTheWorkspace) {
  PlanApp rig;
  EngineModel& engine = rig.engine();
  engine.groupPlaylistTracks({3, 4});
  // The Set Plan is not showing yet, so this undo must leave the groups alone.
  engine.undoPlanEdit();
  EXPECT_TRUE(engine.groupMark(3).has_value()) << "the mixing workspace shows";

  engine.setShowingSetPlan(true);
  // With legacy groups off, undo is routed away from the plan text even though the Set Plan shows.
  // Both switches must be on before the group comes off below.
  engine.timeline().setLegacyGroups(false);
  engine.undoPlanEdit();
  EXPECT_TRUE(engine.groupMark(3).has_value()) << "the store's own history steps";
  EXPECT_EQ(engine.setPlanStatus(), "Grouped 2 tracks.");

  engine.timeline().setLegacyGroups(true);
  engine.undoPlanEdit();
  EXPECT_EQ(engine.setPlanStatus(), "Undid.");
  EXPECT_FALSE(engine.groupMark(3).has_value());
  EXPECT_TRUE(engine.setPlanCanRedo());
  // Undo has to rewrite the saved file too, or the next run would bring the group back.
  EXPECT_FALSE(readAll(savedSetPlanPath()).contains("group 2"));
  engine.redoPlanEdit();
  EXPECT_EQ(engine.setPlanStatus(), "Redid.");
  EXPECT_TRUE(engine.groupMark(4).has_value());
  engine.redoPlanEdit();
  EXPECT_EQ(engine.setPlanStatus(), "Redid.") << "nothing to redo leaves the status";
}

TEST(EngineModelSetPlan, SavingToSticks) {
  PlanApp rig;
  EngineModel& engine = rig.engine();
  engine.groupPlaylistTracks({3, 4});
  // The rig imported its stick but never added it to the settings as a library source, so there is
  // no stick to save to yet.
  engine.savePlaylistGroupsToUsb();
  EXPECT_EQ(engine.setPlanStatus(), "Plug in a rekordbox stick to save.");

  makeLibrarySource(rig.sources / "refusing", true);
  // A directory where the plan file belongs makes the write fail with a predictable system
  // message, and the status puts the stick's folder name in front of it.
  fs::create_directories(rig.sources / "refusing" / "PIONEER" / "ZEL" / "setplan.txt");
  addLibrarySource(rig.app.settings, QString::fromStdString((rig.sources / "refusing").string()));
  engine.savePlaylistGroupsToUsb();
  EXPECT_EQ(engine.setPlanStatus(),
            "refusing: Could not save the Set Plan on the stick: Is a directory.");
  EXPECT_TRUE(engine.setPlanUsbDirty());

  // With the directory gone the first stick accepts the file as well. Both sticks are now listed,
  // and the dirty flag clears once the save succeeds.
  fs::remove(rig.sources / "refusing" / "PIONEER" / "ZEL" / "setplan.txt");
  addLibrarySource(rig.app.settings, rig.stick());
  engine.savePlaylistGroupsToUsb();
  EXPECT_EQ(engine.setPlanStatus(), "Saved to USB.");
  EXPECT_FALSE(engine.setPlanUsbDirty());
  EXPECT_TRUE(readAll(rig.stick() + "/PIONEER/ZEL/setplan.txt").contains("group 2"));
}

// A plan the user's folder cannot take says why, where it said it had grouped.
TEST(EngineModelSetPlan, AFailedSaveOfThePlanSaysWhy) {
  PlanApp rig;
  fs::create_directories(savedSetPlanPath().toStdString());  // no file can go there
  rig.engine().groupPlaylistTracks({3, 4});
  EXPECT_EQ(rig.engine().setPlanStatus(), "Could not save the Set Plan: Is a directory.");
  EXPECT_TRUE(rig.engine().groupMark(3).has_value()) << "the groups stay for the next try";
}

// A stick's plan that does not read is not merged, and the user is told.
TEST(EngineModelSetPlanThreaded, AStickPlanThatIsRefusedIsReported) {
  PlanApp rig;
  // Replaces whatever plan the stick holds with four bytes that lack the plan header, after the
  // rig's own import is done.
  writeBytes(rig.sources / "stick" / "PIONEER" / "ZEL" / "setplan.txt", Bytes{'n', 'o', 'p', 'e'});
  addLibrarySource(rig.app.settings, rig.stick());
  // Builds the engine anew with the stick in its settings. The spy has to come after this, because
  // it watches one particular engine object.
  rig.app.make();
  QSignalSpy finished(&rig.engine(), &EngineModel::libraryRevisionChanged);
  rig.engine().start();
  // wait() runs the event loop until the signal arrives, for up to 20 seconds, so work handed back
  // to this thread can run.
  ASSERT_TRUE(finished.wait(20000));
  EXPECT_EQ(rig.engine().setPlanStatus(),
            "The Set Plan on stick was not read: Not a Set Plan file.");
  rig.engine().stop();
}

TEST(EngineModelSetPlanThreaded, AFreshPlanAdoptsTheSticksGroups) {
  PlanApp rig;
  rig.engine().groupPlaylistTracks({3, 4});
  addLibrarySource(rig.app.settings, rig.stick());
  rig.engine().savePlaylistGroupsToUsb();
  ASSERT_EQ(rig.engine().setPlanStatus(), "Saved to USB.");
  // Now only the stick holds the group, so finding it later proves it was taken from there.
  QFile::remove(savedSetPlanPath());

  rig.app.make();  // the next run, with no plan of its own
  QSignalSpy finished(&rig.engine(), &EngineModel::libraryRevisionChanged);
  rig.engine().start();
  ASSERT_TRUE(finished.wait(20000));
  EXPECT_TRUE(readAll(savedSetPlanPath()).contains("group 2"));
  EXPECT_FALSE(rig.engine().setPlanUsbDirty());
  // The rebuilt engine has no playlist open, and marks belong to the open one, so the playlist is
  // opened again before asking for row 3.
  rig.engine().activateBrowseRow(rowAt(rig.engine(), 1), 0, false, {});
  EXPECT_TRUE(rig.engine().groupMark(3).has_value());
  rig.engine().stop();
}

// The copies of saved plans that did not load, oldest first.
QStringList keptAside() {
  // The pattern needs something between the two dots, so a plain "setplan.txt.bad" is not listed.
  // Sorting by name gives age order only because the names carry a time stamp.
  return QFileInfo(savedSetPlanPath())
      .absoluteDir()
      .entryList({"setplan.txt.*.bad"}, QDir::Files, QDir::Name);
}

TEST(EngineModelSetPlanThreaded, ASavedPlanThatDoesNotLoadIsKeptAsideAndTheUserIsTold) {
  struct Case {
    const char* what;
    QByteArray saved;
    bool loads;
  };
  // A path or name from an XML location may hold a Latin-1 byte: that plan loads.
  const QByteArray latin1(
      "ZELSETPLAN 1\nplaylist Caf\xe9\ngroup 2\n/Contents/\xe9t\xe9.mp3\n/Contents/b.mp3\n");
  const Case cases[] = {
      {"not UTF-8", latin1, true},
      {"not a plan", QByteArray("my notes\n"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folders, so a copy kept by one cannot be counted in the next.
    TestFolders folders;
    TempDir sources;
    makeLibrarySource(sources / "stick", true);
    // The plan is written before the app is made, so it is already there when the engine loads.
    QFile file(savedSetPlanPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.saved);
    file.close();
    RealApp app;
    addLibrarySource(app.settings, QString::fromStdString((sources / "stick").string()));
    QSignalSpy finished(app.engine.get(), &EngineModel::libraryRevisionChanged);
    app.engine->start();
    ASSERT_TRUE(finished.wait(20000));
    const QStringList kept = keptAside();
    if (c.loads) {
      EXPECT_TRUE(kept.isEmpty());
      EXPECT_EQ(app.engine->setPlanStatus(), std::nullopt);
      // The text must come back byte for byte; turning the Latin-1 bytes into UTF-8 on the way
      // would change the paths.
      EXPECT_EQ(app.bridge->setPlanText(), c.saved.toStdString());
    } else {
      ASSERT_EQ(kept.size(), 1);
      // The kept copy holds the user's original bytes, while a fresh plan with a valid header
      // takes over the usual path.
      EXPECT_EQ(readAll(QFileInfo(savedSetPlanPath()).absolutePath() + "/" + kept[0]), c.saved);
      EXPECT_EQ(app.engine->setPlanStatus(), "Not a Set Plan file. It is kept as " + kept[0] + ".");
      EXPECT_TRUE(readAll(savedSetPlanPath()).startsWith("ZELSETPLAN 1\n"));
    }
    app.engine->stop();
  }
}

// Later saves never take a copy set aside; only the oldest beyond the newest
// few go, and a copy from an earlier build stays.
TEST(EngineModelSetPlan, SetAsideKeepsTheNewestFewCopies) {
  TestFolders folders;
  const QString path = savedSetPlanPath();
  // An older style of name, which the pruning must neither count nor delete.
  QFile legacy(path + ".bad");
  ASSERT_TRUE(legacy.open(QIODevice::WriteOnly));
  legacy.close();
  // Writes "0" to "6" and sets each aside. Five of the seven remain, so "0" and "1" go and the
  // copy at index i holds i + 2: index 0 holds "2", index 4 holds "6".
  for (int i = 0; i < 7; ++i) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(i));
    file.close();
    ASSERT_TRUE(setAsideUnloadedSetPlan(path).has_value());
  }
  const QStringList kept = keptAside();
  ASSERT_EQ(kept.size(), 5);
  const QString folder = QFileInfo(path).absolutePath() + "/";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(readAll(folder + kept[i]), QByteArray::number(i + 2));
  EXPECT_TRUE(QFile::exists(path + ".bad"));
  EXPECT_FALSE(QFile::exists(path));
}

// Two copies set aside within one millisecond still sort oldest first, so
// the pruning takes the oldest. Tried until two land in one millisecond.
TEST(EngineModelSetPlan, CopiesSetAsideInOneMillisecondSortOldestFirst) {
  TestFolders folders;
  const QString path = savedSetPlanPath();
  const QString folder = QFileInfo(path).absolutePath() + "/";
  for (int attempt = 0; attempt < 2000; ++attempt) {
    for (const char* content : {"older", "newer"}) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(content);
      file.close();
      ASSERT_TRUE(setAsideUnloadedSetPlan(path).has_value());
    }
    const QStringList kept = keptAside();
    ASSERT_EQ(kept.size(), 2);
    // One name may be the other's stem plus a suffix. The shorter stem is the stamp, and it can
    // sort into either place, so both are tried. With stems S and Sx, S is picked and both names
    // start with it, which means they share a millisecond.
    QString stamp = kept[0].startsWith(kept[1].chopped(4)) ? kept[1] : kept[0];
    stamp.chop(4);  // ".bad"
    if (kept[0].startsWith(stamp) && kept[1].startsWith(stamp)) {
      EXPECT_EQ(readAll(folder + kept[0]), "older") << kept.join(' ').toStdString();
      return;
    }
    // Clears the pair so the next attempt again finds exactly two copies.
    for (const QString& name : kept) QFile::remove(folder + name);
  }
  GTEST_SKIP() << "no two copies landed in one millisecond";
}

}  // namespace
}  // namespace zel::test
