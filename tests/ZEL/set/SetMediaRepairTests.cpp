/*
 * Covers the steps that lead from a broken source to a checked replacement: finding out why a path
 * is unusable, probing a chosen file for its track timing, and verifying that the timing covers
 * the clips that use the source. Probing and verification are tested apart, so the limits can be
 * checked with made-up numbers while the probe runs on real media and is compared with ffprobe.
 * The last test runs the whole chain through replacement(), which starts from a media id. Failures
 * are compared by their full sentence, so changing a message means changing it here too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "ZEL/set/MediaFixtures.h"
#include "ZEL/set/SetMediaRepair.h"
#include "support/TestFolders.h"

namespace zel::test {
namespace {

namespace Repair = SetMediaRepair;
using Doc = SetDocumentModel;
using Kind = Doc::Kind;

// Used as an unknown frame length, a bad frame rate and a bad trim. Comparisons such as < and >=
// with NaN are false, so a check that only looks for in >= out would let it pass.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

QString text(const fs::path& path) {
  return QString::fromStdString(path.string());
}

QUrl fileUrl(const fs::path& path) {
  return QUrl::fromLocalFile(text(path));
}

// The reason is optional and absent for a good file; the word "usable" fills that gap so one table
// can hold both outcomes.
QString reasonText(const QString& path) {
  return Repair::unavailableReason(path).value_or(QStringLiteral("usable"));
}

TEST(SetMediaRepair, UnavailableReasonFollowsLinksAndTellsWhy) {
  TempDir dir;
  openToOthers(dir.path());
  writeBytes(dir / "song.wav", "RIFF");
  fs::create_symlink(dir / "song.wav", dir / "link.wav");
  fs::create_symlink(dir / "gone.wav", dir / "dangling.wav");
  fs::create_directory(dir / "folder");
  // Opening a pipe for reading normally waits for a writer, so a check that opened the path before
  // looking at its type could hang here.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  writeBytes(dir / "locked.wav", "RIFF");
  ::chmod((dir / "locked.wav").c_str(), 0);
  struct Case {
    QString path;
    QString reason;
  };
  // Links are followed: a dangling one counts as missing, and one that leads to a good file is
  // usable. A relative path is refused before any file is looked at, since it would depend on the
  // working directory. A path with .. in it is accepted as long as it is absolute.
  const Case cases[] = {
      {"", "The source has no absolute file path."},
      {"Music/song.wav", "The source has no absolute file path."},
      {text(dir / "missing.wav"), "The source file is missing."},
      {text(dir / "dangling.wav"), "The source file is missing."},
      {text(dir / "folder"), "The source is not a regular file."},
      {text(dir / "fifo"), "The source is not a regular file."},
      {text(dir / "song.wav"), "usable"},
      {text(dir / "link.wav"), "usable"},
      {text(dir / "folder/../song.wav"), "usable"},
  };
  for (const Case& c : cases) EXPECT_EQ(reasonText(c.path), c.reason) << c.path.toStdString();
  // Kept out of the table because it needs another user: root could read the file in spite of its
  // mode 0.
  const std::string locked = (dir / "locked.wav").string();
  EXPECT_EQ(asOtherUser([&] { return reasonText(QString::fromStdString(locked)).toStdString(); }),
            "The source cannot be read.");
}

TEST(SetMediaRepair, UnavailableMediaListsInDocumentOrderAndStopsWhenCancelled) {
  TempDir dir;
  writeBytes(dir / "here.wav", "RIFF");
  Doc doc;
  doc.media = {Doc::Media(text(dir / "gone.wav"), "Gone", 1, 0, Kind::audio, "m1"),
               Doc::Media(text(dir / "here.wav"), "Here", 1, 0, Kind::audio, "m2"),
               Doc::Media("relative.mp4", "Rel", 1, 0, Kind::video, "m3")};
  const auto listed = Repair::unavailableMedia(doc, {});
  ASSERT_TRUE(listed.ok());
  // m2 exists and is left out. The others keep the order of the document, and each carries its
  // path as the document spells it.
  const QList<Repair::UnavailableMedia> expected = {
      {"m1", "Gone", text(dir / "gone.wav"), "The source file is missing."},
      {"m3", "Rel", "relative.mp4", "The source has no absolute file path."}};
  EXPECT_EQ(listed.value(), expected);
  std::stop_source stop;
  stop.request_stop();
  // The same document gave a list above, so the cancelled result can only come from the token.
  EXPECT_TRUE(Repair::unavailableMedia(doc, stop.get_token()).cancelled());
}

// The probe against ffprobe's reading of the same file.
struct ProbeCase {
  const char* file;
  Kind kind;
  // The expected length of one frame in seconds, or 0 for audio without a fixed frame, as in the
  // WAV and FLAC cases.
  double frameSeconds;
};

class SetMediaRepairProbe : public testing::TestWithParam<ProbeCase> {};

TEST_P(SetMediaRepairProbe, ReadsTrackTimingAsFfprobeDoes) {
  const ProbeCase& c = GetParam();
  const fs::path file = sharedMedia(c.file);
  ASSERT_FALSE(file.empty());
  const auto info =
      Repair::sourceInfo(Doc::Media(text(file), "T", 0, 0, c.kind), fileUrl(file), {});
  // An ASSERT, because reading value() below makes sense only after success.
  ASSERT_TRUE(info.ok()) << info.error().errorDescription().toStdString();
  // In clip time: from the track's start, wherever ffprobe puts it.
  const double duration = probedTiming(file, c.kind == Kind::video ? "v" : "a").second;
  // The start is 0 even if the container starts the track later, as clip times count from the
  // track and not from the file.
  EXPECT_EQ(info.value().trackStartSeconds, 0);
  EXPECT_NEAR(info.value().trackEndSeconds, duration, 1e-3);
  // For video the duration is that of the track. For audio it is checked against the nominal 2 s,
  // and the tolerance of 0.06 s leaves room for a little over two MP3 frames of about 0.026 s.
  EXPECT_NEAR(info.value().durationSeconds,
              c.kind == Kind::video ? info.value().trackEndSeconds : 2.0, 0.06);
  EXPECT_NEAR(info.value().frameDurationSeconds, c.frameSeconds, 1e-9);
}

// The frame lengths are samples per frame over the sample rate: 1152 / 44100 is about 0.0261 s for
// MP3 and 1024 / 44100 about 0.0232 s for AAC. The decimal point in 1152.0 matters, since a
// division of integers would give 0. The MP3 with cover art must probe as ordinary audio.
INSTANTIATE_TEST_SUITE_P(Files, SetMediaRepairProbe,
                         // Audio: the codec's fixed frame, where it has one.
                         testing::Values(ProbeCase{"tone.wav", Kind::audio, 0},
                                         ProbeCase{"tone.flac", Kind::audio, 0},
                                         ProbeCase{"cbr.mp3", Kind::audio, 1152.0 / 44100},
                                         ProbeCase{"vbr.mp3", Kind::audio, 1152.0 / 44100},
                                         ProbeCase{"tone.m4a", Kind::audio, 1024.0 / 44100},
                                         ProbeCase{"cover.mp3", Kind::audio, 1152.0 / 44100},
                                         ProbeCase{"clip25.mp4", Kind::video, 0.04},
                                         ProbeCase{"clip60.mp4", Kind::video, 1.0 / 60},
                                         ProbeCase{"clip120.mp4", Kind::video, 1.0 / 120}));

TEST(SetMediaRepair, ProbeRefusesWhatItCannotUse) {
  TempDir dir;
  const fs::path wav = sharedMedia("tone.wav");
  const fs::path cover = sharedMedia("cover.mp3");
  const fs::path m4a = sharedMedia("tone.m4a");
  // Stops here when a fixture is not available, instead of failing later with a message about the
  // wrong cause.
  ASSERT_FALSE(wav.empty() || cover.empty() || m4a.empty());
  writeBytes(dir / "notes.txt", "These are not media.\n");
  writeBytes(dir / "empty.mp3", "");
  struct Case {
    QUrl url;
    Kind kind;
    QString message;
  };
  // The order of the checks shows in the messages: first that the URL is local, then that a
  // regular file is there, then that it reads as media, and last that it has a track of the wanted
  // kind. A sound file is therefore good media, yet refused for a video source.
  const Case cases[] = {
      {QUrl("https://example.com/a.wav"), Kind::audio, "Choose a local source file."},
      {fileUrl(dir / "gone.wav"), Kind::audio, "The source file is missing."},
      {fileUrl(dir.path()), Kind::audio, "The source is not a regular file."},
      {fileUrl(dir / "notes.txt"), Kind::audio, "This file cannot be read as media."},
      {fileUrl(dir / "empty.mp3"), Kind::audio, "This file cannot be read as media."},
      {fileUrl(wav), Kind::video, "Choose a file with a readable video track."},
      {fileUrl(cover), Kind::video,
       "Choose a file with a readable video track."},  // cover art is no video
      {fileUrl(m4a), Kind::video, "Choose a file with a readable video track."},
  };
  for (const Case& c : cases) {
    // The media's own path is empty, so the file examined is the one named by the URL, while the
    // media supplies the kind.
    const auto info = Repair::sourceInfo(Doc::Media("", "T", 0, 0, c.kind), c.url, {});
    ASSERT_FALSE(info.ok()) << c.url.toString().toStdString();
    EXPECT_EQ(info.error().errorDescription(), c.message) << c.url.toString().toStdString();
  }
  std::stop_source stop;
  stop.request_stop();
  EXPECT_TRUE(Repair::sourceInfo(Doc::Media(), fileUrl(wav), stop.get_token()).cancelled());
}

// Damaged files never crash the probe: a value, or a sentence.
TEST(SetMediaRepair, ProbeOfDamagedFilesGivesAValueOrASentence) {
  TempDir dir;
  for (const char* name : {"tone.wav", "tone.flac", "cbr.mp3", "tone.m4a", "clip25.mp4"}) {
    const fs::path file = sharedMedia(name);
    ASSERT_FALSE(file.empty());
    const Kind kind = std::string(name).ends_with(".mp4") ? Kind::video : Kind::audio;
    // Each file is damaged in two ways, cut short and with bytes flipped, under different names so
    // the copies do not overwrite each other.
    for (const fs::path& damaged : {cutHalfWay(file, dir / ("cut-" + std::string(name))),
                                    flipBytes(file, dir / ("flipped-" + std::string(name)))}) {
      const auto info = Repair::sourceInfo(Doc::Media("", "T", 0, 0, kind), fileUrl(damaged), {});
      // Some damage still leaves readable timing, so success is allowed and its values are not
      // checked. A failure must come with a text that can be shown.
      if (!info.ok()) {
        EXPECT_FALSE(info.error().errorDescription().isEmpty()) << damaged;
      }
    }
  }
}

// Clip time counts from the track's start: a track from 0.5 s to 10.5 s is
// 10 s of clip.
TEST(SetMediaRepair, ProbeUsesTheFrameRateOrOneThirtieth) {
  platform::MediaTrackInfo track;
  track.startSeconds = 0.5;
  track.endSeconds = 10.5;
  track.fileDurationSeconds = 11;
  track.audioFrameSeconds = 1024.0 / 44100;
  // At 25 frames a second a frame lasts 1 / 25 = 0.04 s. A rate that is zero, negative or NaN
  // cannot be turned into a length and falls back to 1/30 s.
  for (const auto& [rate, frame] :
       {std::pair{25.0, 0.04}, {0.0, 1.0 / 30}, {kNaN, 1.0 / 30}, {-5.0, 1.0 / 30}}) {
    track.frameRate = rate;
    const Repair::SourceInfo video = Repair::sourceInfoOf(track, Kind::video);
    EXPECT_DOUBLE_EQ(video.frameDurationSeconds, frame) << rate;
    // A video lasts as long as its track, 10.5 - 0.5 = 10 s. The file's 11 s are not used for it.
    EXPECT_EQ(video.durationSeconds, 10);
    EXPECT_EQ(video.trackStartSeconds, 0);
    EXPECT_EQ(video.trackEndSeconds, 10);
  }
  const Repair::SourceInfo audio = Repair::sourceInfoOf(track, Kind::audio);
  // Audio takes the duration of the file, 11 s, and its frame length from the codec's frame; the
  // frame rate still set from the loop has no effect on it.
  EXPECT_EQ(audio.durationSeconds, 11);
  EXPECT_EQ(audio.frameDurationSeconds, 1024.0 / 44100);
  EXPECT_EQ(audio.trackStartSeconds, 0);
}

// Verification over probed values, without files.
TEST(SetMediaRepair, VerificationKeepsEveryClipInsideTheSource) {
  const QString cover =
      "This source does not cover every existing clip trim. Choose the original or a longer "
      "source.";
  const QString badTrim =
      "An existing source trim is invalid. Fix it before replacing this source.";
  const QString tooLong = "The source exceeds the supported seven-day duration.";
  const QString noDuration = "The source has no supported duration (maximum seven days).";
  auto video = [](double seconds, double frame) {
    // The fields are duration, track start, track end and frame length, in that order. These
    // helpers make a track that fills the whole source from 0.
    return Repair::SourceInfo{seconds, 0, seconds, frame};
  };
  auto audio = [](double seconds) { return Repair::SourceInfo{seconds, 0, seconds, 0}; };
  struct Case {
    const char* name;
    Kind kind;
    Repair::SourceInfo info;
    QList<std::pair<double, double>> trims;  // in document order
    QString message;                         // empty: accepted
    // The duration the replacement should carry: the source's own, or the largest out point where
    // a clip runs past it within the tolerance.
    double duration = 0;
  };
  const double week = Repair::kMaxDurationSeconds;
  // A video clip may overrun the track by a fraction of a frame. At 120 fps half a frame is about
  // 0.00417 s, so 10.004 passes and 10.005 fails. At 25 fps 0.01 s passes, but 0.02 s, half of
  // 0.04, is already refused. Audio gets no such allowance. The seven-day limit is applied to the
  // source and again to the result: a source of exactly a week passes, but a clip that stretches
  // it by 0.01 s does not.
  const Case cases[] = {
      {"no clips", Kind::audio, audio(30), {}, "", 30},
      {"25 fps +0.01 s", Kind::video, video(10, 0.04), {{0, 10.01}}, "", 10.01},
      {"25 fps +0.02 s", Kind::video, video(10, 0.04), {{0, 10.02}}, cover},
      {"120 fps inside half a frame", Kind::video, video(10, 1.0 / 120), {{2, 10.004}}, "", 10.004},
      {"120 fps past half a frame", Kind::video, video(10, 1.0 / 120), {{2, 10.005}}, cover},
      {"1/30 s frames allow 1/60 s", Kind::video, video(10, 1.0 / 30), {{0, 10.016}}, "", 10.016},
      {"unknown frame allows a microsecond",
       Kind::video,
       video(10, kNaN),
       {{0, 10.0000005}},
       "",
       10.0000005},
      {"audio refuses any excess", Kind::audio, audio(10), {{0, 10.000001}}, cover},
      {"audio to the end", Kind::audio, audio(10), {{9, 10}}, "", 10},
      {"clip before the track", Kind::audio, Repair::SourceInfo{10, 2, 10, 0}, {{0, 2}}, cover},
      {"exactly seven days", Kind::audio, audio(week), {{0, week}}, "", week},
      {"a video clip past seven days", Kind::video, video(week, 0.04), {{0, week + 0.01}}, tooLong},
      {"more than seven days", Kind::audio, audio(week + 1), {}, noDuration},
      {"no duration", Kind::audio, audio(0), {}, noDuration},
      {"reversed range", Kind::audio, Repair::SourceInfo{10, 5, 4, 0}, {}, noDuration},
      {"empty trim", Kind::audio, audio(10), {{3, 3}}, badTrim},
      {"negative trim", Kind::audio, audio(10), {{-1, 3}}, badTrim},
      {"NaN trim", Kind::audio, audio(10), {{0, kNaN}}, badTrim},
      {"first use decides: cover", Kind::audio, audio(10), {{0, 11}, {3, 3}}, cover},
      {"first use decides: trim", Kind::audio, audio(10), {{3, 3}, {0, 11}}, badTrim},
      {"largest out point kept",
       Kind::video,
       video(10, 0.04),
       {{0, 5}, {1, 10.01}, {2, 8}},
       "",
       10.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Doc::Media media("/Media/a/../b.mov", "B", 1, 0, c.kind, "M");
    // This clip belongs to another source and runs to 1e9 s. If verification failed to filter by
    // media id, every case meant to be accepted would fail.
    QList<Doc::Clip> clips = {Doc::Clip("other", "L", 0, 0, 1e9)};
    // Trims keep their order, because the first clip that fails decides the message: {0, 11}
    // before {3, 3} reports the cover, and the other way round reports the trim.
    for (const auto& [in, out] : c.trims) clips.append(Doc::Clip("M", "L", 0, in, out));
    const auto verified =
        Repair::verified(media, clips, c.info, QUrl::fromLocalFile("/Media/./x/../b.mov"), {});
    if (!c.message.isEmpty()) {
      ASSERT_FALSE(verified.ok());
      EXPECT_EQ(verified.error().errorDescription(), c.message);
      continue;
    }
    ASSERT_TRUE(verified.ok()) << verified.error().errorDescription().toStdString();
    // The old path stays exactly as the document has it, so it can still be matched against the
    // document. The new path is cleaned: /Media/./x/../b.mov becomes /Media/b.mov. The files do
    // not exist, so this works on the text alone.
    const Repair::Replacement expected{"M", "/Media/a/../b.mov", "/Media/b.mov", c.duration};
    EXPECT_EQ(verified.value(), expected);
  }
}

TEST(SetMediaRepair, IdsAndPathsCompareAsCanonicallyEquivalentText) {
  const QString composed = QString::fromUtf8("Caf\u00e9");
  const QString decomposed = QString::fromUtf8("Cafe\u0301");
  const Doc::Media media("/m.wav", "M", 1, 0, Kind::audio, composed);
  // The clip needs 11 s and the source has 10. Compared code unit by code unit, the two spellings
  // of the id would differ, the clip would be passed over and the source wrongly accepted.
  const QList<Doc::Clip> clips = {Doc::Clip(decomposed, "L", 0, 0, 11)};
  const auto verified =
      Repair::verified(media, clips, {10, 0, 10, 0}, QUrl::fromLocalFile("/n.wav"), {});
  EXPECT_FALSE(verified.ok());  // the decomposed id's clip is a use
  EXPECT_EQ((Repair::Replacement{composed, "/a", "/b", 1}),
            (Repair::Replacement{decomposed, "/a", "/b", 1}));
  // Equality covers the duration too, so the same paths with another duration make a different
  // replacement.
  EXPECT_NE((Repair::Replacement{composed, "/a", "/b", 1}),
            (Repair::Replacement{composed, "/a", "/b", 2}));
}

TEST(SetMediaRepair, ReplacementLooksUpTheFirstItemAndKeepsTheLinkPath) {
  TempDir dir;
  const fs::path wav = sharedMedia("tone.wav");
  ASSERT_FALSE(wav.empty());
  fs::create_directory(dir / "links");
  fs::create_symlink(wav, dir / "links/song.wav");
  Doc doc;
  // Both items have the id M. The expected old path below shows that the first one in the list is
  // taken.
  doc.media = {Doc::Media("/old/song.wav", "First", 1, 0, Kind::audio, "M"),
               Doc::Media("/old/other.wav", "Second", 1, 0, Kind::audio, "M")};
  // The trim ends at 1.5 s, inside the tone of about 2 s, so the replacement is accepted and keeps
  // the duration of the file.
  doc.clips = {Doc::Clip("M", "L", 0, 0, 1.5)};
  const QUrl viaLink = QUrl::fromLocalFile(text(dir / "links/./song.wav"));
  const auto found = Repair::replacement("M", doc, viaLink, {});
  ASSERT_TRUE(found.ok()) << found.error().errorDescription().toStdString();
  EXPECT_EQ(found.value().oldPath, "/old/song.wav");
  // The ./ is removed, but the link is not resolved to the file behind it: the set keeps the path
  // the user chose.
  EXPECT_EQ(found.value().newPath, text(dir / "links/song.wav"));
  EXPECT_NEAR(found.value().durationSeconds, 2.0, 1e-3);
  // The file is good, so the refusal comes from the id alone. This is what a caller sees when the
  // source has been removed from the set in the meantime.
  const auto gone = Repair::replacement("X", doc, viaLink, {});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().errorDescription(), "The source is no longer part of this set.");
}

}  // namespace
}  // namespace zel::test
