/*
 * Keeps the list of library source paths in the settings. Reading goes through one function that
 * checks the stored value's type, and both resolving and adding build on it. Adding rewrites the
 * whole list, so a stored value that was rejected as malformed is replaced by the new path alone.
 */
#include "ZEL/engine/LibrarySources.h"

#include <QDir>
#include <QFileInfo>
#include <QVariant>

namespace zel {

QStringList storedLibrarySourceBookmarks(QSettings& settings) {
  const QVariant stored = settings.value(kLibrarySourcesKey);
  // An INI file gives a list of one back as its only text.
  if (stored.typeId() == QMetaType::QString) {
    return stored.toString().isEmpty() ? QStringList{} : QStringList{stored.toString()};
  }
  if (stored.typeId() != QMetaType::QVariantList && stored.typeId() != QMetaType::QStringList) {
    return {};
  }
  QStringList paths;
  for (const QVariant& entry : stored.toList()) {
    if (entry.typeId() != QMetaType::QString || entry.toString().isEmpty()) return {};
    paths << entry.toString();
  }
  return paths;
}

QStringList resolveLibrarySources(QSettings& settings) {
  QStringList sources;
  for (const QString& path : storedLibrarySourceBookmarks(settings)) {
    if (QFileInfo(path).isDir() || QFileInfo(path).isFile()) sources << path;
  }
  return sources;
}

void addLibrarySource(QSettings& settings, const QString& source) {
  const QString path = QDir::cleanPath(QFileInfo(source).absoluteFilePath());
  QStringList paths = storedLibrarySourceBookmarks(settings);
  // Matching is by text, so the path is made absolute and cleaned first; re-adding a source moves
  // it to the end.
  paths.removeAll(path);
  paths << path;
  settings.setValue(kLibrarySourcesKey, QVariant(paths).toList());
}

void clearLibrarySources(QSettings& settings) {
  settings.setValue(kLibrarySourcesKey, QVariantList{});
}

}  // namespace zel
