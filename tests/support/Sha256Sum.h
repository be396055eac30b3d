#pragma once

// The digest the real sha256sum prints for a file, to check our own hashing
// and copies against an independent peer.

#include <cstdio>
#include <filesystem>
#include <string>

namespace zel::test {

// 64 lower-case hex digits, or empty when sha256sum cannot run.
inline std::string sha256sumOf(const std::filesystem::path& file) {
  const std::string command = "sha256sum '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char digest[65] = {};
  const size_t got = fread(digest, 1, 64, pipe);
  pclose(pipe);
  return got == 64 ? std::string(digest, 64) : std::string();
}

}  // namespace zel::test
