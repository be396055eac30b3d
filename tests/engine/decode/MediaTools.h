#pragma once

// Runs the ffmpeg and sox command-line programs to make test media and to
// decode it for comparison. Paths are our own temporary ones; nothing from
// outside reaches the shell.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zel::test {

// posix_spawn rather than system(): forking a sanitizer-sized process is slow.
inline bool runQuietly(const std::string& command) {
  const std::string line = command + " >/dev/null 2>&1 </dev/null";
  char shell[] = "/bin/sh";
  char flag[] = "-c";
  char* argv[] = {shell, flag, const_cast<char*>(line.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool haveMediaTools() {
  static const bool have = runQuietly("ffmpeg -version") && runQuietly("sox --version");
  return have;
}

// A test tone of `seconds` at `rate`: two different sines for stereo.
inline std::string toneSource(int rate, int channels, double seconds = 0.4) {
  const char* exprs =
      channels == 1 ? "0.8*sin(2*PI*440*t)" : "0.8*sin(2*PI*440*t)|0.5*sin(2*PI*1250*t+1)";
  return "-f lavfi -i \"aevalsrc=exprs='" + std::string(exprs) + "':s=" + std::to_string(rate) +
         ":d=" + std::to_string(seconds) + "\"";
}

// Raw interleaved 16-bit little-endian samples, as `ffmpeg -f s16le` writes them.
inline std::vector<int16_t> readS16(const std::filesystem::path& raw) {
  std::ifstream file(raw, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                      static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  }
  return samples;
}

}  // namespace zel::test
