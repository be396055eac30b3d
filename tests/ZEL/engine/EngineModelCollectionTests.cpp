/*
 * Checks how a collection gets into the engine model and stays known: the import summaries, the
 * saved list of library sources, their reopening at the next start, and the search for moved
 * files. The threaded tests write small sticks, XML files and music folders to a temporary folder
 * and run the real bridge on them. An import or relink runs in the background and ends in one
 * library revision signal, which tests wait for before they read status, counts and revision. The
 * signal spy has to exist before the job is started, or the signal could be missed.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <fstream>

#include "ZEL/AppRig.h"
#include "ZEL/engine/LibrarySources.h"
#include "ZEL/engine/LibraryStick.h"
#include "library/rekordbox/RekordboxXmlFixtures.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

TEST(EngineModelCollection, ImportSummaryTexts) {
  struct Case {
    BridgeImportSummary summary;
    const char* text;
  };
  // The fields are success, error, tracks, tracks with grids, playlists, files not found and a
  // note. A playlist count of 0 drops its clause, and files not found or a note follow the dash. A
  // failed import shows its own error, or a general text when it has none.
  const Case cases[] = {
      {{true, "", 1200, 1150, 12, 3, ""},
       "imported 1200 tracks, 1150 with grids, 12 playlists — 3 files not found"},
      {{true, "", 50, 0, 0, 0, ""}, "imported 50 tracks, 0 with grids"},
      {{true, "", 2, 0, 1, 0, "1 name held characters that are not text; they were replaced"},
       "imported 2 tracks, 0 with grids, 1 playlists — 1 name held characters that are not text; "
       "they were replaced"},
      {{false, "", 0, 0, 0, 0, ""}, "import failed"},
      {{false, "The stick has no database.", 0, 0, 0, 0, ""}, "The stick has no database."},
  };
  // The expected texts hold a dash outside ASCII, so they are decoded as UTF-8.
  for (const Case& c : cases) EXPECT_EQ(importSummaryText(c.summary), QString::fromUtf8(c.text));

  FakeApp app;
  // The revision rises after a failed import too, from 1 to 2, so it counts finished imports and
  // not successful ones.
  app.engine->finishImport(cases[0].summary);
  EXPECT_EQ(app.engine->libraryUnresolvedCount(), 3);
  EXPECT_EQ(app.engine->libraryRevision(), 1u);
  app.engine->finishImport(cases[3].summary);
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
  // The trailing slash does not make a new source: the path is recognised as the first one and
  // moves to the end, so a, b, a/ becomes b, a.
  addLibrarySource(rig.settings, pathA + "/");
  EXPECT_EQ(storedLibrarySourceBookmarks(rig.settings), (QStringList{pathB, pathA}));
  rig.settings.sync();
  QSettings reread(rig.settings.fileName(), QSettings::IniFormat);
  EXPECT_EQ(storedLibrarySourceBookmarks(reread), (QStringList{pathB, pathA}));

  fs::remove(b);  // an unplugged stick
  // Resolving gives only the sources that are there now and leaves the stored list alone.
  EXPECT_EQ(resolveLibrarySources(rig.settings), QStringList{pathA});
  EXPECT_EQ(storedLibrarySourceBookmarks(rig.settings).size(), 2) << "kept for when it comes back";

  // One entry that is not text discards the whole list, even though Qt could turn the number 7
  // into a string.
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
  // The order matters: members are destroyed from last to first, so the app goes while the folders
  // it works in still exist.
  TestFolders folders;
  TempDir sources;
  RealApp app;
  // Looked up again at each call, so it stays right after the app has built a new model.
  EngineModel& engine() { return *app.engine; }
  // Only builds the path; nothing is created there, which is how a missing source comes about.
  QString source(const std::string& name) {
    return QString::fromStdString((sources / name).string());
  }
};

// A saved source as the user left it: a stick, one whose export does not
// read, one nested too deep, a music folder, an XML collection, or nothing.
enum class Source { Stick, BrokenStick, DeepStick, MusicFolder, Xml, Missing };

void makeSource(const fs::path& path, Source kind) {
  switch (kind) {
    case Source::Stick:
    case Source::BrokenStick:
    case Source::MusicFolder:
      // The second argument asks for a stick's export and the third for one that does not read, so
      // a music folder gets neither.
      makeLibrarySource(path, kind != Source::MusicFolder, kind == Source::BrokenStick);
      break;
    case Source::DeepStick:
      // Ten levels past the limit, so the import must refuse the tree with an error instead of
      // following it down.
      makeStick(path, nestedExportPdb(kMaxPlaylistDepth + 10));
      break;
    case Source::Xml:
      // Here the path itself is a file, not a folder. The stream is a temporary and closes at the
      // end of the statement, so the whole text is written before an import reads it.
      std::ofstream(path) << smallRekordboxXml();
      break;
    case Source::Missing:
      break;
  }
}

TEST(EngineModelCollectionThreaded, StartReopensTheSavedSourcesAndSaysWhyOneFails) {
  struct Case {
    const char* what;
    std::vector<Source> sources;
    std::optional<QString> reopening;
    std::optional<QString> status;
    uint64_t revision;
    int64_t tracks;
  };
  // Sources that are gone are left out of the count, so a stick and a missing one still read as
  // the last drive. With nothing to reopen no job starts, and status and revision stay untouched.
  // However many sources there are, the revision rises once. A failure is added under the source's
  // folder name and does not cost the tracks of the others.
  const Case cases[] = {
      {"one stick", {Source::Stick}, "reopening the last drive…", "reopened 6 tracks", 1, 6},
      {"a stick that does not import",
       {Source::BrokenStick},
       "reopening the last drive…",
       "source0: file too short to be export.pdb",
       1,
       0},
      {"a stick nested too deep",
       {Source::DeepStick},
       "reopening the last drive…",
       "source0: playlist folders nested deeper than 512 levels",
       1,
       0},
      {"a music folder",
       {Source::MusicFolder},
       "reopening the last drive…",
       "reopened 1 music folder",
       1,
       0},
      {"an XML collection", {Source::Xml}, "reopening the last drive…", "reopened 2 tracks", 1, 2},
      {"a folder that is gone", {Source::Missing}, std::nullopt, std::nullopt, 0, 0},
      {"two sticks, one failing",
       {Source::Stick, Source::BrokenStick},
       "reopening 2 drives…",
       "reopened 6 tracks — source1: file too short to be export.pdb",
       1,
       6},
      {"two music folders",
       {Source::MusicFolder, Source::MusicFolder},
       "reopening 2 drives…",
       "reopened 2 music folders",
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
      makeSource(rig.sources / name, c.sources[i]);
      addLibrarySource(rig.app.settings, rig.source(name));
    }
    QSignalSpy finished(&rig.engine(), &EngineModel::libraryRevisionChanged);
    rig.engine().start();
    // Read before the event loop runs again, while the reopening is still shown as under way.
    EXPECT_EQ(rig.engine().collectionStatus(), c.reopening);
    EXPECT_EQ(rig.engine().restoringCollection(), c.reopening.has_value());
    if (c.revision > 0) {
      // The wait runs the event loop until the signal arrives, for up to 20 seconds. It is skipped
      // when no job was started, as no signal would come.
      ASSERT_TRUE(finished.wait(20000));
    }
    EXPECT_EQ(rig.engine().collectionStatus(), c.status);
    EXPECT_EQ(rig.engine().libraryRevision(), c.revision);
    EXPECT_EQ(rig.engine().libraryTrackCount(), c.tracks);
    EXPECT_FALSE(rig.engine().restoringCollection());
    // Sources that failed or were missing stay saved, so they are tried again at a later start.
    EXPECT_EQ(storedLibrarySourceBookmarks(rig.app.settings).size(), int64_t(c.sources.size()));
    rig.engine().stop();
  }
}

// A source is saved once its import has worked, and comes back at the next
// start: an XML collection as a stick does, and a crafted stick whose rows
// all name one row imports in bounds and starts again.
TEST(EngineModelCollectionThreaded, ImportedSourcesAreSavedAndComeBackAtTheNextStart) {
  struct Case {
    const char* what;
    Source kind;
    bool xml;
    bool saved;
    int64_t maxTracks;
  };
  // The count is a ceiling and not an exact number: for the crafted stick it is 16 * 29 = 464
  // tracks, however often its rows point at the same one.
  const Case cases[] = {
      {"an XML collection", Source::Xml, true, true, 2},
      {"a crafted stick", Source::Stick, false, true, 16 * 29},
      {"a stick that does not import", Source::BrokenStick, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CollectionApp rig;
    const QString path = rig.source("source");
    makeSource(rig.sources / "source", c.kind);
    // Replaces the ordinary export that was just written at the same path with the crafted one.
    if (c.kind == Source::Stick) makeStick(rig.sources / "source", amplifyingExportPdb(16));
    QSignalSpy imported(&rig.engine(), &EngineModel::libraryRevisionChanged);
    if (c.xml) {
      rig.engine().importXml(path);
    } else {
      rig.engine().importStick(path);
    }
    ASSERT_TRUE(imported.wait(20000));
    const int64_t tracks = rig.engine().libraryTrackCount();
    EXPECT_LE(tracks, c.maxTracks);
    // The path is stored only after an import that worked; the stick that does not read leaves the
    // list empty.
    EXPECT_EQ(storedLibrarySourceBookmarks(rig.app.settings),
              c.saved ? QStringList{path} : QStringList{});
    if (!c.saved) continue;

    rig.app.make();  // the next start
    // The first spy watched the earlier model, so the new one needs its own, made before it
    // starts.
    QSignalSpy reopened(&rig.engine(), &EngineModel::libraryRevisionChanged);
    rig.engine().start();
    ASSERT_TRUE(reopened.wait(20000));
    // The second import of the same source must give the same tracks, neither doubled nor lost.
    EXPECT_EQ(rig.engine().libraryTrackCount(), tracks);
    EXPECT_TRUE(rig.engine().collectionStatus()->startsWith("reopened ")) << "no failure";
    rig.engine().stop();
  }
}

TEST(EngineModelCollectionThreaded, RelinkFindsMovedFiles) {
  struct Case {
    int moved;
    const char* status;
    int64_t unresolved;
  };
  // The stick lists six songs. With five files put back, Song6 is the one that stays missing.
  for (const Case& c : {Case{6, "every track found", 0}, Case{5, "1 still missing", 1}}) {
    SCOPED_TRACE(c.moved);
    CollectionApp rig;
    makeLibrarySource(rig.sources / "stick", true);
    const fs::path music = rig.sources / "music";
    fs::create_directories(music);
    // One real audio file is made and the others are copies of it under the names the stick
    // expects. Without ffmpeg there is nothing to relink, so the test is skipped.
    if (!makeSineFile(music / "Song1.mp3", 0.2)) GTEST_SKIP() << "ffmpeg could not make test media";
    for (int id = 2; id <= c.moved; ++id) {
      fs::copy_file(music / "Song1.mp3", music / ("Song" + std::to_string(id) + ".mp3"));
    }
    EngineBridge& bridge = rig.app.bridge->bridge();
    // This import runs directly on the bridge and its summary is handed to the model, which makes
    // revision 1; the relink below makes revision 2.
    rig.engine().finishImport(bridge.importRekordboxUsb(rig.source("stick").toStdString()));
    EXPECT_EQ(rig.engine().collectionStatus(),
              "imported 6 tracks, 6 with grids, 1 playlists — 6 files not found");
    EXPECT_EQ(rig.engine().libraryUnresolvedCount(), 6);
    // The folder the files moved to has to be known to the bridge before the relink searches for
    // them.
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
    // The all-tracks row and the stick's one playlist.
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
  // Asked for while the three sticks are still being imported. It must wait for all of them: the
  // reimport gives the first signal and the relink the second, and one wait may return after only
  // the first.
  rig.engine().relinkLibrary();
  while (finished.count() < 2) ASSERT_TRUE(finished.wait(20000));
  // Six tracks from each of three sticks. No audio files exist, so the relink that runs last
  // reports all 18 as missing.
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
  // Runs whatever the job may have queued for the main thread, now that the model it was meant for
  // is gone. Getting past this without a crash is the check.
  QCoreApplication::processEvents();
  SUCCEED();
}

}  // namespace
}  // namespace zel::test
