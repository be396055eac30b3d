/*
 * Owns one socket and one reading thread, and turns share frames into the latest state, browse
 * listing and waveforms for other threads to copy out. openLock_ covers the socket's life and each
 * send, stateLock_ the received data; where both are needed, openLock_ is taken first. The reading
 * thread takes only stateLock_, which is what lets closeLocked join it while openLock_ is held.
 */
#include "link/MixDisplayReceiver.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "library/share/UsbShareWire.h"
#include "link/LinkWriters.h"

namespace zel {
namespace {

// Longest wait for input before the loop looks at running_ again.
constexpr int kReadableWaitMs = 50;

bool inRange(int deck, int kind) {
  return deck >= 0 && deck < MixDisplayReceiver::kDecks && kind >= 0 &&
         kind < MixDisplayReceiver::kKinds;
}

bool readable(int fd, int milliseconds) {
  pollfd entry{fd, POLLIN, 0};
  // Also true for a hang-up or an error, so that the read that follows fails and ends the loop.
  return ::poll(&entry, 1, milliseconds) > 0;
}

}  // namespace

MixDisplayReceiver::MixDisplayReceiver(UsbShareClient& client,
                                       std::function<Clock::time_point()> now)
    : client_(client), now_(std::move(now)) {
  client_.setMixDisplay(this);
}

MixDisplayReceiver::~MixDisplayReceiver() {
  client_.setMixDisplay(nullptr);
  close();
}

bool MixDisplayReceiver::open() {
  // Returns at once when another thread is opening, closing or sending, instead of waiting out a
  // join or a socket write.
  std::unique_lock lock(openLock_, std::try_to_lock);
  if (!lock.owns_lock()) {
    client_.setLastError("the mix display is already opening");
    return false;
  }
  if (running_.load() && connected_.load() && socket_ >= 0) return true;
  // A connection that ended by itself still has a thread to join and a descriptor to close.
  closeLocked();
  const int fd = client_.openMixDisplaySocket();
  if (fd < 0) return false;
  startLocked(fd);
  return true;
}

void MixDisplayReceiver::attach(int fd) {
  std::lock_guard lock(openLock_);
  closeLocked();
  startLocked(fd);
}

void MixDisplayReceiver::startLocked(int fd) {
  socket_ = fd;
  // Both flags are set before the thread starts: the loop tests running_ first, and a late
  // connected_ = true could overwrite the false it leaves on ending.
  running_ = true;
  connected_ = true;
  thread_ = std::thread(&MixDisplayReceiver::loop, this, fd);
}

void MixDisplayReceiver::close() {
  std::lock_guard lock(openLock_);
  closeLocked();
}

// The shutdown wakes a thread waiting on the socket, the join waits for it to finish, and only
// then is the descriptor closed, so its number cannot be reused while the thread still reads it.
// With nothing open it does no harm to call this again.
void MixDisplayReceiver::closeLocked() {
  running_ = false;
  connected_ = false;
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

void MixDisplayReceiver::loop(int fd) {
  while (running_.load()) {
    if (!readable(fd, kReadableWaitMs)) continue;
    // The wait may have ended because closeLocked shut the socket down.
    if (!running_.load()) break;
    readPass(fd);
  }
  std::lock_guard lock(stateLock_);
  // Only the listing is dropped, which also makes browse actions refused; the last state and
  // waveforms stay readable.
  browseArrived_ = false;
  browse_ = {};
  connected_ = false;
}

// Every frame already waiting, then the pass's last state once.
void MixDisplayReceiver::readPass(int fd) {
  Pass pass;
  do {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    if (!readShareFrame(fd, type, payload, {&running_})) {
      // Ends the loop, but a state taken in earlier in this pass is still published below.
      running_ = false;
      connected_ = false;
      break;
    }
    takeIn(type, payload, pass);
  } while (running_.load() && readable(fd, 0));
  if (!pass.stateArrived) return;
  std::lock_guard lock(stateLock_);
  state_ = std::move(pass.latest);
  stateArrived_ = pass.arrived;
}

// Parsing happens before stateLock_ is taken, so host threads wait only for a move. A frame that
// does not parse or has another type changes nothing. Listings and waveforms are published at
// once, while a later state in the same pass replaces the earlier one.
void MixDisplayReceiver::takeIn(uint8_t type, const std::vector<uint8_t>& payload, Pass& pass) {
  const std::string text(payload.begin(), payload.end());
  if (type == uint8_t(UsbShareMessage::MixBrowse)) {
    LinkBrowse browse;
    if (!parseLinkBrowse(text, browse)) return;
    std::lock_guard lock(stateLock_);
    browse_ = std::move(browse);
    browseArrived_ = true;
  } else if (type == uint8_t(UsbShareMessage::MixWaveform)) {
    int32_t deck = 0, track = 0, count = 0, kind = 0;
    float columnsPerSecond = 0;
    std::vector<uint32_t> columns;
    if (!parseLinkWaveFrame(payload.data(), payload.size(), deck, track, count, kind,
                            columnsPerSecond, columns)) {
      return;
    }
    auto wave = makeLinkWaveform(columns, columnsPerSecond);
    std::lock_guard lock(stateLock_);
    waves_[deck][kind] = std::move(wave);
    waveTracks_[deck][kind] = track;
  } else if (type == uint8_t(UsbShareMessage::MixState)) {
    LinkState state;
    if (!parseLinkState(text, state)) return;
    pass.latest = std::move(state);
    pass.stateArrived = true;
    // Stamped per state, so the time spent on the rest of the pass is included when state() moves
    // it on.
    pass.arrived = now_();
  }
}

bool MixDisplayReceiver::state(LinkState& out) const {
  std::lock_guard lock(stateLock_);
  if (state_.deckCount <= 0) return false;
  out = state_;
  // Only the caller's copy moves. A state that arrived 20 ms ago is advanced by 0.02 seconds, and
  // the stored one stays as received, so repeated calls do not add up.
  out.advance(std::chrono::duration<double>(now_() - stateArrived_).count());
  return true;
}

std::shared_ptr<const Waveform> MixDisplayReceiver::waveform(int deck, int kind) const {
  if (!inRange(deck, kind)) return nullptr;
  std::lock_guard lock(stateLock_);
  // The shared pointer keeps this waveform alive for the caller after a newer frame replaces it.
  return waves_[deck][kind];
}

int32_t MixDisplayReceiver::waveformTrack(int deck, int kind) const {
  if (!inRange(deck, kind)) return 0;
  std::lock_guard lock(stateLock_);
  return waveTracks_[deck][kind];
}

int MixDisplayReceiver::focusDeck() const {
  std::lock_guard lock(stateLock_);
  return state_.focusDeck;
}

bool MixDisplayReceiver::browse(LinkBrowse& out) const {
  std::lock_guard lock(stateLock_);
  if (!browseArrived_) return false;
  out = browse_;
  return true;
}

bool MixDisplayReceiver::sendCommand(int command, int deck, double value) {
  return sendAction(writeLinkCommand(command, deck, value), false);
}

bool MixDisplayReceiver::pickRow(int index, int deck) {
  // Kind 0 is always valid, so inRange tests the deck alone here.
  return index >= 0 && inRange(deck, 0) && sendAction(writeLinkPick(index, deck), true);
}

bool MixDisplayReceiver::selectRow(int index, int deck) {
  return index >= 0 && inRange(deck, 0) && sendAction(writeLinkSelect(index, deck), true);
}

bool MixDisplayReceiver::loadTrack(int trackId, int deck) {
  return trackId >= 1 && inRange(deck, 0) && sendAction(writeLinkLoad(trackId, deck), true);
}

bool MixDisplayReceiver::sendAction(const std::string& text, bool needsBrowseActions) {
  // Held through the write, so frames from two senders cannot mix and the socket cannot be closed
  // midway.
  std::unique_lock open(openLock_, std::try_to_lock);
  if (!open.owns_lock() || !connected_.load() || socket_ < 0) return false;
  // Also held through the write, so the listing that allowed the action cannot be replaced before
  // it is sent.
  std::lock_guard lock(stateLock_);
  if (needsBrowseActions && !(browseArrived_ && browse_.actions)) return false;
  return writeShareFrame(socket_, UsbShareMessage::MixAction, {text.begin(), text.end()});
}

}  // namespace zel
