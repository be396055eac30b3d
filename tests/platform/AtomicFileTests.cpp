#include "platform/files/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "support/ForkedChild.h"
#include "support/TestFolders.h"

namespace zel::platform {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

size_t entriesIn(const fs::path& folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

// A set a little smaller than a buffered writer's buffer: the size that used
// to come out empty on a full disk.
const std::string kNewSet(12 * 1024, 'n');
const std::string kOldSet = "{\"old\": true}\n";

TEST(AtomicFile, ReplacesTheWholeFileAndKeepsItsPermissions) {
  test::TempDir folder;
  const fs::path path = folder / "Set.rodudiv";
  writeFile(path, kOldSet);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(replaceFile(path.string(), kNewSet), 0);
  EXPECT_EQ(readFile(path), kNewSet);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(entriesIn(folder.path()), 1u);
  EXPECT_EQ(replaceFile((folder / "missing/Set.rodudiv").string(), kNewSet), ENOENT);
  EXPECT_EQ(systemErrorText(ENOSPC), "No space left on device");
}

// The child reports "<errno text>|<file after>|<entries in the folder>".
std::string failedReplaceOutcome(const fs::path& folder) {
  const fs::path path = folder / "Set.rodudiv";
  const int error = replaceFile(path.string(), kNewSet);
  return (error == 0 ? std::string("written") : systemErrorText(error)) + "|" + readFile(path) + "|" +
         std::to_string(entriesIn(folder));
}

TEST(AtomicFile, AFullDiskKeepsTheOldFileAndSaysSo) {
  test::TempDir folder;
  const std::string outcome = test::runInChild([&] {
    for (const std::string& why : {test::enterPrivateMounts(), test::mountSmallTmpfs(folder.path(), "64k")}) {
      if (!why.empty()) return "skip:" + why;
    }
    writeFile(folder / "Set.rodudiv", kOldSet);
    writeFile(folder / "filler", std::string(1 << 20, 'f'));  // the rest of the disk
    return failedReplaceOutcome(folder.path());
  });
  if (outcome.starts_with("skip:")) GTEST_SKIP() << outcome;
  EXPECT_EQ(outcome, "No space left on device|" + kOldSet + "|2");
}

TEST(AtomicFile, AFileSizeLimitFailsTheWriteWithoutASignal) {
  test::TempDir folder;
  writeFile(folder / "Set.rodudiv", kOldSet);
  const std::string outcome = test::runInChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no file size limit");
    return failedReplaceOutcome(folder.path());
  });
  EXPECT_EQ(outcome, "File too large|" + kOldSet + "|1");
}

}  // namespace
}  // namespace zel::platform
