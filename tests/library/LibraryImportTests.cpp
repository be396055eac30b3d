/*
 * Runs imports from XML text, XML files, sticks, shares and hand-made database rows into a
 * Library, and checks the tracks, the playlist tree and the ImportSummary that come out. Small
 * built fixtures cover the details, while the real exports are used where they are present. Many
 * tests import twice or from several sources, because tracks must keep their ids and each source
 * must replace its own tree and leave the others alone. Refused input must leave the library as it
 * was, so those tests fill it first and compare it afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "library/Library.h"
#include "library/LibraryBrowser.h"
#include "library/rekordbox/PdbDatabase.h"
#include "support/TestFolders.h"
#include "tests/library/rekordbox/PdbFixtures.h"
#include "tests/library/rekordbox/RekordboxXmlFixtures.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// The real exports may be absent, so the tests that use this folder look for it first and skip or
// shorten themselves without it.
fs::path realDir() { return test::testdataDir() / "rekordbox-small"; }

// Gives the direct children in tree order and does not go deeper, so two trees with equal names
// here may still differ further down.
std::vector<std::string> childNames(const Playlist& node) {
  std::vector<std::string> names;
  for (const Playlist& child : node.children) names.push_back(child.name);
  return names;
}

ImportSummary importText(Library& library, const std::string& text) {
  return library.mergeXml(text.data(), text.size());
}

// The four numbers are tracks, tracks with a beat grid, playlists and tracks whose file is not
// there, in that order. They share one type, so the compiler does not notice a swap.
void expectCounts(const ImportSummary& summary, int64_t tracks, int64_t grids, int64_t playlists,
                  int64_t missing) {
  EXPECT_TRUE(summary.ok) << summary.error;
  EXPECT_EQ(summary.tracksImported, tracks);
  EXPECT_EQ(summary.tracksWithBeatgrid, grids);
  EXPECT_EQ(summary.playlistsImported, playlists);
  EXPECT_EQ(summary.tracksMissingFiles, missing);
}

TEST(LibraryImportTest, PdbFilePathPutsOneSlashBetweenRootAndPath) {
  struct Case {
    const char* root;
    const char* path;
    const char* expected;
  };
  // An empty path stays empty, as a root alone would name a folder and not a track. An empty root
  // still gives a leading slash.
  const Case cases[] = {
      {"/media/stick", "/Contents/a.mp3", "/media/stick/Contents/a.mp3"},
      {"/media/stick", "Contents/a.mp3", "/media/stick/Contents/a.mp3"},
      {"/media/stick", "", ""},
      {"", "/Contents/a.mp3", "/Contents/a.mp3"},
      {"", "a.mp3", "/a.mp3"},
  };
  for (const Case& c : cases) EXPECT_EQ(pdbFilePath(c.root, c.path), c.expected) << c.root << " " << c.path;
}

TEST(LibraryImportTest, RealStickBecomesTracksAndAUsbTree) {
  const fs::path stick = realDir() / "stick";
  if (!fs::exists(stick)) GTEST_SKIP() << "real rekordbox files absent: " << stick;
  Library library;
  const ImportSummary first = library.importRekordboxUsb(stick.string());
  // The playlist count is compared with itself here, as it depends on the export; the next line
  // asks for more than none, and the later imports must repeat it. All six tracks count as missing
  // because their audio is not at the paths.
  expectCounts(first, 6, 6, first.playlistsImported, 6);
  EXPECT_GT(first.playlistsImported, 0);
  ASSERT_EQ(library.trackCount(), 6u);
  std::vector<int32_t> ids;
  for (const TrackInfo& track : library.tracks()) {
    EXPECT_FALSE(track.title.empty());
    // rfind() with position 0 can match at the start and nowhere else, so a result of 0 means the
    // path begins with the stick's folder.
    EXPECT_EQ(track.path.rfind(stick.string() + "/", 0), 0u) << track.path;
    EXPECT_EQ(track.path.find("//"), std::string::npos) << track.path;
    EXPECT_EQ(track.analysisPath.rfind(stick.string() + "/PIONEER/USBANLZ/", 0), 0u) << track.analysisPath;
    // The summary counts six tracks with a grid, yet no grid is loaded: for a stick the import
    // records where the analysis file lies.
    EXPECT_TRUE(track.grid.empty());
    ids.push_back(track.id);
  }
  EXPECT_TRUE(std::any_of(library.tracks().begin(), library.tracks().end(),
                          [](const TrackInfo& track) { return !track.artist.empty(); }));
  EXPECT_EQ(library.root().name, "USB");
  EXPECT_TRUE(library.root().isFolder);
  EXPECT_FALSE(library.root().children.empty());

  // One or two slashes after the root must give the same track paths as none. Otherwise the tracks
  // would be added a second time instead of keeping their ids.
  for (const std::string& root : {stick.string() + "/", stick.string() + "//"}) {
    const ImportSummary again = library.importRekordboxUsb(root);
    expectCounts(again, 6, 6, first.playlistsImported, 6);
    ASSERT_EQ(library.trackCount(), 6u);
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(library.trackAt(i).id, ids[i]);
  }
}

TEST(LibraryImportTest, StickFailuresLeaveTheLibraryUntouched) {
  test::TempDir dir;
  Library library;
  importText(library, test::smallRekordboxXml());
  // A full copy, since the import under test works on the library itself.
  const Library before = library;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing", ""},
      {"truncated", std::string(100, '\0')},
  };
  for (const auto& [name, bytes] : cases) {
    const fs::path root = dir / name;
    // For "missing" no folder is made, so there is no file to open. "truncated" gets a file of 100
    // zero bytes that opens but is no database.
    if (name != "missing") {
      fs::create_directories(root / "PIONEER/rekordbox");
      std::ofstream(root / "PIONEER/rekordbox/export.pdb", std::ios::binary) << bytes;
    }
    const ImportSummary summary = library.importRekordboxUsb(root.string());
    EXPECT_FALSE(summary.ok) << name;
    EXPECT_FALSE(summary.error.empty()) << name;
    EXPECT_EQ(summary.tracksImported + summary.tracksWithBeatgrid + summary.playlistsImported +
                  summary.tracksMissingFiles,
              0);
    EXPECT_EQ(library.trackCount(), before.trackCount());
    EXPECT_EQ(childNames(library.root()), childNames(before.root()));
  }
  const test::Bytes image = test::smallExportPdb();
  // The same rule for an image in memory: the first 0, 16 or 4096 bytes of a good export are
  // refused.
  for (size_t cut : {size_t{0}, size_t{16}, size_t{4096}}) {
    EXPECT_FALSE(library.importPdbMemory(image.data(), cut).ok) << cut;
    EXPECT_EQ(library.trackCount(), before.trackCount());
  }
}

// One import into a library that already holds another import's tracks and
// tree: taken, it lists one track more; refused for its depth, it leaves both.
void expectNestingOutcome(Library& library, const test::NestingCase& c,
                          const std::function<ImportSummary()>& import) {
  // The import arrives as a function so that these three values can be taken before it runs.
  const size_t tracksBefore = library.trackCount();
  // Counts the tracks listed in the tree, not those in the collection. A nested fixture lists one
  // track at its bottom, so an accepted import raises this by exactly one.
  const int64_t listedBefore = Playlist::trackCount(library.root());
  const std::vector<std::string> namesBefore = childNames(library.root());
  const ImportSummary summary = import();
  ASSERT_EQ(summary.ok, c.ok) << c.levels << " levels: " << summary.error;
  if (c.ok) {
    EXPECT_EQ(Playlist::trackCount(library.root()), listedBefore + 1) << c.levels;
    return;
  }
  EXPECT_EQ(summary.error, "playlist folders nested deeper than 512 levels") << c.levels;
  EXPECT_EQ(library.trackCount(), tracksBefore) << c.levels;
  EXPECT_EQ(Playlist::trackCount(library.root()), listedBefore) << c.levels;
  EXPECT_EQ(childNames(library.root()), namesBefore) << c.levels;
}

TEST(LibraryImportTest, DeeplyNestedStickFoldersAreRefusedWithoutCrashing) {
  for (const test::NestingCase& c : test::kNestingCases) {
    Library library;
    importText(library, test::smallRekordboxXml());
    const test::Bytes image = test::nestedExportPdb(static_cast<uint32_t>(c.levels));
    // The XML tracks and tree are already in the library, so a refusal has something it could
    // damage.
    expectNestingOutcome(library, c,
                         [&] { return library.importPdbMemory(image.data(), image.size()); });
  }

  // A repeated id names a second parent: it must not shorten the levels
  // counted while the first rows still nest 50,000 deep.
  PdbDatabase db;
  db.ok = true;
  // Each folder has the id before it as its parent, and id 1 hangs from parent 0, which makes one
  // chain of 50,000 levels.
  for (int32_t id = 1; id <= 50000; ++id) db.playlists.push_back({id, id - 1, 0, true, "F", {}});
  // Every 500th id gets a second row directly under parent 0. If that row replaced the first, the
  // longest chain would run from 49500 to 50000, 501 levels, and pass under the limit of 512.
  for (int32_t id = 500; id < 50000; id += 500) db.playlists.push_back({id, 0, 0, true, "S", {}});
  Library library;
  EXPECT_EQ(library.importPdbRows(db, "/stick", "", "", "", "").error,
            "playlist folders nested deeper than 512 levels");
}

TEST(LibraryImportTest, DeeplyNestedXmlFoldersAreRefusedLeavingTheLibraryUntouched) {
  for (const test::NestingCase& c : test::kNestingCases) {
    Library library;
    const test::Bytes stick = test::smallExportPdb();
    // The order of the stick test turned round: here the stick's tracks and tree are in place and
    // the XML is what may be refused.
    ASSERT_TRUE(library.importPdbMemory(stick.data(), stick.size()).ok);
    const std::string text = test::nestedRekordboxXml(c.levels);
    expectNestingOutcome(library, c, [&] { return importText(library, text); });
  }
}

TEST(LibraryImportTest, RealCollectionsThenAStickKeepTracksAndBothTrees) {
  if (!fs::exists(realDir())) GTEST_SKIP() << "real rekordbox files absent: " << realDir();
  for (const char* name : {"rekordbox5-collection.xml", "rekordbox6-collection.xml"}) {
    SCOPED_TRACE(name);
    Library library;
    const ImportSummary first = library.importRekordboxXml((realDir() / name).string());
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_GT(first.tracksImported, 0);
    EXPECT_GT(first.tracksWithBeatgrid, 0);
    // The audio files of the collections do not exist on the test machine, so each imported track
    // counts as missing.
    EXPECT_EQ(first.tracksMissingFiles, first.tracksImported);
    const size_t count = library.trackCount();
    size_t tempoGrids = 0;
    for (const TrackInfo& track : library.tracks()) {
      if (track.grid.empty()) continue;
      ++tempoGrids;
      EXPECT_GT(track.bpm, 0.0);
      for (const TrackCue& cue : track.cues) {
        // A cue is a hot cue exactly when it has a slot and is not a loop. The loop part is needed
        // because a loop may sit in a slot too.
        EXPECT_EQ(cue.kind == kHotCue, cue.hotCue >= 0 && cue.kind != kLoopCue) << track.title;
      }
    }
    EXPECT_EQ(static_cast<int64_t>(tempoGrids), first.tracksWithBeatgrid);

    // The same file again must find its tracks by path: no track is added and the four counts
    // repeat.
    const ImportSummary again = library.importRekordboxXml((realDir() / name).string());
    EXPECT_EQ(library.trackCount(), count);
    expectCounts(again, first.tracksImported, first.tracksWithBeatgrid, first.playlistsImported,
                 first.tracksMissingFiles);

    // The XML part has been checked by now, so the stick part is left out without marking the
    // whole test as skipped.
    if (!fs::exists(realDir() / "stick")) continue;
    const std::vector<std::string> xmlTop = childNames(library.root());
    ASSERT_TRUE(library.importRekordboxUsb((realDir() / "stick").string()).ok);
    EXPECT_EQ(library.trackCount(), count + 6);
    // A single source has its tree directly at the root. The second source moves that tree one
    // level down under its file name, and the root, now shared by both, loses its name.
    EXPECT_EQ(library.root().name, "");
    ASSERT_EQ(childNames(library.root()), (std::vector<std::string>{name, "stick"}));
    EXPECT_EQ(childNames(library.root().children[0]), xmlTop);
  }
}

// Two sticks (copies of the real export) keep a tree each, under the stick's
// folder name; a re-import replaces only its own stick's tree, and playlist
// keys are led by the stick's name.
TEST(LibraryImportTest, TwoSticksKeepBothPlaylistTrees) {
  const fs::path real = realDir() / "stick";
  if (!fs::exists(real)) GTEST_SKIP() << "real rekordbox files absent: " << real;
  test::TempDir dir;
  for (const char* name : {"KICKS", "LOOPS"})
    fs::copy(real, dir / name, fs::copy_options::recursive);
  Library library;
  ASSERT_TRUE(library.importRekordboxUsb((dir / "KICKS").string()).ok);
  // Copied, because the import of the second stick moves this tree into a child of the root.
  const Playlist alone = library.root();
  LibraryBrowser browser(&library);
  browser.rebuild();
  ASSERT_GE(browser.entries().size(), 2u);
  // Entries are in pre-order, so the last one is the last node of the last tree. After the second
  // import that is the same playlist in the copy called LOOPS, and its key may differ by the
  // stick's name and nothing else.
  const std::string key = browser.playlistKey(static_cast<int32_t>(browser.entries().size()) - 1);
  ASSERT_FALSE(key.empty());

  ASSERT_TRUE(library.importRekordboxUsb((dir / "LOOPS").string()).ok);
  ASSERT_EQ(childNames(library.root()), (std::vector<std::string>{"KICKS", "LOOPS"}));
  EXPECT_TRUE(library.root().isFolder);
  for (const Playlist& stick : library.root().children) {
    EXPECT_TRUE(stick.isFolder);
    EXPECT_EQ(childNames(stick), childNames(alone));
  }
  // The browser lists the tree as it was at the last rebuild(), so it has to be called again after
  // an import.
  browser.rebuild();
  const std::string both = browser.playlistKey(static_cast<int32_t>(browser.entries().size()) - 1);
  EXPECT_EQ(both, "LOOPS/" + key) << "led by its stick";

  // Again the first stick, now without playlists: only its tree changes.
  PdbDatabase bare = readPdbFile((dir / "KICKS/PIONEER/rekordbox/export.pdb").string());
  ASSERT_TRUE(bare.ok);
  bare.playlists.clear();
  // The rows are imported with the first stick's folder as their root, which ties them to the tree
  // that stick already has. The tree becomes empty but keeps its place and name.
  ASSERT_TRUE(library.importPdbRows(bare, (dir / "KICKS").string(), "", "", "", "").ok);
  ASSERT_EQ(childNames(library.root()), (std::vector<std::string>{"KICKS", "LOOPS"}));
  EXPECT_TRUE(library.root().children[0].children.empty());
  EXPECT_EQ(childNames(library.root().children[1]), childNames(alone));
}

// A share's tree stays through later imports of other sources, and two
// sticks that share a folder name are told apart by the folder above, so
// their playlists' keys differ too.
TEST(LibraryImportTest, EverySourceKeepsItsTreeUnderADistinctName) {
  const test::Bytes image = test::smallExportPdb();
  test::TempDir dir;
  // Both sticks end in a folder called USB and hold the same export, so the folder above is the
  // one thing that tells them apart.
  for (const char* parent : {"a", "b"}) {
    fs::create_directories(dir / parent / "USB/PIONEER/rekordbox");
    std::ofstream(dir / parent / "USB/PIONEER/rekordbox/export.pdb", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
  }
  Library library;
  // The share is imported first, yet its tree is listed after the others, and the sticks and the
  // XML join without replacing it.
  ASSERT_TRUE(library.importPdbShared("peer", "k1", "", "Desk", image.data(), image.size()).ok);
  ASSERT_TRUE(library.importRekordboxUsb((dir / "a/USB").string()).ok);
  ASSERT_TRUE(importText(library, test::smallRekordboxXml()).ok);
  ASSERT_TRUE(library.importRekordboxUsb((dir / "b/USB").string()).ok);
  const std::vector<std::string> top = childNames(library.root());
  ASSERT_EQ(top, (std::vector<std::string>{"USB", "XML", "USB (b)", "USB share"}));
  EXPECT_EQ(childNames(library.root().children.back()), std::vector<std::string>{"Desk"});

  LibraryBrowser browser(&library);
  browser.rebuild();
  std::vector<std::string> keys;
  for (size_t i = 0; i < browser.entries().size(); ++i) {
    const std::string key = browser.playlistKey(static_cast<int32_t>(i));
    // The same playlist exists in both stick trees and in the share's. Its key ends alike in all
    // three, and what stands before that ending must tell them apart.
    if (key.ends_with("/Sets/Early")) keys.push_back(key);
  }
  ASSERT_EQ(keys.size(), 3u) << "each stick's and the share's";
  EXPECT_NE(keys[0], keys[1]);
  EXPECT_NE(keys[1], keys[2]);
  EXPECT_NE(keys[0], keys[2]);
}

// Text an XML file may not hold (references to surrogates and control
// characters, bytes that are not UTF-8) is replaced in titles and playlist
// names, a location holding a NUL byte is not used, and the summary says so.
TEST(LibraryImportTest, XmlTextThatIsNoTextIsRepairedAndNulLocationsRefused) {
  // Track 1's name holds a surrogate reference, a control character reference and the byte 0xff,
  // three places to repair. Its artist is valid UTF-8 and must stay. In the location, %00 decodes
  // to a NUL byte. The playlist name ends in two bytes that are not valid UTF-8, and each is
  // replaced by a character of its own.
  const std::string text =
      "<DJ_PLAYLISTS><COLLECTION>"
      "<TRACK TrackID=\"1\" Name=\"A&#xD800;B&#1;C\xff\" Artist=\"\xc3\xa9\" "
      "Location=\"file://localhost/etc/passwd%00.mp3\"/>"
      "<TRACK TrackID=\"2\" Name=\"Fine\" Location=\"file://localhost/music/fine.mp3\"/>"
      "</COLLECTION><PLAYLISTS><NODE Type=\"0\" Name=\"ROOT\">"
      "<NODE Type=\"1\" Name=\"Set\xc0\xaf\"><TRACK Key=\"1\"/></NODE>"
      "</NODE></PLAYLISTS></DJ_PLAYLISTS>";
  Library library;
  const ImportSummary summary = importText(library, text);
  ASSERT_TRUE(summary.ok) << summary.error;
  // Track 1 counts as missing because it has no path left, track 2 because there is no file at its
  // path.
  EXPECT_EQ(summary.tracksMissingFiles, 2);
  // Names are counted, not characters: one title and one playlist name make 2, although five
  // characters were replaced.
  EXPECT_EQ(summary.notice,
            "2 names held characters that are not text; they were replaced; 1 file location "
            "held a NUL byte and was not used");
  ASSERT_EQ(library.trackCount(), 2u);
  EXPECT_EQ(library.trackAt(0).title, "A\uFFFDB\uFFFDC\uFFFD");
  EXPECT_EQ(library.trackAt(0).artist, "\u00e9");
  EXPECT_EQ(library.trackAt(0).path, "");
  ASSERT_EQ(childNames(library.root()), std::vector<std::string>{"Set\uFFFD\uFFFD"});
  LibraryBrowser browser(&library);
  browser.rebuild();
  // Entry 0 is the root, so entry 1 is the playlist. Its key is built from the repaired name.
  EXPECT_EQ(browser.playlistKey(1), "Set\uFFFD\uFFFD");
  // The notice belongs to one import; the repairs before it must not show up in the next summary.
  EXPECT_EQ(importText(library, test::smallRekordboxXml()).notice, "") << "a clean file";
}

TEST(LibraryImportTest, XmlMarksBecomeCuesByTypeAndSlot) {
  Library library;
  const ImportSummary summary = importText(library, test::smallRekordboxXml());
  // ROOT is a folder; Friday, Empty and Odd are playlists.
  expectCounts(summary, 2, 1, 3, 2);
  const TrackInfo* track = library.findTrackByPath("/Users/me/My Track.mp3");
  ASSERT_NE(track, nullptr);
  struct Expected {
    uint8_t kind;
    int32_t slot;
    const char* name;
  };
  // In the order of the marks in the file. A slot of -1 means the mark has none. The last mark has
  // slot 1 but stays a loop, because its type is looked at before its slot.
  const Expected expected[] = {
      {kMemoryCue, -1, ""}, {kHotCue, 0, "Drop"}, {kFadeInCue, -1, "In"},
      {kFadeOutCue, -1, "Out"}, {kLoadCue, -1, "Load"}, {kLoopCue, 1, "Loop"},
  };
  ASSERT_EQ(track->cues.size(), std::size(expected));
  for (size_t i = 0; i < track->cues.size(); ++i) {
    EXPECT_EQ(track->cues[i].kind, expected[i].kind) << i;
    EXPECT_EQ(track->cues[i].hotCue, expected[i].slot) << i;
    EXPECT_EQ(track->cues[i].name, expected[i].name) << i;
  }
  EXPECT_DOUBLE_EQ(track->cues[5].end, 2.0);
  EXPECT_EQ(track->key, "8A");
  EXPECT_EQ(track->label, "L");
  EXPECT_DOUBLE_EQ(track->bpm, 128.0);

  // Friday lists 8 then 7; Odd's unknown key is dropped.
  ASSERT_EQ(childNames(library.root()), (std::vector<std::string>{"Sets", "Empty", "Odd"}));
  const Playlist& friday = library.root().children[0].children[0];
  ASSERT_EQ(friday.trackIds.size(), 2u);
  // The tree holds library ids and not the file's track keys, so the entry is compared with the id
  // of the track found by path.
  EXPECT_EQ(friday.trackIds[1], track->id);
  EXPECT_TRUE(library.root().children[2].trackIds.empty());
}

TEST(LibraryImportTest, XmlBpmFallsBackToTheGridAndLaterTrackIdsWin) {
  // Both tracks use TrackID 1 but have different locations, so both are kept, and the playlist's
  // key 1 means the later one. The first has an average tempo of 0 and takes 128 from its TEMPO
  // mark.
  const std::string text = R"(<DJ_PLAYLISTS><COLLECTION>
    <TRACK TrackID="1" Name="Old" Location="file://localhost/m/a.mp3" AverageBpm="0" TotalTime="10">
      <TEMPO Inizio="0" Bpm="128" Metro="4/4" Battito="1"/></TRACK>
    <TRACK TrackID="1" Name="New" Location="file://localhost/m/b.mp3" AverageBpm="120" TotalTime="10"/>
    </COLLECTION><PLAYLISTS><NODE Type="0" Name="ROOT"><NODE Type="1" Name="P"><TRACK Key="1"/></NODE>
    </NODE></PLAYLISTS></DJ_PLAYLISTS>)";
  Library library;
  expectCounts(importText(library, text), 2, 1, 1, 2);
  ASSERT_EQ(library.trackCount(), 2u);
  EXPECT_NEAR(library.trackAt(0).bpm, 128.0, 1e-9);
  EXPECT_EQ(library.root().children.at(0).trackIds, std::vector<int32_t>{library.trackAt(1).id});
}

TEST(LibraryImportTest, XmlFileFailuresUseTheirSentences) {
  test::TempDir dir;
  // Nothing is written; opening the stream is enough to create a file of length 0.
  std::ofstream(dir / "empty.xml").flush();
  std::ofstream(dir / "bad.xml") << "<NOT_RB/>";
  std::ofstream(dir / "cut.xml") << test::smallRekordboxXml().substr(0, 200);
  Library library;
  importText(library, test::smallRekordboxXml());
  struct Case {
    std::string path;
    std::string error;  // empty: only non-empty is checked
  };
  // The third path is the temporary folder itself, which exists but cannot be read as a file. It
  // therefore gets another sentence than a path where nothing is found.
  const Case cases[] = {
      {(dir / "none.xml").string(), "could not open " + (dir / "none.xml").string()},
      {(dir / "empty.xml").string(), "empty XML file"},
      {dir.path().string(), "could not read " + dir.path().string()},
      {(dir / "bad.xml").string(), ""},
      {(dir / "cut.xml").string(), ""},
  };
  for (const Case& c : cases) {
    const ImportSummary summary = library.importRekordboxXml(c.path);
    EXPECT_FALSE(summary.ok) << c.path;
    if (!c.error.empty()) {
      EXPECT_EQ(summary.error, c.error);
    }
    EXPECT_FALSE(summary.error.empty()) << c.path;
    EXPECT_EQ(summary.tracksImported + summary.playlistsImported, 0);
    // The two tracks and three top names come from the import before the loop, and each failed
    // file must leave them in place.
    EXPECT_EQ(library.trackCount(), 2u);
    EXPECT_EQ(childNames(library.root()), (std::vector<std::string>{"Sets", "Empty", "Odd"}));
  }
}

// A collection several read blocks long imports from its file as its text
// merges; cut short in a later block, it leaves the library as it was.
TEST(LibraryImportTest, LongXmlFileImportsAsItsText) {
  // 3000 tracks and 5 playlists, as the counts checked below show.
  const std::string text = test::largeRekordboxXml(3000, 5, 8, 10);
  // The searched text is 21 characters long, so 20 characters are kept and the closing quote after
  // 2500 is lost. The file ends inside an attribute value, which gives the error about malformed
  // attributes.
  const size_t cut = text.find("<TRACK TrackID=\"2500\"") + 20;
  test::TempDir dir;
  std::ofstream(dir / "long.xml", std::ios::binary) << text;
  std::ofstream(dir / "cut.xml", std::ios::binary) << text.substr(0, cut);
  Library fromFile;
  Library fromText;
  expectCounts(fromFile.importRekordboxXml((dir / "long.xml").string()), 3000, 3000, 5, 3000);
  importText(fromText, text);
  ASSERT_EQ(fromFile.trackCount(), fromText.trackCount());
  // The file is read in blocks and the text is merged in one piece. Comparing track by track shows
  // a name or number that was damaged where two blocks meet.
  for (size_t i = 0; i < fromText.trackCount(); ++i) {
    const TrackInfo& a = fromFile.trackAt(i);
    const TrackInfo& b = fromText.trackAt(i);
    EXPECT_EQ(std::tie(a.title, a.artist, a.album, a.label, a.key, a.path, a.bpm),
              std::tie(b.title, b.artist, b.album, b.label, b.key, b.path, b.bpm));
    EXPECT_EQ(a.grid.beatCount(), b.grid.beatCount());
    ASSERT_EQ(a.cues.size(), b.cues.size());
    for (size_t c = 0; c < a.cues.size(); ++c) {
      EXPECT_EQ(std::tie(a.cues[c].name, a.cues[c].start, a.cues[c].hotCue),
                std::tie(b.cues[c].name, b.cues[c].start, b.cues[c].hotCue));
    }
  }
  // Many good tracks come before the cut. None of them may be merged, since the error is found
  // after they were read.
  const ImportSummary again = fromFile.importRekordboxXml((dir / "cut.xml").string());
  EXPECT_EQ(again.error, "XML parse error: malformed attributes in <TRACK>");
  EXPECT_EQ(fromFile.trackCount(), 3000u);
  EXPECT_EQ(fromFile.root().children.size(), 5u);
}

TEST(LibraryImportTest, ReimportClearsTheResolvedPath) {
  Library library;
  importText(library, test::smallRekordboxXml());
  TrackInfo* track = library.findTrackByPath("/Users/me/My Track.mp3");
  ASSERT_NE(track, nullptr);
  // Stands in for a relink made after the first import. The second import must drop it, so that
  // the track goes by its stored path again.
  track->resolvedPath = "/elsewhere/My Track.mp3";
  const int32_t id = track->id;
  importText(library, test::smallRekordboxXml());
  // Looked up again by id, because an import may move the tracks in memory and leave the old
  // pointer dangling.
  track = library.findTrack(id);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->resolvedPath, "");
}

// Rows with gaps and loops. Track 5 has no title, an artist id without an artist row and a path
// without a leading slash. Playlist 2 lists a track 77 that does not exist. Playlist 3 is its own
// parent, and 4 and 5 are each other's, so none of these three can be reached from parent 0.
PdbDatabase loopedDatabase() {
  PdbDatabase db;
  db.ok = true;
  PdbTrack a;
  a.id = 5;
  a.fileName = "a.mp3";
  a.filePath = "Contents/a.mp3";
  a.artistId = 99;
  PdbTrack b;
  b.id = 6;
  b.title = "B";
  b.filePath = "/Contents/b.mp3";
  b.analyzePath = "/PIONEER/USBANLZ/P1/ANLZ0000.DAT";
  db.tracks = {a, b};
  db.playlists = {
      {1, 0, 0, true, "Top", {}},
      {2, 1, 0, false, "Inner", {6, 77, 5}},
      {3, 3, 0, false, "Self", {5}},
      {4, 5, 0, false, "LoopA", {}},
      {5, 4, 0, false, "LoopB", {}},
  };
  return db;
}

TEST(LibraryImportTest, PdbRowsBuildTheTreeAndLeaveLoopsOut) {
  Library library;
  const ImportSummary summary = library.importPdbRows(loopedDatabase(), "/stick", "", "", "", "");
  // One track has an analysis path, hence one grid. The playlist count of 4 is the number of rows
  // that are not folders, including the three that never reach the tree.
  expectCounts(summary, 2, 1, 4, 2);
  ASSERT_EQ(library.trackCount(), 2u);
  // With no title the file name is used, and an unknown artist id gives an empty artist.
  EXPECT_EQ(library.trackAt(0).title, "a.mp3");
  EXPECT_EQ(library.trackAt(0).artist, "");
  EXPECT_EQ(library.trackAt(0).path, "/stick/Contents/a.mp3");
  EXPECT_EQ(library.trackAt(1).path, "/stick/Contents/b.mp3");
  EXPECT_EQ(library.root().name, "USB");
  ASSERT_EQ(childNames(library.root()), std::vector<std::string>{"Top"});
  const Playlist& inner = library.root().children[0].children.at(0);
  EXPECT_EQ(inner.name, "Inner");
  // The rows say 6, 77, 5: the order is kept, the unknown 77 is dropped and the rest become
  // library ids.
  EXPECT_EQ(inner.trackIds, (std::vector<int32_t>{library.trackAt(1).id, library.trackAt(0).id}));

  // A node reached again while it is being built is listed without children.
  PdbDatabase db = loopedDatabase();
  // The nodes are pointers into db.playlists, so that vector must stay alive and must not grow
  // while the tree is used.
  Library::PdbTree tree;
  for (const PdbPlaylist& node : db.playlists) {
    tree.nodes.emplace(node.id, &node);
    tree.childrenOf[node.parentId].push_back(node.id);
  }
  // Playlist 3 is its own child. It appears once more below itself, and the building stops there.
  const Playlist self = Library::buildPdbPlaylist(tree, 3);
  ASSERT_EQ(self.children.size(), 1u);
  EXPECT_TRUE(self.children[0].children.empty());
  // Goes from 4 to 5 and back to 4. The second 4 is listed by name but without children, which
  // ends the recursion.
  const Playlist loop = Library::buildPdbPlaylist(tree, 4);
  ASSERT_EQ(loop.children.size(), 1u);
  ASSERT_EQ(loop.children[0].children.size(), 1u);
  EXPECT_EQ(loop.children[0].children[0].name, "LoopA");
  EXPECT_TRUE(loop.children[0].children[0].children.empty());
  // An id with no row gives an empty playlist.
  EXPECT_EQ(Library::buildPdbPlaylist(tree, 42).name, "");
}

TEST(LibraryImportTest, ShareLabelledImportsAttachUnderTheirLabel) {
  const test::Bytes image = test::smallExportPdb();
  struct Case {
    const char* name;
    Playlist root;
    std::vector<std::string> topNames;  // after two imports with one label
  };
  Playlist playlist;
  playlist.name = "Mine";
  playlist.trackIds = {1};
  Playlist folder;
  folder.name = "Lib";
  folder.isFolder = true;
  folder.children = {playlist};
  // A root that is a single playlist cannot hold children, so it is put into a new folder called
  // USB beside the share. A root that is already a folder keeps its name and its children, and the
  // share is added behind them.
  const Case cases[] = {
      {"empty root", Playlist{}, {"USB share"}},
      {"playlist root", playlist, {"Mine", "USB share"}},
      {"folder root", folder, {"Mine", "USB share"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library library;
    library.root() = c.root;
    // The second round repeats the first with the same source and label. It must replace the
    // "Desk" tree, not add another, and find the same two tracks.
    for (int round = 0; round < 2; ++round) {
      const ImportSummary summary = library.importPdbShared("peer", "k1", "", "Desk", image.data(), image.size());
      // No track counts as missing, though the files are not on this machine: tracks from a share
      // are left out of that count.
      expectCounts(summary, 2, 2, 2, 0);
    }
    EXPECT_EQ(library.trackCount(), 2u);
    EXPECT_EQ(library.trackAt(0).shareSource, "peer");
    EXPECT_EQ(library.root().isFolder, true);
    EXPECT_EQ(library.root().name, c.root.isFolder ? "Lib" : "USB");
    ASSERT_EQ(childNames(library.root()), c.topNames);
    const Playlist& share = library.root().children.back();
    EXPECT_TRUE(share.isFolder);
    ASSERT_EQ(childNames(share), std::vector<std::string>{"Desk"});
    EXPECT_EQ(childNames(share.children[0]), std::vector<std::string>{"Sets"});

    // An empty label becomes "USB", beside "Desk".
    library.importPdbShared("peer", "k1", "", "", image.data(), image.size());
    EXPECT_EQ(childNames(library.root().children.back()), (std::vector<std::string>{"Desk", "USB"}));
  }
}

TEST(LibraryImportTest, InMemoryImportKeepsStoredPaths) {
  const test::Bytes image = test::smallExportPdb();
  Library library;
  const ImportSummary summary = library.importPdbMemory(image.data(), image.size());
  ASSERT_TRUE(summary.ok) << summary.error;
  EXPECT_EQ(library.root().name, "USB");
  // Parses the image a second time to get the stored paths. With no root given, a track's path is
  // the stored one with a leading slash.
  const PdbDatabase db = parsePdb(image.data(), image.size());
  ASSERT_EQ(library.trackCount(), db.tracks.size());
  for (size_t i = 0; i < db.tracks.size(); ++i) {
    EXPECT_EQ(library.trackAt(i).path, pdbFilePath("", db.tracks[i].filePath));
  }
}

// Each folder is asked once; a file counts as missing exactly when it is not
// there, in a present folder or an absent one (listed once it is asked about
// again), and a folder that is a file holds nothing; a link counts as what it
// points at.
TEST(LibraryImportTest, MissingFilesAreCountedFileByFileWhateverTheirFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "here");
  for (const char* name : {"here/a.mp3", "top.mp3"}) std::ofstream(dir / name) << "x";
  fs::create_symlink(dir / "here/a.mp3", dir / "here/link.mp3");
  // The target is never created. The link itself exists, but following it finds nothing.
  fs::create_symlink(dir / "here/gone.mp3", dir / "here/dangling.mp3");
  struct Case {
    const char* path;  // below the temporary folder
    bool missing;
  };
  // "gone/../top.mp3" is missing although top.mp3 exists, because the path leads through a folder
  // that is not there; shortening the text first would wrongly find it. "here/" and "here/." name
  // the folder itself, which exists. Six of the twelve are missing.
  const Case cases[] = {
      {"here/a.mp3", false},    {"here/b.mp3", true},        {"gone/a.mp3", true},
      {"gone/b.mp3", true},     {"top.mp3", false},          {"top.mp3/a.mp3", true},
      {"here/", false},         {"here/../top.mp3", false},  {"gone/../top.mp3", true},
      {"here/link.mp3", false}, {"here/dangling.mp3", true}, {"here/.", false}};
  std::string text = "<DJ_PLAYLISTS><COLLECTION>";
  int64_t missing = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    text += "<TRACK TrackID=\"" + std::to_string(i + 1) + "\" Location=\"file://localhost" +
            (dir / cases[i].path).string() + "\"/>";
    missing += cases[i].missing ? 1 : 0;
  }
  Library library;
  const ImportSummary summary = importText(library, text + "</COLLECTION></DJ_PLAYLISTS>");
  ASSERT_TRUE(summary.ok) << summary.error;
  EXPECT_EQ(summary.tracksMissingFiles, missing);
  // Paths are told apart by their text, so "top.mp3" and "here/../top.mp3" stay two tracks
  // although they reach one file.
  ASSERT_EQ(library.trackCount(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Checked track by track as well, since two opposite mistakes would leave the total right.
    EXPECT_EQ(isMissing(library.trackAt(i)), cases[i].missing) << cases[i].path;
  }
}

}  // namespace
}  // namespace zel
