#pragma once

// The one way the application writes a file: all or nothing. The old file
// stays as it was unless every byte of the new one reached the device (see
// platform/files/AtomicFile.h). Any thread.

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace zel {

// Nothing, or the system's words for what failed ("No space left on device").
std::optional<QString> writeFileAtomically(const QString& path, QByteArrayView bytes);

}  // namespace zel
