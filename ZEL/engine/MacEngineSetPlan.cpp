// Set plan groups of the playlist open in the browser: grouping, marks, the
// plan saved in the user's data folder and on the rekordbox sticks among the
// library sources, and undo and redo. Main thread only.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include "ZEL/engine/LibrarySources.h"
#include "ZEL/engine/MacEngine.h"
#include "platform/folders/UserFolders.h"

namespace zel {
namespace {

// syncSetPlanWithUsb compares this text exactly, newline included, to tell that the plan holds no
// groups.
const char* const kEmptyPlan = "ZELSETPLAN 1\n";

// A folder counts as a rekordbox stick when its export database is there as a regular file.
bool holdsStickExport(const QString& root) {
  return QFileInfo(root + QStringLiteral("/PIONEER/rekordbox/export.pdb")).isFile();
}

}  // namespace

// The folder is made on each call, so callers can open the file without creating it themselves.
QString savedSetPlanPath() {
  const QString folder =
      QString::fromStdString(platform::userFolders().applicationSupport) + QStringLiteral("/ZEL");
  QDir().mkpath(folder);
  return folder + QStringLiteral("/setplan.txt");
}

// Only a playlist that has been entered counts. One merely highlighted at the root does not,
// unlike in currentPlaylistIndex.
std::optional<int64_t> MacEngine::openPlaylistIndex() const {
  const BrowsePlace& place = currentPlace();
  if (place.kind != BrowsePlace::Kind::Playlist) return std::nullopt;
  return place.index;
}

void MacEngine::setSetPlanStatus(const QString& status) {
  publish(setPlanStatus_, std::optional<QString>(status), &MacEngine::setPlanStatusChanged);
}

void MacEngine::groupPlaylistTracks(const std::vector<int64_t>& positions) {
  const std::optional<int64_t> playlist = openPlaylistIndex();
  if (!playlist) {
    setSetPlanStatus(QStringLiteral("Open a playlist to group tracks."));
    return;
  }
  std::string error;
  // The bridge can refuse the positions; then nothing is saved and the marks stay as they are.
  if (!bridge_->groupOffsets(positions, *playlist, &error)) {
    setSetPlanStatus(error.empty() ? QStringLiteral("Could not group those tracks.")
                                   : QString::fromStdString(error));
    return;
  }
  setSetPlanStatus(QStringLiteral("Grouped %1 tracks.").arg(positions.size()));
  persistSetPlan();
  refreshGroupMarks();
  refreshSetPlanFlags();
}

void MacEngine::ungroupPlaylistTracks(const std::vector<int64_t>& positions) {
  const std::optional<int64_t> playlist = openPlaylistIndex();
  if (!playlist) return;
  bridge_->ungroupOffsets(positions, *playlist);
  setSetPlanStatus(QStringLiteral("Ungrouped."));
  persistSetPlan();
  refreshGroupMarks();
  refreshSetPlanFlags();
}

std::optional<MacGroupMark> MacEngine::groupMark(int64_t position) const {
  if (position < 0 || position >= int64_t(playlistGroupMarks_.size())) return std::nullopt;
  const MacGroupMark& mark = playlistGroupMarks_[size_t(position)];
  // Group id 0 stands for a track in no group, so it reads as no mark, just like a position out of
  // range.
  if (mark.groupId == 0) return std::nullopt;
  return mark;
}

// rebuildBrowseRows calls this on each change of place, so the marks follow the open playlist.
// Outside a playlist they are cleared, with a signal only if there were some.
void MacEngine::refreshGroupMarks() {
  const std::optional<int64_t> playlist = openPlaylistIndex();
  if (!playlist) {
    if (!playlistGroupMarks_.empty()) {
      playlistGroupMarks_.clear();
      emit playlistGroupMarksChanged();
    }
    return;
  }
  std::vector<MacGroupMark> marks;
  for (const ZELMacGroupMark& mark : bridge_->groupMarksForPlaylist(*playlist)) {
    marks.push_back({mark.groupId, mark.first, mark.last, mark.size});
  }
  playlistGroupMarks_ = std::move(marks);
  emit playlistGroupMarksChanged();
}

void MacEngine::refreshSetPlanFlags() {
  publish(setPlanUsbDirty_, bridge_->setPlanUsbDirty(), &MacEngine::setPlanUsbDirtyChanged);
  publish(setPlanCanUndo_, bridge_->setPlanCanUndo(), &MacEngine::setPlanCanUndoChanged);
  publish(setPlanCanRedo_, bridge_->setPlanCanRedo(), &MacEngine::setPlanCanRedoChanged);
}

void MacEngine::persistSetPlan() {
  const QString path = savedSetPlanPath();
  // A saved plan that did not load is kept aside before anything replaces it.
  if (keepUnloadedSetPlan_ && QFileInfo::exists(path)) {
    const QString aside = path + QStringLiteral(".bad");
    // QFile::rename does not overwrite, so an earlier file kept aside has to go first.
    QFile::remove(aside);
    QFile::rename(path, aside);
  }
  // Cleared so that the next save does not move the good plan over the one kept aside.
  keepUnloadedSetPlan_ = false;
  const std::string text = bridge_->setPlanText();
  // QSaveFile writes to a temporary file and replaces the old plan only on commit, so a write cut
  // short leaves the old plan whole.
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(text.data(), qint64(text.size()));
    file.commit();
  }
  refreshSetPlanFlags();
}

void MacEngine::loadSavedSetPlan() {
  QFile file(savedSetPlanPath());
  // Having no file is the normal first run, not a failed load, so keepUnloadedSetPlan_ stays
  // unset.
  if (!file.exists()) {
    refreshSetPlanFlags();
    return;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    keepUnloadedSetPlan_ = true;
    refreshSetPlanFlags();
    return;
  }
  const QByteArray bytes = file.readAll();
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString decoded = utf8.decode(bytes);
  // The decoding only checks that the file is valid UTF-8; the bridge is given the raw bytes. An
  // empty file is passed over and counts as neither loaded nor failed.
  if (utf8.hasError()) {
    keepUnloadedSetPlan_ = true;
  } else if (!bytes.isEmpty()) {
    std::string error;
    if (!bridge_->loadSetPlanText(bytes.toStdString(), &error)) {
      // From here until the next save this flag protects the file: persistSetPlan moves it aside
      // before writing.
      keepUnloadedSetPlan_ = true;
      setSetPlanStatus(error.empty() ? QStringLiteral("Could not read the saved Set Plan.")
                                     : QString::fromStdString(error));
    }
  }
  refreshSetPlanFlags();
}

void MacEngine::undoPlanEdit() {
  stepPlanHistory(
      &MacTimelineStore::undo, [this] { return bridge_->undoSetPlan(); }, QStringLiteral("Undid."));
}

void MacEngine::redoPlanEdit() {
  stepPlanHistory(
      &MacTimelineStore::redo, [this] { return bridge_->redoSetPlan(); }, QStringLiteral("Redid."));
}

// The playlist groups keep a history of their own in the bridge; the set
// document's is the store's.
void MacEngine::stepPlanHistory(void (MacTimelineStore::*timelineStep)(),
                                const std::function<bool()>& engineStep, const QString& status) {
  // Undo and redo act only while the set plan is showing.
  if (!showingSetPlan_) return;
  // Without legacy groups the step goes to the timeline store alone, and the playlist plan is
  // neither changed nor saved.
  if (!timeline().legacyGroups()) {
    (timeline().*timelineStep)();
    return;
  }
  // With nothing to undo or redo, the file and the status text are left alone.
  if (!engineStep()) return;
  persistSetPlan();
  refreshGroupMarks();
  refreshSetPlanFlags();
  setSetPlanStatus(status);
}

void MacEngine::savePlaylistGroupsToUsb() {
  // The user's own copy is brought up to date before any stick is written.
  persistSetPlan();
  bool saved = false;
  for (const QString& root : resolveLibrarySources(settings_)) {
    // A source that is not a stick is skipped before any write, and the loop goes on after a
    // success so that each stick gets the plan.
    if (holdsStickExport(root) && bridge_->writeSetPlanToUsbRoot(root.toStdString())) saved = true;
  }
  if (saved) {
    bridge_->markSetPlanUsbSaved();
    setSetPlanStatus(QStringLiteral("Saved to USB."));
  } else {
    setSetPlanStatus(QStringLiteral("Plug in a rekordbox stick to save."));
  }
  refreshSetPlanFlags();
}

void MacEngine::syncSetPlanWithUsb(const QStringList& roots) {
  QStringList sticks;
  for (const QString& root : roots) {
    if (holdsStickExport(root)) sticks << root;
  }
  const std::string current = bridge_->setPlanUsbText();
  // With no groups of its own, the engine takes in the plans of all the sticks. The result came
  // from them, so it is marked as saved to USB and then written to the user's folder;
  // persistSetPlan also refreshes the flags.
  if (current == kEmptyPlan) {
    for (const QString& stick : sticks) {
      std::string error;
      bridge_->mergeSetPlanText(bridge_->readSetPlanUsbSidecar(stick.toStdString()), &error);
    }
    bridge_->markSetPlanUsbSaved();
    persistSetPlan();
    refreshGroupMarks();
    return;
  }
  // A plan that already has groups is not merged, only compared with the text on each stick.
  const bool allSame = std::all_of(sticks.begin(), sticks.end(), [&](const QString& stick) {
    return bridge_->readSetPlanUsbSidecar(stick.toStdString()) == current;
  });
  // std::all_of is true for an empty list, so without the first test having no stick at all would
  // mark the plan as saved.
  if (!sticks.isEmpty() && allSame) bridge_->markSetPlanUsbSaved();
  refreshSetPlanFlags();
  refreshGroupMarks();
}

}  // namespace zel
