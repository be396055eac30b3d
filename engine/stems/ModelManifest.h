#pragma once

// Catalogue entries of stem models and their text form, first line
// "# ZEL stem model manifest". Read from outside, so every field is checked:
// an id becomes a file name and must not name anything outside the folder.

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

struct ModelEntry {
  std::string id;  // also the model file's name stem
  std::string name;
  std::string version;
  std::string url;
  uint64_t bytes = 0;  // exact size of the model file
  std::string sha256;  // 64 lowercase hex digits
  std::string note;

  bool operator==(const ModelEntry&) const = default;
};

// Only A-Z a-z 0-9 . _ - and no "..": a plain file name in the model folder.
bool isSafeModelId(const std::string& id);
// A safe id, bytes above 0 and a 64-character digest.
bool isValidModelEntry(const ModelEntry& entry);

std::string writeModelManifest(const std::vector<ModelEntry>& entries);
// The valid entries in file order; true only when every line was understood
// and every entry was valid.
bool parseModelManifest(const std::string& text, std::vector<ModelEntry>& entries);

}  // namespace zel
