/*
 * Compares the Host and Origin texts of a request with what the system reports about this machine.
 * namesThisMachine reduces the host to a bare lower-case name and tries it against each source in
 * turn, asking the system anew on every call. originMatchesHost is separate and compares text
 * only.
 */
#include "link/LinkHostCheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/HttpRequest.h"
#include "platform/net/InterfaceAddresses.h"

namespace zel {
namespace {

// The name or address without a port, brackets or a final dot, lower-cased.
std::string hostName(std::string_view host) {
  // "[::1]:8080" gives "::1". An empty result, as for a missing bracket, makes namesThisMachine
  // refuse.
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return {};
    host = host.substr(1, close - 1);
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    // Two colons without brackets leave it unclear where a port would start.
    if (host.find(':', colon + 1) != std::string_view::npos) return {};
    host = host.substr(0, colon);
  }
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return lowerAscii(host);
}

bool isOwnHostName(const std::string& name) {
  // Zeroed and offered one byte short, so the name stays terminated even if it is cut.
  char own[256] = {};
  if (gethostname(own, sizeof(own) - 1) != 0 || own[0] == '\0') return false;
  const std::string lower = lowerAscii(own);
  return name == lower || name == lower + ".local";
}

// The address this connection reached: on loopback any of 127/8.
bool isReachedAddress(const std::string& name, int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  char text[INET_ADDRSTRLEN] = {};
  return getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
         local.sin_family == AF_INET &&
         inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)) != nullptr && name == text;
}

bool isOwnAddress(const std::string& name) {
  const std::vector<InterfaceAddress> own = interfaceAddresses();
  // Lower-cased because the hex digits of an IPv6 address may be capitals, while the name is
  // already lower-case.
  return std::any_of(own.begin(), own.end(),
                     [&](const InterfaceAddress& entry) { return name == lowerAscii(entry.address); });
}

}  // namespace

bool originMatchesHost(std::string_view origin, std::string_view host) {
  if (origin.empty()) return true;
  const size_t scheme = origin.find("://");
  // The origin "null", which browsers send for opaque origins, ends here.
  if (scheme == std::string_view::npos) return false;
  origin.remove_prefix(scheme + 3);
  origin = origin.substr(0, origin.find('/'));
  return !host.empty() && lowerAscii(origin) == lowerAscii(host);
}

bool namesThisMachine(std::string_view host, int fd) {
  const std::string name = hostName(host);
  if (name.empty()) return false;
  // The cheap comparison comes first and the interface listing last, reached only when nothing
  // else matched.
  return name == "localhost" || isReachedAddress(name, fd) || isOwnHostName(name) ||
         isOwnAddress(name);
}

}  // namespace zel
