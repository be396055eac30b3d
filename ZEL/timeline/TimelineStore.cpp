/*
 * Holds the edited set, its undo history and its autosave. A change passes through `edit`, which
 * records the earlier document and queues a save; between `beginGesture` and `commitGesture` both
 * are put off, so a whole drag becomes one step. Undo and redo swap whole documents between two
 * stacks and save as well. Files are written on the `io_` queue from a copy of the document, and
 * failures return to the main thread as a status text.
 */
#include "ZEL/timeline/TimelineStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <filesystem>

#include "ZEL/AppSettings.h"
#include "ZEL/files/AtomicFileWrite.h"
#include "platform/folders/UserFolders.h"

namespace zel {

namespace {

const QString kLastNativeSetKey = QStringLiteral("zel.lastNativeSet");
const QString kTimelineVisibleKey = QStringLiteral("zel.setTimeline");

}  // namespace

// The bridge and settings are kept by reference and must outlive the store. The timeline is
// visible when no setting was stored.
TimelineStore::TimelineStore(EngineModelBridge& bridge, QSettings& settings, QObject* parent)
    : QObject(parent),
      bridge_(bridge),
      settings_(settings),
      timelineVisible_(settingBool(settings, kTimelineVisibleKey).value_or(true)) {}

TimelineStore::~TimelineStore() {
  // A stop request is only a signal: the tasks end when they next check it, and nothing here waits
  // for them.
  for (std::optional<std::stop_source>* task : {&mediaCheckTask_, &repairTask_}) {
    if (*task) (*task)->request_stop();
  }
  if (setCheckTask_) setCheckTask_->stop.request_stop();
}

void TimelineStore::setSelection(const std::optional<QString>& id) {
  assign(selection_, id, &TimelineStore::selectionChanged);
}
void TimelineStore::setSelectedLane(const std::optional<QString>& id) {
  assign(selectedLane_, id, &TimelineStore::selectedLaneChanged);
}
void TimelineStore::setTimelineVisible(bool visible) {
  assign(timelineVisible_, visible, &TimelineStore::timelineVisibleChanged);
  settings_.setValue(kTimelineVisibleKey, visible);
}
void TimelineStore::setLegacyGroups(bool on) {
  assign(legacyGroups_, on, &TimelineStore::legacyGroupsChanged);
}
void TimelineStore::setBusy(bool busy) {
  assign(busy_, busy, &TimelineStore::busyChanged);
}

// Undo -------------------------------------------------------------------------

void TimelineStore::publishStacks() {
  assign(canUndo_, !undoStack_.isEmpty(), &TimelineStore::canUndoChanged);
  assign(canRedo_, !redoStack_.isEmpty(), &TimelineStore::canRedoChanged);
}

// Takes the document as it was before the change. At the limit the oldest step is dropped, and
// redo is cleared because its documents no longer follow from the new one.
void TimelineStore::pushUndo(const SetDocumentModel& earlier) {
  if (undoStack_.size() >= kMaxUndoSteps) undoStack_.removeFirst();
  undoStack_.append(earlier);
  redoStack_.clear();
  ++editCount_;
  publishStacks();
}

void TimelineStore::undo() {
  if (gateClosed() || undoStack_.isEmpty()) return;
  // The current document must be put on the redo stack before it is replaced, or redo could not
  // bring it back.
  redoStack_.append(document_);
  assign(document_, undoStack_.takeLast(), &TimelineStore::documentChanged);
  ++editCount_;
  clampCursorToSetEnd();
  publishStacks();
  documentDidChange();
  refreshMediaAvailability();
}

void TimelineStore::redo() {
  if (gateClosed() || redoStack_.isEmpty()) return;
  // The mirror of `undo`; a step only moves between the stacks, so no limit is checked here.
  undoStack_.append(document_);
  assign(document_, redoStack_.takeLast(), &TimelineStore::documentChanged);
  ++editCount_;
  clampCursorToSetEnd();
  publishStacks();
  documentDidChange();
  refreshMediaAvailability();
}

void TimelineStore::beginGesture() {
  if (gateClosed()) return;
  gestureStart_ = document_;
  const double setBeats = document_.baseBpm * document_.durationSeconds / 60.0;
  // The extent covers the set or its content, whichever is longer: 120 BPM for 600 s is 1200
  // beats, but content up to beat 1260 makes it 1260.
  assign(gestureExtentBeats_, std::optional<double>(std::max(setBeats, document_.contentEndBeat())),
         &TimelineStore::gestureExtentBeatsChanged);
}

void TimelineStore::commitGesture() {
  if (calibrationSession_ || !gestureStart_) return;
  const SetDocumentModel start = std::move(*gestureStart_);
  // Moving out of an optional leaves it engaged, so it needs the reset; otherwise `edit` would go
  // on treating changes as part of a gesture.
  gestureStart_.reset();
  assign(gestureExtentBeats_, std::optional<double>(), &TimelineStore::gestureExtentBeatsChanged);
  // A gesture that ends where it began adds no undo step and no save.
  if (document_ == start) return;
  pushUndo(start);
  documentDidChange();
}

void TimelineStore::edit(const std::function<void(SetDocumentModel&)>& change) {
  if (gateClosed()) return;
  const SetDocumentModel earlier = document_;
  change(document_);
  emit documentChanged();
  if (document_ == earlier) return;
  clampCursorToSetEnd();
  // Changes during a gesture are shown at once but neither recorded nor saved; `commitGesture`
  // does both against the document from its start.
  if (gestureStart_) return;
  pushUndo(earlier);
  documentDidChange();
}

// Autosave ---------------------------------------------------------------------

bool TimelineStore::encodeDocument(QByteArray& bytes) const {
  // `bytes` is assigned only on success, so a failed encode leaves the caller's buffer as it was.
  std::string text;
  if (!document_.writeJson(text)) return false;
  bytes = QByteArray::fromStdString(text);
  return true;
}

// The name depends only on the id, so each save of a set replaces its previous autosave.
QString TimelineStore::autosaveLocation(const QString& id) {
  const std::string support = platform::userFolders().applicationSupport;
  return QString::fromStdString(support) + QStringLiteral("/ZEL/NativeSets/") + id +
         QStringLiteral(".rodudiv");
}

void TimelineStore::documentDidChange() {
  if (calibrationSession_) return;
  ++revision_;
  settings_.setValue(kLastNativeSetKey, document_.id);
  // The text is made on the files queue: on a large set it costs more than a frame.
  const QString target = autosaveLocation(document_.id);
  const EngineModelBridge& bridge = bridge_;
  const QPointer<TimelineStore> store(this);
  // The job gets its own copy of the document, so editing can go on meanwhile. The bridge is
  // captured by reference and must outlive the queued jobs; the store is only passed along, as it
  // may be gone by then.
  io_.post([document = document_, target, &bridge, store] {
    writeSetFile(document, target, bridge, store);
  });
}

// Runs on the files queue and uses only its arguments. Encoding, the canonical text and the folder
// must all succeed before the target is touched.
void TimelineStore::writeSetFile(const SetDocumentModel& document, const QString& target,
                                 const EngineModelBridge& bridge,
                                 const QPointer<TimelineStore>& store) {
  // `fail` runs within this call and may hold the store pointer by reference; the inner work runs
  // later and so copies the id and text.
  const auto fail = [&store, id = document.id](const QString& description) {
    onMainThread(store,
                 [id, description](TimelineStore& open) { open.autosaveFailed(id, description); });
  };
  // A value that is not a finite number would otherwise stop every later
  // autosave without a word.
  std::string json;
  QString invalid;
  if (!document.writeJson(json, &invalid)) {
    fail(invalid);
    return;
  }
  std::string error;
  const std::optional<std::string> text = bridge.canonicalNativeSetText(json, {}, &error);
  if (!text) {
    fail(error.empty() ? QStringLiteral("Complete the current edit before saving.")
                       : QString::fromStdString(error));
    return;
  }
  std::error_code made;
  // This overload reports through `made` instead of throwing, and a folder that already exists is
  // no error.
  std::filesystem::create_directories(QFileInfo(target).absolutePath().toStdString(), made);
  if (made) {
    fail(QString::fromStdString(made.message()));
    return;
  }
  if (const std::optional<QString> failed = writeFileAtomically(target, QByteArrayView(*text)))
    fail(*failed);
}

void TimelineStore::onMainThread(const QPointer<TimelineStore>& store,
                                 std::function<void(TimelineStore&)> work) {
  // Posted to the application object because the store may be destroyed before delivery; the
  // pointer is tested on the main thread, just before use.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [store, work = std::move(work)] {
        if (store) work(*store);
      },
      Qt::QueuedConnection);
}

void TimelineStore::autosaveFailed(const QString& id, const QString& description) {
  // A late failure from a set that is no longer open must not appear as the status of the current
  // one.
  if (calibrationSession_ || document_.id != id) return;
  setStatus(QStringLiteral("Autosave failed: ") + description);
}

}  // namespace zel
