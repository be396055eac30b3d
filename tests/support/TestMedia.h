#pragma once

// Test media made by the real ffmpeg at test time: a sine of some seconds in
// whatever format the output name's extension picks. No shell is involved.

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace zel::test {

// Renders an ffmpeg lavfi source (e.g. "sine=...", "aevalsrc=...") into `out`
// as `channels` channels. False when ffmpeg is missing or fails.
inline bool makeLavfiFile(const std::filesystem::path& out, const std::string& source,
                          int channels = 2) {
  std::vector<std::string> args = {"ffmpeg",
                                   "-nostdin",
                                   "-loglevel",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   source,
                                   "-ac",
                                   std::to_string(channels),
                                   out.string()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::exists(out);
}

// A 440 Hz sine of some seconds. False when ffmpeg is missing or fails.
inline bool makeSineFile(const std::filesystem::path& out, double seconds, int sampleRate = 44100,
                         int channels = 2) {
  return makeLavfiFile(out,
                       "sine=frequency=440:sample_rate=" + std::to_string(sampleRate) +
                           ":duration=" + std::to_string(seconds),
                       channels);
}

}  // namespace zel::test
