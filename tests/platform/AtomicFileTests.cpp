#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/files/AtomicFile.h"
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

// A name up to the file system's limit saves: the temporary beside it is no longer.
TEST(AtomicFile, ANameNearTheLimitSaves) {
  test::TempDir folder;
  for (const size_t length : {237u, 250u, 255u}) {
    const fs::path path = folder / std::string(length, 'n');
    EXPECT_EQ(replaceFile(path.string(), kNewSet), 0) << length;
    EXPECT_TRUE(readFile(path) == kNewSet) << length;
  }
}

std::vector<fs::path> temporariesIn(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".zel-write-") != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// A writer that saves a large file over and over, killed while a temporary is
// there; empty when no temporary was seen in time.
std::vector<fs::path> killWriterMidway(const fs::path& folder) {
  const std::string big(8 << 20, 'b');
  for (int attempt = 0; attempt < 20; ++attempt) {
    const pid_t child = fork();
    if (child < 0) return {};
    if (child == 0) {
      for (;;) replaceFile((folder / "Set.rodudiv").string(), big);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (temporariesIn(folder).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::vector<fs::path> left = temporariesIn(folder);
    if (!left.empty()) return left;
  }
  return {};
}

// A writer killed midway leaves its temporary; the next run's next write to
// that folder removes it once it is a minute old, and spares one that is new
// or that a running writer holds locked.
TEST(AtomicFile, AKilledWritersTemporaryGoesWithTheNextRunsFirstWrite) {
  test::TempDir folder;
  const std::vector<fs::path> killed = killWriterMidway(folder.path());
  ASSERT_FALSE(killed.empty()) << "no temporary was seen while the writer ran";
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  for (const fs::path& path : killed) fs::last_write_time(path, old);
  writeFile(folder / ".Set.rodudiv.zel-write-1-0", "an earlier build's");
  fs::last_write_time(folder / ".Set.rodudiv.zel-write-1-0", old);
  writeFile(folder / ".zel-write-9-1", "a running writer's");
  fs::last_write_time(folder / ".zel-write-9-1", old);
  const int running = ::open((folder / ".zel-write-9-1").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(running, LOCK_EX), 0);
  writeFile(folder / ".zel-write-9-2", "just begun");

  const std::string outcome = test::runInChild([&] {  // the next run
    return std::to_string(replaceFile((folder / "Other.rodudiv").string(), kOldSet));
  });
  ::close(running);
  EXPECT_EQ(outcome, "0");
  std::vector<std::string> left;
  for (const fs::path& path : temporariesIn(folder.path()))
    left.push_back(path.filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".zel-write-9-1", ".zel-write-9-2"}));
  EXPECT_EQ(readFile(folder / "Other.rodudiv"), kOldSet);
}

}  // namespace
}  // namespace zel::platform
