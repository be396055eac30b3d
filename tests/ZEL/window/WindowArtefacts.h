#pragma once

// Grabs of window parts saved for review under build/artefacts.

#include <QDir>
#include <QImage>
#include <QString>

namespace zel::test {

inline void saveWindowArtefact(const QImage& image, const QString& name) {
  QDir().mkpath(ZEL_ARTEFACTS_DIR);
  image.save(QStringLiteral(ZEL_ARTEFACTS_DIR "/") + name);
}

}  // namespace zel::test
