#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ZEL/AppRig.h"
#include "ZEL/engine/LibrarySources.h"
#include "ZEL/engine/LibraryStick.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

TEST(EngineModelCollection, ImportSummaryTexts) {
  struct Case {
    BridgeImportSummary summary;
    const char* text;
  };
  const Case cases[] = {
      {{true, "", 1200, 1150, 12, 3},
       "imported 1200 tracks, 1150 with grids, 12 playlists — 3 files not found"},
      {{true, "", 50, 0, 0, 0}, "imported 50 tracks, 0 with grids"},
      {{false, "", 0, 0, 0, 0}, "import failed"},
      {{false, "The stick has no database.", 0, 0, 0, 0}, "The stick has no database."},
  };
  for (const Case& c : cases) EXPECT_EQ(importSummaryText(c.summary), QString::fromUtf8(c.text));

  FakeApp app;
  app.engine->finishImport(cases[0].summary);
  EXPECT_EQ(app.engine->libraryUnresolvedCount(), 3);
  EXPECT_EQ(app.engine->libraryRevision(), 1u);
  app.engine->finishImport(cases[2].summary);
  EXPECT_EQ(app.engine->libraryUnresolvedCount(), 3) << "a failed import leaves it";
  EXPECT_EQ(app.engine->libraryRevision(), 2u);
  EXPECT_FALSE(app.engine->restoringCollection());
}

TEST(EngineModelCollection, LibrarySourcesAreStoredPathsOldestFirst) {
  AppRigBase rig;
  const fs::path a = rig.dir / "a", b = rig.dir / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  const QString pathA = QString::fromStdString(a.string()),
                pathB = QString::fromStdString(b.string());
  addLibrarySource(rig.settings, pathA);
  addLibrarySource(rig.settings, pathB);
  addLibrarySource(rig.settings, pathA + "/");
  EXPECT_EQ(storedLibrarySourceBookmarks(rig.settings), (QStringList{pathB, pathA}));
  rig.settings.sync();
  QSettings reread(rig.settings.fileName(), QSettings::IniFormat);
  EXPECT_EQ(storedLibrarySourceBookmarks(reread), (QStringList{pathB, pathA}));

  fs::remove(b);  // an unplugged stick
  EXPECT_EQ(resolveLibrarySources(rig.settings), QStringList{pathA});
  EXPECT_EQ(storedLibrarySourceBookmarks(rig.settings).size(), 2) << "kept for when it comes back";

  rig.settings.setValue(kLibrarySourcesKey, QVariantList{pathA, 7});
  EXPECT_TRUE(storedLibrarySourceBookmarks(rig.settings).isEmpty()) << "taken whole or not at all";
  rig.settings.setValue(kLibrarySourcesKey, 7);
  EXPECT_TRUE(storedLibrarySourceBookmarks(rig.settings).isEmpty());
  addLibrarySource(rig.settings, pathA);
  clearLibrarySources(rig.settings);
  EXPECT_TRUE(storedLibrarySourceBookmarks(rig.settings).isEmpty());
  EXPECT_TRUE(resolveLibrarySources(rig.settings).isEmpty());
}

// The model over the real bridge, the user's folders and the library
// sources in temporary folders.
struct CollectionApp {
  TestFolders folders;
  TempDir sources;
  RealApp app;
  EngineModel& engine() { return *app.engine; }
  QString source(const std::string& name) {
    return QString::fromStdString((sources / name).string());
  }
};

TEST(EngineModelCollectionThreaded, StartReopensTheSavedSources) {
  enum class Source { Stick, BrokenStick, MusicFolder, Missing };
  struct Case {
    const char* what;
    std::vector<Source> sources;
    std::optional<QString> reopening;
    std::optional<QString> status;
    uint64_t revision;
    int64_t tracks;
  };
  const Case cases[] = {
      {"one stick", {Source::Stick}, "reopening the last drive…", "reopened 6 tracks", 1, 6},
      {"a stick that does not import",
       {Source::BrokenStick},
       "reopening the last drive…",
       "the saved drive is not connected",
       1,
       0},
      {"a music folder",
       {Source::MusicFolder},
       "reopening the last drive…",
       "the saved drive is not connected",
       1,
       0},
      {"a folder that is gone", {Source::Missing}, std::nullopt, std::nullopt, 0, 0},
      {"two sticks, one failing",
       {Source::Stick, Source::BrokenStick},
       "reopening 2 drives…",
       "reopened 6 tracks — 1 drive(s) not connected",
       1,
       6},
      {"two music folders",
       {Source::MusicFolder, Source::MusicFolder},
       "reopening 2 drives…",
       "no saved drive is connected",
       1,
       0},
      {"a stick and one unplugged",
       {Source::Stick, Source::Missing},
       "reopening the last drive…",
       "reopened 6 tracks",
       1,
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CollectionApp rig;
    for (size_t i = 0; i < c.sources.size(); ++i) {
      const std::string name = "source" + std::to_string(i);
      if (c.sources[i] != Source::Missing) {
        makeLibrarySource(rig.sources / name, c.sources[i] != Source::MusicFolder,
                          c.sources[i] == Source::BrokenStick);
      }
      addLibrarySource(rig.app.settings, rig.source(name));
    }
    QSignalSpy finished(&rig.engine(), &EngineModel::libraryRevisionChanged);
    rig.engine().start();
    EXPECT_EQ(rig.engine().collectionStatus(), c.reopening);
    EXPECT_EQ(rig.engine().restoringCollection(), c.reopening.has_value());
    if (c.revision > 0) {
      ASSERT_TRUE(finished.wait(20000));
    }
    EXPECT_EQ(rig.engine().collectionStatus(), c.status);
    EXPECT_EQ(rig.engine().libraryRevision(), c.revision);
    EXPECT_EQ(rig.engine().libraryTrackCount(), c.tracks);
    EXPECT_FALSE(rig.engine().restoringCollection());
    EXPECT_EQ(storedLibrarySourceBookmarks(rig.app.settings).size(), int64_t(c.sources.size()));
    rig.engine().stop();
  }
}

TEST(EngineModelCollectionThreaded, RelinkFindsMovedFiles) {
  struct Case {
    int moved;
    const char* status;
    int64_t unresolved;
  };
  for (const Case& c : {Case{6, "every track found", 0}, Case{5, "1 still missing", 1}}) {
    SCOPED_TRACE(c.moved);
    CollectionApp rig;
    makeLibrarySource(rig.sources / "stick", true);
    const fs::path music = rig.sources / "music";
    fs::create_directories(music);
    if (!makeSineFile(music / "Song1.mp3", 0.2)) GTEST_SKIP() << "ffmpeg could not make test media";
    for (int id = 2; id <= c.moved; ++id) {
      fs::copy_file(music / "Song1.mp3", music / ("Song" + std::to_string(id) + ".mp3"));
    }
    EngineBridge& bridge = rig.app.bridge->bridge();
    rig.engine().finishImport(bridge.importRekordboxUsb(rig.source("stick").toStdString()));
    EXPECT_EQ(rig.engine().collectionStatus(),
              "imported 6 tracks, 6 with grids, 1 playlists — 6 files not found");
    EXPECT_EQ(rig.engine().libraryUnresolvedCount(), 6);
    bridge.addMusicRoot(music.string());

    QSignalSpy finished(&rig.engine(), &EngineModel::libraryRevisionChanged);
    rig.engine().relinkLibrary();
    EXPECT_EQ(rig.engine().collectionStatus(), "relinking…");
    EXPECT_TRUE(rig.engine().restoringCollection());
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(rig.engine().collectionStatus(), c.status);
    EXPECT_EQ(rig.engine().libraryUnresolvedCount(), c.unresolved);
    EXPECT_EQ(rig.engine().libraryRevision(), 2u);
    EXPECT_FALSE(rig.engine().restoringCollection());
    EXPECT_EQ(rig.engine().browseCount(), 2) << "the browser reloaded";
  }
}

TEST(EngineModelCollectionThreaded, ARelinkAskedForDuringAReimportWaitsForItsEveryRoot) {
  CollectionApp rig;
  for (const char* name : {"a", "b", "c"}) {
    makeLibrarySource(rig.sources / name, true);
    addLibrarySource(rig.app.settings, rig.source(name));
  }
  QSignalSpy finished(&rig.engine(), &EngineModel::libraryRevisionChanged);
  rig.engine().start();
  rig.engine().relinkLibrary();
  while (finished.count() < 2) ASSERT_TRUE(finished.wait(20000));
  EXPECT_EQ(rig.engine().libraryTrackCount(), 18) << "every stick imported";
  EXPECT_EQ(rig.engine().libraryRevision(), 2u);
  EXPECT_EQ(rig.engine().collectionStatus(), "18 still missing");
  rig.engine().stop();
}

TEST(EngineModelCollectionThreaded, ShuttingDownStopsAReimportAfterItsCurrentRoot) {
  CollectionApp rig;
  for (const char* name : {"a", "b", "c"}) {
    makeLibrarySource(rig.sources / name, true);
    addLibrarySource(rig.app.settings, rig.source(name));
  }
  rig.engine().start();
  EXPECT_TRUE(rig.engine().restoringCollection());
  rig.app.engine.reset();  // joins the job before the bridge goes
  QCoreApplication::processEvents();
  SUCCEED();
}

}  // namespace
}  // namespace zel::test
