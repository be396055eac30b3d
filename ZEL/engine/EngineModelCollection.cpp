// The collection's imports, relinks and saved library sources: the jobs run
// on a worker thread and report back to the main thread by one queued call;
// every finished job reloads the browser and raises libraryRevision.

#include <QFileInfo>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/engine/LibrarySources.h"

namespace zel {
namespace {

// Tells a rekordbox stick from a plain folder of music. The export must be a file: a missing path
// or a folder of that name gives false.
bool holdsRekordboxExport(const QString& root) {
  return QFileInfo(root + QStringLiteral("/PIONEER/rekordbox/export.pdb")).isFile();
}

// Only exactly 1 takes the singular, so 0 gives "0 tracks".
QString countOf(int64_t count, const char* one, const char* many) {
  return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

}  // namespace

// Tracks take precedence over music folders, which are mentioned only when no track came back and
// nothing failed. With 120 tracks and one failure the text is "reopened 120 tracks — USB1: import
// failed"; with failures alone it is just their list, and with nothing at all it is empty.
QString reopenedSourcesText(const ReopenedSources& reopened) {
  QString text;
  if (reopened.tracks > 0) {
    text = QStringLiteral("reopened ") + countOf(reopened.tracks, "track", "tracks");
  } else if (reopened.musicFolders > 0 && reopened.failures.isEmpty()) {
    text = QStringLiteral("reopened ") +
           countOf(reopened.musicFolders, "music folder", "music folders");
  }
  if (reopened.failures.isEmpty()) return text;
  return text.isEmpty()
             ? reopened.failures.join(QStringLiteral("; "))
             : text + QStringLiteral(" — ") + reopened.failures.join(QStringLiteral("; "));
}

void EngineModel::setCollectionStatus(const QString& status) {
  publish(collectionStatus_, std::optional<QString>(status), &EngineModel::collectionStatusChanged);
}

// Lowers the flag that the starting methods raise. The finish methods call it on the main thread,
// after the worker's part is done.
void EngineModel::finishCollectionJob() {
  publish(restoringCollection_, false, &EngineModel::restoringCollectionChanged);
}

// The browser reloads before the revision moves, so whatever reacts to the signal finds the new
// contents.
void EngineModel::bumpLibraryRevision() {
  reloadBrowser();
  publish(libraryRevision_, libraryRevision_ + 1, &EngineModel::libraryRevisionChanged);
}

// The join blocks the caller until the earlier job ends. A thread whose work is already done is
// still joinable, so it passes through here too, without a wait.
void EngineModel::runCollectionJob(std::function<void(std::stop_token)> work) {
  // The panel offers no second job while one runs; should one come, it waits
  // for the first to finish (assigning over a running jthread would ask it
  // to stop and drop the rest of its roots).
  if (collectionJob_.joinable()) collectionJob_.join();
  collectionJob_ = std::jthread(std::move(work));
}

// The worker only makes the bridge call. The properties change in finishRelink, which the queued
// call runs on this object's thread.
void EngineModel::relinkLibrary() {
  publish(restoringCollection_, true, &EngineModel::restoringCollectionChanged);
  setCollectionStatus(QStringLiteral("relinking…"));
  runCollectionJob([this](std::stop_token) {
    const int64_t missing = bridge_->relinkBuildingIndex(true);
    QMetaObject::invokeMethod(
        this, [this, missing] { finishRelink(missing); }, Qt::QueuedConnection);
  });
}

void EngineModel::finishRelink(int64_t missing) {
  finishCollectionJob();
  setCollectionStatus(missing != 0 ? QString::number(missing) + QStringLiteral(" still missing")
                                   : QStringLiteral("every track found"));
  // Clamped so that a negative result from the bridge never shows as a count.
  publish(libraryUnresolvedCount_, std::max<int64_t>(missing, 0),
          &EngineModel::libraryUnresolvedCountChanged);
  bumpLibraryRevision();
}

// A failure gives the bridge's own error, or a stock text if that is empty. A success lists only
// the parts that are not zero after the first two: 120 tracks, 100 grids, no playlists and 2
// missing files give "imported 120 tracks, 100 with grids — 2 files not found".
QString importSummaryText(const BridgeImportSummary& summary) {
  if (!summary.ok) {
    return summary.error.empty() ? QStringLiteral("import failed")
                                 : QString::fromStdString(summary.error);
  }
  QString text = QStringLiteral("imported %1 tracks, %2 with grids")
                     .arg(summary.tracksImported)
                     .arg(summary.tracksWithBeatgrid);
  if (summary.playlistsImported > 0) {
    text += QStringLiteral(", %1 playlists").arg(summary.playlistsImported);
  }
  if (summary.tracksMissingFiles > 0) {
    text += QStringLiteral(" — %1 files not found").arg(summary.tracksMissingFiles);
  }
  if (!summary.notice.empty())
    text += QStringLiteral(" — ") + QString::fromStdString(summary.notice);
  return text;
}

void EngineModel::finishImport(const BridgeImportSummary& summary) {
  finishCollectionJob();
  setCollectionStatus(importSummaryText(summary));
  // A failed import keeps the last unresolved count, since its summary says nothing reliable about
  // missing files.
  if (summary.ok) {
    publish(libraryUnresolvedCount_, std::max<int64_t>(summary.tracksMissingFiles, 0),
            &EngineModel::libraryUnresolvedCountChanged);
  }
  bumpLibraryRevision();
}

void EngineModel::importStick(const QString& root) {
  publish(restoringCollection_, true, &EngineModel::restoringCollectionChanged);
  setCollectionStatus(QStringLiteral("reading the stick…"));
  runCollectionJob([this, root](std::stop_token) {
    const std::string path = root.toStdString();
    // The folder becomes a music root whether or not the import after it succeeds.
    bridge_->addMusicRoot(path);
    const BridgeImportSummary summary = bridge_->importRekordboxUsb(path);
    // The settings and the set plan are touched only in this queued call, off the worker. Root and
    // summary are captured by value because the worker's locals are gone by then. A stick that
    // failed to import is not remembered as a source.
    QMetaObject::invokeMethod(
        this,
        [this, root, summary] {
          finishImport(summary);
          if (!summary.ok) return;
          addLibrarySource(settings_, root);
          syncSetPlanWithUsb({root});
        },
        Qt::QueuedConnection);
  });
}

// Works like importStick, but adds no music root and leaves the set plan alone.
void EngineModel::importXml(const QString& path) {
  publish(restoringCollection_, true, &EngineModel::restoringCollectionChanged);
  setCollectionStatus(QStringLiteral("reading the export…"));
  runCollectionJob([this, path](std::stop_token) {
    const BridgeImportSummary summary = bridge_->importRekordboxXml(path.toStdString());
    QMetaObject::invokeMethod(
        this,
        [this, path, summary] {
          finishImport(summary);
          if (summary.ok) addLibrarySource(settings_, path);
        },
        Qt::QueuedConnection);
  });
}

// The job runs even with no saved drives, because it also loads the saved set plan. In that case
// the busy flag stays down, as finishReimport, which would lower it, is not going to run.
void EngineModel::reopenSavedDrives() {
  const QStringList roots = resolveLibrarySources(settings_);
  if (!roots.isEmpty()) {
    publish(restoringCollection_, true, &EngineModel::restoringCollectionChanged);
    setCollectionStatus(QStringLiteral("reopening ") +
                        (roots.size() == 1
                             ? QStringLiteral("the last drive")
                             : QString::number(roots.size()) + QStringLiteral(" drives")) +
                        QStringLiteral("…"));
  }
  // A large saved plan takes a while to read: it loads on the worker, before
  // the drives, so the sticks' plans meet it when the drives are back.
  runCollectionJob([this, roots](std::stop_token stop) {
    const SavedSetPlanLoad load = readSavedSetPlan(*bridge_);
    // Queued before reimportDrives queues its own call. Qt delivers them in that order, so the
    // saved plan is handled before finishReimport syncs it with the sticks.
    QMetaObject::invokeMethod(
        this, [this, load] { finishSavedSetPlanLoad(load); }, Qt::QueuedConnection);
    if (!roots.isEmpty()) reimportDrives(roots, stop);
  });
}

// Runs on the worker thread. A source that fails is noted and the loop goes on, so one bad drive
// does not keep the others out.
void EngineModel::reimportDrives(const QStringList& roots, const std::stop_token& stop) {
  ReopenedSources reopened;
  for (const QString& root : roots) {
    // Looked at only between sources: an import already under way runs to its end.
    if (stop.stop_requested()) return;
    const std::string path = root.toStdString();
    BridgeImportSummary summary;
    // A saved source that is a file is read as an XML export. Anything else, a path that no longer
    // exists included, is handled as a folder.
    if (QFileInfo(root).isFile()) {
      summary = bridge_->importRekordboxXml(path);
    } else {
      bridge_->addMusicRoot(path);
      // A plain music folder needs no import; adding it as a root above was enough, so it is only
      // counted.
      if (!holdsRekordboxExport(root)) {
        ++reopened.musicFolders;
        continue;
      }
      summary = bridge_->importRekordboxUsb(path);
    }
    if (summary.ok) {
      reopened.tracks += summary.tracksImported;
    } else {
      // The last part of the path names the source: "/Volumes/USB1" gives "USB1: import failed".
      reopened.failures << QFileInfo(root).fileName() + QStringLiteral(": ") +
                               importSummaryText(summary);
    }
  }
  QMetaObject::invokeMethod(
      this, [this, roots, reopened] { finishReimport(roots, reopened); }, Qt::QueuedConnection);
}

// The sync comes last and gets every saved root, also those that failed or are XML files.
void EngineModel::finishReimport(const QStringList& roots, const ReopenedSources& reopened) {
  finishCollectionJob();
  setCollectionStatus(reopenedSourcesText(reopened));
  bumpLibraryRevision();
  syncSetPlanWithUsb(roots);
}

}  // namespace zel
