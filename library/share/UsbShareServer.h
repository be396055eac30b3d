#pragma once

// The engine's end of the track share: listens for one mule at a time, checks
// its pairing code and identity, takes its stick catalogue and fetches stick
// files for the track loader, one at a time, into local cache files. A host
// that starts it installs `fetchToCache` as the loader's share fetch hook.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/StickStaging.h"
#include "library/share/ShareMixDisplay.h"
#include "library/share/UsbShareWire.h"

namespace zel {

struct UsbShareConfig {
  uint16_t port = kUsbSharePort;
  std::string pairingCode;  // must not be empty
  std::string deviceId;     // empty: no same-device check
  std::string name;
  // The share cache's limit for one file and for its folder.
  uint64_t cacheMaxBytes = kStickCacheMaxBytes;
};

// 1 to 1024 bytes, no ".." anywhere, starting with '/' or '\'.
bool isSafeSharePath(const std::string& path);

class UsbShareServer {
 public:
  UsbShareServer() = default;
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

 private:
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
  struct Guesses {
    int refusals = 0;
    std::chrono::steady_clock::time_point windowStart;
    std::chrono::steady_clock::time_point lockedUntil;
  };

  void listenLoop();
  void acceptConnection(int fd, uint32_t peer);
  bool handleHello(int fd, uint32_t peer);
  bool refuse(int fd, uint8_t reason, uint32_t peer);
  bool lockedOut(uint32_t peer);
  bool readCatalogue(int fd, std::vector<StickCatalogueEntry>& catalogue);
  bool serveFetch();
  bool receiveFile(const FetchSlot& request, int out);
  void finishFetch(uint64_t id, bool ok, const std::string& error);
  void keepCacheWithinLimit(const std::string& fetched) const;
  void dropMule();
  bool attachMixDisplay(int fd, const ShareHello& hello, uint32_t peer);

  UsbShareConfig config_;
  int listener_ = -1;
  std::thread listenerThread_;
  std::atomic<bool> running_{false};
  std::atomic<uint16_t> boundPort_{0};

  int mule_ = -1;  // the listener thread's
  std::atomic<bool> connected_{false};
  std::atomic<uint64_t> rejected_{0};

  mutable std::mutex shareLock_;
  std::condition_variable shareChanged_;
  std::string muleDeviceId_;
  std::string muleName_;
  std::vector<StickCatalogueEntry> catalogue_;
  FetchSlot slot_;
  uint64_t nextFetchId_ = 1;

  std::map<uint32_t, Guesses> guesses_;  // the listener thread's
  ShareMixDisplay* mixDisplay_ = nullptr;
};

}  // namespace zel
