/*
 * Derives a display's number, id text and label from what Qt reports about the screen. The four
 * descriptive strings are joined, given an order suffix when an earlier screen reads the same, and
 * hashed. The lookup recomputes that hash for the connected screens, so no table is stored.
 * Suffixes follow the current screen list, so the ids of identical twins can swap when their order
 * changes.
 */
#include "ZEL/video/VideoDisplays.h"

#include <QGuiApplication>
#include <cmath>

namespace zel {
namespace {

constexpr uint32_t kFnvOffset = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

uint32_t fnv1a(const QByteArray& bytes) {
  uint32_t hash = kFnvOffset;
  for (const char byte : bytes) {
    // Without the cast, a signed char of 0x80 or above would sign-extend and disturb the upper 24
    // bits of the hash.
    hash ^= static_cast<uint8_t>(byte);
    hash *= kFnvPrime;
  }
  return hash;
}

QString identityText(const QScreen& screen) {
  return screen.name() + QLatin1Char('\n') + screen.manufacturer() + QLatin1Char('\n') +
         screen.model() + QLatin1Char('\n') + screen.serialNumber();
}

// Two screens that describe themselves alike (the same model without a
// serial) are told apart by their order: the later ones get " #2", " #3".
QString twinSuffix(const QScreen& screen) {
  const QString identity = identityText(screen);
  int earlier = 0;
  for (const QScreen* other : QGuiApplication::screens()) {
    if (other == &screen) break;
    if (identityText(*other) == identity) ++earlier;
  }
  return earlier == 0 ? QString() : QStringLiteral(" #%1").arg(earlier + 1);
}

}  // namespace

QString displayName(const QScreen& screen) {
  // Logical size times ratio: 1280 x 720 at a ratio of 1.5 reads as 1920 x 1080.
  const QSize pixels = screen.size() * screen.devicePixelRatio();
  const QString output = screen.name().isEmpty() ? QStringLiteral("Display") : screen.name();
  return QStringLiteral("%1 \u00B7 %2 x %3").arg(output).arg(pixels.width()).arg(pixels.height());
}

uint32_t screenNumber(const QScreen& screen) {
  const uint32_t number = fnv1a((identityText(screen) + twinSuffix(screen)).toUtf8());
  return number == 0 ? 1 : number;
}

VideoDisplayIdentity displayIdentity(const QScreen& screen) {
  VideoDisplayIdentity identity;
  identity.uuid = (screen.name() + QLatin1Char(' ') + screen.serialNumber()).trimmed();
  // The suffix waits for a non-empty id; on an empty one it would leave a bare " #2" and bypass
  // the numbered fallback below.
  if (!identity.uuid.isEmpty()) identity.uuid += twinSuffix(screen);
  // A screen that names itself in no way (a virtual one) still needs an id.
  if (identity.uuid.isEmpty())
    identity.uuid = QStringLiteral("display-%1").arg(screenNumber(screen));
  const double ratio = screen.devicePixelRatio();
  identity.pixelWidth = std::llround(screen.geometry().width() * ratio);
  identity.pixelHeight = std::llround(screen.geometry().height() * ratio);
  identity.refreshHz = screen.refreshRate();
  return identity;
}

QScreen* screenWithNumber(uint32_t number) {
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screenNumber(*screen) == number) return screen;
  }
  return nullptr;
}

}  // namespace zel
