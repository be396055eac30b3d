#pragma once

// What one import of a stick database or an XML collection did.

#include <cstdint>
#include <string>
#include <utility>

namespace zel {

struct ImportSummary {
  bool ok = false;
  std::string error;  // empty when ok
  int64_t tracksImported = 0;
  int64_t tracksWithBeatgrid = 0;
  int64_t playlistsImported = 0;
  int64_t tracksMissingFiles = 0;
  // What the import repaired or refused in the source, in a sentence; empty
  // when nothing.
  std::string notice;

  static ImportSummary failure(std::string error) {
    ImportSummary summary;
    summary.error = std::move(error);
    return summary;
  }
};

}  // namespace zel
