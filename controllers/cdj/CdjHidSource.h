#pragma once

// The engine's link to CDJ players on USB: one HID manager, the attached
// players with the deck each controls, their control reports turned into
// events for the sink, and every output report written through one serial
// queue ("com.tessaly.zel.cdj-hid-output").
//
// Threads: every call, every HID callback, the 0.25 s timer and the sink run
// on the thread that called `start` (the owner of the MainThreadQueue the
// source is given, which that thread drives); only report writes run on the
// output queue, as do the 8 ms status timers.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/cdj/CdjHidEvent.h"
#include "controllers/cdj/CdjHidModel.h"
#include "controllers/cdj/CdjHidTrackData.h"
#include "controllers/cdj/CdjOutputReports.h"
#include "engine/EngineSnapshot.h"
#include "platform/dispatch/MainThreadQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/hid/HidSystem.h"

namespace zel {

// The one queue every player's writes and status timers run on, in the order
// queued, for the life of the process.
platform::SerialQueue& cdjHidOutputQueue();

class CdjHidSource {
 public:
  // Deck 0..15, the player's model, the event.
  using Sink = std::function<void(int32_t deck, CdjHidModel model, const CdjHidEvent& event)>;

  struct PlayerRow {
    std::string name;
    CdjHidModel model = kCdjUnknown;
    int32_t deck = 0;
    bool controlsActive = false;
    std::string status;
  };

  struct Impl;
  struct Player;

  // Tests give an output queue stepped by the same clock as `loop`.
  CdjHidSource(platform::HidSystem& system, platform::MainThreadQueue& loop,
               platform::SerialQueue& output = cdjHidOutputQueue());
  ~CdjHidSource();
  CdjHidSource(const CdjHidSource&) = delete;
  CdjHidSource& operator=(const CdjHidSource&) = delete;

  // True when the HID manager is open. Any previous run is stopped first.
  bool start(Sink sink);
  // Ends everything `start` began; safe when stopped.
  void stop();
  // Once per display frame: each player's status, texts, uploads and browse
  // list. `sampleRates` (16, frames per second of each deck's track, 0 = none)
  // and `tracks` (16) may be null.
  void publish(const EngineSnapshot& snapshot, const double* sampleRates,
               const CdjHidTrackData* tracks);
  // The CDJ-3000 players on `deck` show the rows (at most 10) under the path
  // title; closed drops a list not yet sent.
  void publishBrowse(int32_t deck, bool open, std::string_view pathTitle,
                     const std::vector<CdjBrowseRow>& rows);
  // Diagnostic payloads for a CDJ-2000NXS2 or CDJ-3000 (actions 0..6). The
  // sweeps run this thread's queue in between and take about 25 s.
  void runWaveformProbe(int32_t action);
  // Moves the single attached CDJ-2000NXS to deck 0..7.
  void setFocusDeck(uint32_t deck);
  // In attach order.
  std::vector<PlayerRow> players() const;
  // Any thread: whether a player of the model the text names is attached
  // with a ready link, so its MIDI port is left alone.
  bool hasModelNamed(const char* text) const;
  const std::string& lastError() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zel
