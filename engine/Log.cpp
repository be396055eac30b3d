/*
 * Formats printf-style messages into a stack buffer and passes them to the system log; the
 * variadic wrappers fix the level and forward to logv.
 */
#include "engine/Log.h"

#include <cstdio>
#include <cstring>

#include "platform/log/SystemLog.h"

namespace zel {

void logv(LogLevel level, const char* format, va_list args) {
  const auto systemLevel =
      level == LogLevel::Info ? platform::LogLevel::Info : platform::LogLevel::Error;
  platform::LogSink& log = platform::systemLog();
  if (!log.accepts(systemLevel)) return;
  char buffer[kLogBufferBytes];
  const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (written < 0) return;
  // vsnprintf returns the uncut length, 600 for a 600-character message, so strlen supplies the
  // 511 actually stored.
  log.write(systemLevel, "com.zel.engine", "engine", {buffer, std::strlen(buffer)});
}

void logInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logv(LogLevel::Info, format, args);
  va_end(args);
}

void logError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logv(LogLevel::Error, format, args);
  va_end(args);
}

}  // namespace zel
