/*
 * Exercises the editing side of the set document: snapping beats, labelling positions, dragging
 * clips, choosing video for the preview and preparing media paths for saving. Tables of cases run
 * against small documents, which setAt and the rig structs build with round tempos so that beats
 * and seconds convert easily. The saving tests need real folders and symbolic links, because the
 * result depends on where a path leads as well as on how it is written.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QUrl>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "ZEL/set/SetDocumentModel.h"
#include "support/TestFolders.h"

namespace zel::test {
namespace {

using Doc = SetDocumentModel;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Changes only tempo and length; the rest, including the lane that DragRig relies on, comes from a
// default document.
Doc setAt(double bpm, double seconds) {
  Doc doc;
  doc.baseBpm = bpm;
  doc.durationSeconds = seconds;
  return doc;
}

TEST(SetDocumentModelEditing, ClampedBeatKeepsTheEndUnsnappedAndRoundsHalvesAway) {
  const Doc doc = setAt(120, 3601);  // 7202 beats
  struct Case {
    double beat;
    double snap;
    std::optional<double> expected;
  };
  // The set ends at beat 7202, which is no multiple of 4, yet a beat at or past the end gives 7202
  // itself. Snapping happens before the upper limit: 7201 with snap 7 rounds to 7203 and is
  // brought back to 7202. A negative or infinite snap counts as no snap, while a beat that is not
  // finite has no result.
  const Case cases[] = {
      {7202, 4, 7202},
      {9000, 4, 7202},
      {-3, 0, 0},
      {10.5, 1, 11},
      {-0.4, 1, 0},
      {-10.5, 1, 0},
      {7201, 7, 7202},
      {7199, 4, 7200},
      {3, -1, 3},
      {3.3, kInf, 3.3},
      {kNaN, 0, std::nullopt},
      {kInf, 0, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(doc.clampedBeat(c.beat, c.snap), c.expected) << c.beat << " snap " << c.snap;
  // The last document has a finite tempo and length, but their product overflows to infinity, so
  // it has no usable end either.
  for (const Doc& bad :
       {setAt(0, 3600), setAt(-1, 3600), setAt(120, 0), setAt(kNaN, 3600), setAt(1e300, 1e300)}) {
    EXPECT_EQ(bad.clampedBeat(10, 0), std::nullopt);
  }
}

TEST(SetDocumentModelEditing, BarAndTimeLabels) {
  struct Case {
    double bpm;
    int64_t beat;
    const char* bar;
    const char* time;
  };
  // A bar has four beats: beat 8 opens bar 3 and, at 120 BPM, lies at 4 s. Time is cut down to
  // whole seconds, so beat 7199 at 3599.5 s reads 59:59. Negative beats count as 0, and an
  // unusable tempo resets both labels. With 1e-300 BPM the tempo is valid but the time is far too
  // large. The largest beat shows that adding 1 for the bar must not overflow.
  const Case cases[] = {
      {120, 0, "Bar 1", "0:00"},
      {120, 8, "Bar 3", "0:04"},
      {120, 7200, "Bar 1801", "1:00:00"},
      {120, -5, "Bar 1", "0:00"},
      {120, 7199, "Bar 1800", "59:59"},
      {90, 1, "Bar 1", "0:00"},
      {0, 100, "Bar 1", "0:00"},
      {-120, 100, "Bar 1", "0:00"},
      {kNaN, 100, "Bar 1", "0:00"},
      {1e-300, 100, "Bar 1", "0:00"},
      {120, INT64_MAX, "Bar 2305843009213693952", "1281023894007607:45:04"},
  };
  for (const Case& c : cases) {
    const auto [bar, time] = setAt(c.bpm, 3600).barAndTimeLabel(c.beat);
    EXPECT_EQ(bar, c.bar) << c.bpm << " " << c.beat;
    EXPECT_EQ(time, c.time) << c.bpm << " " << c.beat;
  }
}

// A 120 BPM set with one audio source of 30 s and the given tempo.
struct DragRig {
  explicit DragRig(double sourceBpm = 0) {
    doc = setAt(120, 3600);
    doc.media.append(Doc::Media("/a.wav", "A", 30, sourceBpm, Doc::Kind::audio, "m"));
  }
  // Places the clip on the document's first lane, with start in beats but in and out in source
  // seconds.
  Doc::Clip clip(double start, double in, double out) const {
    return Doc::Clip("m", doc.lanes[0].id, start, in, out, "c");
  }
  Doc doc;
};

TEST(SetDocumentModelEditing, RatesAndLengths) {
  DragRig rig(128);
  const auto [beats, rate] = rig.doc.clipLengthBeats(rig.clip(0, 0, 10));
  // The rate is set tempo over source tempo, 120 / 128. At 0.9375 the 10 source seconds take about
  // 10.67 s, or 21.33 beats.
  EXPECT_DOUBLE_EQ(rate, 0.9375);
  EXPECT_DOUBLE_EQ(beats, 10 / 0.9375 * 2);
  rig.doc.media[0].bpm = 0;
  EXPECT_EQ(rig.doc.clipLengthBeats(rig.clip(0, 0, 10)).second, 1.0);
  // Video ignores its tempo: 60 BPM would give an audio source rate 2.
  rig.doc.media[0].kind = Doc::Kind::video;
  rig.doc.media[0].bpm = 60;
  EXPECT_EQ(rig.doc.clipLengthBeats(rig.clip(0, 0, 10)).second, 1.0);
  EXPECT_EQ(rig.doc.clipLengthBeats(Doc::Clip("gone", "l", 0, 0, 10)).second, 1.0);

  EXPECT_EQ(rig.doc.contentEndBeat(), 0.0);
  // At rate 1 these clips end at beats -6 and -18, and the later end is returned even though it is
  // negative.
  rig.doc.clips = {rig.clip(-8, 0, 1), rig.clip(-20, 0, 1)};
  EXPECT_EQ(rig.doc.contentEndBeat(), -6.0);  // no floor at 0

  // The first media of an id sets the rate; a clip without media runs at 1.
  rig.doc.baseBpm = 120;
  // The first entry gives rate 2, so the 10 s clip ends at beat 10. The second would give rate 0.5
  // and an end at beat 40.
  rig.doc.media = {Doc::Media("/a.wav", "A", 30, 60, Doc::Kind::audio, "m"),
                   Doc::Media("/b.wav", "B", 30, 240, Doc::Kind::audio, "m")};
  rig.doc.clips = {rig.clip(0, 0, 10), Doc::Clip("gone", "l", 4, 0, 3)};
  EXPECT_EQ(rig.doc.contentEndBeat(), 10.0);  // 10 s at twice the speed, 5 s at 120 BPM
  // Both clips ended at beat 10 before; this one now ends at 5 + 6 = 11 and decides the result
  // alone.
  rig.doc.clips[1].startBeat = 5;
  EXPECT_EQ(rig.doc.contentEndBeat(), 11.0);
}

TEST(SetDocumentModelEditing, DragsMoveAndTrimWithinTheirLimits) {
  const DragRig rig;  // 2 beats per source second
  struct Case {
    const char* what;
    Doc::Clip clip;
    // -1 drags the leading edge, 1 the trailing edge, and 0 moves the whole clip.
    int edge;
    double delta;
    double snap;
    double start;
    double in;
    double out;
  };
  // A leading trim shifts start and in together, so the remaining material stays in place: from
  // beat 3, only 1.5 s can be added on the left, taking in from 10 to 8.5. Trims leave at least
  // 0.01 s, but a clip already shorter than that is not stretched. Snapping applies to the
  // resulting edge, not to the distance: a trailing edge at beat 12 moved by 2.5 goes from 14.5 to
  // 16, which is 8 s. A distance that is not finite, or a missing source, leaves the clip
  // unchanged.
  const Case cases[] = {
      {"move left of zero", rig.clip(10, 0, 4), 0, -20, 0, 0, 0, 4},
      {"move past the limit", rig.clip(10, 0, 4), 0, 5000000, 0, 4032000, 0, 4},
      {"move snapped", rig.clip(10, 0, 4), 0, 1.3, 4, 12, 0, 4},
      {"leading far right", rig.clip(10, 2, 6), -1, 1000, 0, 10 + (4 - 0.01) * 2, 6 - 0.01, 6},
      {"leading far right, short clip", rig.clip(10, 2, 2.004), -1, 1000, 0, 10, 2, 2.004},
      {"leading far left stops at beat 0", rig.clip(3, 10, 14), -1, -1000, 0, 0, 8.5, 14},
      {"leading far left stops at source 0", rig.clip(30, 1, 5), -1, -1000, 0, 28, 0, 5},
      {"trailing far right stops at the source end", rig.clip(0, 2, 6), 1, 1000, 0, 0, 2, 30},
      {"trailing far left leaves 0.01 s", rig.clip(0, 2, 6), 1, -1000, 0, 0, 2, 2.01},
      {"trailing snapped", rig.clip(0, 0, 6), 1, 2.5, 4, 0, 0, 8},
      {"not finite", rig.clip(5, 1, 2), 0, kNaN, 0, 5, 1, 2},
      {"missing media", Doc::Clip("gone", "l", 5, 1, 2, "c"), 0, 10, 0, 5, 1, 2},
  };
  for (const Case& c : cases) {
    const Doc::Clip out = rig.doc.draggedClip(c.clip, c.edge, c.delta, c.snap);
    EXPECT_NEAR(out.startBeat, c.start, 1e-9) << c.what;
    EXPECT_NEAR(out.sourceInSeconds, c.in, 1e-9) << c.what;
    EXPECT_NEAR(out.sourceOutSeconds, c.out, 1e-9) << c.what;
    EXPECT_EQ(out.id, c.clip.id);
    EXPECT_EQ(out.mediaId, c.clip.mediaId);
  }
  // The media's length wins over the shortest trim.
  Doc shortSource = rig.doc;
  // With in at 2 the shortest trim would put out at 2.01, but the source has only 1 s, so out
  // becomes 1.0 even though that lies before in.
  shortSource.media[0].durationSeconds = 1;
  EXPECT_EQ(shortSource.draggedClip(rig.clip(0, 2, 6), 1, -1000, 0).sourceOutSeconds, 1.0);
}

// Video lanes "V1" and "V2" at 60 BPM (one beat a second) with 10 s sources.
struct PreviewRig {
  PreviewRig() {
    doc = setAt(60, 100);
    doc.lanes = {Doc::Lane("Audio", Doc::Kind::audio, "A"), Doc::Lane("V1", Doc::Kind::video, "V1"),
                 Doc::Lane("V2", Doc::Kind::video, "V2")};
    // Two sources share the id "v". The preview is expected to use the later one, "/v.mp4", unlike
    // contentEndBeat, where the first entry of an id counts.
    doc.media = {Doc::Media("/old.mp4", "Old", 10, 0, Doc::Kind::video, "v"),
                 Doc::Media("/v.mp4", "V", 10, 0, Doc::Kind::video, "v"),
                 Doc::Media("/a.wav", "Audio", 10, 0, Doc::Kind::audio, "a")};
  }
  Doc doc;
};

TEST(SetDocumentModelEditing, PreviewCandidatesComeFromTheLastVideoLaneFirst) {
  PreviewRig rig;
  // At 3 s only "first" qualifies: it began at 0 with in at 2, so its source position is 5. It
  // ends at 6 s. Clips on audio lanes or on a lane that does not exist are passed over.
  rig.doc.clips = {Doc::Clip("v", "V1", 0, 2, 8, "first"), Doc::Clip("v", "V2", 5, 0, 4, "second"),
                   Doc::Clip("a", "A", 0, 0, 10, "audio"),
                   Doc::Clip("v", "nolane", 0, 0, 10, "stray")};
  const auto [candidates, message] = rig.doc.videoPreviewCandidates(3);
  EXPECT_FALSE(message);
  ASSERT_EQ(candidates.size(), 1);
  EXPECT_EQ(candidates[0], (Doc::VideoPreviewCandidate{"first", "/v.mp4", "V", "V1", 5, 2, 8}));

  const auto both = rig.doc.videoPreviewCandidates(5).first;  // "second" starts exactly at 5
  ASSERT_EQ(both.size(), 2);
  EXPECT_EQ(both[0].clipId, "second");
  EXPECT_EQ(both[1].clipId, "first");
  EXPECT_TRUE(rig.doc.videoPreviewCandidates(4 + 5).first.size() ==
              0);  // "second" ends exactly at 9

  // The set length itself, 100 s, is already outside, as are negative times and NaN.
  for (double t : {-1.0, 100.0, kNaN})
    EXPECT_TRUE(rig.doc.videoPreviewCandidates(t).first.isEmpty()) << t;
}

TEST(SetDocumentModelEditing, OverlappingVideoInOneLaneHidesEveryCandidate) {
  PreviewRig rig;
  // At 3 s both "a" and "b" are active in V1. The clip in V2 is fine by itself, but it is withheld
  // too, and the message names the lane to repair.
  rig.doc.clips = {Doc::Clip("v", "V1", 0, 0, 10, "a"), Doc::Clip("v", "V1", 2, 0, 10, "b"),
                   Doc::Clip("v", "V2", 0, 0, 10, "c")};
  const auto [candidates, message] = rig.doc.videoPreviewCandidates(3);
  EXPECT_TRUE(candidates.isEmpty());
  EXPECT_EQ(message,
            QStringLiteral("Resolve overlapping video clips in V1 to preview this position."));
}

// Paths as the saving rules see them, inside a real temporary folder.
struct SaveRig {
  SaveRig() {
    // The temporary folder may itself be reached through a link. Resolving it first keeps that
    // link out of the expected paths, so only the two links made below matter.
    root = QString::fromStdString(std::filesystem::canonical(dir.path()).string());
    std::filesystem::create_directories(path("/Sets/My Set/Media"));
    std::filesystem::create_directories(path("/Other"));
    std::ofstream(path("/Sets/My Set/Media/a.wav")) << "a";
    std::ofstream(path("/Other/b.wav")) << "b";
    std::filesystem::create_symlink(path("/Other/b.wav"), path("/Sets/My Set/Media/link.wav"));
    std::filesystem::create_symlink(path("/Sets"), path("/SetsLink"));
  }
  std::string path(const char* inside) const { return (root + inside).toStdString(); }
  QString mediaPath(const char* inside) const { return root + inside; }

  // Prepares a document with one source for saving under the given set file and returns the path
  // that would be written, or no value when saving is refused.
  std::optional<QString> saved(const QString& mediaPath,
                               const char* setFile = "/Sets/My Set/Show.rodudiv") const {
    Doc doc;
    doc.media = {Doc::Media(mediaPath, "T", 1, 0, Doc::Kind::audio, "m")};
    const auto prepared = doc.preparedForSaving(QUrl::fromLocalFile(root + setFile));
    if (!prepared) return std::nullopt;
    EXPECT_EQ(doc.media[0].path, mediaPath);  // the document itself stays
    return prepared->media[0].path;
  }

  TempDir dir;
  QString root;
};

TEST(SetDocumentModelEditing, SavingMakesPathsInsideTheSetFolderRelative) {
  const SaveRig rig;
  struct Case {
    const char* what;
    QString path;
    QString expected;
  };
  // A path becomes relative only if it lies in the set folder both as written and after links are
  // followed. So link.wav stays absolute because it leads to Other, and the SetsLink path stays
  // absolute because its text does not begin with the set folder. Dots are resolved first, and the
  // file need not exist. A path that would leave a colon in the relative part, or nothing at all,
  // is kept whole.
  const Case cases[] = {
      {"inside", rig.mediaPath("/Sets/My Set/Media/a.wav"), "Media/a.wav"},
      {"inside, written with dots", rig.mediaPath("/Sets/My Set/x/../Media/./a.wav"),
       "Media/a.wav"},
      {"missing file inside", rig.mediaPath("/Sets/My Set/Gone/b.wav"), "Gone/b.wav"},
      {"outside", rig.mediaPath("/Other/b.wav"), rig.mediaPath("/Other/b.wav")},
      {"link inside pointing outside", rig.mediaPath("/Sets/My Set/Media/link.wav"),
       rig.mediaPath("/Sets/My Set/Media/link.wav")},
      {"inside a link to the folder", rig.mediaPath("/SetsLink/My Set/Media/a.wav"),
       rig.mediaPath("/SetsLink/My Set/Media/a.wav")},
      {"drive path", "D:/Music/a.wav", "D:/Music/a.wav"},
      {"colon inside", rig.mediaPath("/Sets/My Set/a:b.wav"),
       rig.mediaPath("/Sets/My Set/a:b.wav")},
      {"the folder itself", rig.mediaPath("/Sets/My Set"), rig.mediaPath("/Sets/My Set")},
  };
  for (const Case& c : cases) EXPECT_EQ(rig.saved(c.path), c.expected) << c.what;
  // The set file reached through a link to its folder: the written paths decide.
  EXPECT_EQ(rig.saved(rig.mediaPath("/Sets/My Set/Media/a.wav"), "/SetsLink/My Set/Show.rodudiv"),
            rig.mediaPath("/Sets/My Set/Media/a.wav"));
  EXPECT_EQ(
      rig.saved(rig.mediaPath("/SetsLink/My Set/Media/a.wav"), "/SetsLink/My Set/Show.rodudiv"),
      "Media/a.wav");
}

TEST(SetDocumentModelEditing, SavingRefusesRelativePathsAndLocationsThatAreNoFile) {
  const SaveRig rig;
  struct Case {
    QString mediaPath;
    QUrl location;
    const char* error;
  };
  // Relative and empty media paths are refused, and so is a location that is not a local file, be
  // it a web address or an empty URL.
  const Case cases[] = {
      {"Media/a.wav", QUrl::fromLocalFile(rig.root + "/Sets/Show.rodudiv"),
       "Reopen the set or locate its unresolved media before saving."},
      {"", QUrl::fromLocalFile(rig.root + "/Sets/Show.rodudiv"),
       "Reopen the set or locate its unresolved media before saving."},
      {"/a.wav", QUrl("https://example.com/Show.rodudiv"), "Choose a local file for this set."},
      {"/a.wav", QUrl(), "Choose a local file for this set."},
  };
  for (const Case& c : cases) {
    Doc doc;
    // The first source is valid, so the refusal shows that one unresolved source is enough to stop
    // the whole save.
    doc.media = {Doc::Media("/ok.wav", "T", 1, 0, Doc::Kind::audio),
                 Doc::Media(c.mediaPath, "T", 1, 0, Doc::Kind::audio)};
    Doc::SavePathError error;
    EXPECT_FALSE(doc.preparedForSaving(c.location, &error));
    EXPECT_EQ(error.errorDescription, QString::fromUtf8(c.error));
  }
}

TEST(SetDocumentModelEditing, ResolvedLocationCarriesMissingComponentsOver) {
  const SaveRig rig;
  // Links are followed in the part that exists, here SetsLink to Sets, and the missing New/x.wav
  // is then appended unchanged.
  EXPECT_EQ(Doc::resolvedLocation(rig.mediaPath("/SetsLink/My Set/New/x.wav")),
            rig.mediaPath("/Sets/My Set/New/x.wav"));
  EXPECT_EQ(Doc::resolvedLocation(rig.mediaPath("/Sets/My Set/Media/link.wav")),
            rig.mediaPath("/Other/b.wav"));
  // A file where a folder is expected is walked past as missing.
  EXPECT_EQ(Doc::resolvedLocation(rig.mediaPath("/Other/b.wav/x")),
            rig.mediaPath("/Other/b.wav/x"));
  EXPECT_EQ(Doc::resolvedLocation("/"), "/");
}

}  // namespace
}  // namespace zel::test
