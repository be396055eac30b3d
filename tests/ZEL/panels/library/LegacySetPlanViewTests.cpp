/*
 * Checks a view that groups neighbouring tracks of an open playlist and saves the groups to the
 * stick. The tests select tracks by offset or through the list's selection model, press the view's
 * buttons, then read the outcome from its texts, its button states and the rows of its list model.
 * GroupsRig starts inside "Party", where a track's offset equals its list position, 0 to 5.
 */
#include <gtest/gtest.h>

#include <QListView>
#include <QPushButton>

#include "ZEL/engine/LibrarySources.h"
#include "ZEL/panels/SheetProbe.h"
#include "ZEL/panels/library/LegacySetPlanView.h"
#include "ZEL/panels/library/LibraryRig.h"
#include "ZEL/panels/library/LibraryRowsModel.h"
#include "ZEL/panels/library/PlaylistSidebar.h"

namespace zel::test {
namespace {

const char* const kOpenHint =
    "Open a playlist to flag load groups. All Tracks and folders cannot be grouped.";

// A stick's "Party" (six tracks) imported for real and open in the view.
struct GroupsRig : LibraryRig {
  // `view` is built before this body runs, so it starts on an empty collection and has to pick up
  // the import through the engine. The import must be finished before the sidebar click, since row
  // 1 is the playlist it brings in.
  GroupsRig() {
    makeLibrarySource(media / "stick", true);
    engine().finishImport(app.bridge->bridge().importRekordboxUsb((media / "stick").string()));
    view.resize(900, 420);
    view.show();
    emit view.sidebar()->list()->clicked(view.sidebar()->model()->index(1));
  }
  LibraryRow row(int position) {
    return view.trackList()
        ->model()
        ->index(position, 0)
        .data(LibraryRowsModel::kRowRole)
        .value<LibraryRow>();
  }
  LegacySetPlanView view{engine()};
};

TEST(LegacySetPlanView, EmptyCollectionShowsTheImportHint) {
  LibraryRig rig;
  LegacySetPlanView view(rig.engine());
  view.show();
  EXPECT_EQ(view.paneText(), QString::fromUtf8("Import a rekordbox USB stick or XML export from "
                                               "Mix → Library, then open a playlist here."));
  EXPECT_FALSE(view.saveButton()->isEnabled());
}

TEST(LegacySetPlanView, ButtonsFollowTheSelection) {
  GroupsRig rig;
  ASSERT_EQ(rig.engine().browsePathTitle(), "Party");
  ASSERT_EQ(rig.view.trackList()->model()->rowCount(), 6);
  // One selected track can be ungrouped but not grouped; two can be either. {1, 3} enables Group
  // although track 2 lies between them, so adjacency is judged on the click below, not here.
  const struct {
    std::set<int64_t> selected;
    bool group;
    bool ungroup;
  } cases[] = {{{}, false, false}, {{2}, false, true}, {{1, 3}, true, true}};
  for (const auto& c : cases) {
    rig.view.setSelectedOffsets(c.selected);
    EXPECT_EQ(rig.view.groupButton()->isEnabled(), c.group) << c.selected.size();
    EXPECT_EQ(rig.view.ungroupButton()->isEnabled(), c.ungroup) << c.selected.size();
  }
  rig.view.groupButton()->click();
  EXPECT_TRUE(showsText(rig.view, "Group tracks that sit next to each other in this playlist."));
  EXPECT_FALSE(rig.row(1).mark.has_value());
  EXPECT_EQ(rig.view.selectedOffsets(), (std::set<int64_t>{1, 3}));

  // Clicks on the list make the selection too.
  rig.view.trackList()->selectionModel()->select(rig.view.trackList()->model()->index(5, 0),
                                                 QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(rig.view.selectedOffsets(), (std::set<int64_t>{5}));

  // Leaving the playlist empties the selection.
  emit rig.view.sidebar()->list()->clicked(rig.view.sidebar()->model()->index(0));
  EXPECT_TRUE(rig.view.selectedOffsets().empty());
  EXPECT_EQ(rig.view.paneText(), QString::fromUtf8(kOpenHint));
}

TEST(LegacySetPlanView, AGroupOfThreeAndSavingToTheStick) {
  GroupsRig rig;
  rig.view.setSelectedOffsets({2, 3, 4});
  rig.view.groupButton()->click();
  EXPECT_TRUE(showsText(rig.view, "Grouped 3 tracks."));
  // Offsets 2, 3 and 4 are all tinted, but just one of them has `first` set in its mark, hence the
  // counts 3 and 1.
  int groupTexts = 0;
  int tinted = 0;
  for (int position = 0; position < 6; ++position) {
    const LibraryRow row = rig.row(position);
    tinted += row.background.isValid() ? 1 : 0;
    if (row.mark && row.mark->first) ++groupTexts;
  }
  EXPECT_EQ(groupTexts, 1);
  EXPECT_EQ(tinted, 3);
  EXPECT_TRUE(rig.row(2).mark.has_value() && rig.row(4).mark.has_value());
  saveSheetArtefact(rig.view, "set-plan-groups.png");

  ASSERT_TRUE(rig.view.saveButton()->isEnabled());
  // The rig imports through the bridge and not through a picker, so the stick is added to the
  // stored sources by hand before saving.
  addLibrarySource(rig.engine().settings(), qpath(rig.media / "stick"));
  rig.view.saveButton()->click();
  EXPECT_TRUE(
      std::filesystem::is_regular_file(rig.media / "stick" / "PIONEER" / "ZEL" / "setplan.txt"));
  EXPECT_FALSE(rig.view.saveButton()->isEnabled());
}

}  // namespace
}  // namespace zel::test
