/*
 * Feeds a callback from a paced thread and admits new metadata only when it agrees with an engine
 * snapshot. An update is checked before the mutex is taken, then replaces the stored copy. The
 * loop copies that under the mutex and calls out with it released, so a slow callback does not
 * hold up update.
 */
#include "link/LinkStatePublisher.h"

#include <algorithm>
#include <system_error>

namespace zel {

bool checkLinkMetadata(LinkMetadata& metadata, const EngineSnapshot& snapshot) {
  if (metadata.visibleDecks < 0) {
    metadata.visibleDecks = 0;
    return true;
  }
  metadata.visibleDecks = std::min(metadata.visibleDecks, EngineSnapshot::kDeckCount);
  for (int deck = 0; deck < metadata.visibleDecks; ++deck) {
    const uint64_t identity = metadata.sourceIdentity[deck];
    if (identity != snapshot.decks[deck].sourceIdentity) return false;
    const LinkDeckInfo& info = metadata.info[deck];
    if (identity == 0 && (info.trackId != 0 || info.sampleRate != 0.0 || info.waveColumns != 0)) {
      return false;
    }
  }
  // Generations are filled in only after every visible deck has passed, so a failed check leaves
  // them as they were.
  for (int deck = 0; deck < metadata.visibleDecks; ++deck) {
    metadata.loadGeneration[deck] = snapshot.decks[deck].loadGeneration;
  }
  return true;
}

LinkStatePublisher::~LinkStatePublisher() {
  stop();
}

bool LinkStatePublisher::start(Callback callback) {
  // Assigning to a std::thread that is still joinable ends the program, so an earlier thread is
  // joined first.
  stop();
  {
    std::lock_guard lock(mutex_);
    // Set before the thread exists, because run returns at once when it finds this false.
    running_ = true;
  }
  try {
    thread_ = std::thread([this, callback = std::move(callback)] { run(callback); });
  } catch (const std::system_error&) {
    std::lock_guard lock(mutex_);
    running_ = false;
    return false;
  }
  return true;
}

void LinkStatePublisher::stop() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  wake_.notify_all();
  // Joined with the mutex released, since run must take it again to leave its wait.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  ready_ = false;
  metadata_ = LinkMetadata{};
}

bool LinkStatePublisher::update(LinkMetadata metadata, const EngineSnapshot& snapshot) {
  if (!checkLinkMetadata(metadata, snapshot)) return false;
  std::lock_guard lock(mutex_);
  if (running_) {
    metadata_ = std::move(metadata);
    ready_ = true;
  }
  return running_;
}

void LinkStatePublisher::run(const Callback& callback) {
  std::unique_lock lock(mutex_);
  while (running_) {
    // Taken before the callback, whose time therefore counts towards the period: after a 10 ms
    // callback the wait is about 23 ms, and after one longer than the period there is none.
    const auto deadline = std::chrono::steady_clock::now() + kPeriod;
    if (ready_) {
      const LinkMetadata copy = metadata_;
      lock.unlock();
      callback(copy);
      lock.lock();
    }
    wake_.wait_until(lock, deadline, [this] { return !running_; });
  }
}

}  // namespace zel
