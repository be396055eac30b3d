#pragma once

// The mule's end of the mix display over the track share: a second
// connection to the engine its share is connected to, over which the engine's
// Link state, browse listing and deck waveforms arrive and the mule's Link
// commands and browse actions go back. Host threads read copies; one display
// thread reads the socket.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Waveform.h"
#include "library/share/ShareMixDisplay.h"
#include "library/share/UsbShareClient.h"
#include "link/LinkClientReaders.h"
#include "link/LinkRecords.h"

namespace zel {

class MixDisplayReceiver : public ShareMixDisplay {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kDecks = 16;
  static constexpr int kKinds = 2;

  // Installs itself on `client`, which closes it when the share disconnects.
  // `now` carries the state forward; tests move it by hand.
  explicit MixDisplayReceiver(UsbShareClient& client,
                              std::function<Clock::time_point()> now = Clock::now);
  ~MixDisplayReceiver() override;
  MixDisplayReceiver(const MixDisplayReceiver&) = delete;
  MixDisplayReceiver& operator=(const MixDisplayReceiver&) = delete;

  // Failures leave their text as the client's last error.
  bool open();
  void close();
  bool connected() const { return connected_.load(); }

  // The latest state moved on by the time since it arrived; false before one
  // with a visible deck.
  bool state(LinkState& out) const;
  std::shared_ptr<const Waveform> waveform(int deck, int kind) const;
  int32_t waveformTrack(int deck, int kind) const;
  int focusDeck() const;
  bool browse(LinkBrowse& out) const;

  bool sendCommand(int command, int deck, double value);
  bool pickRow(int index, int deck);
  bool selectRow(int index, int deck);
  bool loadTrack(int trackId, int deck);
  // Refused while the display opens or closes, when it is not connected, and
  // for browse actions unless the listing allows them.
  bool sendAction(const std::string& text, bool needsBrowseActions);

  // One frame from the engine as the display thread takes it in; a state is
  // kept in `latest` for the end of the pass.
  struct Pass {
    LinkState latest;
    bool stateArrived = false;
    Clock::time_point arrived;
  };
  void takeIn(uint8_t type, const std::vector<uint8_t>& payload, Pass& pass);

  // The client's side of the display: an admitted socket to read, or closing.
  void attach(int fd) override;
  void stop() override { close(); }
  bool active() const override { return connected_.load(); }

 private:
  void startLocked(int fd);
  void closeLocked();
  void loop(int fd);
  void readPass(int fd);

  UsbShareClient& client_;
  std::function<Clock::time_point()> now_;

  std::mutex openLock_;  // opening, closing and each send
  int socket_ = -1;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> connected_{false};

  mutable std::mutex stateLock_;
  LinkState state_;
  Clock::time_point stateArrived_;
  std::array<std::array<std::shared_ptr<const Waveform>, kKinds>, kDecks> waves_{};
  std::array<std::array<int32_t, kKinds>, kDecks> waveTracks_{};
  LinkBrowse browse_;
  bool browseArrived_ = false;
};

}  // namespace zel
