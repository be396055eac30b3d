#pragma once

// Which of this machine's addresses a phone on the venue's network can reach,
// best first: the interface of the default route leads, since that is where
// the shared Wi-Fi or cable is; an interface without carrier and the bridges
// that containers and virtual machines make are left out, whatever their
// addresses sort as. Any thread.

#include <string>
#include <string_view>
#include <vector>

#include "platform/net/InterfaceAddresses.h"

namespace zel {

// The interface of the default IPv4 route in a /proc/net/route table, of the
// lowest metric when there are several; empty when there is none or the
// table cannot be read.
std::string defaultRouteInterface(std::string_view routeTable);
// Docker, Podman, libvirt, LXC/LXD and Kubernetes bridges, by the names they give.
bool isContainerBridge(std::string_view name);
// Up, with carrier, not loopback, IPv4; of a container bridge only when it
// holds the default route. The default route's interface first, the rest in
// text order, each address once.
std::vector<std::string> pairingAddresses(const std::vector<InterfaceAddress>& interfaces,
                                          std::string_view defaultInterface);
// The same of this machine, read fresh.
std::vector<std::string> pairingAddresses();

}  // namespace zel
