// The audio/video sync test: the user's set is parked with its history, the
// generated flash and click set plays in its place through the automatic run,
// and the parked set comes back unchanged. While the test set is loaded the
// store's edit gate, autosave and file operations stay shut, so it is never
// saved. Main thread; the media are prepared on `io`.

#include "ZEL/timeline/TimelineStore.h"

namespace zel {

void TimelineStore::prepareCalibration() {
  if (calibrationSession_ || active_ || busy_) return;
  commitGesture();
  calibrationReturnState_ =
      CalibrationReturnState{document_,           documentSession_, fileURL_,   selection_,
                             selectedLane_,       undoStack_,       redoStack_, gestureStart_,
                             gestureExtentBeats_, cursorBeat_,      revision_,  legacyGroups_,
                             missingMedia_,       status_};
  assign(cursorBeat_, 0.0, &TimelineStore::cursorBeatChanged);
  assign(calibrationSession_, true, &TimelineStore::calibrationSessionChanged);
  setBusy(true);
  setStatus(QStringLiteral("Preparing the 30-second flash and click test…"));
  // The build waits for a utility worker, so it is waited for here, off the
  // main thread, and handed back through the event loop.
  const QPointer<TimelineStore> store(this);
  io_.post([store] {
    const Outcome<VideoCalibrationMedia> media = VideoCalibrationMedia::prepare();
    onMainThread(store, [media](TimelineStore& open) { open.installCalibration(media); });
  });
}

void TimelineStore::installCalibration(const Outcome<VideoCalibrationMedia>& media) {
  if (!calibrationSession_) return;
  if (!media.ok()) {
    setBusy(false);
    returnFromCalibration();
    setStatus(QStringLiteral("Could not prepare calibration: ") + media.error().errorDescription());
    return;
  }
  assign(document_, media.value().makeCalibrationDocument(), &TimelineStore::documentChanged);
  assign(documentSession_, QUuid::createUuid(), &TimelineStore::documentSessionChanged);
  assign(fileURL_, QUrl(), &TimelineStore::fileURLChanged);
  setSelection(std::nullopt);
  setSelectedLane(document_.lanes.isEmpty() ? std::nullopt
                                            : std::optional<QString>(document_.lanes.first().id));
  clearHistory();
  gestureStart_.reset();
  assign(gestureExtentBeats_, std::optional<double>(), &TimelineStore::gestureExtentBeatsChanged);
  setLegacyGroups(false);
  assign(missingMedia_, {}, &TimelineStore::missingMediaChanged);
  setBusy(false);
  setStatus(QStringLiteral(
      "Calibration is ready. Check output levels, then press Play test. A flash and click repeat "
      "every two seconds for 30 seconds. Your set is preserved."));
}

bool TimelineStore::returnFromCalibration() {
  if (!calibrationSession_ || active_ || busy_ || !calibrationReturnState_) return false;
  CalibrationReturnState saved = std::move(*calibrationReturnState_);
  calibrationReturnState_.reset();
  assign(document_, saved.document, &TimelineStore::documentChanged);
  assign(documentSession_, saved.documentSession, &TimelineStore::documentSessionChanged);
  assign(fileURL_, saved.fileURL, &TimelineStore::fileURLChanged);
  setSelection(saved.selection);
  setSelectedLane(saved.selectedLane);
  undoStack_ = std::move(saved.undoStack);
  redoStack_ = std::move(saved.redoStack);
  publishStacks();
  gestureStart_ = std::move(saved.gestureStart);
  assign(gestureExtentBeats_, saved.gestureExtentBeats, &TimelineStore::gestureExtentBeatsChanged);
  assign(cursorBeat_, saved.cursorBeat, &TimelineStore::cursorBeatChanged);
  revision_ = saved.revision;
  setLegacyGroups(saved.legacyGroups);
  assign(missingMedia_, saved.missingMedia, &TimelineStore::missingMediaChanged);
  setStatus(saved.status);
  assign(calibrationSession_, false, &TimelineStore::calibrationSessionChanged);
  return true;
}

}  // namespace zel
