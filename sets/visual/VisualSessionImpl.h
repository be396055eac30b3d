#pragma once

// The inside of a visual session: the state both roles share, the connection
// helpers they use, and the publisher's members. The tests reach the
// publisher's preparation through it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sets/SetVideoScheduler.h"
#include "sets/visual/VisualAnchor.h"
#include "sets/visual/VisualClock.h"
#include "sets/visual/VisualManifest.h"
#include "sets/visual/VisualMessages.h"
#include "sets/visual/VisualPacket.h"
#include "sets/visual/VisualSession.h"

namespace zel {

struct VisualSession::Impl {
  using Clock = std::chrono::steady_clock;
  using Deadline = Clock::time_point;
  // Digest text to the published copy's path.
  using AssetMap = std::map<std::string, std::string>;

  Impl();

  uint64_t cacheBudget = 4294967296;   // 4 GiB
  uint64_t safetyReserve = 268435456;  // 256 MiB
  std::string publishRoot;

  mutable std::mutex statusLock;
  VisualStatus status;  // (S)
  std::atomic<bool> stopping{false};
  std::thread worker;
  std::condition_variable wake;

  std::mutex socketLock;
  std::set<int> sockets;

  // Publisher, all (S).
  VisualAnchor transport;
  uint64_t transportRevision = 0;
  bool lastActive = false;
  std::string sessionId;
  std::string pairedReceiverId;
  std::string token;
  bool paired = false;

  // Receiver, all (S).
  VisualClock clock;
  VisualAnchor latestAnchor;
  bool anchorReceived = false;
  uint64_t connectionGeneration = 0;
  SetDocument verifiedSet;
  uint64_t verifiedGeneration = 0;
  bool mediaVerified = false;
  std::string receiverError;

  // Test seams: where connectTo really connects for an address, and a pause
  // in place of sleepUnlessStopped. Set before a role starts.
  std::function<std::pair<std::string, uint16_t>(const std::string&, uint16_t)> endpointFor;
  std::function<bool(int milliseconds)> pauseFor;

  // The host's thread.
  SetVideoScheduler scheduler;
  std::vector<VisualVideoEvent> events;
  uint64_t scheduledGeneration = 0;
  uint64_t scheduledEpoch = 0;
  double lastTickPosition = 0.0;
  bool positioned = false;

  SetVideoScheduler::Callbacks callbacks();

  // Connection helpers of both roles; each gives up when stopping is set.
  void registerSocket(int fd);
  void closeSocket(int fd);
  bool configureSocket(int fd);
  // Moves the bytes while they keep moving, and gives up at `giveUp` whatever.
  bool transfer(int fd, void* bytes, size_t count, bool sending, Deadline giveUp);
  bool waitReady(int fd, short events, Deadline deadline);
  bool readPacket(int fd, VisualPacket& packet, Deadline giveUp = Deadline::max());
  bool sendPacket(int fd, const VisualPacket& packet);
  int connectTo(const std::string& address, uint16_t port);
  bool sleepUnlessStopped(int milliseconds);
  void setStatusText(const std::string& text);

  // Publisher.
  void publisherMain(SetDocument set, std::string folder, uint16_t port, std::string code);
  bool preparePublication(const SetDocument& set, const std::string& folder,
                          const std::string& workFolder, VisualManifest& manifest, AssetMap& assets,
                          std::string& error);
  bool copyAndHash(const std::string& source, uint64_t expectedSize, std::string& digest,
                   const std::string* destination);
  bool checkFreeSpace(const std::string& folder, uint64_t size, std::string& error);
  void serveControl(int fd, const VisualManifest& manifest, const std::string& pairedToken);
  void serveMedia(int fd, const AssetMap& assets, const std::string& pairedToken);
  bool tokenStillValid(const std::string& pairedToken);
  bool stillPaired();

  // Receiver.
  void receiverMain(std::vector<std::string> addresses, uint16_t port, std::string code,
                    std::string cacheFolder);
  void cacheMain(VisualManifest manifest, std::string address, uint16_t port, VisualHello hello,
                 std::string cacheFolder, uint64_t generation);
  void pollReceiver();

  // The steady clock in seconds, the time base of every clock stamp and anchor.
  static double steadySeconds() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  }

 private:
  int openListener(uint16_t port);
  void acceptLoop(int listener, const VisualManifest& manifest, const AssetMap& assets,
                  const std::string& code);
  bool publishMedia(const SetDocument& set, const SetDocument::Media& media,
                    const std::string& workFolder, VisualManifest& manifest, AssetMap& assets,
                    std::map<std::string, std::string>& digestOfSource, uint64_t& copiedBytes,
                    std::string& error);
  void serveControlPackets(int fd, const VisualManifest& manifest);
  bool answerControlPacket(int fd, const VisualPacket& packet, const VisualManifest& manifest);
  bool sendAsset(int fd, const std::string& digest, const std::string& path,
                 const std::string& pairedToken);

  // The cache thread stops when this is cleared (its control connection ended).
  std::atomic<bool> cacheRunning{false};
  struct Pairing;
  bool pairWith(const std::string& address, uint16_t port, const VisualHello& hello,
                Pairing& pairing, std::string& lastError);
  void followPublisher(int fd);
  bool answerPublisherPacket(const VisualPacket& packet, std::vector<double>& pending);
  bool sendReceiverStatus(int fd);
  bool cacheAttempt(const VisualManifest& manifest, const std::string& address, uint16_t port,
                    const VisualHello& hello, const std::string& cacheFolder, uint64_t generation,
                    std::string& error);
  bool downloadAsset(int fd, const VisualAsset& asset, const std::string& folder,
                     std::string& error);
  bool stillCaching() const { return !stopping.load() && cacheRunning.load(); }
  void setStatusForGeneration(uint64_t generation, const std::string& text, bool asError);
};

}  // namespace zel
