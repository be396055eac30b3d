/*
 * Turns text messages and binary frames of the Link protocol into plain structs for a client
 * surface. Each text message is searched by key through the readers of LinkJson, numbers are
 * narrowed by saturating casts, and a message with several fields is built in a local copy that
 * replaces the caller's object only once it has parsed. A caller parses a state message into a
 * LinkState and then calls advance with elapsed seconds to carry playheads and beats forward until
 * the next one. Wave frames take a second path, from raw bytes to columns to a shared Waveform.
 */
#include "link/LinkClientReaders.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "link/LinkCursor.h"
#include "link/LinkJson.h"
#include "link/LinkReaders.h"
#include "link/LinkWaveFrame.h"

namespace zel {

namespace {

// NaN and infinities are not whole, so a true answer also means the value is finite.
bool isWhole(double v) { return std::isfinite(v) && v == std::floor(v); }

// Part of the flag table: bit, field.
using DeckFlag = bool DeckSnapshot::*;
// The position in this table is the bit number in the "f" member, so entries may not be reordered:
// cueEnabled is bit 0, looping bit 6, stemsEnabled bit 17.
constexpr DeckFlag kFlags[] = {
    &DeckSnapshot::cueEnabled,   &DeckSnapshot::keylock,        &DeckSnapshot::hasBeatgrid,
    &DeckSnapshot::syncEnabled,  &DeckSnapshot::isSyncMaster,   &DeckSnapshot::cuePreviewing,
    &DeckSnapshot::looping,      &DeckSnapshot::loopAdjustIn,   &DeckSnapshot::loopAdjustOut,
    &DeckSnapshot::slipEnabled,  &DeckSnapshot::slipActive,     &DeckSnapshot::reverse,
    &DeckSnapshot::slipReverse,  &DeckSnapshot::keySync,        &DeckSnapshot::hasKey,
    &DeckSnapshot::jogging,      &DeckSnapshot::stemsAvailable, &DeckSnapshot::stemsEnabled};

// Gives the fallback when the key is absent or no number follows it. The result can still be NaN
// or infinite, since the underlying strtod accepts those words.
double number(const std::string& text, std::string_view key, double fallback) {
  double v = fallback;
  return readLinkNumber(text, key, v) ? v : fallback;
}

// All or nothing: one absent or invalid member leaves every effect field at the LinkState
// defaults, with fxStateAvailable false.
void readEffects(const std::string& text, EngineSnapshot& s) {
  double fxv = 0, fxs = 0, fxa = 0, fxt = 0, mix = 0, param = 0, res = 0;
  bool send = false;
  if (!readLinkNumber(text, "fxv", fxv) || fxv != 1 || !readLinkNumber(text, "fxs", fxs) ||
      !readLinkNumber(text, "fxa", fxa) || !readLinkNumber(text, "fxt", fxt) ||
      !readLinkBool(text, "fxsend", send) || !readLinkNumber(text, "fxmix", mix) ||
      !readLinkNumber(text, "fxparam", param) || !readLinkNumber(text, "fxres", res)) {
    return;
  }
  // The doubles are checked before any cast to an integer. fxa must be -2 or equal to fxs: with
  // fxs 3, an fxa of 3 or -2 passes and 4 refuses the whole group.
  const bool valid = isWhole(fxs) && fxs >= -2 && fxs < 16 && isWhole(fxa) && fxa >= -2 && fxa < 16 &&
                     (fxa == -2 || fxa == fxs) && isWhole(fxt) && fxt >= 0 && fxt <= 15 &&
                     std::isfinite(mix) && mix >= 0 && mix <= 1 && std::isfinite(param) &&
                     std::fabs(param) <= 1 && std::isfinite(res) && res >= 0 && res <= 1;
  if (!valid) return;
  s.fxStateAvailable = true;
  s.fxSelectedTarget = static_cast<int32_t>(fxs);
  s.fxTarget = static_cast<int32_t>(fxa);
  s.fxType = static_cast<int32_t>(fxt);
  s.fxSend = send;
  s.fxMix = static_cast<float>(mix);
  s.fxParam = static_cast<float>(param);
  s.fxResonance = static_cast<float>(res);
}

// Casts a number read from the network into a 32-bit field without overflow.
int32_t toInt(double v) {
  // Infinities become 0 like NaN; only finite values saturate, so 3e9 gives 2147483647.
  if (!std::isfinite(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

int64_t toInt64(double v) {
  if (!std::isfinite(v)) return 0;
  // The limit lies a little below 2^63 because the largest int64_t has no exact double: it would
  // round up to 2^63, which the cast cannot hold.
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Fills one deck from its own object. Absent members take the fallback given here or keep what the
// LinkState constructor set, and later lines use earlier results: "ur" falls back to the rate, the
// main cue needs the sample rate, and "loop" adds to the flags.
void readDeck(const std::string& object, double topRate, DeckSnapshot& d, LinkDeckInfo& info) {
  readLinkString(object, "name", info.title);
  info.trackId = toInt(number(object, "track", 0));
  info.waveColumns = toInt(number(object, "wv", 0));
  info.secondsAcross = number(object, "za", 0);
  info.sampleRate = number(object, "sr", topRate);
  uint64_t lg = 0;
  // The maximum is the largest uint32_t, so the cast loses nothing. Zero, a fraction or a larger
  // number leaves loadGeneration untouched.
  if (readLinkUnsigned(object, "lg", 4294967295u, lg) && lg >= 1) d.loadGeneration = static_cast<uint32_t>(lg);
  const double state = number(object, "state", 0);
  // Compared as a double before the cast, so 2.5 or 300 becomes 0 and is not cut to a state that
  // exists.
  d.state = state == 0 || state == 1 || state == 2 || state == 3 ? static_cast<uint8_t>(state) : 0;
  d.playhead = number(object, "pos", 0);
  d.lengthFrames = toInt64(number(object, "len", 0));
  d.rate = number(object, "rate", 1);
  d.userRate = number(object, "ur", d.rate);
  const double cf = number(object, "cf", -1);
  // NaN fails both comparisons and ends as -1, the same value as an absent member.
  d.channelFader = cf >= 0 && cf <= 1 ? static_cast<float>(cf) : -1.0f;
  const double el = number(object, "el", -1);
  d.eqLowGain = std::isfinite(el) && el >= 0 ? static_cast<float>(el) : -1.0f;
  d.bpm = static_cast<float>(number(object, "bpm", 0));
  d.beatPosition = number(object, "beat", 0);
  d.barPhase = static_cast<float>(number(object, "bar", 0));
  // Goes through 64 bits because toInt would saturate a mask that uses bit 31: 4294967295 would
  // become 2147483647 and lose its top bit.
  d.hotCueMask = static_cast<uint32_t>(toInt64(number(object, "cues", 0)));
  const double mc = number(object, "mc", -1);
  // The message gives seconds and the field holds seconds times the sample rate: 1.5 at 44100
  // becomes 66150.
  d.mainCue = info.sampleRate > 0 && mc >= 0 ? info.sampleRate * mc : 0.0;
  // Only the entries present are written. With [1.5, 2] the first two change and the rest keep the
  // -1 from the constructor.
  readLinkNumbers(object, "ct", d.hotCueSeconds.data(), d.hotCueSeconds.size());
  const int64_t flags = toInt64(number(object, "f", 0));
  // A word of 5 has bits 0 and 2 set, which turns on cueEnabled and hasBeatgrid and clears the
  // others.
  for (size_t bit = 0; bit < std::size(kFlags); ++bit) d.*kFlags[bit] = (flags >> bit) & 1;
  bool loop = false;
  // Runs after the flag word and can only switch looping on; a "loop" of false does not clear bit
  // 6.
  if (readLinkBool(object, "loop", loop) && loop) d.looping = true;
  d.keyShift = toInt(number(object, "ks", 0));
  d.loopInSeconds = static_cast<float>(number(object, "li", -1));
  d.loopOutSeconds = static_cast<float>(number(object, "lo", -1));
  d.slipSeconds = static_cast<float>(number(object, "ss", -1));
  readLinkNumbers(object, "sg", d.stemGains.data(), d.stemGains.size());
  const double sq = number(object, "sq", 0);
  d.stemQuality = sq == 0 || sq == 1 ? static_cast<int32_t>(sq) : 0;
}

// A maximum of 1 makes the unsigned reader refuse 2, and it refuses 1.0 as well. Other members of
// the message are not looked at.
bool pairedFlag(const std::string& text, std::string_view key) {
  std::string type;
  uint64_t flag = 0;
  return readLinkString(text, "t", type) && type == "paired" && readLinkUnsigned(text, key, 1, flag) && flag == 1;
}

// Widens each byte before shifting, since a byte promoted to signed int could overflow at the
// shift by 24. Bytes 1, 2, 0, 0 give 513 on any host.
uint32_t littleEndian(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

// These values stand wherever a message stays silent, because parseLinkState starts each message
// from a new LinkState and not from the previous one.
LinkState::LinkState() {
  snapshot.syncMaster = -1;
  snapshot.fxTarget = -2;
  snapshot.fxSelectedTarget = -2;
  snapshot.fxType = 1;
  snapshot.fxMix = 1.0f;
  snapshot.gainReduction = 1.0f;
  snapshot.beatJumpBeats = 16;
  snapshot.fxStateAvailable = false;
  for (DeckSnapshot& d : snapshot.decks) d.hotCueSeconds.fill(-1.0f);
}

void LinkState::advance(double seconds) {
  // Written as a negation so that NaN is refused too; one NaN would otherwise stay in the
  // playhead.
  if (!(seconds > 0) || !std::isfinite(seconds)) return;
  for (int i = 0; i < deckCount && i < EngineSnapshot::kDeckCount; ++i) {
    DeckSnapshot& d = snapshot.decks[static_cast<size_t>(i)];
    // Only state 2 moves, and a jogging deck stays where the last message put it.
    if (d.state != 2 || d.jogging) continue;
    const double direction = d.reverse || d.slipReverse ? -1.0 : 1.0;
    const double deckRate = info[static_cast<size_t>(i)].sampleRate > 0 ? info[static_cast<size_t>(i)].sampleRate
                                                                         : sampleRate;
    // The deck's own sample rate wins, then the one of the whole state, then 1. Half a second at
    // 44100 and rate 1 moves the playhead by 22050, backwards when either reverse flag is set.
    d.playhead += (deckRate > 0 ? deckRate : 1.0) * seconds * d.rate * direction;
    if (d.hasBeatgrid && d.bpm > 0) {
      // Beats per minute become beats elapsed: 120 bpm at rate 1 for 0.5 seconds is one beat.
      const double delta = direction * d.rate * d.bpm * seconds / 60.0;
      d.beatPosition += delta;
      // fmod keeps the sign of its input, so reverse play needs the correction below to stay
      // within the bar of four: phase 0.5 minus one beat gives -0.5, then 3.5.
      double bar = std::fmod(d.barPhase + delta, 4.0);
      if (bar < 0) bar += 4.0;
      d.barPhase = static_cast<float>(bar);
    }
  }
}

// Fails only on another message type or a "decks" array that cannot be split. Absent or odd
// members fall back to defaults, and an empty array is a valid state with no decks.
bool parseLinkState(const std::string& text, LinkState& state) {
  if (linkMessageType(text) != "state") return false;
  std::vector<std::string> objects;
  if (!splitLinkObjectArray(text, "decks", objects)) return false;
  LinkState next;
  EngineSnapshot& s = next.snapshot;
  readLinkString(text, "session", next.sessionName);
  s.sessionBpm = static_cast<float>(number(text, "bpm", 0));
  s.syncMaster = toInt(number(text, "master", -1));
  // Must be read before the decks, which use it when they carry no "sr" of their own.
  next.sampleRate = number(text, "sr", 0);
  next.focusDeck = toInt(number(text, "fd", -1));
  next.occupiedMask = toInt(number(text, "oc", -1));
  readLinkBool(text, "quantise", s.quantise);
  double bj = 16;
  if (readLinkNumber(text, "bj", bj)) s.beatJumpBeats = bj == 8 || bj == 16 || bj == 32 || bj == 64 ? toInt(bj) : 16;
  readEffects(text, s);
  // Objects beyond the engine's deck count are dropped.
  const size_t used = std::min<size_t>(objects.size(), EngineSnapshot::kDeckCount);
  next.deckCount = static_cast<int32_t>(used);
  s.activeDecks = next.deckCount;
  for (size_t k = 0; k < used; ++k) {
    // An object without "i" takes its place in the array as its index.
    const double index = number(objects[k], "i", static_cast<double>(k));
    // The negated range test also skips NaN, which must not reach the cast to size_t.
    if (!(index >= 0 && index <= 15)) continue;
    const auto deck = static_cast<size_t>(index);
    readDeck(objects[k], next.sampleRate, s.decks[deck], next.info[deck]);
  }
  state = std::move(next);
  return true;
}

// Uses the readJson functions, which decode \t, \r and \n in strings, unlike the ones
// parseLinkState uses. "t" and "open" are required; path, position and rows are read only when the
// browser is open or offers actions.
bool parseLinkBrowse(const std::string& text, LinkBrowse& browse) {
  std::string type;
  LinkBrowse next;
  if (!readJsonString(text, "t", type) || type != "browse" || !readJsonBool(text, "open", next.open)) return false;
  readJsonBool(text, "actions", next.actions);
  if (next.open || next.actions) {
    readJsonString(text, "path", next.path);
    // readJsonNumber leaves its target alone when nothing is found, so these zeros are the
    // defaults.
    double index = 0, count = 0, from = 0, deck = 0;
    readJsonNumber(text, "i", index);
    readJsonNumber(text, "n", count);
    readJsonNumber(text, "from", from);
    readJsonNumber(text, "deck", deck);
    next.index = toInt(index);
    next.count = toInt(count);
    next.windowStart = toInt(from);
    next.targetDeck = toInt(deck);
    std::vector<std::string> rows;
    // Missing or malformed rows do not fail the message; it then arrives with no rows.
    if (splitLinkObjectArray(text, "rows", rows)) {
      for (const std::string& object : rows) {
        LinkBrowseRow row;
        double kind = 3, id = 0, p = 0;
        readJsonNumber(object, "k", kind);
        readJsonNumber(object, "id", id);
        readJsonNumber(object, "p", p);
        row.kind = toInt(kind);
        row.id = toInt(id);
        row.p = toInt(p);
        readJsonBool(object, "f", row.flag);
        readJsonString(object, "t", row.title);
        readJsonString(object, "d", row.detail);
        next.rows.push_back(std::move(row));
      }
    }
  } else {
    next.actions = false;
  }
  browse = std::move(next);
  return true;
}

// The header holds little-endian words: deck at byte 0, track at 4, column count at 8, kind at 12
// and the float columns per second at 16. No output is written until every check has passed.
bool parseLinkWaveFrame(const uint8_t* bytes, size_t length, int32_t& deck, int32_t& track, int32_t& count,
                        int32_t& kind, float& columnsPerSecond, std::vector<uint32_t>& columns) {
  if (bytes == nullptr || length < LinkWaveFrame::kHeaderBytes) return false;
  const auto d = static_cast<int32_t>(littleEndian(bytes));
  const auto n = static_cast<int32_t>(littleEndian(bytes + 8));
  const auto k = static_cast<int32_t>(littleEndian(bytes + 12));
  if (d < 0 || d > 15 || (k != 0 && k != 1) || n < 0) return false;
  // Divides the bytes present instead of multiplying the count, so a huge count cannot overflow,
  // and it runs before the resize so the count cannot reserve more than the frame carries. Ten
  // columns need 40 bytes; 39 give 9 and fail. Extra bytes are tolerated.
  if ((length - LinkWaveFrame::kHeaderBytes) / 4 < static_cast<size_t>(n)) return false;
  deck = d;
  track = static_cast<int32_t>(littleEndian(bytes + 4));
  count = n;
  kind = k;
  columnsPerSecond = std::bit_cast<float>(littleEndian(bytes + 16));
  columns.resize(static_cast<size_t>(n));
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (n > 0) std::memcpy(columns.data(), bytes + LinkWaveFrame::kHeaderBytes, 4 * static_cast<size_t>(n));
  return true;
}

std::shared_ptr<const Waveform> makeLinkWaveform(const std::vector<uint32_t>& columns,
                                                 float columnsPerSecond) {
  if (columns.empty()) return nullptr;
  auto made = std::make_shared<Waveform>();
  made->columns.resize(columns.size());
  // Copies raw bytes, so an element of Waveform::columns has to stay four bytes wide and trivially
  // copyable.
  std::memcpy(static_cast<void*>(made->columns.data()), columns.data(), 4 * columns.size());
  made->columnsPerSecond = columnsPerSecond;
  return made;
}

bool pairedOffersCueLease(const std::string& text) { return pairedFlag(text, "cueLease"); }
bool pairedOffersJogLease(const std::string& text) { return pairedFlag(text, "jogLease"); }

bool pairedOffersTempoControl(const std::string& text) {
  // Keys other than "t" are unknown to a fixed key list, so walk the object by hand.
  LinkCursor cursor(text);
  // Both are judged after the walk, so "t" and "tempoControl" may come in either order.
  bool typed = false, offered = false;
  return cursor.readAnyObject([&](std::string_view key, LinkCursor& value) {
    if (key == "t") {
      std::string_view type;
      // Any other type stops the walk at once.
      typed = value.readString(type) && type == "paired";
      return typed;
    }
    uint64_t n = 0;
    // Applies to unknown keys as well: one string, boolean or nested value anywhere refuses the
    // offer.
    if (!value.readUnsigned(std::numeric_limits<uint64_t>::max(), n)) return false;
    if (key == "tempoControl") offered = n == 1;
    return true;
  }) && typed && offered;
}

// The generation is written only for a message that parses and has the phase "cancel".
bool parseLinkTempoCancel(const std::string& text, uint32_t& generation) {
  LinkTempoMessage message;
  if (!parseLinkTempoControl(text, message, true) || message.phase != "cancel") return false;
  generation = message.generation;
  return true;
}

}  // namespace zel
