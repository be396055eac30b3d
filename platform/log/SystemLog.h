#pragma once

// The system log (syslog, ident "zel"). Lines carry their subsystem and
// category in the text, as "[subsystem:category] message". Tests replace the
// sink to see the lines. Any thread.

#include <string_view>

namespace zel::platform {

enum class LogLevel { Info, Error };

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Whether the log currently accepts lines of this level.
  virtual bool accepts(LogLevel level) = 0;
  virtual void write(LogLevel level, std::string_view subsystem, std::string_view category,
                     std::string_view text) = 0;
};

// The sink in use: syslog unless a test installed another.
LogSink& systemLog();

// Installs a sink (null restores syslog). Not synchronised with writers: tests
// install before the code under test logs.
void setSystemLogSink(LogSink* sink);

}  // namespace zel::platform
