/*
 * Judges by remembered times of wrong codes, kept in one short queue per address and one for all
 * addresses together. `recordWrong` is what fills them; the queries only compare them with the
 * `now` they are given, so locks run out without any timer. A caller asks for the lock and the
 * pause before it checks a code and reports the code afterwards if it was wrong.
 */
#include "platform/net/PairingThrottle.h"

#include <algorithm>
#include <iterator>

namespace zel {
namespace {

// Keeps at most `most` times, the latest.
void remember(std::deque<PairingThrottle::TimePoint>& times, PairingThrottle::TimePoint now,
              int most) {
  times.push_back(now);
  while (times.size() > static_cast<size_t>(std::max(most, 1))) times.pop_front();
}

}  // namespace

PairingThrottle::TimePoint PairingThrottle::ceilingUntil(TimePoint now) const {
  // A full queue's front is the oldest wrong code that still counts. With 20 allowed in 60 s and
  // codes at seconds 0 to 19, the ceiling holds until second 60.
  if (recentWrong_.size() < static_cast<size_t>(std::max(limits_.wrongOverall, 1))) return now;
  return std::max(now, recentWrong_.front() + limits_.window);
}

// Looks at the pause alone; a lock has to be asked for separately.
PairingThrottle::TimePoint PairingThrottle::nextCheck(uint32_t address, TimePoint now) const {
  const auto found = records_.find(address);
  if (found == records_.end() || found->second.wrong.empty()) return now;
  return std::max(now, found->second.wrong.back() + limits_.pause);
}

PairingThrottle::TimePoint PairingThrottle::lockedUntil(uint32_t address, TimePoint now) const {
  TimePoint until = ceilingUntil(now);
  const auto found = records_.find(address);
  if (found != records_.end()) until = std::max(until, found->second.lockedUntil);
  return std::max(until, now);
}

void PairingThrottle::recordWrong(uint32_t address, TimePoint now) {
  // Before the record is created below, so the table does not grow past its bound.
  makeRoom(address, now);
  remember(recentWrong_, now, limits_.wrongOverall);
  Record& record = records_[address];
  remember(record.wrong, now, limits_.wrongPerAddress);
  const bool full = record.wrong.size() >= static_cast<size_t>(limits_.wrongPerAddress);
  // With 5 codes in 60 s and a lockout of 60 s, codes at seconds 0, 10, 20, 30 and 40 lock until
  // 100. Had the fifth come at 61, the span would be too long and no lock would start.
  if (full && now - record.wrong.front() <= limits_.window) {
    record.lockedUntil = now + limits_.lockout;
  }
}

std::vector<PairingThrottle::Lock> PairingThrottle::locks(TimePoint now) const {
  std::vector<Lock> out;
  if (const TimePoint until = ceilingUntil(now); until > now) out.push_back({true, 0, until});
  for (const auto& [address, record] : records_) {
    if (now < record.lockedUntil) out.push_back({false, address, record.lockedUntil});
  }
  return out;
}

void PairingThrottle::clear() {
  records_.clear();
  recentWrong_.clear();
}

// A full table first forgets addresses with nothing recent, then the oldest.
void PairingThrottle::makeRoom(uint32_t address, TimePoint now) {
  if (records_.size() < limits_.mostAddresses || records_.count(address) != 0) return;
  std::erase_if(records_, [&](const auto& entry) {
    const Record& record = entry.second;
    return now >= record.lockedUntil &&
           (record.wrong.empty() || now - record.wrong.back() > limits_.window);
  });
  if (records_.size() < limits_.mostAddresses) return;
  // `back()` needs a code in every record: `recordWrong` adds one as it creates the record, and
  // `remember` keeps at least one.
  const auto oldest = std::min_element(
      records_.begin(), records_.end(),
      [](const auto& a, const auto& b) { return a.second.wrong.back() < b.second.wrong.back(); });
  records_.erase(oldest);
}

}  // namespace zel
