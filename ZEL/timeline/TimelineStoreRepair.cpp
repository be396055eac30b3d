// Media availability and the Repair Media jobs. Every job waits on a utility
// worker for its file work and publishes on the main thread only while it is
// still current: same generation, same document session and, for the sheet's
// jobs, the same document and an open sheet. A superseded job ends silently;
// whoever superseded it already set the working state.

#include <QFileInfo>
#include <algorithm>

#include "ZEL/files/MediaNameFilter.h"
#include "ZEL/set/CancellableUtilityTask.h"
#include "ZEL/set/CountText.h"
#include "ZEL/timeline/TimelineStore.h"

namespace zel {

namespace Repair = SetMediaRepair;
using UnavailableList = QList<Repair::UnavailableMedia>;

namespace {

// Shown for a row that stays listed although its file has no recorded problem; a new row without a
// recorded problem gets the text below instead.
const QString kAccessible = QStringLiteral("The source file is accessible.");
const QString kChooseReplacement = QStringLiteral("Choose a replacement for this source.");

// What the folder search job found: the matches, then the fresh unavailable list.
struct SearchFound {
  // Both results come from the same document snapshot, so publishSearch can match them to rows by
  // media id.
  Repair::ScanResult found;
  UnavailableList unavailable;
};

// Apply's recheck: the fresh replacements in order, and the failures by media id.
struct Rechecked {
  QList<Repair::Replacement> fresh;
  // A single entry here is enough to stop the whole batch in publishApply; the texts become the
  // messages of the rows concerned.
  QMap<QString, QString> failures;
};

// Serves as the entire work of an availability check and as the second step of a folder search.
// The document is captured by value, so the task reads its own copy while the main thread goes on
// editing, and the scan watches the token the task runner hands it.
Outcome<UnavailableList> listUnavailable(const SetDocumentModel& document,
                                         const std::stop_token& stop) {
  return runCancellableUtilityTask(
      stop, [document](std::stop_token own) { return Repair::unavailableMedia(document, own); });
}

// Collects one field of each media item in document order, so lists built this way also differ
// when the same items have been reordered.
template <typename Field>
QList<QString> mediaFields(const SetDocumentModel& document, Field field) {
  QList<QString> values;
  values.reserve(document.media.size());
  for (const SetDocumentModel::Media& media : document.media) values.append(media.*field);
  return values;
}

// Clip, name and tempo edits keep a check's result; media ids or paths do not.
bool sameMediaList(const SetDocumentModel& a, const SetDocumentModel& b) {
  return mediaFields(a, &SetDocumentModel::Media::id) ==
             mediaFields(b, &SetDocumentModel::Media::id) &&
         mediaFields(a, &SetDocumentModel::Media::path) ==
             mediaFields(b, &SetDocumentModel::Media::path);
}

// What a folder search left out: the folders it could not read, and where
// the entry limit stopped it.
QString searchGaps(const Repair::ScanResult& found) {
  QString gaps;
  // The verb is part of the singular and plural texts so that it agrees with the number. Each
  // sentence starts with a space and can be appended directly; with nothing left out the result is
  // empty.
  if (found.unreadableFolders > 0) {
    gaps += QLatin1Char(' ') +
            countOf(found.unreadableFolders, QStringLiteral("unreadable folder was"),
                    QStringLiteral("unreadable folders were")) +
            QStringLiteral(" skipped.");
  }
  if (found.limitReached) {
    gaps += QStringLiteral(" The search stopped after its first ") +
            groupedCount(found.scannedEntries) + QStringLiteral(" entries, nearest folders first.");
  }
  return gaps;
}

}  // namespace

// Jobs -----------------------------------------------------------------------------

template <typename T>
std::stop_source TimelineStore::startJob(
    std::function<Outcome<T>(std::stop_token)> work,
    std::function<void(TimelineStore&, const Outcome<T>&)> finish) {
  // Copies of a stop_source share one stop state. The handle returned to the caller, the worker's
  // copy and the one in the main-thread callback therefore all see the same request.
  std::stop_source task;
  const QPointer<TimelineStore> store(this);
  utilityThreadPool().start([task, store, work = std::move(work), finish = std::move(finish)] {
    const Outcome<T> outcome = work(task.get_token());
    onMainThread(store, [task, outcome, finish](TimelineStore& open) {
      // Tested again on the main thread, because a stop can be requested after the work has
      // finished but before this callback runs.
      if (!task.stop_requested()) finish(open, outcome);
    });
  });
  return task;
}

template <typename T>
void TimelineStore::startRepairJob(
    const QString& message,
    std::function<Outcome<T>(const SetDocumentModel&, std::stop_token)> work,
    std::function<void(TimelineStore&, const Outcome<T>&)> finish) {
  // Snapshot and session are taken when the job starts. The work reads only the snapshot, and the
  // result is later compared with both, so an answer about an older document is not published.
  const SetDocumentModel snapshot = document_;
  const QUuid session = documentSession_;
  // Must run before repairTask_ is assigned: it stops and clears the previous task, and would do
  // the same to the new one if called afterwards.
  const QUuid generation = beginRepairWork(message);
  repairTask_ = startJob<T>(
      [snapshot, work = std::move(work)](std::stop_token stop) { return work(snapshot, stop); },
      [snapshot, session, generation, finish = std::move(finish)](TimelineStore& store,
                                                                  const Outcome<T>& outcome) {
        if (!store.isCurrentRepairJob(generation, snapshot, session)) return;
        // The working state is cleared before the result is handled, on failure as well as
        // success, so the finish step runs with busy already lifted.
        store.finishRepairWork();
        finish(store, outcome);
      });
}

// Makes room for a new repair job and returns the generation that identifies it. The background
// availability check is stopped too, since the repair jobs that list unavailable files would only
// duplicate it.
QUuid TimelineStore::beginRepairWork(const QString& message) {
  for (std::optional<std::stop_source>* task : {&repairTask_, &mediaCheckTask_}) {
    // Resetting the optional only drops this handle and would leave the job running, so the stop
    // has to be requested first.
    if (*task) (*task)->request_stop();
    task->reset();
  }
  // A second guard beside the stop request: results carrying an older generation fail their
  // comparison even if they are already on their way to the main thread.
  mediaCheckGeneration_ = QUuid::createUuid();
  repairGeneration_ = QUuid::createUuid();
  setRepairWorking(true);
  setBusy(true);
  setRepairMessage(message);
  return repairGeneration_;
}

// Stricter than the background check: the whole document must equal the snapshot, not just its
// media ids and paths, because a proposal is checked against clip trims as well.
bool TimelineStore::isCurrentRepairJob(const QUuid& generation, const SetDocumentModel& document,
                                       const QUuid& session) const {
  return mediaRepairVisible_ && repairGeneration_ == generation && documentSession_ == session &&
         document_ == document && !calibrationSession_ && !active_;
}

void TimelineStore::finishRepairWork() {
  setRepairWorking(false);
  setBusy(false);
  repairTask_.reset();
}

void TimelineStore::setRepairWorking(bool working) {
  assign(repairWorking_, working, &TimelineStore::repairWorkingChanged);
}
void TimelineStore::setRepairMessage(const QString& message) {
  assign(repairMessage_, message, &TimelineStore::repairMessageChanged);
}
void TimelineStore::setRepairRows(const QList<MediaRepairRow>& rows) {
  assign(repairRows_, rows, &TimelineStore::repairRowsChanged);
}

// Availability -------------------------------------------------------------------

void TimelineStore::refreshMediaAvailability() {
  // This check does not set busy, so the document can be edited while it runs. That is why its
  // result is tested against the current media list before use.
  if (calibrationSession_) return;
  if (mediaCheckTask_) mediaCheckTask_->request_stop();
  const QUuid generation = QUuid::createUuid();
  mediaCheckGeneration_ = generation;
  const SetDocumentModel snapshot = document_;
  const QUuid session = documentSession_;
  mediaCheckTask_ = startJob<UnavailableList>(
      [snapshot](std::stop_token stop) { return listUnavailable(snapshot, stop); },
      [generation, snapshot, session](TimelineStore& store,
                                      const Outcome<UnavailableList>& outcome) {
        // A newer check, a repair job or another document session makes this result obsolete, and
        // then even its error is not reported.
        if (store.mediaCheckGeneration_ != generation || store.documentSession_ != session) return;
        if (!outcome.ok()) {
          store.mediaCheckTask_.reset();
          // After a failed check the earlier problems and missing ids stay as they were; only the
          // status tells of the failure.
          store.setStatus(QStringLiteral("Could not check source files: ") +
                          outcome.error().errorDescription());
          return;
        }
        if (store.calibrationSession_ || !sameMediaList(store.document_, snapshot)) return;
        store.applyAvailability(outcome.value());
        store.mediaCheckTask_.reset();
      });
}

void TimelineStore::recheckSourceFiles() {
  if (!mediaRepairVisible_ || gateClosed()) return;
  // Runs as a repair job rather than a background check, so it closes the gate while it works and
  // reports in the sheet instead of the status.
  startRepairJob<UnavailableList>(
      QStringLiteral("Checking source files…"), listUnavailable,
      [](TimelineStore& store, const Outcome<UnavailableList>& outcome) {
        if (!outcome.ok()) {
          store.setRepairMessage(outcome.error().errorDescription());
          return;
        }
        // This rebuilds the rows, but a proposal whose media entry is unchanged survives it, which
        // the message for an empty list relies on.
        store.applyAvailability(outcome.value());
        store.setRepairMessage(
            outcome.value().isEmpty()
                ? QStringLiteral("All source files are accessible. Any proposed replacements "
                                 "remain available for review.")
                : countOf(outcome.value().size(), QStringLiteral("source file"),
                          QStringLiteral("source files")) +
                      QStringLiteral(" unavailable. Locate a file or search its new folder."));
      });
}

// Common end of the background check, the recheck and the folder search. The list replaces the
// earlier findings completely, so a source that is reachable again loses its problem by being
// absent. If an id occurs twice, the later reason wins.
void TimelineStore::applyAvailability(const UnavailableList& unavailable) {
  QHash<QString, QString> problems;
  for (const Repair::UnavailableMedia& entry : unavailable)
    problems.insert(entry.mediaID, entry.reason);
  mediaProblems_ = problems;
  const QList<QString> ids = problems.keys();
  assign(missingMedia_, QSet<QString>(ids.cbegin(), ids.cend()),
         &TimelineStore::missingMediaChanged);
  // The counter rises on each call, even when the set of missing ids comes out the same as before.
  assign(mediaAccessRevision_, mediaAccessRevision_ + 1,
         &TimelineStore::mediaAccessRevisionChanged);
  // Comes last because the rows are built from mediaProblems_ and missingMedia_, which must
  // already hold the new findings.
  if (mediaRepairVisible_) rebuildRepairRows();
}

// Rows follow the order of the document's media. A row whose media has left the document
// disappears along with its proposal, since only the document's current media are visited.
void TimelineStore::rebuildRepairRows() {
  QHash<QString, MediaRepairRow> previous;
  for (const MediaRepairRow& row : std::as_const(repairRows_)) previous.insert(row.media.id, row);
  // Counted once: a set of thousands of clips and sources would otherwise
  // take seconds on the main thread.
  QHash<QString, int> clipCounts;
  for (const SetDocumentModel::Clip& clip : std::as_const(document_.clips))
    ++clipCounts[clip.mediaId];
  QList<MediaRepairRow> rows;
  for (const SetDocumentModel::Media& media : std::as_const(document_.media)) {
    if (std::optional<MediaRepairRow> row = repairRow(media, previous, clipCounts)) {
      rows.append(std::move(*row));
    }
  }
  setRepairRows(rows);
}

std::optional<TimelineStore::MediaRepairRow> TimelineStore::repairRow(
    const SetDocumentModel::Media& media, const QHash<QString, MediaRepairRow>& previous,
    const QHash<QString, int>& clipCounts) const {
  const auto earlier = previous.constFind(media.id);
  const bool proposed = earlier != previous.cend() && earlier->replacement;
  // A source is listed for one of three reasons: it is missing, the sheet was opened for it, or it
  // already has a proposal. The last keeps a proposal visible even after the original file becomes
  // reachable again.
  if (!missingMedia_.contains(media.id) && !repairIncludedIDs_.contains(media.id) && !proposed)
    return std::nullopt;
  const auto problem = mediaProblems_.constFind(media.id);
  // The earlier row is reused only while its media entry is unchanged. If the path was altered,
  // for example, the old proposal no longer fits, and a fresh row without one is made below.
  if (earlier != previous.cend() && earlier->media == media) {
    // Returned untouched, message included, so a recheck does not overwrite what was said about
    // the proposal.
    if (proposed) return *earlier;
    MediaRepairRow kept = *earlier;
    kept.message = problem != mediaProblems_.cend() ? *problem : kAccessible;
    return kept;
  }
  return MediaRepairRow{media, clipCounts.value(media.id), std::nullopt,
                        problem != mediaProblems_.cend() ? *problem : kChooseReplacement};
}

// Counted from the rows on demand, so there is no separate total to keep in step when rows are
// replaced.
int TimelineStore::proposedRepairCount() const {
  return static_cast<int>(
      std::count_if(repairRows_.cbegin(), repairRows_.cend(),
                    [](const MediaRepairRow& row) { return row.replacement.has_value(); }));
}

// Returns null when no row has this id. The pointer leads into repairRows_ and must not be kept
// across a call that replaces the rows.
TimelineStore::MediaRepairRow* TimelineStore::firstRepairRow(const QString& mediaID) {
  const auto found =
      std::find_if(repairRows_.begin(), repairRows_.end(),
                   [&mediaID](const MediaRepairRow& row) { return row.media.id == mediaID; });
  return found == repairRows_.end() ? nullptr : &*found;
}

// Open and close -------------------------------------------------------------------

void TimelineStore::openMediaRepair(const std::optional<QString>& mediaID) {
  if (gateClosed()) return;
  // Runs before recheckSourceFiles takes its snapshot, because a document change after that point
  // makes the recheck's result obsolete.
  commitGesture();
  // Gives this showing of the sheet its own id, so an answer from a file panel opened during an
  // earlier showing is ignored.
  repairPresentation_ = QUuid::createUuid();
  // The source the sheet was opened for stays listed even if its file turns out to be accessible.
  repairIncludedIDs_ = mediaID ? QSet<QString>{*mediaID} : QSet<QString>{};
  // Emptied before the rebuild, which would otherwise carry proposals over from the rows it finds.
  setRepairRows({});
  setRepairMessage(QString());
  // The sheet must count as visible before the recheck, which returns at once when it is not. The
  // rebuild in between fills the rows from the last known findings while the files are being read.
  assign(mediaRepairVisible_, true, &TimelineStore::mediaRepairVisibleChanged);
  rebuildRepairRows();
  recheckSourceFiles();
}

void TimelineStore::closeMediaRepair() {
  repairPresentation_ = QUuid::createUuid();
  // The new generation and the stop request both keep a running job from publishing into the
  // closed sheet.
  repairGeneration_ = QUuid::createUuid();
  if (repairTask_) repairTask_->request_stop();
  repairTask_.reset();
  // Busy is lifted only if a repair job raised it, since an import raises the same flag. The test
  // therefore has to come before repairWorking_ is cleared.
  if (repairWorking_) setBusy(false);
  setRepairWorking(false);
  assign(mediaRepairVisible_, false, &TimelineStore::mediaRepairVisibleChanged);
  setRepairRows({});
  repairIncludedIDs_.clear();
  // Starting a repair job cancels the background check, so closing the sheet starts a new one to
  // bring the findings up to date.
  refreshMediaAvailability();
}

// Panels ---------------------------------------------------------------------------

void TimelineStore::presentRepairPanel(QFileDialog* panel,
                                       std::function<void(const QString&)> chosen) {
  // Remembers which session and which showing of the sheet the panel belongs to. If the sheet was
  // closed and reopened meanwhile, it is visible again but the presentation id differs, and the
  // answer is dropped.
  const QUuid session = documentSession_;
  const QUuid presentation = repairPresentation_;
  presentPanel(panel, [this, session, presentation,
                       chosen = std::move(chosen)](std::optional<QStringList> answer) {
    if (!mediaRepairVisible_ || repairPresentation_ != presentation ||
        documentSession_ != session || gateClosed() || !answer || answer->isEmpty() ||
        answer->first().isEmpty())
      return;
    rememberAccess(answer->first());
    chosen(answer->first());
  });
}

// Search folder -------------------------------------------------------------------

void TimelineStore::searchRepairFolder() {
  if (!mediaRepairVisible_ || gateClosed()) return;
  QFileDialog* panel =
      makePanel(QFileDialog::Directory,
                QStringLiteral("Find unavailable sources by exact filename in this folder and its "
                               "subfolders. Review matches before applying."));
  panel->setOption(QFileDialog::ShowDirsOnly);
  panel->setLabelText(QFileDialog::Accept, QStringLiteral("Search Folder"));
  presentRepairPanel(panel, [this](const QString& folder) {
    startRepairJob<SearchFound>(
        QStringLiteral("Searching ") + QFileInfo(folder).fileName() + QStringLiteral("…"),
        [folder](const SetDocumentModel& snapshot, std::stop_token stop) -> Outcome<SearchFound> {
          // The search and the listing run one after the other on the same snapshot. If either
          // fails, its error is returned and nothing from the other is published.
          Outcome<Repair::ScanResult> found =
              runCancellableUtilityTask(stop, [snapshot, folder](std::stop_token own) {
                return Repair::searchFolder(snapshot, QUrl::fromLocalFile(folder),
                                            Repair::kSearchEntryLimit, own);
              });
          if (!found.ok()) return found.error();
          Outcome<UnavailableList> unavailable = listUnavailable(snapshot, stop);
          if (!unavailable.ok()) return unavailable.error();
          return SearchFound{std::move(found.value()), std::move(unavailable.value())};
        },
        [](TimelineStore& store, const Outcome<SearchFound>& outcome) {
          if (!outcome.ok()) {
            store.setRepairMessage(outcome.error().errorDescription());
            return;
          }
          store.publishSearch(outcome.value().found, outcome.value().unavailable);
        });
  });
}

void TimelineStore::publishSearch(const Repair::ScanResult& found,
                                  const UnavailableList& unavailable) {
  // Must precede the copy of the rows, because it rebuilds them from the fresh list; a copy taken
  // earlier would put the old rows back.
  applyAvailability(unavailable);
  QList<MediaRepairRow> rows = repairRows_;
  for (MediaRepairRow& row : rows) {
    // A proposal already in a row, perhaps chosen by hand, is not replaced by a filename match.
    if (row.replacement) continue;
    const QString& id = row.media.id;
    const auto match =
        std::find_if(found.replacements.cbegin(), found.replacements.cend(),
                     [&id](const Repair::Replacement& r) { return r.mediaID == id; });
    const auto issue = std::find_if(found.issues.cbegin(), found.issues.cend(),
                                    [&id](const Repair::Issue& i) { return i.mediaID == id; });
    // A match takes precedence over an issue reported for the same id. With neither, the row keeps
    // the message from the rebuild.
    if (match != found.replacements.cend()) {
      row.replacement = *match;
      row.message =
          QStringLiteral("Filename and trims match. Review that this is the same source.");
    } else if (issue != found.issues.cend()) {
      row.message = issue->message;
    }
  }
  // Published before the count below, which reads repairRows_ and so includes the new matches.
  setRepairRows(rows);
  if (!unavailable.isEmpty() || proposedRepairCount() > 0) {
    setRepairMessage(countOf(proposedRepairCount(), QStringLiteral("replacement"),
                             QStringLiteral("replacements")) +
                     QStringLiteral(" ready to review. Same filenames do not prove identical "
                                    "content.") +
                     searchGaps(found));
  } else {
    setRepairMessage(
        QStringLiteral("All source files are accessible. Folder access has been refreshed."));
  }
}

// Locate and Clear -----------------------------------------------------------------

void TimelineStore::locateReplacement(const QString& mediaID) {
  if (!mediaRepairVisible_ || gateClosed()) return;
  const SetDocumentModel::Media* media = nullptr;
  for (const SetDocumentModel::Media& item : std::as_const(document_.media)) {
    if (item.id == mediaID) {
      media = &item;
      break;
    }
  }
  // An id the document does not contain is ignored and no panel is opened.
  if (!media) return;
  QFileDialog* panel =
      makePanel(QFileDialog::ExistingFile, QStringLiteral("Locate ") + media->title +
                                               QStringLiteral(". Existing clips and trims will "
                                                              "be preserved."));
  panel->setNameFilter(mediaNameFilter(media->kind == SetDocumentModel::Kind::video));
  panel->setLabelText(QFileDialog::Accept, QStringLiteral("Check Replacement"));
  // Only the id goes into the callback. The media pointer leads into document_ and could be stale
  // by the time the panel is answered; the worker looks the item up in its snapshot instead.
  presentRepairPanel(panel, [this, mediaID](const QString& file) {
    startRepairJob<Repair::Replacement>(
        QStringLiteral("Checking ") + QFileInfo(file).fileName() + QStringLiteral("…"),
        [mediaID, file](const SetDocumentModel& snapshot, std::stop_token stop) {
          return runCancellableUtilityTask(stop, [mediaID, file, snapshot](std::stop_token own) {
            return Repair::replacement(mediaID, snapshot, QUrl::fromLocalFile(file), own);
          });
        },
        [mediaID](TimelineStore& store, const Outcome<Repair::Replacement>& outcome) {
          QList<MediaRepairRow> rows = store.repairRows_;
          const auto row = std::find_if(rows.begin(), rows.end(), [&mediaID](const auto& r) {
            return r.media.id == mediaID;
          });
          if (row != rows.end()) {
            // A rejected file also removes an earlier proposal from the row, so what is left to
            // apply agrees with the message shown.
            row->replacement = outcome.ok() ? std::optional(outcome.value()) : std::nullopt;
            row->message =
                outcome.ok()
                    ? QStringLiteral("Media type and existing trims checked. Ready to apply.")
                    : outcome.error().errorDescription();
            store.setRepairRows(rows);
          }
          store.setRepairMessage(
              outcome.ok()
                  ? QStringLiteral("Review the replacement, then Apply to update the set.")
                  : QStringLiteral("Replacement not accepted. Existing links and clips are "
                                   "unchanged."));
        });
  });
}

void TimelineStore::clearReplacement(const QString& mediaID) {
  // An unknown id returns here, before the rows are copied and published for nothing.
  if (!mediaRepairVisible_ || gateClosed() || !firstRepairRow(mediaID)) return;
  QList<MediaRepairRow> rows = repairRows_;
  for (MediaRepairRow& row : rows) {
    if (row.media.id != mediaID) continue;
    // Only the proposal goes; the row itself stays listed until the next rebuild.
    row.replacement.reset();
    row.message = QStringLiteral(
        "Replacement cleared. Locate the correct source or leave this file unresolved.");
    break;
  }
  setRepairRows(rows);
}

// Apply ----------------------------------------------------------------------------

void TimelineStore::applyReplacements() {
  if (!mediaRepairVisible_ || gateClosed() || proposedRepairCount() == 0) return;
  QList<Repair::Replacement> proposals;
  for (const MediaRepairRow& row : std::as_const(repairRows_)) {
    if (row.replacement) proposals.append(*row.replacement);
  }
  // Handed to publishApply, which compares it with the updated document to tell whether the links
  // really changed.
  const SetDocumentModel snapshot = document_;
  startRepairJob<Rechecked>(
      QStringLiteral("Rechecking replacements before applying…"),
      [proposals](const SetDocumentModel& document, std::stop_token stop) -> Outcome<Rechecked> {
        Rechecked rechecked;
        for (const Repair::Replacement& proposal : proposals) {
          // Tested between files so that a stopped job does not begin reading the next one.
          if (stop.stop_requested()) return TaskError::cancellation();
          const Outcome<Repair::Replacement> fresh =
              runCancellableUtilityTask(stop, [&proposal, &document](std::stop_token own) {
                // The file may have been altered, moved or removed since it was proposed, so each
                // proposal is built anew from its path and the fresh version is the one applied.
                return Repair::replacement(proposal.mediaID, document,
                                           QUrl::fromLocalFile(proposal.newPath), own);
              });
          // Cancellation ends the job instead of being recorded as a failure, which would remove
          // the proposal from its row.
          if (fresh.cancelled()) return TaskError::cancellation();
          if (fresh.ok()) {
            rechecked.fresh.append(fresh.value());
          } else {
            // The loop goes on after a failure, so one pass reports all the files that did not
            // pass.
            rechecked.failures.insert(proposal.mediaID, fresh.error().errorDescription());
          }
        }
        return rechecked;
      },
      [snapshot](TimelineStore& store, const Outcome<Rechecked>& outcome) {
        if (outcome.ok())
          store.publishApply(snapshot, outcome.value().fresh, outcome.value().failures);
      });
}

void TimelineStore::publishApply(const SetDocumentModel& snapshot,
                                 const QList<Repair::Replacement>& fresh,
                                 const QMap<QString, QString>& failures) {
  // All or nothing: with three proposals and one failure, no link changes. The failed row loses
  // its proposal and shows the reason, while the other two keep theirs and can be applied again.
  if (!failures.isEmpty()) {
    QList<MediaRepairRow> rows = repairRows_;
    for (MediaRepairRow& row : rows) {
      const auto failure = failures.constFind(row.media.id);
      if (failure == failures.cend()) continue;
      row.replacement.reset();
      row.message = *failure;
    }
    setRepairRows(rows);
    setRepairMessage(
        QStringLiteral("Some replacements could not be rechecked. Review the "
                       "remaining proposals; no links were changed."));
    return;
  }
  // The relinked sources go in as one update of the document, before the comparison with the
  // snapshot below.
  updateDocument([&fresh](SetDocumentModel& document) { applyMediaReplacements(document, fresh); });
  setRepairRows({});
  repairIncludedIDs_.clear();
  setRepairMessage(
      document_ == snapshot
          ? QStringLiteral("Sources rechecked. The links were already correct; no "
                           "document changes were needed.")
          : QStringLiteral("Relinked ") +
                countOf(fresh.size(), QStringLiteral("source"), QStringLiteral("sources")) +
                QStringLiteral(". Clip trims and placements are preserved. "
                               "Undo restores the previous links."));
  setStatus(repairMessage_);
  // The paths may now differ, so the findings have to be renewed; with the sheet still open,
  // sources that remain missing come back as rows.
  refreshMediaAvailability();
}

void TimelineStore::applyMediaReplacements(SetDocumentModel& document,
                                           const QList<Repair::Replacement>& replacements) {
  for (const Repair::Replacement& replacement : replacements) {
    for (SetDocumentModel::Media& media : document.media) {
      // Both id and old path must match, so an item whose link has changed since the proposal is
      // left alone. Each replacement alters at most one item.
      if (!Repair::sameText(media.id, replacement.mediaID) ||
          !Repair::sameText(media.path, replacement.oldPath))
        continue;
      // Path and duration are the only fields written. The id stays, so clips that refer to this
      // media keep pointing at it with their trims and positions.
      media.path = replacement.newPath;
      media.durationSeconds = replacement.durationSeconds;
      break;
    }
  }
}

}  // namespace zel
