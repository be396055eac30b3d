#pragma once

// The sync test's media, built once into the build tree and validated by
// every later test process; tests copy it where they change it or need it
// elsewhere. A file lock keeps test processes running side by side from
// building it twice at once.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "ZEL/video/VideoCalibrationMedia.h"

namespace zel::test {

// The folder holding "v1"; empty when the build failed.
inline const std::filesystem::path& builtCalibrationCache() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path cache = std::filesystem::path(ZEL_ARTEFACTS_DIR) / "calibration-cache";
    std::filesystem::create_directories(cache.parent_path());
    const int lock = ::open((cache.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    const bool built = VideoCalibrationMedia::prepare(QString::fromStdString(cache.string())).ok();
    if (lock >= 0) ::close(lock);
    return built ? cache : std::filesystem::path();
  }();
  return folder;
}

// A copy of the built cache at `folder` (made with its parents).
inline bool copyCalibrationCache(const std::filesystem::path& folder) {
  if (builtCalibrationCache().empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  std::filesystem::copy(builtCalibrationCache(), folder, std::filesystem::copy_options::recursive, error);
  return !error;
}

}  // namespace zel::test
