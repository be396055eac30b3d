/*
 * Builds file dialog filter strings, for audio from the loader's own extensions and for video from
 * the system's MIME database.
 */
#include "ZEL/files/MediaNameFilter.h"

#include <QMimeDatabase>
#include <QStringList>

#include "engine/decode/AudioFileLoader.h"

namespace zel {

QString audioNameFilter() {
  QStringList patterns;
  for (const char* extension : audioFileExtensions()) {
    patterns << QStringLiteral("*.") + QString::fromUtf8(extension);
  }
  return QStringLiteral("Audio files (%1)").arg(patterns.join(QLatin1Char(' ')));
}

QString mediaNameFilter(bool video) {
  if (!video) return audioNameFilter();
  QStringList patterns;
  for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
    if (type.name().startsWith(QStringLiteral("video/"))) patterns += type.globPatterns();
  }
  // Several video types can share a pattern, which would otherwise be listed more than once.
  patterns.removeDuplicates();
  return QStringLiteral("Movies (%1)").arg(patterns.join(QLatin1Char(' ')));
}

}  // namespace zel
