// The two exports of the open set: a portable bundle folder (the set and a
// copy of every source) and a rekordbox playlist XML of its audio clips. The
// engine writes both on `io`; the store names the bundle and keeps `busy` set
// until the engine's result is back. A bundle is meant to be shared, so every
// source must first read as media of its kind: a set naming any other file
// (a key, a document) exports nothing.

#include <QDir>
#include <QRegularExpression>

#include "ZEL/set/MacSetMediaRepair.h"
#include "ZEL/timeline/MacTimelineStore.h"

namespace zel {

namespace {

constexpr qsizetype kBundleSuffixDigits = 8;

// The first source that does not read as media of its kind: the probe's reason.
std::optional<QString> unexportableSource(const MacSetDocument& document) {
  for (const MacSetDocument::Media& media : document.media) {
    const Outcome<MacSetMediaRepair::SourceInfo> probed =
        MacSetMediaRepair::sourceInfo(media, QUrl::fromLocalFile(media.path), {});
    if (!probed.ok()) return probed.error().errorDescription();
  }
  return std::nullopt;
}

// Keeps a failure that came without text from ending the status line in nothing.
QString engineMessage(const std::string& error) {
  return error.empty() ? QStringLiteral("Unknown error") : QString::fromStdString(error);
}

}  // namespace

// Slashes, colons and backslashes become hyphens so that the name stays a single folder: "Fri/Sat"
// gives "Fri-Sat-" and eight upper-case hex digits. The random digits give repeated exports of one
// set different folders.
QString MacTimelineStore::bundleFolderName(const QString& setName) {
  static const QRegularExpression separators(QStringLiteral("[/:\\\\]"));
  QString name = setName;
  name.replace(separators, QStringLiteral("-"));
  const QString suffix = QUuid::createUuid().toString(QUuid::WithoutBraces).left(kBundleSuffixDigits);
  return name + QLatin1Char('-') + suffix.toUpper();
}

// Ends the busy state that the export began. During a calibration session it returns false and
// leaves `busy` alone, and the callers then skip their status text too.
bool MacTimelineStore::finishExport() {
  if (calibrationSession_) return false;
  setBusy(false);
  return true;
}

void MacTimelineStore::exportPortableBundle() {
  if (calibrationSession_ || busy_) return;
  QFileDialog* panel = makePanel(
      QFileDialog::Directory,
      QStringLiteral("Choose a USB or folder. ZEL creates a new portable bundle with the set and "
                     "every audio/video source. Existing files are never replaced."));
  panel->setOption(QFileDialog::ShowDirsOnly);
  panel->setLabelText(QFileDialog::Accept, QStringLiteral("Export ZEL Set"));
  presentPanel(
      panel,
      [this](std::optional<QStringList> chosen) {
        // Checked again because the answer comes after the panel was opened, and a session or
        // another job may have begun meanwhile. A cancelled panel brings no paths.
        if (calibrationSession_ || busy_ || !chosen || chosen->isEmpty()) return;
        rememberAccess(chosen->first());
        const QString destination =
            QDir(chosen->first()).filePath(bundleFolderName(document_.name));
        QByteArray bytes;
        // The text and the snapshot below are taken in the same call, so the sources probed on
        // `io_` belong to the set that is written, whatever is edited later.
        encodeDocument(bytes);
        setBusy(true);
        setStatus(QStringLiteral("Copying portable set and media…"));
        const MacSetDocument snapshot = document_;
        const MacEngineBridge& bridge = bridge_;
        // The store may be destroyed while the job runs, so the job holds it weakly. The bridge is
        // held by plain reference and has to outlive the queue's work.
        const QPointer<MacTimelineStore> store(this);
        io_.post([snapshot, bytes, destination, &bridge, store] {
          // The probes come first, and the engine is called only when they found no failure, so a
          // refused source means that nothing is written.
          std::optional<QString> failure = unexportableSource(snapshot);
          std::string error;
          if (!failure &&
              !bridge.exportNativeSetText(bytes.toStdString(), {}, destination.toStdString(),
                                          &error)) {
            failure = engineMessage(error);
          }
          onMainThread(store, [destination, failure](MacTimelineStore& open) {
            if (!open.finishExport()) return;
            open.setStatus(failure ? QStringLiteral("Export failed: ") + *failure
                                   : QStringLiteral("Exported portable ZEL set to ") +
                                         destination + QStringLiteral("."));
          });
        });
      },
      true);
}

// Follows the same steps as the bundle export, but hands the engine only the set's text and the
// chosen path; the sources are not probed here.
void MacTimelineStore::exportRekordboxXml() {
  if (calibrationSession_ || busy_) return;
  QFileDialog* panel = makePanel(
      QFileDialog::AnyFile,
      QStringLiteral("Device Library via rekordbox: this exports an audio playlist XML. Import it "
                     "into rekordbox, then export Device Library to USB there. Video, lanes and "
                     "trims remain in the ZEL set. This is not a direct export.pdb writer. Choose "
                     "a new filename."));
  panel->setAcceptMode(QFileDialog::AcceptSave);
  panel->setMimeTypeFilters({QStringLiteral("application/xml")});
  panel->selectFile(document_.name + QStringLiteral(".xml"));
  presentPanel(
      panel,
      [this](std::optional<QStringList> chosen) {
        // The same second check as for the bundle: the state may have changed while the panel was
        // open.
        if (calibrationSession_ || busy_ || !chosen || chosen->isEmpty()) return;
        const QString path = chosen->first();
        rememberAccess(path);
        setBusy(true);
        QByteArray bytes;
        encodeDocument(bytes);
        const MacEngineBridge& bridge = bridge_;
        const QPointer<MacTimelineStore> store(this);
        io_.post([bytes, path, &bridge, store] {
          std::string error;
          const bool written =
              bridge.exportNativeSetXml(bytes.toStdString(), path.toStdString(), &error);
          // This text is also built after a success, when it is "Unknown error" unless the engine
          // left a message; only the failure branch below uses it.
          const QString message = engineMessage(error);
          onMainThread(store, [written, message](MacTimelineStore& open) {
            if (!open.finishExport()) return;
            open.setStatus(written ? QStringLiteral(
                                         "Saved XML handoff. Import it into rekordbox, then export "
                                         "Device Library to USB there. Native timeline/video "
                                         "remain in .rodudiv.")
                                   : QStringLiteral("XML export failed: ") + message);
          });
        });
      },
      true);
}

}  // namespace zel
