/*
 * Checks how imported media become clips on lanes, and how lanes and clips are added and removed
 * within fixed limits. Each test builds a fresh FakeStore, brings its document into a starting
 * state, runs a few store operations and reads the result back from document(), selection() and
 * status(). The expected numbers rest on the rig's starting set: two audio lanes, then one video
 * lane, at 120 BPM, so one second is two beats.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ZEL/timeline/TimelineStoreRig.h"

namespace zel::test {
namespace {

using Kind = MacSetDocument::Kind;

// Items share path and title, so tests tell them apart by length, kind or id. A bpm of 0 leaves
// the media without a tempo of its own.
MacSetDocument::Media item(double seconds, Kind kind = Kind::audio, double bpm = 0) {
  return MacSetDocument::Media(QStringLiteral("/music/x"), QStringLiteral("X"), seconds, bpm, kind);
}

// The number counts lanes of the same kind: after two audio lanes comes "Audio 3", after one video
// lane "Video 2".
TEST(MacTimelineStoreImports, LanesAreNumberedByKindAndCappedAt256) {
  FakeStore rig;
  rig.store.addLane(false);
  const MacSetDocument& document = rig.store.document();
  EXPECT_EQ(document.lanes.last().name, QStringLiteral("Audio 3"));
  EXPECT_EQ(rig.store.selectedLane(), document.lanes.last().id);
  rig.store.addLane(true);
  EXPECT_EQ(rig.store.document().lanes.last().name, QStringLiteral("Video 2"));
  // Fills the document up to the cap directly, so the next addLane asks for lane 257 and has to
  // leave the count alone and say why.
  rig.store.updateDocument([](MacSetDocument& d) {
    while (d.lanes.size() < 256)
      d.lanes.append(MacSetDocument::Lane(QStringLiteral("L"), Kind::audio));
  });
  rig.store.addLane(false);
  EXPECT_EQ(rig.store.document().lanes.size(), 256);
  EXPECT_EQ(rig.store.status(), QStringLiteral("A set supports up to 256 lanes."));
}

TEST(MacTimelineStoreImports, ABatchLinesUpEndToEndAndIsOneUndoStep) {
  FakeStore rig;
  // With no lane to go to, the import has to make one, named "Audio" without a number.
  rig.store.updateDocument([](MacSetDocument& d) { d.lanes.clear(); });
  rig.store.insertImportedMedia({item(30), item(60), item(700000), item(15)});
  const MacSetDocument& document = rig.store.document();
  ASSERT_EQ(document.lanes.size(), 1);
  EXPECT_EQ(document.lanes[0].name, QStringLiteral("Audio"));
  ASSERT_EQ(document.clips.size(), 3);  // the 700,000 s item is left out
  EXPECT_EQ(document.media.size(), 3);
  // At 120 BPM the 30 s item takes 60 beats and the 60 s item 120, which gives starts at 0, 60 and
  // 180. The item left out leaves no gap.
  EXPECT_EQ(document.clips[0].startBeat, 0);
  EXPECT_EQ(document.clips[1].startBeat, 60);
  EXPECT_EQ(document.clips[2].startBeat, 180);
  EXPECT_EQ(document.clips[2].sourceOutSeconds, 15);
  EXPECT_EQ(rig.store.selection(), document.clips[2].id);
  // A single undo takes back the clips together with the lane made for them.
  rig.store.undo();
  EXPECT_TRUE(rig.store.document().clips.isEmpty());
  EXPECT_TRUE(rig.store.document().lanes.isEmpty());
}

TEST(MacTimelineStoreImports, TheNextItemStartsWhereTheLanesLastClipEnds) {
  struct Case {
    Kind kind;
    double expected;
  };
  // The clip starts at beat 8 and plays 30 s. Audio is measured at its media's 128 BPM, so 64
  // beats end it at 72; video is measured at the set's 120 BPM, so 60 beats end it at 68.
  for (const Case& c : {Case{Kind::audio, 72}, Case{Kind::video, 68}}) {
    FakeStore rig;
    rig.store.updateDocument([&c](MacSetDocument& d) {
      d.lanes = {MacSetDocument::Lane(QStringLiteral("Lane"), c.kind)};
      const MacSetDocument::Media media = item(60, c.kind, 128);
      d.media = {media};
      d.clips = {MacSetDocument::Clip(media.id, d.lanes[0].id, 8, 0, 30)};
    });
    rig.store.insertImportedMedia({item(10, c.kind)});
    EXPECT_EQ(rig.store.document().clips.last().startBeat, c.expected);
  }
}

TEST(MacTimelineStoreImports, ItemsGoToTheSelectedLaneOfTheirKindElseTheFirst) {
  FakeStore rig;
  rig.store.addLane(false);  // "Audio 3", selected
  const MacSetDocument lanes = rig.store.document();
  rig.store.insertImportedMedia({item(10)});
  EXPECT_EQ(rig.store.document().clips.last().laneId, lanes.lanes[3].id);
  rig.store.setSelectedLane(lanes.lanes[2].id);  // the video lane
  rig.store.insertImportedMedia({item(10)});
  EXPECT_EQ(rig.store.document().clips.last().laneId, lanes.lanes[0].id);
  rig.store.insertImportedMedia({item(10, Kind::video)});
  EXPECT_EQ(rig.store.document().clips.last().laneId, lanes.lanes[2].id);
  EXPECT_EQ(rig.store.selectedLane(), lanes.lanes[2].id);
}

TEST(MacTimelineStoreImports, TheTenThousandLimitsTakeWhatFits) {
  FakeStore rig;
  rig.store.updateDocument([](MacSetDocument& d) {
    for (int i = 0; i < 9999; ++i) d.media.append(item(1));
  });
  // With 9,999 media present there is room for one of the three items, and the import takes it
  // instead of refusing the batch.
  rig.store.insertImportedMedia({item(1), item(2), item(3)});
  EXPECT_EQ(rig.store.document().media.size(), 10000);
  EXPECT_EQ(rig.store.document().clips.size(), 1);
  const QString status = rig.store.status();
  // Frees one media place while the clips are filled up, so the refusal that follows comes from
  // the clip limit alone.
  rig.store.updateDocument([](MacSetDocument& d) { d.media.removeLast(); });
  rig.store.updateDocument([](MacSetDocument& d) {
    while (d.clips.size() < 10000) d.clips.append(d.clips.first());
  });
  const MacSetDocument full = rig.store.document();
  rig.store.insertImportedMedia({item(1)});
  EXPECT_EQ(rig.store.document(), full);
  EXPECT_EQ(rig.store.status(),
            QStringLiteral("A set supports up to 10,000 media items and clips."));
  EXPECT_NE(status, rig.store.status());
}

TEST(MacTimelineStoreImports, RemovingTheSelectedClipTakesItsOrphanedMedia) {
  FakeStore rig;
  // Nothing is selected yet, so the call must not leave an undo step.
  rig.store.removeSelectedClip();
  EXPECT_FALSE(rig.store.canUndo());
  rig.store.updateDocument([](MacSetDocument& d) {
    const MacSetDocument::Media shared = item(60), unused = item(60);
    d.media = {shared, unused};
    d.clips = {MacSetDocument::Clip(shared.id, d.lanes[0].id, 0, 0, 10, QStringLiteral("c1")),
               MacSetDocument::Clip(shared.id, d.lanes[1].id, 0, 0, 10, QStringLiteral("c2"))};
  });
  const QString lane = rig.store.document().lanes[0].id;
  rig.store.setSelectedLane(lane);
  rig.store.setSelection(QStringLiteral("c1"));
  rig.store.removeSelectedClip();
  const MacSetDocument& document = rig.store.document();
  ASSERT_EQ(document.clips.size(), 1);
  ASSERT_EQ(document.media.size(), 1);  // the shared one stays, the unused one goes
  EXPECT_EQ(document.media[0].id, document.clips[0].mediaId);
  EXPECT_FALSE(rig.store.selection());
  // Removal clears the clip selection but keeps the lane selection.
  EXPECT_EQ(rig.store.selectedLane(), lane);
}

}  // namespace
}  // namespace zel::test
