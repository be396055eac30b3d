// Any text as the stored sync profiles (the settings file can be edited by
// hand): a profile read from it is either missing or within the clamps.

#include <unistd.h>

#include <QSettings>
#include <QString>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "ZEL/video/VideoSyncProfiles.h"

namespace {

void check(const std::optional<zel::VideoSyncSettings>& found) {
  if (!found) return;
  const double offset = found->videoOffsetMilliseconds;
  const double delay = found->paDelayMilliseconds;
  if (!(offset >= -1000 && offset <= 1000 && delay >= 0 && delay <= 1000)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QSettings settings(QStringLiteral("/tmp/zel-fuzz-sync-%1.ini").arg(getpid()),
                            QSettings::IniFormat);
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  settings.setValue(QStringLiteral("zel.videoOutput.syncProfiles.v1"), text);
  settings.setValue(QStringLiteral("zel.videoOutput.paDelayMs"), text);
  zel::VideoSyncProfiles profiles(settings);
  for (const QString& key : {QStringLiteral("k"), QStringLiteral(""), text.left(64)}) {
    check(profiles.profile(key));
  }
  profiles.select(QStringLiteral("k"));
  check(profiles.settings());
  profiles.save(1, 2);
  check(profiles.profile(QStringLiteral("k")));
  return 0;
}
