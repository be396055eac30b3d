/*
 * Checks track naming, importing, searching, playlist trees and missing-file counts on an
 * in-memory library. Most tests share a fixture that gives them a fresh library, so ids start at 1
 * and rise in the order of the add calls, and literal ids such as {1, 2} lean on that order. Path
 * and share source together decide whether an added track replaces an earlier one, which the
 * import, search and share tests build on.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "library/Library.h"
#include "support/TestFolders.h"

namespace zel {
namespace {

TrackInfo makeTrack(std::string title, std::string artist, std::string path) {
  TrackInfo track;
  track.title = std::move(title);
  track.artist = std::move(artist);
  track.path = std::move(path);
  return track;
}

TEST(TrackInfoTest, DisplayNameFollowsItsRules) {
  struct Case {
    const char* title;
    const char* artist;
    const char* path;
    const char* expected;
  };
  // The title wins, with the artist in front if there is one. Without a title the artist is
  // ignored and the file name is used, split at either slash; a path ending in a slash has none
  // and gives (untitled).
  const Case cases[] = {
      {"Song", "Band", "/m/a.mp3", "Band - Song"},
      {"Song", "", "/m/a.mp3", "Song"},
      {"", "Band", "/music/file.mp3", "file.mp3"},
      {"", "", "C:\\Music\\win.wav", "win.wav"},
      {"", "", "/music/folder/", "(untitled)"},
      {"", "", "", "(untitled)"},
      {"", "", "bare.aiff", "bare.aiff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trackDisplayName(makeTrack(c.title, c.artist, c.path)), c.expected) << c.path;
  }
}

TEST(TrackInfoTest, AudioPathPrefersTheRelinkedPath) {
  TrackInfo track = makeTrack("", "", "/old/a.mp3");
  EXPECT_EQ(track.audioPath(), "/old/a.mp3");
  track.resolvedPath = "/new/a.mp3";
  EXPECT_EQ(track.audioPath(), "/new/a.mp3");
}

class LibraryTest : public testing::Test {
 protected:
  int32_t add(std::string title, std::string artist = "", std::string path = "") {
    TrackInfo track = makeTrack(std::move(title), std::move(artist), std::move(path));
    return library.addOrReplaceTrack(std::move(track));
  }
  Library library;
};

TEST_F(LibraryTest, ReimportKeepsIdsAndEmptyPathsAppendAgain) {
  const int32_t a = add("A", "", "/stick/a.mp3");
  const int32_t b = add("B", "", "/stick/b.mp3");
  add("NoPath");
  EXPECT_EQ(add("A2", "", "/stick/a.mp3"), a);
  EXPECT_EQ(add("B2", "", "/stick/b.mp3"), b);
  add("NoPath");
  // Four tracks: A and B, each replaced in place, plus two without a path, which have nothing to
  // match on.
  EXPECT_EQ(library.trackCount(), 4u);
  EXPECT_EQ(library.findTrack(a)->title, "A2");
}

TEST_F(LibraryTest, ReplacingDropsTheRelinkedPathAndWritesTheIdBack) {
  const int32_t id = add("A", "", "/stick/a.mp3");
  library.findTrack(id)->resolvedPath = "/found/a.mp3";
  TrackInfo again = makeTrack("A", "", "/stick/a.mp3");
  library.addOrReplaceTrack(std::move(again));
  // Reading the track after std::move still means something here: the call writes the id through
  // the reference into the caller's object.
  EXPECT_EQ(again.id, id);
  EXPECT_TRUE(library.findTrack(id)->resolvedPath.empty());
}

TEST_F(LibraryTest, ShareFieldsTellTracksWithTheSamePathApart) {
  add("Local", "", "/a.mp3");
  TrackInfo shared = makeTrack("Shared", "", "/a.mp3");
  shared.shareSource = "zelusb://host";
  // Same path but a different share source, so the track gets id 2 instead of replacing id 1.
  EXPECT_EQ(library.addOrReplaceTrack(std::move(shared)), 2);
}

TEST_F(LibraryTest, SearchFoldsCaseAndStopsAtTheLimit) {
  add("LOUD TITLE");
  add("other", "Loud Artist");
  TrackInfo genreOnly = makeTrack("x", "", "");
  genreOnly.genre = "LOUDHOUSE";
  library.addOrReplaceTrack(std::move(genreOnly));

  EXPECT_EQ(library.search("loud", 200).size(), 3u);
  EXPECT_EQ(library.search("loud", 1).size(), 1u);
  EXPECT_EQ(library.search("loud", 0).size(), 1u) << "the count is checked after each hit";
  EXPECT_TRUE(library.search("", 200).empty());
}

// Every script's letters fold, whichever side holds the capitals; bytes that
// are not UTF-8 still match themselves.
TEST_F(LibraryTest, SearchFoldsEveryLetter) {
  const struct {
    const char* title;
    const char* query;
  } cases[] = {
      {"MÄDCHEN", "mädchen"},      {"mädchen", "MÄDCHEN"},  {"GRAVITÀ", "gravità"},
      {"Ébène", "ÉBÈNE"},          {"ΣΟΦΙΑ", "σοφια"},      {"МОСКВА", "москва"},
      {"\xff\xfeRAW", "\xff\xferaw"}, {"KELVIN \u212a", "kelvin k"},
  };
  for (const auto& c : cases) {
    // Without this, the first title would still be there in the second round and both spellings
    // would match.
    library.clear();
    add(c.title);
    add("unrelated");
    const auto found = library.search(c.query, 200);
    ASSERT_EQ(found.size(), 1u) << c.query;
    EXPECT_EQ(found[0]->title, c.title);
  }
}

// The folded text kept for search joins the fields; a match still lies in one.
TEST_F(LibraryTest, SearchMatchesWithinOneFieldOnly) {
  TrackInfo track = makeTrack("Ab", "Cd", "/a.mp3");
  track.album = "Ef";
  track.genre = std::string("g\0h", 3);
  library.addOrReplaceTrack(std::move(track));
  struct Case {
    std::string query;
    size_t found;
  };
  const Case cases[] = {
      {"ab", 1},  {"CD", 1}, {"ef", 1}, {std::string("g\0h", 3), 1}, {std::string("b\0c", 3), 0},
      {"bc", 0},  {"abcd", 0}, {std::string("d\0", 2), 0}, {std::string("\0g", 2), 0},
  };
  // Queries with a NUL at or across a field's edge would hit if the fields were joined by a NUL,
  // and bc or abcd if they were joined directly. The NUL inside the genre must still match.
  for (const Case& c : cases) EXPECT_EQ(library.search(c.query, 200).size(), c.found) << c.query;
}

TEST_F(LibraryTest, SearchFollowsAReplacedTrackAndAClear) {
  add("Old Name", "", "/stick/a.mp3");
  add("Other", "", "/stick/b.mp3");
  // Same path as the first add, so it takes over that track, and the old name must no longer be
  // found.
  add("New Name", "", "/stick/a.mp3");
  EXPECT_TRUE(library.search("old", 200).empty());
  ASSERT_EQ(library.search("new", 200).size(), 1u);
  EXPECT_EQ(library.search("new", 200)[0]->path, "/stick/a.mp3");
  library.clear();
  EXPECT_TRUE(library.search("name", 200).empty());
  add("Name again");
  EXPECT_EQ(library.search("name", 200).size(), 1u);
}

TEST_F(LibraryTest, TracksForIdsSkipsUnknownAndRepeats) {
  add("1");
  add("2");
  add("3");
  const auto found = library.tracksForIds({3, 99, 3});
  // Unknown id 99 is dropped, but the repeated 3 is kept and gives the same pointer twice.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], found[1]);
  EXPECT_EQ(found[0]->id, 3);
}

TEST_F(LibraryTest, TreeWalkIsPreOrderAndCountsDuplicates) {
  add("1");
  add("2");
  Playlist folder{"Folder", true, {}, {}};
  folder.children.push_back({"P1", false, {1, 2}, {}});
  folder.children.push_back({"P2", false, {2, 1, 1}, {}});
  folder.trackIds = {2};
  // 1 in the folder itself, 2 in P1 and 3 in P2, duplicates included.
  EXPECT_EQ(Playlist::trackCount(folder), 6);
  EXPECT_EQ(Playlist::trackCount(Playlist{}), 0);
  std::vector<int32_t> order;
  for (TrackInfo* track : library.tracksInTree(folder)) order.push_back(track->id);
  EXPECT_EQ(order, (std::vector<int32_t>{2, 1, 2, 2, 1, 1}));
}

TEST_F(LibraryTest, PutChildReplacesByNameAndKeepsTheName) {
  Playlist& root = library.root();
  Playlist::putChild(root, {"Set", false, {1}, {}});
  Playlist::putChild(root, {"Set", true, {}, {{"Inner", false, {2}, {}}}});
  Playlist::putChild(root, {"Other", false, {}, {}});
  ASSERT_EQ(root.children.size(), 2u);
  // Set keeps its first place although it was put again: the new child takes over the old slot,
  // folder flag and contents included.
  EXPECT_EQ(root.children[0].name, "Set");
  EXPECT_TRUE(root.children[0].isFolder);
  EXPECT_TRUE(root.children[0].trackIds.empty());
  EXPECT_EQ(root.children[0].children.size(), 1u);
}

TEST_F(LibraryTest, ClearRestartsIds) {
  add("1");
  Playlist::putChild(library.root(), {"P", false, {1}, {}});
  library.clear();
  EXPECT_EQ(library.trackCount(), 0u);
  EXPECT_TRUE(library.root().children.empty());
  EXPECT_EQ(add("again"), 1);
}

TEST_F(LibraryTest, UnresolvedCountTestsTheAudioFileAndSkipsSharedTracks) {
  test::TempDir dir;
  const std::string present = (dir / "present.wav").string();
  std::ofstream(present) << "x";
  add("present", "", present);
  add("missing", "", (dir / "missing.wav").string());
  const int32_t relinked = add("relinked", "", (dir / "gone.wav").string());
  library.findTrack(relinked)->resolvedPath = present;
  TrackInfo shared = makeTrack("shared", "", "/nowhere.wav");
  shared.shareSource = "peer";
  library.addOrReplaceTrack(std::move(shared));
  add("no path");
  // Counted are the missing file and the track with no path. The relinked one passes because its
  // resolvedPath exists, and the shared one is skipped.
  EXPECT_EQ(library.unresolvedCount(), 2);
  // Existence alone counts here, so a folder passes.
  EXPECT_TRUE(fileExists(dir.path().string()));
  EXPECT_FALSE(fileExists(""));
}

}  // namespace
}  // namespace zel
