/*
 * Puts a recording sink in place of the system log and checks the level, labels and text that
 * logInfo and logError hand to it. The last test leaves the recording sink out and writes one line
 * to the real one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Log.h"
#include "platform/log/SystemLog.h"

namespace zel {
namespace {

class CapturingSink final : public platform::LogSink {
 public:
  struct Line {
    platform::LogLevel level;
    std::string subsystem, category, text;
  };
  // Stands in for a level mask that can silence info but not errors. As write does not check the
  // level, the logger has to ask here first.
  bool accepts(platform::LogLevel level) override {
    return level == platform::LogLevel::Error || infoEnabled;
  }
  void write(platform::LogLevel level, std::string_view subsystem, std::string_view category,
             std::string_view text) override {
    // The views are copied into strings because the text they point to may be gone once write
    // returns.
    lines.push_back({level, std::string(subsystem), std::string(category), std::string(text)});
  }
  bool infoEnabled = true;
  std::vector<Line> lines;
};

class LogTest : public testing::Test {
 protected:
  void SetUp() override { platform::setSystemLogSink(&sink); }
  // The log holds a bare pointer to the fixture's sink, so it must be cleared before the fixture
  // is destroyed.
  void TearDown() override { platform::setSystemLogSink(nullptr); }
  CapturingSink sink;
};

TEST_F(LogTest, FormatsUnderTheEngineSubsystemAndCategory) {
  logInfo("CDJ HID %s on deck %d", "attached", 3);
  logError("failed: %d", -50);
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[0].level, platform::LogLevel::Info);
  EXPECT_EQ(sink.lines[0].subsystem, "com.zel.engine");
  EXPECT_EQ(sink.lines[0].category, "engine");
  EXPECT_EQ(sink.lines[0].text, "CDJ HID attached on deck 3");
  EXPECT_EQ(sink.lines[1].level, platform::LogLevel::Error);
  EXPECT_EQ(sink.lines[1].text, "failed: -50");
}

TEST_F(LogTest, LongMessagesAreCutTo511Bytes) {
  const std::string message(600, 'x');
  logInfo("%s", message.c_str());
  // The 89 characters over the limit are dropped, not carried into a second line.
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].text, message.substr(0, 511));
}

TEST_F(LogTest, InfoObeysTheLevelMaskButErrorsAlwaysGo) {
  sink.infoEnabled = false;
  logInfo("quiet");
  logError("loud");
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].text, "loud");
}

TEST(SystemLogTest, SyslogSinkAcceptsErrors) {
  // The real sink: writing must not fail or crash; errors are never masked by default.
  platform::LogSink& log = platform::systemLog();
  EXPECT_TRUE(log.accepts(platform::LogLevel::Error));
  log.write(platform::LogLevel::Error, "com.zel.engine", "engine", "test line from zel tests");
}

}  // namespace
}  // namespace zel
