/*
 * Checks the list that shows a set's clips as lines of text, first as plain data and then as a
 * widget. clipListLines turns a document into ordered lines without any window, so the first tests
 * call it directly. The later ones go through a workspace rig, where the list and the store have
 * to agree on the selected clip in both directions and the list has to scroll to it.
 */
#include <gtest/gtest.h>

#include <QScrollBar>

#include "ZEL/timeline/TimelineClipList.h"
#include "ZEL/timeline/WorkspaceRig.h"

namespace zel::test {
namespace {

using Media = SetDocumentModel::Media;
using Clip = SetDocumentModel::Clip;
using Kind = SetDocumentModel::Kind;

// Clips A, B, C at beats 8, 0, 8 on lane "Audio 1"; C's media is video.
SetDocumentModel threeClips() {
  SetDocumentModel set;
  const Media audio("/a.wav", "Tone", 60, 0, Kind::audio);
  const Media video("/v.mp4", "Film", 60, 0, Kind::video);
  set.media = {audio, video};
  set.clips = {Clip(audio.id, set.lanes[0].id, 8, 0, 4, "A"),
               Clip(audio.id, set.lanes[0].id, 0, 0, 4, "B"),
               Clip(video.id, set.lanes[0].id, 8, 0, 4, "C")};
  return set;
}

TEST(TimelineClipList, LinesAreStableByStartAndSkipLostMedia) {
  SetDocumentModel set = threeClips();
  QStringList order;
  for (const ClipListLine& line : clipListLines(set)) order.append(line.clipId);
  // B starts at beat 0 and comes first; A and C both start at 8 and keep their order in the
  // document.
  EXPECT_EQ(order, QStringList({"B", "A", "C"}));
  EXPECT_EQ(clipListLines(set)[2].kind, Kind::video);

  // C loses its media and with it its line. B points at a lane that does not exist, yet keeps its
  // line with an empty lane name.
  set.media.removeLast();
  set.clips[1].laneId = "nowhere";
  const QList<ClipListLine> lines = clipListLines(set);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0].clipId, "B");
  EXPECT_EQ(lines[0].laneName, "");
  EXPECT_EQ(lines[1].laneName, set.lanes[0].name);
}

TEST(TimelineClipList, TimesFollowBaseTempoAndTrim) {
  struct Case {
    double bpm, startBeat, inSeconds, outSeconds;
    const char* times;
  };
  // Beat 32 at 120 BPM is 16 s, and 8 s of source end at 24 s. Trimming 10 to 18 is just as long,
  // so the times stay the same. A tempo of 0 gives no times, and dashes stand in for them.
  const Case cases[] = {
      {120, 32, 0, 8, "0:16  →  0:24"},
      {120, 32, 10, 18, "0:16  →  0:24"},
      {0, 32, 0, 8, "—  →  —"},
  };
  for (const Case& c : cases) {
    SetDocumentModel set;
    set.baseBpm = c.bpm;
    const Media media("/a.wav", "A", 60, 0, Kind::audio);
    set.media = {media};
    set.clips = {Clip(media.id, set.lanes[0].id, c.startBeat, c.inSeconds, c.outSeconds)};
    // value(0) yields a default line when the list is empty, so a lost line fails the comparison
    // instead of reading out of range.
    EXPECT_EQ(clipListLines(set).value(0).times, QString::fromUtf8(c.times)) << c.bpm;
  }
}

TEST(TimelineClipList, SelectionIsTheStoresBothWays) {
  WorkspaceRig<FakeApp> rig;
  rig.store.updateDocument([](SetDocumentModel& set) { set = threeClips(); });
  // Cleared so that the check below can show that picking a line selects the clip and no lane.
  rig.store.setSelectedLane(std::nullopt);
  rig.store.setTimelineVisible(false);
  TimelineClipList& list = *rig.workspace.clipList();
  ASSERT_EQ(list.count(), 3);
  list.setCurrentRow(2);
  EXPECT_EQ(rig.store.selection(), "C");
  EXPECT_FALSE(rig.store.selectedLane());
  rig.store.setSelection(QStringLiteral("A"));
  EXPECT_EQ(list.clipIdAt(list.currentRow()), "A");
  EXPECT_EQ(list.selectedItems().size(), 1);
  // A moved clip keeps its line selected.
  rig.store.updateClip("A", [](Clip& clip) { clip.startBeat = 20; });
  EXPECT_EQ(list.clipIdAt(2), "A");
  EXPECT_EQ(list.clipIdAt(list.currentRow()), "A");
}

TEST(TimelineClipList, RevealCentresTheSelectedLine) {
  WorkspaceRig<FakeApp> rig;
  rig.store.updateDocument([](SetDocumentModel& set) {
    const Media media("/a.wav", "A", 60, 0, Kind::audio);
    set.media = {media};
    // Starts rise by one beat, so each clip's row equals its id.
    for (int i = 0; i < 200; ++i)
      set.clips.append(Clip(media.id, set.lanes[0].id, i, 0, 0.5, QString::number(i)));
  });
  rig.store.setSelection(QStringLiteral("150"));
  rig.workspace.resize(1000, 700);
  rig.workspace.show();
  rig.store.setTimelineVisible(false);
  TimelineClipList& list = *rig.workspace.clipList();
  auto centred = [&](int row) {
    const QRect line = list.visualItemRect(list.item(row));
    // Item rectangles are in viewport coordinates; one line height of tolerance allows for
    // scrolling that cannot centre exactly.
    return std::abs(line.center().y() - list.viewport()->height() / 2) <= line.height();
  };
  EXPECT_TRUE(centred(150));
  list.verticalScrollBar()->setValue(0);
  rig.store.setSelection(QStringLiteral("60"));
  TimelineStoreTestAccess::revealClip(rig.store);
  EXPECT_TRUE(centred(60));
}

}  // namespace
}  // namespace zel::test
