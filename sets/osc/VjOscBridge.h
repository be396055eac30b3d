#pragma once

// Turns the engine's published state and the deck commands it is shown into
// OSC messages for a VJ program's composition: tempo, pause and resync of its
// tempo controller, eight dashboard links and clip or column triggers from
// hot-cue presses. It only encodes: each call writes whole messages into the
// caller's array and returns how many. No allocation; the owner's thread
// (the main thread, once per display frame).

#include <array>
#include <cstdint>

#include "engine/Command.h"
#include "engine/EngineSnapshot.h"
#include "sets/osc/OscMessage.h"

namespace zel {

class VjOscBridge {
 public:
  struct Config {
    bool sendTempo = true;
    bool sendResync = true;
    bool sendDashboard = true;
    bool sendClipTriggers = true;
    bool sendPause = true;
    bool resyncOnBar = false;
    uint8_t triggerMode = 1;  // 1: clips of the deck's layer; else composition columns
    int32_t columnOffset = 1;
    int32_t layerOffset = 1;
  };

  static constexpr int kDashboardLinks = 8;

  VjOscBridge() { reset(); }
  explicit VjOscBridge(const Config& config) : config_(config) { reset(); }

  // Forgets the previous snapshot: the next update sends pause, every
  // dashboard link and, when a deck plays, a resync.
  void reset();
  // The per-frame step: tempo, pause, resync, links 1-8, in that order.
  int update(const EngineSnapshot& snapshot, OscMessage* out, int capacity);
  // A hot-cue press (1) or release (0) as a clip or column trigger.
  int onCommand(const Command& command, OscMessage* out, int capacity) const;

  static float effectiveTempo(const EngineSnapshot& snapshot);
  static int referenceDeck(const EngineSnapshot& snapshot);

  const Config& config() const { return config_; }

 private:
  static bool appendMessage(OscMessage* out, int& count, int capacity, const OscMessage& message);
  static bool appendInt(OscMessage* out, int& count, int capacity, const char* address, int32_t value);
  static bool appendFloat(OscMessage* out, int& count, int capacity, const char* address, float value);
  static bool appendStringFloat(OscMessage* out, int& count, int capacity, const char* address,
                                float value);
  bool clipTrigger(OscMessage* out, int& count, int capacity, int deck, int cue, int32_t value) const;

  void appendTempo(const EngineSnapshot& snapshot, OscMessage* out, int& count, int capacity);
  void appendPause(bool anyPlaying, OscMessage* out, int& count, int capacity);
  bool wantsResync(const EngineSnapshot& snapshot, int reference, bool anyPlaying) const;
  void appendDashboard(const EngineSnapshot& snapshot, int reference, OscMessage* out, int& count,
                       int capacity);

  Config config_;
  EngineSnapshot previous_{};
  bool hasPrevious_ = false;
  float lastTempo_ = -1.0f;
  std::array<float, kDashboardLinks> lastDashboard_{};
  bool lastPaused_ = false;
  bool dashboardSent_ = false;
};

}  // namespace zel
