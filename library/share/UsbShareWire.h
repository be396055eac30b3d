#pragma once

// The frames of the track share between the engine and a mule: a 4-byte
// little-endian length, a type byte and the payload; strings are a u16 count
// and at most 2048 bytes of UTF-8. Blocking sockets; any thread, one reader
// and one writer per socket.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zel {

enum class UsbShareMessage : uint8_t {
  Hello = 1,
  Accept = 2,
  Refuse = 3,
  Catalogue = 4,
  CatalogueData = 5,
  GetFile = 6,
  FileHeader = 7,
  FileChunk = 8,
  FileEnd = 9,
  Error = 10,
  MixState = 11,
  MixWaveform = 12,
  MixAction = 13,
  MixBrowse = 14,
};

inline constexpr uint16_t kUsbSharePort = 18001;
inline constexpr uint32_t kMaxShareFrameLength = 67108864;  // type byte and payload
inline constexpr size_t kMaxSharePayload = kMaxShareFrameLength - 1;
inline constexpr size_t kMaxShareString = 2048;

// What a mule publishes about its stick.
struct StickCatalogueEntry {
  std::string key;
  std::string name;
  std::vector<uint8_t> data;
};

// Time limits of the share; the tests shorten them.
struct ShareTimeouts {
  int writeMs = 30000;
  int idleReadMs = 30000;      // nothing of a read has arrived yet
  int stalledReadMs = 180000;  // part of a read arrived, then nothing
  int fetchMs = 180000;        // a fetch waits this long for its answer
  int freeSlotMs = 190000;     // and this long for an earlier fetch to finish
  int helloMs = 5000;          // a new connection's hello arrives whole within this
  int muleAnswerMs = 3000;     // a mule that sends nothing this long when asked is hung
};
ShareTimeouts& shareTimeouts();

// The writer refuses what the reader would refuse: a payload above 67,108,863 bytes.
bool writeShareFrame(int fd, UsbShareMessage type, const std::vector<uint8_t>& payload);
// One frame read in whole before any limit passes. `cancel`, when given,
// must stay set for the read to go on.
struct ShareReadLimits {
  const std::atomic<bool>* cancel = nullptr;
  uint32_t maxLength = kMaxShareFrameLength;  // a longer frame is refused before its payload
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  bool* tooLong = nullptr;  // when given, set when the frame was refused for its length
  std::atomic<uint64_t>* heard = nullptr;  // when given, counts every byte as it arrives
};
bool readShareFrame(int fd, uint8_t& type, std::vector<uint8_t>& payload,
                    const ShareReadLimits& limits = {});
bool recvExact(int fd, void* buffer, size_t count, const ShareReadLimits& limits = {});

void appendShareString(std::vector<uint8_t>& payload, const std::string& text);
void appendU32(std::vector<uint8_t>& payload, uint32_t value);

// A cursor over a payload; a failed read leaves it where it was.
class ShareReader {
 public:
  explicit ShareReader(const std::vector<uint8_t>& payload) : bytes_(payload) {}
  bool u8(uint8_t& value);
  bool u16(uint16_t& value);
  bool u32(uint32_t& value);
  bool string(std::string& text);
  bool bytes(size_t count, std::vector<uint8_t>& out);
  size_t left() const { return bytes_.size() - at_; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

// The payloads of the share messages. Parsers read the fields in order and
// ignore bytes left over; they write their outputs only on success.
struct ShareHello {
  uint8_t version = 1;
  std::string pairingCode;
  std::string deviceId;
  std::string name;
  uint8_t mode = 0;  // 0 share connection, 1 mix display
};
std::vector<uint8_t> shareHelloPayload(const ShareHello& hello);
bool parseShareHello(const std::vector<uint8_t>& payload, ShareHello& hello);
// Catalogue: the keys and names; the data comes in one CatalogueData each.
bool parseShareCatalogue(const std::vector<uint8_t>& payload,
                         std::vector<StickCatalogueEntry>& entries);
bool parseShareCatalogueData(const std::vector<uint8_t>& payload, std::string& key,
                             std::vector<uint8_t>& data);
// GetFile and FileEnd; a FileHeader has 8 more bytes.
std::vector<uint8_t> shareKeyAndPath(const std::string& key, const std::string& path);
bool parseShareKeyAndPath(const std::vector<uint8_t>& payload, std::string& key, std::string& path);
bool parseShareFileHeader(const std::vector<uint8_t>& payload, std::string& key,
                          std::string& path);
// The chunk's bytes, which point into `payload`.
bool parseShareFileChunk(const std::vector<uint8_t>& payload, const uint8_t*& data,
                         uint32_t& length);
// An Error's text.
bool parseShareText(const std::vector<uint8_t>& payload, std::string& text);

// Blocking, TCP no-delay, a 512 KiB send buffer. Linux has no per-socket
// no-SIGPIPE option: every send of the share passes MSG_NOSIGNAL instead.
bool configureShareSocket(int fd);

}  // namespace zel
