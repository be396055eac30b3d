/*
 * Checks how stored track paths are matched to files that have moved, using real files in
 * temporary folders. The resolver can answer from learned path rules, from tails of the stored
 * path tried below its roots and, last, from an index of file names that must be built first. The
 * library's relink runs it over the tracks, keeps the result in resolvedPath and returns counts
 * along with the learned rules.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "library/Library.h"
#include "library/PathResolver.h"
#include "support/TestFolders.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// Parent folders come first because an output stream does not create them.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(PathResolverTest, PathHelpersFollowTheirRules) {
  EXPECT_EQ(splitPathComponents("/a//b\\c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(splitPathComponents("C:\\Music\\x.mp3"), (std::vector<std::string>{"C:", "Music", "x.mp3"}));
  EXPECT_TRUE(splitPathComponents("//\\").empty());
  EXPECT_EQ(lowerFileName("/M/ABC.MP3"), "abc.mp3");
  // ASCII letters are folded, but the two bytes of É stay as they are, unlike in the library
  // search.
  EXPECT_EQ(lowerFileName("C:\\M\\\xC3\x89T\xC3\x89.Mp3"), "\xC3\x89t\xC3\x89.mp3");
  EXPECT_EQ(lowerFileName("Bare"), "bare");
  EXPECT_EQ(normalPath("/a/./b//c/../d"), "/a/b/d");
  EXPECT_FALSE(isRegularFile(""));
  test::TempDir dir;
  touch(dir / "f");
  EXPECT_TRUE(isRegularFile((dir / "f").string()));
  EXPECT_FALSE(isRegularFile(dir.path().string()));
  fs::create_symlink(dir / "f", dir / "link");
  EXPECT_TRUE(isRegularFile((dir / "link").string()));
}

TEST(PathResolverTest, RootsAreTrimmedNormalisedAndKeptOnce) {
  PathResolver resolver;
  for (const char* root : {"/music/", "/music", "/music//", "/", "", "\\", "/other/./x/.."}) resolver.addRoot(root);
  // The three spellings of /music collapse into one entry, and empty or separator-only inputs are
  // dropped. The last input has no slash to trim; its trailing one comes from resolving x/...
  EXPECT_EQ(resolver.roots(), (std::vector<std::string>{"/music", "/other/"}));
}

// One music folder, one library of stored paths, one relink each.
TEST(PathResolverTest, RelinkFindsMovedFilesAndStaysBelowTheRoots) {
  test::TempDir dir;
  const std::string music = (dir / "music").string();
  touch(dir / "music/A/b.mp3");
  touch(dir / "music/A/c.mp3");
  touch(dir / "music/Win/w.mp3");
  touch(dir / "music/p1/p2/p3/p4/p5/p6/p7/deep.mp3");
  touch(dir / "music/CAPS.MP3");
  touch(dir / "secret.mp3");
  struct Case {
    const char* name;
    std::string stored;
    std::string expected;  // empty: missing
  };
  // Order matters: the first match on the tail A/b.mp3 teaches that /Volumes/OLD/Music maps to the
  // music folder, and the second case uses that. In the dot-dot cases the tail ../secret.mp3 below
  // the music folder would reach a real file one level up, so the lookup has to refuse it.
  const std::vector<Case> cases = {
      {"two-component tail", "/Volumes/OLD/Music/A/b.mp3", music + "/A/b.mp3"},
      {"learned rule serves the next track", "/Volumes/OLD/Music/A/c.mp3", music + "/A/c.mp3"},
      {"windows separators", "C:\\Users\\dj\\Win\\w.mp3", music + "/Win/w.mp3"},
      {"twelve components: the last eight are found", "/x1/x2/x3/x4/p1/p2/p3/p4/p5/p6/p7/deep.mp3",
       music + "/p1/p2/p3/p4/p5/p6/p7/deep.mp3"},
      {"dot-dot tail never leaves the root", "/m/a/../../../secret.mp3", ""},
      {"dot-dot through a learned rule", "/Volumes/OLD/Music/../../secret.mp3", ""},
      {"nothing there", "/Volumes/OLD/Music/none.mp3", ""},
  };
  Library library;
  for (const Case& c : cases) {
    TrackInfo track;
    track.path = c.stored;
    library.addOrReplaceTrack(std::move(track));
  }
  PathResolver resolver;
  resolver.addRoot(music + "/");
  const RelinkCounts counts = library.relink(resolver);
  for (size_t i = 0; i < cases.size(); ++i) {
    // The stored paths all differ, so no track replaces another and position i belongs to case i.
    EXPECT_EQ(library.trackAt(i).resolvedPath, cases[i].expected) << cases[i].name;
  }
  EXPECT_EQ(counts.relinked, 4);
  EXPECT_EQ(counts.missing, 3);
  EXPECT_EQ(counts.present, 0);
  ASSERT_FALSE(counts.rules.empty());
  EXPECT_EQ(counts.rules[0], (PathResolver::Rule{"/Volumes/OLD/Music", music}));
  EXPECT_EQ(counts.rules, resolver.rules());

  // The rule alone finds the moved folder without a search.
  PathResolver rulesOnly;
  rulesOnly.learnRule("/Volumes/OLD/Music", music);
  rulesOnly.learnRule("/Volumes/OLD/Music", music);
  EXPECT_EQ(rulesOnly.rules().size(), 1u);
  EXPECT_EQ(rulesOnly.lookup("/Volumes/OLD/Music/A/c.mp3"), music + "/A/c.mp3");
  // The rule's own folder maps to the target itself, while a remainder that climbs out of the
  // target gives an empty result.
  EXPECT_EQ(rulesOnly.applyRule(rulesOnly.rules()[0], "/Volumes/OLD/Music"), normalPath(music));
  EXPECT_EQ(rulesOnly.applyRule(rulesOnly.rules()[0], "/Volumes/OLD/Music/x/../../y"), "");
}

TEST(PathResolverTest, TailsAreCappedAtEightComponents) {
  test::TempDir dir;
  // Reachable only with a nine-component tail.
  touch(dir / "music/q1/q2/q3/q4/q5/q6/q7/q8/far.mp3");
  PathResolver resolver;
  resolver.addRoot((dir / "music").string());
  // The file sits nine components deep. The longest tail tried starts at q2, and there is no q2
  // directly below the root.
  EXPECT_EQ(resolver.findUnderRoots("/a/b/c/q1/q2/q3/q4/q5/q6/q7/q8/far.mp3"), "");
  EXPECT_EQ(resolver.findUnderRoots(""), "");
}

TEST(PathResolverTest, RelinkCountsPresentRelinkedAndVanished) {
  test::TempDir dir;
  touch(dir / "here.mp3");
  touch(dir / "moved.mp3");
  Library library;
  const auto add = [&](std::string path, std::string resolved, std::string share) {
    TrackInfo track;
    track.path = std::move(path);
    track.resolvedPath = std::move(resolved);
    track.shareSource = std::move(share);
    return library.addOrReplaceTrack(std::move(track));
  };
  const int32_t present = add((dir / "here.mp3").string(), "", "");
  const int32_t kept = add("/old/moved.mp3", (dir / "moved.mp3").string(), "");
  // Same path as the first track; the share source keeps it from replacing that one. It is cleared
  // below so that relink treats the track as local.
  const int32_t back = add((dir / "here.mp3").string(), (dir / "gone.mp3").string(), "peer");
  const int32_t shared = add("/peer/x.mp3", "", "peer2");
  const int32_t vanished = add("/old/none.mp3", (dir / "gone.mp3").string(), "");
  library.findTrack(back)->shareSource.clear();
  PathResolver resolver;
  const RelinkCounts counts = library.relink(resolver);
  // The shared track is in none of the counts. Relinked covers kept, whose resolvedPath still
  // exists, and back, which falls to its stored path. With no roots or rules, vanished is not
  // found and loses its stale resolvedPath.
  EXPECT_EQ(counts.present, 1);
  EXPECT_EQ(counts.relinked, 2);
  EXPECT_EQ(counts.missing, 1);
  EXPECT_EQ(library.findTrack(present)->resolvedPath, "");
  EXPECT_EQ(library.findTrack(kept)->resolvedPath, (dir / "moved.mp3").string());
  EXPECT_EQ(library.findTrack(back)->resolvedPath, (dir / "here.mp3").string());
  EXPECT_EQ(library.findTrack(shared)->resolvedPath, "");
  EXPECT_EQ(library.findTrack(vanished)->resolvedPath, "");
}

TEST(PathResolverTest, IndexFindsByNameWithTheParentFolderAsTieBreak) {
  test::TempDir dir;
  touch(dir / "music/A/same.mp3");
  touch(dir / "music/C/same.mp3");
  touch(dir / "music/D/ONLY.MP3");
  // This link leads back to the top of the tree; following it would meet the same files again and
  // spoil the count of 3.
  fs::create_directory_symlink(dir / "music", dir / "music/D/loop");
  PathResolver resolver;
  resolver.addRoot((dir / "music").string());
  resolver.addRoot((dir / "missing-root").string());
  EXPECT_EQ(resolver.findByName("/x/A/same.mp3"), "");  // no index yet
  EXPECT_EQ(resolver.buildIndex(1000), 3);
  struct Case {
    const char* stored;
    std::string expected;
  };
  // Two files are called same.mp3, so the parent folder must decide: A and C pick their copy, X or
  // no parent gives nothing. ONLY.MP3 is unique, so its name suffices in either case.
  const Case cases[] = {
      {"/elsewhere/A/same.mp3", (dir / "music/A/same.mp3").string()},
      {"/elsewhere/C/same.mp3", (dir / "music/C/same.mp3").string()},
      {"/elsewhere/X/same.mp3", ""},
      {"same.mp3", ""},
      {"E:\\old\\only.mp3", (dir / "music/D/ONLY.MP3").string()},
      {"/nothing.mp3", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(resolver.findByName(c.stored), c.expected) << c.stored;
  // Resolve reaches the index last.
  EXPECT_EQ(resolver.resolve("/zz/only.mp3"), (dir / "music/D/ONLY.MP3").string());

  // The argument caps the number of files indexed, here 2 of the 3.
  EXPECT_EQ(resolver.buildIndex(2), 2);
  resolver.clear();
  EXPECT_TRUE(resolver.roots().empty());
  EXPECT_EQ(resolver.findByName("/elsewhere/A/same.mp3"), "");
  EXPECT_EQ(resolver.buildIndex(10), 0);
}

TEST(PathResolverTest, IndexSkipsUnreadableFolders) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root: every folder is readable";
  test::TempDir dir;
  touch(dir / "music/open/a.mp3");
  touch(dir / "music/shut/b.mp3");
  fs::permissions(dir / "music/shut", fs::perms::none);
  PathResolver resolver;
  resolver.addRoot((dir / "music").string());
  // EXPECT rather than ASSERT lets a failure carry on to the line that restores the permissions,
  // which deleting the folder's contents needs.
  EXPECT_EQ(resolver.buildIndex(100), 1);
  fs::permissions(dir / "music/shut", fs::perms::owner_all);
}

}  // namespace
}  // namespace zel
