/*
 * Builds the digits and commas by hand, without QLocale, so the text does not vary with the user's
 * settings.
 */
#include "ZEL/set/CountText.h"

namespace zel {

QString groupedCount(int64_t count) {
  const QString digits = QString::number(count < 0 ? -count : count);
  QString grouped;
  for (qsizetype i = 0; i < digits.size(); ++i) {
    // In 50000 the comma falls at i = 2, where three digits remain.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += QLatin1Char(',');
    grouped += digits[i];
  }
  return count < 0 ? QLatin1Char('-') + grouped : grouped;
}

QString countOf(int64_t count, const QString& singular, const QString& plural) {
  return QString::number(count) + QLatin1Char(' ') + (count == 1 ? singular : plural);
}

}  // namespace zel
