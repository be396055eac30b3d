/*
 * Turns raw CDJ reports into control events by comparing each report with the one stored in the
 * session. The two parsers wrap the session, the report and an event writer in a Comparison, pass
 * it to helpers for buttons, pads, browse, tempo and jog, and store the report last. The first
 * report after a reset primes the comparison, so held buttons are not mistaken for presses. In
 * layout B that first report still yields tempo and jog values.
 */
#include "controllers/cdj/CdjHidSession.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zel {
namespace {

constexpr double kLegacyTempoRange = 0.1;
constexpr double kMaxJogSpeed = 4.0;
constexpr double kCdj850JogWindowSeconds = 0.25;
constexpr int kCdj850JogMaxStep = 8191;
// Counter steps per second at speed 1.0: 512 steps in 0.15 s give 512 / (0.15 * 3413.33) = 1.0.
constexpr double kCdj850CountsPerSecond = 3413.3333333333335;
constexpr double kNeedleSteps = 599.0;
// Layout B bytes 17 to 28 hold counters, never buttons.
constexpr size_t kFirstCounterByte = 17;
constexpr size_t kLastCounterByte = 28;
// A set bit marks a report bit as known, which keeps it out of statusUnmapped. A newly mapped
// button needs its bit set here, or its first change is also reported as unmapped.
constexpr std::array<uint8_t, 16> kStatusKnownBits = {
    0, 0, 0xFE, 0xE0, 0x77, 0xFC, 0xE4, 0xC0, 0xFC, 0x18, 0, 0, 0, 0xF8, 0xF8, 0xFF};

class Emitter {
 public:
  // A null array is given capacity 0, so add() cannot write through it and the parser can still
  // advance the session.
  Emitter(CdjHidEvent* events, size_t capacity, int32_t index)
      : events_(events), capacity_(events == nullptr ? 0 : capacity), index_(index) {}

  void add(uint8_t kind, bool pressed, double value) {
    if (count_ < capacity_) events_[count_++] = {kind, index_, pressed, value};
  }
  size_t count() const { return count_; }

 private:
  CdjHidEvent* events_;
  size_t capacity_;
  int32_t index_;
  size_t count_ = 0;
};

bool bitOf(uint8_t byte, int bit) {
  return ((byte >> bit) & 1) != 0;
}

// Low byte first: 0x34 followed by 0x12 reads as 0x1234.
uint16_t u16At(const uint8_t* bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

int16_t i16At(const uint8_t* bytes, size_t at) {
  return static_cast<int16_t>(u16At(bytes, at));
}

// Compares the reports one bit at a time; silent while priming.
struct Comparison {
  // References and a raw pointer, so a Comparison must not outlive the parser call that builds it.
  CdjHidSession& session;
  const uint8_t* report;
  Emitter& out;

  const uint8_t* previous() const { return session.previous.data(); }
  bool changed(size_t byte, int bit) const {
    return bitOf(report[byte], bit) != bitOf(previous()[byte], bit);
  }
  // Fires on both edges; the event's pressed flag is the new level of the bit.
  void button(size_t byte, int bit, uint8_t kind, double value = 0.0) const {
    if (session.havePrevious && changed(byte, bit)) out.add(kind, bitOf(report[byte], bit), value);
  }
  // The difference is taken modulo 65536 and read as signed, so the counter may wrap: 65535 to 1
  // is 2 steps forward, 1 to 65535 is 2 steps back.
  void counter(size_t at) const {
    if (!session.havePrevious || u16At(report, at) == u16At(previous(), at)) return;
    const auto steps = static_cast<int16_t>(u16At(report, at) - u16At(previous(), at));
    out.add(CDJ_BROWSE_TURN, true, steps);
  }
  // A pad pressed with the modifier picks a deck instead of a hot cue.
  void pad(size_t byte, int bit, int number, bool modifier) const {
    if (!session.havePrevious) return;
    const bool down = bitOf(report[byte], bit);
    if (down == bitOf(previous()[byte], bit)) return;
    // focusHeld has eight bits, so pad numbers must stay within 0 to 7.
    const auto mask = static_cast<uint8_t>(1u << number);
    // A release is judged by how the pad was pressed, not by the modifier now. Letting go of the
    // modifier first therefore does not produce a hot cue release without its press.
    const bool wasFocus = (session.focusHeld & mask) != 0;
    if (down && modifier) {
      session.focusHeld = static_cast<uint8_t>(session.focusHeld | mask);
      out.add(CDJ_FOCUS_DECK, true, number);
    } else if (!down && wasFocus) {
      session.focusHeld = static_cast<uint8_t>(session.focusHeld & ~mask);
    } else {
      out.add(CDJ_HOT_CUE, down, number);
    }
  }
};

// Must run after all the helpers, since they read the old report from the session. A report
// shorter than 64 bytes leaves the stored bytes beyond it unchanged.
void finish(CdjHidSession& session, const uint8_t* report, size_t length) {
  std::memcpy(session.previous.data(), report, std::min(length, kCdjStoredReportBytes));
  session.havePrevious = true;
}

// Gives a tempo ratio from 0.9 to 1.1. A raw value of 500 is 0.05, so 1.05, or 0.95 on the
// CDJ-850, whose sign is reversed.
void legacyTempo(const Comparison& c, bool isCdj850) {
  const int16_t raw = i16At(c.report, 12);
  if (!c.session.havePrevious || raw == i16At(c.previous(), 12)) return;
  double v = std::clamp(raw / 10000.0, -kLegacyTempoRange, kLegacyTempoRange);
  if (isCdj850) v = -v;
  c.out.add(CDJ_TEMPO, true, 1.0 + v);
}

// The raw value is a magnitude and two bits of byte 7 give the direction: 1500 with direction 2 is
// -1.5, with 3 it is 1.5, and with 0 or 1 it counts as standing still.
void nxsJog(const Comparison& c) {
  if (!c.session.havePrevious) return;
  const uint16_t raw = u16At(c.report, 16);
  const int direction = (c.report[7] >> 6) & 3;
  double speed = std::min(kMaxJogSpeed, raw / 1000.0);
  if (direction == 2) speed = -speed;
  if (direction < 2) speed = 0.0;
  // A zero is still sent while the previous raw value was not zero, so the receiver learns that
  // the jog stopped; after that, resting reports are silent.
  if (speed != 0.0 || u16At(c.previous(), 16) != 0) c.out.add(CDJ_JOG, false, speed);
}

// This model sends a position counter, so speed comes from the wrapped step and the time between
// reports. A gap over 0.25 s, a time of zero or less, or a step beyond 8191 either way counts as
// speed 0.
void cdj850Jog(const Comparison& c, double dt) {
  double speed = 0.0;
  const auto step = static_cast<int16_t>(u16At(c.report, 14) - u16At(c.previous(), 14));
  if (dt > 0.0 && dt <= kCdj850JogWindowSeconds && step >= -kCdj850JogMaxStep &&
      step <= kCdj850JogMaxStep) {
    // The lower limit of 1 ms keeps reports that arrive almost together from dividing by a tiny
    // time.
    speed = std::clamp(step / (std::max(dt, 0.001) * kCdj850CountsPerSecond), -kMaxJogSpeed,
                       kMaxJogSpeed);
  }
  if (!c.session.havePrevious) {
    c.session.jogMoving = false;
    return;
  }
  // jogMoving lets one zero speed through after movement, then the events cease until the jog
  // turns again.
  if (speed != 0.0 || c.session.jogMoving) c.out.add(CDJ_JOG, bitOf(c.report[7], 5), speed);
  c.session.jogMoving = speed != 0.0;
}

void legacyButtons(const Comparison& c, bool isCdj850) {
  // Relies on consecutive kind numbers: bit 7 is play/pause (1), down to bit 2, track search back
  // (6).
  for (int i = 0; i < 6; ++i) c.button(0, 7 - i, static_cast<uint8_t>(CDJ_PLAY_PAUSE + i));
  c.button(1, 7, CDJ_LOOP_IN);
  c.button(1, 6, CDJ_LOOP_OUT);
  c.button(1, 5, CDJ_RELOOP_EXIT);
  c.button(3, 3, CDJ_KEYLOCK);
  if (isCdj850) {
    c.button(3, 2, CDJ_TEMPO_RESET);
    c.button(7, 5, CDJ_JOG_TOUCH);
  } else {
    c.button(3, 4, CDJ_MASTER);
    c.button(6, 1, CDJ_SLIP);
    c.button(6, 2, CDJ_SYNC);
    c.button(6, 4, CDJ_QUANTISE);
  }
}

// The CDJ-850 sets browse bits of its own while track search is held.
void legacyBrowse(const Comparison& c, bool isCdj850) {
  // Bits 2 and 3 are the two track search buttons. The previous report is included so that the
  // report in which the button is released is covered too.
  const bool trackSearch = ((c.report[0] | c.previous()[0]) & 0x0C) != 0;
  const bool browse = !isCdj850 || !trackSearch;
  if (browse) c.button(3, 6, CDJ_BROWSE_BACK);
  c.counter(10);
  if (browse) c.button(3, 5, CDJ_BROWSE_PRESS);
}

// The CDJ-850 has four pads on rising bits 4 to 7 of byte 4; the other model has three on falling
// bits 7 to 5 of byte 5.
void legacyPads(const Comparison& c, bool isCdj850) {
  if (isCdj850) {
    const bool modifier = bitOf(c.report[4], 3);
    for (int pad = 0; pad < 4; ++pad) c.pad(4, 4 + pad, pad, modifier);
  } else {
    const bool modifier = bitOf(c.report[5], 0);
    for (int pad = 0; pad < 3; ++pad) c.pad(5, 7 - pad, pad, modifier);
  }
}

void statusButtons(const Comparison& c, CdjHidModel model) {
  for (int i = 0; i < 5; ++i) c.button(2, 7 - i, static_cast<uint8_t>(CDJ_PLAY_PAUSE + i));
  // The same bit carries a different button on the CDJ-3000.
  c.button(2, 2, model == kCdj3000 ? CDJ_TRACK_SEARCH_BACK : CDJ_LOOP_HALVE);
  c.button(2, 1, CDJ_LOOP_DOUBLE);
  c.button(3, 7, CDJ_LOOP_IN);
  c.button(3, 6, CDJ_LOOP_OUT);
  c.button(3, 5, CDJ_RELOOP_EXIT);
  c.button(4, 4, CDJ_JOG_TOUCH);
  c.button(4, 2, CDJ_KEYLOCK);
  c.button(4, 1, CDJ_TEMPO_RESET);
  constexpr uint8_t kByte5[] = {CDJ_LIBRARY_VIEW, CDJ_QUANTISE,     CDJ_MASTER,
                                CDJ_SYNC,         CDJ_BROWSE_PRESS, CDJ_BROWSE_BACK};
  for (int i = 0; i < 6; ++i) c.button(5, 7 - i, kByte5[i]);
  c.button(6, 7, CDJ_SLIP);
  c.button(6, 6, CDJ_REVERSE);
  c.button(6, 5, CDJ_SLIP_REVERSE);
}

void statusLoopsAndJumps(const Comparison& c) {
  constexpr double kBeatLoops[] = {32, 16, 8, 4, 2, 1};
  for (int i = 0; i < 6; ++i) c.button(8, 7 - i, CDJ_BEAT_LOOP, kBeatLoops[i]);
  c.button(9, 4, CDJ_BEAT_LOOP, 0.25);
  c.button(9, 3, CDJ_BEAT_LOOP, 0.5);
  for (int i = 0; i < 5; ++i) {
    // Bits 7 to 3 stand for 1, 2, 4, 8 and 16 beats; byte 14 has the same sizes backwards.
    const double beats = 1 << i;
    c.button(13, 7 - i, CDJ_BEAT_JUMP_POPOVER, beats);
    c.button(14, 7 - i, CDJ_BEAT_JUMP_POPOVER, -beats);
  }
  c.button(6, 2, CDJ_CALL_DELETE);
  if (!c.session.havePrevious) return;
  // Byte 6 bit 2 is a button of its own and also a modifier: while it is held, the two jump
  // buttons change the interval instead of jumping.
  const uint8_t kind = bitOf(c.report[6], 2) ? CDJ_BEAT_JUMP_INTERVAL : CDJ_BEAT_JUMP;
  for (int bit = 7; bit >= 6; --bit) {
    // Only the press is reported; the value 1 or -1 gives the direction.
    if (bitOf(c.report[7], bit) && !bitOf(c.previous()[7], bit)) {
      c.out.add(kind, true, bit == 7 ? 1.0 : -1.0);
    }
  }
}

void statusUnmapped(const Comparison& c, size_t length) {
  if (!c.session.havePrevious) return;
  const size_t end = std::min(length, kCdjStoredReportBytes);
  for (size_t byte = 2; byte < end; ++byte) {
    if (byte >= kFirstCounterByte && byte <= kLastCounterByte) continue;
    const uint8_t known = byte < kStatusKnownBits.size() ? kStatusKnownBits[byte] : 0;
    // Keeps bits that changed, are not known and were not reported before, so a flickering unknown
    // bit yields one event.
    const auto fresh = static_cast<uint8_t>((c.report[byte] ^ c.previous()[byte]) & ~known &
                                            ~c.session.unmappedSeen[byte]);
    for (int bit = 7; bit >= 0; --bit) {
      if (!bitOf(fresh, bit)) continue;
      c.session.unmappedSeen[byte] |= static_cast<uint8_t>(1u << bit);
      // The value packs the position into one number: byte 4, bit 3 gives 35.
      c.out.add(CDJ_UNMAPPED_BIT, bitOf(c.report[byte], bit), static_cast<double>(byte * 8 + bit));
    }
  }
}

// Unlike the buttons, these do not wait for a previous report, so the tempo fader's position is
// known from the first one.
void statusContinuous(const Comparison& c) {
  const bool have = c.session.havePrevious;
  const int16_t tempo = i16At(c.report, 21);
  if (!have || tempo != i16At(c.previous(), 21)) {
    const double x = tempo / 1000.0;
    // Limits the ratio to 0.9 to 1.1: a raw 500 gives 1.05, and anything below -1000 gives 0.9.
    c.out.add(CDJ_TEMPO, true, x < -1.0 ? 0.9 : 1.0 + 0.1 * std::min(x, 1.0));
  }
  const uint16_t needle = u16At(c.report, 27);
  // The position counts only while byte 4 bit 0 is set; raw values of 599 and above give 1.0.
  if (bitOf(c.report[4], 0) && (!have || needle != u16At(c.previous(), 27))) {
    c.out.add(CDJ_NEEDLE_SEARCH, true, std::min(1.0, needle / kNeedleSteps));
  }
  const uint16_t jog = u16At(c.report, 25);
  const int direction = (c.report[4] >> 5) & 3;
  double speed = std::min(kMaxJogSpeed, jog / 1000.0);
  if (direction == 2) speed = -speed;
  if (direction < 2) speed = 0.0;
  // An event is left out only when the jog rests and its raw value, direction and touch bits are
  // unchanged. A turning jog is reported every time, even at constant speed.
  const bool still = have && speed == 0.0 && jog == u16At(c.previous(), 25) &&
                     (c.report[4] & 0x70) == (c.previous()[4] & 0x70);
  if (!still) c.out.add(CDJ_JOG, bitOf(c.report[4], 4), speed);
}

}  // namespace

// The model and linkReady are kept, so the player stays usable after the reset.
void resetCdjHidSession(CdjHidSession& session) {
  session.havePrevious = false;
  session.focusHeld = 0;
  session.previous.fill(0);
}

size_t parseCdjLegacyInput(CdjHidSession& session, const uint8_t* report, CdjHidEvent* events,
                           size_t capacity, double secondsSincePrevious) {
  if (report == nullptr) return 0;
  Emitter out(events, capacity, -1);
  const Comparison c{session, report, out};
  const bool isCdj850 = session.model == kCdj850;
  legacyButtons(c, isCdj850);
  legacyBrowse(c, isCdj850);
  legacyPads(c, isCdj850);
  legacyTempo(c, isCdj850);
  if (isCdj850) {
    cdj850Jog(c, secondsSincePrevious);
  } else {
    nxsJog(c);
  }
  finish(session, report, kCdjLegacyReportBytes);
  return out.count();
}

size_t parseCdjStatusInput(CdjHidSession& session, const uint8_t* report, size_t length,
                           CdjHidEvent* events, size_t capacity) {
  // The minimum of 29 bytes covers the highest fixed read, the needle value in bytes 27 and 28.
  if (report == nullptr || length < kCdjStatusReportMinBytes || events == nullptr ||
      capacity == 0) {
    return 0;
  }
  // The upper half of byte 0 is a deck number counted from 1: 0x30 gives index 2, and values below
  // 0x10 give -1.
  const int32_t index = report[0] >= 0x10 ? (report[0] >> 4) - 1 : -1;
  Emitter out(events, capacity, index);
  const Comparison c{session, report, out};
  statusButtons(c, session.model);
  statusLoopsAndJumps(c);
  const bool modifier = bitOf(report[6], 2);
  for (int pad = 0; pad < 8; ++pad) c.pad(15, 7 - pad, pad, modifier);
  statusUnmapped(c, length);
  c.counter(19);
  statusContinuous(c);
  finish(session, report, length);
  return out.count();
}

}  // namespace zel
