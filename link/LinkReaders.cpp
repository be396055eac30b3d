/*
 * Turns the text of a surface's message into a record, or refuses it. Hello, command, browse and
 * cue-lease messages are matched on their "t" and read member by member with the tolerant lookups,
 * so extra members do no harm. Jog-lease and tempo messages are walked once by a LinkCursor: a
 * callback fills a local record by key index, a bit mask gathers the keys seen, and that mask must
 * equal the set for the phase. Except for the hello's two strings, the caller's record is written
 * only once all checks have passed.
 */
#include "link/LinkReaders.h"

#include <cmath>
#include <cstdint>

#include "link/LinkCursor.h"
#include "link/LinkJson.h"

namespace zel {

namespace {

constexpr uint64_t kMaxU32 = 4294967295u;
// The largest int32_t, so a track id or row index within this bound survives the casts below
// unchanged.
constexpr uint64_t kMaxTrackId = 2147483647u;
constexpr int kLastDeck = EngineSnapshot::kDeckCount - 1;

// Refuses by list and accepts by default: a new command kind numbered below CUE_LEASE_BEGIN can be
// posted by surfaces unless it is added to the cases here.
bool isSurfaceCommandKind(int kind) {
  switch (kind) {
    case NONE:
    case LOAD:
    case UNLOAD:
    case SWAP_DECKS:
    case ATTACH_STEMS:
      return false;
    default:
      return kind >= 0 && kind < CUE_LEASE_BEGIN;
  }
}

// A finite whole number within [low, high].
bool readWhole(const std::string& text, const char* key, double low, double high, int32_t& out) {
  double value = 0.0;
  if (!readLinkNumber(text, key, value) || !std::isfinite(value)) return false;
  // The range is tested before the cast, because converting a double that does not fit an int32_t
  // is undefined. A fraction is refused, not rounded: 2.5 differs from its truncation 2.
  if (value != std::trunc(value) || value < low || value > high) return false;
  out = static_cast<int32_t>(value);
  return true;
}

// The cursor applies the upper bound and this adds the lower one. The cast loses nothing as long
// as callers keep high within 32 bits.
bool readUnsignedIn(LinkCursor& cursor, uint64_t low, uint64_t high, uint32_t& out) {
  uint64_t value = 0;
  if (!cursor.readUnsigned(high, value) || value < low) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

bool readDeck(LinkCursor& cursor, int32_t& deck) {
  uint32_t value = 0;
  if (!readUnsignedIn(cursor, 0, kLastDeck, value)) return false;
  deck = static_cast<int32_t>(value);
  return true;
}

bool readTrackId(LinkCursor& cursor, int32_t& trackId) {
  uint32_t value = 0;
  if (!readUnsignedIn(cursor, 1, kMaxTrackId, value)) return false;
  trackId = static_cast<int32_t>(value);
  return true;
}

// Takes any string; whether the phase is known is settled later by the key set looked up for it.
bool readPhase(LinkCursor& cursor, std::string& phase) {
  std::string_view value;
  if (!cursor.readString(value)) return false;
  phase.assign(value);
  return true;
}

bool readType(LinkCursor& cursor, std::string_view expected) {
  std::string_view value;
  return cursor.readString(value) && value == expected;
}

// One bit per key index: bits({0, 1, 2}) is 1 | 2 | 4 = 7.
constexpr uint32_t bits(std::initializer_list<int> indices) {
  uint32_t mask = 0;
  for (const int index : indices) mask |= 1u << index;
  return mask;
}

// Each enumerator is both the switch case in readJogValue and the bit in the mask, so the order
// must match the name list in parseLinkJogLease.
enum JogKey { kJogT, kJogP, kJogG, kJogD, kJogId, kJogLg, kJogTouch, kJogN, kJogV };

// The exact keys of a phase, none optional. For "sample" that is bits 0, 1, 2, 7 and 8, so 7 + 128
// + 256 = 391.
uint32_t jogKeySet(std::string_view phase) {
  if (phase == "begin") return bits({kJogT, kJogP, kJogG, kJogD, kJogId, kJogLg, kJogTouch});
  if (phase == "sample") return bits({kJogT, kJogP, kJogG, kJogN, kJogV});
  if (phase == "renew" || phase == "end") return bits({kJogT, kJogP, kJogG});
  return 0;
}

bool readJogValue(int key, LinkCursor& cursor, LinkJogLeaseMessage& m) {
  switch (key) {
    case kJogT:
      return readType(cursor, "jogLease");
    case kJogP:
      return readPhase(cursor, m.phase);
    case kJogG:
      return readUnsignedIn(cursor, 1, kMaxU32, m.generation);
    case kJogD:
      return readDeck(cursor, m.deck);
    case kJogId:
      return readTrackId(cursor, m.trackId);
    case kJogLg:
      return readUnsignedIn(cursor, 1, kMaxU32, m.loadGeneration);
    case kJogTouch:
      return cursor.readBool(m.touch);
    case kJogN:
      return readUnsignedIn(cursor, 1, kMaxU32, m.sampleNumber);
    case kJogV:
      return cursor.readJogValue(m.value);
    default:
      return false;
  }
}

// Same order as the name list in parseLinkTempoControl, for the same reason as JogKey.
enum TempoKey {
  kTempoT,
  kTempoP,
  kTempoG,
  kTempoD,
  kTempoId,
  kTempoLg,
  kTempoN,
  kTempoX,
  kTempoV,
  kTempoE,
  kTempoM,
  kTempoReset,
  kTempoContinuous
};

constexpr uint32_t kTempoSampleKeys =
    bits({kTempoX, kTempoV, kTempoE, kTempoM, kTempoReset, kTempoContinuous});

// A "begin" already carries a full sample but no "n", so its sequence stays 0; later samples must
// number themselves from 1.
uint32_t tempoKeySet(std::string_view phase, bool allowCancel) {
  const uint32_t common = bits({kTempoT, kTempoP, kTempoG});
  if (phase == "begin") return common | bits({kTempoD, kTempoId, kTempoLg}) | kTempoSampleKeys;
  if (phase == "sample") return common | bits({kTempoN}) | kTempoSampleKeys;
  if (phase == "end" || (allowCancel && phase == "cancel")) return common;
  return 0;
}

bool readTempoValue(int key, LinkCursor& cursor, LinkTempoMessage& m) {
  switch (key) {
    case kTempoT:
      return readType(cursor, "tempoControl");
    case kTempoP:
      return readPhase(cursor, m.phase);
    case kTempoG:
      return readUnsignedIn(cursor, 1, kMaxU32, m.generation);
    case kTempoD:
      return readDeck(cursor, m.deck);
    case kTempoId:
      return readTrackId(cursor, m.trackId);
    case kTempoLg:
      return readUnsignedIn(cursor, 1, kMaxU32, m.loadGeneration);
    case kTempoN:
      return readUnsignedIn(cursor, 1, kMaxU32, m.sequence);
    case kTempoX:
      return cursor.readNumber(m.sample.position);
    case kTempoV:
      return cursor.readNumber(m.sample.rate);
    case kTempoE:
      return cursor.readNumber(m.sample.tolerance);
    case kTempoM:
      return readUnsignedIn(cursor, 0, kMaxU32, m.sample.mapping);
    case kTempoReset:
      return cursor.readBool(m.sample.reset);
    case kTempoContinuous:
      return cursor.readBool(m.sample.continuous);
    default:
      return false;
  }
}

}  // namespace

std::string linkMessageType(const std::string& text) {
  std::string type;
  readLinkString(text, "t", type);
  return type;
}

bool parseLinkHello(const std::string& text, std::string& code, std::string& key) {
  if (linkMessageType(text) != "hello") return false;
  // Both lookups run before the test: joined directly with ||, a found code would leave the key
  // unread.
  const bool hasCode = readLinkString(text, "pair", code);
  const bool hasKey = readLinkString(text, "key", key);
  return hasCode || hasKey;
}

bool parseLinkCommand(const std::string& text, LinkIntent& intent) {
  if (linkMessageType(text) != "cmd") return false;
  double kind = 0.0, deck = -1.0, value = 0.0;
  if (!readLinkNumber(text, "c", kind) || !std::isfinite(kind) || kind < 0.0 || kind > 64.0) {
    return false;
  }
  // The results are ignored on purpose: a missing "d" leaves deck at -1 and a missing "v" leaves
  // value at 0. Unlike readWhole, the casts below truncate fractions, so a deck of 2.9 becomes 2.
  readLinkNumber(text, "d", deck);
  readLinkNumber(text, "v", value);
  if (!std::isfinite(deck) || deck < -1.0 || deck >= 16.0 || !std::isfinite(value)) return false;
  if (!isSurfaceCommandKind(static_cast<int>(kind))) return false;
  // The valid flag is not set here; the server sets it before delivering the intent.
  intent.kind = static_cast<int32_t>(kind);
  intent.deck = static_cast<int32_t>(deck);
  intent.value = value;
  return true;
}

bool parseLinkBrowseAction(const std::string& text, LinkBrowseAction& action) {
  const std::string type = linkMessageType(text);
  LinkBrowseAction read;
  if (type == "pick" || type == "select") {
    read.kind = type == "pick" ? LinkBrowseAction::kPick : LinkBrowseAction::kSelect;
    if (!readWhole(text, "i", 0, static_cast<double>(kMaxTrackId), read.index)) return false;
  } else if (type == "load") {
    read.kind = LinkBrowseAction::kLoad;
    if (!readWhole(text, "id", 1, static_cast<double>(kMaxTrackId), read.trackId)) return false;
  } else {
    return false;
  }
  // All three actions must name a deck; there is no default as in a command.
  if (!readWhole(text, "d", 0, kLastDeck, read.deck)) return false;
  action = read;
  return true;
}

// True does not mean a usable begin: a "begin" with "lg" 0 still returns true, with beginValid
// false. The phase text is passed on unchecked, so the caller must judge both.
bool parseLinkCueLease(const std::string& text, LinkCueLeaseMessage& message) {
  LinkCueLeaseMessage read;
  uint64_t generation = 0;
  if (linkMessageType(text) != "cueLease" || !readLinkString(text, "p", read.phase) ||
      !readLinkUnsigned(text, "g", kMaxU32, generation) || generation == 0) {
    return false;
  }
  read.generation = static_cast<uint32_t>(generation);
  uint64_t deck = 0, trackId = 0, loadGeneration = 0;
  read.beginValid = read.phase == "begin" && readLinkUnsigned(text, "d", kLastDeck, deck) &&
                    readLinkUnsigned(text, "id", kMaxTrackId, trackId) && trackId >= 1 &&
                    readLinkUnsigned(text, "lg", kMaxU32, loadGeneration) && loadGeneration >= 1;
  // Copied only as a group: if "d" reads as 1 but "id" fails, deck stays 0 instead of showing half
  // a begin.
  if (read.beginValid) {
    read.deck = static_cast<int32_t>(deck);
    read.trackId = static_cast<int32_t>(trackId);
    read.loadGeneration = static_cast<uint32_t>(loadGeneration);
  }
  message = std::move(read);
  return true;
}

bool parseLinkJogLease(const std::string& text, LinkJogLeaseMessage& message) {
  LinkJogLeaseMessage read;
  uint32_t present = 0;
  LinkCursor cursor(text);
  const bool parsed =
      cursor.readObject({"t", "p", "g", "d", "id", "lg", "touch", "n", "v"}, present,
                        [&](int key, LinkCursor& c) { return readJogValue(key, c, read); });
  // Members may come in any order, so the phase is certain only after the whole object is read,
  // and the key set can be checked only here.
  if (!parsed || present != jogKeySet(read.phase)) return false;
  message = std::move(read);
  return true;
}

bool parseLinkTempoControl(const std::string& text, LinkTempoMessage& message, bool allowCancel) {
  LinkTempoMessage read;
  uint32_t present = 0;
  LinkCursor cursor(text);
  const bool parsed = cursor.readObject(
      {"t", "p", "g", "d", "id", "lg", "n", "x", "v", "e", "m", "reset", "continuous"}, present,
      [&](int key, LinkCursor& c) { return readTempoValue(key, c, read); });
  if (!parsed || present != tempoKeySet(read.phase, allowCancel)) return false;
  // After the match above, either all six sample keys are present or none. The phases without a
  // sample skip this test, as their record holds only defaults.
  if ((present & kTempoSampleKeys) && !read.sample.isValid()) return false;
  message = std::move(read);
  return true;
}

}  // namespace zel
