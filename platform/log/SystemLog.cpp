/*
 * Writes log lines to syslog, or to another sink while one is installed. Each systemLog() call
 * loads one atomic pointer and falls back to a function-local syslog sink when it is null.
 */
#include "platform/log/SystemLog.h"

#include <syslog.h>

#include <atomic>
#include <mutex>

namespace zel::platform {
namespace {

class SyslogSink final : public LogSink {
 public:
  bool accepts(LogLevel level) override {
    open();
    // setlogmask(0) reads the mask without changing it.
    return (setlogmask(0) & LOG_MASK(priority(level))) != 0;
  }

  void write(LogLevel level, std::string_view subsystem, std::string_view category,
             std::string_view text) override {
    open();
    // The views need not end in a zero byte, so each is printed with its length as the precision.
    syslog(priority(level), "[%.*s:%.*s] %.*s", static_cast<int>(subsystem.size()),
           subsystem.data(), static_cast<int>(category.size()), category.data(),
           static_cast<int>(text.size()), text.data());
  }

 private:
  static int priority(LogLevel level) { return level == LogLevel::Info ? LOG_INFO : LOG_ERR; }

  void open() {
    std::call_once(opened_, [] { openlog("zel", LOG_PID, LOG_USER); });
  }

  std::once_flag opened_;
};

SyslogSink& syslogSink() {
  static SyslogSink sink;
  return sink;
}

// Not owned: an installed sink must outlive its use.
std::atomic<LogSink*> installed{nullptr};

}  // namespace

LogSink& systemLog() {
  LogSink* sink = installed.load();
  return sink != nullptr ? *sink : syslogSink();
}

void setSystemLogSink(LogSink* sink) { installed.store(sink); }

}  // namespace zel::platform
