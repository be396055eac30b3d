#pragma once

// The file operations that set saving and exporting make, behind one seam so
// tests can fail any single step. Every write is synced before it is moved into
// place and every folder is synced after an entry moves in, so a finished
// operation survives a power cut. Main thread (one operation at a time).

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zel {

class SetFileSystem {
 public:
  virtual ~SetFileSystem() = default;

  // True when the folder was made; false with no error when the name is taken.
  virtual bool createFolder(const std::filesystem::path& path, std::error_code& error);
  // Creates or truncates the file, writes every byte and syncs it; false with
  // the system's error (no space on the disk ...) when any step fails.
  virtual bool writeFile(const std::filesystem::path& path, std::string_view bytes,
                         std::error_code& error);
  virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& error);
  // Publishes `from` under the new name `to` without ever overwriting and
  // without a partly written `to` (a hard link, or a synced copy where the
  // file system has none).
  virtual void publishNew(const std::filesystem::path& from, const std::filesystem::path& to,
                          std::error_code& error);
  // Copies a file to a name that must not exist yet, synced.
  virtual void copyNew(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::error_code& error);
  virtual void syncFolder(const std::filesystem::path& path, std::error_code& error);
  // The bytes this user may still write in the folder's file system.
  virtual uint64_t freeBytes(const std::filesystem::path& folder, std::error_code& error);
};

// The file system in use; the real one unless a test swapped it.
SetFileSystem& setFileSystem();

// Swaps the file system for the life of the object (tests).
class ScopedSetFileSystem {
 public:
  explicit ScopedSetFileSystem(SetFileSystem& replacement);
  ~ScopedSetFileSystem();
  ScopedSetFileSystem(const ScopedSetFileSystem&) = delete;
  ScopedSetFileSystem& operator=(const ScopedSetFileSystem&) = delete;

 private:
  SetFileSystem* previous_;
};

}  // namespace zel
