// Check Set jobs: a check runs on a utility worker after the job before it
// has ended, and publishes its progress and result on the main thread only
// while it is still current (same generation, sheet shown and working, same
// document and session, no run and no calibration). Closing the sheet frees
// the store at once; the cancelled job clears its own handle when it ends.

#include "ZEL/set/CancellableUtilityTask.h"
#include "ZEL/set/CountText.h"
#include "ZEL/timeline/TimelineStore.h"

namespace zel {

namespace {

// Shown when a check starts with no earlier job to wait for, and again when a check that is not
// deep gets past that wait.
const QString kChecking = QStringLiteral("Checking arrangement and source files…");

// The checked count ends the sentence in both forms. After a deep scan the decoded count comes
// first and the same checked text follows the semicolon.
QString summaryOf(const SetCheck::Result& result) {
  const QString checked =
      countOf(result.checkedMediaCount, QStringLiteral("source"), QStringLiteral("sources")) +
      QStringLiteral(" and the whole arrangement.");
  if (!result.deepScan) return QStringLiteral("Checked ") + checked;
  return QStringLiteral("Fully decoded ") +
         countOf(result.decodedMediaCount, QStringLiteral("source file"),
                 QStringLiteral("source files")) +
         QStringLiteral("; checked ") + checked;
}

}  // namespace

// Puts the sheet into its working state first, then queues the job. Busy stays set until
// finishCheckJob or closeSetCheck releases it.
void TimelineStore::checkSet(int deckCount, bool deepScan) {
  if (gateClosed() || mediaRepairVisible_) return;
  // Has to come before the snapshot: a change to document_ after it makes isCurrentCheckJob refuse
  // everything the job reports.
  commitGesture();
  // The copy shares its stop state and its future with the running job, so it can be stopped here
  // and waited for on the worker.
  const std::optional<SetCheckJob> previous = setCheckTask_;
  if (previous) previous->stop.request_stop();
  const QUuid generation = QUuid::createUuid();
  setCheckGeneration_ = generation;
  // Both ids start equal and part when the sheet closes: closeSetCheck replaces the generation,
  // which makes the results stale, but leaves the token, by which the job still knows its handle.
  setCheckTaskToken_ = generation;
  const SetDocumentModel snapshot = document_;
  const QUuid session = documentSession_;
  setCheckRepairAction_.reset();
  assign(setCheckResult_, std::optional<SetCheck::Result>(), &TimelineStore::setCheckResultChanged);
  assign(setCheckProgress_, std::optional<SetCheck::Progress>(),
         &TimelineStore::setCheckProgressChanged);
  assign(setCheckDeepScan_, deepScan, &TimelineStore::setCheckDeepScanChanged);
  assign(setCheckMessage_, previous ? QStringLiteral("Finishing the previous check…") : kChecking,
         &TimelineStore::setCheckMessageChanged);
  assign(setCheckVisible_, true, &TimelineStore::setCheckVisibleChanged);
  assign(setCheckWorking_, true, &TimelineStore::setCheckWorkingChanged);
  setBusy(true);

  // A promise cannot be copied; the shared pointer keeps the lambda that holds it copyable.
  auto ended = std::make_shared<std::promise<void>>();
  const SetCheckJob job{std::stop_source(), ended->get_future().share()};
  const CheckContext context{generation, snapshot, session};
  // Becomes null when the store is destroyed. The worker only hands it on and reads no member of
  // the store itself.
  const QPointer<TimelineStore> store(this);
  utilityThreadPool().start([store, job, previous, context, deckCount, deepScan, ended] {
    // Keeps two checks from running at once, at the price of a pool thread that blocks until the
    // stopped job has ended.
    if (previous) previous->ended.wait();
    onMainThread(store, [job, context, deepScan](TimelineStore& open) {
      // A job that went stale while it waited stops itself here; SetCheck::run sees that through
      // the token it was given.
      if (job.stop.stop_requested() || !open.isCurrentCheckJob(context)) {
        job.stop.request_stop();
        return;
      }
      open.assign(open.setCheckMessage_,
                  deepScan ? QStringLiteral("Reading each source from beginning to end. This may "
                                            "take several minutes.")
                           : kChecking,
                  &TimelineStore::setCheckMessageChanged);
    });
    // Progress that reaches the main thread after the result is dropped, because finishCheckJob
    // has cleared setCheckWorking_ by then.
    SetCheck::ProgressReporter reporter([store, context](const SetCheck::Progress& progress) {
      onMainThread(store, [context, progress](TimelineStore& open) {
        if (!open.isCurrentCheckJob(context)) return;
        open.assign(open.setCheckProgress_, std::optional(progress),
                    &TimelineStore::setCheckProgressChanged);
      });
    });
    const Outcome<SetCheck::Result> outcome =
        SetCheck::run(context.document, deckCount, deepScan, reporter, job.stop.get_token());
    // The stop flag is read when this runs on the main thread, so a sheet closed after the scan
    // ended still counts as cancelled.
    onMainThread(store, [job, context, outcome](TimelineStore& open) {
      open.finishCheckJob(context, job.stop.stop_requested(), outcome);
    });
    ended->set_value();
  });
  setCheckTask_ = job;
}

// The snapshot comparison catches an edit made during the check, which leaves the generation
// unchanged.
bool TimelineStore::isCurrentCheckJob(const CheckContext& job) const {
  return setCheckWorking_ && setCheckGeneration_ == job.generation && setCheckVisible_ &&
         documentSession_ == job.session && document_ == job.document && !active_ &&
         !calibrationSession_;
}

// Publishes the outcome if the job is still current, then clears the handle if it is still this
// job's. A job that ends stale with its token intact, for instance after an edit, still releases
// working and busy but shows no result.
void TimelineStore::finishCheckJob(const CheckContext& job, bool cancelled,
                                   const Outcome<SetCheck::Result>& outcome) {
  if (!cancelled && !outcome.cancelled() && isCurrentCheckJob(job)) {
    assign(setCheckWorking_, false, &TimelineStore::setCheckWorkingChanged);
    setBusy(false);
    if (outcome.ok()) {
      assign(setCheckResult_, std::optional(outcome.value()),
             &TimelineStore::setCheckResultChanged);
      assign(setCheckMessage_, summaryOf(outcome.value()), &TimelineStore::setCheckMessageChanged);
    } else {
      assign(setCheckMessage_,
             QStringLiteral("Check could not finish: ") + outcome.error().errorDescription(),
             &TimelineStore::setCheckMessageChanged);
    }
  }
  // A newer check has taken over the handle, and the working and busy flags now belong to it.
  if (setCheckTaskToken_ != job.generation) return;
  setCheckTask_.reset();
  setCheckTaskToken_.reset();
  // Already false if the result was published above or the sheet was closed, so busy is not
  // released a second time.
  if (!setCheckWorking_) return;
  assign(setCheckWorking_, false, &TimelineStore::setCheckWorkingChanged);
  setBusy(false);
}

// Does not wait for the job and leaves its handle in place, so a check started soon after finds it
// and waits for it.
void TimelineStore::closeSetCheck(bool clearRepairAction) {
  setCheckGeneration_ = QUuid::createUuid();
  if (setCheckTask_) setCheckTask_->stop.request_stop();
  // Busy is released only if a check holds it; otherwise closing the sheet would end the busy
  // state of some other operation.
  if (setCheckWorking_) setBusy(false);
  assign(setCheckWorking_, false, &TimelineStore::setCheckWorkingChanged);
  assign(setCheckVisible_, false, &TimelineStore::setCheckVisibleChanged);
  assign(setCheckProgress_, std::optional<SetCheck::Progress>(),
         &TimelineStore::setCheckProgressChanged);
  if (clearRepairAction) setCheckRepairAction_.reset();
}

bool TimelineStore::setCheckIssueActionsOpen() const {
  return setCheckVisible_ && !setCheckWorking_ && !active_ && !busy_ && !calibrationSession_;
}

void TimelineStore::revealSetCheckIssue(const SetCheck::Issue& issue) {
  if (!setCheckIssueActionsOpen() || !issue.clipID) return;
  const auto clip =
      std::find_if(document_.clips.cbegin(), document_.clips.cend(),
                   [&issue](const SetDocumentModel::Clip& c) { return c.id == *issue.clipID; });
  if (clip == document_.clips.cend()) return;
  // Copied because the iterator points into document_, which the calls below might change.
  const SetDocumentModel::Clip revealed = *clip;
  closeSetCheck(true);
  setSelection(revealed.id);
  setSelectedLane(revealed.laneId);
  setCursor(revealed.startBeat, 0);
  setLegacyGroups(false);
  setTimelineVisible(false);
  // A counter instead of a flag, so revealing the same clip twice still changes the value.
  assign(setCheckClipReveal_, setCheckClipReveal_ + 1, &TimelineStore::setCheckClipRevealChanged);
}

// Only records the repair and closes the sheet, passing false so that the record survives.
// performSetCheckRepairAction carries it out later.
void TimelineStore::repairSetCheckIssue(const SetCheck::Issue& issue) {
  if (!setCheckIssueActionsOpen() || !issue.mediaID) return;
  const bool known =
      std::any_of(document_.media.cbegin(), document_.media.cend(),
                  [&issue](const SetDocumentModel::Media& m) { return m.id == *issue.mediaID; });
  if (!known) return;
  setCheckRepairAction_ = SetCheckRepairAction{*issue.mediaID, documentSession_};
  closeSetCheck(false);
}

void TimelineStore::performSetCheckRepairAction() {
  // Taken out before it is used, so a repair runs at most once, and one recorded for another
  // session is discarded.
  const std::optional<SetCheckRepairAction> pending =
      std::exchange(setCheckRepairAction_, std::nullopt);
  if (pending && pending->session == documentSession_) openMediaRepair(pending->mediaID);
}

}  // namespace zel
