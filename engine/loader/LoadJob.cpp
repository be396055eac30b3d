/*
 * Moves a queued load job between owners and closes its file descriptors, so that a descriptor has
 * exactly one owner: the source of a move is left at -1 and its destructor then closes nothing.
 */
#include "engine/loader/LoadJob.h"

#include <unistd.h>

#include <utility>

namespace zel {

// The default member initialisers have already set the descriptors to -1, so the assignment's
// closeDescriptors finds nothing to close here.
LoadJob::LoadJob(LoadJob&& other) noexcept {
  *this = std::move(other);
}

LoadJob& LoadJob::operator=(LoadJob&& other) noexcept {
  if (this == &other) return *this;
  closeDescriptors();
  kind = other.kind;
  sourceAsset = std::exchange(other.sourceAsset, nullptr);
  deck = other.deck;
  trackId = other.trackId;
  generation = other.generation;
  token = other.token;
  path = std::move(other.path);
  anlzPath = std::move(other.anlzPath);
  anlzExtPath = std::move(other.anlzExtPath);
  shareSource = std::move(other.shareSource);
  shareKey = std::move(other.shareKey);
  trackFd = std::exchange(other.trackFd, -1);
  anlzFd = std::exchange(other.anlzFd, -1);
  anlzExtFd = std::exchange(other.anlzExtFd, -1);
  grid = std::move(other.grid);
  cues = std::move(other.cues);
  keyText = std::move(other.keyText);
  return *this;
}

void LoadJob::closeDescriptor(int32_t& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void LoadJob::closeDescriptors() {
  closeDescriptor(trackFd);
  closeDescriptor(anlzFd);
  closeDescriptor(anlzExtFd);
}

}  // namespace zel
