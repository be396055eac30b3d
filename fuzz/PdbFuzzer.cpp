// export.pdb images from a stick: any bytes must parse or fail cleanly.

#include <cstddef>
#include <cstdint>
#include <string>

#include "library/rekordbox/PdbDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zel::PdbDatabase db = zel::parsePdb(data, size);
  if (!db.ok && (!db.tracks.empty() || db.error.empty())) __builtin_trap();
  std::string text;
  zel::decodeDeviceSqlString(data, size, 0, text);
  return 0;
}
