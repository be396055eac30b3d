/*
 * Reads and updates one settings key that holds a folder, and ties both steps to a file dialog.
 */
#include "ZEL/files/LastFolder.h"

#include <QDir>
#include <QFileInfo>

namespace zel {

QString lastFolder(const QSettings& settings) {
  const QString folder = settings.value(QString::fromUtf8(kLastFolderKey)).toString();
  // The folder may have been deleted or unmounted since it was stored.
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

void rememberFolder(QSettings& settings, const QStringList& chosen) {
  if (chosen.isEmpty() || chosen.constFirst().isEmpty()) return;
  const QFileInfo first(chosen.constFirst());
  settings.setValue(QString::fromUtf8(kLastFolderKey),
                    first.isDir() ? first.absoluteFilePath() : first.absolutePath());
}

void openInLastFolder(QFileDialog& dialog, QSettings& settings) {
  dialog.setDirectory(lastFolder(settings));
  // filesSelected comes only when a choice is accepted, so cancelling keeps the old folder.
  QObject::connect(&dialog, &QFileDialog::filesSelected, &dialog,
                   [&settings](const QStringList& chosen) { rememberFolder(settings, chosen); });
}

}  // namespace zel
