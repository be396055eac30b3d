/*
 * Exercises loading, saving, exporting and media checks on real files in a temporary folder. The
 * fixture builds a small show folder, and the tests compare exact error texts and what is left on
 * disk. Faults come from subclasses of SetFileSystem that a ScopedSetFileSystem puts in place for
 * as long as it lives, so the real save and export code runs against them. Where that is not
 * enough, a forked child is killed in the middle of its work or given a tiny disk of its own. A
 * failure must leave neither staging folders nor half-made results behind.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/files/PartFiles.h"
#include "sets/SetFileSystem.h"
#include "sets/SetFiles.h"
#include "sets/SetFixtures.h"
#include "sets/SetJson.h"
#include "support/TestFolders.h"
#include "support/TestMedia.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::readTextFile;

// Makes missing parent folders first. Binary mode keeps the byte count exact, which the size limit
// cases rely on.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Looks only at the direct children of the folder, so pass the folder in which staging takes
// place: the parent of the saved file or of the bundle. The rfind call with position 0 is a test
// for the prefix.
bool noStagingLeft(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(".zel-stage-", 0) == 0) return false;
  }
  return true;
}

// A set folder "show" holding "Music/one.wav" (made by ffmpeg) and the set
// document whose audio media points at it relatively.
class SetFilesTests : public ::testing::Test {
 protected:
  // Media and lane kinds are switched to audio together, since validation refuses a clip whose
  // media and lane differ in kind. Two media entries end up naming one file, once relatively and
  // once absolutely, which the export test needs to see that a source is copied once.
  void SetUp() override {
    show_ = dir_ / "show";
    fs::create_directories(show_ / "Music");
    ASSERT_TRUE(test::makeSineFile(show_ / "Music" / "one.wav", 0.2));
    set_ = test::fullSet();
    set_.media[1].path = (show_ / "Music" / "one.wav").string();  // absolute, same file
    set_.media[1].kind = kSetKindAudio;
    set_.lanes[2].kind = kSetKindAudio;
    set_.media[0].path = "Music/one.wav";
    set_.folder = show_.string();
  }

  // Turns the result into text that can be compared: empty means the load succeeded, anything else
  // is its message.
  std::string load(const fs::path& path, SetDocument& out) {
    std::string error;
    loadSetFile(out, path.string(), &error);
    return error;
  }

  test::TempDir dir_;
  fs::path show_;
  SetDocument set_;
};

// Each case makes its own file and expects one exact message. The cases run through the stages of
// a load: the path, reading within the size limit, parsing and validation.
TEST_F(SetFilesTests, LoadRefusesWithTheStepsMessage) {
  const std::string full = writeSetJson(test::fullSet());
  // Cut after a line in the middle: reading stops at the end of the text.
  const std::string cut = full.substr(0, full.find('\n', full.size() / 2) + 1);
  struct Case {
    const char* name;
    // Called only when the case's turn comes, so the files are made inside the loop and not while
    // the table is built.
    std::function<fs::path()> make;
    std::string message;
  };
  const Case cases[] = {
      {"empty path", [] { return fs::path(); }, "Invalid set path."},
      {"missing", [&] { return show_ / "none.rodudiv"; },
       "Cannot read set, or set exceeds 16 MiB."},
      {"a folder", [&] { return show_ / "Music"; }, "Cannot read set, or set exceeds 16 MiB."},
      {"16 MiB + 1",
       [&] {
         // One byte over the limit is refused at the reading stage; the next case, at exactly the
         // limit, gets as far as the parser.
         writeFile(show_ / "big.rodudiv", std::string(kMaxSetFileBytes + 1, ' '));
         return show_ / "big.rodudiv";
       },
       "Cannot read set, or set exceeds 16 MiB."},
      {"exactly 16 MiB of blanks is read and parsed",
       [&] {
         writeFile(show_ / "limit.rodudiv", std::string(kMaxSetFileBytes, ' '));
         return show_ / "limit.rodudiv";
       },
       "Set is not valid UTF-8 JSON at line 1, column 16777217."},
      {"empty file",
       [&] {
         writeFile(show_ / "empty.rodudiv", "");
         return show_ / "empty.rodudiv";
       },
       "Set is not valid UTF-8 JSON at line 1, column 1."},
      {"truncated",
       [&] {
         // The cut text ends with a newline, so the parser stops at column 1 of the next line,
         // whose number is the count of newlines plus one.
         writeFile(show_ / "cut.rodudiv", cut);
         return show_ / "cut.rodudiv";
       },
       "Set is not valid UTF-8 JSON at line " +
           std::to_string(std::count(cut.begin(), cut.end(), '\n') + 1) + ", column 1."},
      {"media climbing out with ../",
       [&] {
         // The JSON is well formed and the writer does not object to the path; it is the
         // validation during the load that refuses it.
         writeFile(show_ / "up.rodudiv",
                   writeSetJson([] {
                     SetDocument s = test::fullSet();
                     s.media[0].path = "Music/../../x.wav";
                     return s;
                   }()));
         return show_ / "up.rodudiv";
       },
       "Invalid or duplicate media ID, title or path."},
  };
  for (const Case& c : cases) {
    // Filled with a valid set rather than a blank one, so that a failed load which had altered its
    // target would show up in the comparison below.
    SetDocument target = test::minimalSet();
    const SetDocument before = target;
    EXPECT_EQ(load(c.make(), target), c.message) << c.name;
    EXPECT_EQ(target, before) << c.name;
  }
}

TEST_F(SetFilesTests, LoadSetsTheFolderAndRefusesMediaEscapingThroughALink) {
  // The fixture's file is "one.wav" while this set names "Music/One.wav" and an absolute file that
  // was never made. Loading works all the same: it does not ask for the media to exist.
  writeFile(show_ / "set.rodudiv", writeSetJson(test::fullSet()));
  SetDocument loaded;
  ASSERT_EQ(load(show_ / "set.rodudiv", loaded), "");
  EXPECT_EQ(loaded.folder, show_.string());
  EXPECT_EQ(loaded.media[0].path, "Music/One.wav");

  fs::create_directories(dir_ / "outside");
  // By its text "Linked/One.wav" lies inside the set folder, so only following the link shows that
  // it leads outside. The check fails even though no such file exists there.
  fs::create_directory_symlink(dir_ / "outside", show_ / "Linked");
  SetDocument linked = test::fullSet();
  linked.media[0].path = "Linked/One.wav";
  writeFile(show_ / "linked.rodudiv", writeSetJson(linked));
  SetDocument target;
  EXPECT_EQ(load(show_ / "linked.rodudiv", target), "Relative media escapes its set folder: Linked/One.wav");

  std::string error;
  linked.folder = show_.string();
  EXPECT_FALSE(checkMediaFolder(linked, &error));
  linked.folder.clear();
  EXPECT_TRUE(checkMediaFolder(linked, &error));  // no location yet: nothing to check
}

// "/a/bc" begins with the text "/a/b" but is no child of it, so a plain prefix test would be
// wrong. A folder is not inside itself, and a relative path is not inside an absolute one.
TEST(SetFilesPaths, InsideFolderComparesWholeComponents) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"/a/b/c", "/a/b", true},  {"/a/b", "/a/b", false}, {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},     {"/a/b/c/d", "/a", true}, {"a/b", "/a", false},
  };
  for (const auto& [path, folder, inside] : cases) {
    EXPECT_EQ(isInsideFolder(path, folder), inside) << path << " in " << folder;
  }
}

// One fault at a time, starting from media that passes. A missing folder is reported with the
// media's title, the other faults with its path.
TEST_F(SetFilesTests, CheckMediaFileNamesTheFault) {
  std::string canonical;
  std::string error;
  ASSERT_TRUE(checkMediaFile(set_, set_.media[0], canonical, &error)) << error;
  // On success the caller gets the path with its links resolved, not the one stored in the set.
  EXPECT_EQ(canonical, fs::canonical(show_ / "Music" / "one.wav").string());

  SetDocument noFolder = set_;
  noFolder.folder.clear();
  EXPECT_FALSE(checkMediaFile(noFolder, noFolder.media[0], canonical, &error));
  EXPECT_EQ(error, "Relative media needs a saved document location: One");

  SetDocument missing = set_;
  missing.media[0].path = "Music/gone.wav";
  EXPECT_FALSE(checkMediaFile(missing, missing.media[0], canonical, &error));
  EXPECT_EQ(error, "Media is missing or unreadable: Music/gone.wav");
  // The folder exists but is not a file that can be read as media, so it gets the same message as
  // a missing one.
  missing.media[0].path = "Music";
  EXPECT_FALSE(checkMediaFile(missing, missing.media[0], canonical, &error));
  EXPECT_EQ(error, "Media is missing or unreadable: Music");

  // The link leads to the parent of the set folder and the file behind it really exists. The
  // refusal is therefore about leaving the folder and not about a missing file.
  fs::create_directory_symlink(dir_.path(), show_ / "Up");
  fs::copy_file(show_ / "Music" / "one.wav", dir_ / "secret.wav");
  missing.media[0].path = "Up/secret.wav";
  EXPECT_FALSE(checkMediaFile(missing, missing.media[0], canonical, &error));
  EXPECT_EQ(error, "Relative media escapes its set folder: Up/secret.wav");
}

// The flag decides whether an existing file may be replaced. Whatever it says, a link or a folder
// is never replaced, and a refused call leaves the old bytes alone.
TEST_F(SetFilesTests, ReplaceFileSafelyCreatesOrReplacesOnly) {
  const fs::path file = show_ / "out.txt";
  std::string error;
  ASSERT_TRUE(replaceFileSafely(file.string(), "first", false, &error)) << error;
  EXPECT_EQ(readTextFile(file), "first");
  EXPECT_FALSE(replaceFileSafely(file.string(), "second", false, &error));
  EXPECT_EQ(error, "Destination already exists or is unavailable.");
  EXPECT_EQ(readTextFile(file), "first");
  ASSERT_TRUE(replaceFileSafely(file.string(), "third", true, &error)) << error;
  EXPECT_EQ(readTextFile(file), "third");

  // The link points at a regular file, yet the link itself is judged. Following it would have put
  // "x" into out.txt, which the read below rules out.
  fs::create_symlink(file, show_ / "link.txt");
  EXPECT_FALSE(replaceFileSafely((show_ / "link.txt").string(), "x", true, &error));
  EXPECT_EQ(error, "Destination is not a regular file.");
  EXPECT_FALSE(replaceFileSafely((show_ / "Music").string(), "x", true, &error));
  EXPECT_EQ(error, "Destination is not a regular file.");
  EXPECT_EQ(readTextFile(file), "third");

  // The parent is a regular file, so no staging folder can be made in it. The message shows that
  // staging takes place beside the destination.
  EXPECT_FALSE(replaceFileSafely((show_ / "Music" / "one.wav" / "x").string(), "x", false, &error));
  EXPECT_EQ(error,
            "Cannot create a temporary folder in " + (show_ / "Music" / "one.wav").string() + ".");
  EXPECT_FALSE(replaceFileSafely("", "x", false, &error));
  EXPECT_EQ(error, "Invalid destination file.");
  // The name is longer than the 255 bytes Linux file systems commonly allow. Looking it up fails
  // with an error other than "not found", so the destination counts as unavailable.
  EXPECT_FALSE(replaceFileSafely((show_ / std::string(300, 'n')).string(), "x", false, &error));
  EXPECT_EQ(error, "Destination already exists or is unavailable.");  // name too long
}

// Fails the nth file operation (counting from 0) and lets the rest through.
class FailingFileSystem : public SetFileSystem {
 public:
  // A number beyond the last operation injects no fault at all, which is how the loops below
  // notice that they are done.
  explicit FailingFileSystem(int failAt) : failAt_(failAt) {}

  bool createFolder(const fs::path& path, std::error_code& error) override {
    if (fails(error)) return false;
    return SetFileSystem::createFolder(path, error);
  }
  bool writeFile(const fs::path& path, std::string_view bytes, std::error_code& error) override {
    if (fails(error)) {
      std::error_code ignored;
      // Leaves the first half of the bytes on disk before reporting the failure, as a write that
      // broke off would. The caller has to cope with a damaged file and not merely with a missing
      // one.
      SetFileSystem::writeFile(path, bytes.substr(0, bytes.size() / 2), ignored);  // a torn write
      return false;
    }
    return SetFileSystem::writeFile(path, bytes, error);
  }
  void rename(const fs::path& from, const fs::path& to, std::error_code& error) override {
    // A failed call only sets the error and leaves the disk unchanged; the base class runs when no
    // fault is due.
    if (!fails(error)) SetFileSystem::rename(from, to, error);
  }
  void publishNew(const fs::path& from, const fs::path& to, std::error_code& error) override {
    if (!fails(error)) SetFileSystem::publishNew(from, to, error);
  }
  void copyNew(const fs::path& from, const fs::path& to, std::error_code& error) override {
    if (!fails(error)) SetFileSystem::copyNew(from, to, error);
  }
  void syncFolder(const fs::path& path, std::error_code& error) override {
    if (!fails(error)) SetFileSystem::syncFolder(path, error);
  }

  // True once the chosen operation was attempted. With failAt 2 the third call raises the count to
  // 3, and 3 > 2.
  bool reachedFault() const { return calls_ > failAt_; }

 private:
  // Every overridden operation must pass through here exactly once, or the numbering of the steps
  // would shift. The count rises whether or not the call fails, so only one operation fails and
  // the cleanup that follows can work normally.
  bool fails(std::error_code& error) {
    if (calls_++ != failAt_) return false;
    error = std::make_error_code(std::errc::io_error);
    return true;
  }
  int failAt_;
  int calls_ = 0;
};

// Repeats the save with the fault one operation later each time, until a run ends without meeting
// it. No list of the steps is needed, and an operation added to the save is covered by itself.
TEST_F(SetFilesTests, AReplacingSaveFailingAtAnyStepLeavesTheOldOrTheNewFileWhole) {
  const fs::path file = show_ / "set.rodudiv";
  std::string error;
  ASSERT_TRUE(saveSetAs(set_, file.string(), &error)) << error;
  const std::string old = readTextFile(file);
  SetDocument changed = set_;
  changed.name = "Changed";
  const std::string wanted = writeSetJson(changed);
  for (int step = 0;; ++step) {
    FailingFileSystem files(step);
    bool saved = false;
    {
      // The inner block limits the fault to the save; the file is read back after the scope has
      // ended.
      ScopedSetFileSystem scope(files);
      saved = saveSetAs(changed, file.string(), &error);
    }
    const std::string now = readTextFile(file);
    // Either content is allowed because a fault can also strike once the new file is in place. A
    // mixture or a torn file is not, and the save must report failure in both cases.
    EXPECT_TRUE(now == old || now == wanted) << "step " << step;
    EXPECT_TRUE(noStagingLeft(show_)) << "step " << step;
    if (!files.reachedFault()) {
      EXPECT_TRUE(saved);
      EXPECT_EQ(now, wanted);
      break;
    }
    EXPECT_FALSE(saved) << "step " << step;
    EXPECT_FALSE(error.empty()) << "step " << step;
    // Ends the loop if the fault is still being reached after 20 steps, which would otherwise go
    // on without end.
    ASSERT_LT(step, 20);
  }
}

// Every write lands on /dev/full, as on a full disk: the real write fails
// with the system's error.
class FullDisk : public SetFileSystem {
 public:
  // Drops the path it was given. Linux answers writes to /dev/full with "no space left", so the
  // error text is the system's own.
  bool writeFile(const fs::path&, std::string_view bytes, std::error_code& error) override {
    return SetFileSystem::writeFile("/dev/full", bytes, error);
  }
};

// The staging file is gone when the user reads the message: it names the
// file asked for and the system's words.
TEST_F(SetFilesTests, AFullDiskNamesTheFileAndTheSystemsError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const fs::path file = show_ / "set.rodudiv";
  const fs::path bundle = dir_ / "Bundle";
  FullDisk full;
  // Stays in place to the end of the test, so it covers the save and the export alike.
  ScopedSetFileSystem scope(full);
  std::string error;
  EXPECT_FALSE(saveSetAs(set_, file.string(), &error));
  EXPECT_EQ(error, "Could not finish writing " + file.string() + ": No space left on device.");
  // Only writeFile is diverted, so copying the media still works and the export fails at its
  // document. The message gives the final path of that document, although the bundle never appears
  // there.
  EXPECT_FALSE(exportPortableSet(set_, bundle.string(), &error));
  EXPECT_EQ(error, "Could not finish writing " + (bundle / "Set.rodudiv").string() +
                       ": No space left on device.");
  EXPECT_TRUE(noStagingLeft(show_));
}

// A relative path has meaning only next to its document. Saving into another folder rewrites it as
// an absolute path to the same file; saving into the set's own folder keeps it relative.
TEST_F(SetFilesTests, SaveAsElsewhereMakesRelativeMediaAbsolute) {
  const fs::path other = dir_ / "elsewhere" / "copy.rodudiv";
  fs::create_directories(other.parent_path());
  std::string error;
  ASSERT_TRUE(saveSetAs(set_, other.string(), &error)) << error;
  SetDocument loaded;
  ASSERT_EQ(load(other, loaded), "");
  EXPECT_EQ(loaded.media[0].path, (show_ / "Music" / "one.wav").string());

  ASSERT_TRUE(saveSetAs(set_, (show_ / "same.rodudiv").string(), &error)) << error;
  ASSERT_EQ(load(show_ / "same.rodudiv", loaded), "");
  EXPECT_EQ(loaded.media[0].path, "Music/one.wav");

  SetDocument invalid = set_;
  // An invalid set is refused with the message of the broken rule, the same text validation gives.
  invalid.baseBpm = 1;
  EXPECT_FALSE(saveSetAs(invalid, other.string(), &error));
  EXPECT_EQ(error, "Base BPM must be between 20 and 400.");
}

// Copies are named after the media ID plus the source's extension. The extension is kept up to 16
// bytes with its dot and dropped when longer or when it holds a letter outside ASCII.
TEST_F(SetFilesTests, PortableBundleCopiesEachSourceOnceAndLoadsOnItsOwn) {
  const fs::path music = show_ / "Music";
  ASSERT_TRUE(test::makeSineFile(music / "clip.mp4", 0.2));
  fs::copy_file(music / "one.wav", music / "caf\xC3\xA4.\xC3\xA4mp4");
  fs::copy_file(music / "one.wav", music / "long.abcdefghijklmnop");  // a 17-byte extension
  fs::copy_file(music / "one.wav", music / "kept.abcdefghijklmno");   // 16 bytes
  SetDocument set = set_;  // m2 names m1's file by its absolute path
  set.lanes.push_back({"v2", "Video 2", kSetKindVideo});
  set.media.push_back({"m3", "Music/clip.mp4", "Clip", 60, 0, kSetKindVideo});
  set.media.push_back({"m4", "Music/caf\xC3\xA4.\xC3\xA4mp4", "Umlaut", 60, 0, kSetKindAudio});
  set.media.push_back({"m5", "Music/long.abcdefghijklmnop", "Long", 60, 0, kSetKindAudio});
  set.media.push_back({"m6", "Music/kept.abcdefghijklmno", "Kept", 60, 0, kSetKindAudio});
  set.clips.push_back({"c4", "m3", "v2", 0, 0, 1});
  set.clips.push_back({"c5", "m4", "a1", 64, 0, 1});
  set.clips.push_back({"c6", "m5", "a1", 64, 0, 1});  // equal start beats
  set.clips.push_back({"c7", "m6", "a2", 0, 0, 1});
  std::string error;
  ASSERT_TRUE(validateSet(set, &error)) << error;

  const fs::path bundle = dir_ / "Bundle";
  ASSERT_TRUE(exportPortableSet(set, bundle.string(), &error)) << error;
  EXPECT_TRUE(noStagingLeft(dir_.path()));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(bundle / "Media")) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator promises no order.
  std::sort(names.begin(), names.end());
  // There is no m2 file: its absolute path leads to the source already copied for m1. m4 and m5
  // lost their extensions, m6 kept one of exactly 16 bytes.
  EXPECT_EQ(names, (std::vector<std::string>{"m1.wav", "m3.mp4", "m4", "m5", "m6.abcdefghijklmno"}));

  SetDocument loaded;
  ASSERT_EQ(load(bundle / "Set.rodudiv", loaded), "");
  EXPECT_EQ(loaded.media[0].path, "Media/m1.wav");
  EXPECT_EQ(loaded.media[1].path, "Media/m1.wav");
  // Compares the order as well, so the two clips that start together on beat 64 must not change
  // places.
  EXPECT_EQ(loaded.clips, set.clips);
  for (const SetDocument::Media& media : loaded.media) {
    std::string canonical;
    EXPECT_TRUE(checkMediaFile(loaded, media, canonical, &error)) << error;
    // The checked path has its links resolved, so the bundle path must be resolved too; otherwise
    // a temporary folder reached through a link would make the comparison fail.
    EXPECT_TRUE(isInsideFolder(canonical, fs::canonical(bundle)));
  }

  // An existing destination is refused whether it is a folder or, as below, a file. Nothing is
  // merged into it or replaced.
  EXPECT_FALSE(exportPortableSet(set, bundle.string(), &error));
  EXPECT_EQ(error, "Choose a new, nonexistent folder for the portable set. " + bundle.string() +
                       " already exists.");
  EXPECT_FALSE(exportPortableSet(set, (bundle / "Set.rodudiv").string(), &error));
  EXPECT_EQ(error, "Choose a new, nonexistent folder for the portable set. " +
                       (bundle / "Set.rodudiv").string() + " already exists.");
}

TEST_F(SetFilesTests, AFailedExportLeavesNoDestination) {
  SetDocument noFolder = set_;
  noFolder.folder.clear();
  std::string error;
  // Media that cannot be found stops the export before the destination appears.
  EXPECT_FALSE(exportPortableSet(noFolder, (dir_ / "A").string(), &error));
  EXPECT_EQ(error, "Relative media needs a saved document location: One");
  EXPECT_FALSE(fs::exists(dir_ / "A"));

  for (int step = 0;; ++step) {
    // A new name for each step, so that nothing left by one failed export can influence the next.
    const fs::path bundle = dir_ / ("B" + std::to_string(step));
    FailingFileSystem files(step);
    bool exported = false;
    {
      ScopedSetFileSystem scope(files);
      exported = exportPortableSet(set_, bundle.string(), &error);
    }
    EXPECT_TRUE(noStagingLeft(dir_.path())) << "step " << step;
    if (!files.reachedFault()) {
      EXPECT_TRUE(exported) << error;
      EXPECT_TRUE(fs::exists(bundle / "Set.rodudiv"));
      break;
    }
    EXPECT_FALSE(exported) << "step " << step;
    // Stricter than for a save: after a fault at any step the bundle must not exist at all, not
    // even a complete one.
    EXPECT_FALSE(fs::exists(bundle)) << "step " << step << ": " << error;
    // Checks only that a path below the temporary folder is named, since the message differs from
    // step to step.
    EXPECT_NE(error.find(dir_.path().string()), std::string::npos)
        << "the error names its file: " << error;
    ASSERT_LT(step, 30);
  }
}

// Sets a file's or folder's modification time this many seconds back.
void age(const fs::path& path, int seconds) {
  // Uses the clock of the file times themselves, whose epoch may differ from that of the system
  // clock.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

// Staging folders of saves and exports that were killed go at the next save
// or load in that folder, once a minute old and not locked by a running one.
TEST_F(SetFilesTests, StagingFoldersOfKilledSavesAreSweptAtTheNextSave) {
  // A real process is killed because a failure inside this one would still run destructors, and
  // they could tidy the folder away.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // a save killed while its staging folder holds a part
    const fs::path made = makeStagingFolder(show_);
    // The temporary stream closes at the end of the statement, so the part is on disk before the
    // kill.
    std::ofstream(made / "new") << "half a set";
    // SIGKILL cannot be caught, so no cleanup runs. The _exit after it only keeps the child from
    // ever running on into the rest of the test.
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  fs::path killed;
  // The child chose the folder's name, so the parent has to search for it by its prefix. This must
  // happen before the other staging folders are made.
  for (const auto& entry : fs::directory_iterator(show_)) {
    if (entry.path().filename().string().starts_with(".zel-stage-")) killed = entry.path();
  }
  ASSERT_FALSE(killed.empty());
  // Comes after the child's last write, which renewed the folder's time. 120 seconds is well past
  // the one-minute limit.
  age(killed, 120);
  fs::create_directory(show_ / ".zel-stage-running");
  age(show_ / ".zel-stage-running", 120);
  // Lives to the end of the test, so the lock still protects this old folder during the save and
  // the load.
  const platform::FolderLock running((show_ / ".zel-stage-running").string());
  ASSERT_TRUE(running.held());
  // Three folders that must survive, each for its own reason: the one above is locked, this one is
  // too new, and the next is old but lacks the staging prefix.
  fs::create_directory(show_ / ".zel-stage-just-made");
  fs::create_directory(show_ / "kept-folder");
  age(show_ / "kept-folder", 120);

  std::string error;
  ASSERT_TRUE(saveSetAs(set_, (show_ / "set.rodudiv").string(), &error)) << error;
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(show_ / ".zel-stage-running"));
  EXPECT_TRUE(fs::exists(show_ / ".zel-stage-just-made"));
  EXPECT_TRUE(fs::exists(show_ / "kept-folder"));

  // Once it is old enough the same folder goes too, this time through a load, which shows that
  // loading sweeps as well.
  age(show_ / ".zel-stage-just-made", 120);
  SetDocument loaded;
  ASSERT_EQ(load(show_ / "set.rodudiv", loaded), "");
  EXPECT_FALSE(fs::exists(show_ / ".zel-stage-just-made"));
}

// A file system that claims more free space than it has, as when another
// program fills the disk after the check.
class OptimisticFileSystem : public SetFileSystem {
 public:
  // Answers 2^40 bytes, one TiB, for any path, so the check made before copying passes and the
  // disk fills up during the copy.
  uint64_t freeBytes(const fs::path&, std::error_code&) override { return uint64_t{1} << 40; }
};

// Runs `run` in a child process with `folder` a fresh tmpfs of `bytes`; the
// text it returns comes back, or nullopt when the machine may not mount one.
std::optional<std::string> onSmallDisk(const fs::path& folder, size_t bytes,
                                       const std::function<std::string()>& run) {
  // Carries the result back. A test check that failed inside the child would be lost to the
  // parent, so the run returns text and the parent compares it.
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    const std::string options = "size=" + std::to_string(bytes);
    // The child first gets mounts of its own and makes them private, so the small disk is not seen
    // by the rest of the machine and disappears with the child. Without the private step the mount
    // could spread to the parent's view.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      _exit(77);
    }
    const std::string text = run();
    // A result that was not written whole ends in a nonzero status, and the parent then discards
    // the text.
    const bool ok = write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(ok ? 0 : 1);
  }
  // The parent must close its own writing end, or the read below would never see the end of the
  // text. Reading to the end before waitpid also keeps a child with a long text from blocking on a
  // full pipe.
  close(out[1]);
  std::string text;
  char piece[256];
  for (ssize_t got; (got = read(out[0], piece, sizeof piece)) > 0;)
    text.append(piece, static_cast<size_t>(got));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Any exit other than a clean 0 counts as no result, be it a mount that was refused or a child
  // that crashed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// A bundle larger than the stick is refused before anything is copied, and a
// stick that fills up during the copy is reported as full; neither leaves a
// partial bundle or staging folder behind.
TEST_F(SetFilesTests, ABundleOnAFullStickSaysSoAndLeavesNothing) {
  const fs::path big = show_ / "Music" / "big.bin";
  std::ofstream(big, std::ios::binary) << std::string(3000000, 'x');
  SetDocument set = set_;
  set.media.push_back({"m3", "Music/big.bin", "Big", 60, 0, kSetKindAudio});
  set.clips.push_back({"c4", "m3", "a1", 64, 0, 1});
  std::string error;
  ASSERT_TRUE(validateSet(set, &error)) << error;
  // The wave file is counted once although two media entries use it, matching the single copy made
  // by the export.
  const uint64_t needed = fs::file_size(big) + fs::file_size(show_ / "Music" / "one.wav");
  const fs::path stick = dir_ / "stick";
  fs::create_directory(stick);
  constexpr size_t kStickBytes = 1 << 20;
  const auto exportTo = [&](bool optimistic) {
    // The flag is captured by value because the outer call has returned by the time this runs. The
    // references stay good: the test's own variables outlive it, and the forked child has its own
    // copy of them.
    return [&, optimistic] {
      OptimisticFileSystem files;
      // An optional, so that the false answer about free space applies only to the second run. The
      // file system is declared first and therefore outlives the scope that refers to it.
      std::optional<ScopedSetFileSystem> scope;
      if (optimistic) scope.emplace(files);
      std::string failure;
      const bool exported = exportPortableSet(set, (stick / "Bundle").string(), &failure);
      const bool empty = fs::is_empty(stick);
      // Leftovers on the stick are added to the text, so a single comparison checks both the
      // message and the cleanup.
      return std::string(exported ? "exported" : failure) + (empty ? "" : " (something left)");
    };
  };
  const std::optional<std::string> checked = onSmallDisk(stick, kStickBytes, exportTo(false));
  if (!checked) GTEST_SKIP() << "this machine may not mount a small tmpfs for the full stick";
  // The need is rounded up to whole megabytes, so 3,000,001 bytes would read as 4 MB. The stick's
  // 1 << 20 = 1,048,576 bytes read as 1 MB.
  EXPECT_EQ(*checked, "not enough space on the destination: " +
                          std::to_string((needed + 999999) / 1000000) + " MB needed, 1 MB free");
  // With the check passed, the 3,000,000 bytes run into the limit during the copy. The message
  // names the source file and adds the system's words.
  EXPECT_EQ(onSmallDisk(stick, kStickBytes, exportTo(true)),
            "Could not copy media: " + big.string() + " (No space left on device)");
}

}  // namespace
}  // namespace zel
