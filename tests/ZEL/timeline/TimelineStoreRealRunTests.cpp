// Automatic runs on the real bridge: the virtual device stepped by hand
// stands for the display frames; each frame polls the bridge, answers its
// video requests as the video output would, and refreshes the store.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <chrono>
#include <thread>

#include "ZEL/set/CancellableUtilityTask.h"
#include "ZEL/timeline/TimelineStoreRig.h"
#include "engine/decode/MediaTools.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/MediaTrackReader.h"
#include "support/TestMedia.h"

namespace zel::test {
namespace {

// The ending shared by the messages for a finished and a stopped run. The held-frame text is kept
// apart because it is added only if the run had video.
const QString kLiveAvailable = QStringLiteral(". Live controls are available.");
const QString kHeldFrame = QStringLiteral(" The video output holds its last frame.");

// One second at 120 BPM: a 440 Hz clip on lane 1, a 660 Hz clip on lane 2
// from half a second, and, when asked, a video clip across the second.
class TimelineStoreRealRun : public testing::Test {
 protected:
  // The media must exist before any test builds its set, and a machine without ffmpeg skips here.
  // The bridge is started last, so a skipped test never starts it.
  void SetUp() override {
    const std::string tone = "sine=sample_rate=48000:duration=1:frequency=";
    if (!makeLavfiFile(dir / "a.wav", tone + "440") ||
        !makeLavfiFile(dir / "b.wav", tone + "660") ||
        !runQuietly("ffmpeg -nostdin -y -f lavfi -i testsrc2=duration=2:size=160x120:rate=25 "
                    "-pix_fmt yuv420p '" +
                    (dir / "v.mp4").string() + "'")) {
      GTEST_SKIP() << "ffmpeg could not make test media";
    }
    ASSERT_TRUE(rig.bridge->start()) << rig.bridge->lastError();
  }

  // Lanes are replaced first because the clips refer to their ids, and the video lane is appended
  // before the clip that uses index 2. Without video the set has no video lane at all, so the
  // messages must not mention a held frame.
  void useSet(bool video) {
    rig.store.updateDocument([&](SetDocumentModel& set) {
      set.durationSeconds = 1.0;
      set.playbackMode = SetDocumentModel::Mode::automatic;
      const SetDocumentModel::Media a(text(dir / "a.wav"), "A", 1.0, 0,
                                      SetDocumentModel::Kind::audio);
      const SetDocumentModel::Media b(text(dir / "b.wav"), "B", 1.0, 0,
                                      SetDocumentModel::Kind::audio);
      const SetDocumentModel::Media v(text(dir / "v.mp4"), "V", 2.0, 0,
                                      SetDocumentModel::Kind::video);
      set.lanes = {SetDocumentModel::Lane("Audio 1", SetDocumentModel::Kind::audio),
                   SetDocumentModel::Lane("Audio 2", SetDocumentModel::Kind::audio)};
      if (video) set.lanes.append(SetDocumentModel::Lane("Video 1", SetDocumentModel::Kind::video));
      set.media = {a, b};
      // The second clip starts at beat 1, which is 0.5 s at 120 BPM, just where the first one
      // ends. It plays half a second and so ends exactly with the set at 1.0 s.
      set.clips = {SetDocumentModel::Clip(a.id, set.lanes[0].id, 0, 0, 0.5),
                   SetDocumentModel::Clip(b.id, set.lanes[1].id, 1, 0, 0.5)};
      if (video) {
        set.media.append(v);
        set.clips.append(SetDocumentModel::Clip(v.id, set.lanes[2].id, 0, 0, 1.0));
      }
    });
  }

  static QString text(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
  }

  // The device moves first so that the poll sees the new state, and the store is refreshed last so
  // that it sees both the poll and the video answers. Other orders would show the store a state
  // one frame old.
  void frame() {
    rig.backend->step();
    rig.bridge->poll();
    for (const BridgeVideoIntent& intent : rig.bridge->takeVideoIntents()) {
      // Only intents of kind 0 are answered, with a success for the same lane and clip; the other
      // kinds are taken from the queue and dropped.
      if (intent.kind == 0)
        rig.bridge->bridge().videoPrimedLane(intent.lane, intent.clipId, true, "");
    }
    rig.store.refreshNativeRun();
  }

  // The condition is tested before the first frame, so one that already holds costs no device
  // time. The deadline is real time, not device time: a run that never gets there returns false
  // after ten seconds instead of hanging the test.
  bool framesUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      frame();
      // The hand-stepped loop can spin far faster than files load. A short sleep while buffering
      // leaves time for that work and does not slow a run that is playing.
      if (rig.store.buffering()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  TempDir dir;
  RealStore rig;
};

TEST_F(TimelineStoreRealRun, PlaysToTheEndAndSaysTheVideoHoldsItsFrame) {
  // The decks of a finished run stay loaded, so one run per fixture.
  for (bool video : {true}) {
    useSet(video);
    // The spy counts the signals while the connection below records the position at each one; the
    // spacing check needs the values and the limit on signals needs the count.
    QSignalSpy position(&rig.store, &TimelineStore::positionSecondsChanged);
    std::vector<double> published;
    QObject::connect(&rig.store, &TimelineStore::positionSecondsChanged, &rig.store,
                     [&] { published.push_back(rig.store.positionSeconds()); });
    rig.store.startAutomaticPlayback(2, false);
    EXPECT_EQ(rig.store.status(),
              QStringLiteral("Automatic audio owns its decks. Pause/Stop or Take Over returns "
                             "control; video lanes play to the Video Output window."));
    EXPECT_TRUE(rig.store.active());
    EXPECT_EQ(rig.store.videoPlaying(), video);
    ASSERT_TRUE(framesUntil([&] { return !rig.store.active(); })) << video;
    EXPECT_EQ(rig.store.status(), QStringLiteral("Automatic playback finished") + kLiveAvailable +
                                      (video ? kHeldFrame : QString()));
    EXPECT_GE(rig.store.positionSeconds(), 1.0);
    // Steps of at least 0.05 s while the run played, then the exact end.
    ASSERT_GE(published.size(), 2u);
    // The loop leaves out the last step, since the jump to the exact end may be shorter than 0.05
    // s. The 1e-9 only allows for rounding in the subtraction.
    for (size_t i = 1; i + 1 < published.size(); ++i)
      EXPECT_GE(published[i] - published[i - 1], 0.05 - 1e-9);
    // One second in steps of 0.05 s gives 20 signals, and two more are allowed for the start and
    // the end, so at most 22.
    EXPECT_LE(position.count(), 1.0 / 0.05 + 2);
    // The connected lambda refers to the local vector, which is gone after this pass of the loop
    // while the store lives on. A later signal would write into freed memory.
    QObject::disconnect(&rig.store, &TimelineStore::positionSecondsChanged, &rig.store, nullptr);
  }
}

TEST_F(TimelineStoreRealRun, PausesResumesAndHandsTheDecksBack) {
  useSet(true);
  rig.store.setCursor(0.5, 0);
  rig.store.startAutomaticPlayback(2, true);
  ASSERT_TRUE(
      framesUntil([&] { return rig.store.playing() && rig.store.positionSeconds() >= 0.35; }));
  // The pause goes to the bridge and not through the store, so the store can learn of it only from
  // the refresh that follows.
  rig.bridge->bridge().pauseNativeSet();
  rig.store.refreshNativeRun();
  EXPECT_TRUE(rig.store.paused() && rig.store.active());
  EXPECT_FALSE(rig.store.playing());

  // A paused run still holds the set, so the edit is refused and the name stays as it was.
  rig.store.setName(QStringLiteral("refused while the run holds the set"));
  EXPECT_NE(rig.store.document().name, QStringLiteral("refused while the run holds the set"));
  rig.store.startAutomaticPlayback(2, true);  // resumes, wherever the cursor is
  ASSERT_TRUE(framesUntil([&] { return rig.store.playing(); }));
  EXPECT_TRUE(rig.store.videoPlaying());

  // Lane 2's clip is prepared by now and played: no timeline load is pending.
  ASSERT_TRUE(framesUntil([&] { return rig.store.positionSeconds() >= 0.7; }));
  // The position is past 0.7 s, inside lane 2's clip, which runs from 0.5 s to 1.0 s. Taking over
  // must end the run and unlock the controls at once, without waiting for another frame.
  rig.store.takeOver();
  EXPECT_FALSE(rig.store.active());
  EXPECT_FALSE(rig.bridge->bridge().controlsLocked());
  EXPECT_EQ(
      rig.store.status(),
      QStringLiteral("Live controls have taken over. Timeline audio is no longer scheduled.") +
          kHeldFrame);
}

TEST_F(TimelineStoreRealRun, AStopBeforeTheEndSaysStoppedAndARefusedStartSaysWhy) {
  useSet(false);
  rig.store.startAutomaticPlayback(2, false);
  ASSERT_TRUE(framesUntil([&] { return rig.store.positionSeconds() >= 0.2; }));
  // Stops the run behind the store's back before the 1 s set is over. The store must notice that
  // the run has ended and also tell this from reaching the end, as the two messages differ.
  rig.bridge->stopNativeSet();
  ASSERT_TRUE(framesUntil([&] { return !rig.store.active(); }));
  EXPECT_EQ(rig.store.status(), QStringLiteral("Automatic playback stopped") + kLiveAvailable);

  // Manual mode is what makes the next start be refused.
  rig.store.setPlaybackMode(SetDocumentModel::Mode::manual);
  rig.store.startAutomaticPlayback(2, false);
  std::string refusal;
  QByteArray bytes;
  ASSERT_TRUE(rig.store.encodeDocument(bytes));
  // Asks the bridge directly with the same encoded document, to get its own words for the refusal.
  // The store must have passed on that text and not one of its own.
  ASSERT_FALSE(rig.bridge->startNativeSetText(bytes.toStdString(), 2, 0, &refusal));
  EXPECT_EQ(rig.store.status(), QString::fromStdString(refusal));
  EXPECT_FALSE(rig.store.active());
}

// A library MP3 carries an encoder delay that FFmpeg's container length
// counts and the deck's decoder drops: the import measures what the deck
// decodes, and the clip plays to its end.
TEST_F(TimelineStoreRealRun, ALibraryMp3PlaysInAnAutomaticSet) {
  const std::filesystem::path mp3 = dir / "t.mp3";
  ASSERT_TRUE(
      runQuietly("ffmpeg -nostdin -y -f lavfi -i sine=sample_rate=44100:duration=1 "
                 "-c:a libmp3lame -b:a 128k '" +
                 mp3.string() + "'"));
  BridgeTrack track;
  track.title = "T";
  track.filePath = mp3.string();
  track.durationSeconds = 1.0;
  rig.store.addLibraryTracks({track});
  // Drains the pool first and the event loop second, because the imported track enters the
  // document only when its result is delivered on this thread.
  utilityThreadPool().waitForDone();
  QCoreApplication::processEvents();
  ASSERT_EQ(rig.store.document().media.size(), 1);
  const double measured = rig.store.document().media[0].durationSeconds;
  platform::DecodedLength decoded;
  ASSERT_TRUE(platform::measureDecodedLength(mp3.string(), decoded).ok());
  EXPECT_EQ(measured, decoded.seconds());
  platform::MediaTrackReader probe;
  ASSERT_TRUE(probe.open(mp3.string()).ok() && probe.selectTrack(platform::MediaKind::audio));
  EXPECT_LT(measured, probe.info().fileDurationSeconds) << "the encoder delay is not counted";
  // The set is made exactly as long as the measured clip, so the run has to play the file to its
  // last decoded sample to finish. A length that counted the encoder delay would ask for sound the
  // decoder does not deliver.
  rig.store.updateDocument([&](SetDocumentModel& set) {
    set.durationSeconds = measured;
    set.playbackMode = SetDocumentModel::Mode::automatic;
  });
  rig.store.startAutomaticPlayback(2, false);
  // A refused start would leave the store inactive and the wait below would pass at once, so this
  // is asserted first and the status is printed as the reason.
  ASSERT_TRUE(rig.store.active()) << rig.store.status().toStdString();
  ASSERT_TRUE(framesUntil([&] { return !rig.store.active(); }));
  EXPECT_EQ(rig.store.status(), QStringLiteral("Automatic playback finished") + kLiveAvailable);
}

}  // namespace
}  // namespace zel::test
