/*
 * Checks how a Set Plan is kept on a stick: written to PIONEER/ZEL/setplan.txt under the stick
 * root, read back and merged into another plan. The fixture builds the root in a temporary folder,
 * with the database file that a write demands. Reading treats a missing or odd copy as the empty
 * plan, while writing refuses bad roots, linked folders and failing disks and leaves an older copy
 * whole. The failing disks are set up in a forked child, because limits and mounts would otherwise
 * stay with the test process.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "library/SetPlan.h"
#include "support/ForkedChild.h"
#include "support/TestFolders.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

const std::string kStickPlan =
    "ZELSETPLAN 1\nplaylist USB/Party\ngroup 2\n/Contents/a.mp3\n/Contents/b.mp3\n";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream closes at the end of its statement, so the bytes are handed over when this
// returns. A failed write goes unreported, which the full stick case relies on.
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A stick root holding a rekordbox database, as an export leaves it.
class SetPlanStickTest : public ::testing::Test {
 protected:
  void SetUp() override { writeFile(root() / "PIONEER/rekordbox/export.pdb", "pdb"); }
  fs::path root() const { return dir / "stick"; }
  fs::path copy() const { return root() / "PIONEER/ZEL/setplan.txt"; }
  // Files in PIONEER/ZEL other than the plan itself.
  size_t strayFiles() const {
    size_t count = 0;
    // Throws when PIONEER/ZEL does not exist, so call it only once that folder is there.
    for (const auto& entry : fs::directory_iterator(root() / "PIONEER/ZEL")) count += entry.path() != copy();
    return count;
  }

  test::TempDir dir;
  SetPlan plan;
};

TEST_F(SetPlanStickTest, WritesReadsAndMergesTheStickForm) {
  // The Home playlist has paths outside /Contents/, so the stick copy must come out without it.
  ASSERT_TRUE(plan.loadText(kStickPlan + "playlist Home\ngroup 2\n/Users/me/x.mp3\n/Users/me/y.mp3\n"));
  std::string error;
  ASSERT_TRUE(plan.writeToUsbRoot(root().string() + "//", &error)) << error;
  EXPECT_EQ(readFile(copy()), kStickPlan);
  EXPECT_EQ(strayFiles(), 0u);
  std::string read;
  ASSERT_TRUE(readSetPlanSidecar(root().string() + "/", &read));
  EXPECT_EQ(read, kStickPlan);

  SetPlan other;
  // Old/USB/Party ends in USB/Party, so the two keys match and the stick's entry replaces this
  // one, key included.
  ASSERT_TRUE(other.loadText("ZELSETPLAN 1\nplaylist Old/USB/Party\ngroup 2\n/Contents/x.mp3\n/Contents/y.mp3\n"));
  ASSERT_TRUE(other.mergeFromUsbRoot(root().string(), &error)) << error;
  EXPECT_EQ(other.text(), kStickPlan);
  SetPlan fromFile;
  ASSERT_TRUE(fromFile.mergeFile(copy().string(), &error)) << error;
  EXPECT_EQ(fromFile.text(), kStickPlan);
}

TEST_F(SetPlanStickTest, MissingOrOddCopiesReadAsTheEmptyPlan) {
  std::string read;
  EXPECT_FALSE(readSetPlanSidecar(root().string(), nullptr));
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const fs::path folder = root() / "PIONEER/ZEL";
  // A plain open of the FIFO would wait for a writer, and a plain read of /dev/zero would never
  // end.
  const std::vector<Case> cases = {
      {"no root", [] {}},
      {"no copy", [] {}},
      {"an empty copy", [&] { writeFile(copy(), ""); }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(copy().c_str(), 0600), 0); }},
      {"a link to a device", [&] { fs::create_symlink("/dev/zero", copy()); }},
      {"a folder", [&] { fs::create_directory(copy()); }},
      {"a 20 MiB copy", [&] { writeFile(copy(), ""); fs::resize_file(copy(), 20u << 20); }},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    c.plant();
    const std::string where = std::string(c.name) == "no root" ? "" : root().string();
    // This marker text shows up if a call returns true without filling the output.
    read = "unchanged";
    EXPECT_TRUE(readSetPlanSidecar(where, &read)) << c.name;
    EXPECT_EQ(read, emptySetPlanText()) << c.name;
    ASSERT_TRUE(plan.loadText(kStickPlan));
    EXPECT_TRUE(plan.mergeFromUsbRoot(where)) << c.name;
    EXPECT_TRUE(plan.mergeFile(copy().string())) << c.name;
    EXPECT_EQ(plan.text(), kStickPlan) << c.name;
  }
  std::string error;
  // A readable copy with the wrong header is an error, unlike the odd copies above.
  writeFile(copy(), "ZELSETPLAN 2\n");
  EXPECT_FALSE(plan.mergeFromUsbRoot(root().string(), &error));
  EXPECT_EQ(error, "Not a Set Plan file.");
  EXPECT_EQ(plan.text(), kStickPlan);
}

TEST_F(SetPlanStickTest, RefusesWhatIsNoStickOrCannotHoldTheCopy) {
  ASSERT_TRUE(plan.loadText(kStickPlan));
  std::string error;
  EXPECT_FALSE(plan.writeToUsbRoot("", &error));
  EXPECT_FALSE(plan.writeToUsbRoot("///", &error));
  fs::remove(root() / "PIONEER/rekordbox/export.pdb");
  EXPECT_FALSE(plan.writeToUsbRoot(root().string(), &error));
  // A folder named export.pdb exists but is no database file, so existence alone is not enough.
  // These refusals leave the error empty.
  fs::create_directory(root() / "PIONEER/rekordbox/export.pdb");
  EXPECT_FALSE(plan.writeToUsbRoot(root().string(), &error));
  EXPECT_EQ(error, "");
  EXPECT_FALSE(fs::exists(root() / "PIONEER/ZEL"));

  fs::remove(root() / "PIONEER/rekordbox/export.pdb");
  writeFile(root() / "PIONEER/rekordbox/export.pdb", "pdb");
  // The root now passes as a stick, so the write gets as far as making its folder and reports the
  // system's reason.
  writeFile(root() / "PIONEER/ZEL", "a file in the way");
  EXPECT_FALSE(plan.writeToUsbRoot(root().string(), &error));
  EXPECT_EQ(error, "Could not create PIONEER/ZEL on the stick: Not a directory.");
}

TEST_F(SetPlanStickTest, NeverWritesThroughPlantedLinks) {
  ASSERT_TRUE(plan.loadText(kStickPlan));
  const fs::path mine = dir / "home/notes.txt";
  writeFile(mine, "my notes");

  // A link for the folder: refused, nothing written where it points.
  fs::create_directories(root() / "PIONEER");
  fs::create_symlink(mine.parent_path(), root() / "PIONEER/ZEL");
  std::string error;
  EXPECT_FALSE(plan.writeToUsbRoot(root().string(), &error));
  EXPECT_EQ(error, "Could not create PIONEER/ZEL on the stick: Not a directory.");
  // The one entry is notes.txt; a write through the link would have added a second.
  EXPECT_EQ(std::distance(fs::directory_iterator(mine.parent_path()), fs::directory_iterator()), 1);

  // A link for PIONEER itself, leading to a folder that looks like a stick.
  const fs::path elsewhere = dir / "elsewhere";
  // The database is reachable through the link, so the refusal comes from the link and not from a
  // lacking database.
  writeFile(elsewhere / "rekordbox/export.pdb", "pdb");
  fs::rename(root() / "PIONEER", dir / "pioneer");
  fs::create_symlink(elsewhere, root() / "PIONEER");
  EXPECT_FALSE(plan.writeToUsbRoot(root().string(), &error));
  EXPECT_FALSE(fs::exists(elsewhere / "ZEL"));
  fs::remove(root() / "PIONEER");
  fs::rename(dir / "pioneer", root() / "PIONEER");

  // A link for the file: replaced by the copy, its target untouched.
  fs::remove(root() / "PIONEER/ZEL");
  fs::create_directory(root() / "PIONEER/ZEL");
  fs::create_symlink(mine, copy());
  ASSERT_TRUE(plan.writeToUsbRoot(root().string(), &error)) << error;
  EXPECT_EQ(readFile(mine), "my notes");
  EXPECT_FALSE(fs::is_symlink(copy()));
  EXPECT_EQ(readFile(copy()), kStickPlan);
}

// A write the disk refuses (a file size limit, a full stick, a read-only
// one) keeps the old copy whole, leaves nothing beside it and says the
// system's reason. Each runs in a child: "<outcome>|<copy after>|<stray files>".
TEST_F(SetPlanStickTest, AFailedWriteKeepsTheOldCopyWholeAndSaysWhy) {
  SetPlan bigger;
  std::string text = "ZELSETPLAN 1\nplaylist Long\n";
  // The text comes to 8517 bytes, well above the 1024 byte limit set below, while kStickPlan at 72
  // bytes fits under it.
  for (int i = 0; i < 200; ++i) text += "group 2\n/Contents/a" + std::to_string(i) + ".mp3\n/Contents/b.mp3\n";
  ASSERT_TRUE(bigger.loadText(text));
  ASSERT_TRUE(plan.loadText(kStickPlan));
  enum class Disk { SizeLimit, Full, ReadOnly };
  struct Case {
    const char* what;
    Disk disk;
    const char* reason;
  };
  const Case cases[] = {
      {"a file size limit", Disk::SizeLimit, "File too large"},
      {"a full stick", Disk::Full, "No space left on device"},
      {"a read-only stick", Disk::ReadOnly, "Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string outcome = test::runInChild([&]() -> std::string {
      if (c.disk != Disk::SizeLimit) {
        for (const std::string& why :
             {test::enterPrivateMounts(), test::mountSmallTmpfs(root().string(), "64k")}) {
          if (!why.empty()) return "skip:" + why;
        }
        // The fresh tmpfs hides the database file beneath it, so the root must be made a stick
        // again.
        SetUp();
      }
      // The first copy must be in place before the disk is spoiled, as it is the one that has to
      // survive.
      if (!plan.writeToUsbRoot(root().string())) return "no first copy";
      if (c.disk == Disk::SizeLimit) {
        // By default SIGXFSZ kills the process; with it ignored, the oversized write fails with an
        // error that can be reported.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "skip:no file size limit";
      } else if (c.disk == Disk::Full) {
        // One MiB cannot fit into 64k, so the filler stops short with the tmpfs full.
        writeFile(root() / "filler", std::string(1 << 20, 'f'));
      } else if (mount("tmpfs", root().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        return "skip:could not make the tmpfs read-only";
      }
      std::string error;
      const std::string written =
          bigger.writeToUsbRoot(root().string(), &error) ? "written" : error;
      return written + "|" + readFile(copy()) + "|" + std::to_string(strayFiles());
    });
    // A skip ends the whole test, but the size limit case, which needs no mounts, has run by then.
    if (outcome.starts_with("skip:")) GTEST_SKIP() << outcome;
    EXPECT_EQ(outcome, "Could not save the Set Plan on the stick: " + std::string(c.reason) + ".|" +
                           kStickPlan + "|0");
  }
}

}  // namespace
}  // namespace zel
