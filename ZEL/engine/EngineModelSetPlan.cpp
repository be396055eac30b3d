// Set plan groups of the playlist open in the browser: grouping, marks, the
// plan saved in the user's data folder and on the rekordbox sticks among the
// library sources, and undo and redo. Main thread only.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/engine/LibrarySources.h"
#include "ZEL/files/AtomicFileWrite.h"
#include "platform/folders/UserFolders.h"

namespace zel {
namespace {

const char* const kEmptyPlan = "ZELSETPLAN 1\n";

// Saved plans that did not load, kept for the user; older ones beyond these go.
constexpr qsizetype kKeptUnloadedPlans = 5;

bool holdsStickExport(const QString& root) {
  return QFileInfo(root + QStringLiteral("/PIONEER/rekordbox/export.pdb")).isFile();
}

// Copies set aside are named by the time, so their names sort oldest first.
void dropOldUnloadedPlans(QDir folder) {
  QStringList kept =
      folder.entryList({QStringLiteral("setplan.txt.*.bad")}, QDir::Files, QDir::Name);
  while (kept.size() > kKeptUnloadedPlans) folder.remove(kept.takeFirst());
}

}  // namespace

// A second copy in the same millisecond takes "_002" and on: '_' sorts after
// the '.' of the first one's ".bad", and the padding keeps 010 after 002.
std::optional<QString> setAsideUnloadedSetPlan(const QString& path) {
  const QString stamp =
      QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
  QString aside = QStringLiteral("%1.%2.bad").arg(path, stamp);
  for (int n = 2; QFileInfo::exists(aside); ++n)
    aside = QStringLiteral("%1.%2_%3.bad").arg(path, stamp).arg(n, 3, 10, QLatin1Char('0'));
  if (!QFile::rename(path, aside)) return std::nullopt;
  dropOldUnloadedPlans(QFileInfo(path).absoluteDir());
  return QFileInfo(aside).fileName();
}

SavedSetPlanLoad readSavedSetPlan(EngineModelBridge& bridge) {
  const QString path = savedSetPlanPath();
  QFile file(path);
  if (!file.exists()) return {};
  // The plan is bytes to the bridge: a name or path that is not UTF-8 (a
  // Latin-1 byte from an XML location) is no reason to refuse it.
  std::string error;
  if (!file.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("Could not read the saved Set Plan: %1.")
                .arg(file.errorString())
                .toStdString();
  } else {
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty() || bridge.loadSetPlanText(bytes.toStdString(), &error)) return {};
    if (error.empty()) error = "Could not read the saved Set Plan.";
  }
  file.close();
  const std::optional<QString> aside = setAsideUnloadedSetPlan(path);
  const QString kept = aside ? QStringLiteral(" It is kept as %1.").arg(*aside)
                             : QStringLiteral(" It is kept and not overwritten.");
  return {QString::fromStdString(error) + kept, !aside};
}

QString savedSetPlanPath() {
  const QString folder =
      QString::fromStdString(platform::userFolders().applicationSupport) + QStringLiteral("/ZEL");
  QDir().mkpath(folder);
  return folder + QStringLiteral("/setplan.txt");
}

std::optional<int64_t> EngineModel::openPlaylistIndex() const {
  const BrowsePlace& place = currentPlace();
  if (place.kind != BrowsePlace::Kind::Playlist) return std::nullopt;
  return place.index;
}

void EngineModel::setSetPlanStatus(const QString& status) {
  publish(setPlanStatus_, std::optional<QString>(status), &EngineModel::setPlanStatusChanged);
}

void EngineModel::groupPlaylistTracks(const std::vector<int64_t>& positions) {
  const std::optional<int64_t> playlist = openPlaylistIndex();
  if (!playlist) {
    setSetPlanStatus(QStringLiteral("Open a playlist to group tracks."));
    return;
  }
  std::string error;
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

void EngineModel::ungroupPlaylistTracks(const std::vector<int64_t>& positions) {
  const std::optional<int64_t> playlist = openPlaylistIndex();
  if (!playlist) return;
  bridge_->ungroupOffsets(positions, *playlist);
  setSetPlanStatus(QStringLiteral("Ungrouped."));
  persistSetPlan();
  refreshGroupMarks();
  refreshSetPlanFlags();
}

std::optional<BrowseGroupMark> EngineModel::groupMark(int64_t position) const {
  if (position < 0 || position >= int64_t(playlistGroupMarks_.size())) return std::nullopt;
  const BrowseGroupMark& mark = playlistGroupMarks_[size_t(position)];
  if (mark.groupId == 0) return std::nullopt;
  return mark;
}

void EngineModel::refreshGroupMarks() {
  const std::optional<int64_t> playlist = openPlaylistIndex();
  if (!playlist) {
    if (!playlistGroupMarks_.empty()) {
      playlistGroupMarks_.clear();
      emit playlistGroupMarksChanged();
    }
    return;
  }
  std::vector<BrowseGroupMark> marks;
  for (const BridgeGroupMark& mark : bridge_->groupMarksForPlaylist(*playlist)) {
    marks.push_back({mark.groupId, mark.first, mark.last, mark.size});
  }
  playlistGroupMarks_ = std::move(marks);
  emit playlistGroupMarksChanged();
}

void EngineModel::refreshSetPlanFlags() {
  publish(setPlanUsbDirty_, bridge_->setPlanUsbDirty(), &EngineModel::setPlanUsbDirtyChanged);
  publish(setPlanCanUndo_, bridge_->setPlanCanUndo(), &EngineModel::setPlanCanUndoChanged);
  publish(setPlanCanRedo_, bridge_->setPlanCanRedo(), &EngineModel::setPlanCanRedoChanged);
}

void EngineModel::persistSetPlan() {
  const QString path = savedSetPlanPath();
  // A saved plan that did not load is never written over.
  if (keepUnloadedSetPlan_ && QFileInfo::exists(path) && !setAsideUnloadedSetPlan(path)) {
    refreshSetPlanFlags();
    return;
  }
  keepUnloadedSetPlan_ = false;
  // A failed write keeps the old file and says why; the next change tries again.
  if (const std::optional<QString> failed =
          writeFileAtomically(path, QByteArrayView(bridge_->setPlanText()))) {
    setSetPlanStatus(QStringLiteral("Could not save the Set Plan: %1.").arg(*failed));
  }
  refreshSetPlanFlags();
}

void EngineModel::finishSavedSetPlanLoad(const SavedSetPlanLoad& load) {
  if (load.status) setSetPlanStatus(*load.status);
  keepUnloadedSetPlan_ = load.stillInPlace;
  refreshSetPlanFlags();
}

void EngineModel::undoPlanEdit() {
  stepPlanHistory(
      &TimelineStore::undo, [this] { return bridge_->undoSetPlan(); }, QStringLiteral("Undid."));
}

void EngineModel::redoPlanEdit() {
  stepPlanHistory(
      &TimelineStore::redo, [this] { return bridge_->redoSetPlan(); }, QStringLiteral("Redid."));
}

// The playlist groups keep a history of their own in the bridge; the set
// document's is the store's.
void EngineModel::stepPlanHistory(void (TimelineStore::*timelineStep)(),
                                  const std::function<bool()>& engineStep, const QString& status) {
  if (!showingSetPlan_) return;
  if (!timeline().legacyGroups()) {
    (timeline().*timelineStep)();
    return;
  }
  if (!engineStep()) return;
  persistSetPlan();
  refreshGroupMarks();
  refreshSetPlanFlags();
  setSetPlanStatus(status);
}

void EngineModel::savePlaylistGroupsToUsb() {
  persistSetPlan();
  bool saved = false;
  QStringList failures;
  for (const QString& root : resolveLibrarySources(settings_)) {
    if (!holdsStickExport(root)) continue;
    std::string error;
    if (bridge_->writeSetPlanToUsbRoot(root.toStdString(), &error)) {
      saved = true;
    } else {
      failures << QFileInfo(root).fileName() + QStringLiteral(": ") + QString::fromStdString(error);
    }
  }
  if (saved) bridge_->markSetPlanUsbSaved();
  if (!failures.isEmpty()) {
    setSetPlanStatus(failures.join(QLatin1Char(' ')));
  } else if (saved) {
    setSetPlanStatus(QStringLiteral("Saved to USB."));
  } else {
    setSetPlanStatus(QStringLiteral("Plug in a rekordbox stick to save."));
  }
  refreshSetPlanFlags();
}

void EngineModel::syncSetPlanWithUsb(const QStringList& roots) {
  QStringList sticks;
  for (const QString& root : roots) {
    if (holdsStickExport(root)) sticks << root;
  }
  const std::string current = bridge_->setPlanUsbText();
  if (current == kEmptyPlan) {
    for (const QString& stick : sticks) {
      std::string error;
      if (!bridge_->mergeSetPlanText(bridge_->readSetPlanUsbSidecar(stick.toStdString()), &error)) {
        setSetPlanStatus(QStringLiteral("The Set Plan on %1 was not read: %2")
                             .arg(QFileInfo(stick).fileName(), QString::fromStdString(error)));
      }
    }
    bridge_->markSetPlanUsbSaved();
    persistSetPlan();
    refreshGroupMarks();
    return;
  }
  const bool allSame = std::all_of(sticks.begin(), sticks.end(), [&](const QString& stick) {
    return bridge_->readSetPlanUsbSidecar(stick.toStdString()) == current;
  });
  if (!sticks.isEmpty() && allSame) bridge_->markSetPlanUsbSaved();
  refreshSetPlanFlags();
  refreshGroupMarks();
}

}  // namespace zel
