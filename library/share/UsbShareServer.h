#pragma once

// The engine's end of the track share: listens for one mule at a time, checks
// its pairing code and identity, takes its stick catalogue and fetches stick
// files for the track loader, one at a time, into local cache files. A host
// that starts it installs `fetchToCache` as the loader's share fetch hook.
//
// Threads: the listener thread only accepts; each new connection's hello is
// read on a thread of its own, with a deadline, so a silent peer delays no
// one; the service thread runs the fetches over the mule's socket. Callers of
// fetch and the accessors may be on any thread. One mule at a time, but a
// hung one never keeps another out: asked to answer when another mule says
// hello, a mule that sends nothing within a few seconds gives way.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/StickStaging.h"
#include "library/share/ShareMixDisplay.h"
#include "library/share/UsbShareWire.h"
#include "platform/net/HelloReaders.h"
#include "platform/net/PairingThrottle.h"

namespace zel {

struct UsbShareConfig {
  uint16_t port = kUsbSharePort;
  std::string pairingCode;  // must not be empty
  std::string deviceId;     // empty: no same-device check
  std::string name;
  // The share cache's limit for one file and for its folder.
  uint64_t cacheMaxBytes = kStickCacheMaxBytes;
  // A long key a mule may send in the code's place: admitted past every
  // guessing lock. Empty: only the code admits.
  std::string pairingKey = {};
};

// What one peer may hold; tests make them small.
struct UsbShareLimits {
  size_t mostUnpaired = 8;            // connections whose hello is still awaited
  size_t mostUnpairedPerAddress = 2;  // of them, from one address
  size_t mostCatalogueEntries = 64;
  size_t mostCatalogueBytes = size_t(128) << 20;  // the entries' data together
  // Guessing the code: five wrong codes from an address in a minute lock it
  // until a minute after the last; twenty a minute from all addresses lock everyone.
  PairingThrottle::Limits pairing{std::chrono::seconds(0), 5, std::chrono::seconds(60),
                                  std::chrono::seconds(60), 20, 1024};
};

// 1 to 1024 bytes, no ".." anywhere, starting with '/' or '\'.
bool isSafeSharePath(const std::string& path);

class UsbShareServer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;

  // The clock times the pairing throttle; the steady clock when none is given.
  explicit UsbShareServer(Clock clock = {}, UsbShareLimits limits = {});
  ~UsbShareServer();
  UsbShareServer(const UsbShareServer&) = delete;
  UsbShareServer& operator=(const UsbShareServer&) = delete;

  // Before start: who serves mix display connections (none: each is refused as busy).
  void setMixDisplay(ShareMixDisplay* display) { mixDisplay_ = display; }
  bool start(const UsbShareConfig& config);
  void stop();

  // Any thread: one stick file to `localPath`, which appears whole or not at all.
  bool fetch(const std::string& shareKey, const std::string& path, const std::string& localPath,
             std::string& error);
  // The loader's fetch hook: the share cache first, then a fetch.
  bool fetchToCache(const std::string& shareSource, const std::string& shareKey,
                    const std::string& path, std::string& localPath, std::string& error);

  std::string muleDeviceId() const;
  std::string muleName() const;
  std::vector<StickCatalogueEntry> takeCatalogue();
  bool waitForMule(int milliseconds);
  bool waitForMixDisplay(int milliseconds);
  bool waitForRejections(uint64_t count, int milliseconds);
  uint64_t rejectedCount() const { return rejected_.load(); }
  // The port listened on (the system's choice when started with 0).
  uint16_t port() const { return boundPort_.load(); }
  // The guessing locks in force, the ceiling over every address first; a
  // start with a new code or key ends them.
  std::vector<PairingThrottle::Lock> pairingLocks() const;

 private:
  // A socket closed when its last holder lets go; `fd` is taken by a handover.
  struct Socket {
    explicit Socket(int descriptor) : fd(descriptor) {}
    ~Socket();
    std::atomic<int> fd;
  };
  using SocketPtr = std::shared_ptr<Socket>;
  // One posted fetch; `id` tells a late transfer from the request now posted.
  struct FetchSlot {
    uint64_t id = 0;
    bool pending = false;
    bool done = true;
    bool ok = false;
    std::string shareKey;
    std::string path;
    std::string localPath;
    std::string error;
  };

  void listenLoop();
  void admit(HelloReaders& arrivals, int fd, uint32_t peer);
  void serviceLoop();
  bool handleHello(const SocketPtr& socket, uint32_t peer, TimePoint deadline,
                   const HelloReaders::Heard& heard);
  bool admitsCode(const ShareHello& hello, uint32_t peer);
  bool muleAnswers();
  bool probeMule(int fd);
  bool refuse(int fd, uint8_t reason);
  bool readCatalogue(int fd, std::vector<StickCatalogueEntry>& catalogue);
  bool takeMule(const SocketPtr& socket, const ShareHello& hello,
                std::vector<StickCatalogueEntry>&& catalogue);
  bool serveFetch(int fd);
  bool receiveAnswer(int fd, const FetchSlot& request, int out, bool& received, std::string& error);
  void finishFetch(uint64_t id, bool ok, const std::string& error);
  void keepCacheWithinLimit(const std::string& fetched) const;
  void dropMule(const SocketPtr& socket);
  bool attachMixDisplay(const SocketPtr& socket, const ShareHello& hello, TimePoint deadline);
  bool waitForPairingMule(const std::string& deviceId, TimePoint deadline);
  void notePairing(const std::string& deviceId, int change);
  bool hasMule() const;

  Clock clock_;
  UsbShareLimits limits_;
  UsbShareConfig config_;
  int listener_ = -1;
  std::thread listenerThread_;
  std::thread serviceThread_;
  std::atomic<bool> running_{false};
  std::atomic<uint16_t> boundPort_{0};

  std::atomic<uint64_t> rejected_{0};

  // A hello socket is handed to the mix display, or shut down by stop, never both.
  std::mutex handoverLock_;

  mutable std::mutex throttleLock_;
  PairingThrottle throttle_;

  mutable std::mutex shareLock_;
  std::condition_variable shareChanged_;
  SocketPtr mule_;
  std::string muleDeviceId_;
  std::map<std::string, int> pairing_;
  std::string muleName_;
  std::vector<StickCatalogueEntry> catalogue_;
  FetchSlot slot_;
  uint64_t nextFetchId_ = 1;
  bool probeWanted_ = false;            // another mule asks whether this one still answers
  std::atomic<uint64_t> muleHeard_{0};  // bytes from mules so far

  ShareMixDisplay* mixDisplay_ = nullptr;
};

}  // namespace zel
