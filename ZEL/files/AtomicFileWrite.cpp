/*
 * Passes a path and bytes to platform::replaceFile and turns a nonzero error number into the
 * system's text; zero means success and gives no text.
 */
#include "ZEL/files/AtomicFileWrite.h"

#include <QFile>

#include "platform/files/AtomicFile.h"

namespace zel {

std::optional<QString> writeFileAtomically(const QString& path, QByteArrayView bytes) {
  const int error = platform::replaceFile(QFile::encodeName(path).toStdString(),
                                          std::string_view(bytes.data(), static_cast<size_t>(bytes.size())));
  if (error == 0) return std::nullopt;
  return QString::fromStdString(platform::systemErrorText(error));
}

}  // namespace zel
