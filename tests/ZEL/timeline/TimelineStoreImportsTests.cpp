/*
 * Checks how a timeline store turns chosen files and library tracks into media items, clips and
 * lanes. The first tests hand ready-made items to a fake store, so placement, lane choice, limits
 * and undo are decided without touching a file. The later ones use a real store: a panel answer or
 * library track starts a reading on the thread pool, the result returns through the event loop,
 * and only then does the document change. Those tests must drain the pool before they process
 * events, or they would look at the document too early.
 */
#include <gtest/gtest.h>

#include <QFileDialog>
#include <cmath>
#include <limits>

#include "ZEL/set/CancellableUtilityTask.h"
#include "ZEL/set/MediaFixtures.h"
#include "ZEL/set/SetCheck.h"
#include "ZEL/timeline/TimelineStoreRig.h"
#include "ZEL/video/ContainerClips.h"
#include "platform/media/AudioFileReader.h"

namespace zel::test {
namespace {

using Kind = SetDocumentModel::Kind;

// Path and title are the same for every item, so tests tell items apart by id, length or position.
// The default tempo of 0 is an unset one: such audio is laid out at the tempo of the set, 120 BPM
// in these tests, or two beats a second.
SetDocumentModel::Media item(double seconds, Kind kind = Kind::audio, double bpm = 0) {
  return SetDocumentModel::Media(QStringLiteral("/music/x"), QStringLiteral("X"), seconds, bpm,
                                 kind);
}

TEST(TimelineStoreImports, LanesAreNumberedByKindAndCappedAt256) {
  FakeStore rig;
  // The starting set already holds two audio lanes and one video lane. Numbers count within a
  // kind, so the fourth lane overall is "Audio 3", and the next video lane is "Video 2".
  rig.store.addLane(false);
  const SetDocumentModel& document = rig.store.document();
  EXPECT_EQ(document.lanes.last().name, QStringLiteral("Audio 3"));
  EXPECT_EQ(rig.store.selectedLane(), document.lanes.last().id);
  rig.store.addLane(true);
  EXPECT_EQ(rig.store.document().lanes.last().name, QStringLiteral("Video 2"));
  // Fills the set directly up to the limit, so that the next call to addLane is the first one to
  // meet it. The refusal must leave the count at 256 and give its reason in the status.
  rig.store.updateDocument([](SetDocumentModel& d) {
    while (d.lanes.size() < 256)
      d.lanes.append(SetDocumentModel::Lane(QStringLiteral("L"), Kind::audio));
  });
  rig.store.addLane(false);
  EXPECT_EQ(rig.store.document().lanes.size(), 256);
  EXPECT_EQ(rig.store.status(), QStringLiteral("A set supports up to 256 lanes."));
}

// MIDI notes and subtitles are filed under audio types by the system, but
// are no sound a lane can play.
TEST(TimelineStoreImports, AudioPanelOffersOnlyWhatTheDecoderReads) {
  FakeStore rig;
  QStringList filters;
  // The chooser stands where the dialog would open. It copies the name filters out, then returns
  // no value, which is a cancelled panel, so nothing is imported.
  rig.store.setPanelChooser([&filters](QFileDialog& panel) {
    filters = panel.nameFilters();
    return std::optional<QStringList>();
  });
  rig.store.addMediaFiles(false);
  // The assertion must stop the test here, because the loops below index the first filter. All
  // sound patterns share that one filter string.
  ASSERT_EQ(filters.size(), 1);
  for (const char* foreign : {"*.mid", "*.kar", "*.ass"}) {
    EXPECT_FALSE(filters[0].contains(QLatin1String(foreign))) << foreign;
  }
  for (const char* sound : {"*.wav", "*.mp3", "*.flac", "*.m4a"}) {
    EXPECT_TRUE(filters[0].contains(QLatin1String(sound))) << sound;
  }
}

TEST(TimelineStoreImports, ABatchLinesUpEndToEndAndIsOneUndoStep) {
  FakeStore rig;
  // With no lane left, the import has to make one itself, and it is named plain "Audio" without a
  // number.
  rig.store.updateDocument([](SetDocumentModel& d) { d.lanes.clear(); });
  // At 120 BPM the 30 s item fills beats 0 to 60 and the 60 s item beats 60 to 180. The oversized
  // third item takes up no room, so the 15 s item starts at 180 and no gap is left.
  rig.store.insertImportedMedia({item(30), item(60), item(700000), item(15)});
  const SetDocumentModel& document = rig.store.document();
  ASSERT_EQ(document.lanes.size(), 1);
  EXPECT_EQ(document.lanes[0].name, QStringLiteral("Audio"));
  ASSERT_EQ(document.clips.size(), 3);  // the 700,000 s item is left out
  EXPECT_EQ(document.media.size(), 3);
  EXPECT_EQ(document.clips[0].startBeat, 0);
  EXPECT_EQ(document.clips[1].startBeat, 60);
  EXPECT_EQ(document.clips[2].startBeat, 180);
  EXPECT_EQ(document.clips[2].sourceOutSeconds, 15);
  // The selection ends on the last clip placed, not on the first of the batch.
  EXPECT_EQ(rig.store.selection(), document.clips[2].id);
  // A single undo has to take back the clips and also the lane made for them. It stops at the
  // cleared set, so the earlier removal of the lanes is not undone with it.
  rig.store.undo();
  EXPECT_TRUE(rig.store.document().clips.isEmpty());
  EXPECT_TRUE(rig.store.document().lanes.isEmpty());
}

TEST(TimelineStoreImports, TheNextItemStartsWhereTheLanesLastClipEnds) {
  struct Case {
    Kind kind;
    double expected;
  };
  // The existing clip starts at beat 8 and plays 30 s of a 128 BPM source. Audio counts in its own
  // tempo: 30 * 128 / 60 = 64 beats, which ends at 72. Video ignores that tempo and uses the set's
  // 120 BPM: 60 beats, which ends at 68.
  for (const Case& c : {Case{Kind::audio, 72}, Case{Kind::video, 68}}) {
    FakeStore rig;
    rig.store.updateDocument([&c](SetDocumentModel& d) {
      d.lanes = {SetDocumentModel::Lane(QStringLiteral("Lane"), c.kind)};
      const SetDocumentModel::Media media = item(60, c.kind, 128);
      d.media = {media};
      // The clip uses 30 s of a 60 s source, so a store that took the media length instead of the
      // trimmed length would place the next item too late.
      d.clips = {SetDocumentModel::Clip(media.id, d.lanes[0].id, 8, 0, 30)};
    });
    rig.store.insertImportedMedia({item(10, c.kind)});
    EXPECT_EQ(rig.store.document().clips.last().startBeat, c.expected);
  }
}

TEST(TimelineStoreImports, ItemsGoToTheSelectedLaneOfTheirKindElseTheFirst) {
  FakeStore rig;
  rig.store.addLane(false);  // "Audio 3", selected
  // Taken as a copy, because the lane ids are needed after later imports have changed the store's
  // document. Index 0 is the first audio lane, 2 the video lane and 3 the lane just added.
  const SetDocumentModel lanes = rig.store.document();
  rig.store.insertImportedMedia({item(10)});
  EXPECT_EQ(rig.store.document().clips.last().laneId, lanes.lanes[3].id);
  // Selecting a lane of the other kind sends audio back to the first audio lane. The lane that
  // took the previous audio item is not remembered.
  rig.store.setSelectedLane(lanes.lanes[2].id);  // the video lane
  rig.store.insertImportedMedia({item(10)});
  EXPECT_EQ(rig.store.document().clips.last().laneId, lanes.lanes[0].id);
  rig.store.insertImportedMedia({item(10, Kind::video)});
  EXPECT_EQ(rig.store.document().clips.last().laneId, lanes.lanes[2].id);
  EXPECT_EQ(rig.store.selectedLane(), lanes.lanes[2].id);
}

TEST(TimelineStoreImports, TheTenThousandLimitsTakeWhatFits) {
  FakeStore rig;
  // One free media place is left, so only the first of the three items fits and it brings exactly
  // one clip. The batch is cut short and not refused as a whole.
  rig.store.updateDocument([](SetDocumentModel& d) {
    for (int i = 0; i < 9999; ++i) d.media.append(item(1));
  });
  rig.store.insertImportedMedia({item(1), item(2), item(3)});
  EXPECT_EQ(rig.store.document().media.size(), 10000);
  EXPECT_EQ(rig.store.document().clips.size(), 1);
  // Kept for the last check: an import that was cut short must not report the same thing as one
  // that was refused entirely.
  const QString status = rig.store.status();
  // Frees one media place again, so that the refusal below comes from the clip limit alone. Either
  // limit is enough to stop an import.
  rig.store.updateDocument([](SetDocumentModel& d) { d.media.removeLast(); });
  rig.store.updateDocument([](SetDocumentModel& d) {
    while (d.clips.size() < 10000) d.clips.append(d.clips.first());
  });
  // A full copy, not a reference, since the comparison must show that the refused import changed
  // nothing at all.
  const SetDocumentModel full = rig.store.document();
  rig.store.insertImportedMedia({item(1)});
  EXPECT_EQ(rig.store.document(), full);
  EXPECT_EQ(rig.store.status(),
            QStringLiteral("A set supports up to 10,000 media items and clips."));
  EXPECT_NE(status, rig.store.status());
}

TEST(TimelineStoreImports, RemovingTheSelectedClipTakesItsOrphanedMedia) {
  FakeStore rig;
  // With nothing selected the call does nothing, and it must not leave an empty undo step behind.
  rig.store.removeSelectedClip();
  EXPECT_FALSE(rig.store.canUndo());
  // Two clips on different lanes share one media item and no clip uses the other. Removing c1 must
  // keep the shared item for c2, while the unused item is dropped in the same step.
  rig.store.updateDocument([](SetDocumentModel& d) {
    const SetDocumentModel::Media shared = item(60), unused = item(60);
    d.media = {shared, unused};
    d.clips = {SetDocumentModel::Clip(shared.id, d.lanes[0].id, 0, 0, 10, QStringLiteral("c1")),
               SetDocumentModel::Clip(shared.id, d.lanes[1].id, 0, 0, 10, QStringLiteral("c2"))};
  });
  const QString lane = rig.store.document().lanes[0].id;
  rig.store.setSelectedLane(lane);
  rig.store.setSelection(QStringLiteral("c1"));
  rig.store.removeSelectedClip();
  const SetDocumentModel& document = rig.store.document();
  ASSERT_EQ(document.clips.size(), 1);
  ASSERT_EQ(document.media.size(), 1);  // the shared one stays, the unused one goes
  EXPECT_EQ(document.media[0].id, document.clips[0].mediaId);
  // The clip selection is emptied because its clip is gone, but the lane selection survives, so
  // the next import still goes to the same lane.
  EXPECT_FALSE(rig.store.selection());
  EXPECT_EQ(rig.store.selectedLane(), lane);
}

// Readings of real files made by FFmpeg, on the real bridge.
class TimelineStoreReading : public testing::Test {
 protected:
  // An empty path from sharedMedia means that the file could not be made. The tests are then
  // skipped instead of failing on a machine without a working ffmpeg.
  void SetUp() override {
    for (const char* name :
         {"tone.wav", "cbr.mp3", "tone.flac", "clip25.mp4", "clip60.mp4", "novideo.mp4"}) {
      if (sharedMedia(name).empty()) GTEST_SKIP() << "ffmpeg could not make " << name;
    }
  }
  static QString media(const char* name) { return QString::fromStdString(sharedMedia(name)); }
  // The reading's result is back on the main thread and its autosave written.
  void finishReading() {
    // The order matters. The pool must be idle before events are processed, or the result may not
    // be queued yet; the result must be in the document before the writes are finished, or the
    // autosave would miss the import.
    utilityThreadPool().waitForDone();
    QCoreApplication::processEvents();
    rig.finishWrites();
  }
  void chooseFiles(const QStringList& files, bool video) {
    // The list is captured by value because the store keeps the chooser after this function has
    // returned. The dialog is ignored, so its filters do not limit which files a test can pass.
    rig.store.setPanelChooser([files](QFileDialog&) { return std::optional(files); });
    rig.store.addMediaFiles(video);
  }
  // The library's length is what the library claims and may differ from the file on purpose; tests
  // use that to see which of the two lengths wins.
  static BridgeTrack track(const QString& path, double librarySeconds, double bpm = 0) {
    BridgeTrack track;
    track.filePath = path.toStdString();
    track.title = "Track";
    track.durationSeconds = librarySeconds;
    track.bpm = bpm;
    return track;
  }
  RealStore rig;
};

TEST_F(TimelineStoreReading, ChosenFilesAreMeasuredAndLinedUpOnOneNewLane) {
  rig.store.updateDocument([](SetDocumentModel& d) { d.lanes.clear(); });
  chooseFiles({media("tone.wav"), media("cbr.mp3"), media("tone.flac")}, false);
  // The result can arrive only when events are processed, so the busy state and its message can be
  // checked here without racing the worker.
  EXPECT_TRUE(rig.store.busy());
  EXPECT_EQ(rig.store.status(), QStringLiteral("Reading media durations…"));
  finishReading();
  EXPECT_FALSE(rig.store.busy());
  EXPECT_EQ(rig.store.status(),
            QStringLiteral("Added 3 media files. Set audio BPM in the clip inspector if unknown."));
  const SetDocumentModel& document = rig.store.document();
  ASSERT_EQ(document.lanes.size(), 1);
  EXPECT_EQ(document.lanes[0].name, QStringLiteral("Audio"));
  ASSERT_EQ(document.clips.size(), 3);
  // Titles come from the file name without its extension, so the WAV and the FLAC both become
  // "tone" and are still kept as two items.
  const QString titles[] = {QStringLiteral("tone"), QStringLiteral("cbr"), QStringLiteral("tone")};
  double start = 0;
  for (qsizetype i = 0; i < 3; ++i) {
    const SetDocumentModel::Media& item = document.media[i];
    // The length the deck decodes: an MP3's encoder delay and padding dropped.
    platform::DecodedLength decoded;
    // Measures the file again by the same route and compares exactly, not within a tolerance: the
    // stored length must be the decoder's own figure.
    ASSERT_TRUE(platform::measureDecodedLength(item.path.toStdString(), decoded).ok());
    EXPECT_EQ(item.durationSeconds, decoded.seconds());
    EXPECT_EQ(item.bpm, 0);
    EXPECT_EQ(item.title, titles[i]);
    EXPECT_EQ(document.clips[i].startBeat, start);
    EXPECT_EQ(document.clips[i].sourceOutSeconds, item.durationSeconds);
    // Seconds become beats at the tempo of the set. A file of about 2 s at 120 BPM moves the next
    // start on by about 4 beats.
    start += item.durationSeconds * document.baseBpm / 60.0;
  }
  EXPECT_EQ(rig.canonicalText().empty(), false) << "the engine takes the set";
  // A chosen path is also recorded as granted, apart from being stored in the media item.
  EXPECT_TRUE(rig.store.grantedPaths().contains(media("cbr.mp3")));
  rig.store.undo();
  EXPECT_TRUE(rig.store.document().clips.isEmpty());
}

// A fresh import of every audio format and of every container's video, as
// FFmpeg writes it and 3 s late: each video clip is as long as its pictures
// play, to a frame, and the quick check agrees with the player that every
// clip fits its file.
TEST_F(TimelineStoreReading, FreshImportsOfEveryFormatHaveTheirLengthAndCheckClean) {
  const std::vector<ContainerClip>& clips = containerClips();
  ASSERT_FALSE(clips.empty()) << "ffmpeg could not make the container clips";
  QStringList audio;
  for (const char* name :
       {"tone.wav", "tone.aiff", "tone.flac", "cbr.mp3", "tone.m4a", "tone.ogg", "tone.opus"}) {
    // The set-up checks only some of these files, so the others are asserted here. A format that
    // ffmpeg cannot write fails this test and does not skip it.
    ASSERT_FALSE(sharedMedia(name).empty()) << name;
    audio.append(media(name));
  }
  chooseFiles(audio, false);
  finishReading();
  QStringList videos;
  for (const ContainerClip& clip : clips) videos.append(QString::fromStdString(clip.path.string()));
  chooseFiles(videos, true);
  finishReading();
  const SetDocumentModel& document = rig.store.document();
  ASSERT_EQ(document.media.size(), audio.size() + videos.size());
  for (size_t i = 0; i < clips.size(); ++i) {
    // The audio files were imported first, so the video of container clip i sits behind them at
    // audio.size() + i. Half a frame of tolerance is tight enough to catch a length that is one
    // picture off.
    EXPECT_NEAR(document.media[audio.size() + qsizetype(i)].durationSeconds, kContainerClipSeconds,
                kContainerClipFrame / 2)
        << clips[i].name;
  }
  // The imported set is switched to automatic mode before it is checked, as that is the mode in
  // which the player itself must keep every clip within its file.
  rig.store.updateDocument(
      [](SetDocumentModel& d) { d.playbackMode = SetDocumentModel::Mode::automatic; });
  SetCheck::ProgressReporter reporter([](const SetCheck::Progress&) {});
  const Outcome<SetCheck::Result> checked =
      SetCheck::run(rig.store.document(), 2, false, reporter, {});
  ASSERT_TRUE(checked.ok());
  // Each issue becomes a failure of its own, so the log names what was found and not just how many
  // issues there were.
  for (const SetCheck::Issue& issue : checked.value().issues) {
    ADD_FAILURE() << issue.title.toStdString() << ": " << issue.message.toStdString();
  }
}

TEST_F(TimelineStoreReading, AMovieWithoutPictureIsNamedAndTheOthersAdded) {
  // The name ends in .mp4 but the 4096 equal bytes are no movie, so it is the content and not the
  // extension that has to turn the file away.
  const QString junk =
      QString::fromStdString(writeBytes(rig.dir / "junk.mp4", std::string(4096, '\x7f')).string());
  chooseFiles({media("clip25.mp4"), media("novideo.mp4"), media("clip60.mp4"), junk}, true);
  finishReading();
  // Unreadable files are named in the order in which they were chosen, and they do not hold back
  // the two good ones.
  EXPECT_EQ(rig.store.status(),
            QStringLiteral("Unreadable duration: novideo.mp4, junk.mp4. Other files were added."));
  const SetDocumentModel& document = rig.store.document();
  ASSERT_EQ(document.clips.size(), 2);
  EXPECT_EQ(document.media[1].kind, Kind::video);
  EXPECT_EQ(document.clips[0].laneId, document.lanes[2].id) << "the first video lane";
  EXPECT_NEAR(document.media[0].durationSeconds,
              probedTiming(sharedMedia("clip25.mp4"), "v").second, 0.05);
  // The picture-less file between the two movies leaves no gap: the second clip starts at the
  // first one's length times two, which is its end in beats at 120 BPM.
  EXPECT_EQ(document.clips[1].startBeat, document.media[0].durationSeconds * 2);
}

TEST_F(TimelineStoreReading, LibraryTracksFallBackToTheLibrarysLength) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const QString missing = QString::fromStdString((rig.dir / "gone.mp3").string());
  const QString skipped = QStringLiteral(
      "Some tracks have no readable duration/path and were skipped. Import their files to read "
      "metadata first.");
  struct Case {
    const char* name;
    std::vector<BridgeTrack> tracks;
    QList<double> placedSeconds;
    QString status;
  };
  // A readable file always wins over the library: claims of 300 s, 0 s and 9 s all become the
  // measured 2 s. Only a missing file falls back to the claim, and only if that is usable: 300 s
  // is kept, while 0 and NaN make the track be skipped. The message for skipped tracks also
  // replaces the count of the added ones.
  const Case cases[] = {
      {"an empty path",
       {track(media("tone.wav"), 300), track({}, 300), track(media("cbr.mp3"), 0)},
       {2.0, 2.0},
       skipped},
      {"missing, library 300 s",
       {track(missing, 300)},
       {300.0},
       QStringLiteral("1 track retained library-estimated durations. Relink missing sources and "
                      "verify their out trims before automatic playback.")},
      {"missing, library 0 s", {track(missing, 0)}, {}, skipped},
      {"missing, library NaN", {track(missing, nan)}, {}, skipped},
      {"no tracks", {}, {}, QStringLiteral("Added 0 tracks using measured source durations.")},
      {"measured",
       {track(media("tone.flac"), 9)},
       {2.0},
       QStringLiteral("Added 1 track using measured source durations.")},
  };
  for (const Case& c : cases) {
    // The cases share one store, so each begins with an empty set; otherwise the media count would
    // include the tracks of the case before.
    rig.store.newSet();
    rig.store.addLibraryTracks(c.tracks);
    // Busy is expected even for an empty track list, which takes the same route and ends with
    // "Added 0 tracks".
    EXPECT_TRUE(rig.store.busy()) << c.name;
    EXPECT_EQ(rig.store.status(), QStringLiteral("Reading track durations…"));
    finishReading();
    EXPECT_FALSE(rig.store.busy()) << c.name;
    EXPECT_EQ(rig.store.status().toStdString(), c.status.toStdString()) << c.name;
    const SetDocumentModel& document = rig.store.document();
    ASSERT_EQ(document.media.size(), c.placedSeconds.size()) << c.name;
    for (qsizetype i = 0; i < document.media.size(); ++i) {
      EXPECT_NEAR(document.media[i].durationSeconds, c.placedSeconds[i], 0.05) << c.name;
      EXPECT_EQ(document.media[i].kind, Kind::audio);
    }
  }
}

// A tempo that is not finite could never be written: the set would stop autosaving.
TEST_F(TimelineStoreReading, ALibraryTempoThatIsNotFiniteBecomesZero) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const QString file = media("tone.wav");
  // The negative tempo is finite but still becomes 0. The 128 shows that a usable tempo passes
  // through unchanged.
  rig.store.addLibraryTracks({track(file, 2, inf), track(file, 2, -inf), track(file, 2, nan),
                              track(file, 2, -5), track(file, 2, 128)});
  finishReading();
  const SetDocumentModel& document = rig.store.document();
  ASSERT_EQ(document.media.size(), 5);
  const double expected[] = {0, 0, 0, 0, 128};
  for (qsizetype i = 0; i < 5; ++i) EXPECT_EQ(document.media[i].bpm, expected[i]) << i;
  SetDocumentModel saved;
  // Reads the autosave back from disk, since a correct document in memory would not show that it
  // could be written.
  ASSERT_TRUE(SetDocumentModel::readJson(readWholeFile(rig.autosaveFile()), saved));
  EXPECT_EQ(saved.media.size(), 5) << "the import was autosaved";
}

TEST_F(TimelineStoreReading, AFullSetKeepsTheLimitMessageAndACalibrationDropsTheResult) {
  // The set has room for media but none for clips: 10,000 clips of one second, one starting on
  // each beat.
  rig.store.updateDocument([](SetDocumentModel& d) {
    const SetDocumentModel::Media media = item(60);
    d.media = {media};
    for (int i = 0; i < 10000; ++i)
      d.clips.append(SetDocumentModel::Clip(media.id, d.lanes[0].id, i, 0, 1));
  });
  const SetDocumentModel full = rig.store.document();
  chooseFiles({media("tone.wav")}, false);
  finishReading();
  EXPECT_EQ(rig.store.document(), full);
  // The status at the end must be the limit message and not one that claims a file was added.
  EXPECT_EQ(rig.store.status(),
            QStringLiteral("A set supports up to 10,000 media items and clips."));

  // A second store, because the first one is full and would refuse the import for another reason.
  RealStore other;
  other.store.addLibraryTracks({track(media("tone.wav"), 2)});
  int panels = 0;
  other.store.setPanelChooser([&panels](QFileDialog&) {
    ++panels;
    return std::optional<QStringList>();
  });
  // The library reading is still in flight, so this call must return before it opens a panel; the
  // counter shows whether the chooser was asked.
  other.store.addMediaFiles(false);
  EXPECT_EQ(panels, 0) << "no second reading while one runs";
  // Calibration begins after the reading was started but before its result is delivered, so the
  // check has to be made on arrival and not only at the start.
  TimelineStoreTestAccess::setCalibrationSession(other.store, true);
  const SetDocumentModel before = other.store.document();
  // finishReading also finishes the writes of the fixture's own store, so the pool and the events
  // are drained by hand for this one.
  utilityThreadPool().waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(other.store.document(), before);
  // The old progress text is still there: the late result is dropped without a report, and the
  // document stays as it was.
  EXPECT_EQ(other.store.status(), QStringLiteral("Reading track durations…"));
}

}  // namespace
}  // namespace zel::test
