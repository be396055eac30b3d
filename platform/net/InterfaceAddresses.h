#pragma once

// The addresses of this machine's network interfaces, read fresh on each
// call: the system's list changes as networks come and go. Any thread.

#include <string>
#include <vector>

namespace zel {

struct InterfaceAddress {
  std::string name;       // the interface's, e.g. "wlan0"
  unsigned flags = 0;     // IFF_UP, IFF_RUNNING (carrier), IFF_LOOPBACK ...
  int family = 0;         // AF_INET or AF_INET6
  std::string address;    // as inet_ntop writes it
  std::string broadcast;  // IPv4 on an interface that broadcasts; else empty
};

// Empty when the system cannot list them.
std::vector<InterfaceAddress> interfaceAddresses();

}  // namespace zel
