/*
 * Turns share messages into bytes and back, and moves them over a socket as frames: a four-byte
 * length, a type byte, then the payload, with numbers low byte first. On the way out a payload is
 * built with the append helpers and sent by writeShareFrame. On the way in readShareFrame collects
 * header and body through recvExact, and a parse function walks the payload with a bounds-checked
 * ShareReader. Parsers fill their outputs only on success. A failed frame read or write can stop
 * in mid-frame, after which the stream is out of step. The time limits come from the one
 * shareTimeouts object.
 */
#include "library/share/UsbShareWire.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/net/Sockets.h"

namespace zel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Caps each poll, so a cleared run flag or a passed deadline is noticed within about a quarter of
// a second even on a silent socket.
constexpr int kLongestWaitMs = 250;
constexpr int kSendBufferBytes = 524288;
// A FileHeader's file size, after its key and path.
constexpr size_t kFileHeaderSizeBytes = 8;

bool retryable(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Waits up to `waitMs` for the socket; false only when the wait itself failed.
bool waitFor(int fd, short events, int waitMs) {
  // At least 1 ms, since a negative time would make poll wait forever and zero would make the
  // caller's retry loop spin. A time-out also counts as success; the caller checks its own
  // deadline.
  pollfd entry{fd, events, 0};
  return ::poll(&entry, 1, std::max(1, waitMs)) >= 0 || errno == EINTR;
}

}  // namespace

// One set for the whole process, created on first use and handed out by reference. recvExact looks
// at it on each turn, so a change reaches reads under way; writeShareFrame takes its limit once
// per frame.
ShareTimeouts& shareTimeouts() {
  static ShareTimeouts timeouts;
  return timeouts;
}

bool writeShareFrame(int fd, UsbShareMessage type, const std::vector<uint8_t>& payload) {
  if (payload.size() > kMaxSharePayload) return false;
  std::vector<uint8_t> frame;
  frame.reserve(5 + payload.size());
  // The length counts the type byte but not itself: a 10-byte payload gives length 11 and 15 bytes
  // on the wire.
  appendU32(frame, static_cast<uint32_t>(payload.size() + 1));
  frame.push_back(static_cast<uint8_t>(type));
  frame.insert(frame.end(), payload.begin(), payload.end());
  // Fixed once for the frame, so partial sends do not extend it.
  const auto giveUp = Clock::now() + milliseconds(shareTimeouts().writeMs);
  for (size_t sent = 0; sent < frame.size();) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE could
    // end the process.
    const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n == 0 || !retryable(errno)) return false;
    const auto left = std::chrono::duration_cast<milliseconds>(giveUp - Clock::now()).count();
    if (left <= 0 || !waitFor(fd, POLLOUT, int(std::min<int64_t>(left, kLongestWaitMs)))) {
      return false;
    }
  }
  return true;
}

// Succeeds only with all `count` bytes; on failure the buffer may be partly filled and those bytes
// are gone from the socket.
bool recvExact(int fd, void* buffer, size_t count, const ShareReadLimits& limits) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  auto lastArrival = Clock::now();
  while (got < count) {
    // The flag reads true while reading may go on; false ends the read.
    if (limits.cancel != nullptr && !limits.cancel->load()) return false;
    // Waiting for the first byte has its own limit, apart from a pause once bytes have begun to
    // arrive. Each arrival restarts the quiet time, but never the overall deadline.
    const int quietMs = got == 0 ? shareTimeouts().idleReadMs : shareTimeouts().stalledReadMs;
    const auto now = Clock::now();
    if (now - lastArrival > milliseconds(quietMs) || now > limits.deadline) return false;
    // Wait first, a slice at a time, so the limits hold whatever the
    // socket's own receive time-out is.
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, kLongestWaitMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    // The socket itself is blocking, so MSG_DONTWAIT keeps a false wake-up from poll from hanging
    // here past the limits.
    const ssize_t n = ::recv(fd, bytes + got, count - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<size_t>(n);
      lastArrival = Clock::now();
      if (limits.heard != nullptr) *limits.heard += static_cast<uint64_t>(n);
    } else if (n == 0 || !retryable(errno)) {
      return false;
    }
  }
  return true;
}

bool readShareFrame(int fd, uint8_t& type, std::vector<uint8_t>& payload,
                    const ShareReadLimits& limits) {
  uint8_t head[4];
  if (!recvExact(fd, head, sizeof head, limits)) return false;
  const uint32_t length = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 |
                          uint32_t(head[3]) << 24;
  // Checked before the body is allocated, so a peer cannot demand memory by announcing a huge
  // length. The body stays unread, and `tooLong` lets the caller tell this from a lost connection.
  if (length > std::min(limits.maxLength, kMaxShareFrameLength)) {
    if (limits.tooLong != nullptr) *limits.tooLong = true;
    return false;
  }
  // Even an empty message has its type byte, so body[0] below needs a length of at least 1.
  if (length == 0) return false;
  std::vector<uint8_t> body(length);
  if (!recvExact(fd, body.data(), body.size(), limits)) return false;
  type = body[0];
  payload.assign(body.begin() + 1, body.end());
  return true;
}

// Text over kMaxShareString is cut without notice; the count written is that of the cut text, so
// the reader stays in step.
void appendShareString(std::vector<uint8_t>& payload, const std::string& text) {
  const size_t count = std::min(text.size(), kMaxShareString);
  payload.push_back(static_cast<uint8_t>(count));
  payload.push_back(static_cast<uint8_t>(count >> 8));
  payload.insert(payload.end(), text.begin(), text.begin() + std::ptrdiff_t(count));
}

// Low byte first: 258 becomes 2, 1, 0, 0.
void appendU32(std::vector<uint8_t>& payload, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    payload.push_back(static_cast<uint8_t>(value >> shift));
}

// Like the other reads, tests what is left before moving, so a failed read leaves the position
// where it was.
bool ShareReader::u8(uint8_t& value) {
  if (left() < 1) return false;
  value = bytes_[at_++];
  return true;
}

bool ShareReader::u16(uint16_t& value) {
  if (left() < 2) return false;
  value = static_cast<uint16_t>(bytes_[at_] | bytes_[at_ + 1] << 8);
  at_ += 2;
  return true;
}

bool ShareReader::u32(uint32_t& value) {
  if (left() < 4) return false;
  value = 0;
  // Starts from the highest byte, stored last, and shifts it up as the lower ones join.
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes_[at_ + size_t(i)];
  at_ += 4;
  return true;
}

bool ShareReader::string(std::string& text) {
  const size_t start = at_;
  uint16_t count = 0;
  if (!u16(count) || count > kMaxShareString || left() < count) {
    // The count may already have been consumed, so step back over it to keep a failed read without
    // effect.
    at_ = start;
    return false;
  }
  text.assign(reinterpret_cast<const char*>(bytes_.data() + at_), count);
  at_ += count;
  return true;
}

bool ShareReader::bytes(size_t count, std::vector<uint8_t>& out) {
  if (left() < count) return false;
  out.assign(bytes_.begin() + std::ptrdiff_t(at_), bytes_.begin() + std::ptrdiff_t(at_ + count));
  at_ += count;
  return true;
}

// Field order must match parseShareHello; the mode goes last because the parser lets it be absent.
std::vector<uint8_t> shareHelloPayload(const ShareHello& hello) {
  std::vector<uint8_t> payload{hello.version};
  appendShareString(payload, hello.pairingCode);
  appendShareString(payload, hello.deviceId);
  appendShareString(payload, hello.name);
  payload.push_back(hello.mode);
  return payload;
}

bool parseShareHello(const std::vector<uint8_t>& payload, ShareHello& hello) {
  ShareReader reader(payload);
  ShareHello read;
  if (!reader.u8(read.version) || !reader.string(read.pairingCode) ||
      !reader.string(read.deviceId) || !reader.string(read.name)) {
    return false;
  }
  uint8_t mode = 0;
  // Any value but 1 also reads as 0, and bytes after the mode are ignored.
  read.mode = reader.u8(mode) && mode == 1 ? 1 : 0;  // no mode byte: a share connection
  hello = std::move(read);
  return true;
}

bool parseShareCatalogue(const std::vector<uint8_t>& payload,
                         std::vector<StickCatalogueEntry>& entries) {
  ShareReader reader(payload);
  uint16_t count = 0;
  // Each entry takes at least its two string counts: a short payload cannot
  // ask for a large list.
  if (!reader.u16(count) || reader.left() < size_t(count) * 4) return false;
  // Only key and name come from this message; an entry's other fields keep their defaults.
  std::vector<StickCatalogueEntry> read(count);
  for (StickCatalogueEntry& entry : read) {
    if (!reader.string(entry.key) || !reader.string(entry.name)) return false;
  }
  entries = std::move(read);
  return true;
}

bool parseShareCatalogueData(const std::vector<uint8_t>& payload, std::string& key,
                             std::vector<uint8_t>& data) {
  ShareReader reader(payload);
  std::string readKey;
  uint32_t length = 0;
  // The data is read last, so `data` is untouched if any part is missing.
  if (!reader.string(readKey) || !reader.u32(length) || !reader.bytes(length, data)) return false;
  key = std::move(readKey);
  return true;
}

std::vector<uint8_t> shareKeyAndPath(const std::string& key, const std::string& path) {
  std::vector<uint8_t> payload;
  appendShareString(payload, key);
  appendShareString(payload, path);
  return payload;
}

namespace {

// The key and path at the front, with at least `trailing` bytes after them.
bool readKeyAndPath(const std::vector<uint8_t>& payload, std::string& key, std::string& path,
                    size_t trailing) {
  ShareReader reader(payload);
  std::string readKey, readPath;
  // With key "A" and path "/b" the strings take 3 and 4 bytes, so a file header needs at least 15
  // in all.
  if (!reader.string(readKey) || !reader.string(readPath) || reader.left() < trailing) {
    return false;
  }
  key = std::move(readKey);
  path = std::move(readPath);
  return true;
}

}  // namespace

bool parseShareKeyAndPath(const std::vector<uint8_t>& payload, std::string& key,
                          std::string& path) {
  return readKeyAndPath(payload, key, path, 0);
}

bool parseShareFileHeader(const std::vector<uint8_t>& payload, std::string& key,
                          std::string& path) {
  // Checks that the size bytes are present but does not hand back their value.
  return readKeyAndPath(payload, key, path, kFileHeaderSizeBytes);
}

bool parseShareFileChunk(const std::vector<uint8_t>& payload, const uint8_t*& data,
                         uint32_t& length) {
  ShareReader reader(payload);
  uint32_t count = 0;
  if (!reader.u32(count) || reader.left() < count) return false;
  // Points into `payload` just past the four-byte count, without a copy: valid only while the
  // caller keeps that vector alive and unchanged.
  data = payload.data() + 4;
  length = count;
  return true;
}

bool parseShareText(const std::vector<uint8_t>& payload, std::string& text) {
  ShareReader reader(payload);
  return reader.string(text);
}

// Stops at the first setting that fails, leaving earlier ones in place. TCP_NODELAY sends small
// frames, such as requests, at once instead of holding them back to be merged.
bool configureShareSocket(int fd) {
  const int on = 1;
  const int sendBuffer = kSendBufferBytes;
  return setBlocking(fd) && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 &&
         setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer) == 0;
}

}  // namespace zel
