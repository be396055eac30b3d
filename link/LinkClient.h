#pragma once

// A Link surface written in the engine: connects to a Link server, upgrades
// to a WebSocket, pairs by code, then keeps the latest state, browse list and
// waveforms and sends commands, browse actions and leases. It keeps no
// timers and never reconnects by itself.
//
// Threads: connect, disconnect and the destructor on the owner's thread;
// senders and cache readers from any thread, but not during connect or
// disconnect; one reader thread per connection. Lease mutexes are taken
// before sendMutex_; stateMutex_ is never held while sending.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Command.h"
#include "engine/Waveform.h"
#include "link/LinkClientReaders.h"
#include "link/WebSocketDecoder.h"

namespace zel {

class LinkClient {
 public:
  struct Config {
    std::vector<std::string> hosts;  // dotted IPv4 addresses, tried in order
    uint32_t port = 17999;
    std::string pairingCode;
    int32_t connectTimeoutMs = 2000;  // below 1 means 2000
  };

  using WaveSlots = std::array<std::array<std::shared_ptr<const Waveform>, 2>, EngineSnapshot::kDeckCount>;
  using WaveTracks = std::array<std::array<uint32_t, 2>, EngineSnapshot::kDeckCount>;

  struct View : LinkState {
    WaveSlots waves{};
    WaveTracks waveTrackIds{};
    double ageSeconds = 0.0;
    bool paired = false;
  };

  LinkClient() = default;
  ~LinkClient();
  LinkClient(const LinkClient&) = delete;
  LinkClient& operator=(const LinkClient&) = delete;

  bool connect(const Config& config);
  void disconnect();
  std::string lastError() const;
  bool paired() const { return paired_.load(); }

  bool sendCommand(int kind, int deck, double value);
  bool pick(int index, int deck);
  bool load(int trackId, int deck);
  bool select(int index, int deck);

  bool beginCueLease(int deck, int32_t trackId, uint32_t loadGeneration, uint32_t generation);
  bool renewCueLease(uint32_t generation);
  bool endCueLease(uint32_t generation);
  bool beginJogLease(int deck, int32_t trackId, uint32_t loadGeneration, uint32_t generation, bool touch);
  bool renewJogLease(uint32_t generation);
  bool sendJogSample(uint32_t generation, double value);
  bool endJogLease(uint32_t generation);
  bool beginTempoControl(int deck, int32_t trackId, uint32_t loadGeneration, uint32_t generation,
                         const TempoControlSample& sample);
  bool sendTempoSample(uint32_t generation, uint32_t sampleNumber, const TempoControlSample& sample);
  bool endTempoControl(uint32_t generation);
  bool isTempoControlActive(uint32_t generation) const;

  bool state(LinkState& out) const;
  bool view(View& out) const;
  std::shared_ptr<const Waveform> waveform(int deck, int kind) const;
  uint32_t waveformTrackId(int deck, int kind) const;
  int32_t focusDeck() const;
  bool browse(LinkBrowse& out) const;

 private:
  using Clock = std::chrono::steady_clock;
  enum class Batch { Continue, Paired, Failed };

  bool fail(const char* reason);
  int connectFirstHost();
  bool handshake(int fd, const std::string& host);
  bool readReplyHead(int fd, std::string& head, std::string& rest);
  bool acceptValueMatches(const std::string& head, const std::string& key) const;
  bool awaitPairing(int fd, std::vector<WebSocketMessage>& messages);
  Batch handleBatch(std::vector<WebSocketMessage>& messages, bool pairing);
  void handleText(const std::string& text);
  void storeWave(const std::vector<uint8_t>& bytes);
  void readLoop();
  bool sendFrame(uint8_t opcode, const void* payload, size_t length);
  bool sendText(const std::string& text) { return sendFrame(1, text.data(), text.size()); }
  bool canSend() const { return paired_.load() && socket_ >= 0; }
  void breakConnection();

  Config config_;
  int socket_ = -1;
  std::thread reader_;
  std::atomic<bool> running_{false};
  std::atomic<bool> paired_{false};
  std::mutex sendMutex_;

  mutable std::mutex stateMutex_;
  LinkState state_;
  bool stateReceived_ = false;
  Clock::time_point stateReceivedAt_{};
  WaveSlots waves_{};
  WaveTracks waveTrackIds_{};
  LinkBrowse browse_;
  bool browseReceived_ = false;

  std::mutex cueMutex_;
  std::atomic<bool> cueLeaseEnabled_{false};
  uint32_t cueLastGeneration_ = 0;
  uint32_t cueActiveGeneration_ = 0;

  std::mutex jogMutex_;
  std::atomic<bool> jogLeaseEnabled_{false};
  uint32_t jogLastGeneration_ = 0;
  uint32_t jogActiveGeneration_ = 0;
  uint32_t jogSampleCount_ = 0;

  mutable std::mutex tempoMutex_;
  std::atomic<bool> tempoControlEnabled_{false};
  uint32_t tempoLastGeneration_ = 0;
  uint32_t tempoActiveGeneration_ = 0;
  uint32_t tempoLastSample_ = 0;

  mutable std::mutex errorMutex_;
  std::string lastError_;

  WebSocketDecoder decoder_;
};

}  // namespace zel
