// Bytes from a peer of the track share through the frame reader on a real
// socket, then every payload parser over each frame that reads.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "library/share/UsbShareWire.h"

namespace {

void parseEverything(const std::vector<uint8_t>& payload) {
  zel::ShareHello hello;
  zel::parseShareHello(payload, hello);
  std::vector<zel::StickCatalogueEntry> entries;
  zel::parseShareCatalogue(payload, entries);
  std::string key, path, text;
  std::vector<uint8_t> data;
  zel::parseShareCatalogueData(payload, key, data);
  zel::parseShareKeyAndPath(payload, key, path);
  zel::parseShareFileHeader(payload, key, path);
  const uint8_t* chunk = nullptr;
  uint32_t length = 0;
  if (zel::parseShareFileChunk(payload, chunk, length) &&
      chunk + length > payload.data() + payload.size()) {
    __builtin_trap();
  }
  zel::parseShareText(payload, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;  // what one socket buffer holds without a reader
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
  const int buffer = 1 << 20;
  setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  if (size > 0) (void)!::send(ends[0], data, size, 0);
  ::close(ends[0]);
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  // Lengths past the input cannot be read whole; capping them spares the
  // fuzzer a 64 MiB buffer per run without changing what is parsed.
  while (zel::readShareFrame(ends[1], type, payload, {nullptr, 1 << 17})) {
    parseEverything(payload);
  }
  ::close(ends[1]);
  return 0;
}
