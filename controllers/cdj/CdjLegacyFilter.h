#pragma once

// The filter between a layout A player's parser and the sink: releases only
// of buttons seen pressed, a 0.065 s debounce on key lock, master and sync,
// and track search folded into one pulse per hold. Also the synthetic
// releases sent to a deck that a player leaves. The source's thread only.

#include <cstddef>
#include <cstdint>

#include "controllers/cdj/CdjHidEvent.h"
#include "controllers/cdj/CdjHidModel.h"

namespace zel {

// A filtered report yields at most its events plus one track search pulse.
constexpr size_t kCdjLegacyEventCapacity = 24;
constexpr size_t kCdjFilteredCapacity = kCdjLegacyEventCapacity + 1;
// Cue, search, four pads and jog touch.
constexpr size_t kCdjSyntheticReleaseCapacity = 7;

class CdjLegacyFilter {
 public:
  // Copies the events that pass into `out` (room for count + 1) and returns
  // how many; `nowSeconds` is the report's arrival time.
  size_t filter(CdjHidModel model, double nowSeconds, const CdjHidEvent* events, size_t count,
                CdjHidEvent* out);

  // Releases of every held control (room for 7), then forgets the holds.
  size_t takeReleases(CdjHidEvent* out);

  // Forgets holds and debounce times too.
  void reset() { *this = CdjLegacyFilter(); }

 private:
  static constexpr double kNone = -1.0;

  bool pass(const CdjHidEvent& event, double now);
  bool passTrackSearch(const CdjHidEvent& event, double now);
  bool passDebounced(const CdjHidEvent& event, double now);
  bool pulse(CdjHidModel model, CdjHidEvent& out);
  void clearHolds();

  bool cueHeld_ = false;
  bool jogTouchHeld_ = false;
  uint8_t heldSearch_ = CDJ_NONE;
  uint8_t heldPads_ = 0;
  // Key lock, master, sync.
  double releasedAt_[3] = {kNone, kNone, kNone};
  // Track search forward, back.
  double pressedAt_[2] = {kNone, kNone};
  double heldTotal_[2] = {0.0, 0.0};
};

}  // namespace zel
