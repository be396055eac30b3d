/*
 * Checks the machine's real address list through its loopback entry, the one address that can be
 * expected anywhere, and then checks the family and broadcast rules on every entry found.
 */
#include "platform/net/InterfaceAddresses.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>

namespace zel {
namespace {

// Every machine has loopback, which does not broadcast.
TEST(InterfaceAddressesTest, ListLoopbackWithoutABroadcastAddress) {
  const std::vector<InterfaceAddress> all = interfaceAddresses();
  const auto loopback = std::find_if(all.begin(), all.end(), [](const InterfaceAddress& entry) {
    return entry.address == "127.0.0.1";
  });
  // Stops the test here, since the lines below dereference the iterator.
  ASSERT_NE(loopback, all.end());
  EXPECT_EQ(loopback->family, AF_INET);
  EXPECT_TRUE(loopback->broadcast.empty());
  for (const InterfaceAddress& entry : all) {
    EXPECT_TRUE(entry.family == AF_INET || entry.family == AF_INET6) << entry.address;
    // IPv6 has no broadcast, so the field must stay empty.
    if (entry.family == AF_INET6) {
      EXPECT_TRUE(entry.broadcast.empty()) << entry.address;
    }
  }
}

}  // namespace
}  // namespace zel
