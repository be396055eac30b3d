/*
 * Turns cursor positions into stills while running at most one decode at a time. request() raises
 * the generation, stores a pending request and starts the timer; once the timer has fired and the
 * job slot is free, startPendingIfReady() moves that request to the utility pool. The worker uses
 * its own copies of the request and decoder, and its result returns through the event loop to
 * finish(), which publishes it if it is still current and then starts whatever became ready
 * meanwhile.
 */
#include "ZEL/editor/TimelinePreview.h"

#include <QMetaObject>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "ZEL/set/CancellableUtilityTask.h"

namespace zel {
namespace {

// Caps the value before it is turned into milliseconds, so even infinity fits an int64_t; the
// longest text is 277777:46:40.000.
constexpr double kLongestSeconds = 1'000'000'000.0;
constexpr int64_t kMillisecondsPerHour = 3'600'000;

QString initialStatus() {
  return QStringLiteral("Choose a position to preview video");
}

}  // namespace

// Held by shared_ptr on both sides: finish() can drop the model's reference while the worker is
// still on its way to markDone().
struct TimelinePreview::Job {
  std::stop_source stop;
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;

  void markDone() {
    std::lock_guard guard(lock);
    done = true;
    ended.notify_all();
  }
  void waitDone() {
    std::unique_lock guard(lock);
    // The predicate returns at once if the worker finished before the wait began, and sleeps again
    // after a spurious wake-up.
    ended.wait(guard, [this] { return done; });
  }
};

TimelinePreview::TimelinePreview(std::chrono::nanoseconds debounce, Decoder decoder,
                                 QObject* parent)
    : QObject(parent), decoder_(std::move(decoder)), status_(initialStatus()) {
  debounce_.setSingleShot(true);
  // The cast cuts off fractions of a millisecond, so a debounce under 1 ms becomes a zero
  // interval.
  debounce_.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(debounce));
  connect(&debounce_, &QTimer::timeout, this, &TimelinePreview::debounceElapsed);
}

TimelinePreview::~TimelinePreview() {
  debounce_.stop();
  if (active_) {
    active_->stop.request_stop();
    // The worker posts to this object through a raw pointer, so destruction must block here until
    // it is through. How long that takes depends on how soon the decoder heeds the stop.
    active_->waitDone();
  }
}

PreviewDecode TimelinePreview::defaultDecoder(const Candidate& candidate, std::stop_token stop) {
  return PreviewFrameDecoder::decode(candidate, std::move(stop));
}

QString TimelinePreview::previewTimeText(double seconds) {
  // Written as a negation so that NaN becomes 0 too, along with negative values.
  if (!(seconds > 0)) seconds = 0;
  seconds = std::min(seconds, kLongestSeconds);
  // Rounding comes before the split so that it carries over: 59.9996 s becomes 60000 ms and reads
  // "1:00.000", not "0:60.000".
  const int64_t ms = std::llround(seconds * 1000.0);
  const int64_t millis = ms % 1000;
  const int64_t wholeSeconds = ms / 1000 % 60;
  if (ms < kMillisecondsPerHour) {
    return QString::asprintf("%d:%02d.%03d", int(ms / 60000), int(wholeSeconds), int(millis));
  }
  return QString::asprintf("%lld:%02d:%02d.%03d", static_cast<long long>(ms / kMillisecondsPerHour),
                           int(ms / 60000 % 60), int(wholeSeconds), int(millis));
}

void TimelinePreview::invalidate() {
  // A result already queued by the old job can no longer be stopped, but it will fail the
  // generation check in finish().
  ++generation_;
  debounce_.stop();
  pending_.reset();
  pendingReady_ = false;
  // The job keeps its slot until it reports back, so no second one starts beside it.
  if (active_) active_->stop.request_stop();
  setLoading(false);
}

void TimelinePreview::request(const SetDocumentModel& document, double seconds) {
  // Gaps and failed decodes count as answered too, so the same position is tried again only after
  // reset() or a different request. NaN never equals itself and always passes on.
  if (identity_ && identity_->seconds == seconds && identity_->document == document) return;
  invalidate();
  identity_ = Identity{document, seconds};
  setImage({});
  if (!std::isfinite(seconds) || seconds < 0) {
    setStatus(QStringLiteral("Choose a valid position to preview video"));
    return;
  }
  auto [candidates, message] = document.videoPreviewCandidates(seconds);
  if (message) {
    setStatus(*message);
    return;
  }
  if (candidates.isEmpty()) {
    // The end itself counts as past the set: at exactly durationSeconds the text is "End of set",
    // not a gap.
    setStatus(seconds >= document.durationSeconds
                  ? QStringLiteral("End of set · no video preview")
                  : QStringLiteral("No video at %1 · gap").arg(previewTimeText(seconds)));
    return;
  }
  setLoading(true);
  setStatus(QStringLiteral("%1 · Set %2 · Loading frame…")
                .arg(candidates.first().title, previewTimeText(seconds)));
  pending_ = Request{generation_, seconds, std::move(candidates)};
  debounce_.start();
}

void TimelinePreview::reset() {
  invalidate();
  identity_.reset();
  setImage({});
  setStatus(initialStatus());
}

void TimelinePreview::debounceElapsed() {
  // With a job still in the slot this only marks the request ready, and finish() starts it later.
  if (!pending_ || pending_->generation != generation_) return;
  pendingReady_ = true;
  startPendingIfReady();
}

void TimelinePreview::startPendingIfReady() {
  // Called both when the timer fires and when a job ends; whichever comes last finds all the
  // conditions met and starts the decode.
  if (active_ || !pendingReady_ || !pending_) return;
  Request request = std::move(*pending_);
  pending_.reset();
  pendingReady_ = false;
  activeGeneration_ = request.generation;
  active_ = std::make_shared<Job>();
  utilityThreadPool().start([job = active_, decoder = decoder_, request = std::move(request),
                             model = QPointer<TimelinePreview>(this), self = this] {
    Outcome outcome = decodeFirstAvailable(request.candidates, decoder, job->stop.get_token());
    // The model waits for this job before it goes, so `self` is alive here;
    // the guard covers the time until the queued call runs.
    QMetaObject::invokeMethod(
        self,
        [model, generation = request.generation, seconds = request.seconds,
         outcome = std::move(outcome)] {
          if (model) model->finish(generation, seconds, outcome);
        },
        Qt::QueuedConnection);
    // Must stay last: from here on the destructor may return, and `self` may no longer exist.
    job->markDone();
  });
}

TimelinePreview::Outcome TimelinePreview::decodeFirstAvailable(const QList<Candidate>& candidates,
                                                               const Decoder& decoder,
                                                               const std::stop_token& stop) {
  QStringList skipped;
  for (const Candidate& candidate : candidates) {
    if (stop.stop_requested()) return {};
    const PreviewDecode decoded = decoder(candidate, stop);
    // A frame that arrives after the stop request is dropped as well; the empty Outcome has the
    // kind cancelled.
    if (stop.stop_requested() || decoded.cancelled) return {};
    QString reason = decoded.error;
    if (decoded.frame) {
      const double at = decoded.frame->sourceSeconds;
      // The trim is half open: with in 10 and out 12, a frame at 10.0 is taken and one at 12.0 is
      // refused, which moves on to the next candidate.
      if (std::isfinite(at) && at >= candidate.sourceInSeconds && at < candidate.sourceOutSeconds) {
        return {Outcome::Kind::frame, decoded.frame, candidate, skipped};
      }
      reason = QStringLiteral("No frame is available inside this clip's trim.");
    }
    skipped << candidate.title + QStringLiteral(": ") + reason;
  }
  return {Outcome::Kind::failed, std::nullopt, {}, skipped};
}

void TimelinePreview::finish(uint64_t generation, double seconds, const Outcome& outcome) {
  if (!activeGeneration_ || *activeGeneration_ != generation) return;
  // The slot is freed even for an outdated result, otherwise the newer pending request could never
  // start.
  active_.reset();
  activeGeneration_.reset();
  if (generation == generation_) {
    setLoading(false);
    switch (outcome.kind) {
      case Outcome::Kind::frame: {
        QString text =
            QStringLiteral("%1 · %2 · Set %3 · Source %4")
                .arg(outcome.candidate.title, outcome.candidate.laneName, previewTimeText(seconds),
                     previewTimeText(outcome.frame->sourceSeconds));
        // Candidates are tried in order, so any skipped entry beside a frame means that an earlier
        // candidate failed.
        if (!outcome.skipped.isEmpty()) {
          text += QStringLiteral(" · Showing lower lane; ") +
                  outcome.skipped.join(QStringLiteral("; "));
        }
        setImage(outcome.frame->image);
        setStatus(text);
        break;
      }
      case Outcome::Kind::failed:
        setImage({});
        setStatus(QStringLiteral("Video preview unavailable · ") +
                  outcome.skipped.join(QStringLiteral("; ")));
        break;
      case Outcome::Kind::cancelled:
        setImage({});
        break;
    }
  }
  startPendingIfReady();
}

void TimelinePreview::setImage(const QImage& image) {
  // Only the change from no still to no still is silent; two real images are not compared, so
  // setting one always signals.
  if (image.isNull() && image_.isNull()) return;
  image_ = image;
  emit imageChanged();
}

void TimelinePreview::setLoading(bool loading) {
  if (loading_ == loading) return;
  loading_ = loading;
  emit loadingChanged();
}

void TimelinePreview::setStatus(const QString& status) {
  if (status_ == status) return;
  status_ = status;
  emit statusChanged();
}

}  // namespace zel
