// The clip inspector on the real store over the real bridge, with media made
// by ffmpeg and measured by the store.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "ZEL/editor/NumberField.h"
#include "ZEL/editor/TimelineClipInspector.h"
#include "ZEL/set/MediaFixtures.h"
#include "ZEL/timeline/WorkspaceRig.h"

namespace zel::test {
namespace {

using Kind = SetDocumentModel::Kind;

class TimelineClipInspectorTest : public testing::Test {
 public:
  // A 30-second tone on Audio 1 at beat 0 (in 0, out 30) and a 10-second video
  // clip on Video 1.
  void SetUp() override {
    for (const char* name : {"tone30.wav", "clip10.mp4"}) {
      if (sharedMedia(name).empty()) GTEST_SKIP() << "ffmpeg could not make " << name;
    }
    rig.importFile(sharedMedia("tone30.wav"), false);
    rig.importFile(sharedMedia("clip10.mp4"), true);
    ASSERT_EQ(rig.store.document().clips.size(), 2);
    rig.store.updateDocument([](SetDocumentModel& set) {
      set.media[0].durationSeconds = 30;
      set.clips[0].sourceOutSeconds = 30;
    });
    rig.store.setSelection(rig.store.document().clips[0].id);
  }
  // Types `text` into the field and confirms it with Return.
  void enter(NumberField* field, const QString& text) {
    field->field()->setFocus();
    field->field()->selectAll();
    QTest::keyClicks(field->field(), text);
    QTest::keyClick(field->field(), Qt::Key_Return);
  }
  const SetDocumentModel::Clip& clip() { return rig.store.document().clips[0]; }
  const SetDocumentModel::Media& media() { return rig.store.document().media[0]; }

  WorkspaceRig<RealApp> rig;
  TimelineClipInspector inspector{rig.store};
};

TEST_F(TimelineClipInspectorTest, CommitRules) {
  auto start = [](TimelineClipInspectorTest& t) { return t.clip().startBeat; };
  auto in = [](TimelineClipInspectorTest& t) { return t.clip().sourceInSeconds; };
  auto out = [](TimelineClipInspectorTest& t) { return t.clip().sourceOutSeconds; };
  auto bpm = [](TimelineClipInspectorTest& t) { return t.media().bpm; };
  auto length = [](TimelineClipInspectorTest& t) { return t.media().durationSeconds; };
  struct Row {
    const char* what;
    int field;  // 0 start, 1 in, 2 out, 3 bpm, 4 length
    const char* text;
    double expected;
  };
  const Row rows[] = {
      {"start 0 refused", 0, "0", 0},
      {"start 9 is beat 8", 0, "9", 8},
      {"in at out refused", 1, "30", 0},
      {"in below out", 1, "4", 4},
      {"out past the duration", 2, "31", 30},
      {"out shortens", 2, "20", 20},
      {"bpm 10 refused", 3, "10", 0},
      {"bpm 500 refused", 3, "500", 0},
      {"bpm 128", 3, "128", 128},
      {"bpm 0 is unknown", 3, "0", 0},
      {"length 0 refused", 4, "0", 30},
      {"length past a week refused", 4, "604801", 30},
      {"length under the out-point refused", 4, "19", 30},
      {"length 40", 4, "40", 40},
      {"not a number changes nothing", 0, "abc", 0},
  };
  NumberField* fields[] = {inspector.start(), inspector.in(), inspector.out(), inspector.bpm(),
                           inspector.length()};
  std::function<double(TimelineClipInspectorTest&)> reads[] = {start, in, out, bpm, length};
  for (const Row& row : rows) {
    const SetDocumentModel before = rig.store.document();
    enter(fields[row.field], QString::fromLatin1(row.text));
    EXPECT_DOUBLE_EQ(reads[row.field](*this), row.expected) << row.what;
    // The field shows the stored value again.
    EXPECT_EQ(fields[row.field]->field()->text(),
              NumberField::formatted(reads[row.field](*this) + (row.field == 0 ? 1 : 0), QLocale()))
        << row.what;
    if (rig.store.document() != before) rig.store.undo();
  }
}

TEST_F(TimelineClipInspectorTest, BpmRetimesEveryClipOfTheMedia) {
  rig.store.setMediaBpm(media().id, 120);
  rig.store.updateDocument([](SetDocumentModel& set) {
    set.clips.append(SetDocumentModel::Clip(set.media[0].id, set.lanes[1].id, 100, 0, 10));
  });
  const auto lengths = [&] {
    const SetDocumentModel& set = rig.store.document();
    return std::make_pair(set.clipLengthBeats(set.clips[0]).first,
                          set.clipLengthBeats(set.clips[2]).first);
  };
  EXPECT_EQ(lengths(), std::make_pair(60.0, 20.0));
  enter(inspector.bpm(), QStringLiteral("60"));
  EXPECT_EQ(lengths(), std::make_pair(30.0, 10.0));
}

TEST_F(TimelineClipInspectorTest, PlaceholderLanesPathAndRemove) {
  EXPECT_EQ(inspector.title()->text(), media().title);
  // An audio clip offers the audio lanes; a video clip the video lanes and no BPM.
  ASSERT_EQ(inspector.lane()->count(), 2);
  EXPECT_EQ(inspector.lane()->itemText(1), "Audio 2");
  inspector.lane()->activated(1);
  EXPECT_EQ(clip().laneId, rig.store.document().lanes[1].id);
  EXPECT_FALSE(inspector.bpm()->isHidden());
  rig.store.setSelection(rig.store.document().clips[1].id);
  EXPECT_TRUE(inspector.bpm()->isHidden());
  ASSERT_EQ(inspector.lane()->count(), 1);
  EXPECT_EQ(inspector.lane()->itemText(0), "Video 1");

  rig.store.setSelection(rig.store.document().clips[0].id);
  TimelineStoreTestAccess::setMissingMedia(rig.store, {media().id});
  EXPECT_EQ(inspector.path()->toolTip(), "Missing: " + media().path);
  EXPECT_EQ(inspector.path()->palette().color(QPalette::WindowText), QColor(0xF5, 0x93, 0x1E));

  // Remove takes the clip and its now unused media as one undo step.
  const SetDocumentModel before = rig.store.document();
  inspector.remove()->click();
  EXPECT_EQ(rig.store.document().clips.size(), 1);
  EXPECT_EQ(rig.store.document().media.size(), 1);
  EXPECT_EQ(inspector.placeholder()->text(),
            "Select a clip to edit its lane, placement, source trims, and BPM. Edits never alter "
            "the media file or live mixer.");
  rig.store.undo();
  EXPECT_EQ(rig.store.document(), before);

  // A selection whose media entry is gone shows only the placeholder.
  rig.store.updateDocument([](SetDocumentModel& set) { set.media.removeFirst(); });
  EXPECT_TRUE(inspector.placeholder()->isVisibleTo(&inspector));
}

// An edit that lays a second video clip over the first on its lane is
// flagged at once in Automatic mode, not first at Play: the inspector says
// why and both clips are drawn with the warning border.
TEST_F(TimelineClipInspectorTest, OverlappingVideoClipsAreFlaggedWhenTheEditIsMade) {
  const QString message =
      QStringLiteral("Overlapping video clips need separate lanes in Automatic mode.");
  const SetDocumentModel::Clip video = rig.store.document().clips[1];
  rig.store.updateDocument(
      [](SetDocumentModel& set) { set.playbackMode = SetDocumentModel::Mode::automatic; });
  EXPECT_FALSE(inspector.overlapMessage()->isVisibleTo(&inspector));
  rig.store.updateDocument([&](SetDocumentModel& set) {
    SetDocumentModel::Clip copy(video.mediaId, video.laneId, video.startBeat + 4,
                                video.sourceInSeconds, video.sourceOutSeconds);
    set.clips.append(copy);
  });
  EXPECT_TRUE(inspector.overlapMessage()->isVisibleTo(&inspector));
  EXPECT_EQ(inspector.overlapMessage()->text(), message);
  EXPECT_EQ(rig.store.document().overlappingVideoClips().size(), 2);
  rig.store.updateDocument(
      [](SetDocumentModel& set) { set.playbackMode = SetDocumentModel::Mode::manual; });
  EXPECT_FALSE(inspector.overlapMessage()->isVisibleTo(&inspector)) << "Manual mode allows it";
}

TEST_F(TimelineClipInspectorTest, GermanDecimalComma) {
  const QLocale old;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  TimelineClipInspector german(rig.store);
  EXPECT_EQ(german.out()->field()->text(), "30");
  enter(german.in(), QStringLiteral("1,5"));
  EXPECT_EQ(german.in()->field()->text(), "1,5");
  QLocale::setDefault(old);
  EXPECT_DOUBLE_EQ(clip().sourceInSeconds, 1.5);
}

}  // namespace
}  // namespace zel::test
