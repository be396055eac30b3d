/*
 * Runs SetCheck over small sets built in memory and compares the issues, counts and progress with
 * what the sources should give. Set builds the document, Reports collects the progress, and
 * runOn() passes both to the check. The real probe and scan can be wrapped to count calls, to hold
 * one open or to request a stop from inside. Where a test needs media, ffmpeg makes it at test
 * time. The cancellation test runs the check on a second thread, so it can request the stop while
 * a probe or scan is under way.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <atomic>
#include <cmath>
#include <latch>
#include <mutex>
#include <thread>

#include "ZEL/set/CancellableUtilityTask.h"
#include "ZEL/set/MediaFixtures.h"
#include "ZEL/set/ScanGate.h"
#include "ZEL/set/SetCheck.h"

namespace zel::test {
namespace {

using Doc = SetDocumentModel;
using SetCheck::Issue;
using SetCheck::Progress;
using SetCheck::Severity;

QString text(const fs::path& path) {
  return QString::fromStdString(path.string());
}

// Every delivered progress, in order.
struct Reports {
  // Guards the list because count() is called while a check still runs on another thread. Tests
  // that read the list directly do so after the run has returned.
  std::mutex lock;
  std::vector<Progress> seen;
  // The callback keeps a pointer to this object, so a Reports must stay where it was built for as
  // long as its reporter is used. The clock stands still at 0, which leaves the throttle no
  // elapsed time to let further reports through.
  SetCheck::ProgressReporter reporter{[this](const Progress& p) {
                                        std::lock_guard held(lock);
                                        seen.push_back(p);
                                      },
                                      [] { return 0.0; }};  // only first and completing pass
  size_t count() {
    std::lock_guard held(lock);
    return seen.size();
  }
};

// The real services, counting probes and scans.
struct Counted {
  std::atomic<int> probes = 0;
  std::atomic<int> scans = 0;
  // The wrappers point back to this object, so it has to outlive the run that uses them. Each call
  // is counted before it is passed on, so a probe that fails counts too.
  SetCheck::RunServices services() {
    const SetCheck::RunServices real = SetCheck::RunServices::real();
    return {[this, real](const Doc::Media& m, const QUrl& u, const std::stop_token& s) {
              ++probes;
              return real.probe(m, u, s);
            },
            [this, real](const Doc::Media& m, const SetMediaScan::Progress& p,
                         const std::stop_token& s) {
              ++scans;
              return real.scan(m, p, s);
            }};
  }
};

// A set of an hour at 120 BPM with an audio and a video lane.
struct Set {
  Doc doc;
  QString audioLane, videoLane;
  Set() {
    doc.lanes = {Doc::Lane("Audio", Doc::Kind::audio), Doc::Lane("Video", Doc::Kind::video)};
    audioLane = doc.lanes[0].id;
    videoLane = doc.lanes[1].id;
  }
  // Returns the id so that the call can stand inside clip(). Ids are not checked for duplicates,
  // which one test uses to add the same id twice.
  QString media(const QString& path, Doc::Kind kind, const QString& id,
                const QString& title = "T") {
    doc.media.append(Doc::Media(path, title, 60, 0, kind, id));
    return id;
  }
  // The trim comes before the beat here, while Doc::Clip takes the beat first. In and out are
  // seconds in the source; the beat is the position in the set. An empty id is replaced by a new
  // one.
  void clip(const QString& mediaId, const QString& lane, double in, double out, double beat = 0,
            const QString& id = {}) {
    doc.clips.append(Doc::Clip(mediaId, lane, beat, in, out, id.isEmpty() ? Doc::newId() : id));
  }
};

// By default the real services run with a token that can never be stopped.
Outcome<SetCheck::Result> runOn(
    const Doc& doc, bool deep, Reports& reports,
    const SetCheck::RunServices& services = SetCheck::RunServices::real(),
    std::stop_token stop = {}) {
  return SetCheck::run(doc, 1, deep, reports.reporter, stop, services);
}

// The pointer leads into the given list, so the result that owns the list must stay alive while it
// is used. Null means there is no issue with that id.
const Issue* findIssue(const QList<Issue>& issues, const QString& id) {
  for (const Issue& issue : issues) {
    if (issue.id == id) return &issue;
  }
  return nullptr;
}

TEST(SetCheckRun, ASetWithoutMediaReportsZeroOfZeroOnce) {
  Reports reports;
  Counted counted;
  const Doc empty;
  const auto result = runOn(empty, true, reports, counted.services());
  ASSERT_TRUE(result.ok());
  // With no sources to look at, a full run must give just what the quick check gives once
  // finalized.
  EXPECT_EQ(result.value().issues, SetCheck::finalize(SetCheck::quickCheck(empty, 1)));
  EXPECT_EQ(result.value().checkedMediaCount, 0);
  EXPECT_EQ(result.value().decodedMediaCount, 0);
  EXPECT_TRUE(result.value().deepScan);
  ASSERT_EQ(reports.seen.size(), 1u);
  EXPECT_EQ(reports.seen[0].totalFiles, 0);
  EXPECT_EQ(reports.seen[0].sourceTitle, QString());
  EXPECT_EQ(counted.probes, 0);
}

TEST(SetCheckRun, EachSourceFileIsProbedAndDecodedOnce) {
  Set set;
  const QString tone = text(sharedMedia("tone.wav"));
  const QString clip = text(sharedMedia("clip25.mp4"));
  set.clip(set.media(tone, Doc::Kind::audio, "A1"), set.audioLane, 0, 1);
  set.clip(set.media(tone, Doc::Kind::audio, "A2"), set.audioLane, 0, 1, 8);
  set.media(tone, Doc::Kind::audio, "A1");  // a second record of one id: skipped
  set.clip(set.media(clip, Doc::Kind::video, "V"), set.videoLane, 0, 1);
  set.media(clip, Doc::Kind::audio, "VA");  // the movie as audio: a source file of its own
  // The deep scan holds a stored length to the decoded one: the tone's 2 s.
  for (Doc::Media& item : set.doc.media) item.durationSeconds = 2.0;
  Reports reports;
  Counted counted;
  const auto result = runOn(set.doc, true, reports, counted.services());
  ASSERT_TRUE(result.ok());
  // A source file is a path together with a kind: the tone as audio, the movie as video and the
  // movie as audio make 3 probes for five records.
  EXPECT_EQ(counted.probes, 3);
  EXPECT_EQ(counted.scans, 2);  // the movie has no audio track to scan
  // Counts records, not files: A1, A2, V and VA, with the second A1 left out. The decoded count
  // below goes by source file, since A1 and A2 share one decode.
  EXPECT_EQ(result.value().checkedMediaCount, 4);
  EXPECT_EQ(result.value().decodedMediaCount, 2);
  const Issue* noAudio = findIssue(result.value().issues, "media:VA:source");
  ASSERT_NE(noAudio, nullptr);
  // Only a notice, because no clip uses this record.
  EXPECT_EQ(noAudio->severity, Severity::notice);
  EXPECT_EQ(noAudio->message,
            QStringLiteral("Unused source. Choose a file with a readable audio track."));
  EXPECT_EQ(reports.seen.front().totalFiles, 3);
  EXPECT_EQ(reports.seen.back().completedFiles, 3);
}

TEST(SetCheckRun, RecordIssuesFollowHowTheSourceIsUsed) {
  Set set;
  set.media("", Doc::Kind::audio, "Empty");
  set.clip(set.media("music/rel.wav", Doc::Kind::audio, "Rel"), set.audioLane, 0, 1, 0, "c-rel");
  set.clip(set.media("/gone/x.wav", Doc::Kind::audio, "Lanes"), set.videoLane, 0, 1, 0, "c-lane");
  // An hour at 120 BPM is 7200 beats, so beat 1e9 lies far beyond the end. The clip before it sits
  // on a lane of the other kind. Neither counts as playable use, which turns the missing file into
  // a notice.
  set.clip("Lanes", set.audioLane, 0, 1, 1e9, "c-late");
  Reports reports;
  Counted counted;
  const auto result = runOn(set.doc, false, reports, counted.services());
  ASSERT_TRUE(result.ok());
  // Only the absolute path is probed; the empty and the relative one are turned down before that.
  EXPECT_EQ(counted.probes, 1);
  // A check without the deep scan sends no progress.
  EXPECT_TRUE(reports.seen.empty());
  const QString noPath =
      QStringLiteral("The source has no absolute file path. Reopen the set or locate this source.");
  struct Case {
    QString id;
    Severity severity;
    QString message;
    // The clip the issue points to: none for an unused source, and the first of the two clips for
    // "Lanes".
    std::optional<QString> clipID;
  };
  const Case cases[] = {
      {"media:Empty:source", Severity::notice, "Unused source. " + noPath, std::nullopt},
      {"media:Rel:source", Severity::problem, noPath, QString("c-rel")},
      {"media:Lanes:source", Severity::notice,
       "Used only outside the playable set. The source file is missing.", QString("c-lane")},
  };
  for (const Case& c : cases) {
    const Issue* found = findIssue(result.value().issues, c.id);
    ASSERT_NE(found, nullptr) << c.id.toStdString();
    EXPECT_EQ(found->severity, c.severity) << c.id.toStdString();
    EXPECT_EQ(found->message, c.message);
    EXPECT_EQ(found->clipID, c.clipID);
    EXPECT_EQ(found->title, QStringLiteral("Check source: T"));
  }
}

TEST(SetCheckRun, TrimsAreCheckedAgainstTheProbedTrack) {
  TempDir dir;
  const fs::path longTone = dir / "long.wav";
  // 184.25 seconds at 8000 Hz are exactly 1,474,000 samples, so the file can end precisely where
  // the cases below expect it.
  ASSERT_EQ(runProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=184.25:sample_rate=8000", "-ac", "1",
                        longTone.string()})
                .exitCode,
            0);
  const QString clip60 = text(sharedMedia("clip60.mp4"));
  // The end of the video and its tolerance come from the same functions the check relies on, so
  // the video cases do not depend on how ffmpeg rounds the clip's length.
  const auto probed = SetMediaRepair::sourceInfo(Doc::Media(clip60, "", 1, 0, Doc::Kind::video),
                                                 QUrl::fromLocalFile(clip60), {});
  ASSERT_TRUE(probed.ok());
  const double videoEnd = probed.value().trackEndSeconds;
  const double slack =
      SetMediaRepair::trimTolerance(Doc::Kind::video, probed.value().frameDurationSeconds);
  Set set;
  set.doc.durationSeconds = 400;  // 800 beats
  set.media(text(longTone), Doc::Kind::audio, "A");
  set.media(clip60, Doc::Kind::video, "V");
  struct Case {
    const char* clip;
    QString media, lane;
    double in, out, beat;
    std::optional<Severity> severity;  // none: the trim fits
    QString prefix;
  };
  // One hundredth of a second too much is already a problem for audio, while video may run over by
  // less than its tolerance. "tail" starts at beat 700, which is 350 s, so 50 s remain before the
  // set ends at 400 s. It plays the source from 100 to 150 s, which exists; only the saved Out at
  // 190 s does not, hence a notice. "outside" starts at beat 900, after the last beat at 800.
  const Case cases[] = {
      {"fits", "A", set.audioLane, 0, 184.25, 0, std::nullopt, ""},
      {"audio-over", "A", set.audioLane, 0, 184.26, 0, Severity::problem, ""},
      {"tail", "A", set.audioLane, 100, 190, 700, Severity::notice,
       "The part played before set end fits, but the saved audio tail does not. "},
      {"outside", "A", set.audioLane, 0, 190, 900, Severity::notice,
       "This clip is outside the playable set. "},
      {"video-within", "V", set.videoLane, 0, videoEnd + slack * 0.9, 0, std::nullopt, ""},
      {"video-over", "V", set.videoLane, 0, videoEnd + slack * 1.5, 0, Severity::problem, ""},
  };
  for (const Case& c : cases) set.clip(c.media, c.lane, c.in, c.out, c.beat, c.clip);
  Reports reports;
  const auto result = runOn(set.doc, false, reports);
  ASSERT_TRUE(result.ok());
  for (const Case& c : cases) {
    // The clip's id is part of the issue's id, so all cases can share one run and still be told
    // apart.
    const Issue* found =
        findIssue(result.value().issues, QStringLiteral("clip:%1:actual-trim").arg(c.clip));
    EXPECT_EQ(found != nullptr, c.severity.has_value()) << c.clip;
    if (!found || !c.severity) continue;
    EXPECT_EQ(found->severity, *c.severity) << c.clip;
    // A problem has no prefix, so its message must begin directly with the instruction.
    EXPECT_TRUE(found->message.startsWith(c.prefix + "Verify the source In/Out")) << c.clip;
  }
  const Issue* over = findIssue(result.value().issues, "clip:audio-over:actual-trim");
  ASSERT_NE(over, nullptr);
  EXPECT_EQ(over->message,
            QStringLiteral("Verify the source In/Out or choose the original file. Its audio "
                           "track ends at 184.250 seconds."));
  EXPECT_EQ(over->title, QStringLiteral("Source trim exceeds the file"));
  EXPECT_EQ(over->laneID, set.audioLane);
}

TEST(SetCheckRun, ADeepScanFindsAFileThatBreaksHalfWay) {
  TempDir dir;
  const fs::path cut = cutHalfWay(sharedMedia("tone.wav"), dir / "cut.wav");
  Set set;
  // The probe sees the second left; only the clip past it gets a trim issue.
  set.clip(set.media(text(cut), Doc::Kind::audio, "Cut", "Cut"), set.audioLane, 0, 0.5, 0, "fits");
  set.clip("Cut", set.audioLane, 0, 1.5, 8, "past");
  Reports reports;
  const auto result = runOn(set.doc, true, reports);
  ASSERT_TRUE(result.ok());
  // A file that breaks off does not count as decoded.
  EXPECT_EQ(result.value().decodedMediaCount, 0);
  const Issue* decode = findIssue(result.value().issues, "media:Cut:decode");
  ASSERT_NE(decode, nullptr);
  EXPECT_EQ(decode->severity, Severity::problem);
  EXPECT_EQ(decode->title, QStringLiteral("Could not fully decode: Cut"));
  // The reason at the start may be any text, but the position must have three decimals and the
  // closing sentence must match word for word.
  const QRegularExpression described(
      "^.+ Decoded through source [0-9]+\\.[0-9]{3} seconds\\. The scan covers the source's entire "
      "audio "
      "track, including portions outside this set's trims\\.$");
  EXPECT_TRUE(described.match(decode->message).hasMatch()) << decode->message.toStdString();
  EXPECT_EQ(findIssue(result.value().issues, "clip:fits:actual-trim"), nullptr);
  EXPECT_NE(findIssue(result.value().issues, "clip:past:actual-trim"), nullptr);
}

TEST(SetCheckRun, ProgressIsThrottledButFirstAndCompletingPass) {
  double now = 0;
  std::vector<int> delivered;
  // The clock is the local variable above, so each step sets the time the reporter sees.
  SetCheck::ProgressReporter reporter(
      [&](const Progress& p) { delivered.push_back(p.completedFiles); }, [&] { return now; });
  struct Step {
    double at;
    int completed;
  };
  // Times in binary fractions, so each difference is exact.
  for (const Step& s : {Step{0, 0}, Step{0.125, 1}, Step{0.25, 1}, Step{0.375, 2}, Step{0.4375, 4},
                        Step{NAN, 3}, Step{0.75, 3}}) {
    now = s.at;
    reporter.report(Progress{s.completed, 4, {}, 0, 0});
  }
  // 0.125 is too soon after the first report and is dropped, 0.25 passes, and 0.375 is too soon
  // again. 4 of 4 at 0.4375 comes just as soon but passes because it completes the run. Of the two
  // reports with 3, one of them timed NaN, only one gets through.
  EXPECT_EQ(delivered, (std::vector<int>{0, 1, 4, 3}));
}

// A probe or scan that holds until released or cancelled.
struct Latch {
  // Counts a single entry, so one Latch serves one hold(); a std::latch must not be counted below
  // zero.
  std::latch entered{1};
  std::atomic<bool> released = false;
  template <typename T>
  T hold(const std::stop_token& stop, T value) {
    entered.count_down();
    while (!released && !stop.stop_requested())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A stop wins over the value, although the value was ready before the wait began.
    if (stop.stop_requested()) return TaskError::cancellation();
    return value;
  }
};

TEST(SetCheckRunThreaded, CancellationEndsTheRunAtEveryPoint) {
  const QString tone = text(sharedMedia("tone.wav"));
  Set set;
  set.clip(set.media(tone, Doc::Kind::audio, "A"), set.audioLane, 0, 1);
  // The same file under a second kind is a second source, which gives the loop at the end two
  // probes to stop after.
  set.clip(set.media(tone, Doc::Kind::video, "B"), set.videoLane, 0, 1);
  struct Case {
    const char* point;
    bool holdProbe;  // else the scan holds
    bool holdGate;   // the scan waits behind another holder of the gate
  };
  for (const Case& c :
       {Case{"probe", true, false}, Case{"decode", false, false}, Case{"gate", false, true}}) {
    SCOPED_TRACE(c.point);
    Latch latch;
    const SetCheck::RunServices real = SetCheck::RunServices::real();
    const SetCheck::RunServices held{
        [&](const Doc::Media& m, const QUrl& u, const std::stop_token& s) {
          // The real probe has finished by the time hold() is entered, because its result is an
          // argument. The cancellation therefore has to discard a finished answer.
          return c.holdProbe ? latch.hold(s, real.probe(m, u, s)) : real.probe(m, u, s);
        },
        [&](const Doc::Media& m, const SetMediaScan::Progress& p,
            const std::stop_token& s) -> Done {
          // Signals before the real scan is called, since that call then waits for the gate and
          // cannot signal from there.
          if (c.holdGate) latch.entered.count_down();
          return c.holdProbe || c.holdGate ? real.scan(m, p, s)
                                           : latch.hold(s, Done(std::monostate{}));
        }};
    std::optional<uint64_t> gate;
    // Taken before the run starts, so the scan has to queue behind it. It is given back only after
    // the run has returned, which shows that a cancelled scan does not wait for its turn.
    if (c.holdGate) gate = ScanGate::shared().acquire({});
    Reports reports;
    std::stop_source stop;
    std::optional<Outcome<SetCheck::Result>> result;
    // The run blocks, so it needs its own thread. The result is written there and read here only
    // after join().
    std::thread caller([&] { result = runOn(set.doc, true, reports, held, stop.get_token()); });
    latch.entered.wait();
    // Gives the scan time to get from its signal to the actual wait at the gate, and lets reports
    // already under way arrive before they are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const size_t before = reports.count();
    stop.request_stop();
    caller.join();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->cancelled());
    // Nothing may be reported once the stop has been requested.
    EXPECT_EQ(reports.count(), before);
    if (gate) ScanGate::shared().release(*gate);
    // The services refer to locals of this loop body, so the pool's workers must be done with them
    // before the next case begins.
    EXPECT_TRUE(utilityThreadPool().waitForDone(5000));
  }

  // Between records and before finishing: the stop comes from the probe itself.
  for (int stopAt : {1, 2}) {
    std::stop_source stop;
    std::atomic<int> probes = 0;
    const SetCheck::RunServices real = SetCheck::RunServices::real();
    const SetCheck::RunServices stopping{
        [&](const Doc::Media& m, const QUrl& u, const std::stop_token& s) {
          auto probed = real.probe(m, u, s);
          // The stop comes after the real probe has succeeded, and the probe still returns its
          // normal result. The run has to notice the stop by itself.
          if (++probes == stopAt) stop.request_stop();
          return probed;
        },
        real.scan};
    Reports reports;
    const auto result = runOn(set.doc, false, reports, stopping, stop.get_token());
    EXPECT_TRUE(result.cancelled()) << stopAt;
    // With 1 the second probe must never start. With 2 both have run, and the check still has to
    // end as cancelled instead of returning its result.
    EXPECT_EQ(probes, stopAt);
  }
}

}  // namespace
}  // namespace zel::test
