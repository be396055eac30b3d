/*
 * Exercises the copying of tracks off a USB stick into a local cache, or into a temporary file
 * when the cache cannot be used. Each fixture test works in its own temporary folder, where a path
 * override makes the stick subfolder count as removable, so no real device is needed. Most tests
 * plant files, call stageStickFile through a helper, and then inspect the returned path, the cache
 * folder and the error text. Removable check, pacing predicate, cache folder and environment
 * variables are process-wide settings, so they are set before staging and put back afterwards.
 * Cases that need another user, a mount or a file size limit run in a forked child, which reports
 * back one line of text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <thread>

#include "engine/loader/LoadFakes.h"
#include "engine/loader/TrackLoader.h"
#include "library/StickStaging.h"
#include "library/TrackLoads.h"
#include "library/UsbControllerThrottle.h"
#include "support/ForkedChild.h"
#include "support/TestFolders.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes missing parent folders first, so tests can name deep paths directly. The stream is a
// temporary that closes at the end of the statement, so the bytes are in the file before the
// function returns. An existing file is truncated and rewritten.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A negative offset puts the file in the past and a positive one in the future, relative to now.
void setModified(const fs::path& path, fs::file_time_type::duration fromNow) {
  fs::last_write_time(path, fs::file_time_type::clock::now() + fromNow);
}

// Sets an environment variable for the scope; the old value comes back after.
class ScopedEnv {
 public:
  // Keeps the name as a bare pointer, so it must outlive the object; the callers pass string
  // literals. The old value is copied into a string before setenv runs, because the pointer from
  // getenv may not survive that call.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // A variable that was not set before is removed again, which is not the same as leaving it set
  // to an empty value.
  ~ScopedEnv() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }
  // A copy would restore the variable a second time, at the end of its own life, so copying is
  // ruled out.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// Files under stick() count as removable; the copies are not paced unless a
// test says so.
class StickStaging : public testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash keeps the prefix test to whole folder names: "stick/a.mp3" matches, while
    // a sibling such as "stick-2/a.mp3" does not. The lambda holds the string by value because it
    // is called long after SetUp has returned.
    const std::string root = stick().string() + "/";
    setRemovableVolumeOverride(
        [root](const std::string& path) { return path.rfind(root, 0) == 0; });
    setStickBusPredicate([](const std::string&) { return false; });
    setStickCacheDirectory(cache().string());
  }
  void TearDown() override {
    setRemovableVolumeOverride({});
    // The predicate goes back to the real function instead of an empty one; the other two settings
    // are reset with an empty value.
    setStickBusPredicate(stickSharesAudioController);
    setStickCacheDirectory({});
  }

  fs::path stick() const { return dir_ / "stick"; }
  fs::path cache() const { return dir_ / "cache" / "usb-audio"; }

  // Stages a file that is expected to succeed and returns the local path. The flag starts as true,
  // so an expected false proves that staging wrote it. The checks are non-fatal: a caller gets a
  // path back even after a failure and still runs its own clean-up.
  std::string stage(const fs::path& source, bool expectTemporary = false) {
    std::string local;
    bool temporary = true;
    std::string error;
    EXPECT_TRUE(stageStickFile(source.string(), local, temporary, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(temporary, expectTemporary);
    return local;
  }

  // Counts every entry, including names the cache does not own. The iterator throws when the
  // folder is missing, so a count of zero also means that the folder exists.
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
  // An empty path is a success with an empty result, not an error.
  EXPECT_EQ(stage(""), "");
  EXPECT_EQ(cacheFileCount(), 0u);
}

TEST_F(StickStaging, CopiesOnceThenRefreshesTheHit) {
  const fs::path source = stick() / "Contents" / "track.mp3";
  writeText(source, "stick audio");
  const std::string first = stage(source);
  EXPECT_EQ(fs::path(first).parent_path(), cache());
  const std::string name = fs::path(first).filename().string();
  // "zel-" is 4 characters, the key is 16 hex digits and ".mp3" is 4 more, 24 in all.
  EXPECT_EQ(name.size(), 4u + 16u + 4u);
  EXPECT_EQ(name.rfind("zel-", 0), 0u);
  EXPECT_EQ(readText(first), "stick audio");

  struct stat before {};
  stat(first.c_str(), &before);
  // The copy is aged by a day so that a refreshed time stands out from the time of the first copy.
  // Eviction goes by this time, so a hit has to renew it or tracks in use would be dropped first.
  setModified(first, -std::chrono::hours(24));
  const auto aged = fs::last_write_time(first);
  EXPECT_EQ(stage(source), first);
  struct stat after {};
  stat(first.c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino) << "a hit must not copy again";
  EXPECT_GT(fs::last_write_time(first), aged);

  writeText(source, "stick audio, rewritten");
  // Moves the time clearly past the first one, so the change does not hang on the clock's
  // resolution. The size differs as well, 22 bytes against 11, and either is enough for a new key.
  // The outdated copy stays until eviction reaches it.
  setModified(source, std::chrono::seconds(5));
  const std::string second = stage(source);
  EXPECT_NE(second, first);
  EXPECT_TRUE(fs::exists(first));
  EXPECT_EQ(readText(second), "stick audio, rewritten");
}

TEST_F(StickStaging, EmptyStickFileGoesToAPrivateTemporaryFile) {
  const fs::path source = stick() / "empty.wav";
  writeText(source, "");
  // A file without bytes is not cached: it succeeds, but as a temporary file that belongs to the
  // caller, hence the removal at the end of the test.
  const std::string local = stage(source, true);
  EXPECT_EQ(fs::path(local).parent_path(), fs::temp_directory_path());
  EXPECT_EQ(fs::path(local).filename().string().rfind("zel-load-", 0), 0u);
  EXPECT_EQ(fs::path(local).extension(), ".wav");
  // Only the owner may read or write the file, which matters in a temporary folder shared between
  // users.
  EXPECT_EQ(fs::status(local).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(local);
}

TEST_F(StickStaging, EvictsOldestFirstWithinTheLimits) {
  fs::create_directories(cache());
  for (int i = 0; i < 129; ++i) {
    const fs::path old = cache() / ("zel-old" + std::to_string(i));
    writeText(old, "x");
    // Ages run from 1000 hours for zel-old0 down to 872 hours for zel-old128, so a lower number
    // means an earlier eviction.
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
  // The 129 old files and the new copy make 130, two over the limit of 128, so zel-old0 and
  // zel-old1 go. What stays is 127 old files, the new copy and the uncounted "not-ours".
  EXPECT_EQ(cacheFileCount(), 128u + 1u);
}

TEST_F(StickStaging, EvictsBySizeUsingSparseFiles) {
  fs::create_directories(cache());
  for (int i = 0; i < 2; ++i) {
    const fs::path big = cache() / ("zel-big" + std::to_string(i));
    writeText(big, "");
    fs::resize_file(big, 1200ull << 20);  // sparse: no disk used
    // Ten hours for zel-big0 and nine for zel-big1. Three files are far below the count limit, so
    // only the size can cause an eviction here: 2400 MiB is too much, while the 1200 MiB left
    // after one removal fit.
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
    // zel-ahead0 is the nearest in the future, at 100 hours, and so the oldest of the planted
    // files. With the new copy there are 129 entries and one has to go. By age alone that would be
    // the copy whose path is about to be returned, so zel-ahead0 goes instead.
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
  // The key is computed the way staging does it, so that the link gets exactly the name the copy
  // will have; under another name it would never be met.
  ASSERT_TRUE(stickCacheKey(source.string(), size, key));
  fs::create_directories(cache());
  fs::create_symlink(victim, cache() / ("zel-" + hex16(key) + ".mp3"));

  const std::string staged = stage(source);
  EXPECT_EQ(readText(staged), "new audio");
  // The returned path is a file of its own: the link was replaced, neither accepted as a hit nor
  // written through.
  EXPECT_FALSE(fs::is_symlink(staged));
  EXPECT_EQ(readText(victim), "precious!");
}

// A link on the stick is followed only while it stays on the stick: one to a
// local file is refused and nothing is copied.
TEST_F(StickStaging, RefusesLinksThatLeaveTheStick) {
  writeText(dir_ / "home" / "secret.wav", "RIFF secret");
  writeText(stick() / "Contents" / "real.wav", "RIFF on the stick");
  fs::create_directories(stick() / "Folder");
  fs::create_symlink(dir_ / "home" / "secret.wav", stick() / "Contents" / "out.wav");
  // Relative to stick/Folder this climbs two levels to the test folder and then enters home, so a
  // folder in the middle of the path leaves the stick even though the last component is an
  // ordinary file.
  fs::create_symlink("../../home", stick() / "Folder" / "up");
  // The target is relative to Contents and stays on the stick, so this link is the one that may be
  // followed.
  fs::create_symlink("real.wav", stick() / "Contents" / "in.wav");
  for (const fs::path& link :
       {stick() / "Contents" / "out.wav", stick() / "Folder" / "up" / "secret.wav"}) {
    // Starts with a value so that the check below shows a refusal clearing the output path.
    std::string local = "x";
    bool temporary = true;
    std::string error;
    EXPECT_FALSE(stageStickFile(link.string(), local, temporary, error)) << link;
    EXPECT_EQ(error,
              "could not open the track on the USB stick: it is a link to a file off the stick");
    EXPECT_EQ(local, "");
  }
  EXPECT_EQ(cacheFileCount(), 0u);
  EXPECT_EQ(readText(stage(stick() / "Contents" / "in.wav")), "RIFF on the stick");
}

TEST_F(StickStaging, FallsBackToTemporaryFilesWithoutACacheFolder) {
  // An ordinary file where a folder is needed: nothing can be created below it, not even by root,
  // so the test does not depend on permissions.
  const fs::path blocker = dir_ / "a-file";
  writeText(blocker, "");
  setStickCacheDirectory((blocker / "usb-audio").string());
  EXPECT_EQ(stickCacheDirectory(), "");
  // Copied into a string before setenv replaces the value. The variable has to be set when the
  // tests run, because a string cannot be built from a null pointer.
  const std::string savedCache = std::getenv("XDG_CACHE_HOME");
  setenv("XDG_CACHE_HOME", blocker.c_str(), 1);  // the default cannot be made either
  const fs::path source = stick() / "d.flac";
  writeText(source, "flac");
  const std::string local = stage(source, true);
  // Restored before the remaining checks. The staging helper never leaves the test early, so this
  // line is always reached after it returns.
  setenv("XDG_CACHE_HOME", savedCache.c_str(), 1);
  EXPECT_EQ(readText(local), "flac");
  fs::remove(local);
}

TEST_F(StickStaging, DefaultFolderIsPrivateAndPerUser) {
  // An empty folder selects the default below XDG_CACHE_HOME instead of switching the cache off.
  setStickCacheDirectory({});
  const fs::path source = stick() / "e.mp3";
  writeText(source, "e");
  const std::string staged = stage(source);
  const fs::path expected = fs::path(std::getenv("XDG_CACHE_HOME")) / "ZEL" / "usb-audio";
  EXPECT_EQ(fs::path(staged).parent_path(), expected);
  EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms::owner_all);
  // Copies fetched from a share live in the same folder under their own "zel-share-" prefix, which
  // still begins with the "zel-" of staged tracks.
  EXPECT_EQ(shareCachePath("host", "key", "/x/y.m4a").rfind((expected / "zel-share-").string(), 0),
            0u);
}

TEST_F(StickStaging, RefusesAFolderOwnedBySomeoneElse) {
  const fs::path foreign = dir_ / "foreign";
  fs::create_directories(foreign);
  // The chown is tried only as root. Root could write into the folder whoever owns it, so the
  // empty result comes from the ownership check and not from a failed write.
  if (geteuid() != 0 || chown(foreign.c_str(), 12345, 12345) != 0) {
    GTEST_SKIP() << "needs root to make a folder owned by another user";
  }
  setStickCacheDirectory(foreign.string());
  EXPECT_EQ(stickCacheDirectory(), "");
}

// One stage as a line of text, so a child process can report it.
std::string stageReport(const fs::path& source) {
  std::string local;
  bool temporary = false;
  std::string error;
  if (!stageStickFile(source.string(), local, temporary, error)) return "failed: " + error;
  if (temporary) fs::remove(local);
  return temporary ? "temporary copy" : "cached";
}

// Stages in a forked child after `prepare` (a user switch, a limit, a mount);
// "skip: " and the reason when `prepare` cannot be done here.
std::string stageInChild(const fs::path& source, const std::function<std::string()>& prepare) {
  return test::runInChild([&]() -> std::string {
    const std::string unavailable = prepare();
    return unavailable.empty() ? stageReport(source) : "skip: " + unavailable;
  });
}

std::string chownToOtherUser(const fs::path& path) {
  if (geteuid() != 0) return "needs root to give a folder to another user";
  // lchown acts on the path itself, so a link would change owner and its target would not.
  return lchown(path.c_str(), 65534, 65534) == 0 ? std::string() : "could not chown";
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting makes the list comparable with an expected one.
  std::sort(names.begin(), names.end());
  return names;
}

// The default cache folder is XDG_CACHE_HOME/ZEL/usb-audio. Below the user's
// cache folder a link, someone else's folder, a folder others may write or
// a cache folder that is not private sends staging to the temporary road; the
// folder a link points at keeps its mode and contents, and a folder the cache
// did not make is never chmod'ed.
TEST_F(StickStaging, CacheFoldersThatAreLinksForeignOrOpenAreRefused) {
  // The folder the links point at. It is rebuilt for each case and must come through staging with
  // the same mode and the same single file.
  const fs::path outside = dir_ / "Documents";
  struct Case {
    const char* name;
    std::function<std::string(const fs::path& zel)> arrange;
    const char* expected;
    fs::path watched;  // keeps the mode it has after arrange
  };
  const auto folder = [](const fs::path& path, fs::perms mode) {
    fs::create_directories(path);
    fs::permissions(path, mode);
  };
  // Mode 0755: others may enter and list but not write. That is accepted for ZEL and refused for
  // usb-audio, which has to be private.
  const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  const Case cases[] = {
      {"usb-audio links to an own folder",
       [&](const fs::path& zel) {
         folder(zel, fs::perms::owner_all);
         fs::create_directory_symlink(outside, zel / "usb-audio");
         return std::string();
       },
       "temporary copy", outside},
      {"usb-audio links to another user's folder",
       [&](const fs::path& zel) {
         folder(zel, fs::perms::owner_all);
         fs::create_directory_symlink(outside, zel / "usb-audio");
         return chownToOtherUser(outside);
       },
       "temporary copy", outside},
      {"ZEL links to an own folder",
       [&](const fs::path& zel) {
         fs::create_directories(zel.parent_path());
         fs::create_directory_symlink(outside, zel);
         return std::string();
       },
       "temporary copy", outside},
      {"ZEL is writable by others",
       [&](const fs::path& zel) {
         // Anyone who can write to ZEL could swap usb-audio for something else, so the parent is
         // refused even though usb-audio itself is private and owned by the user.
         folder(zel, fs::perms::all);
         folder(zel / "usb-audio", fs::perms::owner_all);
         return std::string();
       },
       "temporary copy", {}},
      {"ZEL belongs to another user",
       [&](const fs::path& zel) {
         folder(zel, open);
         folder(zel / "usb-audio", fs::perms::owner_all);
         return chownToOtherUser(zel);
       },
       "temporary copy", {}},
      {"usb-audio belongs to another user",
       [&](const fs::path& zel) {
         folder(zel / "usb-audio", fs::perms::owner_all);
         return chownToOtherUser(zel / "usb-audio");
       },
       "temporary copy", {}},
      {"usb-audio is 0500",
       [&](const fs::path& zel) {
         // Without write permission for the owner. Root ignores that bit when writing, so the
         // expected result under root can only come from a look at the mode.
         folder(zel / "usb-audio", fs::perms::owner_read | fs::perms::owner_exec);
         return std::string();
       },
       "temporary copy", {}},
      {"usb-audio is 0755",
       [&](const fs::path& zel) {
         folder(zel / "usb-audio", open);
         return std::string();
       },
       "temporary copy", {}},
      {"ZEL is 0755, as cache folders often are",
       [&](const fs::path& zel) {
         // The folder usb-audio is left out here, so staging has to create it inside ZEL before it
         // can report "cached".
         folder(zel, open);
         return std::string();
       },
       "cached", {}},
  };
  const fs::path source = stick() / "linked.mp3";
  writeText(source, "audio");
  // Sends the temporary copies into the test folder, away from the system's temporary folder.
  const ScopedEnv tmp("TMPDIR", (dir_ / "tmp").string());
  fs::create_directories(dir_ / "tmp");
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh cache home per case (xdg-0, xdg-1 and so on) keeps the folders and links of one case
    // out of the next.
    const fs::path home = dir_ / ("xdg-" + std::to_string(index++));
    const ScopedEnv cacheHome("XDG_CACHE_HOME", home.string());
    setStickCacheDirectory({});
    // An earlier case may have given this folder to another user, so it is made anew and not just
    // emptied.
    fs::remove_all(outside);
    folder(outside, open);
    writeText(outside / "notes.txt", "mine");
    const fs::path zel = home / "ZEL";
    const std::string unavailable = c.arrange(zel);
    if (!unavailable.empty()) {
      std::cout << "[  SKIPPED ] " << c.name << ": " << unavailable << "\n";
      continue;
    }
    fs::path watched = c.watched;
    // Without an explicit choice the mode of usb-audio is watched, or that of ZEL when usb-audio
    // does not exist yet, as in the 0755 ZEL case.
    if (watched.empty()) watched = fs::exists(zel / "usb-audio") ? zel / "usb-audio" : zel;
    // Read after the case is arranged and before staging, so any difference afterwards is
    // staging's doing. symlink_status looks at the entry itself and does not follow a link.
    const fs::perms mode = fs::symlink_status(watched).permissions();
    EXPECT_EQ(stageReport(source), c.expected);
    EXPECT_EQ(fs::symlink_status(watched).permissions(), mode);
    EXPECT_EQ(namesIn(outside), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(fs::status(outside).permissions(), open);
  }
}

void writeStickFile(const fs::path& path, size_t bytes) {
  std::string content(bytes, '\0');
  // The first term repeats every 256 bytes, and the second shifts the pattern by one per 4096-byte
  // block: byte 0 is 0 and byte 4096 is 28672 + 1, which is 1 in the low eight bits. Neighbouring
  // blocks therefore differ, unlike in a file of zeros.
  for (size_t i = 0; i < bytes; ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
  writeText(path, content);
}

// Each failure names its cause and leaves nothing in the cache; the whole
// file stages once the cause is gone.
TEST_F(StickStaging, FailuresNameTheirCauseAndLeaveNothingBehind) {
  constexpr size_t kBytes = 256 * 1024;
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec |
                                   fs::perms::others_exec);  // another user passes through
  const fs::path otherCache = dir_ / "other-cache";
  fs::create_directories(otherCache);
  // Staging refuses a cache folder owned by someone else, so the child that switches to another
  // user needs one that does not belong to root.
  if (geteuid() == 0) chown(otherCache.c_str(), 65534, 65534);
  struct Case {
    const char* name;
    std::function<std::string(const fs::path& source)> stage;
    const char* expected;
    // Emptied before the case and expected to be empty after the failure.
    fs::path cache;
  };
  const Case cases[] = {
      {"missing",
       [](const fs::path& source) {
         fs::remove(source);
         return stageReport(source);
       },
       "failed: could not open the track on the USB stick: No such file or directory", cache()},
      {"unreadable by its user",
       [&](const fs::path& source) {
         // Root reads a file whatever its mode, so clearing the mode is not enough and the staging
         // runs as another user.
         fs::permissions(source, fs::perms::none);
         return stageInChild(source, [&] {
           std::string why = test::becomeOtherUser();
           // Set in the child only; the parent keeps its own cache folder, which the final stage
           // of the case uses.
           setStickCacheDirectory(otherCache.string());
           return why;
         });
       },
       "failed: could not open the track on the USB stick: Permission denied", otherCache},
      {"no room in the cache or the temporary folder",
       [](const fs::path& source) {
         return stageInChild(source, [] {
           signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing
           rlimit limit{};
           getrlimit(RLIMIT_FSIZE, &limit);
           // The file has 256 KiB, so the copy breaks off after a quarter. The limit holds for
           // every file the process writes, so the temporary road fails in the same way and the
           // whole stage reports an error.
           limit.rlim_cur = 64 * 1024;
           return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? std::string() : "no file size limit";
         });
       },
       "failed: not enough space in the cache folder to copy the track off the USB stick", cache()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case ended with a successful stage, and its cached copy would spoil the check
    // for an empty folder.
    for (const auto& entry : fs::directory_iterator(c.cache)) fs::remove(entry.path());
    const fs::path source = stick() / (std::string(c.name) + ".wav");
    writeStickFile(source, kBytes);
    const std::string report = c.stage(source);
    if (report.rfind("skip: ", 0) == 0) {
      std::cout << "[  SKIPPED ] " << c.name << ": " << report << "\n";
      continue;
    }
    EXPECT_EQ(report, c.expected);
    EXPECT_TRUE(fs::is_empty(c.cache));
    // Rewritten because one case deletes the source, and given its mode back because another
    // clears it. A result of "cached" shows that the earlier failure was not remembered.
    writeStickFile(source, kBytes);
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(stageReport(source), "cached");
  }
}

TEST_F(StickStaging, AFullCacheFallsBackToATemporaryCopy) {
  const fs::path small = dir_ / "small-cache";
  fs::create_directories(small);
  const fs::path source = stick() / "big.wav";
  writeStickFile(source, 256 * 1024);
  // The tmpfs lives in the child's own mount namespace: it is checked there.
  const std::string report = test::runInChild([&]() -> std::string {
    std::string why = test::enterPrivateMounts();
    if (why.empty()) why = test::mountSmallTmpfs(small.string(), "64k");
    if (!why.empty()) return "skip: " + why;
    // A 64 KiB file system holds a quarter of the 256 KiB file. Unlike a file size limit it
    // affects the cache folder alone, so there is still room on the temporary road.
    setStickCacheDirectory(small.string());
    const std::string staged = stageReport(source);
    return fs::is_empty(small) ? staged : staged + ", and the cache holds a leftover";
  });
  if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "temporary copy");
}

// The stick is pulled (here: the file cut short) while a paced copy runs.
TEST_F(StickStaging, ACopyThatComesUpShortIsNotKeptThreaded) {
  // Pacing stretches the copy of 64 chunks over enough time for the file to be cut while it runs.
  setStickBusPredicate([](const std::string&) { return true; });
  const fs::path source = stick() / "pulled.wav";
  constexpr size_t kBytes = 64 * kThrottledChunkBytes;
  writeStickFile(source, kBytes);
  // Written by the copying thread and read only after join, which is what orders the two accesses.
  std::string report;
  std::thread copy([&] { report = stageReport(source); });
  const auto partGrew = [&] {
    for (const auto& entry : fs::directory_iterator(cache())) {
      // Waits until more than two chunks have arrived. The source is then cut to one chunk, which
      // is behind the copy's position, so its next read finds the end of the file too early.
      if (entry.path().filename().string().rfind(".zel-part-", 0) == 0 &&
          entry.file_size() > 2 * kThrottledChunkBytes) {
        return true;
      }
    }
    return false;
  };
  while (!partGrew()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  fs::resize_file(source, kThrottledChunkBytes);
  copy.join();
  EXPECT_EQ(report, "failed: the track on the USB stick changed or went away while it was copied");
  EXPECT_TRUE(fs::is_empty(cache()));
  writeStickFile(source, kBytes);
  EXPECT_EQ(stageReport(source), "cached");
}

bool holdsNamePrefixed(const fs::path& folder, const std::string& prefix) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Quitting in the middle of a paced copy of a large file (16 s at the paced
// rate) cancels it between chunks, on the cache road and on the temporary one,
// and drops the load queued behind it.
TEST_F(StickStaging, QuitDuringAPacedCopyCancelsItAndLeavesNothingThreaded) {
  setStickBusPredicate([](const std::string&) { return true; });
  const fs::path source = stick() / "long.wav";
  writeText(source, "");
  // 64 MiB in 16 seconds means 4 MiB per second, so the copy cannot finish by itself before the
  // loader is stopped.
  fs::resize_file(source, 64ull << 20);  // sparse: read at once, copied at the paced rate
  writeText(stick() / "queued.wav", "queued");
  const fs::path temporaries = dir_ / "tmp";
  fs::create_directories(temporaries);
  const ScopedEnv tmp("TMPDIR", temporaries.string());
  // The value is an ordinary file, so no default cache folder can be created below it. This makes
  // an empty cache folder setting lead to the temporary road.
  const ScopedEnv noCache("XDG_CACHE_HOME", source.string());  // cannot be made
  struct Road {
    const char* name;
    std::string cacheFolder;  // empty: the temporary road
    fs::path watched;
  };
  const Road roads[] = {{"cache", cache().string(), cache()}, {"temporary", "", temporaries}};
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    setStickCacheDirectory(road.cacheFolder);
    test::FakeEngine engine;
    TrackLoader loader(engine.rings);
    loader.setLoadSteps(withLibraryLoadSteps(engineLoadSteps()));
    loader.start(1);
    ASSERT_TRUE(loader.loadFile(0, source.string()));
    ASSERT_TRUE(loader.loadFile(1, (stick() / "queued.wav").string()));
    // Stopping before the part file exists would only show that a waiting load is dropped, not
    // that a running copy is cancelled.
    while (!holdsNamePrefixed(road.watched, ".zel-part-")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto quit = std::chrono::steady_clock::now();
    loader.stop();
    // One second is far below the 16 a full copy takes, so stop cannot have waited for the copy to
    // finish.
    EXPECT_LT(std::chrono::steady_clock::now() - quit, std::chrono::seconds(1));
    EXPECT_TRUE(fs::is_empty(road.watched));
    const auto results = loader.poll();
    ASSERT_EQ(results.size(), 1u) << "the queued load is dropped";
    EXPECT_EQ(results[0].error, "the copy of the track off the USB stick was cancelled");
  }
}

// A copy killed mid-way leaves its part file, and on the temporary road a
// placeholder; the next stage removes those nobody has written for a minute
// unless a running copy holds their lock (a slow stick may stall that long).
TEST_F(StickStaging, LeftoversOfAKilledCopyAreCleanedByTheNextStage) {
  const fs::path temporaries = dir_ / "tmp";
  const ScopedEnv tmp("TMPDIR", temporaries.string());
  struct Planted {
    fs::path path;
    // Old files are dated two minutes back, past the one-minute threshold. Only an old, unlocked
    // file with one of the cache's own name patterns is removed; "other-file" is old and unlocked
    // but stays because of its name.
    bool old;
    bool locked;
    bool kept;
  };
  const Planted planted[] = {
      {cache() / ".zel-part-killed", true, false, false},
      {cache() / ".zel-part-running", false, false, true},
      {cache() / ".zel-part-stalled", true, true, true},
      {cache() / "other-file", true, false, true},
      {temporaries / ".zel-part-killed", true, false, false},
      {temporaries / "zel-load-killed.wav", true, false, false},
      {temporaries / "zel-load-copying.wav", true, true, true},
      {temporaries / "zel-load-just-made.wav", false, false, true},
  };
  std::vector<int> locks;
  for (const Planted& file : planted) {
    writeText(file.path, "");
    if (file.old) setModified(file.path, -std::chrono::minutes(2));
    if (file.locked) {
      // A flock lock belongs to the open file description, so staging, which runs in this same
      // process but opens the file anew, finds it taken just as it would with another process. The
      // descriptors stay open until the checks are done, because closing them releases the locks.
      locks.push_back(open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(flock(locks.back(), LOCK_EX), 0);
    }
  }
  writeText(stick() / "next.mp3", "next");
  // This stage succeeds through the cache, yet the leftovers in the temporary folder are expected
  // to be gone too.
  stage(stick() / "next.mp3");
  for (const Planted& file : planted) EXPECT_EQ(fs::exists(file.path), file.kept) << file.path;
  for (int fd : locks) close(fd);
}

TEST_F(StickStaging, CopyRefusesSamePathAndLeavesNoPartOnFailure) {
  const fs::path file = stick() / "f.mp3";
  writeText(file, "keep me");
  // Opening the target for writing would empty the source when both are the same file, so the
  // contents are checked after the refusal.
  EXPECT_FALSE(copyFileThrottled(file.string(), file.string()));
  EXPECT_EQ(readText(file), "keep me");
  EXPECT_FALSE(copyFileThrottled("", file.string()));
  EXPECT_FALSE(copyFileThrottled((stick() / "missing").string(), (dir_ / "out").string()));
  EXPECT_FALSE(copyFileThrottled(file.string(), (dir_ / "no-folder" / "out").string()));
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  // Lists only the top level of the test folder, which is where the copy from the missing source
  // would have put its output.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind(".zel-part-", 0), std::string::npos);
  }
}

TEST_F(StickStaging, PacedReadsAndCopiesKeepEveryByte) {
  setStickBusPredicate([](const std::string&) { return true; });
  const fs::path source = stick() / "g.wav";
  // Two full chunks and 7 bytes, so the short last chunk is covered as well.
  std::string content(kThrottledChunkBytes * 2 + 7, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
  writeText(source, content);
  EXPECT_TRUE(isThrottledStickPath(source.string()));
  // The predicate says yes to any path, so this one is left unpaced because it is not on a
  // removable volume.
  EXPECT_FALSE(isThrottledStickPath((dir_ / "local.wav").string()));

  ASSERT_TRUE(copyFileThrottled(source.string(), (dir_ / "copy.wav").string()));
  EXPECT_EQ(readText(dir_ / "copy.wav"), content);
  // The old contents must be replaced, not appended to, and a failed read has to leave the vector
  // empty instead of holding the previous file.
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
  // Chunks come in file order, and the last one carries its true length of 10, not a full chunk.
  EXPECT_EQ(lengths, (std::vector<size_t>{kFullChunkBytes, 10}));
  // A callback that returns false ends the reading and makes the whole call fail; an empty
  // callback is refused as well.
  EXPECT_FALSE(readFileChunks(source.string(), [](const uint8_t*, size_t) { return false; }));
  EXPECT_FALSE(readFileChunks(source.string(), {}));
  EXPECT_FALSE(
      readFileChunks((dir_ / "missing").string(), [](const uint8_t*, size_t) { return true; }));
}

TEST(StickStagingNames, ExtensionsAndHex) {
  struct Case {
    const char* path;
    // A dot counts only after the last separator, and a backslash is a separator too. A name that
    // starts with its only dot is all extension here, whereas std::filesystem would report none.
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
  // Path and size stay the same, so the new key can only come from the modification time.
  setModified(file, std::chrono::seconds(3));
  ASSERT_TRUE(stickCacheKey(file.string(), size, again));
  EXPECT_NE(again, key);
  EXPECT_FALSE(stickCacheKey((dir / "missing").string(), size, key));
}

}  // namespace
}  // namespace zel
