#pragma once

// The sets folder under the test's documents folder, emptied before and after
// each test; and a time zone set for the test and restored after it.

#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "ZEL/engine/SavedSetReplay.h"

namespace zel::test {

class ReplayFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(setReplaysDirectory());
    folder = *setReplaysDirectory();
    QDir(folder).removeRecursively();
  }
  void TearDown() override {
    QDir(folder).removeRecursively();
    useTimeZone(std::nullopt);
  }

  // A POSIX TZ value, or none for the system's zone.
  static void useTimeZone(const std::optional<std::string>& zone) {
    if (zone) {
      setenv("TZ", zone->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  QStringList files() const {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }

  QString folder;
};

}  // namespace zel::test
