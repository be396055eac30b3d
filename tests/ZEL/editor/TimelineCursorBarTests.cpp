// The cursor bar and the preview still inside the workspace, over the real
// store and bridge on the virtual audio device.

#include <gtest/gtest.h>

#include <QTest>

#include "ZEL/editor/NumberField.h"
#include "ZEL/editor/PreviewClips.h"
#include "ZEL/editor/TimelineCursorBar.h"
#include "ZEL/editor/TimelinePreview.h"
#include "ZEL/editor/TimelinePreviewStill.h"
#include "ZEL/set/sheets/SheetBusyIndicator.h"
#include "ZEL/timeline/WorkspaceRig.h"

namespace zel::test {
namespace {

using Rig = WorkspaceRig<RealApp>;

// 128 BPM for ten minutes with one video clip from beat 8 of the 4:3 clip.
void videoSet(TimelineStore& store, SetDocumentModel::Mode mode) {
  // 600 s at 128 BPM are 1280 beats. The clip's 0.4 s last about 0.85 beats, so it covers beats 8
  // to 8.85, or 3.75 s to 4.15 s. Its id is fixed so that tests can select it.
  store.updateDocument([&](SetDocumentModel& set) {
    set.baseBpm = 128;
    set.durationSeconds = 600;
    set.playbackMode = mode;
    const SetDocumentModel::Media media(
        QString::fromStdString(previewClips().fourByThree().string()), "Red", 0.4, 0,
        SetDocumentModel::Kind::video);
    set.media = {media};
    set.lanes = {SetDocumentModel::Lane("Video 1", SetDocumentModel::Kind::video)};
    set.clips = {SetDocumentModel::Clip(media.id, set.lanes[0].id, 8, 0, 0.4, "CLIP")};
  });
}

void type(QLineEdit* field, const QString& text) {
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, text);
  QTest::keyClick(field, Qt::Key_Return);
}

TEST(TimelineCursorBar, TypedTimesAreNeverSnapped) {
  Rig rig;
  videoSet(rig.store, SetDocumentModel::Mode::manual);
  TimelineCursorBar& bar = *rig.workspace.cursorBar();
  // Beats are seconds times 128 / 60: 30 s give 64, and 0.5 s give about 1.07, which a 4-beat snap
  // would have pulled to 0. 9999 s lie past the end and are held at beat 1280.
  const struct {
    double snap;
    QString typed;
    double beat;
  } cases[] = {{0, "30", 64}, {4, "30", 64}, {4, "0.5", 128.0 / 120}, {1, "9999", 1280}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    rig.workspace.setSnap(c.snap);
    type(bar.cursorField()->field(), c.typed);
    EXPECT_DOUBLE_EQ(rig.store.cursorBeat(), c.beat);
    // The field is rewritten from the cursor, so after 9999 it shows the clamped 600 s.
    EXPECT_EQ(bar.cursorField()->field()->text(),
              NumberField::formatted(rig.store.cursorSeconds(), QLocale()));
  }
  // Text that is no number leaves the cursor where the last row put it.
  type(bar.cursorField()->field(), "not a time");
  EXPECT_DOUBLE_EQ(rig.store.cursorBeat(), 1280);
}

TEST(TimelineCursorBar, ButtonsMoveTheCursorAndAskForPlay) {
  Rig rig;
  videoSet(rig.store, SetDocumentModel::Mode::automatic);
  TimelineCursorBar& bar = *rig.workspace.cursorBar();
  rig.store.setCursor(100, 0);
  EXPECT_FALSE(bar.toClipButton()->isEnabled());
  rig.store.setSelection(QStringLiteral("CLIP"));
  ASSERT_TRUE(bar.toClipButton()->isEnabled());
  bar.toClipButton()->click();
  EXPECT_DOUBLE_EQ(rig.store.cursorBeat(), 8);
  bar.toStartButton()->click();
  EXPECT_DOUBLE_EQ(rig.store.cursorBeat(), 0);

  rig.store.setCursor(50, 0);
  // This id matches no clip. The method is called directly, not through the button, and must leave
  // the cursor alone.
  rig.store.setSelection(QStringLiteral("GONE"));
  bar.moveCursorToSelectedClip();
  EXPECT_DOUBLE_EQ(rig.store.cursorBeat(), 50);

  ASSERT_TRUE(bar.playFromHereButton()->isEnabled());
  bar.playFromHereButton()->click();
  EXPECT_TRUE(rig.workspace.confirmPlay());
  EXPECT_TRUE(rig.workspace.confirmPlayFromCursor());
}

// The first two rows differ only in the mode. Beat 1280 is exactly the set's end, so the cursor
// has to lie before it, not on it.
TEST(TimelineCursorBar, PlayFromHereNeedsAnAutomaticSetAndACursorInside) {
  const struct {
    const char* name;
    SetDocumentModel::Mode mode;
    double beat;
    bool enabled;
  } cases[] = {{"manual", SetDocumentModel::Mode::manual, 10, false},
               {"automatic", SetDocumentModel::Mode::automatic, 10, true},
               {"at the set end", SetDocumentModel::Mode::automatic, 1280, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    videoSet(rig.store, c.mode);
    rig.store.setCursor(c.beat, 0);
    EXPECT_EQ(rig.workspace.cursorBar()->playFromHereButton()->isEnabled(), c.enabled);
  }
}

class TimelinePreviewStillTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!haveMediaTools()) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_FALSE(previewClips().fourByThree().empty());
    rig.workspace.resize(1100, 720);
    rig.workspace.show();  // looks for an autosaved set first
    // Waits up to 5 s for the workspace to allow previews before the set goes in, since the tests
    // use the preview straight away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.workspace.canPreview(); }, 5000));
    videoSet(rig.store, SetDocumentModel::Mode::manual);
  }
  TimelinePreviewStill& still() { return *rig.workspace.previewStill(); }

  Rig rig;
};

TEST_F(TimelinePreviewStillTest, AFourByThreeStillIsLetterboxed) {
  TimelinePreview& preview = rig.workspace.preview();
  PreviewPicture& picture = *still().picture();
  picture.setFixedSize(320, 180);
  // 4 s fall 0.25 s into the 0.4 s clip, so there is a frame to show. The indicator and the button
  // are checked before the event loop turns, while the request is still loading.
  preview.request(rig.store.document(), 4);  // beat 8.53
  EXPECT_TRUE(still().busyIndicator()->isVisibleTo(&still()));
  EXPECT_FALSE(still().refreshButton()->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !preview.loading(); }, 5000));
  EXPECT_FALSE(still().busyIndicator()->isVisibleTo(&still()));
  EXPECT_TRUE(still().refreshButton()->isEnabled());
  EXPECT_EQ(still().statusLine()->text(), preview.status());

  const QImage shot = picture.grab().toImage();
  // At the full height of 180 a 4:3 picture is 240 wide, which leaves (320 - 240) / 2 = 40 points
  // of black on each side; x = 10 and x = 310 lie in these bars.
  EXPECT_EQ(picture.imageRect(), QRectF(40, 0, 240, 180));
  EXPECT_EQ(QColor(shot.pixel(10, 90)), QColor(Qt::black));
  EXPECT_EQ(QColor(shot.pixel(310, 90)), QColor(Qt::black));
  const QColor middle = shot.pixel(160, 90);
  EXPECT_GT(middle.red(), 200);
  EXPECT_LT(middle.green(), 60);
}

TEST_F(TimelinePreviewStillTest, WithoutAStillTheFilmSymbolShows) {
  PreviewPicture& picture = *still().picture();
  picture.setFixedSize(320, 180);
  const QImage shot = picture.grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(10, 10)), QColor(Qt::black));
  bool symbol = false;
  // Looks for one pixel that is not black in the 40 by 40 square around the centre (160, 90), so
  // the check does not depend on the symbol's exact shape or colour.
  for (int x = 140; x < 180 && !symbol; ++x) {
    for (int y = 70; y < 110 && !symbol; ++y)
      symbol = QColor(shot.pixel(x, y)) != QColor(Qt::black);
  }
  EXPECT_TRUE(symbol);
}

TEST_F(TimelinePreviewStillTest, RefreshAsksAgainUnlessThePreviewIsBarred) {
  rig.store.setCursor(10, 0);
  // Drops whatever moving the cursor recorded, so the list holds only what the click causes.
  rig.calls.clear();
  still().refreshButton()->click();
  // The old preview is reset first, then the cursor's time is asked for: 10 beats at 128 BPM are
  // 4.6875 s.
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"reset preview",
                                                 "preview " + std::to_string(10 * 60.0 / 128)}));
  rig.workspace.setShowSync(true);
  EXPECT_FALSE(still().refreshButton()->isEnabled());
  rig.calls.clear();
  // Called directly because the button is disabled. While barred, it only resets and asks for no
  // picture.
  still().refreshPreview();
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"reset preview", "reset preview"}));
}

}  // namespace
}  // namespace zel::test
