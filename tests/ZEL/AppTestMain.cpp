// One QApplication on the offscreen platform for every test, with the user's
// folders and settings in a temporary folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "support/TestFolders.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  zel::test::TestFolders folders;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("XDG_CONFIG_HOME", (std::string(getenv("HOME")) + "/config").c_str(), 1);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
