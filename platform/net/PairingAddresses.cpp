/*
 * Combines the kernel's route table with the interface list to rank this machine's IPv4 addresses.
 * `readRouteTable` fetches the table as text, `defaultRouteInterface` picks one interface name
 * from it, and `pairingAddresses` filters the entries, puts that interface's addresses ahead and
 * drops repeats. Parsing and ranking work on their arguments alone; the overload without arguments
 * is what reads the system. Without a default route the name is empty, and the addresses that pass
 * are simply in text order.
 */
#include "platform/net/PairingAddresses.h"

#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <limits>

namespace zel {
namespace {

constexpr std::string_view kRouteTable = "/proc/net/route";
constexpr unsigned kRouteUp = 0x1;  // RTF_UP
// A table bigger than this is not the kernel's.
constexpr std::streamsize kMostRouteBytes = 1 << 20;

// "Iface Destination Gateway Flags RefCnt Use Metric Mask ...": the fields one
// line holds, split at white space.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    // The last field has no white space after it, so the search gives npos and the minimum turns
    // that into the line's end.
    const size_t end = std::min(line.find_first_of(" \t", start), line.size());
    out.push_back(line.substr(start, end - start));
    at = end;
  }
  return out;
}

bool readHex(std::string_view text, unsigned long& value) {
  // The whole field must be digits: "0x1" stops at the x and is refused, and so is an empty text.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc() && end == text.data() + text.size();
}

bool readDecimal(std::string_view text, unsigned long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool reachable(const InterfaceAddress& entry, std::string_view defaultInterface) {
  constexpr unsigned kUpWithCarrier = IFF_UP | IFF_RUNNING;
  if (entry.family != AF_INET || (entry.flags & IFF_LOOPBACK) != 0) return false;
  if ((entry.flags & kUpWithCarrier) != kUpWithCarrier) return false;
  return entry.name == defaultInterface || !isContainerBridge(entry.name);
}

std::string readRouteTable() {
  std::ifstream file{std::string(kRouteTable)};
  std::string text(static_cast<size_t>(kMostRouteBytes), '\0');
  // Reads up to the limit without asking for the size, which /proc files report as 0. A short read
  // puts the stream in a failed state, but gcount still tells how much came; a file that did not
  // open leaves an empty text.
  file.read(text.data(), kMostRouteBytes);
  text.resize(static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  return text;
}

}  // namespace

std::string defaultRouteInterface(std::string_view routeTable) {
  std::string best;
  unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
  size_t at = routeTable.find('\n');  // past the heading
  while (at != std::string_view::npos && at < routeTable.size()) {
    const size_t end = routeTable.find('\n', at + 1);
    const std::vector<std::string_view> line =
        fields(routeTable.substr(at + 1, end == std::string_view::npos ? end : end - at - 1));
    // Moved on before the checks, so each `continue` below goes to the next line. After a last
    // line without a newline this is npos and ends the loop.
    at = end;
    unsigned long destination = 1, flags = 0, metric = 0, mask = 1;
    if (line.size() < 8 || !readHex(line[1], destination) || !readHex(line[3], flags) ||
        !readDecimal(line[6], metric) || !readHex(line[7], mask)) {
      continue;
    }
    // Destination 0 alone is not enough: a route to the lower half of all addresses has it too,
    // with a mask that is not 0. Of metrics 600 and then 100 the second wins; of equal metrics the
    // earlier line stays.
    if (destination != 0 || mask != 0 || (flags & kRouteUp) == 0 || metric >= bestMetric) continue;
    best = std::string(line[0]);
    bestMetric = metric;
  }
  return best;
}

bool isContainerBridge(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kPrefixes = {
      "docker", "br-", "virbr", "lxcbr",   "lxdbr",
      "podman", "cni", "cali",  "flannel", "kube-bridge"};
  // "docker0" and "br-lan" match, a plain "br0" does not.
  return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                     [&](std::string_view prefix) { return name.starts_with(prefix); });
}

std::vector<std::string> pairingAddresses(const std::vector<InterfaceAddress>& interfaces,
                                          std::string_view defaultInterface) {
  std::vector<std::string> first;
  std::vector<std::string> rest;
  for (const InterfaceAddress& entry : interfaces) {
    if (!reachable(entry, defaultInterface)) continue;
    (entry.name == defaultInterface ? first : rest).push_back(entry.address);
  }
  // Text order, not numeric: a last part of 20 sorts before a 3.
  std::sort(first.begin(), first.end());
  std::sort(rest.begin(), rest.end());
  std::vector<std::string> out;
  for (const auto* part : {&first, &rest}) {
    for (const std::string& address : *part) {
      if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
    }
  }
  return out;
}

std::vector<std::string> pairingAddresses() {
  return pairingAddresses(interfaceAddresses(), defaultRouteInterface(readRouteTable()));
}

}  // namespace zel
