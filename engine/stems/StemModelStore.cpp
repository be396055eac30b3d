/*
 * Keeps model files on disk in step with a catalogue that gives each one's size and SHA-256. An
 * install checks the bytes in memory against the entry before it writes, then goes through a part
 * file and a rename; a status check measures the file on disk, by size alone or by digest too.
 * Folder and catalogue share one mutex and must both be set first, as without them no model counts
 * as installed and none can be installed.
 */
#include "engine/stems/StemModelStore.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "engine/stems/Sha256.h"

namespace zel {

namespace {

namespace fs = std::filesystem;

constexpr const char* kModelExtension = ".zelmodel";
constexpr size_t kHashPieceBytes = 65536;
constexpr const char* kIncompleteModel = "wrong size: the download is incomplete";
constexpr const char* kCorruptModel = "hash mismatch: the download is corrupt";

struct Store {
  std::mutex mutex;
  std::string folder;
  std::vector<ModelEntry> catalogue;
};

Store& store() {
  static Store instance;
  return instance;
}

std::string pathIn(const std::string& folder, const std::string& id) {
  // An unsafe id gives the same empty path as an unset folder, so callers need test only for
  // empty.
  if (folder.empty() || !isSafeModelId(id)) return {};
  return (fs::path(folder) / (id + kModelExtension)).string();
}

// The entry and its model path, copied under the mutex.
bool lookUp(const std::string& id, ModelEntry& entry, std::string& folder) {
  // Copies are handed out because setModelCatalogue may replace the vector as soon as the lock is
  // gone. Taking both at once keeps entry and folder from the same moment; the first of two equal
  // ids wins.
  std::lock_guard lock(store().mutex);
  for (const ModelEntry& candidate : store().catalogue) {
    if (candidate.id == id) {
      entry = candidate;
      folder = store().folder;
      return true;
    }
  }
  return false;
}

bool digestMatches(const std::string& path, uintmax_t size, const std::string& expected) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  Sha256 hash;
  std::vector<char> piece(kHashPieceBytes);
  uintmax_t count = 0;
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<size_t>(in.gcount());
    // count cannot pass size, so the subtraction does not wrap; a file that has grown since it was
    // measured stops here.
    if (got > size - count || !hash.update(piece.data(), got)) return false;
    count += got;
  }
  return count == size && hash.hexDigest() == expected;
}

// Empty on success, else the failing step's text; a failed write leaves no file.
std::string writeModelFile(const std::string& part, const uint8_t* data, size_t length) {
  std::FILE* file = std::fopen(part.c_str(), "wb");
  if (file == nullptr) return "cannot write to the model directory";
  const bool written = length == 0 || std::fwrite(data, 1, length, file) == length;
  const bool flushed = std::fflush(file) == 0;
  // fclose stands first so the file is closed even after a failed write, and its own result
  // counts, as an error may show only on closing.
  if (std::fclose(file) == 0 && written && flushed) return {};
  std::error_code ignored;
  fs::remove(part, ignored);
  return "write failed";
}

}  // namespace

void setStemModelDirectory(const std::string& folder) {
  std::lock_guard lock(store().mutex);
  store().folder = folder;
}

std::string stemModelDirectory() {
  std::lock_guard lock(store().mutex);
  return store().folder;
}

void setModelCatalogue(std::vector<ModelEntry> entries) {
  std::lock_guard lock(store().mutex);
  store().catalogue = std::move(entries);
}

std::vector<ModelEntry> modelCatalogue() {
  std::lock_guard lock(store().mutex);
  return store().catalogue;
}

bool findModel(const std::string& id, ModelEntry& entry) {
  std::string folder;
  return lookUp(id, entry, folder);
}

std::string modelPath(const std::string& id) {
  return pathIn(stemModelDirectory(), id);
}

ModelStatus modelStatus(const std::string& id, bool checkDigest) {
  ModelEntry entry;
  std::string folder;
  if (!lookUp(id, entry, folder)) return ModelStatus::missing;
  const std::string path = pathIn(folder, id);
  std::error_code error;
  if (path.empty() || !fs::is_regular_file(path, error)) return ModelStatus::missing;
  const uintmax_t size = fs::file_size(path, error);
  // Size is compared first, which spares hashing a file that cannot match.
  if (error || size != entry.bytes) return ModelStatus::damaged;
  if (!checkDigest) return ModelStatus::installed;
  return digestMatches(path, size, entry.sha256) ? ModelStatus::installed : ModelStatus::damaged;
}

std::string installedModelPath(const std::string& id) {
  return modelStatus(id, false) == ModelStatus::installed ? modelPath(id) : std::string();
}

std::string verifiedModelPath(const std::string& id, std::string& refusal) {
  refusal.clear();
  switch (modelStatus(id, true)) {
    case ModelStatus::installed:
      return modelPath(id);
    case ModelStatus::damaged:
      // Asking again without the digest tells the two causes apart: for an entry of 1000 bytes, a
      // 900-byte file is incomplete, while 1000 bytes with one changed are corrupt.
      refusal = modelStatus(id, false) == ModelStatus::damaged ? kIncompleteModel : kCorruptModel;
      return {};
    default:
      return {};
  }
}

std::string firstInstalledModel() {
  // Runs over a copy: modelStatus locks the mutex itself, and it is not recursive.
  for (const ModelEntry& entry : modelCatalogue()) {
    if (modelStatus(entry.id, false) == ModelStatus::installed) return entry.id;
  }
  return {};
}

bool installModel(const std::string& id, const uint8_t* data, size_t length, std::string& error) {
  error.clear();
  ModelEntry entry;
  std::string folder;
  // An id that is not a plain file name is never installed, wherever it came from.
  if (!lookUp(id, entry, folder) || !isSafeModelId(id)) {
    error = "no such model in the catalogue";
  } else if (folder.empty()) {
    error = "no model directory set";
  } else if (data == nullptr && length > 0) {
    error = "no data";
  } else if (length != entry.bytes) {
    error = kIncompleteModel;
  } else if (sha256Hex(data, length) != entry.sha256) {
    error = kCorruptModel;
  }
  // Nothing on disk has been touched up to here, so a refused download leaves an installed model
  // as it was.
  if (!error.empty()) return false;
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  const std::string path = pathIn(folder, id);
  const std::string part = path + ".part";
  error = writeModelFile(part, data, length);
  if (!error.empty()) return false;
  std::error_code renameError;
  fs::rename(part, path, renameError);
  if (renameError) {
    fs::remove(part, ignored);
    error = "could not replace the installed model";
    return false;
  }
  return true;
}

bool removeModel(const std::string& id) {
  const std::string path = modelPath(id);
  std::error_code ignored;
  // No catalogue entry is needed, so a model dropped from the catalogue can still be removed.
  return !path.empty() && fs::remove(path, ignored);
}

}  // namespace zel
