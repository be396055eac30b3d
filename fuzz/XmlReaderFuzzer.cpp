// The XML pull reader, its accessors, entity decoding and file locations.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "library/rekordbox/XmlReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* text = reinterpret_cast<const char*>(data);
  zel::XmlReader xml(text, size);
  for (;;) {
    const int32_t token = xml.next();
    if (token == zel::XmlReader::EndOfInput || token == zel::XmlReader::Error) break;
    if (xml.position > size) __builtin_trap();
    for (const auto& attribute : xml.attributes) {
      xml.attributeDouble(attribute.name, 0.0);
      xml.attributeLong(attribute.name, int32_t{0});
    }
  }
  zel::decodeXmlEntities(std::string_view(text, size));
  zel::fileUrlToPath(std::string_view(text, size));
  return 0;
}
