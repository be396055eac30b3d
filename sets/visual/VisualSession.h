#pragma once

// The engine object through which a host runs the visual link, as the
// publisher of a set's video lane or as the receiver that shows it on a
// second machine: one role at a time. It owns its threads and sockets; the
// host drives it from one thread (poll, video events, primed reports) and may
// read its status from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sets/SetDocument.h"

namespace zel {

enum class VisualMode : uint8_t { Off = 0, Publisher = 1, Receiver = 2 };

inline constexpr uint16_t kVisualDefaultPort = 18002;

struct VisualStatus {
  VisualMode mode = VisualMode::Off;
  bool connected = false;
  bool ready = false;
  bool holding = false;
  uint16_t port = kVisualDefaultPort;
  std::string code;
  std::vector<std::string> addresses;
  std::string text = "Visual output is off.";
  uint64_t assetsVerified = 0;
  uint64_t assetsTotal = 0;
  double positionSeconds = 0.0;
  double durationSeconds = 0.0;
  double clockUncertaintyMs = 0.0;
  std::string setName;
};

// One video intent for the host, as the bridge's own video intents.
struct VisualVideoEvent {
  enum Kind : uint8_t { Load = 0, Stop = 1, Play = 2, Output = 3 };
  uint8_t kind = Load;
  int32_t lane = 0;
  std::string requestId;  // "lan/" + the scheduler's request id
  std::string path;
  double sourceSeconds = 0.0;
  double sourceOutSeconds = 0.0;
  double rate = 0.0;
  int32_t outputLane = -1;  // output: the lane to show, -1 none, -2 hold the last image
};

class VisualSession {
 public:
  struct Impl;

  VisualSession();
  ~VisualSession();
  VisualSession(const VisualSession&) = delete;
  VisualSession& operator=(const VisualSession&) = delete;

  // Ends either role; safe at any time and more than once.
  void stop();

  // Copies the set's one video lane's media and listens on `port` (0: any
  // free port). An empty code becomes eight random digits.
  bool startPublisher(const SetDocument& set, const std::string& folder, uint16_t port,
                      const std::string& code, std::string& error);
  // Finds the publisher among 1-8 IPv4 addresses ("a,b,c"), keeps verified
  // media in `cacheFolder` and follows its clock until stopped.
  bool startReceiver(const std::string& addresses, uint16_t port, const std::string& code,
                     const std::string& cacheFolder, std::string& error);
  void publishTransport(bool active, bool playing, bool buffering, bool stopping,
                        uint64_t masterFrame, double positionSeconds, double sampleRate);

  // The host's thread only.
  void poll();
  std::vector<VisualVideoEvent> takeVideoEvents();
  void videoPrimed(int32_t lane, const std::string& requestId, bool ok, const std::string& error);
  void videoFailed(int32_t lane, const std::string& requestId, const std::string& error);
  void setVideoOffsetSeconds(double seconds);

  // Taken only while off.
  void setPublishRoot(const std::string& folder);

  // Any thread.
  VisualStatus status() const;
  bool isPublisher() const;
  bool isReceiver() const;

  Impl& impl() { return *impl_; }

 private:
  // Ends the running role and gives the status of a new one; `underLock`
  // sets the role's own fields under the status lock.
  void beginRole(VisualMode mode, uint16_t port, const std::string& code, const char* text,
                 const std::function<void(Impl&)>& underLock);

  std::unique_ptr<Impl> impl_;
};

// This machine's IPv4 addresses but 127.0.0.1, sorted, each once.
std::vector<std::string> localIpv4Addresses();

}  // namespace zel
