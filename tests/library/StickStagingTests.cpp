#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "library/StickStaging.h"
#include "library/UsbControllerThrottle.h"
#include "support/TestFolders.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void setModified(const fs::path& path, fs::file_time_type::duration fromNow) {
  fs::last_write_time(path, fs::file_time_type::clock::now() + fromNow);
}

// Files under stick() count as removable; the copies are not paced unless a
// test says so.
class StickStaging : public testing::Test {
 protected:
  void SetUp() override {
    const std::string root = stick().string() + "/";
    setRemovableVolumeOverride(
        [root](const std::string& path) { return path.rfind(root, 0) == 0; });
    setStickBusPredicate([](const std::string&) { return false; });
    setStickCacheDirectory(cache().string());
  }
  void TearDown() override {
    setRemovableVolumeOverride({});
    setStickBusPredicate(stickSharesAudioController);
    setStickCacheDirectory({});
  }

  fs::path stick() const { return dir_ / "stick"; }
  fs::path cache() const { return dir_ / "cache" / "usb-audio"; }

  std::string stage(const fs::path& source, bool expectTemporary = false) {
    std::string local;
    bool temporary = true;
    EXPECT_TRUE(stageStickFile(source.string(), local, temporary));
    EXPECT_EQ(temporary, expectTemporary);
    return local;
  }

  size_t cacheFileCount() const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(cache()), fs::directory_iterator()));
  }

  TempDir dir_;
};

TEST_F(StickStaging, LeavesLocalFilesAndEmptyPathsAlone) {
  const fs::path local = dir_ / "music" / "a.wav";
  writeText(local, "RIFF");
  EXPECT_EQ(stage(local), local.string());
  EXPECT_EQ(stage(""), "");
  EXPECT_EQ(cacheFileCount(), 0u);
}

TEST_F(StickStaging, CopiesOnceThenRefreshesTheHit) {
  const fs::path source = stick() / "Contents" / "track.mp3";
  writeText(source, "stick audio");
  const std::string first = stage(source);
  EXPECT_EQ(fs::path(first).parent_path(), cache());
  const std::string name = fs::path(first).filename().string();
  EXPECT_EQ(name.size(), 4u + 16u + 4u);
  EXPECT_EQ(name.rfind("zel-", 0), 0u);
  EXPECT_EQ(readText(first), "stick audio");

  struct stat before {};
  stat(first.c_str(), &before);
  setModified(first, -std::chrono::hours(24));
  const auto aged = fs::last_write_time(first);
  EXPECT_EQ(stage(source), first);
  struct stat after {};
  stat(first.c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino) << "a hit must not copy again";
  EXPECT_GT(fs::last_write_time(first), aged);

  writeText(source, "stick audio, rewritten");
  setModified(source, std::chrono::seconds(5));
  const std::string second = stage(source);
  EXPECT_NE(second, first);
  EXPECT_TRUE(fs::exists(first));
  EXPECT_EQ(readText(second), "stick audio, rewritten");
}

TEST_F(StickStaging, EmptyStickFileGoesToAPrivateTemporaryFile) {
  const fs::path source = stick() / "empty.wav";
  writeText(source, "");
  const std::string local = stage(source, true);
  EXPECT_EQ(fs::path(local).parent_path(), fs::temp_directory_path());
  EXPECT_EQ(fs::path(local).filename().string().rfind("zel-load-", 0), 0u);
  EXPECT_EQ(fs::path(local).extension(), ".wav");
  EXPECT_EQ(fs::status(local).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(local);
}

TEST_F(StickStaging, EvictsOldestFirstWithinTheLimits) {
  fs::create_directories(cache());
  for (int i = 0; i < 129; ++i) {
    const fs::path old = cache() / ("zel-old" + std::to_string(i));
    writeText(old, "x");
    setModified(old, -std::chrono::hours(1000 - i));
  }
  writeText(cache() / "not-ours", "x");  // other names are not counted
  const fs::path source = stick() / "new.mp3";
  writeText(source, "fresh");
  const std::string staged = stage(source);
  EXPECT_TRUE(fs::exists(staged));
  EXPECT_FALSE(fs::exists(cache() / "zel-old0"));
  EXPECT_FALSE(fs::exists(cache() / "zel-old1"));
  EXPECT_TRUE(fs::exists(cache() / "zel-old2"));
  EXPECT_EQ(cacheFileCount(), 128u + 1u);
}

TEST_F(StickStaging, EvictsBySizeUsingSparseFiles) {
  fs::create_directories(cache());
  for (int i = 0; i < 2; ++i) {
    const fs::path big = cache() / ("zel-big" + std::to_string(i));
    writeText(big, "");
    fs::resize_file(big, 1200ull << 20);  // sparse: no disk used
    setModified(big, -std::chrono::hours(10 - i));
  }
  writeText(stick() / "a.mp3", "a");
  const std::string staged = stage(stick() / "a.mp3");
  EXPECT_TRUE(fs::exists(staged));
  EXPECT_FALSE(fs::exists(cache() / "zel-big0"));
  EXPECT_TRUE(fs::exists(cache() / "zel-big1"));
}

TEST_F(StickStaging, NeverEvictsTheFileJustStaged) {
  // Entries dated in the future (a clock that was wrong) make the new copy the oldest.
  fs::create_directories(cache());
  for (int i = 0; i < 128; ++i) {
    const fs::path ahead = cache() / ("zel-ahead" + std::to_string(i));
    writeText(ahead, "x");
    setModified(ahead, std::chrono::hours(100 + i));
  }
  const fs::path source = stick() / "b.mp3";
  writeText(source, "b");
  const std::string staged = stage(source);
  EXPECT_TRUE(fs::exists(staged));
  EXPECT_FALSE(fs::exists(cache() / "zel-ahead0"));
  EXPECT_EQ(cacheFileCount(), 128u);
}

TEST_F(StickStaging, NeverWritesThroughAPlantedLink) {
  const fs::path source = stick() / "c.mp3";
  writeText(source, "new audio");
  const fs::path victim = dir_ / "victim";
  writeText(victim, "precious!");  // the same size, to pass for a hit
  uint64_t size = 0;
  uint64_t key = 0;
  ASSERT_TRUE(stickCacheKey(source.string(), size, key));
  fs::create_directories(cache());
  fs::create_symlink(victim, cache() / ("zel-" + hex16(key) + ".mp3"));

  const std::string staged = stage(source);
  EXPECT_EQ(readText(staged), "new audio");
  EXPECT_FALSE(fs::is_symlink(staged));
  EXPECT_EQ(readText(victim), "precious!");
}

TEST_F(StickStaging, FallsBackToTemporaryFilesWithoutACacheFolder) {
  const fs::path blocker = dir_ / "a-file";
  writeText(blocker, "");
  setStickCacheDirectory((blocker / "usb-audio").string());
  EXPECT_EQ(stickCacheDirectory(), "");
  const std::string savedCache = std::getenv("XDG_CACHE_HOME");
  setenv("XDG_CACHE_HOME", blocker.c_str(), 1);  // the default cannot be made either
  const fs::path source = stick() / "d.flac";
  writeText(source, "flac");
  const std::string local = stage(source, true);
  setenv("XDG_CACHE_HOME", savedCache.c_str(), 1);
  EXPECT_EQ(readText(local), "flac");
  fs::remove(local);
}

TEST_F(StickStaging, DefaultFolderIsPrivateAndPerUser) {
  setStickCacheDirectory({});
  const fs::path source = stick() / "e.mp3";
  writeText(source, "e");
  const std::string staged = stage(source);
  const fs::path expected = fs::path(std::getenv("XDG_CACHE_HOME")) / "ZEL" / "usb-audio";
  EXPECT_EQ(fs::path(staged).parent_path(), expected);
  EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(shareCachePath("host", "key", "/x/y.m4a").rfind((expected / "zel-share-").string(), 0),
            0u);
}

TEST_F(StickStaging, RefusesAFolderOwnedBySomeoneElse) {
  const fs::path foreign = dir_ / "foreign";
  fs::create_directories(foreign);
  if (geteuid() != 0 || chown(foreign.c_str(), 12345, 12345) != 0) {
    GTEST_SKIP() << "needs root to make a folder owned by another user";
  }
  setStickCacheDirectory(foreign.string());
  EXPECT_EQ(stickCacheDirectory(), "");
}

TEST_F(StickStaging, CopyRefusesSamePathAndLeavesNoPartOnFailure) {
  const fs::path file = stick() / "f.mp3";
  writeText(file, "keep me");
  EXPECT_FALSE(copyFileThrottled(file.string(), file.string()));
  EXPECT_EQ(readText(file), "keep me");
  EXPECT_FALSE(copyFileThrottled("", file.string()));
  EXPECT_FALSE(copyFileThrottled((stick() / "missing").string(), (dir_ / "out").string()));
  EXPECT_FALSE(copyFileThrottled(file.string(), (dir_ / "no-folder" / "out").string()));
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind(".zel-part-", 0), std::string::npos);
  }
}

TEST_F(StickStaging, PacedReadsAndCopiesKeepEveryByte) {
  setStickBusPredicate([](const std::string&) { return true; });
  const fs::path source = stick() / "g.wav";
  std::string content(kThrottledChunkBytes * 2 + 7, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
  writeText(source, content);
  EXPECT_TRUE(isThrottledStickPath(source.string()));
  EXPECT_FALSE(isThrottledStickPath((dir_ / "local.wav").string()));

  ASSERT_TRUE(copyFileThrottled(source.string(), (dir_ / "copy.wav").string()));
  EXPECT_EQ(readText(dir_ / "copy.wav"), content);
  std::vector<uint8_t> bytes{1, 2, 3};
  ASSERT_TRUE(readFileThrottled(source.string(), bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
  EXPECT_FALSE(readFileThrottled((stick() / "missing").string(), bytes));
  EXPECT_TRUE(bytes.empty());
}

TEST_F(StickStaging, ChunkReaderStopsWhenAsked) {
  const fs::path source = dir_ / "h.bin";
  writeText(source, std::string(kFullChunkBytes + 10, 'h'));
  std::vector<size_t> lengths;
  EXPECT_TRUE(readFileChunks(source.string(), [&](const uint8_t*, size_t length) {
    lengths.push_back(length);
    return true;
  }));
  EXPECT_EQ(lengths, (std::vector<size_t>{kFullChunkBytes, 10}));
  EXPECT_FALSE(readFileChunks(source.string(), [](const uint8_t*, size_t) { return false; }));
  EXPECT_FALSE(readFileChunks(source.string(), {}));
  EXPECT_FALSE(
      readFileChunks((dir_ / "missing").string(), [](const uint8_t*, size_t) { return true; }));
}

TEST(StickStagingNames, ExtensionsAndHex) {
  struct Case {
    const char* path;
    const char* extension;
  } cases[] = {{"/a/b.mp3", ".mp3"}, {"/a.b/c", ""}, {"c:\\x.y\\z", ""},       {"name.", "."},
               {"x.tar.gz", ".gz"},  {"", ""},       {"/a/.hidden", ".hidden"}};
  for (const Case& c : cases) EXPECT_EQ(fileExtension(c.path), c.extension) << c.path;
  EXPECT_EQ(hex16(0), "0000000000000000");
  EXPECT_EQ(hex16(0x0123456789abcdefull), "0123456789abcdef");
}

TEST(StickStagingNames, CacheKeyFollowsPathSizeAndTime) {
  TempDir dir;
  const fs::path file = dir / "k.mp3";
  writeText(file, "abc");
  uint64_t size = 0;
  uint64_t key = 0;
  ASSERT_TRUE(stickCacheKey(file.string(), size, key));
  EXPECT_EQ(size, 3u);
  uint64_t again = 0;
  ASSERT_TRUE(stickCacheKey(file.string(), size, again));
  EXPECT_EQ(again, key);
  setModified(file, std::chrono::seconds(3));
  ASSERT_TRUE(stickCacheKey(file.string(), size, again));
  EXPECT_NE(again, key);
  EXPECT_FALSE(stickCacheKey((dir / "missing").string(), size, key));
}

}  // namespace
}  // namespace zel
