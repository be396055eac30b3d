/*
 * Opening a connection runs on the caller's thread: TCP connect, HTTP upgrade, pairing hello and
 * the wait for its answer. Only then does the reader thread start; it turns received bytes into
 * frames and frames into the cached state, browse list and waveforms, which the getters copy out
 * under stateMutex_. Senders build JSON text and pass it through sendFrame, which writes one whole
 * frame at a time. Once the reader runs, a failed send only shuts the socket down; the descriptor
 * stays open until disconnect has joined the reader.
 */
#include "link/LinkClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "link/LinkWriters.h"
#include "link/PairingLinks.h"
#include "link/Sha1.h"
#include "link/WebSocketFrames.h"
#include "platform/net/Sockets.h"

namespace zel {

namespace {

// Serves three waits: one blocking receive, the whole HTTP reply head, and the longest single poll
// while pairing.
constexpr int kReceiveTimeoutMs = 4000;
constexpr auto kPairingWait = std::chrono::seconds(5);
constexpr size_t kMaxHeadBytes = 16384;

// Strong random bytes for the handshake nonce and the frame masks.
void randomBytes(void* out, size_t length) {
  auto* bytes = static_cast<uint8_t*>(out);
  size_t done = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so each attempt resumes at
  // done; the attempt count bounds the loop.
  for (int attempt = 0; done < length && attempt < 64; ++attempt) {
    const ssize_t got = getrandom(bytes + done, length - done, 0);
    if (got > 0) done += static_cast<size_t>(got);
  }
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// Supplies the closing brace, so it must be the last piece added to a message. %.17g keeps a
// double exact when it is read back. The longest text is 136 characters: 44 fixed, three numbers
// of 24, a 10-digit mapping and two times "false".
std::string sampleFields(const TempoControlSample& s) {
  char text[192];
  std::snprintf(text, sizeof text, R"(,"x":%.17g,"v":%.17g,"e":%.17g,"m":%u,"reset":%s,"continuous":%s})",
                s.position, s.rate, s.tolerance, s.mapping, s.reset ? "true" : "false",
                s.continuous ? "true" : "false");
  return text;
}

// Leaves the JSON object open: type cueLease, phase renew and generation 7 give
// {"t":"cueLease","p":"renew","g":7 and the caller adds more fields or the brace.
std::string leaseHead(const char* type, const char* phase, uint32_t generation) {
  return std::string(R"({"t":")") + type + R"(","p":")" + phase + R"(","g":)" + std::to_string(generation);
}

std::string leaseBegin(const char* type, uint32_t generation, int deck, int32_t trackId, uint32_t loadGeneration) {
  return leaseHead(type, "begin", generation) + R"(,"d":)" + std::to_string(deck) + R"(,"id":)" +
         std::to_string(trackId) + R"(,"lg":)" + std::to_string(loadGeneration);
}

bool beginAllowed(int deck, int32_t trackId, uint32_t loadGeneration, uint32_t generation, uint32_t last) {
  // The cast folds both deck bounds into one test, as -1 becomes 4294967295. Generations must rise
  // within a connection: after 5, another 5 or a 4 is refused. disconnect sets the last one back
  // to 0, so a new connection may start at 1 again.
  return static_cast<unsigned>(deck) <= 15 && trackId >= 1 && loadGeneration != 0 && generation != 0 &&
         generation > last;
}

}  // namespace

LinkClient::~LinkClient() { disconnect(); }

std::string LinkClient::lastError() const {
  const std::lock_guard lock(errorMutex_);
  return lastError_;
}

// Returns false so that a caller can record the reason and leave in one statement.
bool LinkClient::fail(const char* reason) {
  const std::lock_guard lock(errorMutex_);
  lastError_ = reason;
  return false;
}

// ---- Connecting -------------------------------------------------------------

bool LinkClient::connect(const Config& config) {
  // Joins any earlier reader first: assigning a new std::thread over one that is still joinable
  // would terminate the program.
  disconnect();
  {
    const std::lock_guard lock(errorMutex_);
    lastError_.clear();
  }
  config_ = config;
  // The code goes into the hello JSON without escaping, so it is checked before anything is sent.
  if (!isPairingCode(config_.pairingCode)) return fail("pairing code must be four digits");
  if (config_.port < 1 || config_.port > 65535 || config_.hosts.empty()) return fail("bad engine address");
  const int index = connectFirstHost();
  if (index < 0) return fail("could not reach the host");
  const int fd = socket_;
  // No reader exists yet, so the socket can be closed right here. The decoder may hold part of a
  // frame, and the lease flags may already be set when a paired reply and a close arrived in one
  // batch, so both are cleared.
  if (!handshake(fd, config_.hosts[static_cast<size_t>(index)])) {
    close(fd);
    socket_ = -1;
    decoder_.reset();
    cueLeaseEnabled_ = jogLeaseEnabled_ = tempoControlEnabled_ = false;
    return false;
  }
  setNonBlocking(fd);
  // Both flags are set before the thread starts. readLoop leaves at once when running_ is false,
  // and a reader that ends early clears paired_, which a later store here would wrongly set again.
  running_ = true;
  paired_ = true;
  reader_ = std::thread([this] { readLoop(); });
  return true;
}

// The index of the first host that took a TCP connection (socket_ holds it), or -1.
int LinkClient::connectFirstHost() {
  // The limit applies to each host, so three hosts that do not answer can take 6 seconds at the
  // default.
  const int timeout = config_.connectTimeoutMs < 1 ? 2000 : config_.connectTimeoutMs;
  for (size_t i = 0; i < config_.hosts.size(); ++i) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(config_.port));
    // inet_pton takes only numeric addresses; a host name is passed over without a lookup.
    if (inet_pton(AF_INET, config_.hosts[i].c_str(), &address.sin_addr) != 1) continue;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connectWithTimeout(fd, reinterpret_cast<sockaddr*>(&address), sizeof address, timeout)) {
      // Set before the handshake because sendFrame writes to socket_, not to a descriptor passed
      // in.
      socket_ = fd;
      return static_cast<int>(i);
    }
    close(fd);
  }
  return -1;
}

bool LinkClient::handshake(int fd, const std::string& host) {
  // The division gives 4 whole seconds and the microseconds stay 0, so a timeout that is not a
  // multiple of 1000 would lose its fraction.
  timeval wait{kReceiveTimeoutMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  uint8_t nonce[16] = {};
  randomBytes(nonce, sizeof nonce);
  const std::string key = base64Encode(nonce, sizeof nonce);
  const std::string request = "GET /ws HTTP/1.1\r\nHost: " + host + ":" + std::to_string(config_.port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                              "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL makes a closed peer show up as an error return; without it the process would
    // get SIGPIPE.
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0 && !(n < 0 && errno == EINTR)) return fail("could not start the Link handshake");
    if (n > 0) sent += static_cast<size_t>(n);
  }
  std::string head, rest;
  if (!readReplyHead(fd, head, rest) || head.substr(0, head.find("\r\n")).find("101") == std::string::npos ||
      !acceptValueMatches(head, key)) {
    return fail("the host did not accept a Link surface");
  }
  std::vector<WebSocketMessage> messages;
  // Bytes received behind the reply head already belong to the WebSocket stream. Dropping them
  // would lose messages or start the decoder in the middle of a frame.
  if (!decoder_.feed(rest.data(), rest.size(), messages)) return fail("the host sent a malformed Link handshake");
  const std::string hello = R"({"t":"hello","pair":")" + config_.pairingCode + R"("})";
  // Goes straight to sendText, since canSend stays false until connect has set paired_.
  if (!sendText(hello)) return fail("could not send the pairing code");
  return awaitPairing(fd, messages);
}

bool LinkClient::readReplyHead(int fd, std::string& head, std::string& rest) {
  const auto end = Clock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
  std::string text;
  char buffer[2048];
  while (Clock::now() < end && text.size() <= kMaxHeadBytes) {
    // Searches the whole text each time because the four bytes of the blank line can be split
    // between two receives.
    const size_t blank = text.find("\r\n\r\n");
    if (blank != std::string::npos) {
      // The head keeps its blank line, which acceptValueMatches uses to recognise the end of the
      // headers.
      head = text.substr(0, blank + 4);
      rest = text.substr(blank + 4);
      return true;
    }
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return false;
    if (n < 0) {
      // A receive timeout or a signal is no failure; the loop's own clock decides when to give up.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  return false;
}

bool LinkClient::acceptValueMatches(const std::string& head, const std::string& key) const {
  // at stands on the CRLF that ends the line before the one to be read, so the search begins
  // behind the status line. It moves on before the name is tested, which lets continue reach the
  // next header.
  size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const size_t start = at + 2;
    const size_t end = head.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    const std::string line = head.substr(start, end - start);
    at = end;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || lower(line.substr(0, colon)) != "sec-websocket-accept") continue;
    std::string value = line.substr(colon + 1);
    // For an all-blank value the first erase gets npos and empties the string; the second then
    // computes npos + 1, which is 0, and does nothing.
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r") + 1);
    return lower(value) == lower(webSocketAccept(key));
  }
  return false;
}

bool LinkClient::awaitPairing(int fd, std::vector<WebSocketMessage>& messages) {
  const auto deadline = Clock::now() + kPairingWait;
  char buffer[4096];
  while (true) {
    // Runs before the first receive because messages may already hold frames that came with the
    // HTTP reply.
    const Batch batch = handleBatch(messages, true);
    if (batch == Batch::Paired) return true;
    if (batch == Batch::Failed) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail("the host did not pair");
    // Never wait past the pairing deadline, even inside one receive.
    pollfd entry{fd, POLLIN, 0};
    // With 5000 ms left the first poll waits at most 4000, and a second one gets the remaining
    // 1000 or so. A timeout goes back to the deadline check; a poll error falls through to recv.
    if (poll(&entry, 1, static_cast<int>(std::min<long long>(left, kReceiveTimeoutMs))) == 0) continue;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return fail("the host closed the Link socket");
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return fail("no reply from the host");
    }
    if (!decoder_.feed(buffer, static_cast<size_t>(n), messages)) return fail("the host sent a malformed Link frame");
  }
}

// Handles and empties a batch of decoded messages.
LinkClient::Batch LinkClient::handleBatch(std::vector<WebSocketMessage>& messages, bool pairing) {
  bool nowPaired = false;
  Batch result = Batch::Continue;
  for (WebSocketMessage& message : messages) {
    if (message.opcode == kWebSocketText) {
      const std::string text(message.payload.begin(), message.payload.end());
      // Looked for only while pairing. Later on, a message that happens to contain this quoted
      // word as a value must reach handleText like any other.
      if (pairing && text.find("\"denied\"") != std::string::npos) {
        result = Batch::Failed;
        fail("pairing code refused");
        break;
      }
      if (pairing && text.find("\"paired\"") != std::string::npos) {
        cueLeaseEnabled_ = pairedOffersCueLease(text);
        jogLeaseEnabled_ = pairedOffersJogLease(text);
        tempoControlEnabled_ = pairedOffersTempoControl(text);
        nowPaired = true;
        // Goes on with the batch instead of returning, so a state or browse message that came
        // right behind the paired reply is still stored.
        continue;
      }
      handleText(text);
    } else if (message.opcode == kWebSocketBinary) {
      storeWave(message.payload);
    } else if (message.opcode == kWebSocketClose) {
      if (pairing) fail("the host closed the Link socket");
      running_ = false;
      result = Batch::Failed;
      break;
    } else if (message.opcode == kWebSocketPing) {
      // A pong has to carry the ping's payload back. It is sent from whichever thread handles the
      // batch, so sendFrame must also work on the reader thread.
      sendFrame(kWebSocketPong, message.payload.data(), message.payload.size());
    }
  }
  messages.clear();
  // Failure outranks pairing: a paired reply followed by a close in the same batch counts as
  // Failed.
  if (result == Batch::Failed) return result;
  return nowPaired ? Batch::Paired : Batch::Continue;
}

void LinkClient::handleText(const std::string& text) {
  uint32_t generation = 0;
  // Each parser fills a local that is moved into the cache only on success, so a message that none
  // of them accepts changes nothing and the lock is held briefly.
  if (parseLinkTempoCancel(text, generation)) {
    const std::lock_guard lock(tempoMutex_);
    // A cancel for an older generation leaves the current lease alone. tempoLastGeneration_ is
    // kept, because endTempoControl uses it to recognise a lease that is already over.
    if (generation == tempoActiveGeneration_) tempoActiveGeneration_ = tempoLastSample_ = 0;
    return;
  }
  LinkBrowse browse;
  if (parseLinkBrowse(text, browse)) {
    const std::lock_guard lock(stateMutex_);
    browse_ = std::move(browse);
    browseReceived_ = true;
    return;
  }
  LinkState state;
  if (parseLinkState(text, state)) {
    const std::lock_guard lock(stateMutex_);
    state_ = std::move(state);
    stateReceived_ = true;
    // The getters measure the state's age from this moment.
    stateReceivedAt_ = Clock::now();
  }
}

void LinkClient::storeWave(const std::vector<uint8_t>& bytes) {
  int32_t deck = 0, track = 0, count = 0, kind = 0;
  float columnsPerSecond = 0;
  std::vector<uint32_t> columns;
  // deck and kind index the arrays below without another check, so the parser must refuse values
  // outside them.
  if (!parseLinkWaveFrame(bytes.data(), bytes.size(), deck, track, count, kind, columnsPerSecond, columns)) return;
  // Built before the lock is taken, to keep cache readers from waiting. A caller that still holds
  // the previous waveform keeps it alive through its shared_ptr.
  std::shared_ptr<const Waveform> wave = makeLinkWaveform(columns, columnsPerSecond);
  const std::lock_guard lock(stateMutex_);
  waves_[static_cast<size_t>(deck)][static_cast<size_t>(kind)] = std::move(wave);
  waveTrackIds_[static_cast<size_t>(deck)][static_cast<size_t>(kind)] = static_cast<uint32_t>(track);
}

void LinkClient::readLoop() {
  std::vector<uint8_t> buffer(16384);
  std::vector<WebSocketMessage> messages;
  while (running_.load() && socket_ >= 0) {
    pollfd entry{socket_, POLLIN, 0};
    // The 50 ms limit lets the loop notice a cleared running_ even when the server is silent.
    const int ready = poll(&entry, 1, 50);
    if (!running_.load()) break;
    if (ready <= 0) continue;
    const ssize_t n = recv(socket_, buffer.data(), buffer.size(), 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      break;
    }
    if (!decoder_.feed(buffer.data(), static_cast<size_t>(n), messages)) break;
    if (handleBatch(messages, false) == Batch::Failed) break;
  }
  // Done on every way out of the loop, so senders stop after a lost connection. The socket is not
  // closed here, since a sender may still be using the descriptor.
  paired_ = false;
  cueLeaseEnabled_ = jogLeaseEnabled_ = tempoControlEnabled_ = false;
}

// ---- Sending ----------------------------------------------------------------

bool LinkClient::sendFrame(uint8_t opcode, const void* payload, size_t length) {
  uint32_t mask = 0;
  randomBytes(&mask, sizeof mask);
  std::vector<uint8_t> frame;
  encodeMaskedWebSocketFrame(opcode, payload, length, mask, frame);
  // Held for the whole frame: commands, leases and the reader's pongs come from different threads,
  // and their bytes must not mix.
  const std::lock_guard lock(sendMutex_);
  size_t sent = 0;
  while (sent < frame.size() && socket_ >= 0) {
    const ssize_t n = send(socket_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A full send buffer ends up here too once the socket is non-blocking. A frame sent in part
    // cannot be dropped, because the server would take the next frame's bytes for its remainder;
    // so the connection is given up.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (sent == frame.size()) return true;
  breakConnection();
  return false;
}

void LinkClient::breakConnection() {
  running_ = false;
  paired_ = false;
  cueLeaseEnabled_ = jogLeaseEnabled_ = tempoControlEnabled_ = false;
  // Shuts down without closing, as the reader may be polling this descriptor. It does not join
  // either, because a failed pong runs this on the reader thread itself. The lease generations
  // stay as they are: the caller may hold a lease mutex.
  if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
}

bool LinkClient::sendCommand(int kind, int deck, double value) {
  return canSend() && sendText(writeLinkCommand(kind, deck, value));
}

bool LinkClient::pick(int index, int deck) {
  return canSend() && index >= 0 && deck >= 0 && deck <= 15 && sendText(writeLinkPick(index, deck));
}

bool LinkClient::load(int trackId, int deck) {
  return canSend() && trackId >= 1 && deck >= 0 && deck <= 15 && sendText(writeLinkLoad(trackId, deck));
}

bool LinkClient::select(int index, int deck) {
  if (!canSend() || index < 0 || deck < 0 || deck > 15) return false;
  {
    const std::lock_guard lock(stateMutex_);
    // Refused until a browse list has arrived whose actions flag is set. The block releases
    // stateMutex_ before the send.
    if (!browseReceived_ || !browse_.actions) return false;
  }
  return sendText(writeLinkSelect(index, deck));
}

// ---- Leases -----------------------------------------------------------------

bool LinkClient::beginCueLease(int deck, int32_t trackId, uint32_t loadGeneration, uint32_t generation) {
  // Kept through the send, so begin, renew and end leave in the same order in which they change
  // the generations.
  const std::lock_guard lock(cueMutex_);
  if (!canSend() || !cueLeaseEnabled_ || !beginAllowed(deck, trackId, loadGeneration, generation, cueLastGeneration_)) {
    return false;
  }
  // Recorded before the send, so a refused begin costs nothing but a failed send uses the number
  // up.
  cueLastGeneration_ = generation;
  const bool sent = sendText(leaseBegin("cueLease", generation, deck, trackId, loadGeneration) + "}");
  cueActiveGeneration_ = sent ? generation : 0;
  return sent;
}

bool LinkClient::renewCueLease(uint32_t generation) {
  const std::lock_guard lock(cueMutex_);
  return canSend() && cueLeaseEnabled_ && generation != 0 && generation == cueActiveGeneration_ &&
         sendText(leaseHead("cueLease", "renew", generation) + "}");
}

bool LinkClient::endCueLease(uint32_t generation) {
  const std::lock_guard lock(cueMutex_);
  if (!canSend() || !cueLeaseEnabled_ || generation == 0 || generation != cueActiveGeneration_) return false;
  // Cleared first: the lease is over on this side even if the message cannot be sent, and later
  // renewals are refused.
  cueActiveGeneration_ = 0;
  return sendText(leaseHead("cueLease", "end", generation) + "}");
}

bool LinkClient::beginJogLease(int deck, int32_t trackId, uint32_t loadGeneration, uint32_t generation, bool touch) {
  const std::lock_guard lock(jogMutex_);
  if (!canSend() || !jogLeaseEnabled_ || !beginAllowed(deck, trackId, loadGeneration, generation, jogLastGeneration_)) {
    return false;
  }
  jogLastGeneration_ = generation;
  const bool sent = sendText(leaseBegin("jogLease", generation, deck, trackId, loadGeneration) + R"(,"touch":)" +
                             (touch ? "true}" : "false}"));
  jogActiveGeneration_ = sent ? generation : 0;
  // Each lease numbers its samples from 1, because sendJogSample counts up before it sends.
  jogSampleCount_ = 0;
  return sent;
}

bool LinkClient::renewJogLease(uint32_t generation) {
  const std::lock_guard lock(jogMutex_);
  return canSend() && jogLeaseEnabled_ && generation != 0 && generation == jogActiveGeneration_ &&
         sendText(leaseHead("jogLease", "renew", generation) + "}");
}

bool LinkClient::sendJogSample(uint32_t generation, double value) {
  const std::lock_guard lock(jogMutex_);
  // NaN and infinity have no JSON form, and a value of exactly 4.0 or -4.0 still passes. The count
  // stops at 4294967295, since wrapping would make n start again at 0.
  if (!canSend() || !jogLeaseEnabled_ || generation == 0 || generation != jogActiveGeneration_ ||
      !std::isfinite(value) || std::fabs(value) > 4.0 || jogSampleCount_ == std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  ++jogSampleCount_;
  char number[40];
  std::snprintf(number, sizeof number, "%.17g", value);
  return sendText(leaseHead("jogLease", "sample", generation) + R"(,"n":)" + std::to_string(jogSampleCount_) +
                  R"(,"v":)" + number + "}");
}

bool LinkClient::endJogLease(uint32_t generation) {
  const std::lock_guard lock(jogMutex_);
  if (!canSend() || !jogLeaseEnabled_ || generation == 0 || generation != jogActiveGeneration_) return false;
  jogActiveGeneration_ = 0;
  return sendText(leaseHead("jogLease", "end", generation) + "}");
}

bool LinkClient::beginTempoControl(int deck, int32_t trackId, uint32_t loadGeneration, uint32_t generation,
                                   const TempoControlSample& sample) {
  const std::lock_guard lock(tempoMutex_);
  if (!canSend() || !tempoControlEnabled_ || !sample.isValid() ||
      !beginAllowed(deck, trackId, loadGeneration, generation, tempoLastGeneration_)) {
    return false;
  }
  tempoLastGeneration_ = generation;
  const bool sent = sendText(leaseBegin("tempoControl", generation, deck, trackId, loadGeneration) +
                             sampleFields(sample));
  tempoActiveGeneration_ = sent ? generation : 0;
  // The begin message carries the first sample, which counts as number 1, so the next
  // sendTempoSample needs 2 or more.
  tempoLastSample_ = sent ? 1 : 0;
  return sent;
}

bool LinkClient::sendTempoSample(uint32_t generation, uint32_t sampleNumber, const TempoControlSample& sample) {
  const std::lock_guard lock(tempoMutex_);
  // The caller picks the numbers here, unlike for jog samples. Gaps are allowed but no steps back:
  // after 2 a 5 is accepted, and a 4 after that is refused.
  if (!canSend() || !tempoControlEnabled_ || generation == 0 || generation != tempoActiveGeneration_ ||
      sampleNumber == 0 || sampleNumber <= tempoLastSample_ || !sample.isValid()) {
    return false;
  }
  tempoLastSample_ = sampleNumber;
  return sendText(leaseHead("tempoControl", "sample", generation) + R"(,"n":)" + std::to_string(sampleNumber) +
                  sampleFields(sample));
}

bool LinkClient::endTempoControl(uint32_t generation) {
  const std::lock_guard lock(tempoMutex_);
  if (generation == 0 || !canSend() || !tempoControlEnabled_) return false;
  // Ending the same generation twice also lands here, and succeeds without sending anything.
  if (tempoActiveGeneration_ == 0 && generation == tempoLastGeneration_) return true;  // the server cancelled it
  if (generation != tempoActiveGeneration_) return false;
  tempoActiveGeneration_ = tempoLastSample_ = 0;
  return sendText(leaseHead("tempoControl", "end", generation) + "}");
}

bool LinkClient::isTempoControlActive(uint32_t generation) const {
  const std::lock_guard lock(tempoMutex_);
  // The connection flags are tested as well because breakConnection leaves the active generation
  // in place.
  return generation != 0 && paired_.load() && tempoControlEnabled_.load() && generation == tempoActiveGeneration_;
}

// ---- Disconnecting ----------------------------------------------------------

void LinkClient::disconnect() {
  {
    // Open leases are ended while paired_ is still true, as canSend would refuse later. Each mutex
    // is released again before the join below: the reader takes tempoMutex_ for a cancel, and
    // joining while holding it could wait forever.
    const std::lock_guard lock(cueMutex_);
    if (canSend() && cueLeaseEnabled_ && cueActiveGeneration_ != 0) {
      sendText(leaseHead("cueLease", "end", cueActiveGeneration_) + "}");
    }
    cueLastGeneration_ = cueActiveGeneration_ = 0;
    cueLeaseEnabled_ = false;
  }
  {
    const std::lock_guard lock(jogMutex_);
    if (canSend() && jogLeaseEnabled_ && jogActiveGeneration_ != 0) {
      sendText(leaseHead("jogLease", "end", jogActiveGeneration_) + "}");
    }
    jogLastGeneration_ = jogActiveGeneration_ = jogSampleCount_ = 0;
    jogLeaseEnabled_ = false;
  }
  {
    const std::lock_guard lock(tempoMutex_);
    if (canSend() && tempoControlEnabled_ && tempoActiveGeneration_ != 0) {
      sendText(leaseHead("tempoControl", "end", tempoActiveGeneration_) + "}");
    }
    tempoLastGeneration_ = tempoActiveGeneration_ = tempoLastSample_ = 0;
    tempoControlEnabled_ = false;
  }
  running_ = false;
  paired_ = false;
  // The order matters from here: shutdown wakes the reader, join waits for it, and only then may
  // the descriptor be closed and the decoder reset, since the reader uses both without a lock.
  if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  decoder_.reset();
  // Cleared after the join, so a last message from the old connection cannot fill the cache again.
  const std::lock_guard lock(stateMutex_);
  state_ = LinkState{};
  stateReceived_ = false;
  browse_ = LinkBrowse{};
  browseReceived_ = false;
  waves_ = WaveSlots{};
  waveTrackIds_ = WaveTracks{};
}

// ---- Cache ------------------------------------------------------------------

bool LinkClient::state(LinkState& out) const {
  const std::lock_guard lock(stateMutex_);
  // A state without decks counts as none; out is then left untouched, whereas view resets it.
  if (!stateReceived_ || state_.deckCount < 1) return false;
  out = state_;
  out.advance(std::chrono::duration<double>(Clock::now() - stateReceivedAt_).count());
  return true;
}

bool LinkClient::view(View& out) const {
  const std::lock_guard lock(stateMutex_);
  if (!stateReceived_ || state_.deckCount < 1) {
    out = View{};
    return false;
  }
  static_cast<LinkState&>(out) = state_;
  out.ageSeconds = std::chrono::duration<double>(Clock::now() - stateReceivedAt_).count();
  // Moves forward by at most a quarter of a second, while state uses the full age. For a state 2
  // seconds old, view advances by 0.25 and still reports ageSeconds as 2.
  out.advance(std::min(out.ageSeconds, 0.25));
  out.waves = waves_;
  out.waveTrackIds = waveTrackIds_;
  out.paired = paired_.load();
  return true;
}

std::shared_ptr<const Waveform> LinkClient::waveform(int deck, int kind) const {
  // Yields an empty pointer for an index out of range, just as for a slot whose waveform has not
  // arrived.
  if (deck < 0 || deck > 15 || kind < 0 || kind > 1) return {};
  const std::lock_guard lock(stateMutex_);
  return waves_[static_cast<size_t>(deck)][static_cast<size_t>(kind)];
}

// Locks separately from waveform, so a new waveform can arrive between the two calls; view copies
// waveforms and track ids under one lock.
uint32_t LinkClient::waveformTrackId(int deck, int kind) const {
  if (deck < 0 || deck > 15 || kind < 0 || kind > 1) return 0;
  const std::lock_guard lock(stateMutex_);
  return waveTrackIds_[static_cast<size_t>(deck)][static_cast<size_t>(kind)];
}

int32_t LinkClient::focusDeck() const {
  const std::lock_guard lock(stateMutex_);
  // Gives the default of LinkState until a state has arrived.
  return state_.focusDeck;
}

bool LinkClient::browse(LinkBrowse& out) const {
  const std::lock_guard lock(stateMutex_);
  if (!browseReceived_) return false;
  out = browse_;
  return true;
}

}  // namespace zel
