/*
 * Walks the system's interface list once and copies each IPv4 or IPv6 address into an entry of its
 * own, so an interface with three addresses gives three entries of the same name. List entries of
 * other families, or without an address, are dropped.
 */
#include "platform/net/InterfaceAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>

namespace zel {
namespace {

// The text of an IPv4 or IPv6 socket address; empty for any other.
std::string addressText(const sockaddr* socketAddress) {
  if (socketAddress == nullptr) return {};
  const int family = socketAddress->sa_family;
  const void* address = nullptr;
  if (family == AF_INET) {
    address = &reinterpret_cast<const sockaddr_in*>(socketAddress)->sin_addr;
  } else if (family == AF_INET6) {
    address = &reinterpret_cast<const sockaddr_in6*>(socketAddress)->sin6_addr;
  }
  // INET6_ADDRSTRLEN has room for the longest text of either family and its closing zero.
  char text[INET6_ADDRSTRLEN] = {};
  if (address == nullptr || inet_ntop(family, address, text, sizeof text) == nullptr) return {};
  return text;
}

// ifa_broadaddr shares its place with a point-to-point peer's address.
std::string broadcastText(const ifaddrs& entry) {
  const sockaddr* broadcast = entry.ifa_broadaddr;
  if ((entry.ifa_flags & IFF_BROADCAST) == 0 || broadcast == nullptr ||
      broadcast->sa_family != AF_INET) {
    return {};
  }
  return addressText(broadcast);
}

}  // namespace

std::vector<InterfaceAddress> interfaceAddresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    std::string text = addressText(entry->ifa_addr);
    // A text also proves that `ifa_addr` is not null, which reading `sa_family` below relies on.
    if (text.empty()) continue;
    out.push_back({entry->ifa_name, entry->ifa_flags, entry->ifa_addr->sa_family, std::move(text),
                   broadcastText(*entry)});
  }
  // The results hold their own strings by now; nothing in `out` points into the list.
  freeifaddrs(list);
  return out;
}

}  // namespace zel
