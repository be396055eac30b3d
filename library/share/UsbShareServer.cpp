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
#include "platform/files/AtomicFile.h"
#include "platform/files/PartFiles.h"
#include "platform/files/RegularFile.h"
#include "platform/net/PairingKey.h"
#include "platform/net/Sockets.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr int kListenBacklog = 4;
constexpr int kAcceptWaitMs = 50;
constexpr int kRequestWaitMs = 50;
constexpr size_t kMaxSharePathBytes = 1024;

// A hello is short: a cap on its frame keeps an oversized one out.
constexpr uint32_t kMaxHelloFrame = 8192;
constexpr int kAdmittedReceiveMs = 60000;

constexpr uint8_t kRefuseCode = 1;
constexpr uint8_t kRefuseSameDevice = 2;
constexpr uint8_t kRefuseBusy = 3;

constexpr char kCatalogueTooLarge[] = "stick catalogue too large";
constexpr char kWrongAnswer[] = "mule answered another request";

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

// A fresh locked part file beside `target`, or -1: one a killed fetch leaves
// goes with the next sweep of the folder.
int openPrivateBeside(const std::string& target, std::string& made) {
  std::error_code ignored;
  fs::create_directories(fs::path(target).parent_path(), ignored);
  const int fd = createStickPartFile(target, made);
  if (fd < 0) made.clear();
  return fd;
}

void sendError(int fd, const std::string& text) {
  std::vector<uint8_t> payload;
  appendShareString(payload, text);
  writeShareFrame(fd, UsbShareMessage::Error, payload);
}

// What the display and the counters tell is not signalled: looked at every 2 ms.
bool pollUntil(const std::function<bool()>& done, int waitMs) {
  const auto until = std::chrono::steady_clock::now() + milliseconds(waitMs);
  while (!done() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(2));
  }
  return done();
}

// A fetched track this computer could not keep, in the system's words.
std::string notKept(int error) {
  return "could not keep the shared track on this computer: " + platform::systemErrorText(error);
}

std::string tooLargeForCache(uint64_t maxBytes) {
  return "the file is larger than the share cache (" + std::to_string(maxBytes >> 20) + " MiB)";
}

}  // namespace

bool isSafeSharePath(const std::string& path) {
  return !path.empty() && path.size() <= kMaxSharePathBytes &&
         path.find("..") == std::string::npos && (path[0] == '/' || path[0] == '\\');
}

UsbShareServer::Socket::~Socket() {
  const int descriptor = fd.exchange(-1);
  if (descriptor >= 0) ::close(descriptor);
}

UsbShareServer::UsbShareServer(Clock clock, UsbShareLimits limits)
    : clock_(std::move(clock)), limits_(limits), throttle_(limits.pairing) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

UsbShareServer::~UsbShareServer() {
  stop();
}

bool UsbShareServer::start(const UsbShareConfig& config) {
  stop();
  if (config.pairingCode.empty()) return false;
  if (config.pairingCode != config_.pairingCode || config.pairingKey != config_.pairingKey) {
    // Guesses at the old code tell nothing about the new one.
    std::lock_guard lock(throttleLock_);
    throttle_.clear();
  }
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
  serviceThread_ = std::thread(&UsbShareServer::serviceLoop, this);
  return true;
}

void UsbShareServer::stop() {
  running_ = false;
  {
    std::lock_guard lock(shareLock_);
    if (mule_) ::shutdown(mule_->fd, SHUT_RDWR);  // a fetch blocked in a read returns
  }
  shareChanged_.notify_all();
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (listenerThread_.joinable()) listenerThread_.join();
  if (serviceThread_.joinable()) serviceThread_.join();
  if (mixDisplay_ != nullptr) mixDisplay_->stop();
  closeFd(listener_);
  std::lock_guard lock(shareLock_);
  mule_.reset();
  muleDeviceId_.clear();
  muleName_.clear();
  catalogue_.clear();
  slot_.pending = false;
  slot_.done = true;
  slot_.error = "USB share stopped";
  shareChanged_.notify_all();
}

// Only accepts: each hello is read on a thread of its own.
void UsbShareServer::listenLoop() {
  HelloReaders arrivals({limits_.mostUnpaired, limits_.mostUnpairedPerAddress});
  while (running_.load()) {
    pollfd entry{listener_, POLLIN, 0};
    if (::poll(&entry, 1, kAcceptWaitMs) > 0) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const int fd =
          ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
      if (fd >= 0) admit(arrivals, fd, ntohl(peer.sin_addr.s_addr));
    }
    arrivals.reap();
  }
  arrivals.stopAll();
}

// Past the limits on connections still saying hello, the oldest is cut.
void UsbShareServer::admit(HelloReaders& arrivals, int fd, uint32_t peer) {
  auto socket = std::make_shared<Socket>(fd);
  const TimePoint deadline = std::chrono::steady_clock::now() + milliseconds(shareTimeouts().helloMs);
  arrivals.start(
      peer,
      [this, socket, peer, deadline](const HelloReaders::Heard& heard) {
        handleHello(socket, peer, deadline, heard);
      },
      [this, socket] {
        std::lock_guard lock(handoverLock_);
        const int held = socket->fd;
        if (held >= 0) ::shutdown(held, SHUT_RDWR);
      });
}

bool UsbShareServer::handleHello(const SocketPtr& socket, uint32_t peer, TimePoint deadline,
                                 const HelloReaders::Heard& heard) {
  const int fd = socket->fd;
  if (!configureShareSocket(fd)) return false;
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  const bool read = readShareFrame(fd, type, payload, {&running_, kMaxHelloFrame, deadline});
  if (!heard() || !read || type != uint8_t(UsbShareMessage::Hello)) return false;
  ShareHello hello;
  const bool parsed = parseShareHello(payload, hello) && hello.version == 1;
  if (!parsed || !admitsCode(hello, peer)) return refuse(fd, kRefuseCode);
  if (!config_.deviceId.empty() && hello.deviceId == config_.deviceId) {
    return refuse(fd, kRefuseSameDevice);
  }
  if (hello.mode == 1) return attachMixDisplay(socket, hello, deadline);
  if (hasMule() && muleDeviceId() != hello.deviceId && muleAnswers()) {
    return refuse(fd, kRefuseBusy);
  }

  std::vector<StickCatalogueEntry> catalogue;
  setReceiveTimeout(fd, shareTimeouts().idleReadMs);
  notePairing(hello.deviceId, +1);
  const bool taken = writeShareFrame(fd, UsbShareMessage::Accept, {}) &&
                     readCatalogue(fd, catalogue) && takeMule(socket, hello, std::move(catalogue));
  notePairing(hello.deviceId, -1);
  return taken;
}

// The key admits past every lock: it cannot be guessed. A code is checked
// only while its address is not locked, and a lock is not extended by the
// attempts it refuses.
bool UsbShareServer::admitsCode(const ShareHello& hello, uint32_t peer) {
  if (!config_.pairingKey.empty() && sameSecret(hello.pairingCode, config_.pairingKey)) return true;
  std::lock_guard lock(throttleLock_);
  const TimePoint now = clock_();
  if (throttle_.locked(peer, now)) return false;
  if (sameSecret(hello.pairingCode, config_.pairingCode)) return true;
  throttle_.recordWrong(peer, now);
  return false;
}

std::vector<PairingThrottle::Lock> UsbShareServer::pairingLocks() const {
  std::lock_guard lock(throttleLock_);
  return throttle_.locks(clock_());
}

// Asks the mule to answer and waits a few seconds for any byte from it (an
// answer, or a fetch's data). Silent, it is hung: it gives way.
bool UsbShareServer::muleAnswers() {
  const uint64_t before = muleHeard_.load();
  SocketPtr held;
  {
    std::lock_guard lock(shareLock_);
    held = mule_;
    probeWanted_ = held != nullptr;
  }
  if (!held) return false;
  shareChanged_.notify_all();
  const auto changed = [&] {
    std::lock_guard lock(shareLock_);
    return mule_ != held;
  };
  pollUntil([&] { return muleHeard_.load() != before || !running_.load() || changed(); },
            shareTimeouts().muleAnswerMs);
  const bool answered = muleHeard_.load() != before;
  if (answered || changed()) return answered;
  ::shutdown(held->fd, SHUT_RDWR);
  dropMule(held);
  return false;
}

// A GetFile for no path, which every mule refuses at once with an Error.
bool UsbShareServer::probeMule(int fd) {
  if (!writeShareFrame(fd, UsbShareMessage::GetFile, shareKeyAndPath("", ""))) return false;
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  ShareReadLimits limits{&running_};
  limits.heard = &muleHeard_;
  return readShareFrame(fd, type, payload, limits);
}

// Mules past their hello whose catalogue is still being read, by device.
void UsbShareServer::notePairing(const std::string& deviceId, int change) {
  {
    std::lock_guard lock(shareLock_);
    pairing_[deviceId] += change;
    if (pairing_[deviceId] == 0) pairing_.erase(deviceId);
  }
  shareChanged_.notify_all();
}

// The mule's session; the same mule pairing again replaces its old one,
// which may be hung in a fetch.
bool UsbShareServer::takeMule(const SocketPtr& socket, const ShareHello& hello,
                              std::vector<StickCatalogueEntry>&& catalogue) {
  {
    std::lock_guard lock(shareLock_);
    if (!running_.load()) return false;
    if (mule_ && muleDeviceId_ != hello.deviceId) return refuse(socket->fd, kRefuseBusy);
    if (mule_) ::shutdown(mule_->fd, SHUT_RDWR);
    muleDeviceId_ = hello.deviceId;
    muleName_ = hello.name;
    catalogue_ = std::move(catalogue);
    mule_ = socket;
  }
  shareChanged_.notify_all();
  setReceiveTimeout(socket->fd, kAdmittedReceiveMs);
  return true;
}

// A display that comes while its mule's catalogue is still being read waits
// for the mule, within its own hello deadline.
bool UsbShareServer::attachMixDisplay(const SocketPtr& socket, const ShareHello& hello,
                                      TimePoint deadline) {
  const int fd = socket->fd;
  if (mixDisplay_ == nullptr || !waitForPairingMule(hello.deviceId, deadline)) {
    // Without a share connection there is nothing to pair it with: not counted.
    writeShareFrame(fd, UsbShareMessage::Refuse, {kRefuseBusy});
    return false;
  }
  if (muleDeviceId() != hello.deviceId) return refuse(fd, kRefuseBusy);
  if (!writeShareFrame(fd, UsbShareMessage::Accept, {})) return false;
  int handed = -1;
  {
    // Under the lock that stop's shut-downs take: the display owns it now.
    std::lock_guard lock(handoverLock_);
    handed = socket->fd.exchange(-1);
  }
  mixDisplay_->attach(handed);
  return true;
}

// Counted before the peer hears it, so whoever it tells sees the count.
bool UsbShareServer::refuse(int fd, uint8_t reason) {
  ++rejected_;
  writeShareFrame(fd, UsbShareMessage::Refuse, {reason});
  return false;
}

// Bounded in entries and bytes; a catalogue past a bound is refused with a text.
bool UsbShareServer::readCatalogue(int fd, std::vector<StickCatalogueEntry>& catalogue) {
  bool tooLarge = false;
  const auto refuseLarge = [&] {
    ++rejected_;
    sendError(fd, kCatalogueTooLarge);
    return false;
  };
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  const auto namesBytes = 3 + limits_.mostCatalogueEntries * (4 + 2 * kMaxShareString);
  ShareReadLimits names{&running_, uint32_t(std::min<size_t>(namesBytes, kMaxShareFrameLength))};
  names.tooLong = &tooLarge;
  if (!readShareFrame(fd, type, payload, names)) return tooLarge ? refuseLarge() : false;
  if (type != uint8_t(UsbShareMessage::Catalogue) || !parseShareCatalogue(payload, catalogue)) {
    return false;
  }
  if (catalogue.size() > limits_.mostCatalogueEntries) return refuseLarge();
  size_t left = limits_.mostCatalogueBytes;
  for (StickCatalogueEntry& entry : catalogue) {
    std::string key;
    // The frame's type, key and length around the data.
    const size_t overhead = 1 + 2 + entry.key.size() + 4;
    ShareReadLimits data{&running_, uint32_t(std::min<size_t>(left + overhead, kMaxShareFrameLength))};
    data.tooLong = &tooLarge;
    if (!readShareFrame(fd, type, payload, data)) return tooLarge ? refuseLarge() : false;
    if (type != uint8_t(UsbShareMessage::CatalogueData) ||
        !parseShareCatalogueData(payload, key, entry.data) || key != entry.key) {
      return false;
    }
    left -= std::min(left, entry.data.size());
  }
  return true;
}

bool UsbShareServer::fetch(const std::string& shareKey, const std::string& path,
                           const std::string& localPath, std::string& error) {
  error.clear();
  if (!hasMule()) {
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
  sweepStickLeftovers(fs::path(cached).parent_path().string());
  if (!fetch(shareKey, path, cached, error)) return false;
  localPath = cached;
  return true;
}

// The fetches, one at a time, over whichever socket is the mule's.
void UsbShareServer::serviceLoop() {
  while (running_.load()) {
    SocketPtr mule;
    {
      std::unique_lock lock(shareLock_);
      shareChanged_.wait_for(lock, milliseconds(kRequestWaitMs),
                             [this] { return mule_ != nullptr || !running_.load(); });
      mule = mule_;
    }
    if (mule && !serveFetch(mule->fd)) dropMule(mule);
  }
}

// One step of the fetch service; false when the mule's connection broke.
bool UsbShareServer::serveFetch(int fd) {
  FetchSlot request;
  {
    std::unique_lock lock(shareLock_);
    shareChanged_.wait_for(lock, milliseconds(kRequestWaitMs), [this] {
      return (slot_.pending && !slot_.done) || probeWanted_ || !running_.load();
    });
    if (!running_.load()) return false;
    if (!slot_.pending || slot_.done) {
      if (!std::exchange(probeWanted_, false)) return connectionHolds(fd);
      lock.unlock();
      return probeMule(fd);
    }
    request = slot_;
    slot_.done = false;
    slot_.pending = true;
  }
  if (!writeShareFrame(fd, UsbShareMessage::GetFile,
                       shareKeyAndPath(request.shareKey, request.path))) {
    finishFetch(request.id, false, "");
    return false;
  }
  // The answer is read whole even when the file cannot be made, so it is
  // never taken for the answer to a later request.
  std::string partial;
  const int out = request.localPath.empty() ? -1 : openPrivateBeside(request.localPath, partial);
  std::string error;
  if (out < 0 && !request.localPath.empty()) error = notKept(errno);
  bool received = false;
  const bool holds = receiveAnswer(fd, request, out, received, error);
  bool ok = false;
  if (out >= 0) {
    // Synced before the rename: a power cut leaves the old name or a whole file.
    ok = received && ::fsync(out) == 0;
    if (received && !ok && error.empty()) error = notKept(errno);
    ok = ::close(out) == 0 && ok && ::rename(partial.c_str(), request.localPath.c_str()) == 0;
    if (received && !ok && error.empty()) error = notKept(errno);
    if (!ok) ::unlink(partial.c_str());
  }
  if (ok) keepCacheWithinLimit(request.localPath);
  finishFetch(request.id, ok, holds || !error.empty() ? error : "mule disconnected");
  return holds;
}

// Reads the answer to `request` into `out`; false when the connection must
// go: it broke, or the mule answered for another key or path.
bool UsbShareServer::receiveAnswer(int fd, const FetchSlot& request, int out, bool& received,
                                   std::string& error) {
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  bool header = false;
  bool writing = out >= 0;
  uint64_t written = 0;
  std::string key, path;
  const auto answersRequest = [&] { return key == request.shareKey && path == request.path; };
  const auto wrongAnswer = [&] {
    error = kWrongAnswer;
    return false;
  };
  ShareReadLimits limits{&running_};
  limits.heard = &muleHeard_;
  while (readShareFrame(fd, type, payload, limits)) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    switch (UsbShareMessage(type)) {
      case UsbShareMessage::FileHeader:
        header = parseShareFileHeader(payload, key, path);
        if (!header) return true;
        if (!answersRequest()) return wrongAnswer();
        break;
      case UsbShareMessage::FileChunk:
        if (!header || !parseShareFileChunk(payload, data, length)) return true;
        written += length;
        if (writing && written > config_.cacheMaxBytes) error = tooLargeForCache(config_.cacheMaxBytes);
        if (writing && error.empty()) {
          if (const int failed = platform::writeAll(out, data, length); failed != 0) {
            error = notKept(failed);
          }
        }
        writing = writing && error.empty();
        break;
      case UsbShareMessage::FileEnd:
        if (!parseShareKeyAndPath(payload, key, path) || !answersRequest()) return wrongAnswer();
        received = header && writing;
        return true;
      case UsbShareMessage::Error:
        if (!parseShareText(payload, error) || error.empty()) error = "mule error";
        return true;
      default:
        return true;
    }
  }
  return false;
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
  slot_.error = ok || !error.empty() ? error : "the other computer did not send the track";
  slot_.done = true;
  shareChanged_.notify_all();
}

// Only the session that broke: a mule that paired again since keeps its new one.
void UsbShareServer::dropMule(const SocketPtr& socket) {
  {
    std::lock_guard lock(shareLock_);
    if (mule_ != socket) return;
    mule_.reset();
    muleDeviceId_.clear();
    muleName_.clear();
    if (slot_.pending && !slot_.done) {
      slot_.error = "mule disconnected";
      slot_.done = true;
    }
  }
  shareChanged_.notify_all();
  if (mixDisplay_ != nullptr) mixDisplay_->stop();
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
                         [this] { return mule_ != nullptr || !running_.load(); });
  return mule_ != nullptr;
}

bool UsbShareServer::waitForPairingMule(const std::string& deviceId, TimePoint deadline) {
  std::unique_lock lock(shareLock_);
  shareChanged_.wait_until(lock, deadline, [&] {
    return mule_ != nullptr || !running_.load() || !pairing_.contains(deviceId);
  });
  return mule_ != nullptr;
}

bool UsbShareServer::hasMule() const {
  std::lock_guard lock(shareLock_);
  return mule_ != nullptr;
}

bool UsbShareServer::waitForMixDisplay(int milliseconds) {
  const auto shown = [this] { return mixDisplay_ != nullptr && mixDisplay_->active(); };
  pollUntil([&] { return !running_.load() || shown(); }, milliseconds);
  return shown();
}

bool UsbShareServer::waitForRejections(uint64_t count, int milliseconds) {
  return pollUntil([&] { return rejected_.load() >= count; }, milliseconds);
}

}  // namespace zel
