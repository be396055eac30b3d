// Every test process gets its own Caches, Application Support and Documents
// folders, so no test reads or writes the user's real ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TestFolders.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  zel::test::TestFolders folders;
  return RUN_ALL_TESTS();
}
