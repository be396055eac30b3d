/*
 * Moves sets between memory and disk. Loading reads a size-capped text, parses it and accepts the
 * document only when its relative media stay inside its folder. Saving rewrites relative paths
 * when the folder changes, then writes to a staging folder and moves the finished file into place.
 * Exporting checks all media first, copies each source once into staging, and moves the result
 * into a new folder. Staging sits beside the destination because a rename or hard link cannot
 * cross file systems.
 */
#include "sets/SetFiles.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "library/rekordbox/WholeFile.h"
#include "platform/files/PartFiles.h"
#include "sets/SetFileSystem.h"
#include "sets/SetJson.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

constexpr int kStagingAttempts = 32;
constexpr std::string_view kStagingPrefix = ".zel-stage-";
constexpr size_t kMaxKeptExtensionBytes = 16;
constexpr uint64_t kBytesPerMb = 1000000;

bool fail(std::string* error, const std::string& sentence) {
  if (error) *error = sentence;
  return false;
}

bool isRelativeMedia(const SetDocument::Media& media) {
  return !isAbsoluteMediaPath(slashedMediaPath(media.path));
}

// Removes the staging folder whatever way the operation leaves, and holds its
// lock meanwhile, so another process's sweep leaves it be.
class StagingFolder {
 public:
  explicit StagingFolder(fs::path path) : path_(std::move(path)), lock_(path_.string()) {}
  // The body runs before the members are destroyed, so the lock is still held while the folder is
  // deleted.
  ~StagingFolder() { removeStagingFolder(path_); }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  // Must stay declared before lock_: members are built in declaration order, and lock_ takes its
  // path from this one.
  fs::path path_;
  platform::FolderLock lock_;
};

bool isStagingName(std::string_view name) {
  return name.starts_with(kStagingPrefix);
}

bool readSetText(const fs::path& path, std::string& text, std::string* error) {
  std::error_code code;
  // The size test refuses a huge file before any of it is read; the same cap goes to the read,
  // since the file can grow in between. An empty file passes here and is left for the parser to
  // judge.
  const uintmax_t size = fs::file_size(path, code);
  if (code || size > kMaxSetFileBytes) return fail(error, "Cannot read set, or set exceeds 16 MiB.");
  std::vector<uint8_t> bytes;
  switch (readWholeFile(path.string(), bytes, kMaxSetFileBytes)) {
    case WholeFileStatus::Ok:
    case WholeFileStatus::Empty:
      text.assign(bytes.begin(), bytes.end());
      return true;
    case WholeFileStatus::TooLarge:
      return fail(error, "Cannot read set, or set exceeds 16 MiB.");
    default:
      return fail(error, "Could not finish reading set.");
  }
}

// The part of the source's name from its last '.', when short and plain enough
// to keep on the copy; else nothing.
std::string keptExtension(const std::string& source) {
  // The last '.' may sit in a folder name: "/a/b.c/song" gives ".c/song", which the '/' makes
  // unfit, so nothing is kept. "/a/Song.MP3" keeps ".MP3". The 16-byte limit counts the dot.
  const size_t dot = source.rfind('.');
  if (dot == std::string::npos) return {};
  const std::string extension = source.substr(dot);
  const bool plain = std::all_of(extension.begin(), extension.end(), [](char c) {
    return c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  return plain && extension.size() <= kMaxKeptExtensionBytes ? extension : std::string();
}

// One file a bundle copies: its canonical source and its name in the bundle.
struct BundleCopy {
  std::string source;
  std::string name;  // "Media/<id><extension>"
};

// Checks every media file and points the copy's records at their copies, one
// per canonical source; `bytes` gets the sum of the sources' sizes.
bool planBundleMedia(const SetDocument& document, SetDocument& copy,
                     std::vector<BundleCopy>& copies, uint64_t& bytes, std::string* error) {
  std::map<std::string, std::string> named;  // canonical source -> "Media/<name>"
  bytes = 0;
  for (size_t i = 0; i < document.media.size(); ++i) {
    const SetDocument::Media& media = document.media[i];
    std::string source;
    if (!checkMediaFile(document, media, source, error)) return false;
    // try_emplace leaves an existing entry alone, so the first record names the copy. When m1 and
    // m2 both lead to /x/a.wav, both paths become "Media/m1.wav" and the file is counted and
    // copied once.
    const auto [entry, isNew] =
        named.try_emplace(source, "Media/" + media.id + keptExtension(source));
    copy.media[i].path = entry->second;
    if (!isNew) continue;
    std::error_code code;
    bytes += fs::file_size(source, code);
    copies.push_back({source, entry->second});
  }
  return true;
}

// A bundle that cannot fit is refused before anything is copied.
bool checkBundleSpace(const fs::path& folder, uint64_t needed, std::string* error) {
  std::error_code code;
  const uint64_t free = setFileSystem().freeBytes(folder, code);
  if (code || free >= needed) return true;  // an unknown size leaves the copy to report
  // Needed space rounds up and free space down, so a refusal never shows two equal figures:
  // 2,400,001 bytes needed against 2,400,000 free reads 3 MB and 2 MB.
  const uint64_t neededMb = (needed + kBytesPerMb - 1) / kBytesPerMb;
  return fail(error, "not enough space on the destination: " + std::to_string(neededMb) +
                         " MB needed, " + std::to_string(free / kBytesPerMb) + " MB free");
}

bool copyBundleMedia(const std::vector<BundleCopy>& copies, const fs::path& staging,
                     std::string* error) {
  for (const BundleCopy& file : copies) {
    std::error_code code;
    setFileSystem().copyNew(file.source, staging / file.name, code);
    if (code)
      return fail(error, "Could not copy media: " + file.source + " (" + code.message() + ")");
  }
  std::error_code code;
  // copyNew syncs each file's bytes; the folder sync covers their names, before the folder is
  // moved.
  setFileSystem().syncFolder(staging / "Media", code);
  if (code)
    return fail(error, "Could not copy media: " + (staging / "Media").string() + " (" +
                           code.message() + ")");
  return true;
}

// Moves the staged bundle into the new folder D; on failure D is taken away again.
bool publishBundle(const fs::path& staging, const fs::path& destination, std::string* error) {
  SetFileSystem& files = setFileSystem();
  std::error_code code;
  // A false result without an error means the name is taken, so both are tested. Past this point
  // the folder is this call's own, which is what lets the failure path delete it.
  if (!files.createFolder(destination, code) || code) {
    return fail(error, "Portable set destination already exists or cannot be created: " +
                           destination.string() +
                           (code ? " (" + code.message() + ")" : std::string()));
  }
  // Each step runs only while `code` is clear, so the first failure is the one reported. Media
  // moves before Set.rodudiv, so a destination with a set file already has its media. The two
  // syncs cover the folder's entries and then its own name in the parent.
  files.rename(staging / "Media", destination / "Media", code);
  if (!code) files.rename(staging / "Set.rodudiv", destination / "Set.rodudiv", code);
  if (!code) files.syncFolder(destination, code);
  if (!code) files.syncFolder(destination.parent_path(), code);
  if (!code) return true;
  std::error_code ignored;
  if (fs::exists(destination / "Media", ignored)) fs::rename(destination / "Media", staging / "Media", ignored);
  fs::remove_all(destination, ignored);
  return fail(error,
              "Could not publish the portable set " + destination.string() + ": " + code.message());
}

}  // namespace

// `target` is assigned only after the last check, so a failed load leaves the caller's document
// untouched.
bool loadSetFile(SetDocument& target, const std::string& path, std::string* error) {
  if (error) error->clear();
  std::error_code code;
  const fs::path absolute = path.empty() ? fs::path() : fs::absolute(path, code);
  if (absolute.empty() || code) return fail(error, "Invalid set path.");
  std::string text;
  if (!readSetText(absolute, text, error)) return false;
  SetDocument document;
  if (!parseSetJson(document, text, error)) return false;
  // Sweeping waits for a successful parse, so a path that holds no set causes no deletions in its
  // folder.
  sweepStagingLeftovers(absolute.parent_path());
  // Has to be set before the media check, which resolves relative paths against it.
  document.folder = absolute.parent_path().string();
  if (!checkMediaFolder(document, error)) return false;
  target = std::move(document);
  return true;
}

bool checkMediaFolder(const SetDocument& document, std::string* error) {
  if (document.folder.empty()) return true;
  std::error_code code;
  // weakly_canonical accepts paths whose last parts do not exist, so a set with missing media
  // still passes; only the location is checked here, and checkMediaFile tests that the file
  // exists.
  const fs::path folder = fs::weakly_canonical(document.folder, code);
  if (code) return fail(error, "Cannot resolve the set's media folder.");
  for (const SetDocument::Media& media : document.media) {
    if (!isRelativeMedia(media)) continue;
    const fs::path resolved = fs::weakly_canonical(resolveMediaPath(document, media), code);
    if (code || !isInsideFolder(resolved, folder)) {
      return fail(error, "Relative media escapes its set folder: " + media.path);
    }
  }
  return true;
}

bool checkMediaFile(const SetDocument& document, const SetDocument::Media& media,
                    std::string& canonicalPath, std::string* error) {
  const std::string resolved = resolveMediaPath(document, media);
  if (resolved.empty()) return fail(error, "Relative media needs a saved document location: " + media.title);
  std::error_code code;
  const fs::path canonical = fs::canonical(resolved, code);
  if (code || !fs::is_regular_file(canonical, code)) {
    return fail(error, "Media is missing or unreadable: " + media.path);
  }
  if (isRelativeMedia(media)) {
    // The folder is made canonical too: if it is reached through a symbolic link, the media's
    // resolved path would not begin with the unresolved one.
    const fs::path folder = fs::canonical(document.folder, code);
    if (code || !isInsideFolder(canonical, folder)) {
      return fail(error, "Relative media escapes its set folder: " + media.path);
    }
  }
  canonicalPath = canonical.string();
  return true;
}

// Components are compared as written, with no handling of ".." or links, so callers pass canonical
// paths. For folder /sets/a, /sets/a/x.wav is inside, /sets/ab/x.wav fails at the third part, and
// /sets/a itself fails because nothing is left after the folder's parts.
bool isInsideFolder(const fs::path& path, const fs::path& folder) {
  auto part = path.begin();
  for (const fs::path& folderPart : folder) {
    if (part == path.end() || part->native() != folderPart.native()) return false;
    ++part;
  }
  return part != path.end();
}

fs::path makeStagingFolder(const fs::path& parent, std::string* error) {
  sweepStagingLeftovers(parent);
  for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
    const fs::path candidate = parent / (std::string(kStagingPrefix) + newSetId());
    std::error_code code;
    if (setFileSystem().createFolder(candidate, code)) return candidate;
    // Only a taken name is worth another id; an error such as a denied permission would repeat, so
    // it ends the loop.
    if (code && code != std::errc::file_exists) break;
  }
  fail(error, "Cannot create a temporary folder in " + parent.string() + ".");
  return {};
}

void sweepStagingLeftovers(const fs::path& parent) {
  platform::sweepLeftovers(parent.string(), isStagingName);
}

void removeStagingFolder(const fs::path& folder) {
  std::error_code ignored;
  if (!folder.empty()) fs::remove_all(folder, ignored);
}

// Writes into the staging folder; a failure names the file the user asked
// for (the staging copy is gone by the time it is read) and the system's error.
bool writeWholeFile(const fs::path& path, std::string_view bytes, const fs::path& shownPath,
                    std::string* error) {
  std::error_code code;
  if (setFileSystem().writeFile(path, bytes, code)) return true;
  return fail(error,
              "Could not finish writing " + shownPath.string() + ": " + code.message() + ".");
}

bool replaceFileSafely(const std::string& destination, std::string_view bytes, bool replace,
                       std::string* error) {
  if (error) error->clear();
  std::error_code code;
  const fs::path target = destination.empty() ? fs::path() : fs::absolute(destination, code);
  if (code || target.filename().empty()) return fail(error, "Invalid destination file.");
  const fs::path made = makeStagingFolder(target.parent_path(), error);
  if (made.empty()) return false;
  const StagingFolder staging(made);
  if (!writeWholeFile(staging / "new", bytes, target, error)) return false;

  // symlink_status looks at the link itself, so a symbolic link counts as present and is refused
  // as not regular instead of being replaced. A missing target also sets `code`, which is why that
  // one error is let through.
  const fs::file_status status = fs::symlink_status(target, code);
  const bool present = fs::exists(status);
  if ((code && code != std::errc::no_such_file_or_directory) || (present && !replace)) {
    return fail(error, "Destination already exists or is unavailable.");
  }
  SetFileSystem& files = setFileSystem();
  if (present) {
    if (!fs::is_regular_file(status)) return fail(error, "Destination is not a regular file.");
    // One rename replaces the old file atomically: the destination holds the
    // old set or the new one, never neither.
    files.rename(staging / "new", target, code);
    if (code) return fail(error, "Could not save the set: " + code.message());
  } else {
    // The target was absent a moment ago; if another process has created it since, publishNew
    // fails instead of overwriting it.
    files.publishNew(staging / "new", target, code);
    if (code) return fail(error, "Could not create export file: " + code.message());
  }
  files.syncFolder(target.parent_path(), code);
  if (code) return fail(error, "Could not save the set: " + code.message());
  return true;
}

bool saveSetAs(const SetDocument& document, const std::string& destination, std::string* error) {
  if (!validateSet(document, error) || !checkMediaFolder(document, error)) return false;
  SetDocument copy = document;
  std::error_code code;
  const fs::path target = destination.empty() ? fs::path() : fs::absolute(destination, code);
  if (target.empty() || code) return fail(error, "Invalid set destination.");
  // Both folders are made absolute and normal before comparing, so two spellings such as /a/./b
  // and /a/b do not count as a move.
  const fs::path newFolder = target.lexically_normal().parent_path();
  if (!document.folder.empty()) {
    const fs::path oldFolder = fs::absolute(document.folder, code).lexically_normal();
    if (!code && oldFolder != newFolder) {
      // Relative paths would point into the new folder after a move. With the set in /a,
      // "song.wav" becomes "/a/song.wav" when saving to /b, and stays "song.wav" when saving to
      // /a.
      for (SetDocument::Media& media : copy.media) {
        if (isRelativeMedia(media)) media.path = resolveMediaPath(document, media);
      }
    }
  }
  // Validates again because resolving can give an empty or longer path. The validator's own
  // sentence is dropped in favour of one about the move; a failure to make the old folder absolute
  // ends here too.
  if (code || !validateSet(copy)) {
    return fail(error, "Could not preserve the set's media references at the new location.");
  }
  const std::string text = writeSetJson(copy);
  if (text.size() > kMaxSetFileBytes) return fail(error, "Set exceeds the 16 MiB native document limit.");
  return replaceFileSafely(destination, text, true, error);
}

bool exportPortableSet(const SetDocument& document, const std::string& destination,
                       std::string* error) {
  if (!validateSet(document, error)) return false;
  std::error_code code;
  const fs::path target =
      destination.empty() ? fs::path() : fs::absolute(destination, code).lexically_normal();
  const std::string kNewFolder = "Choose a new, nonexistent folder for the portable set.";
  if (code || target.empty() || target.filename().empty()) return fail(error, kNewFolder);
  const fs::file_status status = fs::symlink_status(target, code);
  if (code && code != std::errc::no_such_file_or_directory) {
    return fail(error, kNewFolder + " " + target.string() + ": " + code.message() + ".");
  }
  if (fs::exists(status))
    return fail(error, kNewFolder + " " + target.string() + " already exists.");
  SetDocument copy = document;
  std::vector<BundleCopy> copies;
  uint64_t bytes = 0;
  // Planning and the space check run before the staging folder is made, so a refusal leaves the
  // disk unchanged.
  if (!planBundleMedia(document, copy, copies, bytes, error) ||
      !checkBundleSpace(target.parent_path(), bytes, error)) {
    return false;
  }
  const fs::path made = makeStagingFolder(target.parent_path(), error);
  if (made.empty()) return false;
  // Lives until the function returns, so every exit below, success included, removes what is left
  // of staging.
  const StagingFolder staging(made);
  if (!setFileSystem().createFolder(staging / "Media", code) || code) {
    return fail(error, "Cannot create the media folder in " +
                           staging.path().parent_path().string() +
                           (code ? ": " + code.message() : std::string()) + ".");
  }
  if (!copyBundleMedia(copies, staging.path(), error)) return false;
  const std::string text = writeSetJson(copy);
  if (text.size() > kMaxSetFileBytes) return fail(error, "Set exceeds the 16 MiB native document limit.");
  if (!writeWholeFile(staging / "Set.rodudiv", text, target / "Set.rodudiv", error)) return false;
  return publishBundle(staging.path(), target, error);
}

}  // namespace zel
