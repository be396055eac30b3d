/*
 * Ends the dialog with a single chosen bundle folder as its result, and leaves other choices to
 * QFileDialog.
 */
#include "ZEL/timeline/SetOpenPanel.h"

#include <QDir>
#include <QFileInfo>

namespace zel {

bool SetOpenPanel::isBundleFolder(const QString& path) {
  const QFileInfo folder(path);
  return folder.isDir() && QFileInfo(QDir(path).filePath(QStringLiteral("Set.rodudiv"))).isFile();
}

void SetOpenPanel::accept() {
  const QStringList chosen = selectedFiles();
  if (chosen.size() == 1 && isBundleFolder(chosen.first())) {
    // Bypasses QFileDialog::accept, which would enter the folder.
    QDialog::accept();
    return;
  }
  QFileDialog::accept();
}

}  // namespace zel
