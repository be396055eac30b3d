/*
 * Publishers leave the newest state, browse text and encoded waveforms under mixLock_, and the
 * display thread copies out what has changed and writes it to the socket with that lock released.
 * Text coming the other way is parsed on the same thread into two bounded queues that the take
 * methods empty. attach starts the thread on a socket; stop, or a later attach, shuts that socket
 * down, joins the thread and then closes it. Where both locks are held, displayLock_ is taken
 * first.
 */
#include "link/MixDisplaySender.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "library/share/UsbShareWire.h"
#include "link/LinkReaders.h"
#include "link/LinkWaveFrame.h"
#include "link/LinkWriters.h"

namespace zel {
namespace {

constexpr int kSendTimeoutMs = 5000;

// Bounds a blocking send, so a peer that stops reading makes the write fail instead of holding the
// display thread. 1500 ms becomes 1 s and 500000 us.
void setSendTimeout(int fd, int milliseconds) {
  const timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

std::vector<uint8_t> textBytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

MixDisplaySender::MixDisplaySender(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

MixDisplaySender::~MixDisplaySender() { stop(); }

void MixDisplaySender::publishState(const EngineSnapshot& snapshot, int visibleDecks,
                                    std::string_view sessionName, const LinkDeckInfo* info,
                                    int infoCount, double sampleRate, int focusDeck,
                                    int64_t occupiedMask) {
  if (!active_.load()) return;
  std::string text = writeLinkState(snapshot, visibleDecks, sessionName, info, infoCount,
                                    sampleRate, focusDeck, occupiedMask);
  // The text is formatted before the lock is taken. It replaces a state not yet sent, so a slow
  // display skips states rather than falling behind.
  std::lock_guard lock(mixLock_);
  pendingState_ = std::move(text);
}

void MixDisplaySender::publishWaveform(int deck, int trackId, int kind,
                                       const WaveformColumn* columns, size_t count,
                                       double columnsPerSecond) {
  if (deck < 0 || deck >= kDecks || kind < 0 || kind >= kKinds) return;
  auto frame = encodeLinkWaveFrameOrEmpty(deck, trackId, kind, columns, count, columnsPerSecond);
  std::lock_guard lock(mixLock_);
  deckWaves_[deck][kind] = std::move(frame);
  // Marks the slot as changed even when the bytes are the same; collect compares this number with
  // sentGeneration_.
  ++waveGeneration_[deck][kind];
}

void MixDisplaySender::publishBrowse(const LinkBrowse& browse) {
  std::string text = writeLinkBrowse(browse);
  std::lock_guard lock(mixLock_);
  pendingBrowse_ = std::move(text);
}

std::vector<LinkIntent> MixDisplaySender::takeCommands() {
  std::lock_guard lock(mixLock_);
  return std::exchange(commands_, {});
}

std::vector<LinkBrowseAction> MixDisplaySender::takeBrowseActions() {
  std::lock_guard lock(mixLock_);
  return std::exchange(browseActions_, {});
}

// Tries the text as a browse action first, then as a command. A full queue drops the new arrival
// and keeps the older ones.
bool MixDisplaySender::takeInAction(const std::string& text) {
  LinkBrowseAction action;
  if (parseLinkBrowseAction(text, action)) {
    std::lock_guard lock(mixLock_);
    if (browseActions_.size() >= kMostBrowseActions) return false;
    browseActions_.push_back(action);
    return true;
  }
  LinkIntent intent;
  if (!parseLinkCommand(text, intent)) return false;
  // Bounded like the browse actions, so a mule or a host that never takes
  // the queue cannot grow it without end.
  std::lock_guard lock(mixLock_);
  if (commands_.size() >= kMostCommands) return false;
  commands_.push_back(intent);
  return true;
}

void MixDisplaySender::attach(int fd) {
  std::lock_guard display(displayLock_);
  stopLocked();
  configureShareSocket(fd);
  setSendTimeout(fd, kSendTimeoutMs);
  socket_ = fd;
  active_ = true;
  {
    // The new display gets the current state and every stored waveform.
    std::lock_guard lock(mixLock_);
    // Without this, a state equal to the last one sent to the previous display would be held back
    // from the new one.
    lastState_.clear();
    for (auto& deck : waveGeneration_) {
      for (auto& generation : deck) ++generation;
    }
  }
  // Set before the thread starts, because loop tests it first and would otherwise leave at once.
  running_ = true;
  thread_ = std::thread(&MixDisplaySender::loop, this, fd);
  pthread_setname_np(thread_.native_handle(), "zel-mix-display");  // seen in top and the bench
}

void MixDisplaySender::stop() {
  std::lock_guard display(displayLock_);
  stopLocked();
}

void MixDisplaySender::stopLocked() {
  active_ = false;
  running_ = false;
  // Wakes the thread if it is blocked on the socket, so the join need not wait out a timeout. The
  // close comes after the join, so the descriptor number cannot be reused while the thread still
  // holds it.
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  std::lock_guard lock(mixLock_);
  browseActions_.clear();
}

// Marks items as sent before they are written. A failed write ends the loop, and the next attach
// resets the marks, so the new display still gets them.
MixDisplaySender::Outgoing MixDisplaySender::collect(bool stateDue) {
  Outgoing out;
  std::lock_guard lock(mixLock_);
  for (int deck = 0; deck < kDecks; ++deck) {
    for (int kind : {1, 0}) {
      if (waveGeneration_[deck][kind] == sentGeneration_[deck][kind]) continue;
      sentGeneration_[deck][kind] = waveGeneration_[deck][kind];
      // A cleared waveform has its generation marked as handled but puts no frame on the wire.
      if (!deckWaves_[deck][kind].empty()) out.waves.push_back(deckWaves_[deck][kind]);
    }
  }
  if (!pendingBrowse_.empty() && pendingBrowse_ != sentBrowse_) {
    sentBrowse_ = out.browse = pendingBrowse_;
  }
  if (stateDue && !pendingState_.empty() && pendingState_ != lastState_) {
    lastState_ = out.state = pendingState_;
  }
  return out;
}

void MixDisplaySender::loop(int fd) {
  auto deadline = now_();
  sentGeneration_ = {};
  sentBrowse_.clear();
  while (running_.load()) {
    // Rounded up so that 0.4 ms left waits 1 ms; rounding down would poll with no wait and spin
    // until the deadline.
    const auto ahead = std::chrono::ceil<std::chrono::milliseconds>(deadline - now_()).count();
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, ahead > 0 ? int(std::max<int64_t>(ahead, 1)) : 0);
    if (!running_.load()) break;
    if (ready > 0) {
      uint8_t type = 0;
      std::vector<uint8_t> payload;
      if (!readShareFrame(fd, type, payload, {&running_})) break;
      if (type == uint8_t(UsbShareMessage::MixAction)) takeInAction({payload.begin(), payload.end()});
    }
    const auto now = now_();
    const bool stateDue = now >= deadline;
    const Outgoing out = collect(stateDue);
    if (!out.state.empty() && !writeShareFrame(fd, UsbShareMessage::MixState, textBytes(out.state))) break;
    if (!out.browse.empty() &&
        !writeShareFrame(fd, UsbShareMessage::MixBrowse, textBytes(out.browse))) {
      break;
    }
    const bool sent = std::all_of(out.waves.begin(), out.waves.end(), [fd](const auto& wave) {
      return writeShareFrame(fd, UsbShareMessage::MixWaveform, wave);
    });
    if (!sent) break;
    if (stateDue) {
      // Stepping from the deadline keeps the pace despite late wakes: due at 100 and woken at 101,
      // the next is 116. Woken at 120, 116 has passed, so the next is 136 and no burst catches up.
      deadline += kStateInterval;
      if (deadline < now) deadline = now + kStateInterval;
    }
  }
  // Reached also when the peer goes away. publishState then stops formatting, while the socket
  // stays open until stop or attach closes it.
  active_ = false;
}

}  // namespace zel
