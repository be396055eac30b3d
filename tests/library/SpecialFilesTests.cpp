// Every road that opens a file given from outside (the audio loader, the
// whole-file reader, the analysis reader, stick staging) refuses what is no
// regular file at once, with a sentence: a FIFO must never hold the loader's
// one worker in open() for good.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "engine/decode/AudioFileLoader.h"
#include "engine/loader/LoadPipeline.h"
#include "engine/loader/TrackLoader.h"
#include "library/StickStaging.h"
#include "library/TrackLoads.h"
#include "library/rekordbox/AnlzAnalysis.h"
#include "library/rekordbox/WholeFile.h"
#include "engine/loader/LoadFakes.h"
#include "support/ForkedChild.h"
#include "support/TestFolders.h"
#include "support/TestMedia.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kWatchdogSeconds = 2;

// Each reader's answer as one line: "ok" or its sentence.
std::string audioLoader(const fs::path& path) {
  const DecodedAudio out = decodeAudioFile(path.string());
  return out.ok ? "ok" : out.error;
}

// This reader answers with a status and no text, so the status number goes into the answer line.
std::string wholeFileReader(const fs::path& path) {
  std::vector<uint8_t> bytes;
  const WholeFileStatus status = readWholeFile(path.string(), bytes);
  return status == WholeFileStatus::Ok ? "ok" : "status " + std::to_string(static_cast<int>(status));
}

// Both reading modes must refuse and give a sentence: one ok makes the answer ok, and one empty
// error makes it "no sentence".
std::string anlzReader(const fs::path& path) {
  const AnlzAnalysis whole = readAnlzFile(path.string(), true);
  const AnlzAnalysis streamed = readAnlzFile(path.string(), false);
  if (whole.ok || streamed.ok) return "ok";
  return whole.error.empty() || streamed.error.empty() ? "no sentence" : whole.error;
}

std::string staging(const fs::path& path) {
  const std::string stick = path.parent_path().string() + "/";
  // The override makes paths in this folder count as lying on a removable volume. The prefix ends
  // in a slash, so a sibling such as stick2 does not match, and it is captured by value because
  // the override outlasts this call. The test calls this in a forked child, so the setting ends
  // with that child.
  setRemovableVolumeOverride([stick](const std::string& p) { return p.rfind(stick, 0) == 0; });
  std::string local;
  bool temporary = false;
  std::string error;
  if (stageStickFile(path.string(), local, temporary, error)) return "ok";
  return error.empty() ? "no sentence" : error;
}

TEST(SpecialFiles, NoReaderHangsOnASpecialFile) {
  test::TempDir dir;
  // Execute permission for others lets another user pass through the folder to a known file name.
  // Without it the folder, and not secret.wav, would cause the refusal.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
  const fs::path stick = dir / "stick";
  fs::create_directories(stick);
  fs::permissions(stick, fs::perms::owner_all | fs::perms::others_exec);
  ASSERT_EQ(mkfifo((stick / "fifo.wav").c_str(), 0644), 0);
  fs::create_directories(stick / "folder.wav");
  // A link to itself can never be resolved, so opening it fails with an error.
  fs::create_symlink(stick / "loop.wav", stick / "loop.wav");
  std::ofstream(stick / "empty.wav").close();
  std::ofstream(stick / "secret.wav") << "RIFF....WAVE";
  // Only the owner may read it, so the case has a meaning only after the child has changed to
  // another user.
  fs::permissions(stick / "secret.wav", fs::perms::owner_read);
  struct Case {
    const char* file;
    bool otherUser;
  };
  const Case files[] = {{"fifo.wav", false},  {"folder.wav", false}, {"loop.wav", false},
                        {"empty.wav", false}, {"secret.wav", true}};
  struct Road {
    const char* name;
    std::function<std::string(const fs::path&)> read;
    bool takesEmptyFiles;  // staging copies an empty file; the decoder refuses it later
  };
  const Road roads[] = {{"audio loader", audioLoader, false},
                        {"whole-file reader", wholeFileReader, false},
                        {"analysis reader", anlzReader, false},
                        {"staging", staging, true}};
  for (const Case& c : files) {
    for (const Road& road : roads) {
      SCOPED_TRACE(std::string(c.file) + " through the " + road.name);
      const std::string answer = test::runInChild([&]() -> std::string {
        // The alarm must be set inside the child, as fork does not pass pending alarms on.
        alarm(kWatchdogSeconds);  // a hang kills the child, and the case fails
        if (c.otherUser) {
          const std::string why = test::becomeOtherUser();
          if (!why.empty()) return "skip: " + why;
          setStickCacheDirectory({});
        }
        return road.read(stick / c.file);
      });
      // This leaves out one pair of file and reader; GTEST_SKIP would end the whole loop.
      if (answer.rfind("skip: ", 0) == 0) {
        std::cout << "[  SKIPPED ] " << c.file << ": " << answer << "\n";
        continue;
      }
      const bool empty = std::string(c.file) == "empty.wav";
      if (empty && road.takesEmptyFiles) {
        EXPECT_EQ(answer, "ok");
      } else {
        EXPECT_NE(answer, "ok");
      }
      EXPECT_NE(answer, "no sentence");
      // A killed child's answer also differs from "ok", so it needs a check of its own.
      EXPECT_EQ(answer.find("the child died"), std::string::npos) << answer;
    }
  }
}

TEST(SpecialFilesThreaded, AFifoOnOneDeckLeavesTheLoaderFree) {
  test::TempDir dir;
  const fs::path fifo = dir / "fifo.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const fs::path wav = dir / "good.wav";
  if (!test::makeSineFile(wav, 0.2)) GTEST_SKIP() << "ffmpeg could not make test media";
  test::FakeEngine engine;
  TrackLoader loader(engine.rings);
  loader.setLoadSteps(withLibraryLoadSteps(engineLoadSteps()));
  // One worker serves both decks, so a FIFO that blocked it would keep the second load from
  // finishing.
  loader.start(1);
  // loadFile only reports that the load was taken; the refusal arrives later as a result.
  ASSERT_TRUE(loader.loadFile(0, fifo.string()));
  ASSERT_TRUE(loader.loadFile(1, wav.string()));
  const auto results = test::pollFor(loader, 2);
  ASSERT_EQ(results.size(), 2u);
  // With one worker the results come in the order of the loads, so the FIFO's is first.
  EXPECT_EQ(results[0].error, "not a regular file");
  EXPECT_TRUE(results[1].ok) << results[1].error;
  loader.stop();
}

}  // namespace
}  // namespace zel
