// CDJ players over USB HID: their events routed to the decks and the
// browser, their screens fed once per feedback call (track data, running
// searches, publish), the browse list, the focus deck and the player list.
// Main thread: the HID source's callbacks run there too.

#include <algorithm>
#include <cmath>
#include <limits>

#include "bridge/EngineBridge.h"
#include "engine/Log.h"

namespace {

constexpr int32_t kDecks = zel::EngineSnapshot::kDeckCount;
// Takes the deck's place in a command: quantise is sent this way, and so is the master command
// when the pressed deck is already master.
constexpr int16_t kAllDecks = -1;
// Longest gap between two feedback calls that still moves a held search. It caps one step at 0.5 *
// 8 = 4 seconds of track, so a stall of the main thread can't cause a longer leap.
constexpr double kMaxSearchStepSeconds = 0.5;
// A held search plays through the track this much faster than real time.
constexpr double kSearchSpeed = 8.0;
constexpr double kLoopAdjustStep = 0.5;
constexpr size_t kMaxBrowseRows = 10;
// Action codes carried by hidBrowseEvents_; whatever drains that queue has to agree on these
// numbers.
constexpr uint8_t kBrowseTurn = 1;
constexpr uint8_t kLibraryView = 2;
constexpr uint8_t kBrowsePress = 3;
constexpr uint8_t kTrackStep = 4;
constexpr uint8_t kBrowseBack = 5;
constexpr uint8_t kAdjacentTrack = 6;

// These two models differ in three ways below: events can be gated, browse back pushes the library
// view action, and pressing an unset hot cue sets it.
bool isLegacy(zel::CdjHidModel model) {
  return model == zel::kCdj2000Nxs || model == zel::kCdj850;
}

// Device values become integers only when they fit.
bool fitsInt32(double value) {
  // The cast drops the fraction, so the limits lie one whole step outside the range: 2147483647.9
  // still fits and becomes 2147483647. NaN and infinities are refused, as casting them or an
  // oversized value is undefined.
  return std::isfinite(value) && value > std::numeric_limits<int32_t>::min() - 1.0 &&
         value < std::numeric_limits<int32_t>::max() + 1.0;
}

// Maps an interval outside the four steps to 16, so a stored 4 or 0 acts as 16 and nextInterval
// stays within its cycle.
int32_t jumpInterval(int32_t beats) {
  return beats == 8 || beats == 16 || beats == 32 || beats == 64 ? beats : 16;
}

// Needs a value from jumpInterval. Steps through 8, 16, 32, 64 and wraps at both ends: up from 64
// gives 8, down from 8 gives 64.
int32_t nextInterval(int32_t interval, bool up) {
  if (up) return interval == 64 ? 8 : interval * 2;
  return interval == 8 ? 64 : interval / 2;
}

// Leaves out the kinds that arrive as a stream while a control moves, which would flood the log.
bool isLogged(uint8_t kind) {
  return kind != zel::CDJ_NEEDLE_SEARCH && kind != zel::CDJ_BROWSE_TURN && kind != zel::CDJ_TEMPO &&
         kind != zel::CDJ_JOG;
}

}  // namespace

void EngineBridge::routeCdjHid(int32_t deck, zel::CdjHidModel model,
                               const zel::CdjHidEvent& event) {
  // Later code indexes the per-deck arrays without checking again, so the deck range has to be
  // settled here.
  if (deck < 0 || deck >= kDecks || !liveInputsEnabled_.load() || controlsLocked()) return;
  zel::EngineSnapshot snapshot;
  {
    // Covers the gate, the focus change and lastSnapshot_. The lock ends with this block, so
    // logging and the action itself run without it.
    std::lock_guard lock(rigMutex_);
    // Comes before setFocus, so a gated event doesn't move the focus either.
    if (hidEventGated(model, event)) return;
    rig_.setFocus(deck);
    // When no snapshot can be read, the last good one stands in, so that toggles still have a
    // state to invert.
    if (engine().readSnapshot(snapshot)) {
      lastSnapshot_ = snapshot;
    } else {
      snapshot = lastSnapshot_;
    }
  }
  // Logging precedes the finite check, so a rejected value of a logged kind still leaves a trace.
  if (isLogged(event.kind)) {
    zel::logInfo("CDJ HID control %s %s value %g on deck %d", zel::cdjHidEventName(event.kind),
                 event.pressed ? "down" : "up", event.value, deck + 1);
  }
  // A value no device sends acts on nothing.
  if (!std::isfinite(event.value)) return;
  actOnCdjEvent(deck, model, event, snapshot);
}

// Caller holds rigMutex_. The older players browse only while the library is
// shown, and leave their controls to a MIDI mapping of the same model.
bool EngineBridge::hidEventGated(zel::CdjHidModel model, const zel::CdjHidEvent& event) {
  if (!isLegacy(model)) return false;
  if ((event.kind == zel::CDJ_BROWSE_PRESS || event.kind == zel::CDJ_BROWSE_TURN) &&
      !rig_.libraryVisible()) {
    return true;
  }
  for (int32_t port = 0; port < zel::MidiInput::kPorts; ++port) {
    if (!midi_.isOpen(port)) continue;
    const zel::MidiPortName name = midi_.portName(port);
    if (zel::parseCdjHidModel(name.c_str()) != model) continue;
    const zel::MidiRouter* router = rig_.find(name.c_str());
    // An open port with an empty mapping that isn't learning doesn't gate. Learning does, so the
    // control being learned doesn't also act through HID.
    if (router != nullptr && (router->learning() || !router->mapping().bindings.empty())) {
      return true;
    }
  }
  return false;
}

void EngineBridge::actOnCdjEvent(int32_t deck, zel::CdjHidModel model,
                                 const zel::CdjHidEvent& event,
                                 const zel::EngineSnapshot& snapshot) {
  const zel::DeckSnapshot& d = snapshot.decks[static_cast<size_t>(deck)];
  const bool press = event.pressed;
  switch (event.kind) {
    case zel::CDJ_PLAY_PAUSE:
      // State 0 ignores the button, state 2 pauses and any other state plays.
      if (press && d.state != 0) postHid(d.state == 2 ? zel::PAUSE : zel::PLAY, deck, 0.0);
      break;
    case zel::CDJ_CUE:
      postHid(press ? zel::CUE_DOWN : zel::CUE_UP, deck, 0.0);
      break;
    case zel::CDJ_SEARCH_FORWARD:
    case zel::CDJ_SEARCH_BACK:
      hidSearch(deck, event, d, event.kind == zel::CDJ_SEARCH_FORWARD ? 1 : -1);
      break;
    case zel::CDJ_TRACK_SEARCH_FORWARD:
    case zel::CDJ_TRACK_SEARCH_BACK:
      hidTrackSearch(deck, model, event, d, event.kind == zel::CDJ_TRACK_SEARCH_FORWARD ? 1 : -1);
      break;
    case zel::CDJ_LOOP_HALVE:
      if (press) postHid(zel::LOOP_HALVE, deck, 0.0);
      break;
    case zel::CDJ_LOOP_DOUBLE:
      if (press) postHid(zel::LOOP_DOUBLE, deck, 0.0);
      break;
    case zel::CDJ_LOOP_IN:
      if (press) postHid(zel::LOOP_IN, deck, 0.0);
      break;
    case zel::CDJ_LOOP_OUT:
      if (press) postHid(zel::LOOP_OUT, deck, 0.0);
      break;
    case zel::CDJ_RELOOP_EXIT:
      if (press) postHid(zel::RELOOP_EXIT, deck, 0.0);
      break;
    case zel::CDJ_JOG_TOUCH:
      postHid(zel::JOG_TOUCH, deck, press ? 1.0 : 0.0);
      break;
    case zel::CDJ_KEYLOCK:
      if (press) postHid(zel::SET_KEYLOCK, deck, d.keylock ? 0.0 : 1.0);
      break;
    case zel::CDJ_TEMPO_RESET:
      if (press) postHid(zel::SET_RATE, deck, 1.0);
      break;
    case zel::CDJ_QUANTISE:
      if (press) postHid(zel::SET_QUANTISE, kAllDecks, snapshot.quantise ? 0.0 : 1.0);
      break;
    case zel::CDJ_MASTER:
      if (press) postHid(zel::SET_SYNC_MASTER, d.isSyncMaster ? kAllDecks : deck, 0.0);
      break;
    case zel::CDJ_SYNC:
      if (press) postHid(zel::SET_SYNC, deck, d.syncEnabled ? 0.0 : 1.0);
      break;
    case zel::CDJ_BROWSE_PRESS:
      if (press) pushHid(kBrowsePress, deck, 0);
      break;
    case zel::CDJ_BROWSE_BACK:
      // Delta 0 sets this apart from the held library button, which pushes 1 on press and -1 on
      // release with the same action.
      if (press) pushHid(isLegacy(model) ? kLibraryView : kBrowseBack, deck, 0);
      break;
    case zel::CDJ_SLIP:
      if (press) postHid(zel::SET_SLIP, deck, d.slipEnabled ? 0.0 : 1.0);
      break;
    case zel::CDJ_REVERSE:
      postHid(zel::SET_REVERSE, deck, press ? 1.0 : 0.0);
      break;
    case zel::CDJ_SLIP_REVERSE:
      postHid(zel::SET_SLIP_REVERSE, deck, press ? 1.0 : 0.0);
      break;
    case zel::CDJ_LIBRARY_VIEW:
      // Held to show the library: the release hides it again.
      pushHid(kLibraryView, deck, press ? 1 : -1);
      break;
    default:
      actOnCdjValue(deck, model, event, snapshot);
      break;
  }
}

// The kinds whose event value carries the action.
void EngineBridge::actOnCdjValue(int32_t deck, zel::CdjHidModel model,
                                 const zel::CdjHidEvent& event,
                                 const zel::EngineSnapshot& snapshot) {
  const zel::DeckSnapshot& d = snapshot.decks[static_cast<size_t>(deck)];
  const bool press = event.pressed;
  const double v = event.value;
  switch (event.kind) {
    case zel::CDJ_NEEDLE_SEARCH:
      // The value is a fraction of the track: 0.25 on 8,000,000 frames seeks to frame 2,000,000. A
      // deck with no length ignores the touch.
      if (press && d.lengthFrames > 0 && v >= 0.0 && v <= 1.0) {
        postHid(zel::SET_PLAYHEAD, deck, static_cast<double>(d.lengthFrames) * v);
      }
      break;
    case zel::CDJ_BEAT_LOOP:
      if (press) postHid(zel::BEAT_LOOP, deck, v);
      break;
    case zel::CDJ_BEAT_JUMP_POPOVER:
      if (press) postHid(zel::BEAT_JUMP, deck, v);
      break;
    case zel::CDJ_BEAT_JUMP:
      // The value scales the interval and gives the direction: -1 with an interval of 32 posts
      // -32.
      postHid(zel::BEAT_JUMP, deck, v * jumpInterval(snapshot.beatJumpBeats));
      break;
    case zel::CDJ_BEAT_JUMP_INTERVAL:
      hidBeatJumpInterval(deck, v, snapshot.beatJumpBeats);
      break;
    case zel::CDJ_HOT_CUE: {
      if (!press) {
        postHid(zel::HOT_CUE_UP, deck, v);
        break;
      }
      // The range test must come before the shift, which is undefined for a negative or too large
      // count. Value 2 tests bit 2, so mask 0b0101 counts it as set.
      const bool known = v >= 0.0 && v < 32.0 && ((d.hotCueMask >> static_cast<int>(v)) & 1u);
      postHid(isLegacy(model) && !known ? zel::SET_HOT_CUE : zel::JUMP_HOT_CUE, deck, v);
      break;
    }
    case zel::CDJ_BROWSE_TURN:
      if (v != 0.0 && fitsInt32(v)) pushHid(kBrowseTurn, deck, static_cast<int32_t>(v));
      break;
    case zel::CDJ_TEMPO:
      postHid(zel::SET_RATE, deck, v);
      break;
    case zel::CDJ_JOG:
      // While a track search is held the wheel steps through tracks, so its movement must not
      // reach the deck as well.
      if (hidSearches_[static_cast<size_t>(deck)].trackSearchHeld) {
        hidJogStep(deck, v);
      } else {
        postHid(press ? zel::JOG : zel::JOG_RING, deck, v);
      }
      break;
    case zel::CDJ_UNMAPPED_BIT:
      if (v >= 0.0 && fitsInt32(v)) {
        // The value is a bit index across the whole report: 19 is logged as byte 0x02, bit 3.
        const auto bits = static_cast<int32_t>(v);
        zel::logInfo(
            "CDJ HID unmapped control byte 0x%02x bit %d %s; press one physical button "
            "at a time to name it",
            static_cast<unsigned>(bits / 8), bits % 8, press ? "down" : "up");
      }
      break;
    default:  // call/delete, focus deck (done above) and kinds no player sends
      break;
  }
}

// Only notes the direction; advanceHidSearch moves the playhead on later feedback calls. In a
// loop, a press adjusts the loop once instead and starts no search.
void EngineBridge::hidSearch(int32_t deck, const zel::CdjHidEvent& event,
                             const zel::DeckSnapshot& snapshot, int32_t direction) {
  if (!event.pressed) {
    // Tested before looping, so a search begun outside a loop still ends when the button is
    // released inside one.
    hidSearchDirection_[static_cast<size_t>(deck)] = 0;
  } else if (snapshot.looping) {
    postHid(zel::LOOP_ADJUST, deck, kLoopAdjustStep * direction);
  } else {
    hidSearchDirection_[static_cast<size_t>(deck)] = direction;
    // The clock starts at the press, so the first feedback call within half a second already moves
    // the playhead.
    hidSearches_[static_cast<size_t>(deck)].tick = mainThread_.now();
  }
}

// The press acts by model: one adjacent step, a step with an immediate browse press, or a step
// that keeps the search held so the jog can go on stepping until release.
void EngineBridge::hidTrackSearch(int32_t deck, zel::CdjHidModel model,
                                  const zel::CdjHidEvent& event, const zel::DeckSnapshot& snapshot,
                                  int32_t direction) {
  HidSearch& search = hidSearches_[static_cast<size_t>(deck)];
  if (!event.pressed) {
    search.trackSearchHeld = false;
    search.trackSearchJogAccum = 0.0;
    // The browse press waits for the release, and is sent only if the hold stepped. A press that
    // merely returned to the start leaves the flag false and sends nothing here.
    if (search.trackSearchDidSkip) pushHid(kBrowsePress, deck, 0);
    search.trackSearchDidSkip = false;
    return;
  }
  if (direction < 0 && snapshot.state != 0) {
    // More than a second in: back to the start rather than the previous track.
    const double rate = session_->loader().sampleRateOnDeck(deck);
    // The playhead is in frames, so the sample rate equals one second. At 44100, frame 50000
    // returns to the start while frame 30000 goes to the previous track; an unknown rate also goes
    // to the previous one.
    if (rate > 0.0 && rate < snapshot.playhead) {
      postHid(zel::SET_PLAYHEAD, deck, 0.0);
      return;
    }
  }
  if (model == zel::kCdj850) {
    pushHid(kAdjacentTrack, deck, direction);
  } else if (model == zel::kCdj2000Nxs) {
    pushHid(kTrackStep, deck, direction);
    pushHid(kBrowsePress, deck, 0);
  } else {
    search.trackSearchHeld = true;
    search.trackSearchDidSkip = true;
    search.trackSearchJogAccum = 0.0;
    pushHid(kTrackStep, deck, direction);
  }
}

// Half a jog turn per track while a track search is held.
void EngineBridge::hidJogStep(int32_t deck, double value) {
  if (value == 0.0) return;
  HidSearch& search = hidSearches_[static_cast<size_t>(deck)];
  double acc = search.trackSearchJogAccum;
  // Turning the other way drops the leftover, so a reversal doesn't first have to undo it.
  if ((value > 0.0 && acc < 0.0) || (value < 0.0 && acc > 0.0)) acc = 0.0;
  acc += value;
  if (!fitsInt32(2.0 * acc)) return;
  // Truncates toward zero and keeps the rest: 1.3 turns give 2 steps and leave 0.3, -0.7 gives -1
  // and leaves -0.2.
  const auto steps = static_cast<int32_t>(2.0 * acc);
  if (steps != 0) {
    acc -= steps * 0.5;
    search.trackSearchDidSkip = true;
    pushHid(kTrackStep, deck, steps);
  }
  search.trackSearchJogAccum = acc;
}

void EngineBridge::hidBeatJumpInterval(int32_t deck, double value, int32_t beats) {
  const int32_t from = jumpInterval(beats);
  const int32_t to = nextInterval(from, value > 0.0);
  postHid(zel::SET_BEAT_JUMP_BEATS, deck, to);
  zel::logInfo("CDJ HID beat jump interval %d -> %d beats on deck %d", from, to, deck + 1);
}

void EngineBridge::postHid(uint16_t kind, int32_t deck, double value) {
  // A negative producer drops engine commands only; browse events from pushHid don't depend on it.
  if (hidProducer_ < 0) return;
  engine().commands().post(hidProducer_, zel::makeCommand(kind, deck, value));
}

void EngineBridge::pushHid(uint8_t action, int32_t deck, int32_t delta) {
  hidBrowseEvents_.push({action, deck, delta});
}

// Refreshes the track data first and publishes last. Seeks posted by the search go through the
// command queue, so this publish still shows the playhead from before them.
void EngineBridge::sendCdjFeedback(const zel::EngineSnapshot& snapshot,
                                   std::span<const std::string> titles) {
  std::array<double, kDecks> rates{};
  for (int32_t deck = 0; deck < kDecks; ++deck) {
    const zel::DeckSnapshot& d = snapshot.decks[static_cast<size_t>(deck)];
    rates[static_cast<size_t>(deck)] = session_->loader().sampleRateOnDeck(deck);
    refreshHidTrack(deck, d, titles);
  }
  for (int32_t deck = 0; deck < kDecks; ++deck) {
    advanceHidSearch(deck, snapshot.decks[static_cast<size_t>(deck)],
                     rates[static_cast<size_t>(deck)]);
  }
  hidSource_->publish(snapshot, rates.data(), hidTrackCache_.data());
}

// Rebuilt when the deck's asset or library track changes; a file load has
// track id 0 like an empty deck, so the asset tells two files apart.
void EngineBridge::refreshHidTrack(int32_t deck, const zel::DeckSnapshot& snapshot,
                                   std::span<const std::string> titles) {
  const zel::TrackLoader& loader = session_->loader();
  zel::CdjHidTrackData& entry = hidTrackCache_[static_cast<size_t>(deck)];
  // Compared on every call but stored only after a rebuild, so a missed library lock leaves it
  // different and the next call tries again.
  const HidTrackKey key{snapshot.sourceIdentity, loader.trackIdOnDeck(deck)};
  if (key != hidTrackKeys_[static_cast<size_t>(deck)]) {
    // An import holds the library for seconds: retry on a later call.
    std::unique_lock library(libraryMutex_, std::try_to_lock);
    if (library.owns_lock()) {
      // Cleared first, so a track the library doesn't know can't keep the previous artist, album
      // or key.
      entry = {};
      entry.trackId = key.trackId;
      entry.memoryCueSeconds = loader.memoryCuesOnDeck(deck);
      if (const auto* beats = loader.beatsOnDeck(deck)) entry.beatGrid = *beats;
      if (const zel::TrackInfo* track = library_.findTrack(key.trackId)) {
        entry.title = track->title.empty() ? zel::trackDisplayName(*track) : track->title;
        entry.artist = track->artist;
        entry.album = track->album;
        entry.genre = track->genre;
        entry.key = track->key;
        entry.bpm = track->bpm;
      }
      hidTrackKeys_[static_cast<size_t>(deck)] = key;
    }
  }
  const auto index = static_cast<size_t>(deck);
  // A file without a library id takes its title from the caller, whose list may be shorter than
  // the deck count.
  if (entry.trackId <= 0 && snapshot.state != 0 && index < titles.size() && !titles[index].empty())
    entry.title = titles[index];
  // From here on fields are updated on every call, outside the key check, so a waveform or hot cue
  // that arrives after the rebuild still gets through.
  entry.waveform = loader.waveformOnDeck(deck);
  // The deck's own tempo wins; at zero the value already in the entry stays.
  if (snapshot.bpm > 0.0f) entry.bpm = snapshot.bpm;
  entry.hotCueMask = snapshot.hotCueMask;
  entry.hotCueSeconds = snapshot.hotCueSeconds;
}

// A held search plays through the track at eight times real time; a step
// after a pause (the first one too) only restarts the clock.
void EngineBridge::advanceHidSearch(int32_t deck, const zel::DeckSnapshot& snapshot,
                                    double sampleRate) {
  const int32_t direction = hidSearchDirection_[static_cast<size_t>(deck)];
  if (direction == 0) return;
  HidSearch& search = hidSearches_[static_cast<size_t>(deck)];
  const auto now = mainThread_.now();
  const double dt = std::chrono::duration<double>(now - search.tick).count();
  // Moves on even when the step is then refused, so a long gap is dropped and not added to the
  // next step.
  search.tick = now;
  // Written as negated comparisons so that a NaN is refused too. The length check also keeps the
  // clamp's bounds in order.
  if (!(dt > 0.0 && dt <= kMaxSearchStepSeconds) || !(sampleRate > 0.0) ||
      snapshot.lengthFrames <= 0) {
    return;
  }
  // At 44100 a forward step of 20 ms moves 44100 * 0.02 * 8 = 7056 frames.
  const double target = snapshot.playhead + sampleRate * dt * direction * kSearchSpeed;
  postHid(zel::SET_PLAYHEAD, deck,
          std::clamp(target, 0.0, static_cast<double>(snapshot.lengthFrames)));
}

std::vector<BridgeHidPlayer> EngineBridge::hidPlayers() const {
  std::vector<BridgeHidPlayer> players;
  for (const auto& row : hidSource_->players()) {
    // The escape is a UTF-8 middle dot. The space after it also ends it, since a hex escape takes
    // in any hex digits that follow.
    players.push_back({row.name, std::string(zel::cdjHidModelName(row.model)) + " \xC2\xB7 HID",
                       row.status, row.deck, row.controlsActive});
  }
  return players;
}

void EngineBridge::publishCdjBrowse(bool open, std::string_view path, int64_t targetDeck,
                                    std::span<const BridgeCdjBrowseRow> rows) {
  assertMainThread();
  std::vector<zel::CdjBrowseRow> shown;
  // Rows past the tenth are dropped. The minimum is required, because first() with more than the
  // span holds is undefined.
  for (const auto& row : rows.first(std::min(rows.size(), kMaxBrowseRows))) {
    const int32_t kind =
        fitsInt32(static_cast<double>(row.kind)) ? static_cast<int32_t>(row.kind) : -1;
    shown.push_back({kind, row.folder, row.selected, row.title});
  }
  // An out-of-range target becomes -1 and the list is still published.
  const int32_t deck =
      targetDeck >= 0 && targetDeck < kDecks ? static_cast<int32_t>(targetDeck) : -1;
  hidSource_->publishBrowse(deck, open, path, shown);
}

void EngineBridge::sendCdjNxs2WaveformProbe(int64_t action) {
  assertMainThread();
  // An oversized action becomes -1; narrowing alone would turn 4294967297 into 1.
  hidSource_->runWaveformProbe(fitsInt32(static_cast<double>(action)) ? static_cast<int32_t>(action)
                                                                      : -1);
}

void EngineBridge::setNxsHidFocusDeck(int64_t deck) {
  assertMainThread();
  // Must precede the unsigned cast, which would turn -1 into 4294967295.
  if (deck < 0 || deck > 7) return;
  hidSource_->setFocusDeck(static_cast<uint32_t>(deck));
}
