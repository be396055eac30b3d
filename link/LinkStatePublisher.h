#pragma once

// Hands the Link server a consistent state picture 30 times a second: the
// main thread stores the latest deck metadata each display frame, and one
// thread of its own calls the callback with a copy of it every period. The
// last metadata is published again each period until a newer one arrives.
//
// Threads: start, stop and update on the owner's (main) thread; the callback
// runs on the publisher's thread without the publisher's mutex held.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/EngineSnapshot.h"
#include "link/LinkRecords.h"

namespace zel {

// Checks deck metadata against a snapshot: each visible deck must show the
// snapshot deck's track, and an empty deck no track fields. Clamps
// `visibleDecks` to 0..16 and, when the check passes, copies the visible
// decks' load generations from the snapshot.
bool checkLinkMetadata(LinkMetadata& metadata, const EngineSnapshot& snapshot);

class LinkStatePublisher {
 public:
  using Callback = std::function<void(const LinkMetadata&)>;
  static constexpr std::chrono::nanoseconds kPeriod{33'333'333};

  LinkStatePublisher() = default;
  ~LinkStatePublisher();
  LinkStatePublisher(const LinkStatePublisher&) = delete;
  LinkStatePublisher& operator=(const LinkStatePublisher&) = delete;

  // Stops a running publisher first. False when the thread cannot be made.
  bool start(Callback callback);
  // Joins the thread and forgets the metadata.
  void stop();
  // False when the metadata does not match the snapshot; else stores it while
  // running and returns whether it runs.
  bool update(LinkMetadata metadata, const EngineSnapshot& snapshot);

 private:
  void run(const Callback& callback);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool running_ = false;   // guarded by mutex_
  bool ready_ = false;     // guarded by mutex_
  LinkMetadata metadata_;  // guarded by mutex_
};

}  // namespace zel
