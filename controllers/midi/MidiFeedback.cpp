/*
 * Works out which LED messages a controller still needs by comparing the wanted values with a
 * cache of the values last written. `build` finds the model by searching the device name, then
 * walks each deck's lamps, meter and pads in a fixed order, passing each wanted byte to
 * `Writer::put`. That skips unchanged values and updates the cache with each message it writes.
 * When the output is full the walk stops; the remaining LEDs still differ from the cache, so a
 * later call sends them. The DDJ-FLX4 has its own builder, while the other models are table rows
 * run through one shared template.
 */
#include "controllers/midi/MidiFeedback.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zel {

namespace {

constexpr uint8_t kOn = 127;
constexpr uint8_t kOff = 0;
// The low four bits of a status byte are the MIDI channel, so the builders add a deck offset to
// these bases: 0x90 + 2 is a note-on for the third deck's channel.
constexpr uint8_t kLedStatus = 0x90;
constexpr uint8_t kMeterStatus = 0xB0;
constexpr uint8_t kMeterController = 2;
constexpr uint8_t kPadStatus = 0x97;
constexpr uint8_t kDeckLoadedStatus = 0x9B;
constexpr uint8_t kFxStatus = 0x94;
constexpr uint8_t kFxNote = 71;
// Bytes 0-3 of the global cache hold the deck-loaded LEDs, one per deck, so the FX LED takes the
// next byte.
constexpr size_t kFxGlobalByte = 4;
constexpr uint8_t kPads = 8;

// What lights an LED. `Skip` keeps a cache slot that the model never sends.
enum class Lit : uint8_t {
  Skip,
  Playing,
  CueLit,
  Keylock,
  Sync,
  SyncMaster,
  Looping,
  Quantise,
  Slip,
  SlipReverse,
  Reverse,
  KeySync,
  HeadphoneCue,
};

struct Lamp {
  Lit lit;
  uint8_t note;
};

struct Model {
  const char* name;
  uint8_t decks;
  // The order of the lamps is also the cache layout: lamp i owns byte i of a deck's lamp cache.
  const Lamp* lamps;
  // Byte `lampCount` of the lamp cache belongs to the meter, so a model with a meter needs a cache
  // at least one byte longer than its lamp list.
  uint8_t lampCount;
  uint8_t meterDecks;  // decks 0..meterDecks-1 have a level meter
  // Channels between the pads of neighbouring decks. Step 1 puts four decks on 0x97 to 0x9A, just
  // below the deck-loaded status 0x9B; step 2 gives 0x97, 0x99, 0x9B and 0x9D, so it cannot be
  // combined with `deckLoadedLed` on four decks.
  uint8_t padStatusStep;
  uint8_t padLit;
  bool deckLoadedLed;
  bool fxLed;
};

bool loaded(const DeckSnapshot& deck) {
  return deck.state != 0;
}

// Maps a lamp's meaning to snapshot state. Quantise comes from the whole engine, the rest from the
// deck. Play needs state 2 and cue needs state 1 or 3, so both are lit together only while a deck
// in state 2 is previewing its cue.
bool isLit(Lit lit, const DeckSnapshot& deck, const EngineSnapshot& snapshot) {
  switch (lit) {
    case Lit::Skip:
      return false;
    case Lit::Playing:
      return deck.state == 2;
    case Lit::CueLit:
      return deck.state == 1 || deck.state == 3 || deck.cuePreviewing;
    case Lit::Keylock:
      return deck.keylock;
    case Lit::Sync:
      return deck.syncEnabled;
    case Lit::SyncMaster:
      return deck.isSyncMaster;
    case Lit::Looping:
      return deck.looping;
    case Lit::Quantise:
      return snapshot.quantise;
    case Lit::Slip:
      return deck.slipEnabled;
    case Lit::SlipReverse:
      return deck.slipReverse;
    case Lit::Reverse:
      return deck.reverse;
    case Lit::KeySync:
      return deck.keySync;
    case Lit::HeadphoneCue:
      return deck.cueEnabled;
  }
  return false;
}

float peakOf(const DeckSnapshot& deck) {
  return std::max(deck.peakL, deck.peakR);
}

// Quantises the louder channel into six fixed steps; a peak of 0.6 is below 0.7 and gives 93. An
// empty deck shows 0 whatever its peak.
uint8_t flx4Meter(const DeckSnapshot& deck) {
  if (!loaded(deck)) return 0;
  const float peak = peakOf(deck);
  if (peak < 0.02f) return 0;
  if (peak < 0.25f) return 51;
  if (peak < 0.5f) return 75;
  if (peak < 0.7f) return 93;
  if (peak < 0.88f) return 110;
  return 123;
}

// Scales the peak to 0-127, rounding down: 0.5 gives 63. Non-finite and negative peaks are caught
// before the cast, since converting a float that does not fit the integer type is undefined.
uint8_t linearMeter(const DeckSnapshot& deck) {
  const float peak = peakOf(deck);
  if (!loaded(deck) || !std::isfinite(peak) || peak <= 0.0f) return 0;
  if (peak >= 1.0f) return 127;
  return static_cast<uint8_t>(peak * 127.0f);
}

// Appends messages for changed LEDs until the capacity is reached.
struct Writer {
  uint8_t* out;
  // Counted in messages, not bytes, so `out` must hold three times this many bytes.
  size_t capacity;
  size_t count = 0;

  // False when the message was due but did not fit: the build stops there.
  bool put(uint8_t& cache, uint8_t status, uint8_t note, uint8_t value) {
    // Tested before the capacity, so a full buffer stops the build only at the first LED that
    // really changed. `kUnknown` is above the 127 limit of a data byte, so an unknown LED never
    // compares equal here.
    if (cache == value) return true;
    if (count == capacity) return false;
    uint8_t* message = out + count * MidiFeedback::kMessageBytes;
    message[0] = status;
    message[1] = note;
    message[2] = value;
    // From here on the LED counts as sent, so the caller has to deliver every message it gets
    // back.
    cache = value;
    ++count;
    return true;
  }
};

uint8_t onOff(bool lit) {
  return lit ? kOn : kOff;
}

// Bit n of the mask is pad n: mask 5 lights pads 0 and 2. With `shown` false the pads are switched
// off rather than left alone. `cache` must have eight bytes.
bool putPads(Writer& w, uint8_t* cache, uint8_t status, uint32_t mask, bool shown,
             uint8_t litValue) {
  for (uint8_t n = 0; n < kPads; ++n) {
    const bool lit = shown && (mask & (1u << n)) != 0;
    if (!w.put(cache[n], status, n, lit ? litValue : kOff)) return false;
  }
  return true;
}

// Each table entry points at a member array of the cache, and the deck number then picks the byte
// in it. Unlike `buildDeck`, the pads follow the hot cue mask even when no track is loaded.
size_t buildFlx4(MidiFeedback::Flx4Sent& sent, const EngineSnapshot& snapshot, Writer& w) {
  struct Flx4Lamp {
    std::array<uint8_t, 2> MidiFeedback::Flx4Sent::*cache;
    Lit lit;
    uint8_t note;
  };
  using S = MidiFeedback::Flx4Sent;
  // Loop in and loop out show the same state but are separate LEDs, so each has its own cache
  // byte.
  static constexpr Flx4Lamp kLamps[] = {
      {&S::play, Lit::Playing, 11},        {&S::cue, Lit::CueLit, 12},
      {&S::slipRev, Lit::SlipReverse, 14}, {&S::sync, Lit::Sync, 88},
      {&S::loopIn, Lit::Looping, 16},      {&S::loopOut, Lit::Looping, 17},
      {&S::chCue, Lit::HeadphoneCue, 84},
  };
  for (uint8_t d = 0; d < 2; ++d) {
    const DeckSnapshot& deck = snapshot.decks[d];
    for (const Flx4Lamp& lamp : kLamps) {
      const uint8_t value = onOff(isLit(lamp.lit, deck, snapshot));
      if (!w.put((sent.*lamp.cache)[d], kLedStatus + d, lamp.note, value)) return w.count;
    }
    if (!w.put(sent.meter[d], kMeterStatus + d, kMeterController, flx4Meter(deck))) return w.count;
    const uint8_t padStatus = kPadStatus + 2 * d;
    if (!putPads(w, sent.pad[d].data(), padStatus, deck.hotCueMask, true, kOn)) return w.count;
  }
  return w.count;
}

// Sends one deck's lamps, meter, pads and deck-loaded LED in that order; false means the output is
// full and the caller must stop. `global` may be null for a model without `deckLoadedLed`.
bool buildDeck(const Model& model, uint8_t d, uint8_t* lampCache, uint8_t* padCache,
               uint8_t* global, const EngineSnapshot& snapshot, Writer& w) {
  const DeckSnapshot& deck = snapshot.decks[d];
  const uint8_t status = kLedStatus + d;
  for (uint8_t i = 0; i < model.lampCount; ++i) {
    const Lamp& lamp = model.lamps[i];
    // The slot is passed over without shifting the ones after it, so its cache byte stays unknown.
    if (lamp.lit == Lit::Skip) continue;
    if (!w.put(lampCache[i], status, lamp.note, onOff(isLit(lamp.lit, deck, snapshot))))
      return false;
  }
  if (d < model.meterDecks &&
      !w.put(lampCache[model.lampCount], kMeterStatus + d, kMeterController, linearMeter(deck))) {
    return false;
  }
  const uint8_t padStatus = kPadStatus + model.padStatusStep * d;
  if (!putPads(w, padCache, padStatus, deck.hotCueMask, loaded(deck), model.padLit)) return false;
  // The short circuit keeps `global` from being touched for models that have no such LED.
  return !model.deckLoadedLed || w.put(global[d], kDeckLoadedStatus, d, onOff(loaded(deck)));
}

// A template because the cache types differ in the length of their lamp arrays. `global` may be
// null only if both `deckLoadedLed` and `fxLed` are false.
template <typename Sent>
size_t buildModel(const Model& model, Sent& sent, uint8_t* global, const EngineSnapshot& snapshot,
                  Writer& w) {
  for (uint8_t d = 0; d < model.decks; ++d) {
    if (!buildDeck(model, d, sent.lamp[d].data(), sent.pad[d].data(), global, snapshot, w)) {
      return w.count;
    }
  }
  // While the FX state is unavailable the LED keeps its last value. As this is the last message,
  // the result of `put` can be ignored: one that did not fit is still different from the cache
  // next time.
  if (model.fxLed && snapshot.fxStateAvailable) {
    w.put(global[kFxGlobalByte], kFxStatus, kFxNote, onOff(snapshot.fxTarget != -2));
  }
  return w.count;
}

template <size_t N>
constexpr uint8_t countOf(const Lamp (&)[N]) {
  return static_cast<uint8_t>(N);
}

// Thirteen lamps and the meter byte fill the 14 bytes of `DdjSent::lamp` exactly, so another lamp
// needs a larger cache.
constexpr Lamp kDdj1000Lamps[] = {
    {Lit::Playing, 11},      {Lit::CueLit, 12},   {Lit::Keylock, 26}, {Lit::Sync, 88},
    {Lit::SyncMaster, 92},   {Lit::KeySync, 101}, {Lit::Looping, 16}, {Lit::Looping, 17},
    {Lit::Looping, 20},      {Lit::Quantise, 53}, {Lit::Slip, 64},    {Lit::Reverse, 56},
    {Lit::HeadphoneCue, 84},
};
constexpr Lamp kDdj1000SrtLamps[] = {
    {Lit::Playing, 11},     {Lit::CueLit, 12},   {Lit::Keylock, 26}, {Lit::Sync, 88},
    {Lit::Skip, 92},        {Lit::KeySync, 101}, {Lit::Looping, 16}, {Lit::Looping, 17},
    {Lit::Looping, 20},     {Lit::Quantise, 53}, {Lit::Slip, 64},    {Lit::Reverse, 56},
    {Lit::SlipReverse, 21},
};
constexpr Model kDdj1000{"DDJ-1000", 4,     kDdj1000Lamps, countOf(kDdj1000Lamps), 4, 2,
                         kOn,        false, false};
constexpr Model kDdj1000Srt{
    "DDJ-1000SRT", 4, kDdj1000SrtLamps, countOf(kDdj1000SrtLamps), 0, 1, kOn, false, false};

// Fourteen lamps plus the meter use 15 of the 16 bytes in `PioneerSent::lamp`.
constexpr Lamp kDdj800Lamps[] = {
    {Lit::Playing, 11},      {Lit::CueLit, 12},   {Lit::Keylock, 26},     {Lit::Sync, 88},
    {Lit::SyncMaster, 92},   {Lit::Looping, 16},  {Lit::Looping, 17},     {Lit::Looping, 77},
    {Lit::Quantise, 53},     {Lit::Slip, 64},     {Lit::SlipReverse, 21}, {Lit::Reverse, 56},
    {Lit::HeadphoneCue, 84}, {Lit::KeySync, 101},
};
constexpr Lamp kDdjSr2Lamps[] = {
    {Lit::Playing, 11},     {Lit::CueLit, 12},  {Lit::Keylock, 26},  {Lit::Sync, 88},
    {Lit::Looping, 16},     {Lit::Looping, 17}, {Lit::Looping, 20},  {Lit::Slip, 64},
    {Lit::SlipReverse, 21}, {Lit::Reverse, 56}, {Lit::KeySync, 112},
};
constexpr Lamp kDdjRrLamps[] = {
    {Lit::Playing, 11},      {Lit::CueLit, 12},  {Lit::Keylock, 26},     {Lit::Sync, 88},
    {Lit::SyncMaster, 92},   {Lit::Looping, 16}, {Lit::Looping, 17},     {Lit::Looping, 20},
    {Lit::Quantise, 53},     {Lit::Slip, 64},    {Lit::SlipReverse, 21}, {Lit::Reverse, 56},
    {Lit::HeadphoneCue, 84},
};
constexpr Lamp kDdjRbLamps[] = {
    {Lit::Playing, 11}, {Lit::CueLit, 12},  {Lit::Sync, 88},    {Lit::SyncMaster, 92},
    {Lit::Looping, 16}, {Lit::Looping, 17}, {Lit::Looping, 77}, {Lit::HeadphoneCue, 84},
};
constexpr Lamp kDdjSx3Lamps[] = {
    {Lit::Playing, 11},     {Lit::CueLit, 12},  {Lit::Keylock, 26},      {Lit::Sync, 93},
    {Lit::Looping, 16},     {Lit::Looping, 17}, {Lit::Looping, 20},      {Lit::Quantise, 53},
    {Lit::SlipReverse, 21}, {Lit::Reverse, 56}, {Lit::HeadphoneCue, 84}, {Lit::KeySync, 100},
};

// Same order as the caches in MidiFeedback.
constexpr Model kPioneerModels[] = {
    {"DDJ-800", 4, kDdj800Lamps, countOf(kDdj800Lamps), 2, 2, kOn, false, true},
    {"DDJ-SR2", 4, kDdjSr2Lamps, countOf(kDdjSr2Lamps), 0, 1, kOn, true, true},
    {"DDJ-RR", 4, kDdjRrLamps, countOf(kDdjRrLamps), 4, 1, 1, true, true},
    {"DDJ-RB", 2, kDdjRbLamps, countOf(kDdjRbLamps), 2, 1, kOn, false, true},
    {"DDJ-SX3", 4, kDdjSx3Lamps, countOf(kDdjSx3Lamps), 4, 1, 1, true, true},
};

// The model's name stands on its own: followed by a blank, "(", ":", "[" or
// the end, so "DDJ-RB" does not match "DDJ-RB1".
bool namesModel(const char* deviceName, const char* model) {
  const char* found = std::strstr(deviceName, model);
  if (found == nullptr) return false;
  // Within the string, as the model was found there: at worst this is the terminating zero.
  const char next = found[std::strlen(model)];
  return next == 0 || next == ' ' || next == '(' || next == ':' || next == '[';
}

// The result indexes both this table and `pioneerSent_`, which is why their orders must agree.
int pioneerModelIndex(const char* deviceName) {
  for (int i = 0; i < static_cast<int>(std::size(kPioneerModels)); ++i) {
    if (namesModel(deviceName, kPioneerModels[i].name)) return i;
  }
  return -1;
}

}  // namespace

void MidiFeedback::reset() {
  // Filling bytewise works because the caches consist solely of `uint8_t` arrays.
  std::memset(&sent_, kUnknown, sizeof sent_);
  std::memset(&ddj1000Sent_, kUnknown, sizeof ddj1000Sent_);
  std::memset(&ddj1000SrtSent_, kUnknown, sizeof ddj1000SrtSent_);
  std::memset(pioneerSent_.data(), kUnknown, sizeof pioneerSent_);
}

bool MidiFeedback::supports(const char* deviceName) {
  if (deviceName == nullptr) return false;
  // Searching for "DDJ-1000" also finds "DDJ-1000SRT", so the SRT needs no test here.
  return std::strstr(deviceName, "DDJ-FLX4") != nullptr ||
         std::strstr(deviceName, "DDJ-1000") != nullptr || pioneerModelIndex(deviceName) >= 0;
}

size_t MidiFeedback::build(MidiFeedback& cache, const char* deviceName,
                           const EngineSnapshot& snapshot, uint8_t* out, size_t capacity) {
  if (out == nullptr || capacity == 0 || deviceName == nullptr) return 0;
  Writer w{out, capacity};
  if (std::strstr(deviceName, "DDJ-FLX4") != nullptr) return buildFlx4(cache.sent_, snapshot, w);
  // Must come before the "DDJ-1000" test, which would match this name too and use the wrong lamps
  // and cache.
  if (std::strstr(deviceName, "DDJ-1000SRT") != nullptr) {
    return buildModel(kDdj1000Srt, cache.ddj1000SrtSent_, nullptr, snapshot, w);
  }
  if (std::strstr(deviceName, "DDJ-1000") != nullptr) {
    return buildModel(kDdj1000, cache.ddj1000Sent_, nullptr, snapshot, w);
  }
  const int model = pioneerModelIndex(deviceName);
  if (model < 0) return 0;
  PioneerSent& sent = cache.pioneerSent_[model];
  return buildModel(kPioneerModels[model], sent, sent.global.data(), snapshot, w);
}

}  // namespace zel
