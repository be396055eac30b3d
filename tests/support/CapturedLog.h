#pragma once

// Captures the system log's lines for the life of the object. Lines may come
// from any thread; read `lines` once the writers are done.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/SystemLog.h"

namespace zel::test {

class CapturedLog : public platform::LogSink {
 public:
  CapturedLog() { platform::setSystemLogSink(this); }
  ~CapturedLog() override { platform::setSystemLogSink(nullptr); }
  bool accepts(platform::LogLevel) override { return true; }
  void write(platform::LogLevel level, std::string_view, std::string_view,
             std::string_view text) override {
    std::lock_guard lock(mutex_);
    lines.emplace_back(text);
    errors += level == platform::LogLevel::Error ? 1 : 0;
  }
  size_t count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const std::string& line : lines) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  std::vector<std::string> lines;
  size_t errors = 0;

 private:
  mutable std::mutex mutex_;
};

}  // namespace zel::test
