/*
 * Drives a LinkClient through one blocking pairing attempt, polling every 10 ms.
 */
#include "ZEL/LinkPhone.h"

#include <chrono>
#include <thread>

#include "link/LinkClient.h"

namespace zel::test {

bool phonePairs(uint16_t port, const std::string& code) {
  LinkClient phone;
  if (!phone.connect({{"127.0.0.1"}, port, code, 2000})) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!phone.paired() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Asked afresh, so a pairing that lands just as the deadline passes still counts.
  return phone.paired();
}

}  // namespace zel::test
