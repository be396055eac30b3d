// The sync test's set in place of the user's: parked and brought back whole,
// nothing saved meanwhile, and played on the real bridge.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "ZEL/set/MediaFixtures.h"
#include "ZEL/timeline/TimelineStoreRig.h"
#include "ZEL/video/CalibrationCache.h"

namespace zel::test {
namespace {

using Access = TimelineStoreTestAccess;

// The texts are compared in full. kReady also serves as the sign of success, because
// finishPreparing ends without saying how the preparation went.
const QString kPreparing = QStringLiteral("Preparing the 30-second flash and click test…");
const QString kReady = QStringLiteral(
    "Calibration is ready. Check output levels, then press Play test. A flash and click repeat "
    "every two seconds for 30 seconds. Your set is preserved.");

// The user's caches folder for one test, holding a valid calibration cache
// unless asked otherwise.
struct CacheHome : XdgHome {
  // The base class redirects the cache variable before the body copies anything, so the copy lands
  // in this test's folder. The check is an EXPECT because gtest's ASSERT macros cannot be used in
  // a constructor.
  explicit CacheHome(bool withMedia = true) : XdgHome("XDG_CACHE_HOME") {
    if (withMedia) {
      EXPECT_TRUE(copyCalibrationCache(calibrationFolder()));
    }
  }
  std::filesystem::path calibrationFolder() const { return path() / "ZEL" / "VideoCalibration"; }
};

// Everything the swap promises to bring back.
struct Parked {
  SetDocumentModel document;
  QUuid session;
  QUrl fileURL;
  std::optional<QString> selection;
  std::optional<QString> selectedLane;
  double cursorBeat;
  QString status;
  bool canUndo;
  bool canRedo;
  qint64 revision;

  static Parked of(const TimelineStore& store) {
    // Filled by position, so a new field must take the same place here as in the declaration and
    // needs its own line in expectIn. The fields are values, which keeps the snapshot fixed while
    // the store moves on.
    return {store.document(),     store.documentSession(), store.fileURL(), store.selection(),
            store.selectedLane(), store.cursorBeat(),      store.status(),  store.canUndo(),
            store.canRedo(),      Access::revision(store)};
  }
  void expectIn(const TimelineStore& store) const {
    EXPECT_EQ(store.document(), document);
    EXPECT_EQ(store.documentSession(), session);
    EXPECT_EQ(store.fileURL(), fileURL);
    EXPECT_EQ(store.selection(), selection);
    EXPECT_EQ(store.selectedLane(), selectedLane);
    EXPECT_EQ(store.cursorBeat(), cursorBeat);
    EXPECT_EQ(store.status(), status);
    EXPECT_EQ(store.canUndo(), canUndo);
    EXPECT_EQ(store.canRedo(), canRedo);
    EXPECT_EQ(Access::revision(store), revision);
  }
};

// A saved user set with one undo and one redo step, a selection and a cursor.
void makeUserSet(FakeStore& rig, const std::filesystem::path& file) {
  rig.store.updateDocument([](SetDocumentModel& set) { set = documentWithClip(); });
  // Two renames and one undo leave the name "Mine", with "Not mine" waiting as the redo step that
  // a later test replays.
  rig.store.setName(QStringLiteral("Mine"));
  rig.store.setName(QStringLiteral("Not mine"));
  rig.store.undo();
  rig.store.saveSet(QString::fromStdString(file.string()));
  rig.finishWrites();
  // Set after the document is in place, because the ids have to come from the clips and lanes the
  // store now holds.
  rig.store.setSelection(rig.store.document().clips[0].id);
  rig.store.setSelectedLane(rig.store.document().lanes[1].id);
  rig.store.setCursor(12, 0);
}

// The preparation's worker has answered and its hand-back has run.
void finishPreparing(TimelineStore& store) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Busy drops once the result has been handed back. Passing the deadline also ends the loop
  // without a failure, so callers have to check the status or the session themselves.
  while (store.busy() && std::chrono::steady_clock::now() < deadline) {
    Access::finishWrites(store);
  }
}

TEST(TimelineStoreCalibration, NothingStartsWhileARunAJobOrATestHoldsTheStore) {
  CacheHome cache;
  struct Case {
    const char* name;
    std::function<void(FakeStore&)> hold;
  };
  const Case cases[] = {
      {"a run",
       [](FakeStore& rig) {
         rig.bridge.run.active = true;
         // The fake's flag alone changes nothing in the store, which learns of the run through
         // this refresh.
         rig.store.refreshNativeRun();
       }},
      {"a job", [](FakeStore& rig) { rig.store.setBusy(true); }},
      {"a test", [](FakeStore& rig) { Access::setCalibrationSession(rig.store, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStore rig;
    c.hold(rig);
    // Taken after the hold, as the hold itself may alter what is compared. finishWrites then gives
    // anything started by mistake the chance to show.
    const Parked before = Parked::of(rig.store);
    rig.store.prepareCalibration();
    rig.finishWrites();
    before.expectIn(rig.store);
  }
  FakeStore rig;
  EXPECT_FALSE(rig.store.returnFromCalibration());  // nothing parked
  EXPECT_FALSE(rig.store.calibrationSession());
}

TEST(TimelineStoreCalibration, TheTestSetReplacesTheUsersUntilTheReturn) {
  CacheHome cache;
  FakeStore rig;
  TempDir dir;
  makeUserSet(rig, dir / "Mine.rodudiv");
  const Parked user = Parked::of(rig.store);
  ASSERT_EQ(user.fileURL,
            QUrl::fromLocalFile(QString::fromStdString((dir / "Mine.rodudiv").string())));
  ASSERT_TRUE(user.canUndo && user.canRedo);

  rig.store.prepareCalibration();
  // The swap happens at once, before the worker has answered: the session is on, the store is busy
  // and the cursor has gone from beat 12 to 0.
  EXPECT_TRUE(rig.store.calibrationSession() && rig.store.busy());
  EXPECT_EQ(rig.store.status(), kPreparing);
  EXPECT_EQ(rig.store.cursorBeat(), 0);
  finishPreparing(rig.store);
  ASSERT_EQ(rig.store.status(), kReady);
  // Copied, so that the edits tried below have something fixed to be compared with.
  const SetDocumentModel test = rig.store.document();
  EXPECT_EQ(test.name, QStringLiteral("Audio and video calibration"));
  EXPECT_EQ(test.media[0].path,
            QString::fromStdString((cache.calibrationFolder() / "v1" / "click.wav").string()));
  EXPECT_EQ(rig.store.selectedLane(), test.lanes[0].id);
  EXPECT_FALSE(rig.store.selection() || rig.store.canUndo() || rig.store.canRedo() ||
               rig.store.busy());
  EXPECT_TRUE(rig.store.fileURL().isEmpty());
  // A new session id tells the test set apart from the user's; expectIn later wants the old id
  // back.
  EXPECT_NE(rig.store.documentSession(), user.session);

  // Edits, files and autosave all stay shut on the test set.
  rig.store.setName(QStringLiteral("edited"));
  rig.store.undo();
  rig.store.save(false);
  rig.store.saveSet(QString::fromStdString((dir / "Test.rodudiv").string()));
  rig.store.openSetFile(QString::fromStdString((dir / "Mine.rodudiv").string()), false);
  rig.store.newSet();
  rig.store.duplicateSet();
  // Pending writes are completed first, otherwise a file could appear just after the checks that
  // it does not exist.
  rig.finishWrites();
  EXPECT_EQ(rig.store.document(), test);
  EXPECT_FALSE(std::filesystem::exists(dir / "Test.rodudiv"));
  EXPECT_FALSE(
      std::filesystem::exists(rig.data.nativeSets() / (test.id.toStdString() + ".rodudiv")));
  // The remembered set must still be the user's, so that the test set is never the one noted as
  // last used.
  EXPECT_EQ(rig.settings.value("zel.lastNativeSet").toString(), user.document.id);

  rig.store.startAutomaticPlayback(2, false);
  ASSERT_TRUE(rig.store.active());
  EXPECT_FALSE(rig.store.returnFromCalibration());  // the test plays
  EXPECT_EQ(rig.store.document(), test);
  // Clearing the fake's run and refreshing ends playback as the store sees it, which lifts the
  // refusal just checked.
  rig.bridge.run = {};
  rig.store.refreshNativeRun();
  ASSERT_TRUE(rig.store.returnFromCalibration());
  EXPECT_FALSE(rig.store.calibrationSession());
  user.expectIn(rig.store);
  // Comes after expectIn, because redoing changes the document and the history that it compares.
  rig.store.redo();  // the history came back too
  EXPECT_EQ(rig.store.document().name, QStringLiteral("Not mine"));
  // The first return used up the parked set, so a second one finds nothing to bring back.
  EXPECT_FALSE(rig.store.returnFromCalibration());
}

TEST(TimelineStoreCalibration, AFailedPreparationBringsTheSetBackWithTheReason) {
  CacheHome cache(false);
  std::filesystem::create_directories(cache.path() / "ZEL");
  // A plain file at this path keeps the folder from being created, which forces the failure. The
  // home is built without media because the copied cache would already occupy the path.
  writeBytes(cache.calibrationFolder(), "a file where the cache folder belongs");
  FakeStore rig;
  TempDir dir;
  makeUserSet(rig, dir / "Mine.rodudiv");
  Parked user = Parked::of(rig.store);
  rig.store.prepareCalibration();
  finishPreparing(rig.store);
  EXPECT_FALSE(rig.store.calibrationSession() || rig.store.busy());
  EXPECT_TRUE(rig.store.status().startsWith(QStringLiteral("Could not prepare calibration: ")))
      << rig.store.status().toStdString();
  // The prefix is 31 characters long with its closing space, so anything longer carries a reason.
  EXPECT_GT(rig.store.status().size(), 31);
  // The status is the one field allowed to differ; with it replaced, all the others must match the
  // snapshot.
  user.status = rig.store.status();
  user.expectIn(rig.store);
}

// The calibration set played by the engine: a click every two seconds from the
// start on the master output.
TEST(TimelineStoreCalibration, TheRealRunPlaysAClickEveryTwoSeconds) {
  CacheHome cache;
  platform::VirtualAudioConfig device = steppedDevice();
  device.bufferFrames = 1024;
  RealStore rig(device);
  ASSERT_TRUE(rig.bridge->start()) << rig.bridge->lastError();
  rig.store.prepareCalibration();
  finishPreparing(rig.store);
  ASSERT_EQ(rig.store.status(), kReady);
  rig.store.startAutomaticPlayback(2, false);
  ASSERT_TRUE(rig.store.active()) << rig.store.status().toStdString();

  // Loud frames, counted from the first cycle that played.
  std::vector<int64_t> loud;
  int64_t played = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // 48000 * 9 / 2 is 216000 frames, or 4.5 seconds at 48 kHz: long enough for the clicks at 0, 2
  // and 4 seconds and too short for the one at 6.
  while (played < 48000 * 9 / 2 && std::chrono::steady_clock::now() < deadline) {
    rig.backend->step();
    rig.bridge->poll();
    for (const BridgeVideoIntent& intent : rig.bridge->takeVideoIntents()) {
      // No video player runs here, so the test itself reports these clips as primed.
      if (intent.kind == 0)
        rig.bridge->bridge().videoPrimedLane(intent.lane, intent.clipId, true, "");
    }
    rig.store.refreshNativeRun();
    // Cycles before playback or during buffering are left out of the count, so frame 0 is the
    // first one played. The short sleep gives the other threads time to get on.
    if (!rig.store.playing() || rig.store.buffering()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const std::vector<float> out = rig.backend->lastOutput();
    // Samples are interleaved in pairs and the first of each pair is tested, so played counts
    // frames, not samples.
    for (size_t i = 0; i < out.size(); i += 2) {
      if (std::abs(out[i]) > 0.01f) loud.push_back(played);
      ++played;
    }
  }
  ASSERT_GE(played, 48000 * 9 / 2);
  // Bursts start where a loud frame follows at least half a second of quiet.
  std::vector<int64_t> onsets;
  for (size_t i = 0; i < loud.size(); ++i) {
    // A click stays loud for many frames, so a new one counts after a gap of more than 24000
    // frames, half a second. The clicks lie 96000 apart and easily pass that.
    if (i == 0 || loud[i] - loud[i - 1] > 24000) onsets.push_back(loud[i]);
  }
  ASSERT_EQ(onsets.size(), 3u);
  EXPECT_LT(onsets[0], 4800);  // within the first 0.1 s
  // 96000 frames are two seconds, and the tolerance of 48 frames is one millisecond.
  for (size_t i = 1; i < onsets.size(); ++i) EXPECT_NEAR(onsets[i] - onsets[i - 1], 96000, 48);
  rig.bridge->stopNativeSet();
}

}  // namespace
}  // namespace zel::test
