// Any text as the stored show routings (the settings file can be edited by
// hand): every entry decodes or is ignored, a decoded one survives storing,
// and nothing crashes.

#include <unistd.h>

#include <QSettings>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "ZEL/engine/ShowRoute.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QSettings settings(QStringLiteral("/tmp/zel-fuzz-show-route-%1.ini").arg(getpid()),
                            QSettings::IniFormat);
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  settings.setValue(QString::fromUtf8(zel::ShowRoute::kSettingsKey), QString::fromUtf8(bytes));
  (void)zel::ShowRoute::decode(bytes);
  for (const auto& [routeId, json] : zel::storedShowRoutes(settings)) {
    const std::optional<zel::ShowRoute> route = zel::ShowRoute::decode(json);
    if (!route) continue;
    zel::storeShowRoute(settings, routeId, *route);
    const auto stored = zel::storedShowRoutes(settings);
    const auto again = stored.find(routeId);
    if (routeId.isEmpty() || again == stored.end()) continue;
    if (zel::ShowRoute::decode(again->second) != route) __builtin_trap();
  }
  return 0;
}
