#pragma once

// The Link server: one thread and one TCP port through which phones, tablets
// and other machines act as control surfaces. It hands the surface page to
// plain HTTP requests, upgrades WebSocket requests, pairs each socket by the
// pairing code, sends paired surfaces state, waveforms and browse lists, and
// hands their commands, browse actions, leases and tempo-control steps to the
// sinks. It knows nothing of the engine itself.
//
// Threads: start, stop, the sink setters, publishWaveform, publishBrowse and
// takeBrowseActions/takeIntents on the owner's (main) thread; publishState on
// the state publisher's thread; every sink runs on the server thread, one at
// a time, in message order. The counters may be read from any thread.

#include <poll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/EngineSnapshot.h"
#include "engine/Waveform.h"
#include "link/LinkRecords.h"
#include "platform/net/PairingThrottle.h"

namespace zel {

struct LinkConfig {
  int32_t port = 17999;
  std::string pairingCode;
  // The QR link's long key: pairs without the code, past every guessing
  // throttle. Empty: only the code pairs.
  std::string pairingKey;
  int32_t updatesPerSecond = 30;
  int32_t maxSurfaces = 8;
};

class LinkServer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;
  using PageProvider = std::function<std::string()>;
  using IntentSink = std::function<void(const LinkIntent&)>;
  using CueLeaseSink = std::function<bool(const LinkCueLease&)>;
  using JogLeaseSink = std::function<bool(const LinkJogLease&)>;
  using TempoControlSink = std::function<bool(const LinkTempoControl&)>;
  using TempoControlCancel = std::function<void(int deck, uint64_t owner)>;
  using TempoDiagnosticSink = std::function<void(const LinkTempoDiagnostic&)>;

  static constexpr auto kLeaseTime = std::chrono::milliseconds(350);
  static constexpr size_t kMaxHeadBytes = 16384;
  static constexpr size_t kMaxBacklogBytes = 1024 * 1024;
  // Waveform and browse frames are queued only below this backlog.
  static constexpr size_t kMaxBacklogForBulk = 256 * 1024;
  static constexpr size_t kMaxIntents = 256;
  static constexpr size_t kMaxBrowseActions = 64;
  static constexpr auto kHeadTimeout = std::chrono::seconds(5);
  static constexpr auto kPairingTimeout = std::chrono::seconds(5);
  static constexpr auto kClosingTimeout = std::chrono::seconds(2);
  // Connections not (yet) paired have slots of their own, apart from the
  // paired surfaces, and one address cannot take them all. When they are
  // full a new connection takes the place of the oldest: of its own address
  // when that address holds all it may, else of the address holding most.
  static constexpr int kMaxUnpaired = 32;
  static constexpr int kMaxUnpairedPerAddress = 8;
  // A paired surface silent this long is pinged, and dropped when it stays
  // silent this much longer: a phone whose network went away frees its slot.
  static constexpr auto kPingAfter = std::chrono::seconds(5);
  static constexpr auto kPongTimeout = std::chrono::seconds(5);
  // Guessing the code: a pause after each wrong one, a per-address lock and a
  // ceiling over all addresses, each ending by itself.
  static constexpr PairingThrottle::Limits kPairingLimits{
      std::chrono::seconds(1), 5, std::chrono::seconds(60), std::chrono::seconds(60), 20, 1024};
  // Codes and keys of the last few starts, answered as expired rather than wrong.
  static constexpr size_t kExpiredKept = 4;

  // The clock drives lease expiry, the state interval and every time-out;
  // the steady clock when none is given.
  explicit LinkServer(Clock clock = {});
  ~LinkServer();
  LinkServer(const LinkServer&) = delete;
  LinkServer& operator=(const LinkServer&) = delete;

  // Restarts a running server. False when the port cannot be opened.
  bool start(const LinkConfig& config, PageProvider page);
  void stop();

  // Refused while running; an empty function uninstalls.
  bool setIntentSink(IntentSink sink);
  bool setCueLeaseSink(CueLeaseSink sink);
  bool setJogLeaseSink(JogLeaseSink sink);
  bool setTempoDiagnosticSink(TempoDiagnosticSink sink);
  // Also refused when exactly one of the two is empty.
  bool setTempoControlSinks(TempoControlSink controlSink, TempoControlCancel cancel);

  void publishState(const EngineSnapshot& snapshot, int visibleDecks,
                    const std::string& sessionName, const LinkDeckInfo* info, int infoCount,
                    double sampleRate, int focusDeck, int64_t occupiedMask);
  // Ignored for a deck above 15 or a kind above 1; no columns clears the deck's frame.
  void publishWaveform(int deck, int trackId, int kind, const WaveformColumn* columns, size_t count,
                       double columnsPerSecond);
  void publishBrowse(const LinkBrowse& browse);

  std::vector<LinkBrowseAction> takeBrowseActions();
  std::vector<LinkIntent> takeIntents();

  std::string pairedMessage() const;

  int boundPort() const { return boundPort_.load(); }
  int surfaceCount() const { return surfaceCount_.load(); }
  int rejected() const { return rejected_.load(); }
  uint64_t intentCount() const { return intentCount_.load(); }
  // Any thread. A new pairing code at start clears them (and the rejected count).
  std::vector<LinkPairingLock> pairingLocks() const;
  bool running() const { return running_.load(); }

 private:
  struct Surface;
  struct PendingHello {
    Surface* surface;
    std::string code;
  };
  // Why a hello was refused, as the surface is told.
  enum class Denial { Wrong, Locked, Expired };
  struct Counts {
    int paired = 0;
    int unpaired = 0;
  };

  // Serve loop steps.
  void serveLoop();
  // True when a connection waits to be accepted.
  bool pollSockets(std::chrono::nanoseconds untilState);
  void acceptConnections();
  void makeRoomFor(uint32_t address);
  void dropOldestUnpaired(uint32_t address);
  uint32_t busiestUnpairedAddress() const;
  Counts counts(const uint32_t* address = nullptr) const;
  bool stateWanted() const;
  // True when a newly published state was taken.
  bool queueState();
  void advanceStateTime(TimePoint now, bool taken);
  void wake();
  void drainWake();
  void queueBrowse();
  void queueWaveforms();
  void serviceSurface(Surface& surface);
  void expireLeases(Surface& surface);
  void closeLeases(Surface& surface, const char* reason);
  void removeFinishedSurfaces();

  // One surface.
  void receive(Surface& surface);
  void readRequest(Surface& surface, const uint8_t* bytes, size_t length);
  void answerRequest(Surface& surface);
  void readFrames(Surface& surface, const uint8_t* bytes, size_t length);
  void handleText(Surface& surface, const std::string& text);
  void handlePairedText(Surface& surface, const std::string& text);
  void deliverIntent(const LinkIntent& intent);
  void flush(Surface& surface);
  void drain(Surface& surface);
  void queueClose(Surface& surface, const uint8_t* code, size_t length);
  void queueClose(Surface& surface, uint16_t code);
  void sayGoodbye();
  void checkTimeouts(Surface& surface);
  void checkLiveness(Surface& surface);
  void dropDeadPeer(Surface& surface);
  void beginClosing(Surface& surface);
  bool isOpen(const Surface& surface) const;

  // Pairing.
  void rememberExpired(const LinkConfig& next);
  bool isExpired(const std::string& secret) const;
  void receiveHello(Surface& surface, const std::string& code, const std::string& key);
  void checkPendingHellos();
  bool checkHello(const PendingHello& hello, TimePoint now);
  void pair(Surface& surface);
  void denyHello(Surface& surface, bool counted, Denial why = Denial::Wrong,
                 std::chrono::seconds lockLeft = {});

  // Leases and tempo control (LinkServerLeases.cpp).
  bool handleCueLease(Surface& surface, const std::string& text);
  bool handleJogLease(Surface& surface, const std::string& text);
  bool handleTempoControl(Surface& surface, const std::string& text);
  bool endCueLease(Surface& surface, bool strict);
  bool endJogLease(Surface& surface, bool strict);
  void cancelTempoControl(Surface& surface, const char* reason,
                          const LinkTempoControl* refusedStep = nullptr);
  void beginTempoControl(Surface& surface, const LinkTempoMessage& message, TimePoint now);
  void sampleTempoControl(Surface& surface, const LinkTempoMessage& message, TimePoint now);
  void reportTempo(const char* event, const char* reason, const LinkTempoControl& control,
                   uint32_t generation);

  void closeAll();

  Clock clock_;
  LinkConfig config_;
  PageProvider page_;

  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<int32_t> boundPort_{0};
  std::atomic<int32_t> surfaceCount_{0};
  std::atomic<int32_t> rejected_{0};
  int listenFd_ = -1;

  mutable std::mutex throttleMutex_;
  PairingThrottle throttle_{kPairingLimits};
  // Owner's thread between runs, read by the server thread while it runs.
  std::vector<std::string> expiredCodes_;
  std::vector<std::string> expiredKeys_;

  // Wakes the server thread when something is published, so that it need
  // not wake on a timer of its own; -1 when none could be made.
  int wakeFd_ = -1;

  using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;
  std::mutex stateMutex_;
  SharedBytes pendingState_;    // the latest state text, sent as it is to every surface
  TimePoint pendingStateAt_{};  // when it was published
  // Changed states published so far, readable without the lock.
  std::atomic<uint64_t> statesPublished_{0};

  std::mutex waveMutex_;
  // Encoded once at publish, shared by every surface that queues it.
  std::array<std::array<std::shared_ptr<const std::vector<uint8_t>>, 2>, EngineSnapshot::kDeckCount>
      deckWaves_;
  std::array<std::array<uint64_t, 2>, EngineSnapshot::kDeckCount> waveGeneration_{};
  // Publishes so far, readable without the lock: a pass with nothing new
  // copies nothing.
  std::atomic<uint64_t> wavesPublished_{0};

  IntentSink sink_;
  CueLeaseSink cueLeaseSink_;
  JogLeaseSink jogLeaseSink_;
  TempoControlSink tempoControlSink_;
  TempoControlCancel tempoControlCancel_;
  TempoDiagnosticSink tempoDiagnosticSink_;

  std::atomic<uint64_t> intentCount_{0};

  std::mutex intentMutex_;
  std::vector<LinkIntent> intents_;

  std::mutex browseMutex_;
  std::string pendingBrowse_;
  uint64_t browseGeneration_ = 0;
  std::vector<LinkBrowseAction> browseActions_;

  // Server thread only.
  std::vector<std::unique_ptr<Surface>> surfaces_;
  std::deque<PendingHello> pendingHellos_;
  std::vector<pollfd> pollEntries_;  // one pass's poll set, kept to spare an allocation a pass
  SharedBytes state_;                // the state last taken from pendingState_
  TimePoint stateAt_{};              // when it was published
  uint64_t statesTaken_ = 0;         // statesPublished_ when it was taken
  TimePoint nextStateTime_{};
  std::chrono::nanoseconds stateInterval_{};
};

}  // namespace zel
