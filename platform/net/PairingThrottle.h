#pragma once

// Slows the guessing of a short pairing code over the network. Each address
// waits a moment after every wrong code and, after a few wrong codes within a
// window, is locked out until some time after its last wrong code; attempts
// made while locked are refused unchecked and do not extend the lock. A
// ceiling on wrong codes from all addresses together within the window stops
// an attacker who rotates addresses; it ends by itself once the window has
// passed. Nothing here needs a restart to clear. The table of addresses is
// bounded. Not thread-safe: one owner thread, or the owner's lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace zel {

class PairingThrottle {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  struct Limits {
    Duration pause = std::chrono::seconds(0);  // after each wrong code, per address
    int wrongPerAddress = 5;                   // within `window`, then locked
    Duration window = std::chrono::seconds(60);
    Duration lockout = std::chrono::seconds(60);  // counted from the last wrong code
    int wrongOverall = 20;                        // within `window`, all addresses together
    size_t mostAddresses = 1024;
  };

  // An address (IPv4, host order) locked until a time; `everyone` for the ceiling.
  struct Lock {
    bool everyone = false;
    uint32_t address = 0;
    TimePoint until{};
  };

  explicit PairingThrottle(Limits limits) : limits_(limits) {}

  // When a code from this address may next be checked: now or later.
  TimePoint nextCheck(uint32_t address, TimePoint now) const;
  // True while the address (or everyone) is locked: refuse without checking.
  bool locked(uint32_t address, TimePoint now) const { return lockedUntil(address, now) > now; }
  // When the lock on this address (or everyone) ends: now when there is none.
  TimePoint lockedUntil(uint32_t address, TimePoint now) const;
  void recordWrong(uint32_t address, TimePoint now);
  // The locks in force, the ceiling's first.
  std::vector<Lock> locks(TimePoint now) const;
  void clear();

 private:
  struct Record {
    std::deque<TimePoint> wrong;  // the recent wrong codes, at most wrongPerAddress
    TimePoint lockedUntil{};
  };

  TimePoint ceilingUntil(TimePoint now) const;
  void makeRoom(uint32_t address, TimePoint now);

  Limits limits_;
  std::map<uint32_t, Record> records_;
  std::deque<TimePoint> recentWrong_;  // from every address, at most wrongOverall
};

}  // namespace zel
