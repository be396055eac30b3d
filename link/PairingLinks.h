#pragma once

// Pairing links: how a surface finds the Link server. The page link
// ("http://a:port/?pair=code#key=key") is opened by a browser, the long key
// after "#" so that it never reaches a request line or a log; the native link
// ("zellink://a,b:port/code") may list several addresses of the host.
// These are the one address and code check: callers use them, never a copy.

#include <string>
#include <vector>

#include "library/share/ShareLocation.h"  // the one usable-address check

namespace zel {

// Exactly four ASCII digits.
bool isPairingCode(const std::string& code);

// Empty unless the port is 1..65535, the code passes and an address is usable.
std::string linkSurfaceLink(const std::vector<std::string>& addresses, int port,
                            const std::string& code);
// With a key (32 hexadecimal characters) the link pairs past every guessing lock.
std::string linkPageLink(const std::string& address, int port, const std::string& code,
                         const std::string& key = {});

// Reads either form; on failure the outputs are cleared.
bool parsePairingLink(const std::string& text, std::vector<std::string>& addresses, int& port,
                      std::string& code);

}  // namespace zel
