// The receiver's media cache: every asset of the manifest kept under its
// digest, proven by SHA-256 before use, evicted oldest first within the
// budget, and fetched over the media connection when missing or damaged.
// Every name written here comes from a digest the manifest reader checked.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <tuple>

#include "engine/stems/Sha256.h"
#include "platform/files/RegularFile.h"
#include "sets/visual/VisualPairingLink.h"
#include "sets/visual/VisualSessionImpl.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// Failed passes are retried after 250, 500, 1000 and then every 2000 ms.
constexpr int kFirstRetryMs = 250;
constexpr int kLongestRetryMs = 2000;
constexpr char kPartPrefix[] = ".zel-visual-";
constexpr char kPartSuffix[] = ".part";
constexpr char kVerifiedSuffix[] = ".mp4";

constexpr char kNoCache[] = "Could not create the visual cache.";
constexpr char kCacheBusy[] = "The visual cache is already preparing another receiver.";
constexpr char kSetTooLarge[] = "This visual set exceeds the cache budget.";
constexpr char kCannotInspect[] = "Could not inspect the visual cache.";
constexpr char kCacheFull[] = "The visual cache is full.";
constexpr char kNoMediaConnection[] = "Could not open the visual media connection.";
constexpr char kMediaRefused[] = "The visual media connection was refused.";
constexpr char kCannotRequest[] = "Could not request visual media.";
constexpr char kTransferFailed[] = "Visual media transfer failed size or SHA-256 verification.";
constexpr char kCannotPublish[] = "Could not atomically publish verified visual media.";
constexpr char kMediaVerified[] = "Media verified; synchronizing visuals.";

// Canonical cache folders that a session of this process is preparing.
std::mutex claimedLock;
// Guarded by claimedLock.
std::set<std::string> claimedFolders;

// Holds a folder for the length of one cache pass. Without it, two receivers sharing a folder
// would delete each other's part files during their scans. The folder must be given in canonical
// form, or two spellings of one path would both be granted.
class FolderClaim {
 public:
  explicit FolderClaim(std::string folder) : folder_(std::move(folder)) {
    std::lock_guard lock(claimedLock);
    held_ = claimedFolders.insert(folder_).second;
  }
  ~FolderClaim() {
    // A refused claim must not erase the entry, which belongs to the holder.
    if (!held_) return;
    std::lock_guard lock(claimedLock);
    claimedFolders.erase(folder_);
  }
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;
  bool held() const { return held_; }

 private:
  std::string folder_;
  bool held_ = false;
};

std::string verifiedName(const std::string& digest) {
  return digest + kVerifiedSuffix;
}

bool isPartName(const std::string& name) {
  return name.starts_with(kPartPrefix) && name.ends_with(kPartSuffix);
}

// The digest of a name shaped like a verified file, or empty.
std::string digestOfVerifiedName(const std::string& name) {
  // 68 is 64 hex digits plus the four characters of ".mp4".
  if (name.size() != 68 || !name.ends_with(kVerifiedSuffix)) return {};
  std::string digest = name.substr(0, 64);
  return isSha256Hex(digest) ? digest : std::string();
}

struct Candidate {
  fs::file_time_type written;
  fs::path path;
  uint64_t size = 0;
};

// What the scan found: bytes of verified-looking files and the unneeded ones.
struct CacheScan {
  // Covers needed and unneeded files alike; cacheAttempt lowers it as it removes them.
  uint64_t total = 0;
  std::vector<Candidate> candidates;
};

// Removes left-overs and impostors; throws filesystem_error on any failure.
bool scanCache(const fs::path& folder, const std::set<std::string>& needed, CacheScan& scan) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Part files left by an interrupted pass and entries named by a bare digest are deleted,
    // directories included. Names that fit no known shape are neither touched nor counted.
    if (isPartName(name) || isSha256Hex(name)) {
      fs::remove_all(entry.path());
      continue;
    }
    const std::string digest = digestOfVerifiedName(name);
    if (digest.empty()) continue;
    // Looks at the entry itself: a link under a verified name is removed, not its target.
    const fs::file_status kind = entry.symlink_status();
    if (fs::is_symlink(kind)) {
      fs::remove(entry.path());
    } else if (fs::is_regular_file(kind)) {
      const uint64_t size = entry.file_size();
      // An unsigned sum smaller than one of its terms has wrapped around, and the total could no
      // longer be used for the budget.
      if (scan.total + size < scan.total) return false;
      scan.total += size;
      if (needed.count(digest) == 0) {
        scan.candidates.push_back({entry.last_write_time(), entry.path(), size});
      }
    }
  }
  return true;
}

// Removes whatever stands under `path` without following links; the bytes a
// regular file held, else 0.
uint64_t removeEntry(const fs::path& path) {
  const fs::file_status kind = fs::symlink_status(path);
  const uint64_t size = fs::is_regular_file(kind) ? fs::file_size(path) : 0;
  if (fs::exists(kind)) fs::remove_all(path);
  return size;
}

}  // namespace

// Messages from a cache pass whose connection has been replaced are dropped. An error is also kept
// in receiverError, which stops pollReceiver from starting the scheduler until it is cleared.
void VisualSession::Impl::setStatusForGeneration(uint64_t generation, const std::string& text,
                                                 bool asError) {
  std::lock_guard lock(statusLock);
  if (generation != connectionGeneration) return;
  if (asError) receiverError = text;
  status.text = text;
}

// Cache thread: repeats cacheAttempt until the set is ready or caching ends. The manifest and
// strings are taken by value, so the thread keeps its own copies.
void VisualSession::Impl::cacheMain(VisualManifest manifest, std::string address, uint16_t port,
                                    VisualHello hello, std::string cacheFolder,
                                    uint64_t generation) {
  int retry = kFirstRetryMs;
  while (stillCaching()) {
    std::string error;
    bool done = false;
    // Removing or evicting files can throw, and an exception leaving a thread function would
    // terminate the process; here it becomes a message and a retry.
    try {
      done = cacheAttempt(manifest, address, port, hello, cacheFolder, generation, error);
    } catch (const std::exception& failure) {
      error = failure.what();
    }
    if (done) return;
    if (!stillCaching()) return;
    if (!error.empty()) setStatusForGeneration(generation, error, true);
    if (!sleepUnlessStopped(retry)) return;
    retry = std::min(2 * retry, kLongestRetryMs);
  }
}

// One pass: claim, scan, verify, evict, download, publish the set. True when
// the set is ready; false with a message, or with none when told to stop.
bool VisualSession::Impl::cacheAttempt(const VisualManifest& manifest, const std::string& address,
                                       uint16_t port, const VisualHello& hello,
                                       const std::string& cacheFolder, uint64_t generation,
                                       std::string& error) {
  std::error_code failed;
  fs::create_directories(cacheFolder, failed);
  if (failed || !fs::is_directory(cacheFolder, failed)) {
    error = kNoCache;
    return false;
  }
  const fs::path folder = fs::canonical(cacheFolder, failed);
  if (failed) return false;
  // Held until this function returns, so it covers the downloads as well as the scan, and is
  // released between retries.
  const FolderClaim claim(folder.string());
  if (!claim.held()) {
    error = kCacheBusy;
    return false;
  }
  std::set<std::string> needed;
  uint64_t setBytes = 0;
  for (const VisualAsset& asset : manifest.assets) {
    // Compares with what is left instead of adding, so huge sizes cannot overflow: with a budget
    // of 100 and 60 already counted, an asset of 50 exceeds the remaining 40.
    if (asset.size > cacheBudget - setBytes) {
      error = kSetTooLarge;
      return false;
    }
    setBytes += asset.size;
    needed.insert(asset.sha256);
  }
  CacheScan scan;
  try {
    if (!scanCache(folder, needed, scan)) {
      error = kCannotInspect;
      return false;
    }
  } catch (const fs::filesystem_error&) {
    error = kCannotInspect;
    return false;
  }

  std::vector<const VisualAsset*> missing;
  uint64_t toDownload = 0;
  uint64_t verifiedCount = 0;
  for (const VisualAsset& asset : manifest.assets) {
    if (!stillCaching()) return false;
    const fs::path file = folder / verifiedName(asset.sha256);
    std::string digest;
    // The cheap checks come first: only a regular file of the right size, not a link, is read in
    // full and hashed. Existing files are hashed again on every pass.
    if (fs::is_regular_file(fs::symlink_status(file, failed)) &&
        fs::file_size(file, failed) == asset.size && !failed &&
        copyAndHash(file.string(), asset.size, digest, nullptr) && digest == asset.sha256) {
      // Marks the file as recently used, since eviction goes by modification time.
      fs::last_write_time(file, fs::file_time_type::clock::now(), failed);
      ++verifiedCount;
    } else {
      // Asked again because hashing can take long, so a pass that has been told to end deletes
      // nothing.
      if (!stillCaching()) return false;
      scan.total -= std::min(scan.total, removeEntry(file));
      toDownload += asset.size;
      missing.push_back(&asset);
    }
    std::lock_guard lock(statusLock);
    if (generation == connectionGeneration) status.assetsVerified = verifiedCount;
  }

  std::sort(scan.candidates.begin(), scan.candidates.end(), [](const auto& a, const auto& b) {
    return std::tie(a.written, a.path) < std::tie(b.written, b.path);
  });
  // The bytes that may stay on disk beside the downloads. With a budget of 100, 90 on disk and 30
  // to fetch, room is 70: evicting the oldest files of 15 and 10 brings the total to 75, then 65,
  // and the loop ends.
  const uint64_t room = cacheBudget - std::min(cacheBudget, toDownload);
  for (const Candidate& candidate : scan.candidates) {
    if (scan.total <= room) break;
    fs::remove(candidate.path);
    scan.total -= std::min(scan.total, candidate.size);
  }
  if (scan.total > room) {
    error = kCacheFull;
    return false;
  }

  if (!missing.empty()) {
    const int fd = connectTo(address, port);
    if (fd < 0) {
      error = kNoMediaConnection;
      return false;
    }
    VisualPacket reply;
    bool downloaded = false;
    // The publisher accepts the media connection by sending back the token from the pairing;
    // another type or text counts as a refusal.
    if (!sendPacket(fd, encodeVisualHello(hello)) || !readPacket(fd, reply) ||
        reply.type != uint16_t(VisualMessageType::PairingReply) ||
        decodeVisualErrorText(reply) != hello.token) {
      error = kMediaRefused;
    } else {
      // One connection serves all missing assets in turn. It ends at the first failure, because
      // chunks of the failed asset may still be on their way. Assets finished by then stay in the
      // folder and pass the check on the next attempt.
      downloaded = std::all_of(missing.begin(), missing.end(), [&](const VisualAsset* asset) {
        if (!stillCaching() || !downloadAsset(fd, *asset, folder.string(), error)) return false;
        std::lock_guard lock(statusLock);
        ++verifiedCount;
        if (generation == connectionGeneration) status.assetsVerified = verifiedCount;
        return true;
      });
    }
    closeSocket(fd);
    if (!downloaded) return false;
  }

  SetDocument playable = manifest.set;
  for (SetDocument::Media& media : playable.media) {
    // In the manifest's set a media path is the asset's digest; it becomes the full path of the
    // verified file, so the set's own folder is no longer needed.
    media.path = (folder / verifiedName(media.path)).string();
  }
  playable.folder.clear();
  std::lock_guard lock(statusLock);
  // pollReceiver uses the set only when the flag is up and the generations match, so all of it
  // changes under one lock. Clearing receiverError lifts the block left by earlier failed passes.
  if (generation == connectionGeneration) {
    verifiedSet = std::move(playable);
    verifiedGeneration = generation;
    mediaVerified = true;
    receiverError.clear();
    status.text = kMediaVerified;
  }
  return true;
}

// One asset into a private part file, proven, then renamed under its digest.
bool VisualSession::Impl::downloadAsset(int fd, const VisualAsset& asset, const std::string& folder,
                                        std::string& error) {
  if (!checkFreeSpace(folder, asset.size, error)) return false;
  // Created in the cache folder itself, so the final rename stays within one file system and is
  // atomic.
  const std::string part =
      (fs::path(folder) / (kPartPrefix + makeVisualToken() + kPartSuffix)).string();
  // O_EXCL makes the open fail if the name already exists, and O_NOFOLLOW refuses a link there.
  const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0 ||
      !sendPacket(fd, makeVisualTextPacket(VisualMessageType::AssetRequest, asset.sha256))) {
    if (out >= 0) ::close(out), ::unlink(part.c_str());
    error = kCannotRequest;
    return false;
  }
  Sha256 hash;
  uint64_t received = 0;
  bool finished = false;
  bool written = true;
  VisualPacket packet;
  while (written && stillCaching() && readPacket(fd, packet)) {
    VisualAssetChunk chunk;
    VisualAssetEnd end;
    if (decodeVisualAssetChunk(packet, chunk)) {
      // Chunks must arrive without gaps or overlaps: each offset equals the bytes received so far.
      // As received never exceeds the asset's size, the subtraction cannot wrap.
      if (chunk.sha256 != asset.sha256 || chunk.offset != received ||
          chunk.size > asset.size - received) {
        break;
      }
      written = platform::writeAll(out, chunk.data, chunk.size) == 0 &&
                hash.update(chunk.data, chunk.size);
      received += chunk.size;
    } else {
      // The end message must agree with both the bytes counted here and the size in the manifest.
      finished = decodeVisualAssetEnd(packet, end) && end.sha256 == asset.sha256 &&
                 end.totalBytes == received && received == asset.size;
      break;
    }
  }
  // Closed before the verdict, because some write errors are reported only by close.
  const bool closed = ::close(out) == 0;
  if (!written || !closed || !finished || hash.hexDigest() != asset.sha256) {
    ::unlink(part.c_str());
    if (stillCaching()) error = kTransferFailed;
    return false;
  }
  const std::string verified = (fs::path(folder) / verifiedName(asset.sha256)).string();
  // Replaces any file of that name in one step, so a reader never finds a half-written asset under
  // a verified name.
  if (::rename(part.c_str(), verified.c_str()) != 0) {
    ::unlink(part.c_str());
    error = kCannotPublish;
    return false;
  }
  return true;
}

}  // namespace zel
