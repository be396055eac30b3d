#pragma once

// Test media made at test time by FFmpeg's own encoders: short tones in the
// audio formats (WAV, AIFF, FLAC, MP3, AAC, Vorbis, Opus), small H.264 clips at several frame
// rates, a rotated clip, an MP3 with cover art, and damaged copies (cut half-way, bytes flipped).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/ChildProcess.h"
#include "support/ForkedChild.h"
#include "support/TestFolders.h"

namespace zel::test {

namespace fs = std::filesystem;

struct MediaRecipe {
  const char* name;
  std::vector<std::string> arguments;  // between "ffmpeg -y" and the output; "@name" is another recipe's file
};

inline const std::vector<MediaRecipe>& mediaRecipes() {
  static const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac", "2"};
  auto with = [](std::vector<std::string> base, std::vector<std::string> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  auto clip = [](const std::string& rate, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=64x48:duration=1:rate=" + rate,
                                     "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                     "-movflags", "+faststart"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  static const std::vector<MediaRecipe> recipes = {
      {"tone.wav", tone},
      {"tone.flac", tone},
      {"cbr.mp3", with(tone, {"-c:a", "libmp3lame", "-b:a", "128k"})},
      {"vbr.mp3", with(tone, {"-c:a", "libmp3lame", "-q:a", "4"})},
      {"noheader.mp3", with(tone, {"-c:a", "libmp3lame", "-q:a", "4", "-write_xing", "0"})},
      {"tone.m4a", with(tone, {"-c:a", "aac", "-movflags", "+faststart"})},
      {"tone.ogg", with(tone, {"-c:a", "libvorbis"})},
      {"tone.opus", with(tone, {"-c:a", "libopus"})},
      {"tone.aiff", tone},
      {"novideo.mp4", with(tone, {"-c:a", "aac"})},
      {"cover.mp3",
       with(tone, {"-f", "lavfi", "-i", "color=red:size=32x32:duration=0.04", "-frames:v", "1",
                   "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame", "-c:v", "mjpeg",
                   "-disposition:v:0", "attached_pic", "-id3v2_version", "3"})},
      {"clip25.mp4", clip("25")},
      {"tone30.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-ac", "2"}},
      {"clip10.mp4",
       {"-f", "lavfi", "-i", "testsrc2=size=64x48:duration=10:rate=25", "-c:v", "libx264",
        "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-movflags", "+faststart"}},
      {"clip60.mp4", clip("60")},
      {"clip120.mp4", clip("120")},
      // FFmpeg 5.1 writes the display matrix only when copying the stream.
      {"rotated.mp4", {"-i", "@clip25.mp4", "-c", "copy", "-metadata:s:v:0", "rotate=90"}},
  };
  return recipes;
}

// Makes the named recipe's file in `folder`; empty when ffmpeg fails.
inline fs::path makeMedia(const fs::path& folder, const std::string& name) {
  for (const MediaRecipe& recipe : mediaRecipes()) {
    if (name != recipe.name) continue;
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
    for (const std::string& argument : recipe.arguments) {
      args.push_back(argument.starts_with('@') ? makeMedia(folder, argument.substr(1)).string() : argument);
    }
    const fs::path out = folder / name;
    args.push_back(out.string());
    if (runProcess(args).exitCode == 0 && fs::exists(out)) return out;
  }
  return {};
}

// The named recipe's file, made once per test run in a folder other users may read.
inline fs::path sharedMedia(const std::string& name) {
  static TempDir folder;
  static std::map<std::string, fs::path> made;
  ::chmod(folder.path().c_str(), 0755);
  auto found = made.find(name);
  if (found == made.end()) found = made.emplace(name, makeMedia(folder.path(), name)).first;
  return found->second;
}

inline std::string readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline fs::path writeBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

// The first half of `file`, as `head -c` would cut it.
inline fs::path cutHalfWay(const fs::path& file, const fs::path& out) {
  const std::string bytes = readBytes(file);
  return writeBytes(out, bytes.substr(0, bytes.size() / 2));
}

// `file` with every 97th byte of its middle half inverted.
inline fs::path flipBytes(const fs::path& file, const fs::path& out) {
  std::string bytes = readBytes(file);
  for (size_t i = bytes.size() / 4; i < bytes.size() * 3 / 4; i += 97) bytes[i] = static_cast<char>(~bytes[i]);
  return writeBytes(out, bytes);
}

// ffprobe's start and duration of the first stream of the type ("a" or "v");
// a start the file does not state is 0.
inline std::pair<double, double> probedTiming(const fs::path& file, const std::string& type) {
  const ProcessResult result = runProcess({"ffprobe", "-v", "error", "-select_streams", type + ":0", "-show_entries",
                                           "stream=start_time,duration", "-of", "default=nw=1", file.string()});
  std::pair<double, double> timing = {0.0, -1.0};
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("start_time=") && line != "start_time=N/A") timing.first = std::stod(line.substr(11));
    if (line.starts_with("duration=") && line != "duration=N/A") timing.second = std::stod(line.substr(9));
  }
  return timing;
}

// Runs `body` as a user who may not read a 0000 file: as root (CI), in a
// forked child that has become "nobody"; otherwise right here.
inline std::string asOtherUser(const std::function<std::string()>& body) {
  if (geteuid() != 0) return body();
  return runInChild([&] {
    const std::string why = becomeOtherUser();
    return why.empty() ? body() : "could not switch users: " + why;
  });
}

// Lets another user into a test's temporary folder.
inline void openToOthers(const fs::path& folder) {
  ::chmod(folder.c_str(), 0755);
}

}  // namespace zel::test
