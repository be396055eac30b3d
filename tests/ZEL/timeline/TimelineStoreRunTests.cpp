// The run mirror over scripted engine states, for the ends, errors and
// refusals a real run reaches only by chance.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cmath>
#include <limits>

#include "ZEL/timeline/TimelineStoreRig.h"

namespace zel::test {
namespace {

// The tests below compare this text in full, so a change to the store's wording has to be made
// here as well.
const QString kStarted = QStringLiteral(
    "Automatic audio owns its decks. Pause/Stop or Take Over returns control; video lanes play to "
    "the Video Output window.");

// Each case polls a fresh store twice, first with an active run and then with an ended one. The
// fresh set is 7200 beats at 120 BPM, which is 3600 seconds, so an end at 3600 or 3700 reads as
// finished and one at 1200 as stopped. A position of NaN also reads as stopped, and an error text
// replaces the whole message, including the sentence about the held frame.
TEST(TimelineStoreRun, TheEndTextSaysFinishedOrStoppedAndNamesTheHeldFrame) {
  struct Case {
    double position;
    bool video;
    const char* error;
    const char* status;
  };
  const Case cases[] = {
      {3600, false, "", "Automatic playback finished. Live controls are available."},
      {3700, false, "", "Automatic playback finished. Live controls are available."},
      {1200, false, "", "Automatic playback stopped. Live controls are available."},
      {std::nan(""), false, "", "Automatic playback stopped. Live controls are available."},
      {3600, true, "",
       "Automatic playback finished. Live controls are available. The video output holds its last "
       "frame."},
      {1200, true, "Deck 2 could not load.", "Deck 2 could not load."},
  };
  for (const Case& c : cases) {
    FakeStore rig;
    // The store has to see the run active first, because the end text belongs to the change from
    // active to ended.
    rig.bridge.run = {.active = true, .playing = true, .hasVideo = c.video};
    rig.store.refreshNativeRun();
    EXPECT_TRUE(rig.store.active() && rig.store.playing());
    EXPECT_EQ(rig.store.videoPlaying(), c.video);
    // Assigning a whole new state puts the active, playing and video flags back to their defaults,
    // so the sentence about the held frame has to come from what the store kept from the first
    // refresh.
    rig.bridge.run = {.position = c.position, .error = c.error};
    rig.store.refreshNativeRun();
    EXPECT_EQ(rig.store.status(), QString::fromUtf8(c.status)) << c.position << c.video;
    EXPECT_FALSE(rig.store.active() || rig.store.playing() || rig.store.videoPlaying());
  }
}

// While a run is active the position is published only after it has moved far enough from the last
// published value. Here 1.0 is published, 1.02 to 1.049 are too close to it, 1.06 is published,
// and 1.08 is again too close, which makes two signals from six refreshes.
TEST(TimelineStoreRun, FieldsNotifyOnlyOnChangeAndThePositionInSteps) {
  FakeStore rig;
  QSignalSpy active(&rig.store, &TimelineStore::activeChanged);
  QSignalSpy position(&rig.store, &TimelineStore::positionSecondsChanged);
  rig.bridge.run.active = true;
  for (double p : {1.0, 1.02, 1.04, 1.049, 1.06, 1.08}) {
    rig.bridge.run.position = p;
    rig.store.refreshNativeRun();
  }
  EXPECT_EQ(active.count(), 1);
  EXPECT_EQ(position.count(), 2);
  EXPECT_EQ(rig.store.positionSeconds(), 1.06);
  // The run ends only 0.01 past the published 1.06, less than a step, yet the end position must
  // come through unrounded. The refresh after it brings nothing new and must stay silent.
  rig.bridge.run = {.position = 1.07};
  rig.store.refreshNativeRun();
  EXPECT_EQ(position.count(), 3);
  EXPECT_EQ(rig.store.positionSeconds(), 1.07);  // the exact end
  rig.store.refreshNativeRun();
  EXPECT_EQ(position.count(), 3);
  EXPECT_EQ(active.count(), 2);
}

// The same error text arrives in an active state and again in the ended one. Once it has been
// shown it must not come back over the message of the next start.
TEST(TimelineStoreRun, AnErrorTextIsShownOnceAcrossRuns) {
  FakeStore rig;
  rig.bridge.run = {.active = true, .error = "Deck 1 could not load."};
  rig.store.refreshNativeRun();
  EXPECT_EQ(rig.store.status(), QStringLiteral("Deck 1 could not load."));
  rig.bridge.run = {.error = "Deck 1 could not load."};
  rig.store.refreshNativeRun();
  rig.store.startAutomaticPlayback(2, false);
  EXPECT_EQ(rig.store.status(), kStarted);
  rig.store.refreshNativeRun();
  EXPECT_EQ(rig.store.status(), kStarted);
}

// The engine reports a late lane as an index into its list of video lane ids, and the store turns
// that into the id. The second refresh repeats the same video error, so the status may change just
// once.
TEST(TimelineStoreRun, VideoLateLaneAndVideoErrors) {
  FakeStore rig;
  // The third lane of a fresh set is its video lane. A fixed id lets the scripted state name it.
  rig.store.updateDocument([](SetDocumentModel& document) { document.lanes[2].id = "V1"; });
  rig.bridge.run = {.active = true, .hasVideo = true, .lateLane = 0, .videoLaneIds = {"V1"}};
  rig.bridge.run.videoError = "Could not decode a video clip.";
  QSignalSpy status(&rig.store, &TimelineStore::statusChanged);
  rig.store.refreshNativeRun();
  rig.store.refreshNativeRun();
  EXPECT_EQ(rig.store.videoLateLaneId(), QStringLiteral("V1"));
  EXPECT_EQ(rig.store.videoLaneName(QStringLiteral("V1")), QStringLiteral("Video 1"));
  EXPECT_EQ(rig.store.status(),
            QStringLiteral("Video: Could not decode a video clip. Audio continues."));
  EXPECT_EQ(status.count(), 1);

  rig.bridge.run.lateLane = 3;  // no such lane: no id
  rig.store.refreshNativeRun();
  EXPECT_FALSE(rig.store.videoLateLaneId());
  for (const char* id : {"nothing", ""}) {
    EXPECT_EQ(rig.store.videoLaneName(QString::fromUtf8(id)), QStringLiteral("Video"));
  }
  // An audio lane gets the general name too, although it exists and has a name of its own.
  EXPECT_EQ(rig.store.videoLaneName(rig.store.document().lanes[0].id), QStringLiteral("Video"));
}

// The blocks go through the outcomes of a start in turn: refused by the busy flag, turned into a
// resume, refused at the end of the set, limited while calibrating, and refused by the engine.
TEST(TimelineStoreRun, StartFollowsTheGateTheCursorAndTheEngine) {
  {
    FakeStore rig;
    rig.store.setBusy(true);
    rig.bridge.run.active = true;
    rig.store.startAutomaticPlayback(4, true);
    EXPECT_TRUE(rig.bridge.calls.empty());  // not even a resume
  }
  {
    FakeStore rig;
    // The refresh makes the store itself active, so the start becomes a resume and no second start
    // reaches the bridge.
    rig.bridge.run.active = true;
    rig.store.refreshNativeRun();
    rig.store.startAutomaticPlayback(4, true);
    EXPECT_EQ(rig.bridge.calls, std::vector<std::string>{"resumeNativeSet"});
  }
  {
    FakeStore rig;
    // Beat 7200 is the end of the fresh set, so nothing is left to play from the cursor. Starting
    // without the cursor still works and begins at second 0.
    rig.store.setCursor(7200, 0);
    rig.store.startAutomaticPlayback(4, true);
    EXPECT_EQ(rig.store.status(),
              QStringLiteral("Place the cursor before the end of the set to play from here."));
    EXPECT_TRUE(rig.bridge.calls.empty());
    rig.store.startAutomaticPlayback(4, false);
    EXPECT_EQ(rig.bridge.calls.back(), "start set 4 0.000000");
    EXPECT_EQ(rig.store.status(), kStarted);
    EXPECT_TRUE(rig.store.active());
  }
  {
    FakeStore rig;
    rig.store.setCursor(2400, 0);  // 20 minutes at 120 BPM
    TimelineStoreTestAccess::setCalibrationSession(rig.store, true);
    rig.store.startAutomaticPlayback(2, true);
    EXPECT_TRUE(rig.bridge.calls.empty());
    rig.store.startAutomaticPlayback(2, false);  // the calibration test starts this way
    EXPECT_EQ(rig.bridge.calls.size(), 1u);
    TimelineStoreTestAccess::setCalibrationSession(rig.store, false);
    // The previous start left a run behind. Without this reset the next call would resume that run
    // instead of starting at the cursor.
    rig.bridge.run = {};
    rig.store.refreshNativeRun();
    rig.store.startAutomaticPlayback(2, true);
    EXPECT_EQ(rig.bridge.calls.back(), "start set 2 1200.000000");
    QByteArray text;
    ASSERT_TRUE(rig.store.encodeDocument(text));
    EXPECT_EQ(rig.bridge.startedText, text.toStdString());
  }
  // The engine's own reason is shown when it gives one, and a general text stands in when the
  // reason is empty.
  struct Refusal {
    const char* engine;
    const char* status;
  };
  for (const Refusal& r : {Refusal{"The play position must be inside the set.",
                                   "The play position must be inside the set."},
                           Refusal{"", "Could not start timeline."}}) {
    FakeStore rig;
    rig.bridge.run.startError = r.engine;
    rig.bridge.startSucceeds = false;
    rig.store.startAutomaticPlayback(2, false);
    EXPECT_EQ(rig.store.status(), QString::fromUtf8(r.status));
    EXPECT_FALSE(rig.store.active());
  }
  FakeStore rig;
  rig.store.setBaseBpm(std::numeric_limits<double>::infinity());
  rig.store.startAutomaticPlayback(2, false);
  EXPECT_EQ(rig.bridge.startedText, "");  // what cannot be encoded goes as an empty text
}

// A take-over that succeeds ends the run at once and mentions the video output only if the run had
// video. A refused one leaves the run active and shows the engine's reason.
TEST(TimelineStoreRun, TakeOverHandsBackOrLeavesTheEnginesReason) {
  for (bool video : {false, true}) {
    FakeStore rig;
    rig.bridge.run = {.active = true, .position = 10, .hasVideo = video};
    rig.store.refreshNativeRun();
    rig.store.takeOver();
    EXPECT_FALSE(rig.store.active());
    EXPECT_EQ(
        rig.store.status(),
        QStringLiteral("Live controls have taken over. Timeline audio is no longer scheduled.") +
            (video ? QStringLiteral(" The video output holds its last frame.") : QString()));
  }
  FakeStore rig;
  rig.bridge.run = {.active = true,
                    .takeOverError = "Wait for the pending timeline loads before taking over."};
  rig.store.refreshNativeRun();
  rig.store.takeOver();
  EXPECT_TRUE(rig.store.active());
  EXPECT_EQ(rig.store.status(),
            QStringLiteral("Wait for the pending timeline loads before taking over."));
}

}  // namespace
}  // namespace zel::test
