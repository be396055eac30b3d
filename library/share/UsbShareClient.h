#pragma once

// The mule's end of the track share: on the machine that holds the rekordbox
// stick it connects to the engine, publishes the stick catalogue and serves
// the engine's file requests on its own thread, a file streamed in chunks.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/share/ShareMixDisplay.h"
#include "library/share/UsbShareWire.h"

namespace zel {

struct UsbShareClientConfig {
  std::string engineAddress;  // IPv4 addresses separated by commas, or "localhost"
  uint16_t port = kUsbSharePort;
  std::string pairingCode;
  std::string deviceId;
  std::string name;
};

// Takes the pieces of a file in order; false stops the reading.
using ShareChunkSink = std::function<bool(const uint8_t* bytes, size_t length)>;

class UsbShareClient {
 public:
  // (shareKey, path, sink, error) -> bool; runs on the serve thread.
  using StickReader = std::function<bool(const std::string& shareKey, const std::string& path,
                                         const ShareChunkSink& sink, std::string& error)>;

  UsbShareClient() = default;
  ~UsbShareClient();
  UsbShareClient(const UsbShareClient&) = delete;
  UsbShareClient& operator=(const UsbShareClient&) = delete;

  bool connect(const UsbShareClientConfig& config,
               const std::vector<StickCatalogueEntry>& catalogue);
  void disconnect();
  std::string lastError() const;
  void setLastError(const std::string& error);
  bool connected() const { return connected_.load(); }
  // The address that answered.
  const std::string& engineAddress() const { return config_.engineAddress; }

  // Set by the host before connecting.
  StickReader stickReader;

  // Before connecting: a mix display that closes when the share does.
  void setMixDisplay(ShareMixDisplay* display) { mixDisplay_ = display; }
  // A second connection to the engine that answered, admitted as a mix
  // display; -1 with the last error set otherwise.
  int openMixDisplaySocket();

 private:
  bool fail(int& fd, const std::string& error);
  bool publishCatalogue(const std::vector<StickCatalogueEntry>& catalogue);
  void serveLoop();
  void serveFile(const std::vector<uint8_t>& request);

  UsbShareClientConfig config_;
  int socket_ = -1;
  std::thread serveThread_;
  std::atomic<bool> serving_{false};
  std::atomic<bool> connected_{false};
  mutable std::mutex errorLock_;
  std::string lastError_;
  ShareMixDisplay* mixDisplay_ = nullptr;
};

// A connected socket to one engine address ("" and "localhost" mean
// 127.0.0.1) within 2 s, or -1.
int connectShareHost(const std::string& address, uint16_t port);

// Reads a stick file for the share: the path is taken under `stickRoot`
// (links resolved) and served only when it stays inside it and is a regular
// file. An analysis file ending ".EXT" goes out as one copy without its
// waveform sections; anything else in 256 KiB pieces.
bool readStickFileForShare(const std::string& stickRoot, const std::string& path,
                           const ShareChunkSink& sink, std::string& error);

}  // namespace zel
