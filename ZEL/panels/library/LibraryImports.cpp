// The library sheet's "Import" menu: rekordbox sticks and XML exports read
// on the engine model's worker, music folders for the relink, and the saved
// drives.

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/engine/LibrarySources.h"
#include "ZEL/files/LastFolder.h"
#include "ZEL/panels/library/LibraryView.h"

namespace zel {
namespace {

bool fileBelow(const QString& folder, const char* relative) {
  // isFile is false for a missing path and for a directory of that name, so both count as not
  // found.
  return QFileInfo(QDir(folder).filePath(QString::fromUtf8(relative))).isFile();
}

// The same folder however it was reached (links, "..").
QString canonical(const QString& folder) {
  // canonicalFilePath resolves links but returns an empty string for a path that does not exist.
  // cleanPath then tidies the text alone, so the result is still usable as a path.
  const QString path = QFileInfo(folder).canonicalFilePath();
  return path.isEmpty() ? QDir::cleanPath(folder) : path;
}

}  // namespace

// Returns nothing when the folder is a usable drive, otherwise the reason to show. The tests go
// from the drive downwards: a pick of PIONEER itself fails the first and matches
// "rekordbox/export.pdb", which tells the user to go up one level.
std::optional<QString> LibraryView::usbRefusal(const QString& folder) {
  if (fileBelow(folder, "PIONEER/rekordbox/export.pdb")) return std::nullopt;
  if (fileBelow(folder, "rekordbox/export.pdb")) {
    return QStringLiteral("that is the PIONEER folder — go up one level and pick the drive itself");
  }
  if (fileBelow(folder, "export.pdb")) {
    return QStringLiteral(
        "that is the rekordbox folder — go up two levels and pick the drive itself");
  }
  return QStringLiteral("no PIONEER/rekordbox/export.pdb under ") + QFileInfo(folder).fileName();
}

const LibraryView::PickRequest& LibraryView::usbRequest() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The leading false asks runOpenPanel for a folder and not a file.
  static const PickRequest request{
      false,
      QStringLiteral("Import USB"),
      QStringLiteral("Pick the rekordbox drive itself — the folder that contains PIONEER."),
      {}};
  return request;
}

const LibraryView::PickRequest& LibraryView::xmlRequest() {
  static const PickRequest request{
      true, QStringLiteral("Import XML"), {}, QStringLiteral("XML (*.xml)")};
  return request;
}

const LibraryView::PickRequest& LibraryView::musicFolderRequest() {
  static const PickRequest request{
      false,
      QStringLiteral("Add folder"),
      QStringLiteral("A folder that holds the audio files this collection refers to."),
      {}};
  return request;
}

std::optional<QString> LibraryView::runOpenPanel(const PickRequest& request, QWidget* parent,
                                                 QSettings& settings) {
  QFileDialog dialog(parent, request.message);
  // Qt wants this option set before the other properties of the dialog, so it comes right after
  // construction.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  openInLastFolder(dialog, settings);
  dialog.setWindowModality(Qt::WindowModal);
  dialog.setFileMode(request.files ? QFileDialog::ExistingFile : QFileDialog::Directory);
  if (!request.files) dialog.setOption(QFileDialog::ShowDirsOnly);
  if (!request.nameFilter.isEmpty()) dialog.setNameFilter(request.nameFilter);
  dialog.setLabelText(QFileDialog::Accept, request.prompt);
  // exec runs a nested event loop, so engine signals can still arrive while the panel is open.
  // Cancelling and an empty choice both give nothing, which callers treat as no action.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

QMenu* LibraryView::importMenu() {
  // Filled here as well as on aboutToShow, so a caller that never opens the menu still gets
  // entries for the current state.
  fillImportMenu();
  return importMenu_;
}

void LibraryView::fillImportMenu() {
  // The menu is rebuilt from scratch on each fill; clear deletes the actions it owns, so pointers
  // to earlier actions must not be kept.
  importMenu_->clear();
  importMenu_->addAction(QStringLiteral("rekordbox USB…"), this, &LibraryView::importUsb);
  importMenu_->addAction(QStringLiteral("rekordbox XML…"), this, &LibraryView::importXml);
  importMenu_->addAction(QStringLiteral("Music folder…"), this, &LibraryView::addMusicFolder);
  importMenu_->addSeparator();
  QAction* relink = importMenu_->addAction(QStringLiteral("Relink collection"), &engine_,
                                           &EngineModel::relinkLibrary);
  // Relinking needs at least one track and no import in progress. The state is read when the menu
  // is filled and is not updated while it is open.
  relink->setEnabled(engine_.libraryTrackCount() > 0 && !engine_.restoringCollection());
  if (!storedLibrarySourceBookmarks(engine_.settings()).isEmpty()) {
    importMenu_->addAction(QStringLiteral("Forget saved drives"), this,
                           &LibraryView::forgetSavedDrives);
  }
}

void LibraryView::importUsb() {
  const std::optional<QString> picked = picker_(usbRequest());
  if (!picked) return;
  // A refused folder ends here with its reason in the status line, and the engine is not called.
  if (const std::optional<QString> refusal = usbRefusal(*picked)) {
    setStatus(refusal);
    return;
  }
  const QString root = canonical(*picked);
  // Set before the import begins, so the text is there while the stick is read. The constructor's
  // handler for restoringCollectionChanged removes it once the import is over.
  setStatus(QStringLiteral("reading the stick…"));
  engine_.importStick(root);
}

void LibraryView::importXml() {
  const std::optional<QString> picked = picker_(xmlRequest());
  if (!picked) return;
  setStatus(QStringLiteral("reading the export…"));
  engine_.importXml(*picked);
}

void LibraryView::addMusicFolder() {
  const std::optional<QString> picked = picker_(musicFolderRequest());
  if (!picked) return;
  const QString folder = canonical(*picked);
  // The folder goes both into the settings and to the bridge. No relinking starts here, hence the
  // hint in the status text.
  addLibrarySource(engine_.settings(), folder);
  engine_.bridge().addMusicRoot(folder.toStdString());
  setStatus(QStringLiteral("added ") + QFileInfo(folder).fileName() +
            QStringLiteral(" — relink to locate missing files"));
}

void LibraryView::forgetSavedDrives() {
  clearLibrarySources(engine_.settings());
  // The message goes to the engine's collection status and not to this sheet's own, so other views
  // that show that status display it too.
  engine_.setCollectionStatus(
      QStringLiteral("saved drives forgotten — import again to restore the catalogue"));
}

}  // namespace zel
