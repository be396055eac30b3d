// The check run: the quick check, then each distinct source file probed once
// and, for a deep scan, decoded end to end, with issues about records,
// decodes and clip trims. It runs on a utility worker and stops at every
// cancellation point with the cancellation and nothing else.

#include <QDir>
#include <QHash>
#include <QSet>
#include <chrono>

#include "ZEL/set/CancellableUtilityTask.h"
#include "ZEL/set/SetCheck.h"

namespace zel::SetCheck {
namespace {

using Doc = SetDocumentModel;
using Kind = Doc::Kind;
using SetMediaRepair::SourceInfo;

// The run's work is bounded by these numbers: limit() cuts the view down to them, while the quick
// check receives the whole document.
constexpr qsizetype kMaxRunMedia = 10000;
constexpr qsizetype kMaxRunClips = 10000;
constexpr qsizetype kMaxRunLanes = 256;

const QString kNoAbsolutePath =
    QStringLiteral("The source has no absolute file path. Reopen the set or locate this source.");

// The steady clock is unaffected by changes of the system time, so the intervals ProgressReporter
// measures cannot run backwards.
double uptimeSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The word is part of SourceKey as well as of the shown sentences, so the two kinds must keep
// different words.
QString kindWord(Kind kind) {
  return kind == Kind::video ? QStringLiteral("video") : QStringLiteral("audio");
}

// One source file: a path under one kind.
struct SourceKey {
  QString path;
  QString kind;
  friend bool operator==(const SourceKey&, const SourceKey&) = default;
};
// Hashes the same two fields that equality compares; equal keys must give equal hashes or the
// cache would probe a file again.
size_t qHash(const SourceKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.path, key.kind);
}

// What one source file's probe found.
struct Probe {
  std::optional<SourceInfo> source;  // none: `failed` holds why
  QString failed;
  // Set when a deep scan fails after a successful probe, so it can stand beside a filled `source`.
  std::optional<QString> decodeError;
};

// How a record is used inside the playable set.
struct Use {
  // The clip an issue points at: the first one inside the playable set, else the first clip of the
  // record, else none.
  std::optional<Doc::Clip> representative;
  bool outsideOnly = true;
  QString prefix;
  Severity severity = Severity::notice;
};

// State of a single run. The counters, the cache and the issue list start empty and grow as run()
// proceeds, so an instance serves one call of run().
class CheckRun {
 public:
  CheckRun(const Doc& document, int deckCount, bool deepScan, ProgressReporter& reporter,
           const RunServices& services)
      : doc_(document),
        deckCount_(deckCount),
        deep_(deepScan),
        reporter_(reporter),
        services_(services) {}

  Outcome<Result> run(const std::stop_token& stop) {
    // The quick check's issues come first in the list; the probes append theirs behind them.
    issues_ = quickCheck(doc_, deckCount_);
    if (stop.stop_requested()) return TaskError::cancellation();
    limit();
    // Needs the total that limit() has just counted.
    if (deep_) report(0, QString(), 0, 0);
    QSet<QString> examined;
    for (qsizetype i = 0; i < mediaCount_; ++i) {
      if (stop.stop_requested()) return TaskError::cancellation();
      const Doc::Media& media = doc_.media[i];
      // A repeated id is skipped because clips are looked up by id: a second pass would report the
      // same clips again under the same issue ids.
      if (examined.contains(media.id)) continue;
      examined.insert(media.id);
      // False means cancellation here. A source that fails to probe or decode becomes an issue and
      // the loop goes on.
      if (!examine(media, stop)) return TaskError::cancellation();
    }
    // Catches a stop that arrived during the last record, so a cancelled run does not return a
    // result.
    if (stop.stop_requested()) return TaskError::cancellation();
    return Result{finalize(std::move(issues_)), checked_, deep_, decoded_};
  }

 private:
  // The limited view: the first 10,000 media and clips and 256 lanes.
  void limit() {
    mediaCount_ = std::min(doc_.media.size(), kMaxRunMedia);
    const qsizetype lanes = std::min(doc_.lanes.size(), kMaxRunLanes);
    for (qsizetype i = 0; i < lanes; ++i) {
      // The first lane of an id wins, whatever later lanes with that id say.
      if (!lanes_.contains(doc_.lanes[i].id)) lanes_.insert(doc_.lanes[i].id, doc_.lanes[i].kind);
    }
    const qsizetype clips = std::min(doc_.clips.size(), kMaxRunClips);
    for (qsizetype i = 0; i < clips; ++i)
      clipsByMedia_[doc_.clips[i].mediaId].append(doc_.clips[i]);
    QSet<QString> ids;
    QSet<SourceKey> files;
    // Walks the records just as run() does, skipping repeated ids, so the completed count ends at
    // this total. Three records, two of them the same path as audio and one that path as video,
    // give a total of 2.
    for (qsizetype i = 0; i < mediaCount_; ++i) {
      const Doc::Media& media = doc_.media[i];
      if (ids.contains(media.id)) continue;
      ids.insert(media.id);
      files.insert(keyOf(media));
    }
    fileTotal_ = static_cast<int>(files.size());
  }

  static SourceKey keyOf(const Doc::Media& media) { return {media.path, kindWord(media.kind)}; }

  void report(int completed, const QString& title, double position, double duration) {
    reporter_.report(Progress{completed, fileTotal_, title, position, duration});
  }

  // A clip counts as inside when its lane is among the limited lanes, has the media's kind, and
  // position() can place the clip.
  bool inside(const Doc::Clip& clip, const Doc::Media& media) const {
    const auto lane = lanes_.constFind(clip.laneId);
    return lane != lanes_.cend() && *lane == media.kind && position(clip, media, doc_).has_value();
  }

  Use useOf(const Doc::Media& media) const {
    const QList<Doc::Clip> clips = clipsByMedia_.value(media.id);
    Use use;
    // One inside clip is enough. With clips A (outside) and B (inside), B becomes the
    // representative and the severity is problem; with A alone, A is named and the severity is
    // notice.
    for (const Doc::Clip& clip : clips) {
      if (!inside(clip, media)) continue;
      use.representative = clip;
      use.outsideOnly = false;
      break;
    }
    if (!use.representative && !clips.isEmpty()) use.representative = clips.first();
    if (clips.isEmpty()) {
      use.prefix = QStringLiteral("Unused source. ");
    } else if (use.outsideOnly) {
      use.prefix = QStringLiteral("Used only outside the playable set. ");
    }
    use.severity = use.outsideOnly ? Severity::notice : Severity::problem;
    return use;
  }

  // Probes (and for a deep scan decodes) the record's source file once per
  // run; false when cancelled.
  bool probeOnce(const Doc::Media& media, const std::stop_token& stop) {
    const SourceKey key = keyOf(media);
    // Failures are cached too, so a second record of the same file repeats the first answer
    // without touching the file.
    if (cache_.contains(key)) return true;
    // The cache holds one entry per finished file, which makes its size the completed count. The
    // current file is not in it yet.
    if (deep_) report(static_cast<int>(cache_.size()), media.title, 0, 0);
    Probe probe;
    // An empty or relative path is refused here, before a URL is built from it. It still enters
    // the cache and counts as completed.
    if (media.path.isEmpty() || !QDir::isAbsolutePath(media.path)) {
      probe.failed = kNoAbsolutePath;
    } else {
      const QUrl url = QUrl::fromLocalFile(media.path);
      const Outcome<SourceInfo> probed = runCancellableUtilityTask(
          stop, [&](std::stop_token own) { return services_.probe(media, url, own); });
      if (!probed.ok()) {
        // The stop token decides whether an error is a cancellation. A cancelled probe leaves
        // nothing in the cache and raises no issue.
        if (stop.stop_requested()) return false;
        probe.failed = probed.error().errorDescription();
      } else {
        probe.source = probed.value();
        if (deep_ && !scan(media, probe, stop)) return false;
      }
    }
    // Inserted after the scan, not before: scan() reads the cache size as the number of files
    // already done.
    cache_.insert(key, probe);
    if (deep_) report(static_cast<int>(cache_.size()), QString(), 0, 0);
    return true;
  }

  bool scan(const Doc::Media& media, Probe& probe, const std::stop_token& stop) {
    // Taken once, since the count stays the same while this file is being decoded.
    const int done = static_cast<int>(cache_.size());
    const Done scanned = services_.scan(
        media,
        [this, done, &media](double position, double duration) {
          report(done, media.title, position, duration);
        },
        stop);
    if (scanned.ok()) {
      // Counts files decoded to the end. `checked_` counts records, so it can be the larger of the
      // two when records share a file.
      ++decoded_;
      return true;
    }
    if (stop.stop_requested()) return false;
    // A failed decode is a finding about the file, not a reason to end the run, so the result is
    // still true.
    probe.decodeError = scanned.error().errorDescription();
    return true;
  }

  bool examine(const Doc::Media& media, const std::stop_token& stop) {
    const Use use = useOf(media);
    if (!probeOnce(media, stop)) return false;
    ++checked_;
    // The entry exists, because probeOnce() returned true.
    const Probe& probe = cache_[keyOf(media)];
    // Without source information there is no track end to compare with, so the trims are not
    // checked.
    if (!probe.source) {
      add(use, media, QStringLiteral(":source"), QStringLiteral("Check source: ") + media.title,
          use.prefix + probe.failed);
      return true;
    }
    // A decode error does not end the examination; the trims are still compared with what the
    // probe found.
    if (probe.decodeError) {
      add(use, media, QStringLiteral(":decode"),
          QStringLiteral("Could not fully decode: ") + media.title,
          use.prefix + *probe.decodeError +
              QStringLiteral(" The scan covers the source's entire ") + kindWord(media.kind) +
              QStringLiteral(" track, including portions outside this set's trims."));
    }
    return checkTrims(media, *probe.source, stop);
  }

  void add(const Use& use, const Doc::Media& media, const QString& suffix, QString title,
           QString message) {
    // The id joins record and finding, for example "media:M1:source", so one record can carry a
    // source or a decode issue under distinct ids.
    Issue found{QStringLiteral("media:") + media.id + suffix,
                use.severity,
                std::move(title),
                std::move(message),
                {},
                media.id,
                {}};
    if (use.representative) {
      found.clipID = use.representative->id;
      found.laneID = use.representative->laneId;
    }
    issues_.append(std::move(found));
  }

  bool checkTrims(const Doc::Media& media, const SourceInfo& info, const std::stop_token& stop) {
    const double tolerance = SetMediaRepair::trimTolerance(media.kind, info.frameDurationSeconds);
    // Clips outside the playable set are compared as well; addTrimIssue() lowers them to a notice.
    for (const Doc::Clip& clip : clipsByMedia_.value(media.id)) {
      if (stop.stop_requested()) return false;
      if (SetMediaRepair::trimFits(info, clip.sourceInSeconds, clip.sourceOutSeconds, tolerance))
        continue;
      if (stop.stop_requested()) return false;
      addTrimIssue(media, clip, info);
    }
    return true;
  }

  void addTrimIssue(const Doc::Media& media, const Doc::Clip& clip, const SourceInfo& info) {
    const std::optional<Position> placed = position(clip, media, doc_);
    Severity severity = placed ? Severity::problem : Severity::notice;
    QString prefix = placed ? QString() : QStringLiteral("This clip is outside the playable set. ");
    if (placed && media.kind == Kind::audio) {
      // The source position where playback stops at the set's end. With In 10, Out 70 and a
      // placement from 0 to 40 at rate 1, the played part ends at min(10 + 40, 70) = 50.
      const double playedOut =
          std::min(clip.sourceInSeconds + (placed->end - placed->start) * placed->rate,
                   clip.sourceOutSeconds);
      // Tested with tolerance 0, so the issue drops to a notice only when the played part fits
      // without any allowance.
      if (SetMediaRepair::trimFits(info, clip.sourceInSeconds, playedOut, 0)) {
        severity = Severity::notice;
        prefix = QStringLiteral(
            "The part played before set end fits, but the saved audio tail "
            "does not. ");
      }
    }
    issues_.append(Issue{QStringLiteral("clip:") + clip.id + QStringLiteral(":actual-trim"),
                         severity, QStringLiteral("Source trim exceeds the file"),
                         prefix +
                             QStringLiteral("Verify the source In/Out or choose the original "
                                            "file. Its ") +
                             kindWord(media.kind) + QStringLiteral(" track ends at ") +
                             QString::number(info.trackEndSeconds, 'f', 3) +
                             QStringLiteral(" seconds."),
                         clip.id, media.id, clip.laneId});
  }

  // A copy held for the whole run, so issues and probes refer to one state of the document.
  const Doc doc_;
  const int deckCount_;
  const bool deep_;
  // The reporter and the services are held by reference and must outlive the run.
  ProgressReporter& reporter_;
  const RunServices& services_;
  qsizetype mediaCount_ = 0;
  QHash<QString, Kind> lanes_;
  QHash<QString, QList<Doc::Clip>> clipsByMedia_;
  QHash<SourceKey, Probe> cache_;
  QList<Issue> issues_;
  int fileTotal_ = 0;
  int checked_ = 0;
  int decoded_ = 0;
};

}  // namespace

// An empty `uptime` falls back to the steady clock; a caller can pass its own clock to control the
// timing.
ProgressReporter::ProgressReporter(Deliver deliver, Uptime uptime)
    : deliver_(std::move(deliver)), uptime_(uptime ? std::move(uptime) : Uptime(uptimeSeconds)) {}

void ProgressReporter::report(const Progress& progress) {
  const double now = uptime_();
  {
    // The lock covers the decision and the time stamp. Delivery happens after it is released, so a
    // slow receiver does not hold up other reporting threads.
    std::lock_guard held(lock_);
    // A difference that is not a number is less than the interval.
    const bool due = !previous_ || progress.completedFiles == progress.totalFiles ||
                     now - *previous_ >= kProgressIntervalSeconds;
    // Reports in between are dropped, not queued. The first report and one with completed equal to
    // total pass regardless of the interval.
    if (!due) return;
    previous_ = now;
  }
  deliver_(progress);
}

RunServices RunServices::real() {
  return {SetMediaRepair::sourceInfo,
          [](const Doc::Media& media, const SetMediaScan::Progress& progress,
             const std::stop_token& stop) { return SetMediaScan::scan(media, progress, stop); }};
}

Outcome<Result> run(const SetDocumentModel& document, int deckCount, bool deepScan,
                    ProgressReporter& reporter, const std::stop_token& stop,
                    const RunServices& services) {
  // The checker is built inside the task and gets the task's own token, which it passes on to the
  // probes and scans.
  return runCancellableUtilityTask(stop, [&](std::stop_token own) {
    return CheckRun(document, deckCount, deepScan, reporter, services).run(own);
  });
}

}  // namespace zel::SetCheck
