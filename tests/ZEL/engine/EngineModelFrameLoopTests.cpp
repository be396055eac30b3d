/*
 * Steps the engine model's frame loop by hand and checks what one frame does and leaves undone.
 * Most tests set values on the fake bridge, run the first frame with start() and later ones with
 * frameTick(), then compare the recorded titles, polls and snapshots. Since start() already runs a
 * frame, counts are either taken after it or include it. The last test goes through the real
 * bridge, where the audio backend has to render before a tick can read anything new.
 */
#include <gtest/gtest.h>

#include <QObject>

#include "ZEL/AppRig.h"

namespace zel::test {
namespace {

class CountingObserver : public QObject, public FrameObserver {
 public:
  void frameDidAdvance() override { ++frames; }
  int frames = 0;
};

TEST(EngineModelFrameLoop, HardwareFeedbackDivisorFollowsTheDisplayRate) {
  struct Case {
    double rate;
    int64_t divisor;
  };
  // The rows fit rate / 60 rounded to the nearest whole number and never below 1: 90 / 60 = 1.5
  // gives 2, 144 / 60 = 2.4 gives 2, and 1 / 60 rounds to 0 but is raised to 1.
  for (const Case& c : {Case{60, 1}, Case{90, 2}, Case{120, 2}, Case{144, 2}, Case{240, 4},
                        Case{50, 1}, Case{30, 1}, Case{1, 1}}) {
    EXPECT_EQ(hardwareFeedbackDivisorFor(c.rate), c.divisor) << c.rate << " Hz";
  }
}

TEST(EngineModelFrameLoop, OffscreenDisplayDrivesFeedbackEveryDivisorFrames) {
  FakeApp app;
  app.engine->start();  // runs the first frame at once
  const int64_t divisor = app.engine->hardwareFeedbackDivisor();
  ASSERT_EQ(app.bridge->feedbackTitles.size(), 1u) << "the first frame sends feedback";
  // Four times the divisor in ticks must add exactly four sends whatever the display rate is, on
  // top of the one from start().
  for (int64_t frame = 0; frame < 4 * divisor; ++frame) app.engine->frameTick();
  EXPECT_EQ(app.bridge->feedbackTitles.size(), size_t(1 + 4));
}

TEST(EngineModelFrameLoop, PendingLoadBlanksTheHardwareTitleButNotLinks) {
  FakeApp app;
  EngineModelTestAccess::setLinkPort(*app.engine, 9000);
  EngineModelTestAccess::addPendingLoad(*app.engine, 2);
  app.engine->start();
  ASSERT_FALSE(app.bridge->feedbackTitles.empty());
  ASSERT_FALSE(app.bridge->linkTitles.empty());
  // Indexes count from 0 and titles from 1, so the pending deck 2 is the one otherwise titled
  // "Deck 3", which the link title still shows.
  EXPECT_EQ(app.bridge->feedbackTitles.back()[2], "");
  EXPECT_EQ(app.bridge->feedbackTitles.back()[1], "Deck 2");
  EXPECT_EQ(app.bridge->linkTitles.back()[2], "Deck 3");
}

TEST(EngineModelFrameLoop, FailedSnapshotReadKeepsThePreviousFrame) {
  FakeApp app;
  app.bridge->nextSnapshot.masterFrame = 480;
  app.engine->start();
  EXPECT_EQ(app.engine->snapshot().masterFrame, 480);
  app.bridge->nextSnapshot.masterFrame = 960;
  // The bridge now holds 960 but reports a failed read, so 480 must stay published.
  app.bridge->readResult = false;
  const int polls = app.bridge->polls;
  app.engine->frameTick();
  EXPECT_EQ(app.engine->snapshot().masterFrame, 480);
  EXPECT_EQ(app.bridge->polls, polls + 1) << "the rest of the frame still runs";
}

TEST(EngineModelFrameLoop, AudioStoppingGivesExactlyOneStoppedFrame) {
  FakeApp app;
  EngineModelTestAccess::setLinkPort(*app.engine, 9000);
  app.engine->start();
  int runningChanges = 0;
  QObject::connect(app.engine.get(), &EngineModel::runningChanged, [&] { ++runningChanges; });
  app.bridge->running = false;
  // Taken after start(), so the difference counts only sends made once audio has stopped. Of the
  // three ticks only one may send.
  const size_t ticks = app.bridge->linkTitles.size();
  for (int frame = 0; frame < 3; ++frame) app.engine->frameTick();
  EXPECT_FALSE(app.engine->running());
  EXPECT_FALSE(app.engine->fxStateAvailable());
  EXPECT_EQ(runningChanges, 1);
  EXPECT_EQ(app.bridge->linkTitles.size(), ticks + 1) << "surfaces learn once";
  app.bridge->running = true;
  app.engine->frameTick();
  EXPECT_TRUE(app.engine->running());
}

TEST(EngineModelFrameLoop, BrowsePulsePollsOnlyForTheLibraryOrASetAfterAStall) {
  FakeApp app;
  app.engine->start();
  const int polls = app.bridge->polls;
  // A full second without a frame rules out the rate limit as the reason for not polling.
  app.now += 1.0;
  app.engine->browsePulse();
  EXPECT_EQ(app.bridge->polls, polls) << "no sheet, no set: never polls";

  app.engine->setShowingLibrary(true);
  app.engine->browsePulse();
  EXPECT_EQ(app.bridge->polls, polls + 1);
  app.now += 0.01;
  app.engine->browsePulse();
  EXPECT_EQ(app.bridge->polls, polls + 1) << "polled less than 1/45 s ago";

  app.engine->setShowingLibrary(false);
  app.bridge->run.active = true;
  // 0.05 s is more than 1/45 s (about 0.022 s), and with the library closed the active set alone
  // has to allow the poll.
  app.now += 0.05;
  app.engine->browsePulse();
  EXPECT_EQ(app.bridge->polls, polls + 2);
}

TEST(EngineModelFrameLoop, ObserversAreHeldWeaklyAndNeverTwice) {
  FakeApp app;
  CountingObserver kept;
  auto gone = std::make_unique<CountingObserver>();
  app.engine->addObserver(&kept);
  app.engine->addObserver(&kept);
  app.engine->addObserver(gone.get());
  app.engine->start();
  EXPECT_EQ(kept.frames, 1);
  EXPECT_EQ(gone->frames, 1);
  // Destroyed without removeObserver(), so the next tick must skip the observer by itself.
  gone.reset();
  app.engine->frameTick();
  EXPECT_EQ(kept.frames, 2);
  app.engine->removeObserver(&kept);
  app.engine->frameTick();
  EXPECT_EQ(kept.frames, 2);
}

TEST(EngineModelFrameLoop, RealBridgeFramesReadTheRenderedSnapshot) {
  RealApp app;
  app.engine->start();
  ASSERT_EQ(app.backend->step(8), 8);
  app.engine->frameTick();
  // Eight rendered blocks of 256 frames put the master at frame 2048.
  EXPECT_EQ(app.engine->snapshot().masterFrame, 8 * 256);
  app.engine->stop();
}

}  // namespace
}  // namespace zel::test
