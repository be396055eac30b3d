#pragma once

// Which peer address holds the most of some connections: the one that gives
// way first when connection slots are full. Any thread, on the caller's data.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zel {

// Of the entries that `counts` accepts, the address (`addressOf`) holding the
// most; of equals, the one whose first entry comes first. 0 when none counts.
template <typename Entries, typename Counts, typename AddressOf>
uint32_t busiestAddress(const Entries& entries, Counts counts, AddressOf addressOf) {
  std::vector<std::pair<uint32_t, size_t>> held;  // in order of each address's first entry
  for (const auto& entry : entries) {
    if (!counts(entry)) continue;
    const uint32_t address = addressOf(entry);
    const auto found =
        std::find_if(held.begin(), held.end(), [&](const auto& h) { return h.first == address; });
    if (found == held.end()) {
      held.emplace_back(address, 1);
    } else {
      ++found->second;
    }
  }
  const auto busiest = std::max_element(
      held.begin(), held.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return busiest == held.end() ? 0 : busiest->first;
}

}  // namespace zel
