// Key texts from collections through the key parser: any bytes give a key of
// 0..11 (major or minor) or none, and a key found is one key sync can use.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/MusicKey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // ends in a zero byte
  const uint16_t key = zel::MusicKey::parse(text.c_str());
  const int root = zel::MusicKey::root(key);
  if (key != zel::MusicKey::kNoKey && (root > 11 || (key & ~0x1FFu) != 0)) __builtin_trap();
  int shift = 0;
  if (zel::MusicKey::shift(key, key, 0, shift) != (root <= 11) || shift != 0) __builtin_trap();
  return 0;
}
