#include "link/LinkServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "link/HttpRequest.h"
#include "link/LinkHostCheck.h"
#include "link/LinkJson.h"
#include "link/LinkReaders.h"
#include "link/LinkServerSurface.h"
#include "link/LinkWaveFrame.h"
#include "link/LinkWriters.h"
#include "link/WebSocketFrames.h"
#include "platform/net/BusiestAddress.h"
#include "platform/net/PairingKey.h"
#include "platform/net/Sockets.h"

namespace zel {

namespace {

using std::chrono::milliseconds;

constexpr int kListenBacklog = 8;
constexpr size_t kReceiveChunk = 4096;
// A peer that never stops sending cannot hold the loop: at most this many reads a pass.
constexpr int kMaxReadsPerPass = 64;
constexpr auto kMaxPollWait = milliseconds(50);
// Pieces of the outgoing bytes handed to one send.
constexpr int kSendPieces = 16;
constexpr std::string_view kForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string pageReply(const std::string& body) {
  std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
      "Content-Length: ";
  writeLinkInteger(reply, static_cast<long long>(body.size()));
  reply += "\r\nConnection: close\r\n\r\n";
  reply += body;
  return reply;
}

int openListener(int port, int& boundPort) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof(address);
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(fd, kListenBacklog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || !setNonBlocking(fd)) {
    close(fd);
    return -1;
  }
  boundPort = ntohs(address.sin_port);
  return fd;
}

}  // namespace

LinkServer::LinkServer(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

LinkServer::~LinkServer() {
  stop();
  if (wakeFd_ >= 0) close(wakeFd_);
}

bool LinkServer::start(const LinkConfig& config, PageProvider page) {
  stop();
  if (config.pairingCode != config_.pairingCode || config.pairingKey != config_.pairingKey) {
    // Guesses at the old code tell nothing about the new one.
    const std::lock_guard lock(throttleMutex_);
    throttle_.clear();
    rejected_ = 0;
  }
  rememberExpired(config);
  config_ = config;
  page_ = std::move(page);
  intentCount_ = 0;
  if (config.port < 0 || config.port > 65535) return false;
  int boundPort = 0;
  listenFd_ = openListener(config.port, boundPort);
  if (listenFd_ < 0) return false;
  boundPort_ = boundPort;
  running_ = true;
  thread_ = std::thread(&LinkServer::serveLoop, this);
  return true;
}

void LinkServer::stop() {
  if (running_.exchange(false)) {
    thread_.join();
    closeAll();
    const std::lock_guard lock(browseMutex_);
    browseActions_.clear();
  }
  if (listenFd_ >= 0) {
    close(listenFd_);
    listenFd_ = -1;
  }
}

void LinkServer::closeAll() {
  for (const auto& surface : surfaces_) close(surface->fd);
  surfaces_.clear();
  pendingHellos_.clear();
  surfaceCount_ = 0;
}

bool LinkServer::setIntentSink(IntentSink sink) {
  if (running_) return false;
  sink_ = std::move(sink);
  return true;
}

bool LinkServer::setCueLeaseSink(CueLeaseSink sink) {
  if (running_) return false;
  cueLeaseSink_ = std::move(sink);
  return true;
}

bool LinkServer::setJogLeaseSink(JogLeaseSink sink) {
  if (running_) return false;
  jogLeaseSink_ = std::move(sink);
  return true;
}

bool LinkServer::setTempoDiagnosticSink(TempoDiagnosticSink sink) {
  if (running_) return false;
  tempoDiagnosticSink_ = std::move(sink);
  return true;
}

bool LinkServer::setTempoControlSinks(TempoControlSink controlSink, TempoControlCancel cancel) {
  if (running_ || static_cast<bool>(controlSink) != static_cast<bool>(cancel)) return false;
  tempoControlSink_ = std::move(controlSink);
  tempoControlCancel_ = std::move(cancel);
  return true;
}

void LinkServer::publishState(const EngineSnapshot& snapshot, int visibleDecks,
                              const std::string& sessionName, const LinkDeckInfo* info,
                              int infoCount, double sampleRate, int focusDeck,
                              int64_t occupiedMask) {
  const std::string text = writeLinkState(snapshot, visibleDecks, sessionName, info, infoCount,
                                          sampleRate, focusDeck, occupiedMask);
  auto state = std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end());
  const TimePoint now = clock_();
  {
    const std::lock_guard lock(stateMutex_);
    if (pendingState_ && *pendingState_ == *state) return;
    pendingState_ = std::move(state);
    pendingStateAt_ = now;
    statesPublished_.fetch_add(1, std::memory_order_relaxed);
  }
  wake();
}

void LinkServer::publishWaveform(int deck, int trackId, int kind, const WaveformColumn* columns,
                                 size_t count, double columnsPerSecond) {
  if (deck < 0 || deck >= EngineSnapshot::kDeckCount || kind < 0 || kind > 1) return;
  auto frame = std::make_shared<const std::vector<uint8_t>>(
      encodeLinkWaveFrame(deck, trackId, kind, columns, count, columnsPerSecond));
  {
    const std::lock_guard lock(waveMutex_);
    deckWaves_[deck][kind] = std::move(frame);
    ++waveGeneration_[deck][kind];
    wavesPublished_.fetch_add(1, std::memory_order_relaxed);
  }
  wake();
}

void LinkServer::publishBrowse(const LinkBrowse& browse) {
  std::string text = writeLinkBrowse(browse);
  {
    const std::lock_guard lock(browseMutex_);
    if (text == pendingBrowse_) return;
    pendingBrowse_.swap(text);
    ++browseGeneration_;
  }
  wake();
}

// Any thread. A write refused because the counter is full loses nothing:
// the wake it asks for is already due.
void LinkServer::wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof(one));
}

void LinkServer::drainWake() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t taken = read(wakeFd_, &count, sizeof(count));
}

std::vector<LinkBrowseAction> LinkServer::takeBrowseActions() {
  const std::lock_guard lock(browseMutex_);
  return std::exchange(browseActions_, {});
}

std::vector<LinkIntent> LinkServer::takeIntents() {
  const std::lock_guard lock(intentMutex_);
  return std::exchange(intents_, {});
}

std::string LinkServer::pairedMessage() const {
  std::string out = R"({"t":"paired")";
  if (cueLeaseSink_) out += R"(,"cueLease":1)";
  if (jogLeaseSink_) out += R"(,"jogLease":1)";
  if (tempoControlSink_ && tempoControlCancel_) out += R"(,"tempoControl":1)";
  out += '}';
  return out;
}

// ---- Serve loop -------------------------------------------------------------

void LinkServer::serveLoop() {
  const int rate = config_.updatesPerSecond;
  stateInterval_ = milliseconds(rate < 1 ? 33 : 1000 / rate);
  nextStateTime_ = clock_();
  while (running_) {
    const auto untilState = stateWanted() ? std::chrono::nanoseconds(nextStateTime_ - clock_())
                                          : std::chrono::nanoseconds(kMaxPollWait);
    if (pollSockets(untilState)) acceptConnections();
    if (const TimePoint now = clock_(); now >= nextStateTime_) {
      advanceStateTime(now, queueState());
    }
    queueBrowse();
    queueWaveforms();
    checkPendingHellos();
    for (const auto& surface : surfaces_) {
      expireLeases(*surface);
      serviceSurface(*surface);
      checkTimeouts(*surface);
      if (surface->closing) closeLeases(*surface, "closing");
    }
    removeFinishedSurfaces();
    surfaceCount_ = static_cast<int32_t>(surfaces_.size());
  }
  sayGoodbye();
  for (const auto& surface : surfaces_) closeLeases(*surface, "shutdown");
}

// Every open WebSocket hears that the server goes away, and nothing unread
// is left behind to turn the close into a reset that would lose it.
void LinkServer::sayGoodbye() {
  for (const auto& surface : surfaces_) {
    if (surface->upgraded && !surface->closeSent) queueClose(*surface, kWebSocketGoingAway);
    if (!surface->peerGone) flush(*surface);
    if (!surface->peerGone && surface->outgoing.empty()) shutdown(surface->fd, SHUT_WR);
    drain(*surface);
  }
}

// A state published after its time is counted from its publishing, so the
// thread's own delay in waking for it cannot make the next publish early,
// which would cost a second wake for it.
void LinkServer::advanceStateTime(TimePoint now, bool taken) {
  nextStateTime_ = (taken ? std::max(nextStateTime_, stateAt_) : now) + stateInterval_;
}

// Waits to the nanosecond: a wait cut to whole milliseconds would spin
// through the last one before every state interval.
bool LinkServer::pollSockets(std::chrono::nanoseconds untilState) {
  std::vector<pollfd>& entries = pollEntries_;
  entries.clear();
  entries.push_back({listenFd_, POLLIN, 0});
  entries.push_back({wakeFd_, POLLIN, 0});
  for (const auto& surface : surfaces_) {
    // A closing surface still reads: its input is drained until the peer closes.
    short events = surface->peerGone ? 0 : POLLIN;
    if (!surface->outgoing.empty()) events |= POLLOUT;
    entries.push_back({surface->fd, events, 0});
  }
  const auto wait =
      std::clamp(untilState, std::chrono::nanoseconds(0), std::chrono::nanoseconds(kMaxPollWait));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
  const timespec timeout{static_cast<time_t>(seconds.count()),
                         static_cast<long>((wait - seconds).count())};
  if (ppoll(entries.data(), entries.size(), &timeout, nullptr) < 0) {
    entries.assign(entries.size(), pollfd{-1, 0, POLLIN});  // an interrupted wait: look at all
  }
  if (entries[1].revents != 0) drainWake();
  for (size_t i = 0; i < surfaces_.size(); ++i) {
    surfaces_[i]->readable = entries[i + 2].revents != 0;
  }
  return entries[0].revents != 0;
}

void LinkServer::acceptConnections() {
  while (true) {
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    const uint32_t address = ntohl(peer.sin_addr.s_addr);
    makeRoomFor(address);
    const int one = 1;
    setNonBlocking(fd);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    auto surface = std::make_unique<Surface>();
    surface->fd = fd;
    surface->address = address;
    surface->acceptedAt = clock_();
    surface->lastHeard = surface->acceptedAt;
    surfaces_.push_back(std::move(surface));
  }
}

// A new connection is never refused for want of an unpaired slot: idle
// sockets would otherwise keep the rightful phone out.
void LinkServer::makeRoomFor(uint32_t address) {
  if (counts(&address).unpaired >= kMaxUnpairedPerAddress) {
    dropOldestUnpaired(address);
  } else if (counts().unpaired >= kMaxUnpaired) {
    dropOldestUnpaired(busiestUnpairedAddress());
  }
}

// Surfaces are kept in the order they came: the first found is the oldest.
void LinkServer::dropOldestUnpaired(uint32_t address) {
  const auto oldest = std::find_if(surfaces_.begin(), surfaces_.end(), [&](const auto& s) {
    return !s->paired && s->address == address;
  });
  if (oldest == surfaces_.end()) return;
  std::erase_if(pendingHellos_, [&](const PendingHello& h) { return h.surface == oldest->get(); });
  close((*oldest)->fd);
  surfaces_.erase(oldest);
}

uint32_t LinkServer::busiestUnpairedAddress() const {
  return busiestAddress(
      surfaces_, [](const auto& s) { return !s->paired; },
      [](const auto& s) { return s->address; });
}

// Connections held, of every address or of one.
LinkServer::Counts LinkServer::counts(const uint32_t* address) const {
  Counts out;
  for (const auto& surface : surfaces_) {
    if (address != nullptr && surface->address != *address) continue;
    ++(surface->paired ? out.paired : out.unpaired);
  }
  return out;
}

bool LinkServer::isOpen(const Surface& surface) const {
  return surface.upgraded && surface.paired && !surface.closing;
}

// A state waits for its time when one was published since the last was
// taken, or an open surface lacks the last one; otherwise only a publish,
// a socket or the longest wait ends the poll.
bool LinkServer::stateWanted() const {
  if (wakeFd_ < 0 || statesPublished_.load(std::memory_order_relaxed) != statesTaken_) return true;
  return state_ && std::any_of(surfaces_.begin(), surfaces_.end(),
                               [&](const auto& s) { return isOpen(*s) && s->lastState != state_; });
}

// The text is shared by every surface that queues it; one published again
// is compared as text only by a surface that missed the one between.
bool LinkServer::queueState() {
  const bool taken = statesPublished_.load(std::memory_order_relaxed) != statesTaken_;
  if (taken) {
    const std::lock_guard lock(stateMutex_);
    state_ = pendingState_;
    stateAt_ = pendingStateAt_;
    statesTaken_ = statesPublished_.load(std::memory_order_relaxed);
  }
  if (!state_ || state_->empty()) return taken;
  for (const auto& surface : surfaces_) {
    if (!isOpen(*surface) || surface->lastState == state_) continue;
    if (!surface->lastState || *surface->lastState != *state_) {
      surface->outgoing.queueSharedFrame(kWebSocketText, state_);
    }
    surface->lastState = state_;
  }
  return taken;
}

void LinkServer::queueBrowse() {
  std::string text;
  uint64_t generation = 0;
  {
    const std::lock_guard lock(browseMutex_);
    if (pendingBrowse_.empty()) return;
    generation = browseGeneration_;
    const bool wanted = std::any_of(surfaces_.begin(), surfaces_.end(), [&](const auto& s) {
      return isOpen(*s) && s->browseGeneration != generation;
    });
    if (!wanted) return;
    text = pendingBrowse_;
  }
  for (const auto& surface : surfaces_) {
    if (!isOpen(*surface) || surface->browseGeneration == generation) continue;
    if (surface->outgoing.size() >= kMaxBacklogForBulk) continue;
    surface->outgoing.queueText(text);
    surface->browseGeneration = generation;
  }
}

void LinkServer::queueWaveforms() {
  const uint64_t published = wavesPublished_.load(std::memory_order_relaxed);
  const bool behind = std::any_of(surfaces_.begin(), surfaces_.end(), [&](const auto& s) {
    return isOpen(*s) && s->wavesQueued != published;
  });
  if (!behind) return;
  decltype(deckWaves_) frames;
  decltype(waveGeneration_) generations;
  uint64_t total = 0;
  {
    const std::lock_guard lock(waveMutex_);
    frames = deckWaves_;
    generations = waveGeneration_;
    total = wavesPublished_.load(std::memory_order_relaxed);
  }
  for (const auto& surface : surfaces_) {
    if (!isOpen(*surface) || surface->wavesQueued == total) continue;
    bool complete = true;
    for (int deck = 0; deck < EngineSnapshot::kDeckCount; ++deck) {
      for (int kind = 0; kind < 2; ++kind) {
        uint64_t& sent = surface->waveGenerations[deck][kind];
        if (sent == generations[deck][kind]) continue;
        const auto& frame = frames[deck][kind];
        if (frame && !frame->empty()) {
          // Left unrecorded, so it goes once the backlog is down.
          if (surface->outgoing.size() >= kMaxBacklogForBulk) {
            complete = false;
            continue;
          }
          surface->outgoing.queueSharedFrame(kWebSocketBinary, frame);
        }
        sent = generations[deck][kind];
      }
    }
    if (complete) surface->wavesQueued = total;
  }
}

void LinkServer::closeLeases(Surface& surface, const char* reason) {
  endCueLease(surface, false);
  endJogLease(surface, false);
  cancelTempoControl(surface, reason);
}

void LinkServer::checkTimeouts(Surface& surface) {
  const TimePoint now = clock_();
  if (!surface.closing && !surface.upgraded && now - surface.acceptedAt >= kHeadTimeout) {
    beginClosing(surface);
  }
  if (!surface.closing && surface.upgraded && !surface.paired && !surface.helloPending &&
      now - surface.upgradedAt >= kPairingTimeout) {
    beginClosing(surface);
  }
  checkLiveness(surface);
}

// A paired surface must answer a ping after a silence.
void LinkServer::checkLiveness(Surface& surface) {
  if (surface.closing || !surface.paired) return;
  const auto silent = clock_() - surface.lastHeard;
  if (surface.pinged) {
    if (silent >= kPingAfter + kPongTimeout) dropDeadPeer(surface);
    return;
  }
  if (silent < kPingAfter) return;
  surface.outgoing.queueFrame(kWebSocketPing, nullptr, 0);
  surface.pinged = true;
}

// Nothing more can reach it: its queued bytes go with it.
void LinkServer::dropDeadPeer(Surface& surface) {
  beginClosing(surface);
  surface.peerGone = true;
}

void LinkServer::beginClosing(Surface& surface) {
  if (surface.closing) return;
  surface.closing = true;
  surface.closingSince = clock_();
}

// A closing surface goes once the peer has closed too, or after the closing
// time: closed earlier, input still arriving would reset the connection and
// lose the last frames sent, such as a Close.
void LinkServer::removeFinishedSurfaces() {
  const TimePoint now = clock_();
  std::erase_if(surfaces_, [&](const std::unique_ptr<Surface>& surface) {
    const bool finished =
        surface->closing && (surface->peerGone || now - surface->closingSince >= kClosingTimeout);
    if (!finished) return false;
    std::erase_if(pendingHellos_,
                  [&](const PendingHello& h) { return h.surface == surface.get(); });
    close(surface->fd);
    return true;
  });
}

// ---- One surface ------------------------------------------------------------

void LinkServer::serviceSurface(Surface& surface) {
  if (surface.readable && !surface.peerGone) {
    if (surface.closing) {
      drain(surface);
    } else {
      receive(surface);
    }
  }
  if (!surface.peerGone && !surface.outgoing.empty()) flush(surface);
  if (surface.closing && !surface.peerGone && !surface.writeShut && surface.outgoing.empty()) {
    shutdown(surface.fd, SHUT_WR);
    surface.writeShut = true;
  }
}

// Input after the close is read and dropped until the peer closes its side.
void LinkServer::drain(Surface& surface) {
  uint8_t buffer[kReceiveChunk];
  for (int reads = 0; reads < kMaxReadsPerPass; ++reads) {
    const ssize_t n = recv(surface.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    surface.peerGone = true;
    return;
  }
}

void LinkServer::receive(Surface& surface) {
  uint8_t buffer[kReceiveChunk];
  for (int reads = 0; reads < kMaxReadsPerPass && !surface.closing; ++reads) {
    const ssize_t n = recv(surface.fd, buffer, sizeof(buffer), 0);
    if (n > 0) {
      surface.lastHeard = clock_();
      surface.pinged = false;
      if (surface.upgraded) {
        readFrames(surface, buffer, static_cast<size_t>(n));
      } else {
        readRequest(surface, buffer, static_cast<size_t>(n));
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    dropDeadPeer(surface);
  }
}

void LinkServer::readRequest(Surface& surface, const uint8_t* bytes, size_t length) {
  surface.request.append(reinterpret_cast<const char*>(bytes), length);
  if (surface.request.size() > kMaxHeadBytes) {
    beginClosing(surface);
    return;
  }
  HttpRequest request;
  if (!parseHttpRequest(surface.request, request)) {
    beginClosing(surface);
    return;
  }
  if (!request.complete) return;
  if (request.upgrade != "websocket" || request.key.empty()) {
    surface.outgoing.queueRaw(pageReply(page_ ? page_() : std::string("ZEL")));
    beginClosing(surface);
    return;
  }
  if (!namesThisMachine(request.host, surface.fd) ||
      !originMatchesHost(request.origin, request.host)) {
    surface.outgoing.queueRaw(kForbidden);
    beginClosing(surface);
    return;
  }
  surface.outgoing.queueRaw(webSocketUpgradeResponse(request.key));
  surface.upgraded = true;
  surface.upgradedAt = clock_();
  surface.request.clear();
  if (config_.pairingCode.empty()) pair(surface);
}

void LinkServer::readFrames(Surface& surface, const uint8_t* bytes, size_t length) {
  std::vector<WebSocketMessage> messages;
  if (!surface.decoder.feed(bytes, length, messages)) {
    queueClose(surface, surface.decoder.closeCode());
    beginClosing(surface);
    return;
  }
  for (const WebSocketMessage& message : messages) {
    switch (message.opcode) {
      case kWebSocketText:
        handleText(surface, std::string(message.payload.begin(), message.payload.end()));
        break;
      case kWebSocketPing:
        surface.outgoing.queueFrame(kWebSocketPong, message.payload.data(), message.payload.size());
        break;
      case kWebSocketClose:
        // Answered with the code it carried, so the page sees a clean close.
        queueClose(surface, message.payload.data(), std::min<size_t>(message.payload.size(), 2));
        beginClosing(surface);
        break;
      default:
        break;
    }
    if (surface.closing) return;
  }
}

void LinkServer::handleText(Surface& surface, const std::string& text) {
  if (surface.paired) {
    handlePairedText(surface, text);
    return;
  }
  std::string code, key;
  if (!surface.helloPending && parseLinkHello(text, code, key)) receiveHello(surface, code, key);
}

void LinkServer::handlePairedText(Surface& surface, const std::string& text) {
  if (config_.pairingCode.empty() && linkMessageType(text) == "hello") {
    surface.outgoing.queueText(pairedMessage());
    return;
  }
  if (handleCueLease(surface, text) || handleJogLease(surface, text) ||
      handleTempoControl(surface, text)) {
    return;
  }
  LinkBrowseAction action;
  if (parseLinkBrowseAction(text, action)) {
    const std::lock_guard lock(browseMutex_);
    if (browseActions_.size() < kMaxBrowseActions) browseActions_.push_back(action);
    return;
  }
  LinkIntent intent;
  if (!parseLinkCommand(text, intent)) return;
  intent.valid = true;
  deliverIntent(intent);
  // Counted once delivered, so a reader that sees the count also finds the intent.
  ++intentCount_;
}

void LinkServer::deliverIntent(const LinkIntent& intent) {
  if (sink_) {
    sink_(intent);
    return;
  }
  const std::lock_guard lock(intentMutex_);
  if (intents_.size() < kMaxIntents) intents_.push_back(intent);
}

// At most one Close goes out on a connection.
void LinkServer::queueClose(Surface& surface, const uint8_t* code, size_t length) {
  if (surface.closeSent) return;
  surface.outgoing.queueFrame(kWebSocketClose, code, length);
  surface.closeSent = true;
}

void LinkServer::queueClose(Surface& surface, uint16_t code) {
  const uint8_t payload[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
  queueClose(surface, payload, sizeof(payload));
}

void LinkServer::flush(Surface& surface) {
  while (!surface.outgoing.empty()) {
    iovec pieces[kSendPieces];
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = static_cast<size_t>(surface.outgoing.pieces(pieces, kSendPieces));
    const ssize_t n = sendmsg(surface.fd, &message, MSG_NOSIGNAL);
    if (n > 0) {
      surface.outgoing.consume(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (surface.outgoing.size() > kMaxBacklogBytes) {
        // Everything not begun goes; the next state, browse and waveforms resend in full.
        surface.outgoing.dropUnsent();
        surface.lastState.reset();
        surface.browseGeneration = 0;
        surface.waveGenerations = {};
        surface.wavesQueued = Surface::kWavesUnseen;
        surface.pinged = false;  // a dropped ping cannot be answered
      }
      return;
    }
    dropDeadPeer(surface);
    return;
  }
}

// ---- Pairing ----------------------------------------------------------------

// The codes and keys this start replaces are told apart from wrong ones.
void LinkServer::rememberExpired(const LinkConfig& next) {
  const auto keep = [](std::vector<std::string>& expired, const std::string& old,
                       const std::string& current) {
    if (old.empty() || old == current) return;
    std::erase(expired, old);
    expired.push_back(old);
    if (expired.size() > kExpiredKept) expired.erase(expired.begin());
  };
  keep(expiredCodes_, config_.pairingCode, next.pairingCode);
  keep(expiredKeys_, config_.pairingKey, next.pairingKey);
  std::erase(expiredCodes_, next.pairingCode);
  std::erase(expiredKeys_, next.pairingKey);
}

bool LinkServer::isExpired(const std::string& secret) const {
  const auto matches = [&](const std::string& old) { return sameSecret(secret, old); };
  return std::any_of(expiredCodes_.begin(), expiredCodes_.end(), matches) ||
         std::any_of(expiredKeys_.begin(), expiredKeys_.end(), matches);
}

// The key pairs at once, past the throttle: it cannot be guessed. A key that
// is not this start's leaves the code to decide.
void LinkServer::receiveHello(Surface& surface, const std::string& code, const std::string& key) {
  if (!key.empty() && !config_.pairingKey.empty() && sameSecret(key, config_.pairingKey)) {
    pair(surface);
    return;
  }
  if (!key.empty() && isExpired(key)) {
    denyHello(surface, false, Denial::Expired);
    return;
  }
  // The page sends an empty code on every reconnect while it shows its code gate.
  if (code.empty()) {
    denyHello(surface, false);
    return;
  }
  pendingHellos_.push_back({&surface, code});
  surface.helloPending = true;
  checkPendingHellos();
}

// Each address waits out its own pause; others go ahead of it.
void LinkServer::checkPendingHellos() {
  const TimePoint now = clock_();
  std::erase_if(pendingHellos_, [&](const PendingHello& hello) { return checkHello(hello, now); });
}

// True once the hello is answered. A code of an earlier start is no guess:
// it is answered as expired and not counted.
bool LinkServer::checkHello(const PendingHello& hello, TimePoint now) {
  Surface& surface = *hello.surface;
  std::optional<Denial> denial;
  TimePoint lockedUntil = now;
  {
    const std::lock_guard lock(throttleMutex_);
    if (!surface.closing && throttle_.nextCheck(surface.address, now) > now) return false;
    lockedUntil = throttle_.lockedUntil(surface.address, now);
    if (lockedUntil > now) {
      denial = Denial::Locked;  // refused unchecked: the lock is not extended
    } else if (!sameSecret(hello.code, config_.pairingCode)) {
      denial = isExpired(hello.code) ? Denial::Expired : Denial::Wrong;
      if (denial == Denial::Wrong) throttle_.recordWrong(surface.address, now);
    }
  }
  surface.helloPending = false;
  if (surface.closing) return true;
  if (!denial) {
    pair(surface);
  } else {
    const auto left = std::chrono::ceil<std::chrono::seconds>(lockedUntil - now);
    denyHello(surface, *denial != Denial::Expired, *denial, left);
  }
  return true;
}

// Paired surfaces have their own limit; one past it is closed without a word.
void LinkServer::pair(Surface& surface) {
  if (counts().paired >= config_.maxSurfaces) {
    beginClosing(surface);
    return;
  }
  surface.paired = true;
  surface.lastHeard = clock_();
  if (!config_.pairingCode.empty()) surface.outgoing.queueText(pairedMessage());
}

// "denied" with why: a wrong code, a lock and how long it lasts, or a code
// or key of an earlier start.
void LinkServer::denyHello(Surface& surface, bool counted, Denial why,
                           std::chrono::seconds lockLeft) {
  std::string text = R"({"t":"denied")";
  if (why == Denial::Locked) {
    text += R"(,"why":"locked","s":)";
    writeLinkInteger(text, static_cast<long long>(lockLeft.count()));
  } else if (why == Denial::Expired) {
    text += R"(,"why":"expired")";
  }
  text += '}';
  surface.outgoing.queueText(text);
  beginClosing(surface);
  if (counted) ++rejected_;
}

std::vector<LinkPairingLock> LinkServer::pairingLocks() const {
  const TimePoint now = clock_();
  std::vector<PairingThrottle::Lock> locks;
  {
    const std::lock_guard lock(throttleMutex_);
    locks = throttle_.locks(now);
  }
  const auto wallNow = std::chrono::system_clock::now();
  std::vector<LinkPairingLock> out;
  for (const PairingThrottle::Lock& lock : locks) {
    LinkPairingLock shown;
    if (!lock.everyone) {
      const in_addr address{htonl(lock.address)};
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &address, text, sizeof(text));
      shown.address = text;
    }
    shown.until =
        wallNow + std::chrono::duration_cast<std::chrono::system_clock::duration>(lock.until - now);
    out.push_back(std::move(shown));
  }
  return out;
}

}  // namespace zel
