/*
 * Connects to the engine, introduces itself with a hello, sends the stick catalogue and then
 * answers file requests on a serve thread until the connection breaks or `disconnect` is called.
 * Each request goes through the host's `stickReader`, whose bytes are cut into frames and written
 * to the one share socket. During `connect` the calling thread uses that socket; afterwards the
 * serve thread does, and `disconnect` must join it before closing. A mix display gets a separate
 * connection to the address that answered.
 */
#include "library/share/UsbShareClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "library/StickStaging.h"
#include "library/rekordbox/AnlzAnalysis.h"
#include "library/share/ShareLocation.h"
#include "library/share/UsbShareServer.h"
#include "platform/net/Sockets.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

constexpr int kConnectMs = 2000;
constexpr int kPollMs = 50;
constexpr int kHelloReplyMs = 30000;
constexpr int kDisplaySendBuffer = 524288;
constexpr int kDisplayReceiveMs = 30000;
constexpr int kDisplaySendMs = 5000;
constexpr int kServeReceiveMs = 60000;
constexpr size_t kMaxChunkBytes = 262144;
constexpr uint8_t kRefuseSameDevice = 2;
constexpr uint8_t kRefuseBusy = 3;

// An empty payload counts as reason 0 and, like any reason not named here, reads as a refused
// code.
std::string refusalText(const std::vector<uint8_t>& payload) {
  const uint8_t reason = payload.empty() ? 0 : payload[0];
  if (reason == kRefuseSameDevice) return "engine and mule must be different devices";
  if (reason == kRefuseBusy) return "engine already has a mule";
  return "pairing code refused";
}

bool endsWithExt(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  // The cast to unsigned char matters: `toupper` is undefined for negative values, which bytes
  // above 127 can be where char is signed.
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  return tail == ".EXT";
}

// The file under the stick root that `path` names, or empty when it leaves
// the root (through "..", a link or otherwise) or is no regular file.
std::string confinedStickFile(const std::string& stickRoot, const std::string& path) {
  std::error_code failed;
  const fs::path root = fs::canonical(stickRoot, failed);
  if (failed) return {};
  std::string relative = path;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  // `relative_path` drops a leading slash; without that, joining "/a/b" to the root would replace
  // the root. `canonical` resolves links and fails for a file that does not exist.
  const fs::path file = fs::canonical(root / fs::path(relative).relative_path(), failed);
  if (failed || !fs::is_regular_file(file, failed)) return {};
  // Compared part by part, not as text: under root /mnt/usb, the file /mnt/usb2/a becomes
  // "../usb2/a" and is refused, although the strings share a prefix.
  const fs::path inside = file.lexically_relative(root);
  if (inside.empty() || *inside.begin() == "..") return {};
  return file.string();
}

}  // namespace

int connectShareHost(const std::string& address, uint16_t port) {
  const std::string host = address.empty() || address == "localhost" ? "127.0.0.1" : address;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  // Only numeric IPv4 passes here; host names are not looked up.
  if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (!connectWithTimeout(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to, kConnectMs)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool readStickFileForShare(const std::string& stickRoot, const std::string& path,
                           const ShareChunkSink& sink, std::string& error) {
  error.clear();
  if (path.empty() || !sink) {
    error = "bad stick path";
    return false;
  }
  const std::string file = confinedStickFile(stickRoot, path);
  if (file.empty()) {
    error = "could not read stick file";
    return false;
  }
  // The sink gets the whole reduced copy in one call, so a sink with a size limit has to split it,
  // as the one in `serveFile` does. If the sink refuses it, `error` stays empty.
  if (endsWithExt(path)) {
    std::vector<uint8_t> copy;
    if (!copyAnlzWithoutWaveforms(file, copy)) {
      error = "could not read analysis";
      return false;
    }
    return sink(copy.data(), copy.size());
  }
  if (!readFileChunks(file, sink)) {
    error = "could not read stick file";
    return false;
  }
  return true;
}

// The thread must be joined before the members go: destroying a joinable `std::thread` ends the
// program.
UsbShareClient::~UsbShareClient() {
  disconnect();
}

std::string UsbShareClient::lastError() const {
  std::lock_guard lock(errorLock_);
  return lastError_;
}

// Closes the descriptor if open, sets it to -1 and records the text. The result is false in every
// case, so that `connect` can return it directly.
bool UsbShareClient::fail(int& fd, const std::string& error) {
  if (fd >= 0) ::close(fd);
  fd = -1;
  std::lock_guard lock(errorLock_);
  lastError_ = error;
  return false;
}

void UsbShareClient::setLastError(const std::string& error) {
  std::lock_guard lock(errorLock_);
  lastError_ = error;
}

int UsbShareClient::openMixDisplaySocket() {
  int fd = -1;
  if (!connected_.load() || config_.engineAddress.empty()) {
    fail(fd, "share is not connected");
    return -1;
  }
  // `connect` has narrowed `engineAddress` to the single address that answered, so no list is
  // parsed here.
  fd = connectShareHost(config_.engineAddress, config_.port);
  if (fd < 0) {
    fail(fd, "could not open the mix display");
    return -1;
  }
  const int sendBuffer = kDisplaySendBuffer;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  setReceiveTimeout(fd, kDisplayReceiveMs);
  // Whole seconds only: 5000 gives 5, but a value under 1000 would give 0, which means no limit at
  // all.
  const timeval sendLimit{kDisplaySendMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
  // The final 1 asks to be admitted as a mix display, where `connect` sends 0. The device id must
  // be the one the share used, since the engine compares it with its mule's.
  const ShareHello hello{1, config_.pairingCode, config_.deviceId, config_.name, 1};
  if (!writeShareFrame(fd, UsbShareMessage::Hello, shareHelloPayload(hello))) {
    ::close(fd);
    return -1;
  }
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  if (!readShareFrame(fd, type, payload) || type != uint8_t(UsbShareMessage::Accept)) {
    fail(fd, "engine refused the mix display");
    return -1;
  }
  // The caller owns the returned socket; `disconnect` does not close it.
  return fd;
}

bool UsbShareClient::connect(const UsbShareClientConfig& config,
                             const std::vector<StickCatalogueEntry>& catalogue) {
  // Ends any earlier session first: `config_` is replaced below, and assigning to a thread that is
  // still joinable would end the program.
  disconnect();
  {
    std::lock_guard lock(errorLock_);
    lastError_.clear();
  }
  config_ = config;
  const std::vector<std::string> addresses = splitCommaList(config.engineAddress);
  int fd = -1;
  if (addresses.empty()) return fail(fd, "bad engine address");
  // Tried in order, each with its own connect timeout. The first address that connects is final: a
  // refused hello does not move on to the next one.
  for (const std::string& address : addresses) {
    fd = connectShareHost(address, config.port);
    if (fd < 0) continue;
    config_.engineAddress = address;
    break;
  }
  if (fd < 0) return fail(fd, "could not reach the engine");
  setReceiveTimeout(fd, kHelloReplyMs);
  const ShareHello hello{1, config.pairingCode, config.deviceId, config.name, 0};
  if (!writeShareFrame(fd, UsbShareMessage::Hello, shareHelloPayload(hello))) {
    return fail(fd, "hello failed");
  }
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  if (!readShareFrame(fd, type, payload)) return fail(fd, "no reply from engine");
  if (type == uint8_t(UsbShareMessage::Refuse)) return fail(fd, refusalText(payload));
  // `publishCatalogue` writes through `socket_`, so it is set before the session is accepted. On
  // failure it goes back to -1, because `fail` closes the descriptor and a later `disconnect` must
  // not close that number again.
  socket_ = fd;
  if (type != uint8_t(UsbShareMessage::Accept) || !publishCatalogue(catalogue)) {
    socket_ = -1;
    return fail(fd, "could not publish the stick catalogue");
  }
  // Both flags are set before the thread starts: the loop would exit at once without `serving_`,
  // and setting `connected_` later could overwrite the false a quickly ended loop leaves.
  serving_ = true;
  connected_ = true;
  serveThread_ = std::thread(&UsbShareClient::serveLoop, this);
  return true;
}

// The order matters. Clearing `serving_` and shutting the socket down wake a blocked serve thread;
// closing comes after the join, or the thread could use a descriptor number already given to
// something else. Not to be called from `stickReader`, which runs on the thread joined here.
void UsbShareClient::disconnect() {
  if (mixDisplay_ != nullptr) mixDisplay_->stop();
  serving_ = false;
  connected_ = false;
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  if (serveThread_.joinable()) serveThread_.join();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

bool UsbShareClient::publishCatalogue(const std::vector<StickCatalogueEntry>& catalogue) {
  std::vector<uint8_t> list;
  // The count goes low byte first in two bytes: 300 entries give 44, 1. A count that does not fit
  // is caught below before anything is sent.
  list.push_back(static_cast<uint8_t>(catalogue.size()));
  list.push_back(static_cast<uint8_t>(catalogue.size() >> 8));
  for (const StickCatalogueEntry& entry : catalogue) {
    appendShareString(list, entry.key);
    appendShareString(list, entry.name);
  }
  if (catalogue.size() > 0xFFFF || !writeShareFrame(socket_, UsbShareMessage::Catalogue, list)) {
    return false;
  }
  // One data frame per entry, in list order: the engine expects each key at its place in the list.
  // A failure midway leaves the engine waiting for the rest, so the caller must drop the
  // connection.
  for (const StickCatalogueEntry& entry : catalogue) {
    // The whole frame must be one the engine reads: key, length and data together.
    if (2 + std::min(entry.key.size(), kMaxShareString) + 4 + entry.data.size() >
        kMaxSharePayload) {
      return false;
    }
    std::vector<uint8_t> payload;
    appendShareString(payload, entry.key);
    appendU32(payload, static_cast<uint32_t>(entry.data.size()));
    payload.insert(payload.end(), entry.data.begin(), entry.data.end());
    if (!writeShareFrame(socket_, UsbShareMessage::CatalogueData, payload)) return false;
  }
  return true;
}

void UsbShareClient::serveLoop() {
  while (serving_.load()) {
    pollfd entry{socket_, POLLIN, 0};
    // The short wait lets the loop notice a cleared `serving_` while the engine is idle. A timeout
    // and a poll error both just go round again.
    if (::poll(&entry, 1, kPollMs) <= 0) continue;
    if (!serving_.load()) break;
    setReceiveTimeout(socket_, kServeReceiveMs);
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    if (!readShareFrame(socket_, type, payload, {&serving_})) break;
    // Frames of other types are dropped without a reply.
    if (type == uint8_t(UsbShareMessage::GetFile)) serveFile(payload);
  }
  // The socket stays open and the thread joinable until `disconnect`, also when the engine was the
  // one to go.
  connected_ = false;
}

// Answers with a header, chunks and an end frame, or with an Error, which may also come after the
// header or some chunks.
void UsbShareClient::serveFile(const std::vector<uint8_t>& request) {
  const auto sendError = [this](const std::string& text) {
    std::vector<uint8_t> payload;
    appendShareString(payload, text);
    writeShareFrame(socket_, UsbShareMessage::Error, payload);
  };
  std::string key, path;
  // The engine also tests whether this side is alive with an empty key and path. That fails here
  // and gets an immediate Error, so the reply must stay.
  if (!parseShareKeyAndPath(request, key, path) || !isSafeSharePath(path)) {
    sendError("bad GetFile");
    return;
  }
  if (!stickReader) {
    sendError("mule has no stick reader");
    return;
  }
  std::vector<uint8_t> header = shareKeyAndPath(key, path);
  header.resize(header.size() + 8, 0);
  // Sent before the file is opened, so an unreadable file is reported after its header. A failed
  // write clears `serving_`, which ends the serve loop.
  if (!writeShareFrame(socket_, UsbShareMessage::FileHeader, header)) {
    serving_ = false;
    return;
  }
  const ShareChunkSink sink = [this](const uint8_t* bytes, size_t length) {
    for (size_t sent = 0; sent < length;) {
      // 600000 bytes go out as 262144, 262144 and 75712. An empty piece sends no frame and counts
      // as success.
      const size_t piece = std::min(kMaxChunkBytes, length - sent);
      std::vector<uint8_t> payload;
      payload.reserve(4 + piece);
      appendU32(payload, static_cast<uint32_t>(piece));
      payload.insert(payload.end(), bytes + sent, bytes + sent + piece);
      if (!writeShareFrame(socket_, UsbShareMessage::FileChunk, payload)) return false;
      sent += piece;
    }
    return true;
  };
  std::string error;
  if (stickReader(key, path, sink, error)) {
    // The engine keeps a file only after this frame, with the same key and path; on an Error it
    // deletes the partial copy.
    if (!writeShareFrame(socket_, UsbShareMessage::FileEnd, shareKeyAndPath(key, path))) {
      serving_ = false;
    }
  } else {
    sendError(error.empty() ? "could not read stick file" : error);
  }
}

}  // namespace zel
