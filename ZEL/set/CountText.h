#pragma once

// Counts in the application's fixed English sentences: ASCII digits and
// English grouping whatever the user's locale, and the English plural. Any
// thread.

#include <QString>
#include <cstdint>

namespace zel {

// 50000 -> "50,000".
QString groupedCount(int64_t count);
// The count and the noun that agrees with it: "1 source", "2 sources".
QString countOf(int64_t count, const QString& singular, const QString& plural);

}  // namespace zel
