// Set files: open, restore, save, create and duplicate, the panels that pick
// them, and the folders the user granted. Every set passes the engine's reader
// or writer on `io` before it is installed or written, so the store never
// holds or writes a set the engine would refuse.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <filesystem>
#include <utility>

#include "ZEL/AppSettings.h"
#include "ZEL/files/AtomicFileWrite.h"
#include "ZEL/files/LastFolder.h"
#include "ZEL/timeline/SetOpenPanel.h"
#include "ZEL/timeline/TimelineStore.h"

namespace zel {

namespace {

// 16 MiB, inclusive: a file of exactly this size is still accepted.
constexpr qint64 kMaxSetFileBytes = 16777216;
constexpr qsizetype kMaxSetIdCharacters = 128;
const QString kLastNativeSetKey = QStringLiteral("zel.lastNativeSet");
// Holds a map in which rememberAccess stores each path as both key and value.
const QString kBookmarksKey = QStringLiteral("zel.nativeSetMediaBookmarks");

// An id the autosave may be looked up by: 1 to 128 characters, each "_", "-",
// a letter, a mark or a number.
bool isRestorableId(const QString& id) {
  // Counts code points, so a character that takes two UTF-16 units counts once towards the limit.
  // Slashes and dots fail the test below, so an accepted id holds no path separator.
  const QList<uint> scalars = id.toUcs4();
  if (scalars.isEmpty() || scalars.size() > kMaxSetIdCharacters) return false;
  return std::all_of(scalars.cbegin(), scalars.cend(), [](uint c) {
    return c == '_' || c == '-' || QChar::isLetterOrNumber(c) || QChar::isMark(c);
  });
}

// The granted paths; an entry that is not one path is skipped, not the map.
QMap<QString, QString> readBookmarks(const QSettings& settings) {
  QMap<QString, QString> bookmarks;
  const QVariant stored = settings.value(kBookmarksKey);
  if (stored.typeId() != QMetaType::QVariantMap) return bookmarks;
  const QVariantMap map = stored.toMap();
  for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
    if (entry.value().typeId() == QMetaType::QString)
      bookmarks.insert(entry.key(), entry.value().toString());
  }
  return bookmarks;
}

// The file's size, or the file system's reason it has none.
std::optional<QString> setFileTooLargeOrMissing(const QString& path) {
  // With an error code the call reports a missing file instead of throwing on the worker.
  std::error_code failed;
  const std::uintmax_t size = std::filesystem::file_size(path.toStdString(), failed);
  if (failed) return QString::fromStdString(failed.message());
  if (size > static_cast<std::uintmax_t>(kMaxSetFileBytes))
    return QStringLiteral("Set document is too large.");
  return std::nullopt;
}

// The save job: what the engine accepts, with media below the file's folder
// made relative, written in one step. The reason when it fails.
std::optional<QString> writeSavedSet(const QByteArray& bytes, const QString& path,
                                     const EngineModelBridge& bridge) {
  std::string engineError;
  // The engine's own text is what gets parsed and written from here on, not the bytes passed in.
  const std::optional<std::string> canonical =
      bridge.canonicalNativeSetText(bytes.toStdString(), {}, &engineError);
  if (!canonical)
    return engineError.empty() ? QStringLiteral("Invalid set.")
                               : QString::fromStdString(engineError);
  SetDocumentModel document;
  QString error;
  if (!SetDocumentModel::readJson(*canonical, document, &error)) return error;
  SetDocumentModel::SavePathError pathError;
  // Needs the target path, since which media can be made relative depends on the folder the set is
  // saved to.
  const std::optional<SetDocumentModel> prepared =
      document.preparedForSaving(QUrl::fromLocalFile(path), &pathError);
  if (!prepared) return pathError.errorDescription.value_or(QStringLiteral("Invalid set."));
  std::string text;
  if (!prepared->writeJson(text, &error)) return error;
  // No folder is made: a missing one fails here.
  return writeFileAtomically(path, QByteArrayView(text));
}

// A dialog shown over `window`, or null.
QDialog* visibleDialogOf(QWidget* window) {
  // Looks at direct children only; panelHost repeats the call to go deeper.
  for (QObject* child : window->children()) {
    auto* dialog = qobject_cast<QDialog*>(child);
    if (dialog && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

}  // namespace

// Open ---------------------------------------------------------------------------

void TimelineStore::restoreLastAutosavedSet() {
  if (calibrationSession_ || restored_) return;
  // Set before anything can fail, so a restore is tried once per store. A call refused during
  // calibration does not use up that one try.
  restored_ = true;
  restoreMediaBookmarks();
  const std::optional<QString> id = settingString(settings_, kLastNativeSetKey);
  if (!id || !isRestorableId(*id)) return;
  // Passing true leaves the set without a file, so the first save asks for a name.
  openSetFile(autosaveLocation(*id), true);
}

// Reads on io_ and installs on the main thread. Busy is set before the job is queued, and
// finishOpen clears it on success and on failure.
void TimelineStore::openSetFile(const QString& path, bool restored) {
  if (gateClosed()) return;
  setBusy(true);
  const EngineModelBridge& bridge = bridge_;
  const QPointer<TimelineStore> store(this);
  // The bridge is captured by reference, so it has to outlive the jobs posted to io_.
  io_.post([path, restored, &bridge, store] {
    std::optional<SetDocumentModel> document;
    QString error;
    std::string engineError;
    // The size is checked first, so the engine is never asked to load an oversized file.
    if (const std::optional<QString> refused = setFileTooLargeOrMissing(path)) {
      error = *refused;
    } else if (const std::optional<std::string> text =
                   bridge.loadNativeSetFile(path.toStdString(), &engineError)) {
      document.emplace();
      // A failed read may leave the document half filled; the reset makes finishOpen see a
      // failure.
      if (!SetDocumentModel::readJson(*text, *document, &error)) document.reset();
    } else {
      error = engineError.empty() ? QStringLiteral("Invalid set document.")
                                  : QString::fromStdString(engineError);
    }
    onMainThread(store, [path, restored, document, error](TimelineStore& open) {
      open.finishOpen(path, restored, document, error);
    });
  });
}

void TimelineStore::finishOpen(const QString& path, bool restored,
                               std::optional<SetDocumentModel> document, const QString& error) {
  if (calibrationSession_) return;
  // Nothing of the open set has been touched yet, so a failed open leaves it as it was.
  if (!document) {
    setBusy(false);
    setStatus(QStringLiteral("Could not open set: ") + error);
    return;
  }
  // Ends a gesture in progress while document_ is still the set it belongs to.
  commitGesture();
  assign(document_, *document, &TimelineStore::documentChanged);
  assign(fileURL_, restored ? QUrl() : QUrl::fromLocalFile(path), &TimelineStore::fileURLChanged);
  assign(missingMedia_, {}, &TimelineStore::missingMediaChanged);
  mediaProblems_.clear();
  assign(cursorBeat_, 0.0, &TimelineStore::cursorBeatChanged);
  setBusy(false);
  setSelection(std::nullopt);
  // A set read from a file may have no lanes, and first() must not be called on an empty list.
  setSelectedLane(document_.lanes.isEmpty() ? std::nullopt
                                            : std::optional(document_.lanes.first().id));
  // The undo steps belong to the replaced document and must not be applied to this one.
  clearHistory();
  savedEditCount_ = editCount_;
  // The new session makes stale whatever was started for the old set: a running check, a pending
  // repair or an open folder grant panel.
  assign(documentSession_, QUuid::createUuid(), &TimelineStore::documentSessionChanged);
  setStatus(restored
                ? QStringLiteral("Restored the last autosaved set.")
                : QStringLiteral("Opened ") + QFileInfo(path).fileName() + QStringLiteral("."));
  documentDidChange();
  refreshMediaAvailability();
}

void TimelineStore::clearHistory() {
  undoStack_.clear();
  redoStack_.clear();
  publishStacks();
}

// Runs proceed at once when nothing is unsaved or the user discards, after a successful save when
// the user saves, and not at all on Cancel.
void TimelineStore::afterUnsavedEditsSettled(std::function<void()> proceed) {
  if (!hasUnsavedEdits()) {
    proceed();
    return;
  }
  switch (askAboutUnsavedEdits()) {
    case UnsavedChoice::Cancel:
      return;
    case UnsavedChoice::Discard:
      proceed();
      return;
    case UnsavedChoice::Save:
      // Stored before save() runs, because the write ends later on the main thread, where
      // finishSave picks it up. save() itself drops it if it cannot start.
      afterSave_ = std::move(proceed);
      save(false);
      return;
  }
}

TimelineStore::UnsavedChoice TimelineStore::askAboutUnsavedEdits() const {
  // When set, this answers in place of the message box.
  if (unsavedQuestion_) return unsavedQuestion_(document_.name);
  QMessageBox box(QMessageBox::Warning, QStringLiteral("ZEL"),
                  QStringLiteral("Do you want to save the changes to “%1”?").arg(document_.name),
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                  QApplication::activeWindow());
  box.setInformativeText(QStringLiteral("Your changes will be lost if you don't save them."));
  box.setDefaultButton(QMessageBox::Save);
  switch (box.exec()) {
    case QMessageBox::Save:
      return UnsavedChoice::Save;
    case QMessageBox::Discard:
      return UnsavedChoice::Discard;
    // Closing the box without choosing a button counts as Cancel, so no edits are lost that way.
    default:
      return UnsavedChoice::Cancel;
  }
}

void TimelineStore::openSet(bool autosaved) {
  if (gateClosed()) return;
  commitGesture();
  afterUnsavedEditsSettled([this, autosaved] { showOpenPanel(autosaved); });
}

void TimelineStore::showOpenPanel(bool autosaved) {
  // Checked again because a question or a whole save may have come between openSet and this call.
  if (gateClosed()) return;
  // A bundle folder is opened by choosing it or the "Set.rodudiv" inside it.
  QFileDialog* panel = preparedPanel(new SetOpenPanel, QFileDialog::ExistingFile,
                                     QStringLiteral("Open a ZEL set document, or select a portable "
                                                    "bundle folder to grant access to its media."));
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  panel->setNameFilter(QStringLiteral("ZEL sets (*.rodudiv)"));
  // Only the folder is used; the id merely completes a path to take it from.
  if (autosaved)
    panel->setDirectory(QFileInfo(autosaveLocation(QStringLiteral("x"))).absolutePath());
  presentPanel(panel, [this, autosaved](std::optional<QStringList> chosen) {
    if (!chosen || chosen->isEmpty() || gateClosed()) return;
    const QString item = chosen->first();
    // Remembers what was chosen, so for a bundle the grant is for the folder and not just the set
    // file inside it.
    rememberAccess(item);
    const QString target =
        QFileInfo(item).isDir() ? QDir(item).filePath(QStringLiteral("Set.rodudiv")) : item;
    // A set picked from the autosave folder opens as restored, so a later save does not write back
    // to the autosave file.
    openSetFile(target, autosaved);
  });
}

// Save ---------------------------------------------------------------------------

void TimelineStore::save(bool forceSaveAs) {
  if (calibrationSession_ || busy_) {
    // A waiting open or new set is dropped with the refused save; left in place, it would run
    // after some later save.
    afterSave_ = nullptr;
    return;
  }
  // A set that already has a file is written straight to it; the panel is for sets without one and
  // for Save As.
  if (!fileURL_.isEmpty() && !forceSaveAs) {
    saveSet(fileURL_.toLocalFile());
    return;
  }
  QFileDialog* panel = makePanel(QFileDialog::AnyFile, QString());
  panel->setAcceptMode(QFileDialog::AcceptSave);
  panel->setNameFilter(QStringLiteral("ZEL sets (*.rodudiv)"));
  panel->selectFile(document_.name + QStringLiteral(".rodudiv"));
  presentPanel(panel, [this](std::optional<QStringList> chosen) {
    if (chosen && !chosen->isEmpty()) {
      saveSet(chosen->first());
    } else {
      // The user gave up on the save, so the action waiting for it is given up as well.
      afterSave_ = nullptr;
    }
  });
}

// Tests the gate again because the panel may have been open for a while. The set is encoded here
// on the main thread, so the worker handles only bytes and a path.
void TimelineStore::saveSet(const QString& path) {
  if (calibrationSession_ || busy_) {
    afterSave_ = nullptr;
    return;
  }
  rememberAccess(path);
  QByteArray bytes;
  encodeDocument(bytes);
  setBusy(true);
  const EngineModelBridge& bridge = bridge_;
  const QPointer<TimelineStore> store(this);
  // Taken together with the bytes. If it is 7 here and an edit raises it to 8 before the write
  // ends, 7 is recorded as saved and the newer edit does not pass as saved.
  const uint64_t editCount = editCount_;
  io_.post([path, bytes, &bridge, store, editCount] {
    const std::optional<QString> failure = writeSavedSet(bytes, path, bridge);
    onMainThread(store, [path, failure, editCount](TimelineStore& open) {
      open.finishSave(path, failure, editCount);
    });
  });
}

void TimelineStore::finishSave(const QString& path, const std::optional<QString>& failure,
                               uint64_t editCount) {
  if (calibrationSession_) return;
  setBusy(false);
  // Taken out before the outcome is looked at, so a failed save discards the action and a
  // successful one runs it once.
  std::function<void()> waiting = std::exchange(afterSave_, nullptr);
  if (failure) {
    setStatus(QStringLiteral("Save failed: ") + *failure);
    return;
  }
  savedEditCount_ = editCount;
  assign(fileURL_, QUrl::fromLocalFile(path), &TimelineStore::fileURLChanged);
  setStatus(QStringLiteral("Saved ") + QFileInfo(path).fileName() + QStringLiteral("."));
  // Comes last because the action may replace the document, and the file and saved count above
  // belong to the set just written.
  if (waiting) waiting();
}

// New and duplicate ----------------------------------------------------------------

void TimelineStore::newSet() {
  if (gateClosed()) return;
  commitGesture();
  afterUnsavedEditsSettled([this] { startNewSet(); });
}

void TimelineStore::startNewSet() {
  // The gate may have closed since newSet tested it, while the user answered or the save ran.
  if (gateClosed()) return;
  // Runs for the outgoing set while document_ still holds it; the call at the end does the same
  // for the new one.
  documentDidChange();
  assign(document_, SetDocumentModel(), &TimelineStore::documentChanged);
  assign(fileURL_, QUrl(), &TimelineStore::fileURLChanged);
  setSelection(std::nullopt);
  assign(cursorBeat_, 0.0, &TimelineStore::cursorBeatChanged);
  // Relies on a default SetDocumentModel having at least one lane, unlike finishOpen, which allows
  // for none.
  setSelectedLane(document_.lanes.first().id);
  clearHistory();
  savedEditCount_ = editCount_;
  assign(missingMedia_, {}, &TimelineStore::missingMediaChanged);
  mediaProblems_.clear();
  setStatus(
      QStringLiteral("New set. Changes autosave locally; Save As creates a named .rodudiv file."));
  assign(documentSession_, QUuid::createUuid(), &TimelineStore::documentSessionChanged);
  documentDidChange();
}

void TimelineStore::duplicateSet() {
  if (gateClosed()) return;
  commitGesture();
  documentDidChange();
  SetDocumentModel copy = document_;
  // The autosave is looked up by id, so the copy needs its own to be kept apart from the original.
  copy.id = SetDocumentModel::newId();
  copy.name += QStringLiteral(" Copy");
  assign(document_, copy, &TimelineStore::documentChanged);
  assign(cursorBeat_, 0.0, &TimelineStore::cursorBeatChanged);
  // Without a file, saving the copy asks for a name instead of overwriting the original's file.
  assign(fileURL_, QUrl(), &TimelineStore::fileURLChanged);
  clearHistory();
  documentDidChange();
  assign(documentSession_, QUuid::createUuid(), &TimelineStore::documentSessionChanged);
  refreshMediaAvailability();
}

// Access to what the user chose ------------------------------------------------------

void TimelineStore::rememberAccess(const QString& path) {
  // Moves a path that is already known to the end of the list, so it never appears twice.
  grantedPaths_.removeAll(path);
  grantedPaths_.append(path);
  // Starts from the stored map so that earlier grants are kept. Entries that readBookmarks skips
  // are gone once the map is written back.
  QMap<QString, QString> bookmarks = readBookmarks(settings_);
  bookmarks.insert(path, path);
  QVariantMap stored;
  for (auto entry = bookmarks.cbegin(); entry != bookmarks.cend(); ++entry)
    stored.insert(entry.key(), entry.value());
  settings_.setValue(kBookmarksKey, stored);
}

void TimelineStore::restoreMediaBookmarks() {
  const QStringList paths = readBookmarks(settings_).values();
  const QPointer<TimelineStore> store(this);
  // Existence is checked on `io`, ahead of the restored set's load job.
  io_.post([paths, store] {
    QStringList kept;
    for (const QString& path : paths) {
      // A path that does not exist now is left out for this run only; the stored map keeps it, so
      // a drive plugged in later counts at the next restore.
      if (QFileInfo::exists(path)) kept.append(path);
    }
    onMainThread(store, [kept](TimelineStore& open) {
      for (const QString& path : kept) {
        // The user may have granted the same path while the check ran.
        if (!open.grantedPaths_.contains(path)) open.grantedPaths_.append(path);
      }
    });
  });
}

void TimelineStore::grantMediaFolderAccess() {
  if (gateClosed()) return;
  // Compared again when the panel closes: if another set was opened meanwhile, the chosen folder
  // was meant for the old one and is ignored.
  const QUuid session = documentSession_;
  QFileDialog* panel =
      makePanel(QFileDialog::Directory, QStringLiteral("Grant ZEL access to a folder containing "
                                                       "this set's media. Use Relink when the "
                                                       "file itself has moved."));
  presentPanel(panel, [this, session](std::optional<QStringList> chosen) {
    if (!chosen || chosen->isEmpty() || gateClosed() || documentSession_ != session) return;
    rememberAccess(chosen->first());
    refreshMediaAvailability();
  });
}

// Panels ---------------------------------------------------------------------------

void TimelineStore::editorShown(QWidget* window) {
  editorWindow_ = window;
  // Drops windows that have been destroyed and any earlier entry for this one, so each live window
  // is listed once.
  editorWindows_.removeIf(
      [window](const QPointer<QWidget>& known) { return !known || known == window; });
  editorWindows_.append(window);
}

QFileDialog* TimelineStore::makePanel(QFileDialog::FileMode mode, const QString& message) {
  return preparedPanel(new QFileDialog, mode, message);
}

QFileDialog* TimelineStore::preparedPanel(QFileDialog* panel, QFileDialog::FileMode mode,
                                          const QString& message) {
  // The panel deletes itself after closing, so callers must not keep the pointer.
  panel->setAttribute(Qt::WA_DeleteOnClose);
  // A native dialog has no Qt layout; the message label below is added to the grid of Qt's own
  // dialog.
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->setFileMode(mode);
  openInLastFolder(*panel, settings_);
  if (!message.isEmpty()) {
    // The message stands under the file list, as the panel's own text.
    auto* label = new QLabel(message, panel);
    label->setObjectName(QStringLiteral("panelMessage"));
    label->setWordWrap(true);
    // The row count is the index of the first free row, and a column span of -1 stretches the
    // label to the right edge.
    if (auto* grid = qobject_cast<QGridLayout*>(panel->layout()))
      grid->addWidget(label, grid->rowCount(), 0, 1, -1);
  }
  return panel;
}

// Finds the window a panel should be attached to: the active editor window, or else the one shown
// last. Null tells presentPanel to show the panel on its own.
QWidget* TimelineStore::panelHost() const {
  QWidget* key = QApplication::activeWindow();
  // A dialog's top window stands for it.
  while (key && key->parentWidget()) key = key->parentWidget()->window();
  for (QWidget* candidate : {key, editorWindow_.data()}) {
    const bool editor =
        std::any_of(editorWindows_.cbegin(), editorWindows_.cend(),
                    [candidate](const QPointer<QWidget>& known) { return known == candidate; });
    // The null test is needed even for a listed candidate, since a destroyed window's entry is
    // null and equals a null candidate.
    if (!candidate || !editor || !candidate->isVisible() || candidate->isMinimized()) continue;
    // Down through the dialogs it shows: a file panel there leaves none.
    QWidget* host = candidate;
    while (QDialog* shown = visibleDialogOf(host)) {
      // A file panel is already open there, and a second one is not stacked on it.
      if (qobject_cast<QFileDialog*>(shown)) return nullptr;
      // Goes on to the innermost dialog, because a panel attached below it would be blocked by
      // that dialog.
      host = shown;
    }
    return host;
  }
  return nullptr;
}

void TimelineStore::presentPanel(QFileDialog* panel, PanelDone done, bool freeStanding) {
  if (panelChooser_) {
    const std::optional<QStringList> chosen = panelChooser_(*panel);
    // The panel was never shown, so closing will not delete it. The deferred deletion keeps it
    // alive while done runs.
    panel->deleteLater();
    done(chosen);
    return;
  }
  QWidget* sheetHost = freeStanding ? nullptr : panelHost();
  // With the store as context, the callback is disconnected if the store is destroyed while the
  // panel is open.
  connect(panel, &QDialog::finished, this, [panel, done = std::move(done)](int result) {
    done(result == QDialog::Accepted ? std::optional(panel->selectedFiles()) : std::nullopt);
  });
  if (sheetHost) {
    // Passing the flags back keeps the panel a window; setParent with a parent alone would clear
    // them and embed it in the host.
    panel->setParent(sheetHost, panel->windowFlags());
    panel->open();  // window-modal
  } else {
    // With no host to block, the panel blocks the whole application instead.
    panel->setWindowModality(Qt::ApplicationModal);
    panel->show();
  }
}

}  // namespace zel
