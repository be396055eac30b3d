// The two exports of the open set: a portable bundle folder (the set and a
// copy of every source) and a rekordbox playlist XML of its audio clips. The
// engine writes both on `io`; the store names the bundle and keeps `busy` set
// until the engine's result is back. A bundle is meant to be shared, so every
// source must first read as media of its kind: a set naming any other file
// (a key, a document) exports nothing.

#include <QCryptographicHash>
#include <QDir>

#include "ZEL/set/SetMediaRepair.h"
#include "ZEL/timeline/TimelineStore.h"

namespace zel {

namespace {

constexpr qsizetype kBundleSuffixDigits = 8;
constexpr qsizetype kBundleDigestDigits = 8;
// File systems allow 255 bytes (ext4) or 255 UTF-16 units (FAT, exFAT) in a
// name: the name before "-" and the suffix stays within both.
constexpr qsizetype kMaxBundleNameBytes = 255 - 1 - kBundleSuffixDigits;

// The first source that does not read as media of its kind: its path and
// the probe's reason.
std::optional<QString> unexportableSource(const SetDocumentModel& document) {
  for (const SetDocumentModel::Media& media : document.media) {
    const Outcome<SetMediaRepair::SourceInfo> probed =
        SetMediaRepair::sourceInfo(media, QUrl::fromLocalFile(media.path), {});
    if (!probed.ok()) return media.path + QStringLiteral(": ") + probed.error().errorDescription();
  }
  return std::nullopt;
}

// Characters FAT and exFAT refuse in a name, besides the separators.
bool refusedOnFat(QChar c) {
  return c.unicode() < 0x20 || c.unicode() == 0x7F || QStringLiteral("/:\\\"*<>?|").contains(c);
}

// The start of `name` in at most `bytes` bytes of UTF-8, never splitting a character.
QString startWithin(const QString& name, qsizetype bytes) {
  QString kept;
  qsizetype used = 0;
  for (qsizetype i = 0; i < name.size();) {
    const qsizetype width = name[i].isHighSurrogate() && i + 1 < name.size() ? 2 : 1;
    const qsizetype size = name.mid(i, width).toUtf8().size();
    if (used + size > bytes) break;
    kept += name.mid(i, width);
    used += size;
    i += width;
  }
  return kept;
}

QString engineMessage(const std::string& error) {
  return error.empty() ? QStringLiteral("Unknown error") : QString::fromStdString(error);
}

}  // namespace

QString TimelineStore::bundleFolderName(const QString& setName) {
  QString name = setName;
  for (QChar& c : name) {
    if (refusedOnFat(c)) c = QLatin1Char('-');
  }
  // A leading dot would hide the bundle from file browsers and the next Open panel.
  while (name.startsWith(QLatin1Char('.'))) name.remove(0, 1);
  // A name that does not fit keeps its start and a digest of the whole, so
  // two long names that start alike still differ.
  if (name.toUtf8().size() > kMaxBundleNameBytes) {
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256)
                                .toHex()
                                .left(kBundleDigestDigits));
    name = startWithin(name, kMaxBundleNameBytes - kBundleDigestDigits - 1) + QLatin1Char('-') +
           digest.toUpper();
  }
  const QString suffix =
      QUuid::createUuid().toString(QUuid::WithoutBraces).left(kBundleSuffixDigits);
  return name + QLatin1Char('-') + suffix.toUpper();
}

bool TimelineStore::finishExport() {
  if (calibrationSession_) return false;
  setBusy(false);
  return true;
}

void TimelineStore::exportPortableBundle() {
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
        if (calibrationSession_ || busy_ || !chosen || chosen->isEmpty()) return;
        rememberAccess(chosen->first());
        const QString destination =
            QDir(chosen->first()).filePath(bundleFolderName(document_.name));
        QByteArray bytes;
        encodeDocument(bytes);
        setBusy(true);
        setStatus(QStringLiteral("Copying portable set and media…"));
        const SetDocumentModel snapshot = document_;
        const EngineModelBridge& bridge = bridge_;
        const QPointer<TimelineStore> store(this);
        io_.post([snapshot, bytes, destination, &bridge, store] {
          std::optional<QString> failure = unexportableSource(snapshot);
          std::string error;
          if (!failure && !bridge.exportNativeSetText(bytes.toStdString(), {},
                                                      destination.toStdString(), &error)) {
            failure = engineMessage(error);
          }
          onMainThread(store, [destination, failure](TimelineStore& open) {
            if (!open.finishExport()) return;
            open.setStatus(failure ? QStringLiteral("Export failed: ") + *failure
                                   : QStringLiteral("Exported portable ZEL set to ") + destination +
                                         QStringLiteral("."));
          });
        });
      },
      true);
}

void TimelineStore::exportRekordboxXml() {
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
        if (calibrationSession_ || busy_ || !chosen || chosen->isEmpty()) return;
        const QString path = chosen->first();
        rememberAccess(path);
        setBusy(true);
        QByteArray bytes;
        encodeDocument(bytes);
        const EngineModelBridge& bridge = bridge_;
        const QPointer<TimelineStore> store(this);
        io_.post([bytes, path, &bridge, store] {
          std::string error;
          const bool written =
              bridge.exportNativeSetXml(bytes.toStdString(), path.toStdString(), &error);
          const QString message = engineMessage(error);
          onMainThread(store, [written, message](TimelineStore& open) {
            if (!open.finishExport()) return;
            open.setStatus(
                written ? QStringLiteral("Saved XML handoff. Import it into rekordbox, then export "
                                         "Device Library to USB there. Native timeline/video "
                                         "remain in .rodudiv.")
                        : QStringLiteral("XML export failed: ") + message);
          });
        });
      },
      true);
}

}  // namespace zel
