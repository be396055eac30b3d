#include "ZEL/set/TaskOutcome.h"

#include <charconv>
#include <cmath>

namespace zel {

QString TaskError::errorDescription() const {
  if (kind != Kind::scanFailed) return message;
  const double shown = std::isnan(positionSeconds) || positionSeconds < 0 ? 0.0 : positionSeconds;
  char digits[64];
  const auto written = std::to_chars(digits, digits + sizeof digits, shown, std::chars_format::fixed, 3);
  const QString position = QString::fromLatin1(digits, static_cast<int>(written.ptr - digits));
  return message + QStringLiteral(" Decoded through source ") + position + QStringLiteral(" seconds.");
}

}  // namespace zel
