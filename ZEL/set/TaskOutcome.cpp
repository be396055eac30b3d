/*
 * Builds the sentence for an error: the bare message, or for a failed scan the message closed with
 * a full stop and followed by the decoded position.
 */
#include "ZEL/set/TaskOutcome.h"

#include <charconv>
#include <cmath>

namespace zel {

QString TaskError::errorDescription() const {
  if (kind != Kind::scanFailed) return message;
  // A NaN or negative position, possible when a track starts before zero, is shown as 0.000.
  const double shown = std::isnan(positionSeconds) || positionSeconds < 0 ? 0.0 : positionSeconds;
  char digits[64];
  const auto written = std::to_chars(digits, digits + sizeof digits, shown, std::chars_format::fixed, 3);
  const QString position = QString::fromLatin1(digits, static_cast<int>(written.ptr - digits));
  // FFmpeg's words come without a full stop; the next sentence needs one.
  const bool ended = message.endsWith(QLatin1Char('.')) || message.endsWith(QLatin1Char('!')) ||
                     message.endsWith(QLatin1Char('?'));
  return message + (ended || message.isEmpty() ? QString() : QStringLiteral(".")) +
         QStringLiteral(" Decoded through source ") + position + QStringLiteral(" seconds.");
}

}  // namespace zel
