/*
 * Carries the parts of a visual session that do not depend on its role: starting and stopping,
 * socket transfers that can be interrupted, and the queue of video events for the host. A worker
 * thread does the networking and shares the status under statusLock, while the scheduler and the
 * event queue have no lock and rely on the host making its calls one at a time. The scheduler's
 * callbacks fill the queue during poll(), takeVideoEvents() empties it, and the host reports back
 * through videoPrimed() and videoFailed(). A role begins by stopping the previous one, which joins
 * its worker before any state is reset.
 */
#include "sets/visual/VisualSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/net/Sockets.h"
#include "sets/visual/VisualSessionImpl.h"

namespace zel {
namespace {

// A transfer gives up when no byte has moved for this long, however long
// the whole packet takes: a slow network is not a dead one.
constexpr auto kStallTime = std::chrono::seconds(2);
// Waits are cut into slices of this length so that stopping is noticed within about 25 ms.
constexpr auto kLongestPollSlice = std::chrono::milliseconds(25);
// Applies to each address, so a round of eight silent ones spends about 1.6 seconds connecting.
constexpr int kConnectMs = 200;
constexpr char kLanPrefix[] = "lan/";

VisualStatus offStatus() {
  return VisualStatus{};
}

bool isLanRequest(const std::string& requestId) {
  return requestId.rfind(kLanPrefix, 0) == 0;
}

// EINTR is included: an interrupted call is simply tried again.
bool wouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

VisualSession::Impl::Impl() {
  SetVideoScheduler::Policy& policy = scheduler.policy();
  policy.prerollSeconds = 5.0;
  policy.offsetSeconds = 0.0;
  policy.holdOnStop = true;
  policy.maxLanes = 1;
}

// Turns scheduler decisions into queued events instead of acting on them. The hooks capture this,
// so they must not outlive the Impl.
SetVideoScheduler::Callbacks VisualSession::Impl::callbacks() {
  SetVideoScheduler::Callbacks hooks;
  // Returning true only means the request was queued; the outcome comes back later through
  // videoPrimed() or videoFailed().
  hooks.load = [this](int32_t lane, const std::string& requestId, const std::string& path,
                      double sourceSeconds, double sourceOutSeconds) {
    VisualVideoEvent event;
    event.kind = VisualVideoEvent::Load;
    event.lane = lane;
    event.requestId = kLanPrefix + requestId;
    event.path = path;
    event.sourceSeconds = sourceSeconds;
    event.sourceOutSeconds = sourceOutSeconds;
    events.push_back(std::move(event));
    return true;
  };
  hooks.stop = [this](int32_t lane, const std::string& requestId) {
    VisualVideoEvent event;
    event.kind = VisualVideoEvent::Stop;
    event.lane = lane;
    event.requestId = kLanPrefix + requestId;
    events.push_back(std::move(event));
  };
  hooks.play = [this](int32_t lane, const std::string& requestId, double sourceSeconds,
                      double rate) {
    VisualVideoEvent event;
    event.kind = VisualVideoEvent::Play;
    event.lane = lane;
    event.requestId = kLanPrefix + requestId;
    event.sourceSeconds = sourceSeconds;
    event.rate = rate;
    events.push_back(std::move(event));
  };
  hooks.output = [this](int32_t lane) {
    VisualVideoEvent event;
    event.kind = VisualVideoEvent::Output;
    event.outputLane = lane;
    events.push_back(std::move(event));
  };
  return hooks;
}

void VisualSession::Impl::registerSocket(int fd) {
  std::lock_guard lock(socketLock);
  sockets.insert(fd);
}

void VisualSession::Impl::closeSocket(int fd) {
  if (fd < 0) return;
  {
    // Taken out of the set before the close: the system may reuse the number at once, and stop()
    // would then shut down an unrelated socket.
    std::lock_guard lock(socketLock);
    sockets.erase(fd);
  }
  ::close(fd);
}

// Linux has no per-socket "no SIGPIPE" option: every send passes MSG_NOSIGNAL.
bool VisualSession::Impl::configureSocket(int fd) {
  const int on = 1;
  const timeval limit{0, 250000};
  return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 &&
         setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
         setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0 && setNonBlocking(fd);
}

bool VisualSession::Impl::waitReady(int fd, short wanted, Deadline deadline) {
  while (!stopping.load()) {
    // Rounded up, so 0.4 ms left still waits 1 ms instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    const auto slice = std::clamp(left, std::chrono::milliseconds(1), kLongestPollSlice);
    pollfd entry{fd, wanted, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(slice.count()));
    // Hang-ups and socket errors count as ready too; the send or recv that follows reports them.
    if (ready > 0) return (entry.revents & POLLNVAL) == 0;
    if (ready < 0 && !wouldBlock(errno)) return false;
  }
  return false;
}

// Moves exactly count bytes or fails. The stall limit starts anew with each byte that moves, but
// never passes giveUp, and a count of 0 succeeds at once. When sending, bytes is only read.
bool VisualSession::Impl::transfer(int fd, void* bytes, size_t count, bool sending,
                                   Deadline giveUp) {
  auto* at = static_cast<uint8_t*>(bytes);
  size_t moved = 0;
  Deadline stalled = std::min(Clock::now() + kStallTime, giveUp);
  while (moved < count) {
    if (!waitReady(fd, sending ? POLLOUT : POLLIN, stalled)) return false;
    const ssize_t n = sending ? ::send(fd, at + moved, count - moved, MSG_NOSIGNAL)
                              : ::recv(fd, at + moved, count - moved, 0);
    if (n > 0) {
      moved += static_cast<size_t>(n);
      stalled = std::min(Clock::now() + kStallTime, giveUp);
    } else if (n == 0 && !sending) {
      return false;  // the peer closed
    } else if (n < 0 && !wouldBlock(errno)) {
      return false;
    }
  }
  return true;
}

bool VisualSession::Impl::readPacket(int fd, VisualPacket& packet, Deadline deadline) {
  uint8_t header[kVisualHeaderBytes];
  uint16_t type = 0;
  uint32_t length = 0;
  // One deadline covers header and payload together, and the length is used for the allocation
  // only after the header has been accepted. packet is left untouched on failure.
  if (!transfer(fd, header, sizeof header, false, deadline) ||
      !decodeVisualHeader(header, sizeof header, type, length)) {
    return false;
  }
  std::vector<uint8_t> payload(length);
  if (!transfer(fd, payload.data(), payload.size(), false, deadline)) return false;
  packet.type = type;
  packet.payload = std::move(payload);
  return true;
}

bool VisualSession::Impl::sendPacket(int fd, const VisualPacket& packet) {
  std::vector<uint8_t> bytes;
  if (!encodeVisualPacket(packet, bytes)) return false;
  return transfer(fd, bytes.data(), bytes.size(), true, Deadline::max());
}

int VisualSession::Impl::connectTo(const std::string& address, uint16_t port) {
  const auto [host, hostPort] = endpointFor ? endpointFor(address, port) : std::pair{address, port};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(hostPort);
  // Accepts numeric IPv4 only; a host name fails here without a lookup.
  if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Registered before stopping is checked. If stop() has already gone through the set, the flag
  // was raised earlier and is seen below; otherwise stop() finds the socket there.
  registerSocket(fd);
  if (stopping.load() ||
      !connectWithTimeout(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to, kConnectMs) ||
      !configureSocket(fd)) {
    closeSocket(fd);
    return -1;
  }
  return fd;
}

// True when the full pause has passed, false when stopping. It takes statusLock, so the caller
// must not hold it.
bool VisualSession::Impl::sleepUnlessStopped(int milliseconds) {
  if (pauseFor) return pauseFor(milliseconds) && !stopping.load();
  std::unique_lock lock(statusLock);
  return !wake.wait_for(lock, std::chrono::milliseconds(milliseconds),
                        [this] { return stopping.load(); });
}

void VisualSession::Impl::setStatusText(const std::string& text) {
  std::lock_guard lock(statusLock);
  status.text = text;
}

VisualSession::VisualSession() : impl_(std::make_unique<Impl>()) {}

VisualSession::~VisualSession() {
  stop();
}

// Can be called repeatedly and with no role running. The order matters: raise the flag, wake
// sleepers, shut down sockets, join the worker, and only then reset what it was using.
void VisualSession::stop() {
  Impl& d = *impl_;
  {
    // Set under the mutex the sleepers wait with; otherwise the wake-up could fall between their
    // check and their wait and be lost.
    std::lock_guard lock(d.statusLock);
    d.stopping = true;
  }
  d.wake.notify_all();
  {
    std::lock_guard lock(d.socketLock);
    // Shutdown makes blocked transfers return while the descriptors stay open; closing them is
    // left to the threads that own them.
    for (const int fd : d.sockets) ::shutdown(fd, SHUT_RDWR);
  }
  if (d.worker.joinable()) d.worker.join();
  // Safe to touch the scheduler from here only in the host's own sequence of calls. Events queued
  // by this stop remain for the next takeVideoEvents().
  if (d.scheduler.active()) d.scheduler.stop(d.callbacks());
  {
    std::lock_guard lock(d.statusLock);
    d.status = offStatus();
    d.paired = false;
    d.anchorReceived = false;
    d.mediaVerified = false;
  }
  d.scheduledGeneration = 0;
  d.scheduledEpoch = 0;
  d.positioned = false;
}

// underLock runs with statusLock held and must not take it again. The caller starts its worker
// after this returns.
void VisualSession::beginRole(VisualMode mode, uint16_t port, const std::string& code,
                              const char* text, const std::function<void(Impl&)>& underLock) {
  stop();
  Impl& d = *impl_;
  d.stopping = false;
  std::lock_guard lock(d.statusLock);
  d.status = VisualStatus{};
  d.status.mode = mode;
  d.status.port = port;
  d.status.code = code;
  d.status.text = text;
  underLock(d);
}

void VisualSession::poll() {
  if (isReceiver()) impl_->pollReceiver();
}

std::vector<VisualVideoEvent> VisualSession::takeVideoEvents() {
  std::vector<VisualVideoEvent> taken;
  taken.swap(impl_->events);
  return taken;
}

void VisualSession::videoPrimed(int32_t lane, const std::string& requestId, bool ok,
                                const std::string& error) {
  // Ids without the prefix belong to other video users and are ignored; "lan/7" reaches the
  // scheduler as "7".
  if (!isLanRequest(requestId)) return;
  impl_->scheduler.onPrimed(lane, requestId.substr(sizeof kLanPrefix - 1), ok, error);
}

void VisualSession::videoFailed(int32_t lane, const std::string& requestId,
                                const std::string& error) {
  if (!isLanRequest(requestId)) return;
  impl_->scheduler.onFailed(lane, requestId.substr(sizeof kLanPrefix - 1), error,
                            impl_->callbacks());
}

void VisualSession::setVideoOffsetSeconds(double seconds) {
  if (!std::isfinite(seconds)) return;
  impl_->scheduler.policy().offsetSeconds = std::clamp(seconds, -1.0, 1.0);
}

void VisualSession::setPublishRoot(const std::string& folder) {
  std::lock_guard lock(impl_->statusLock);
  // Ignored while a role is active, so the folder cannot change under a running session.
  if (impl_->status.mode == VisualMode::Off) impl_->publishRoot = folder;
}

VisualStatus VisualSession::status() const {
  std::lock_guard lock(impl_->statusLock);
  return impl_->status;
}

bool VisualSession::isPublisher() const {
  std::lock_guard lock(impl_->statusLock);
  return impl_->status.mode == VisualMode::Publisher;
}

bool VisualSession::isReceiver() const {
  std::lock_guard lock(impl_->statusLock);
  return impl_->status.mode == VisualMode::Receiver;
}

}  // namespace zel
