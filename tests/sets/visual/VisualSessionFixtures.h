#pragma once

// What the visual session tests share: short videos made by FFmpeg once per
// test program, and sets of one audio and two video lanes built clip by clip.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sets/SetDocument.h"
#include "support/ChildProcess.h"
#include "support/TestFolders.h"

namespace zel::test {

namespace fs = std::filesystem;

inline bool makeVideo(const fs::path& out, const std::string& source) {
  return test::runProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                           source + "=size=64x48:rate=10:duration=1", "-pix_fmt", "yuv420p",
                           out.string()})
             .exitCode == 0;
}

inline void writeBytes(const fs::path& out, size_t size, unsigned seed) {
  std::vector<char> bytes(size);
  std::mt19937 random(seed);
  for (char& byte : bytes) byte = static_cast<char>(random());
  std::ofstream(out, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string sha256sum(const fs::path& file) {
  const test::ProcessResult result = test::runProcess({"sha256sum", file.string()});
  return result.exitCode == 0 ? result.output.substr(0, 64) : "";
}

// A set of one audio lane and two video lanes; media and clips come per test.
inline SetDocument emptySet(const fs::path& folder) {
  SetDocument set;
  set.id = "show";
  set.name = "Show";
  set.baseBpm = 120.0;
  set.durationSeconds = 60.0;  // 120 beats
  set.playbackMode = kSetModeAutomatic;
  set.folder = folder.string();
  set.lanes = {{"a1", "Audio", kSetKindAudio},
               {"v1", "Video 1", kSetKindVideo},
               {"v2", "Video 2", kSetKindVideo}};
  return set;
}

inline void addClip(SetDocument& set, const std::string& mediaId, const std::string& path,
                    const std::string& laneId, double startBeat) {
  const uint32_t kind = laneId[0] == 'v' ? kSetKindVideo : kSetKindAudio;
  if (findMedia(set, mediaId) == nullptr)
    set.media.push_back({mediaId, path, mediaId, 1.0, 0.0, kind});
  set.clips.push_back(
      {"c" + std::to_string(set.clips.size()), mediaId, laneId, startBeat, 0.0, 1.0});
}

// Media files made once for the whole suite: two short videos by FFmpeg, a
// byte-identical copy of one, an empty file and a 3 MB one.
class VisualMedia {
 public:
  static const VisualMedia& get() {
    static VisualMedia media;
    return media;
  }
  fs::path folder() const { return dir_.path(); }
  fs::path operator/(const std::string& name) const { return dir_ / name; }
  bool ready() const { return ready_; }

 private:
  VisualMedia() {
    fs::create_directories(dir_ / "set");
    ready_ = makeVideo(dir_ / "set/intro.mp4", "testsrc") &&
             makeVideo(dir_ / "set/outro.mp4", "testsrc2");
    fs::copy_file(dir_ / "set/intro.mp4", dir_ / "set/intro-copy.mp4");
    std::ofstream(dir_ / "set/empty.mp4");
    writeBytes(dir_ / "set/large.mp4", 3 * 1000 * 1000, 7);
    writeBytes(dir_ / "elsewhere.mp4", 5000, 8);
  }
  test::TempDir dir_;
  bool ready_ = false;
};

}  // namespace zel::test
