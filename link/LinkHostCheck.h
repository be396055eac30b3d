#pragma once

// Whether an upgrade request comes for this machine: its Host header names
// the address the connection reached (`fd`'s local end), another of its
// interface addresses, "localhost", or its host name (also with ".local", as
// mDNS gives it), and a browser's Origin matches that Host. A page served
// from another name whose DNS answer was rebound to this machine names that
// other host, so it cannot drive the decks. Any thread.

#include <string_view>

namespace zel {

bool namesThisMachine(std::string_view host, int fd);

// A browser names the page's origin; a page from another host:port may not
// drive the decks through the user's browser. Native clients send no Origin.
bool originMatchesHost(std::string_view origin, std::string_view host);

}  // namespace zel
