// "zelusb://" texts as a user pastes them: whatever parses makes a location
// that parses back to the same addresses, port and code.

#include <cstddef>
#include <cstdint>
#include <string>

#include "library/share/ShareLocation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> addresses;
  uint16_t port = 0;
  std::string code;
  if (!zel::parseShareLocation(text, addresses, port, code)) return 0;
  std::vector<std::string> again;
  uint16_t portAgain = 0;
  std::string codeAgain;
  if (!zel::parseShareLocation(zel::makeShareLocation(addresses, port, code), again, portAgain,
                               codeAgain) ||
      again != addresses || portAgain != port || codeAgain != code) {
    __builtin_trap();
  }
  return 0;
}
