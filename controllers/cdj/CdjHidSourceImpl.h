/*
 * Keeps one record for each opened player and declares the operations that read and change it.
 * Each frame `publish` derives a deck's status and compares it and the track with what the record
 * says was last sent, so that texts, uploads and the simpler displays go out only when they
 * differ. Reports leave through `write`, which the probe uses as well. Nearly all of this state
 * belongs to the source's thread; the write result is atomic because writes run on the output
 * queue.
 */
#pragma once

// The inside of CdjHidSource, shared by its source files: the attached
// players and the operations on them. Every member runs on the thread that
// called `start`, except what the output queue runs.

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "controllers/cdj/CdjHidSession.h"
#include "controllers/cdj/CdjHidSource.h"
#include "controllers/cdj/CdjLegacyFilter.h"
#include "controllers/cdj/CdjStatusStream.h"
#include "controllers/cdj/CdjTrackUploads.h"
#include "platform/dispatch/SerialQueue.h"

namespace zel {

namespace cdj {
// Deck indexes run 0..15. `publishes` rejects a player outside that range before its deck is used
// to index the snapshot, sample rates and tracks.
constexpr int32_t kDecks = 16;
constexpr uint8_t kTitleSlot = 2;
constexpr uint8_t kArtistSlot = 3;
constexpr uint8_t kBpmSlot = 6;
// A player whose write failed is offered the same report again this often.
constexpr double kRetrySeconds = 0.5;

// Legacy players count as live once their controls have been seen; the others need
// `session.linkReady`. `publishes` makes that choice from this test.
inline bool isLegacy(CdjHidModel model) {
  return model == kCdj2000Nxs || model == kCdj850;
}
}  // namespace cdj

struct CdjHidSource::Player {
  platform::HidDeviceId id = 0;
  std::shared_ptr<platform::HidDevice> device;
  std::string name;
  std::string serial;
  CdjHidModel model = kCdjUnknown;
  uint32_t location = 0;
  int32_t deck = 0;
  CdjHidSession session;
  CdjLegacyFilter held;
  // Atomic because the output queue works while the source's thread reads it, and shared so that a
  // queued write can hold it past the Player's life. Publishing takes any value but 0 as a failed
  // write.
  std::shared_ptr<std::atomic<int32_t>> lastWriteResult = std::make_shared<std::atomic<int32_t>>(0);
  // Copied from `lastWriteResult` just before a status goes to the stream, so it tells of earlier
  // writes, not of that status.
  int32_t resultAtSend = 0;
  std::shared_ptr<CdjStatusStream> status;
  // The CDJ-850 path compares its next report with this one. The zero-filled start value was never
  // sent, so `hasLastReport` must be true before the comparison means anything.
  CdjReport lastReport{};
  bool hasLastReport = false;
  double lastWriteTime = 0.0;
  // 0.0 means no controls seen yet, which keeps a legacy player from being published to.
  double controlsSeenAt = 0.0;
  // Held as int32_t so that -1 can lie outside the range of a byte: it equals no real lamps value
  // and so forces the next empty-deck frame to write.
  int32_t lastDisplayByte = -1;
  // Texts and uploads.
  bool textsShown = false;
  int32_t shownTrackId = -1;
  std::string shownTitle;
  // Compared by address to notice a new waveform. Holding a reference keeps the old address from
  // being reused by another waveform in the meantime.
  std::shared_ptr<const Waveform> uploadedWaveform;
  CdjPayload hotCuePayload;
  std::deque<CdjUpload> uploads;
  // Next fragment to send within `uploads.front()`. It must return to 0 whenever the front upload
  // is popped or the queue is cleared.
  size_t uploadIndex = 0;
  std::vector<CdjReport> browseReports;
  CdjSmoothing smoothing;
  std::array<bool, 256> inputTypesLogged{};
};

struct CdjHidSource::Impl {
  Impl(platform::HidSystem& s, platform::MainThreadQueue& l, platform::SerialQueue& o)
      : system(s), loop(l), output(o) {}

  // The three references are not owned; the system, loop and output queue must outlive this
  // object.
  platform::HidSystem& system;
  platform::MainThreadQueue& loop;
  platform::SerialQueue& output;
  std::unique_ptr<platform::HidManager> manager;
  // Cleared to cancel the repeating tick.
  std::shared_ptr<bool> timer;
  Sink sink;
  // Each player is allocated on its own, so its address stays put when the vector grows. Erasing
  // an entry still ends the Player, so no pointer to one may be kept while the loop runs.
  std::vector<std::unique_ptr<Player>> players;
  // Players the system would not let us open: shown, never driven.
  struct Refused {
    platform::HidDeviceId id = 0;
    std::string name;
    CdjHidModel model = kCdjUnknown;
    std::string status;
  };
  std::vector<Refused> refused;
  // Read by MIDI routing on its own thread.
  std::atomic<uint32_t> attachedModels{0};
  std::string lastError;

  bool start(Sink newSink);
  void stop();
  void blankDisplayOnStop(Player& p);
  void armTimer(std::shared_ptr<bool> token);
  void tick();

  void arrived(const platform::HidDeviceInfo& info);
  bool isDuplicate(const platform::HidDeviceInfo& info, CdjHidModel model,
                   const std::string& serial) const;
  int32_t lowestFreeDeck() const;
  void removed(platform::HidDeviceId id);
  void refuse(const platform::HidDeviceInfo& info, CdjHidModel model, const std::string& name,
              platform::HidStatus status);
  void recomputeModels();

  void input(platform::HidDeviceId id, const uint8_t* bytes, size_t length);
  void legacyInput(Player& p, const uint8_t* bytes, size_t length);
  void statusInput(Player& p, const uint8_t* bytes, size_t length);
  void logInputType(Player& p, const uint8_t* bytes, size_t length);
  void routeStatusEvents(platform::HidDeviceId id, const CdjHidEvent* events, size_t count);

  void resetSession(Player& p);
  void moveLegacy(Player& p, int32_t deck);
  void moveStatus(Player& p, int32_t deck);
  void deliver(int32_t deck, CdjHidModel model, const CdjHidEvent* events, size_t count) const;
  void write(Player& p, const CdjReport& report);
  void sendText(Player& p, uint8_t slot, std::string_view text);

  // Per frame (CdjHidSourcePublish.cpp).
  void publish(const EngineSnapshot& snapshot, const double* sampleRates,
               const CdjHidTrackData* tracks);
  bool publishes(const Player& p) const;
  void publishNxs(Player& p, const CdjHidTrackData& track, const DeckSnapshot& deck,
                  const CdjStatusPublication& status);
  void nxsTexts(Player& p, const CdjHidTrackData& track, const DeckSnapshot& deck, bool loaded);
  void displayOnChange(Player& p, const CdjDeckStatus& status);
  void publish850(Player& p, const CdjDeckStatus& status);
  void publishStatusModel(Player& p, const CdjHidTrackData& track,
                          const CdjStatusPublication& status);
  void coalescedPublish(Player& p, const CdjStatusPublication& status, bool active);
  void trackData(Player& p, const CdjHidTrackData& track, bool loaded);
  void uploadTrack(Player& p, const CdjHidTrackData& track);
  void republishHotCues(Player& p, const CdjHidTrackData& track);
  void forgetUploads(Player& p);
  void sendUploads(Player& p);
  void sendBrowse(Player& p);
  void publishBrowse(int32_t deck, bool open, std::string_view pathTitle,
                     const std::vector<CdjBrowseRow>& rows);

  // The diagnostic probe (CdjHidSourceProbe.cpp).
  void runWaveformProbe(int32_t action);
  void resendOverview(Player& p);
  void typeSweep(uint32_t location, const char* label, const uint8_t* types, size_t bodyBytes);
  void headerSweep(uint32_t location);
  void oneShot(Player& p, const char* label, const CdjPayload& body, uint8_t x, uint8_t y,
               uint8_t type);
  void headerSweepWrite(Player& p, const char* label, const CdjPayload& body, uint8_t type,
                        uint8_t header);
  void runLoopFor(double seconds);
  Player* findByLocation(uint32_t location) const;

  Player* find(platform::HidDeviceId id) const;
  // Seconds on the loop's clock, so a stepped clock also drives the retry timing. Compare only
  // with other values from here.
  double now() const {
    return std::chrono::duration<double>(loop.now().time_since_epoch()).count();
  }
};

}  // namespace zel
