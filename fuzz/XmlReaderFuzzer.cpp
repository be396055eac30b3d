// The XML pull reader, its accessors, entity decoding and file locations; the
// same text handed over in blocks reads as it does whole.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/rekordbox/XmlReader.h"

namespace {

// Each token as its kind, name, text and attributes, up to the end or an error.
std::string describe(const zel::XmlReader& xml) {
  // Copies everything into one string, so the result outlives the held text that inBlocks
  // replaces.
  std::string out = std::to_string(xml.token) + " " + std::string(xml.name) + " " +
                    std::string(xml.text) + " " + xml.error;
  for (const auto& attribute : xml.attributes) {
    out += " " + std::string(attribute.name) + "=" + std::string(attribute.value);
  }
  return out;
}

// Starts the reader with no text, marked as not the last, and feeds it block bytes at each
// NeedInput. The tokens come back described in order, including a closing error, so the list can
// be compared with a whole read.
std::vector<std::string> inBlocks(std::string_view text, size_t block) {
  zel::XmlReader xml(nullptr, 0);
  xml.setText(nullptr, 0, false);
  std::vector<std::string> out;
  std::string held;
  size_t given = 0;
  for (;;) {
    const int32_t token = xml.next();
    if (token == zel::XmlReader::NeedInput) {
      // Keeps the part not yet consumed, from position on, and adds the next block. Ten bytes in
      // blocks of 4 bring given to 4, 8 and 10, and only the third call marks the text as final.
      held = held.substr(xml.position) + std::string(text.substr(given, block));
      given = std::min(text.size(), given + block);
      xml.setText(held.data(), held.size(), given == text.size());
      continue;
    }
    if (token == zel::XmlReader::EndOfInput) return out;
    out.push_back(describe(xml));
    if (token == zel::XmlReader::Error) return out;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* text = reinterpret_cast<const char*>(data);
  zel::XmlReader xml(text, size);
  std::vector<std::string> whole;
  for (;;) {
    const int32_t token = xml.next();
    if (token == zel::XmlReader::EndOfInput) break;
    whole.push_back(describe(xml));
    if (token == zel::XmlReader::Error) break;
    if (xml.position > size) __builtin_trap();
    for (const auto& attribute : xml.attributes) {
      xml.attributeDouble(attribute.name, 0.0);
      xml.attributeLong(attribute.name, int32_t{0});
    }
  }
  // Blocks are 1 to 64 bytes long: a first byte of 65 gives 1 + 1 = 2. Empty input has no first
  // byte to read.
  const size_t block = size == 0 ? 1 : 1 + data[0] % 64;
  // Error texts are compared too, so they must not depend on where the blocks were cut.
  if (inBlocks(std::string_view(text, size), block) != whole) __builtin_trap();
  zel::decodeXmlEntities(std::string_view(text, size));
  zel::fileUrlToPath(std::string_view(text, size));
  return 0;
}
