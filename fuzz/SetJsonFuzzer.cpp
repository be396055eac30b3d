// Set documents: any bytes give a document or a message; a document read
// writes a canonical text that reads back to the same document and bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sets/SetJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::SetDocument document;
  std::string error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!zel::parseSetJson(document, text, &error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  const std::string canonical = zel::writeSetJson(document);
  zel::SetDocument again;
  if (!zel::parseSetJson(again, canonical, &error) || !(again == document)) __builtin_trap();
  if (zel::writeSetJson(again) != canonical) __builtin_trap();
  return 0;
}
