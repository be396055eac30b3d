/*
 * Checks the rules the library pane uses to decide what it shows: which page an offset falls on,
 * how the pager words it, and which children, title and track list a place has. The functions take
 * plain values, so no window or engine is needed. Cases sit in tables, and the place tests read
 * one small tree.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "ZEL/timeline/TimelineLibraryNavigation.h"

namespace zel {
namespace {

using Place = TimelineLibraryNavigation::Place;

// ROOT > Sets (folder) > Early; Big; a nameless playlist.
std::vector<TimelineLibraryNode> tree() {
  // An entry starts with its own index and then its parent's, so {2, 1, "Early"} lies under Sets;
  // -1 gives ROOT no parent.
  return {{0, -1, "ROOT", true, 7},
          {1, 0, "Sets", true, 3},
          {2, 1, "Early", false, 3},
          {3, 0, "Big", false, 4},
          {4, 0, "", false, 0}};
}

// Pages start at multiples of 300, and the start may not pass the last page that holds a track. So
// 5000 of 1000 falls back to 900, while 300 of 300 gives 0 because track 300 still belongs to the
// first page.
TEST(TimelineLibraryNavigation, ClampedStartBringsTheOffsetOntoAPageOfTheList) {
  struct Case {
    int64_t offset, count, start;
  } cases[] = {{450, 1000, 300}, {5000, 1000, 900}, {-5, 1000, 0},   {900, 1000, 900},
               {899, 1000, 600}, {300, 300, 0},     {300, 301, 300}, {0, 0, 0},
               {700, 0, 0},      {700, 1, 0},       {-300, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(libraryClampedStart(c.offset, c.count), c.start) << c.offset << " of " << c.count;
  }
}

TEST(TimelineLibraryNavigation, PageLabelUsesAnEnDashAndPlainDigitsInAnyLocale) {
  // A locale that groups thousands must not reach the label.
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because the next setlocale call may overwrite the string behind the returned pointer.
  const std::string saved = old ? old : "C";
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  struct Case {
    TimelineLibraryPage page;
    // The literals are split after \x93 because a hex escape swallows every hex digit that follows
    // it.
    const char* label;
  } cases[] = {{{900, 1000},
                "901\xE2\x80\x93"
                "1000 of 1000 tracks"},
               {{300, 1234},
                "301\xE2\x80\x93"
                "600 of 1234 tracks"},
               {{0, 1},
                "1\xE2\x80\x93"
                "1 of 1 tracks"},
               {{0, 0}, "0 tracks"},
               {{99900, 100000},
                "99901\xE2\x80\x93"
                "100000 of 100000 tracks"}};
  for (const Case& c : cases) EXPECT_EQ(libraryPageLabel(c.page), c.label);
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(TimelineLibraryNavigation, ChildrenTitleAndShowsTracksFollowThePlace) {
  struct Case {
    const char* what;
    Place place;
    std::vector<int64_t> children;
    const char* title;
    bool showsTracks;
  } cases[] = {
      {"root", Place{}, {1, 3, 4}, "Playlists & folders", false},
      {"all tracks", Place{Place::Kind::allTracks}, {}, "All tracks", true},
      {"folder", Place::playlist(1), {2}, "Sets", false},
      {"playlist", Place::playlist(2), {}, "Early", true},
      {"nameless playlist", Place::playlist(4), {}, "(untitled)", true},
      {"the tree's root", Place::playlist(0), {1, 3, 4}, "ROOT", false},
      {"unknown index", Place::playlist(9), {}, "Playlist", false},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> listed;
    for (const auto& node : libraryChildren(c.place, tree())) listed.push_back(node.index);
    EXPECT_EQ(listed, c.children) << c.what;
    EXPECT_EQ(libraryTitle(c.place, tree()), c.title) << c.what;
    EXPECT_EQ(libraryShowsTracks(c.place, tree()), c.showsTracks) << c.what;
  }
  // Before any tree is read a playlist place neither lists nor shows tracks.
  EXPECT_TRUE(libraryChildren(Place::playlist(1), {}).empty());
  EXPECT_FALSE(libraryShowsTracks(Place::playlist(2), {}));
}

TEST(TimelineLibraryNavigation, PlacesCompareByKindAndOnlyPlaylistsByIndex) {
  // The stray index 5 must not count, since a root place has no playlist to tell apart.
  EXPECT_EQ(Place{}, (Place{Place::Kind::root, 5}));
  EXPECT_EQ(Place::playlist(3), Place::playlist(3));
  EXPECT_NE(Place::playlist(3), Place::playlist(4));
  EXPECT_NE(Place{}, Place::playlist(0));
  EXPECT_EQ(TimelineLibraryNavigation{{}}.current(), Place{});
}

}  // namespace
}  // namespace zel
