#pragma once

// The engine's end of the mix display over the track share: streams the Link
// state text (at most every 16 ms, only when it changed), the browse text and
// the decks' Link waveform frames to the mule, and queues the Link commands
// and browse actions the mule sends back. Hosts publish and take from any
// thread; one display thread talks to the socket.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/EngineSnapshot.h"
#include "engine/Waveform.h"
#include "library/share/ShareMixDisplay.h"
#include "link/LinkRecords.h"

namespace zel {

class MixDisplaySender : public ShareMixDisplay {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kDecks = 16;
  static constexpr int kKinds = 2;  // 0 detail, 1 overview
  static constexpr size_t kMostBrowseActions = 64;
  static constexpr size_t kMostCommands = 256;
  static constexpr auto kStateInterval = std::chrono::milliseconds(16);

  // `now` paces the state; tests move it by hand.
  explicit MixDisplaySender(std::function<Clock::time_point()> now = Clock::now);
  ~MixDisplaySender() override;
  MixDisplaySender(const MixDisplaySender&) = delete;
  MixDisplaySender& operator=(const MixDisplaySender&) = delete;

  // Formats only while a display is active.
  void publishState(const EngineSnapshot& snapshot, int visibleDecks, std::string_view sessionName,
                    const LinkDeckInfo* info, int infoCount, double sampleRate, int focusDeck,
                    int64_t occupiedMask);
  // Stored and its generation raised with or without a display; no columns clears.
  void publishWaveform(int deck, int trackId, int kind, const WaveformColumn* columns,
                       size_t count, double columnsPerSecond);
  void publishBrowse(const LinkBrowse& browse);
  std::vector<LinkIntent> takeCommands();
  std::vector<LinkBrowseAction> takeBrowseActions();

  void attach(int fd) override;
  void stop() override;
  bool active() const override { return active_.load(); }

  // One action text as the display thread takes it in; false when dropped.
  bool takeInAction(const std::string& text);

 private:
  struct Outgoing {
    std::string state;
    std::string browse;
    std::vector<std::vector<uint8_t>> waves;
  };

  void stopLocked();
  void loop(int fd);
  Outgoing collect(bool stateDue);

  std::function<Clock::time_point()> now_;
  std::mutex displayLock_;  // attach and stop, from the listener and host threads
  int socket_ = -1;
  std::thread thread_;
  std::atomic<bool> active_{false};
  std::atomic<bool> running_{false};  // cleared to stop the display thread

  std::mutex mixLock_;
  std::string pendingState_;
  std::string lastState_;
  std::string pendingBrowse_;
  std::array<std::array<std::vector<uint8_t>, kKinds>, kDecks> deckWaves_{};
  std::array<std::array<uint64_t, kKinds>, kDecks> waveGeneration_{};
  std::vector<LinkIntent> commands_;
  std::vector<LinkBrowseAction> browseActions_;
  // The display thread's: what it has sent so far.
  std::array<std::array<uint64_t, kKinds>, kDecks> sentGeneration_{};
  std::string sentBrowse_;
};

}  // namespace zel
