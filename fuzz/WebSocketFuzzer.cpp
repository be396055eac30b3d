// Bytes from a surface's socket: the HTTP head (and its Host and Origin
// checks), then WebSocket frames fed in two pieces split where the input
// says. Any bytes must parse or fail cleanly.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "link/HttpRequest.h"
#include "link/LinkHostCheck.h"
#include "link/WebSocketDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zel::HttpRequest request;
  if (zel::parseHttpRequest(text, request)) {
    zel::namesThisMachine(request.host, -1);
    zel::originMatchesHost(request.origin, request.host);
  }
  const size_t split = size > 0 ? data[0] % (size + 1) : 0;
  // As the server reads a surface (masks required) and as a client reads a server.
  for (const auto sender : {zel::WebSocketSender::Client, zel::WebSocketSender::Any}) {
    zel::WebSocketDecoder decoder(sender);
    std::vector<zel::WebSocketMessage> messages;
    const bool read = decoder.feed(data, split, messages) &&
                      decoder.feed(data + split, size - split, messages);
    for (const auto& message : messages) {
      if (message.payload.size() > zel::WebSocketDecoder::kMaxMessageBytes) __builtin_trap();
    }
    if (!read && decoder.closeCode() == 0) __builtin_trap();  // every failure names its close code
  }
  return 0;
}
