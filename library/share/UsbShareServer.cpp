#include "library/share/UsbShareServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "library/StickStaging.h"
#include "platform/files/PartFiles.h"
#include "platform/files/RegularFile.h"
#include "platform/net/Sockets.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kListenBacklog = 4;
constexpr int kAcceptWaitMs = 50;
constexpr int kRequestWaitMs = 50;
constexpr size_t kMaxSharePathBytes = 1024;

// A hello is short: a cap on its frame and its time keeps a silent or
// oversized one from holding up the fetch service on the same thread.
constexpr uint32_t kMaxHelloFrame = 8192;
constexpr int kHelloPollMs = 250;
constexpr int kAdmittedReceiveMs = 60000;

// Guessing the four-digit code: five refusals from one address in a minute
// lock it out for a minute. The table is bounded.
constexpr int kRefusalsBeforeLockout = 5;
constexpr auto kGuessWindow = std::chrono::seconds(60);
constexpr auto kLockout = std::chrono::seconds(60);
constexpr size_t kMostGuessers = 1024;

constexpr uint8_t kRefuseCode = 1;
constexpr uint8_t kRefuseSameDevice = 2;
constexpr uint8_t kRefuseBusy = 3;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// True while the connection holds: nothing to read, or data waiting.
bool connectionHolds(int fd) {
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, 0) <= 0) return true;
  uint8_t byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

// A fresh private file beside `target`, or -1.
int openPrivateBeside(const std::string& target, std::string& made) {
  const fs::path path(target);
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  made = (path.parent_path() / ("." + path.filename().string() + ".zel-share-XXXXXX")).string();
  const int fd = mkostemp(made.data(), O_CLOEXEC);
  if (fd < 0) made.clear();
  return fd;
}

std::string tooLargeForCache(uint64_t maxBytes) {
  return "the file is larger than the share cache (" + std::to_string(maxBytes >> 20) + " MiB)";
}

}  // namespace

bool isSafeSharePath(const std::string& path) {
  return !path.empty() && path.size() <= kMaxSharePathBytes &&
         path.find("..") == std::string::npos && (path[0] == '/' || path[0] == '\\');
}

UsbShareServer::~UsbShareServer() {
  stop();
}

bool UsbShareServer::start(const UsbShareConfig& config) {
  stop();
  if (config.pairingCode.empty()) return false;
  config_ = config;
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return false;
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(config.port);
  socklen_t length = sizeof address;
  if (setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, kListenBacklog) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      !setNonBlocking(listener_)) {
    closeFd(listener_);
    return false;
  }
  boundPort_ = ntohs(address.sin_port);
  running_ = true;
  listenerThread_ = std::thread(&UsbShareServer::listenLoop, this);
  return true;
}

void UsbShareServer::stop() {
  running_ = false;
  {
    std::lock_guard lock(shareLock_);
    if (mule_ >= 0) ::shutdown(mule_, SHUT_RDWR);  // a fetch blocked in a read returns
  }
  shareChanged_.notify_all();
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (listenerThread_.joinable()) listenerThread_.join();
  if (mixDisplay_ != nullptr) mixDisplay_->stop();
  closeFd(listener_);
  closeFd(mule_);
  connected_ = false;
  std::lock_guard lock(shareLock_);
  muleDeviceId_.clear();
  muleName_.clear();
  catalogue_.clear();
  slot_.pending = false;
  slot_.done = true;
  slot_.error = "USB share stopped";
  shareChanged_.notify_all();
}

void UsbShareServer::listenLoop() {
  while (running_.load()) {
    pollfd entry{listener_, POLLIN, 0};
    if (::poll(&entry, 1, connected_.load() ? 0 : kAcceptWaitMs) > 0) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const int fd =
          ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
      if (fd >= 0) acceptConnection(fd, ntohl(peer.sin_addr.s_addr));
    }
    if (connected_.load() && !serveFetch()) dropMule();
  }
}

void UsbShareServer::acceptConnection(int fd, uint32_t peer) {
  if (!configureShareSocket(fd) || !handleHello(fd, peer)) ::close(fd);
}

bool UsbShareServer::handleHello(int fd, uint32_t peer) {
  if (lockedOut(peer)) return refuse(fd, kRefuseCode, peer);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setReceiveTimeout(fd, kHelloPollMs);
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  if (!readShareFrame(
          fd, type, payload,
          {&running_, kMaxHelloFrame, Clock::now() + milliseconds(shareTimeouts().helloMs)}) ||
      type != uint8_t(UsbShareMessage::Hello)) {
    return false;
  }
  ShareHello hello;
  if (!parseShareHello(payload, hello) || hello.version != 1 ||
      hello.pairingCode != config_.pairingCode) {
    return refuse(fd, kRefuseCode, peer);
  }
  if (!config_.deviceId.empty() && hello.deviceId == config_.deviceId) {
    return refuse(fd, kRefuseSameDevice, peer);
  }
  if (hello.mode == 1) return attachMixDisplay(fd, hello, peer);
  if (connected_.load()) return refuse(fd, kRefuseBusy, peer);

  std::vector<StickCatalogueEntry> catalogue;
  setReceiveTimeout(fd, shareTimeouts().idleReadMs);
  if (!writeShareFrame(fd, UsbShareMessage::Accept, {}) || !readCatalogue(fd, catalogue)) {
    return false;
  }
  {
    std::lock_guard lock(shareLock_);
    muleDeviceId_ = hello.deviceId;
    muleName_ = hello.name;
    catalogue_ = std::move(catalogue);
    mule_ = fd;
    connected_ = true;
  }
  shareChanged_.notify_all();
  setReceiveTimeout(fd, kAdmittedReceiveMs);
  return true;
}

bool UsbShareServer::attachMixDisplay(int fd, const ShareHello& hello, uint32_t peer) {
  if (mixDisplay_ == nullptr || !connected_.load()) {
    // Without a share connection there is nothing to pair it with: not counted.
    writeShareFrame(fd, UsbShareMessage::Refuse, {kRefuseBusy});
    return false;
  }
  {
    std::lock_guard lock(shareLock_);
    if (hello.deviceId != muleDeviceId_) return refuse(fd, kRefuseBusy, peer);
  }
  if (!writeShareFrame(fd, UsbShareMessage::Accept, {})) return false;
  mixDisplay_->attach(fd);
  return true;
}

bool UsbShareServer::refuse(int fd, uint8_t reason, uint32_t peer) {
  writeShareFrame(fd, UsbShareMessage::Refuse, {reason});
  ++rejected_;
  if (reason != kRefuseCode) return false;
  const auto now = Clock::now();
  if (guesses_.size() >= kMostGuessers && guesses_.count(peer) == 0) {
    std::erase_if(guesses_, [&](const auto& entry) {
      return now - entry.second.windowStart > kGuessWindow && now > entry.second.lockedUntil;
    });
    if (guesses_.size() >= kMostGuessers) guesses_.erase(guesses_.begin());
  }
  Guesses& guesses = guesses_[peer];
  if (now - guesses.windowStart > kGuessWindow) guesses = {0, now, guesses.lockedUntil};
  if (++guesses.refusals >= kRefusalsBeforeLockout) guesses.lockedUntil = now + kLockout;
  return false;
}

bool UsbShareServer::lockedOut(uint32_t peer) {
  const auto found = guesses_.find(peer);
  return found != guesses_.end() && Clock::now() < found->second.lockedUntil;
}

bool UsbShareServer::readCatalogue(int fd, std::vector<StickCatalogueEntry>& catalogue) {
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  if (!readShareFrame(fd, type, payload, {&running_}) ||
      type != uint8_t(UsbShareMessage::Catalogue) || !parseShareCatalogue(payload, catalogue)) {
    return false;
  }
  for (StickCatalogueEntry& entry : catalogue) {
    std::string key;
    if (!readShareFrame(fd, type, payload, {&running_}) ||
        type != uint8_t(UsbShareMessage::CatalogueData) ||
        !parseShareCatalogueData(payload, key, entry.data) || key != entry.key) {
      return false;
    }
  }
  return true;
}

bool UsbShareServer::fetch(const std::string& shareKey, const std::string& path,
                           const std::string& localPath, std::string& error) {
  error.clear();
  if (!connected_.load()) {
    error = "no mule connected";
    return false;
  }
  if (!isSafeSharePath(path)) {
    error = "bad path";
    return false;
  }
  std::unique_lock lock(shareLock_);
  const auto slotFree = [this] { return !slot_.pending || !running_.load(); };
  if (!shareChanged_.wait_for(lock, milliseconds(shareTimeouts().freeSlotMs), slotFree)) {
    error = "another fetch is in flight";
    return false;
  }
  if (!running_.load()) {
    error = "USB share stopped";
    return false;
  }
  const uint64_t id = nextFetchId_++;
  slot_ = {id, true, false, false, shareKey, path, localPath, ""};
  shareChanged_.notify_all();
  shareChanged_.wait_for(lock, milliseconds(shareTimeouts().fetchMs),
                         [&] { return slot_.id != id || slot_.done || !running_.load(); });
  const bool ok = slot_.id == id && slot_.done && slot_.ok;
  if (!ok) {
    error = slot_.id == id && !slot_.error.empty() ? slot_.error : "USB share fetch timed out";
  }
  if (slot_.id == id) {
    slot_.pending = false;
    slot_.done = true;
  }
  shareChanged_.notify_all();
  return ok;
}

bool UsbShareServer::fetchToCache(const std::string& shareSource, const std::string& shareKey,
                                  const std::string& path, std::string& localPath,
                                  std::string& error) {
  localPath.clear();
  error.clear();
  const std::string cached = shareCachePath(shareSource, shareKey, path);
  if (cached.empty()) {
    error = "USB share cache is not available";
    return false;
  }
  struct stat info {};
  if (::lstat(cached.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    localPath = cached;
    return true;
  }
  if (!fetch(shareKey, path, cached, error)) return false;
  localPath = cached;
  return true;
}

// One step of the fetch service; false when the mule's connection broke.
bool UsbShareServer::serveFetch() {
  FetchSlot request;
  {
    std::unique_lock lock(shareLock_);
    shareChanged_.wait_for(lock, milliseconds(kRequestWaitMs),
                           [this] { return (slot_.pending && !slot_.done) || !running_.load(); });
    if (!running_.load()) return false;
    if (!slot_.pending || slot_.done) return connectionHolds(mule_);
    request = slot_;
    slot_.done = false;
    slot_.pending = true;
  }
  if (!writeShareFrame(mule_, UsbShareMessage::GetFile,
                       shareKeyAndPath(request.shareKey, request.path))) {
    finishFetch(request.id, false, "");
    return false;
  }
  // The answer is read whole even when the file cannot be made, so it is
  // never taken for the answer to a later request.
  std::string partial;
  const int out = request.localPath.empty() ? -1 : openPrivateBeside(request.localPath, partial);
  std::string error;
  bool received = false;
  const bool holds = [&] {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    bool header = false;
    bool writing = out >= 0;
    uint64_t written = 0;
    while (readShareFrame(mule_, type, payload, {&running_})) {
      const uint8_t* data = nullptr;
      uint32_t length = 0;
      switch (UsbShareMessage(type)) {
        case UsbShareMessage::FileHeader:
          header = parseShareFileHeader(payload);
          if (!header) return true;
          break;
        case UsbShareMessage::FileChunk:
          if (!header || !parseShareFileChunk(payload, data, length)) return true;
          written += length;
          if (writing && written > config_.cacheMaxBytes)
            error = tooLargeForCache(config_.cacheMaxBytes);
          writing = writing && error.empty() && platform::writeAll(out, data, length) == 0;
          break;
        case UsbShareMessage::FileEnd:
          received = writing;
          return true;
        case UsbShareMessage::Error:
          if (!parseShareText(payload, error) || error.empty()) error = "mule error";
          return true;
        default:
          return true;
      }
    }
    return false;
  }();
  bool ok = false;
  if (out >= 0) {
    // Synced before the rename: a power cut leaves the old name or a whole file.
    ok = received && ::fsync(out) == 0;
    ok = ::close(out) == 0 && ok && ::rename(partial.c_str(), request.localPath.c_str()) == 0;
    if (!ok) ::unlink(partial.c_str());
  }
  if (ok) keepCacheWithinLimit(request.localPath);
  finishFetch(request.id, ok, holds ? error : "mule disconnected");
  return holds;
}

// Syncs the fetched file's name into its folder and trims the folder, oldest
// first, never the file just fetched.
void UsbShareServer::keepCacheWithinLimit(const std::string& fetched) const {
  platform::syncFolderOf(fetched);
  const fs::path path(fetched);
  trimStickCache(path.parent_path().string(), path.filename().string(), kStickCacheMaxFiles,
                 config_.cacheMaxBytes);
}

// Only the request still posted is finished: one that gave up is not.
void UsbShareServer::finishFetch(uint64_t id, bool ok, const std::string& error) {
  std::lock_guard lock(shareLock_);
  if (slot_.id != id) return;
  slot_.ok = ok;
  slot_.error = ok || !error.empty() ? error : "USB share fetch failed";
  slot_.done = true;
  shareChanged_.notify_all();
}

void UsbShareServer::dropMule() {
  if (mixDisplay_ != nullptr) mixDisplay_->stop();
  std::lock_guard lock(shareLock_);
  closeFd(mule_);
  connected_ = false;
  muleDeviceId_.clear();
  muleName_.clear();
  if (slot_.pending && !slot_.done) {
    slot_.error = "mule disconnected";
    slot_.done = true;
  }
  shareChanged_.notify_all();
}

std::string UsbShareServer::muleDeviceId() const {
  std::lock_guard lock(shareLock_);
  return muleDeviceId_;
}

std::string UsbShareServer::muleName() const {
  std::lock_guard lock(shareLock_);
  return muleName_;
}

std::vector<StickCatalogueEntry> UsbShareServer::takeCatalogue() {
  std::lock_guard lock(shareLock_);
  return std::exchange(catalogue_, {});
}

bool UsbShareServer::waitForMule(int milliseconds) {
  std::unique_lock lock(shareLock_);
  shareChanged_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                         [this] { return connected_.load() || !running_.load(); });
  return connected_.load();
}

bool UsbShareServer::waitForMixDisplay(int milliseconds) {
  const auto shown = [this] { return mixDisplay_ != nullptr && mixDisplay_->active(); };
  for (auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
       running_.load() && !shown() && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return shown();
}

bool UsbShareServer::waitForRejections(uint64_t count, int milliseconds) {
  for (auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
       rejected_.load() < count && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return rejected_.load() >= count;
}

}  // namespace zel
