#pragma once

// The process activity held while audio runs: the desktop's screen saver is
// inhibited through org.freedesktop.ScreenSaver on the session bus, and
// released when the activity ends. Without a bus or the service the activity
// still exists but does nothing, and says so once in the log. Main thread.

#include <QDBusConnection>
#include <QString>
#include <cstdint>
#include <optional>

namespace zel {

class ProcessActivity {
 public:
  // Inhibits with `reason` on `bus` (the session bus unless a test gives one).
  explicit ProcessActivity(const QString& reason,
                           const QDBusConnection& bus = QDBusConnection::sessionBus());
  // Releases the inhibition, when one was granted.
  ~ProcessActivity();
  ProcessActivity(const ProcessActivity&) = delete;
  ProcessActivity& operator=(const ProcessActivity&) = delete;

  // The service's cookie; empty when nothing was inhibited.
  std::optional<uint32_t> cookie() const { return cookie_; }

 private:
  QDBusConnection bus_;
  std::optional<uint32_t> cookie_;
};

}  // namespace zel
