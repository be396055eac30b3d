/*
 * Builds the Link's JSON texts by appending to a single string, with no document tree in between.
 * beginMessage opens the object and writes its "t" member, the member helpers add to it, and the
 * public writer closes it. Those helpers put their comma first, so they are valid only after a
 * first member. Deck and browse row objects therefore write their first key by hand.
 */
#include "link/LinkWriters.h"

#include <algorithm>
#include <cmath>

#include "link/LinkJson.h"

namespace zel {

namespace {

// Writes ,"key":value (or "key":value first in an object) for numbers.
void member(std::string& out, std::string_view key, double value) {
  out += ',';
  writeLinkKey(out, key);
  writeLinkNumber(out, value);
}

void boolMember(std::string& out, std::string_view key, bool value) {
  out += ',';
  writeLinkKey(out, key);
  writeLinkBool(out, value);
}

void stringMember(std::string& out, std::string_view key, std::string_view value) {
  out += ',';
  writeLinkKey(out, key);
  writeLinkString(out, value);
}

void beginMessage(std::string& out, std::string_view type) {
  out += '{';
  writeLinkKey(out, "t");
  writeLinkString(out, type);
}

void writeEffects(std::string& out, const EngineSnapshot& snapshot) {
  member(out, "fxv", 1);
  member(out, "fxs", snapshot.fxSelectedTarget);
  member(out, "fxa", snapshot.fxTarget);
  member(out, "fxt", snapshot.fxType);
  boolMember(out, "fxsend", snapshot.fxSend);
  member(out, "fxmix", snapshot.fxMix);
  member(out, "fxparam", snapshot.fxParam);
  member(out, "fxres", snapshot.fxResonance);
}

// Like the single members, this needs an earlier member in the object. With n = 0 it writes an
// empty array.
void writeNumberArray(std::string& out, std::string_view key, const double* values, size_t n) {
  out += ',';
  writeLinkKey(out, key);
  out += '[';
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    writeLinkNumber(out, values[i]);
  }
  out += ']';
}

// All 8 places are written so that the position tells which cue it is, with -1 for an unset one. A
// mask of 5 (binary 101) gives times at places 0 and 2 and -1 at the other six.
void writeCueTimes(std::string& out, const DeckSnapshot& deck) {
  double times[8];
  for (size_t h = 0; h < 8; ++h)
    times[h] = (deck.hotCueMask >> h) & 1u ? deck.hotCueSeconds[h] : -1.0;
  writeNumberArray(out, "ct", times, 8);
}

void writeStems(std::string& out, const DeckSnapshot& deck) {
  // Copied because writeNumberArray reads doubles. The array has room for exactly 4 gains, so it
  // must grow along with stemGains.
  double gains[4];
  std::copy(deck.stemGains.begin(), deck.stemGains.end(), gains);
  writeNumberArray(out, "sg", gains, 4);
  member(out, "sq", deck.stemQuality);
}

void writeDeck(std::string& out, int index, const DeckSnapshot& deck, const LinkDeckInfo* info,
               double topSampleRate) {
  // Used for a deck without info, so its members are still written, with the record's default
  // values.
  static const LinkDeckInfo kNoInfo;
  const LinkDeckInfo& known = info != nullptr ? *info : kNoInfo;
  // The track's own rate wins when it is known, else the caller's rate is used. The result is sent
  // as "sr" and also converts the main cue below.
  const double rate = known.sampleRate > 0.0 ? known.sampleRate : topSampleRate;
  out += '{';
  writeLinkKey(out, "i");
  writeLinkNumber(out, index);
  stringMember(out, "name", known.title);
  member(out, "track", known.trackId);
  member(out, "lg", deck.loadGeneration);
  member(out, "wv", known.waveColumns);
  member(out, "za", known.secondsAcross);
  member(out, "sr", rate);
  member(out, "state", deck.state);
  member(out, "pos", deck.playhead);
  member(out, "len", static_cast<double>(deck.lengthFrames));
  member(out, "rate", deck.rate);
  member(out, "ur", deck.userRate);
  // An out-of-range fader is left out, not clamped, and so is a NaN, which fails both comparisons.
  // The low EQ gain has no upper limit but must be finite.
  if (deck.channelFader >= 0.0f && deck.channelFader <= 1.0f) member(out, "cf", deck.channelFader);
  if (std::isfinite(deck.eqLowGain) && deck.eqLowGain >= 0.0f) member(out, "el", deck.eqLowGain);
  member(out, "bpm", deck.bpm);
  member(out, "beat", deck.beatPosition);
  member(out, "bar", deck.barPhase);
  member(out, "cues", deck.hotCueMask);
  writeCueTimes(out, deck);
  // Sent in seconds: a main cue of 88200 at a rate of 44100 gives 2. Without a usable rate -1 goes
  // out, which also avoids a division by zero.
  member(out, "mc", rate > 0.0 ? deck.mainCue / rate : -1.0);
  member(out, "f", linkDeckFlags(deck));
  // The "sg" and "sq" members are absent for a deck without stems; bit 16 of "f" says the same.
  if (deck.stemsAvailable) writeStems(out, deck);
  member(out, "ks", deck.keyShift);
  boolMember(out, "loop", deck.looping);
  member(out, "li", deck.loopInSeconds);
  member(out, "lo", deck.loopOutSeconds);
  member(out, "ss", deck.slipSeconds);
  out += '}';
}

// Shared body of pick, select and load, which differ in the type and in the key of the first
// number. Picking row 3 for deck 1 gives {"t":"pick","i":3,"d":1}.
std::string writeBrowseAction(std::string_view type, std::string_view indexKey, int index,
                              int deck) {
  std::string out;
  beginMessage(out, type);
  out += ',';
  writeLinkKey(out, indexKey);
  writeLinkInteger(out, index);
  out += ',';
  writeLinkKey(out, "d");
  writeLinkInteger(out, deck);
  out += '}';
  return out;
}

void writeBrowseRow(std::string& out, const LinkBrowseRow& row) {
  out += '{';
  writeLinkKey(out, "k");
  writeLinkNumber(out, row.kind);
  member(out, "id", row.id);
  member(out, "p", row.p);
  boolMember(out, "f", row.flag);
  stringMember(out, "t", row.title);
  stringMember(out, "d", row.detail);
  out += '}';
}

}  // namespace

uint32_t linkDeckFlags(const DeckSnapshot& deck) {
  // The place in this list is the bit number, so the order must stay that of LinkDeckFlag, and a
  // new flag goes at the end of both. Keylock and looping alone give 2 + 64 = 66.
  const bool bits[] = {deck.cueEnabled,     deck.keylock,       deck.hasBeatgrid, deck.syncEnabled,
                       deck.isSyncMaster,   deck.cuePreviewing, deck.looping,     deck.loopAdjustIn,
                       deck.loopAdjustOut,  deck.slipEnabled,   deck.slipActive,  deck.reverse,
                       deck.slipReverse,    deck.keySync,       deck.hasKey,      deck.jogging,
                       deck.stemsAvailable, deck.stemsEnabled};
  uint32_t flags = 0;
  for (size_t bit = 0; bit < std::size(bits); ++bit) {
    if (bits[bit]) flags |= 1u << bit;
  }
  return flags;
}

std::string writeLinkState(const EngineSnapshot& snapshot, int visibleDecks,
                           std::string_view sessionName, const LinkDeckInfo* info, int infoCount,
                           double sampleRate, int focusDeck, int64_t occupiedMask) {
  // Keeps the deck index below inside the snapshot's array; a negative count gives an empty
  // "decks" array.
  const int decks = std::clamp(visibleDecks, 0, EngineSnapshot::kDeckCount);
  std::string out;
  // An estimate that saves regrowth, not a limit: 4 decks reserve 1056 bytes, and the string still
  // grows when titles are long.
  out.reserve(256 + 200 * static_cast<size_t>(decks));
  beginMessage(out, "state");
  stringMember(out, "session", sessionName);
  if (focusDeck >= 0 && focusDeck < EngineSnapshot::kDeckCount) member(out, "fd", focusDeck);
  if (occupiedMask >= 0) member(out, "oc", static_cast<double>(occupiedMask));
  member(out, "bpm", snapshot.sessionBpm);
  member(out, "master", snapshot.syncMaster);
  member(out, "sr", sampleRate);
  boolMember(out, "quantise", snapshot.quantise);
  member(out, "bj", snapshot.beatJumpBeats);
  // The effect members go out together or not at all, so their absence tells the reader that no
  // effect state is available.
  if (snapshot.fxStateAvailable) writeEffects(out, snapshot);
  out += ',';
  writeLinkKey(out, "decks");
  out += '[';
  for (int i = 0; i < decks; ++i) {
    if (i > 0) out += ',';
    // The index is tested before the address is formed, so an info array shorter than the visible
    // decks is not read past its end.
    const LinkDeckInfo* deckInfo = info != nullptr && i < infoCount ? &info[i] : nullptr;
    writeDeck(out, i, snapshot.decks[static_cast<size_t>(i)], deckInfo, sampleRate);
  }
  out += "]}";
  return out;
}

std::string writeLinkBrowse(const LinkBrowse& browse) {
  std::string out;
  out.reserve(128 + 96 * browse.rows.size());
  beginMessage(out, "browse");
  boolMember(out, "open", browse.open);
  // Written only when true; a reader must take a missing "actions" as false.
  if (browse.actions) boolMember(out, "actions", true);
  // A closed listing that allows no actions ends after its open flag: {"t":"browse","open":false}.
  // With actions allowed, the rows are sent even while it is closed.
  if (browse.open || browse.actions) {
    stringMember(out, "path", browse.path);
    member(out, "i", browse.index);
    // This is the listing's own count, which is independent of how many rows are written below.
    member(out, "n", browse.count);
    member(out, "from", browse.windowStart);
    member(out, "deck", browse.targetDeck);
    out += ',';
    writeLinkKey(out, "rows");
    out += '[';
    for (size_t i = 0; i < browse.rows.size(); ++i) {
      if (i > 0) out += ',';
      writeBrowseRow(out, browse.rows[i]);
    }
    out += ']';
  }
  out += '}';
  return out;
}

// The generation tells the surface which tempo control is cancelled; 7 gives
// {"t":"tempoControl","p":"cancel","g":7}.
std::string writeLinkTempoCancel(uint32_t generation) {
  std::string out;
  beginMessage(out, "tempoControl");
  stringMember(out, "p", "cancel");
  out += ',';
  writeLinkKey(out, "g");
  writeLinkInteger(out, generation);
  out += '}';
  return out;
}

std::string writeLinkCommand(int kind, int deck, double value) {
  std::string out;
  beginMessage(out, "cmd");
  out += ',';
  writeLinkKey(out, "c");
  writeLinkInteger(out, kind);
  out += ',';
  writeLinkKey(out, "d");
  writeLinkInteger(out, deck);
  out += ',';
  writeLinkKey(out, "v");
  writeLinkNumber(out, value, 6);
  out += '}';
  return out;
}

std::string writeLinkPick(int index, int deck) {
  return writeBrowseAction("pick", "i", index, deck);
}

// Names the track by its id under "id", where pick and select send a row index under "i".
std::string writeLinkLoad(int trackId, int deck) {
  return writeBrowseAction("load", "id", trackId, deck);
}

std::string writeLinkSelect(int index, int deck) {
  return writeBrowseAction("select", "i", index, deck);
}

}  // namespace zel
