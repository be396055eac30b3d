/*
 * Turns the raw button events of one report into the events that go on, remembering between
 * reports which controls are down. filter sends each event through pass, which routes it by kind
 * to a hold check, a debounce or the track search timer, then asks pulse for one extra event once
 * both track search buttons are up. takeReleases uses the same hold marks to end what is still
 * down. Reports must come in time order, since debounce and hold lengths are differences between
 * arrival times.
 */
#include "controllers/cdj/CdjLegacyFilter.h"

namespace zel {
namespace {

constexpr double kDebounceSeconds = 0.065;
constexpr double kTrackSearchMinHoldSeconds = 0.065;
constexpr int kPadsReleased = 4;

int debounceSlot(uint8_t kind) {
  switch (kind) {
    case CDJ_KEYLOCK:
      return 0;
    case CDJ_MASTER:
      return 1;
    case CDJ_SYNC:
      return 2;
    default:
      return -1;
  }
}

// Passes a press; passes a release only of a marked hold. Updates the mark.
bool passHeld(bool& held, bool pressed) {
  if (!pressed && !held) return false;
  held = pressed;
  return true;
}

}  // namespace

size_t CdjLegacyFilter::filter(CdjHidModel model, double nowSeconds, const CdjHidEvent* events,
                               size_t count, CdjHidEvent* out) {
  size_t written = 0;
  for (size_t i = 0; i < count; ++i) {
    if (pass(events[i], nowSeconds)) out[written++] = events[i];
  }
  // out[written] may be the spare slot past the copied events. pulse also clears the totals, so it
  // must not run while either button is still down.
  if (pressedAt_[0] == kNone && pressedAt_[1] == kNone && pulse(model, out[written])) ++written;
  return written;
}

bool CdjLegacyFilter::pass(const CdjHidEvent& event, double now) {
  switch (event.kind) {
    case CDJ_CUE:
      return passHeld(cueHeld_, event.pressed);
    case CDJ_JOG_TOUCH:
      return passHeld(jogTouchHeld_, event.pressed);
    case CDJ_SEARCH_FORWARD:
    case CDJ_SEARCH_BACK:
      if (event.pressed) {
        heldSearch_ = event.kind;
        return true;
      }
      // heldSearch_ keeps just the latest direction pressed: after forward, then back, the release
      // of forward is dropped and that of back passes.
      if (heldSearch_ != event.kind) return false;
      heldSearch_ = CDJ_NONE;
      return true;
    case CDJ_TRACK_SEARCH_FORWARD:
    case CDJ_TRACK_SEARCH_BACK:
      return passTrackSearch(event, now);
    case CDJ_KEYLOCK:
    case CDJ_MASTER:
    case CDJ_SYNC:
      return passDebounced(event, now);
    case CDJ_HOT_CUE: {
      const auto mask = static_cast<uint8_t>(1u << (static_cast<int>(event.value) & 7));
      const bool wasHeld = (heldPads_ & mask) != 0;
      if (event.pressed) {
        heldPads_ |= mask;
        return true;
      }
      heldPads_ &= static_cast<uint8_t>(~mask);
      return wasHeld;
    }
    default:
      return true;
  }
}

// Never passed on: the holds are summed and pulsed once the button is up.
bool CdjLegacyFilter::passTrackSearch(const CdjHidEvent& event, double now) {
  const int direction = event.kind == CDJ_TRACK_SEARCH_FORWARD ? 0 : 1;
  if (event.pressed) {
    pressedAt_[direction] = now;
  } else if (pressedAt_[direction] != kNone) {
    heldTotal_[direction] += now - pressedAt_[direction];
    pressedAt_[direction] = kNone;
  }
  return false;
}

bool CdjLegacyFilter::passDebounced(const CdjHidEvent& event, double now) {
  double& releasedAt = releasedAt_[debounceSlot(event.kind)];
  if (!event.pressed) {
    releasedAt = now;
    return true;
  }
  // Measured from the last release: after one at 2.000 s, a press at 2.050 is dropped and one at
  // 2.070 passes.
  return releasedAt == kNone || now - releasedAt >= kDebounceSeconds;
}

bool CdjLegacyFilter::pulse(CdjHidModel model, CdjHidEvent& out) {
  const bool forward = heldTotal_[0] > heldTotal_[1];
  // Equal totals count as back. Forward 0.10 s and back 0.04 s give one forward pulse; forward
  // 0.05 s alone fires on the CDJ-850 but falls short of 0.065 s elsewhere.
  const double winner = forward ? heldTotal_[0] : heldTotal_[1];
  const double other = forward ? heldTotal_[1] : heldTotal_[0];
  heldTotal_[0] = heldTotal_[1] = 0.0;
  const bool fires = model == kCdj850 ? winner > other : winner >= kTrackSearchMinHoldSeconds;
  if (!fires) return false;
  out = {forward ? CDJ_TRACK_SEARCH_FORWARD : CDJ_TRACK_SEARCH_BACK, -1, true, 0.0};
  return true;
}

size_t CdjLegacyFilter::takeReleases(CdjHidEvent* out) {
  size_t written = 0;
  const auto release = [&](uint8_t kind, double value) {
    out[written++] = {kind, -1, false, value};
  };
  if (cueHeld_) release(CDJ_CUE, 0.0);
  if (heldSearch_ != CDJ_NONE) release(heldSearch_, 0.0);
  for (int pad = 0; pad < kPadsReleased; ++pad) {
    if ((heldPads_ & (1u << pad)) != 0) release(CDJ_HOT_CUE, pad);
  }
  if (jogTouchHeld_) release(CDJ_JOG_TOUCH, 0.0);
  // Debounce times survive this, unlike in reset.
  clearHolds();
  return written;
}

void CdjLegacyFilter::clearHolds() {
  cueHeld_ = jogTouchHeld_ = false;
  heldSearch_ = CDJ_NONE;
  heldPads_ = 0;
  pressedAt_[0] = pressedAt_[1] = kNone;
  heldTotal_[0] = heldTotal_[1] = 0.0;
}

}  // namespace zel
