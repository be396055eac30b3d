// The receiver role of the visual session: finds and pairs with the
// publisher, follows its clock and transport on the control connection, runs
// the cache thread, and turns the followed position into video intents when
// the host polls.

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/Utf8.h"
#include "sets/visual/VisualPairingLink.h"
#include "sets/visual/VisualSessionImpl.h"

namespace zel {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds in which no address pairs are spaced 100, 200, 400, 800, 1600 and then 2000 ms apart; a
// successful pairing starts the row again at 100.
constexpr int kFirstBackoffMs = 100;
constexpr int kLongestBackoffMs = 2000;
constexpr int kReconnectPauseMs = 100;
// The longest wait for input in one turn of followPublisher, so a quiet publisher cannot delay
// clock requests, reports or a stop by more than this.
constexpr int kControlPollMs = 10;
// One request goes out every 100 ms, so this keeps about 1.6 seconds of unanswered ones; a reply
// to an older one no longer finds its entry.
constexpr size_t kMostPendingClockRequests = 16;
constexpr auto kPublisherSilence = std::chrono::seconds(3);
constexpr auto kReportInterval = std::chrono::milliseconds(100);

// The literal is split after each dash because a \x escape takes every hex digit that follows:
// \x93 directly before the 8 would be read as one longer escape.
constexpr char kBadStart[] =
    "Enter 1\xE2\x80\x93"
    "8 canonical IPv4 addresses, a port and a 6\xE2\x80\x93"
    "12 digit "
    "pairing code.";
constexpr char kConnecting[] = "Connecting to visual publisher\xE2\x80\xA6";
constexpr char kWaiting[] = "Waiting for the visual publisher\xE2\x80\xA6";
constexpr char kNoResponse[] = "No visual pairing response; retrying\xE2\x80\xA6";
constexpr char kInvalidManifest[] = "The publisher sent an invalid visual manifest.";
constexpr char kVerifying[] = "Verifying visual media\xE2\x80\xA6";
constexpr char kLost[] = "Visual connection lost; holding image and reconnecting\xE2\x80\xA6";
constexpr char kHoldingForClock[] = "Waiting for the publisher clock; holding image.";
constexpr char kPriming[] = "Priming video\xE2\x80\xA6";
constexpr char kSynchronized[] = "Visuals synchronized.";
constexpr char kTransportHeld[] = "Visuals ready; transport held.";

// At most `limit` bytes of `text`, cut only between characters.
std::string textPrefix(const std::string& text, size_t limit) {
  // A whole sequence is added or none of it: with a limit of 4, "abc" followed by a three-byte
  // ellipsis yields "abc", since 3 + 3 exceeds 4. A malformed sequence ends the text as well.
  size_t end = 0;
  while (end < text.size()) {
    const size_t length = validUtf8SequenceLength(text, end);
    if (length == 0 || end + length > limit) break;
    end += length;
  }
  return text.substr(0, end);
}

// What a status report may carry: a finite, non-negative figure.
double reportable(double value) {
  // NaN, infinities and negatives become 0, so a position of -0.2 is reported as 0.
  return std::isfinite(value) && value > 0.0 ? value : 0.0;
}

// Saturates instead of wrapping: 2^32 becomes 4294967295, where a plain cast would give 0.
uint32_t reportableCount(uint64_t count) {
  return static_cast<uint32_t>(std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

struct VisualSession::Impl::Pairing {
  std::string address;
  int fd = -1;
  VisualPairingReply reply;
  VisualManifest manifest;
};

// Checks all input before beginRole, which stops whatever role is running, so a refused call
// leaves the current session as it was.
bool VisualSession::startReceiver(const std::string& addresses, uint16_t port,
                                  const std::string& code, const std::string& cacheFolder,
                                  std::string& error) {
  std::vector<std::string> parsed;
  if (port == 0 || !parseVisualAddressList(addresses, parsed) || !isVisualPairingCode(code) ||
      cacheFolder.empty()) {
    error = kBadStart;
    return false;
  }
  beginRole(VisualMode::Receiver, port, code, kConnecting, [](Impl& d) {
    d.anchorReceived = false;
    d.mediaVerified = false;
    d.receiverError.clear();
  });
  // Started only after beginRole has joined the old worker and reset the state. The raw Impl
  // pointer stays valid because stop(), which the destructor also calls, joins this thread.
  impl_->worker =
      std::thread(&Impl::receiverMain, impl_.get(), std::move(parsed), port, code, cacheFolder);
  error.clear();
  return true;
}

// Worker thread: each turn tries the addresses in order, then follows the one that paired until it
// is lost. The cache thread lives inside one such turn and is joined before the next begins, so at
// most one runs per session.
void VisualSession::Impl::receiverMain(std::vector<std::string> addresses, uint16_t port,
                                       std::string code, std::string cacheFolder) {
  VisualHello hello;
  hello.code = code;
  // Made once per run, so reconnects carry the same receiver id.
  hello.receiverId = makeVisualToken();
  std::string lastGood;
  int backoff = kFirstBackoffMs;
  while (!stopping.load()) {
    std::vector<std::string> order = addresses;
    if (const auto good = std::find(order.begin(), order.end(), lastGood); good != order.end()) {
      // Moves the address that worked last to the front and keeps the rest in order: A, B, C with
      // C last good becomes C, A, B.
      std::rotate(order.begin(), good, good + 1);
    }
    std::string lastError = kWaiting;
    Pairing pairing;
    const auto paired = std::find_if(order.begin(), order.end(), [&](const std::string& address) {
      // Once stopping is set, the remaining addresses are passed over without a connection
      // attempt.
      return !stopping.load() && pairWith(address, port, hello, pairing, lastError);
    });
    if (stopping.load()) return;
    if (paired == order.end()) {
      setStatusText(lastError);
      if (!sleepUnlessStopped(backoff)) return;
      backoff = std::min(2 * backoff, kLongestBackoffMs);
      continue;
    }
    lastGood = *paired;
    uint64_t generation = 0;
    {
      // The new generation, the cleared flags and the reset clock change under one lock, so
      // pollReceiver cannot combine the new connection with the old connection's anchor or
      // verified set.
      std::lock_guard lock(statusLock);
      generation = ++connectionGeneration;
      anchorReceived = false;
      mediaVerified = false;
      clock.reset(pairing.reply.sessionId, pairing.reply.revision);
      receiverError.clear();
      status.connected = true;
      status.ready = false;
      status.holding = true;
      status.setName = pairing.manifest.set.name;
      status.durationSeconds = pairing.manifest.set.durationSeconds;
      status.assetsVerified = 0;
      status.assetsTotal = pairing.manifest.assets.size();
      status.text = kVerifying;
    }
    // The media connection introduces itself with the same code and receiver id, plus the session
    // id and token this pairing returned.
    VisualHello media = hello;
    media.kind = 1;
    media.sessionId = pairing.reply.sessionId;
    media.token = pairing.reply.token;
    cacheRunning = true;
    std::thread cache(&Impl::cacheMain, this, pairing.manifest, pairing.address, port, media,
                      cacheFolder, generation);
    followPublisher(pairing.fd);
    cacheRunning = false;
    {
      // Readiness is withdrawn before the join below, so the host sees the loss at once even while
      // the cache thread is still finishing.
      std::lock_guard lock(statusLock);
      clock.hold(steadySeconds());
      mediaVerified = false;
      status.connected = false;
      status.ready = false;
      status.holding = true;
      status.text = kLost;
    }
    // Joined without statusLock, which the cache thread takes for its own updates; holding it here
    // would deadlock.
    cache.join();
    const bool goOn = sleepUnlessStopped(kReconnectPauseMs);
    // pairWith handed this socket over open, and this is its one close, reached whether the loop
    // goes on or ends.
    closeSocket(pairing.fd);
    if (!goOn) return;
    backoff = kFirstBackoffMs;
  }
}

// One address of a round: the pairing reply and a manifest that matches it.
bool VisualSession::Impl::pairWith(const std::string& address, uint16_t port,
                                   const VisualHello& hello, Pairing& pairing,
                                   std::string& lastError) {
  const int fd = connectTo(address, port);
  if (fd < 0) return false;
  VisualPacket packet;
  if (!sendPacket(fd, encodeVisualHello(hello)) || !readPacket(fd, packet)) {
    lastError = kNoResponse;
  } else if (packet.type == uint16_t(VisualMessageType::PairingReply)) {
    VisualPacket manifest;
    // The manifest must name the same session and revision as the reply, because the clock is
    // reset with the reply's values while the media comes from the manifest.
    if (decodeVisualPairingReply(packet, pairing.reply) && readPacket(fd, manifest) &&
        manifest.type == uint16_t(VisualMessageType::Manifest) &&
        decodeVisualManifest(manifest.payload.data(), manifest.payload.size(), pairing.manifest) &&
        pairing.manifest.sessionId == pairing.reply.sessionId &&
        pairing.manifest.revision == pairing.reply.revision) {
      pairing.address = address;
      pairing.fd = fd;
      return true;
    }
    lastError = kInvalidManifest;
  } else if (packet.type == uint16_t(VisualMessageType::Error)) {
    lastError = decodeVisualErrorText(packet);
  } else {
    lastError = kNoResponse;
  }
  closeSocket(fd);
  return false;
}

// Clock requests and status reports out, anchors and clock replies in, until
// the publisher falls silent or sends something unreadable.
void VisualSession::Impl::followPublisher(int fd) {
  std::vector<double> pending;
  // Value-initialized, so both times lie at the clock's epoch and the first turn sends a clock
  // request and a report without waiting for the interval.
  Deadline lastClockRequest{};
  Deadline lastReport{};
  Deadline lastHeard = Clock::now();
  while (!stopping.load() && Clock::now() - lastHeard < kPublisherSilence) {
    if (Clock::now() - lastClockRequest >= kReportInterval) {
      const double t0 = steadySeconds();
      std::vector<uint8_t> stamps;
      if (!encodeVisualClock({t0, 0.0, 0.0, 0.0}, stamps) ||
          !sendPacket(fd, {uint16_t(VisualMessageType::ClockRequest), std::move(stamps)})) {
        return;
      }
      pending.push_back(t0);
      if (pending.size() > kMostPendingClockRequests) pending.erase(pending.begin());
      lastClockRequest = Clock::now();
    }
    if (Clock::now() - lastReport >= kReportInterval) {
      if (!sendReceiverStatus(fd)) return;
      lastReport = Clock::now();
    }
    // readPacket is entered only when something has arrived. A hang-up also counts as readable,
    // and the read then fails and ends the loop.
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, kControlPollMs) <= 0) continue;
    VisualPacket packet;
    if (!readPacket(fd, packet)) return;
    // Only a complete packet counts as a sign of life; our own successful sends do not.
    lastHeard = Clock::now();
    if (!answerPublisherPacket(packet, pending)) return;
  }
}

// False ends the connection: an undecodable payload, a sample the clock rejects or an unexpected
// type. An anchor the clock declines is only ignored and the previous one stays in force.
bool VisualSession::Impl::answerPublisherPacket(const VisualPacket& packet,
                                                std::vector<double>& pending) {
  if (packet.type == uint16_t(VisualMessageType::Anchor)) {
    VisualAnchor anchor;
    if (!decodeVisualAnchor(packet.payload.data(), packet.payload.size(), anchor)) return false;
    std::lock_guard lock(statusLock);
    if (clock.acceptAnchor(anchor, steadySeconds())) {
      latestAnchor = anchor;
      anchorReceived = true;
    }
    return true;
  }
  if (packet.type == uint16_t(VisualMessageType::ClockReply)) {
    VisualClockStamps stamps;
    if (!decodeVisualClock(packet.payload.data(), packet.payload.size(), stamps)) return false;
    const auto asked = std::find(pending.begin(), pending.end(), stamps.t0);
    if (asked == pending.end()) return true;  // not ours, or already superseded
    // Drops the answered request and all older ones: with 1.0, 1.1 and 1.2 pending, a reply to 1.1
    // leaves 1.2, and a late reply to 1.0 is then ignored.
    pending.erase(pending.begin(), asked + 1);
    // Taken before the lock, so time spent waiting for it is not counted as network delay.
    stamps.t3 = steadySeconds();
    std::lock_guard lock(statusLock);
    return clock.addSample(stamps);
  }
  return false;
}

// The report is copied under the lock and sent after it is released, because a slow send would
// otherwise block the host's poll. The verified count is capped at the total.
bool VisualSession::Impl::sendReceiverStatus(int fd) {
  VisualReceiverStatus report;
  {
    std::lock_guard lock(statusLock);
    report.ready = status.ready;
    report.holding = status.holding;
    report.assetsTotal = reportableCount(status.assetsTotal);
    report.assetsVerified = std::min(reportableCount(status.assetsVerified), report.assetsTotal);
    report.positionSeconds = reportable(status.positionSeconds);
    report.clockUncertaintyMs = reportable(status.clockUncertaintyMs);
    report.text = textPrefix(status.text, kMaxVisualTextBytes);
  }
  return sendPacket(fd, encodeVisualReceiverStatus(report));
}

// Works in three steps: snapshot the shared state under the lock, drive the scheduler without it,
// then write the status under it again. The scheduler has no lock of its own here, so this must
// not overlap with stop(), videoPrimed() or videoFailed().
void VisualSession::Impl::pollReceiver() {
  uint64_t generation = 0;
  bool applied = false;
  bool connected = false;
  bool anchored = false;
  VisualAnchor anchor;
  VisualTarget target;
  double duration = 0.0;
  std::string error;
  SetDocument set;
  {
    std::lock_guard lock(statusLock);
    generation = connectionGeneration;
    applied = mediaVerified && verifiedGeneration == generation;
    connected = status.connected;
    anchored = anchorReceived;
    anchor = latestAnchor;
    target = clock.target(steadySeconds());
    // The set is copied only for a generation not yet scheduled, which spares a copy on every
    // poll; a restart within the same generation fetches it further down.
    if (applied && generation != scheduledGeneration) set = verifiedSet;
    duration = applied ? verifiedSet.durationSeconds : 0.0;
    error = receiverError;
  }
  const bool waiting = target.stale || !target.locked || !(connected && anchored);
  const bool pastEnd = applied && target.positionSeconds >= duration;
  const bool stopped = anchor.state == uint8_t(VisualTransportState::Stopped);
  if (waiting || !applied || pastEnd || generation != scheduledGeneration ||
      anchor.epoch != scheduledEpoch || stopped) {
    if (scheduler.active()) scheduler.stop(callbacks());
    // Forgets the last tick, so that after a seek, a new epoch or a pause in following, the next
    // position may lie before the old one.
    positioned = false;
  }
  if (!waiting && applied && !pastEnd && error.empty() && !stopped) {
    if (!scheduler.active()) {
      if (set.id.empty()) {
        std::lock_guard lock(statusLock);
        set = verifiedSet;
      }
      // Keeps the start within 0 and the last value below the duration: -0.5 starts at 0.
      const double start =
          std::min(std::max(target.positionSeconds, 0.0), std::nextafter(duration, 0.0));
      std::string refusal;
      if (!scheduler.start(set, "", callbacks(), &refusal, start)) {
        std::lock_guard lock(statusLock);
        // Stored as well as used locally: later polls see the error and do not try the refused set
        // again until a new connection or a completed cache pass clears it.
        receiverError = error = refusal;
      }
      scheduledGeneration = generation;
      scheduledEpoch = anchor.epoch;
    }
    if (scheduler.active()) {
      // While running, time never goes backwards: after a tick at 12.50, a corrected target of
      // 12.48 ticks at 12.50 again.
      const double position =
          positioned ? std::max(target.positionSeconds, lastTickPosition) : target.positionSeconds;
      scheduler.tick(target.playing, callbacks(), position);
      lastTickPosition = position;
      positioned = true;
    }
  }
  const bool late = scheduler.anyLaneLate();
  const std::string& schedulerError = scheduler.error();
  const bool ready = applied && !waiting && error.empty() && !late && schedulerError.empty();
  std::lock_guard lock(statusLock);
  status.positionSeconds = target.positionSeconds;
  status.clockUncertaintyMs = 1000.0 * target.uncertaintySeconds;
  // Checked again because the worker may have lost the connection since the snapshot was taken.
  status.ready = ready && status.connected && mediaVerified;
  status.holding = waiting;
  if (!schedulerError.empty()) {
    status.text = schedulerError;
  } else if (!error.empty()) {
    // With no error and no verified media the text is left alone, so the messages of the worker
    // and cache threads stay visible.
    status.text = error;
  } else if (applied) {
    status.text = waiting          ? kHoldingForClock
                  : late           ? kPriming
                  : target.playing ? kSynchronized
                                   : kTransportHeld;
  }
}

}  // namespace zel
