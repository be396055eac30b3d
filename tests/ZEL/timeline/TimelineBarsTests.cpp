// The ownership bar and the status bar over the recording fake's run states.

#include <gtest/gtest.h>

#include "ZEL/timeline/TimelineOwnershipBar.h"
#include "ZEL/timeline/TimelineStatusBar.h"
#include "ZEL/timeline/WorkspaceRig.h"

namespace zel::test {
namespace {

using Rig = WorkspaceRig<FakeApp>;
using RunState = RecordingBridge::NativeRun;

// The fake's run is plain data; the refresh makes the store read it, and through the store the
// bars. Tests that skip this helper and set the run directly check that the store refreshes by
// itself.
void setRun(Rig& rig, const RunState& run) {
  rig.app.bridge->run = run;
  rig.store.refreshNativeRun();
}

// Several flags can be set at once, and one word has to win: stopping over paused, paused over
// buffering.
TEST(TimelineOwnershipBar, WordPrecedenceAndVisibility) {
  struct Case {
    RunState run;
    const char* text;  // null: the bar is hidden
  };
  const Case cases[] = {
      {{}, nullptr},
      {{.active = true, .playing = true}, "Automatic Set · playing"},
      {{.active = true, .buffering = true}, "Automatic Set · buffering"},
      {{.active = true, .paused = true, .buffering = true}, "Automatic Set · paused"},
      {{.active = true, .paused = true, .stopping = true, .buffering = true},
       "Automatic Set · stopping"},
  };
  for (const Case& c : cases) {
    Rig rig;
    TimelineOwnershipBar bar(rig.store);
    setRun(rig, c.run);
    // The bar is never shown here, so isVisible() would be false in each case; isHidden() tells
    // whether the bar itself was hidden.
    EXPECT_EQ(!bar.isHidden(), c.text != nullptr);
    if (c.text) {
      EXPECT_EQ(bar.stateLabel()->text(), QString::fromUtf8(c.text));
    }
  }
}

// The state word and the sentence after it never run together.
TEST(TimelineOwnershipBar, TheStateAndTheSentenceKeepAGap) {
  Rig rig;
  TimelineOwnershipBar bar(rig.store);
  bar.resize(1280, bar.sizeHint().height());
  setRun(rig, {.active = true, .playing = true});
  bar.show();
  // Positions are valid once the shown bar has been laid out, which needs its pending events
  // handled.
  QCoreApplication::processEvents();
  const QLabel* state = bar.stateLabel();
  const QLabel* sentence = nullptr;
  for (const QLabel* label : bar.findChildren<QLabel*>()) {
    if (label->text() == "Timeline owns live controls.") sentence = label;
  }
  ASSERT_NE(sentence, nullptr);
  // Measures where the drawn word ends, since the label may be wider than its text and its right
  // edge would then not show the real gap.
  const int stateEnds = state->x() + state->fontMetrics().horizontalAdvance(state->text());
  EXPECT_GE(sentence->x() - stateEnds, 6);
}

TEST(TimelineOwnershipBar, StopAndTakeOverReachTheEngine) {
  Rig rig;
  TimelineOwnershipBar bar(rig.store);
  setRun(rig, {.active = true, .playing = true});
  bar.stopButton()->click();
  EXPECT_TRUE(rig.app.bridge->calls.back() == "stopNativeSet");
  // Changed without a refresh, so the bar can hide only because the take-over click itself makes
  // the store read the run again.
  rig.app.bridge->run.active = false;
  bar.takeOverButton()->click();
  EXPECT_TRUE(bar.isHidden());
}

TEST(TimelineStatusBar, RunStateTextsAndControls) {
  struct Case {
    RunState run;
    const char* state;  // null: no run controls
    const char* pause;
    bool pauseEnabled;
    bool activity;
  };
  // Positions are cut to whole seconds, so 75.9 reads 1:15. The button says "Resume" whenever the
  // run is paused, also while it is stopping, when it is disabled. Buffering drives the activity
  // sign, even under the word PAUSED.
  const Case cases[] = {
      {{}, nullptr, "Pause", true, false},
      {{.active = true, .playing = true, .position = 75.9}, "AUTO  1:15", "Pause", true, false},
      {{.active = true, .paused = true, .buffering = true, .position = 3},
       "PAUSED  0:03",
       "Resume",
       true,
       true},
      {{.active = true, .buffering = true, .position = 1}, "BUFFERING  0:01", "Pause", true, true},
      {{.active = true, .paused = true, .stopping = true, .position = 61},
       "STOPPING  1:01",
       "Resume",
       false,
       false},
  };
  for (const Case& c : cases) {
    Rig rig;
    setRun(rig, c.run);
    const TimelineStatusBar& bar = *rig.workspace.statusBar();
    EXPECT_EQ(shownIn(bar.stateLabel(), bar), c.state != nullptr);
    EXPECT_EQ(shownIn(bar.activity(), bar), c.activity);
    // Without a run the controls are hidden, so their texts in the first case are not compared.
    if (!c.state) continue;
    EXPECT_EQ(bar.stateLabel()->text(), c.state);
    EXPECT_EQ(bar.pauseButton()->text(), c.pause);
    EXPECT_EQ(bar.pauseButton()->isEnabled(), c.pauseEnabled);
  }
}

TEST(TimelineStatusBar, PauseResumeStopAndTakeOver) {
  Rig rig;
  setRun(rig, {.active = true, .playing = true});
  TimelineStatusBar& bar = *rig.workspace.statusBar();
  bar.pauseButton()->click();
  EXPECT_EQ(rig.app.bridge->calls.back(), "pauseNativeSet");
  // One button serves both directions: its click pauses or resumes according to the run state the
  // store last read.
  setRun(rig, {.active = true, .paused = true});
  bar.pauseButton()->click();
  EXPECT_EQ(rig.app.bridge->calls.back(), "resumeNativeSet");
  bar.stopButton()->click();
  EXPECT_EQ(rig.app.bridge->calls.back(), "stopNativeSet");
  bar.takeOverButton()->click();
  EXPECT_EQ(rig.app.bridge->calls.back(), "takeOverNativeSet");
  // No setRun comes before this, so the take-over has to clear the run controls by itself.
  EXPECT_FALSE(shownIn(bar.stateLabel(), bar));
}

TEST(TimelineStatusBar, StatusLinesRepeatNoPrefix) {
  struct Case {
    const char* store;
    const char* video;
    QStringList lines;
  };
  // The video line is dropped when it is empty or when the store's line already begins with it, as
  // "No display for the video output." does with "No display". An empty store line keeps its
  // place, so the video text stays second.
  const Case cases[] = {
      {"Saved.", "", {"Saved."}},
      {"Saved.", "No display", {"Saved.", "No display"}},
      {"No display for the video output.", "No display", {"No display for the video output."}},
      {"", "Video late", {"", "Video late"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(timelineStatusLines(c.store, c.video), c.lines) << c.store << c.video;
}

TEST(TimelineStatusBar, LateVideoBeyondEndAndMissingMedia) {
  Rig rig;
  const TimelineStatusBar& bar = *rig.workspace.statusBar();
  EXPECT_TRUE(shownIn(bar.statusLabel(), bar));
  for (const QWidget* item : std::initializer_list<const QWidget*>{
           bar.lateVideoLabel(), bar.videoStatusLabel(), bar.beyondEndLabel(), bar.repairButton()})
    EXPECT_FALSE(shownIn(item, bar));

  // 120 BPM for one minute is 120 beats; the clip is 16 beats long.
  for (const auto& [start, beyond] : {std::pair{104.0, false}, std::pair{105.0, true}}) {
    // The init capture is needed because lambdas before C++20 cannot capture a structured binding
    // by name.
    rig.store.updateDocument([&, start = start](SetDocumentModel& set) {
      set = documentWithClip();
      set.durationSeconds = 60;
      set.clips[0].startBeat = start;
      set.clips[0].sourceOutSeconds = 8;
    });
    EXPECT_EQ(shownIn(bar.beyondEndLabel(), bar), beyond) << start;
  }

  TimelineStoreTestAccess::setMissingMedia(rig.store, {"a", "b"});
  EXPECT_EQ(bar.repairButton()->text(), "Repair 2 missing…");
  EXPECT_TRUE(bar.repairButton()->isEnabled());
  bar.repairButton()->click();
  EXPECT_TRUE(rig.store.mediaRepairVisible());
  rig.store.closeMediaRepair();
  // The two missing media are still set, so the button is disabled because of the active run.
  // lateLane is an index into videoLaneIds, here 0 for "V1".
  setRun(
      rig,
      {.active = true, .playing = true, .hasVideo = true, .lateLane = 0, .videoLaneIds = {"V1"}});
  EXPECT_FALSE(bar.repairButton()->isEnabled());
  EXPECT_TRUE(shownIn(bar.lateVideoLabel(), bar));
  EXPECT_EQ(bar.lateVideoLabel()->text(), "VIDEO LATE · Video");
}

}  // namespace
}  // namespace zel::test
