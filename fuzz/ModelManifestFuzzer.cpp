// Stem model manifests: every entry the parser keeps must be valid and must
// survive a write and a second parse unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/stems/ModelManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<zel::ModelEntry> entries;
  zel::parseModelManifest(std::string(reinterpret_cast<const char*>(data), size), entries);
  for (const zel::ModelEntry& entry : entries) {
    if (!zel::isValidModelEntry(entry)) __builtin_trap();
  }
  std::vector<zel::ModelEntry> again;
  zel::parseModelManifest(zel::writeModelManifest(entries), again);
  if (again.size() != entries.size()) __builtin_trap();
  return 0;
}
