#pragma once

// The head of one HTTP request, read from the bytes received so far: enough
// to tell a page request from a WebSocket upgrade. Any thread; no state.

#include <string>
#include <string_view>

namespace zel {

struct HttpRequest {
  std::string method;
  std::string target;
  std::string upgrade;  // the Upgrade header, lower-cased
  std::string key;      // Sec-WebSocket-Key as sent
  std::string host;     // Host as sent
  std::string origin;   // Origin as sent; browsers send it, native clients do not
  bool complete = false;
};

// True with complete false while the head is unfinished, true with complete
// true once it is read whole; false when the request line is malformed.
bool parseHttpRequest(std::string_view text, HttpRequest& request);

// ASCII letters lower-cased, as HTTP compares header names and host names.
std::string lowerAscii(std::string_view text);

}  // namespace zel
