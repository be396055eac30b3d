/*
 * Checks how the addresses shown for pairing are chosen. A routing table in the text form of
 * /proc/net/route gives the interface of the default route, and that name then puts its addresses
 * first in a list filtered from the machine's interfaces. The first tests feed made-up tables and
 * interfaces, so their results do not depend on the machine. The last one runs the same two steps
 * on the real machine and compares them with the call that takes no arguments.
 */
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>

#include <fstream>
#include <iterator>

#include "platform/net/PairingAddresses.h"

namespace zel {
namespace {

// The first line of a table is taken as the heading, so a lone route without one above it gives no
// interface.
constexpr const char* kHeading =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(PairingAddresses, TheDefaultRouteOfTheLowestMetricOrNone) {
  struct Case {
    const char* name;
    std::string table;
    const char* interface;
  };
  // Addresses and masks are hexadecimal with the lowest byte first, so mask 00000080 is 128.0.0.0.
  // The first row has destination zero like a default route, and its metric 0 would beat wlan0's
  // 600; only its mask tells it apart.
  const std::string vpnSplit =  // a VPN's two half routes leave the default where it was
      "tun0\t00000000\t0100080A\t0003\t0\t0\t0\t00000080\t0\t0\t0\n"
      "tun0\t00000080\t0100080A\t0003\t0\t0\t0\t00000080\t0\t0\t0\n";
  // A default route has destination and mask zero and the up bit, 1, in its flags: 0003 has it,
  // 0002 does not. Rows that are cut short or hold an unreadable number are passed over, so a
  // damaged table gives an empty name and no error.
  const Case cases[] = {
      {"one default",
       std::string(kHeading) + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                               "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n",
       "wlan0"},
      {"lowest metric",
       std::string(kHeading) + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t700\t00000000\t0\t0\t0\n"
                               "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
       "wlan0"},
      {"a VPN's half routes",
       std::string(kHeading) + vpnSplit +
           "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
       "wlan0"},
      {"a route that is not up",
       std::string(kHeading) + "eth0\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
      {"no default",
       std::string(kHeading) + "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n",
       ""},
      {"heading only", kHeading, ""},
      {"empty", "", ""},
      {"no heading line", "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000", ""},
      {"truncated line", std::string(kHeading) + "wlan0\t00000000\t0101A8C0\t0003\t0\t0", ""},
      {"not hexadecimal", std::string(kHeading) + "wlan0\tzz\t0101A8C0\t0003\t0\t0\t0\t00000000\n",
       ""},
      {"metric beyond range",
       std::string(kHeading) +
           "wlan0\t00000000\t0\t0003\t0\t0\t99999999999999999999999\t00000000\n",
       ""},
      {"no line end", std::string(kHeading) + "eth1\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000",
       "eth1"},
  };
  for (const Case& c : cases) EXPECT_EQ(defaultRouteInterface(c.table), c.interface) << c.name;
}

// A laptop on the venue's Wi-Fi that runs Docker and a VPN, with a cable
// plugged into nothing.
TEST(PairingAddresses, TheDefaultRoutesInterfaceFirstAndNoBridgesOrDeadLinks) {
  // Up means switched on and running means the link has a carrier; eth0 has the first without the
  // second and is left out.
  constexpr unsigned kLive = IFF_UP | IFF_RUNNING;
  const std::vector<InterfaceAddress> laptop = {
      {"lo", kLive | IFF_LOOPBACK, AF_INET, "127.0.0.1", ""},
      {"docker0", kLive, AF_INET, "172.17.0.1", "172.17.255.255"},
      {"br-5f2a", kLive, AF_INET, "172.18.0.1", "172.18.255.255"},
      {"virbr0", IFF_UP, AF_INET, "192.168.122.1", "192.168.122.255"},
      {"eth0", IFF_UP, AF_INET, "10.0.0.5", "10.0.0.255"},  // no carrier
      {"tun0", kLive, AF_INET, "10.8.0.6", ""},
      {"wlan0", kLive, AF_INET6, "fe80::1", ""},
      {"wlan0", kLive, AF_INET, "192.168.1.20", "192.168.1.255"},
      {"wlan1", 0, AF_INET, "192.168.9.9", ""},  // down
  };
  // The route's wlan0 moves ahead of tun0, which comes earlier in the list. Loopback, the bridges,
  // the IPv6 address and the links that are not live are gone.
  EXPECT_EQ(pairingAddresses(laptop, "wlan0"),
            (std::vector<std::string>{"192.168.1.20", "10.8.0.6"}));
  // Without a default route the remaining addresses keep the order of the list.
  EXPECT_EQ(pairingAddresses(laptop, ""), (std::vector<std::string>{"10.8.0.6", "192.168.1.20"}));
  // A bridge that holds the default route is where the network is.
  EXPECT_EQ(pairingAddresses(laptop, "br-5f2a"),
            (std::vector<std::string>{"172.18.0.1", "10.8.0.6", "192.168.1.20"}));
  // Names are matched by pattern, since container tools add their own endings, as in br-0123abcd
  // or cali12ab.
  for (const char* name : {"docker0", "br-0123abcd", "virbr0", "lxcbr0", "lxdbr0", "podman0",
                           "cni0", "cali12ab", "flannel.1", "kube-bridge"}) {
    EXPECT_TRUE(isContainerBridge(name)) << name;
  }
  // A plain br0 or bridge may be the machine's own network, so the "br-" rule must not widen to
  // "br".
  for (const char* name : {"br0", "eth0", "wlan0", "enp3s0", "tun0", "wg0", "bridge"}) {
    EXPECT_FALSE(isContainerBridge(name)) << name;
  }
}

// This machine: the first address is one of the default route's interface.
TEST(PairingAddresses, ThisMachinesFirstAddressIsTheDefaultRoutes) {
  std::ifstream file("/proc/net/route");
  const std::string table{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const std::string route = defaultRouteInterface(table);
  const std::vector<InterfaceAddress> all = interfaceAddresses();
  const std::vector<std::string> addresses = pairingAddresses();
  // Both sides read the machine separately, so this holds while its interfaces and routes stay as
  // they are during the test.
  EXPECT_EQ(addresses, pairingAddresses(all, route));
  bool routeHasAddress = false;
  for (const InterfaceAddress& entry : all) {
    // Only an IPv4 address counts here, because the pairing list leaves IPv6 out.
    routeHasAddress |= entry.name == route && entry.family == AF_INET;
  }
  // A machine that is offline, or whose route's interface has no IPv4 address, has nothing to
  // compare.
  if (route.empty() || !routeHasAddress) GTEST_SKIP() << "no default route with an address here";
  ASSERT_FALSE(addresses.empty());
  // An interface may hold several addresses, so any one of the route's is accepted as the first.
  const bool first = std::any_of(all.begin(), all.end(), [&](const InterfaceAddress& entry) {
    return entry.name == route && entry.address == addresses.front();
  });
  EXPECT_TRUE(first) << addresses.front() << " is not of " << route;
}

}  // namespace
}  // namespace zel
