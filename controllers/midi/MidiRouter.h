#pragma once

// One router per MIDI device: turns each message of the device into at most a
// few engine commands and one browse event, as the DJ mapped the controller
// (modifier layers, banks, focus, 14-bit and relative controls, the
// mixer-control mode, learn). Every operation runs under the bridge's rig
// mutex: `route` on the MIDI read thread, the rest on the main thread.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "controllers/midi/MidiBinding.h"
#include "controllers/midi/MidiMapping.h"
#include "controllers/midi/MidiMessage.h"
#include "engine/Command.h"
#include "engine/EngineSnapshot.h"
#include "library/MidiBrowseEvent.h"

namespace zel {

constexpr int kMidiDecks = 16;
constexpr double kDefaultPlatterRpm = 100.0 / 3.0;

// The deck that focus-following controls drive, shared by a rig's routers.
struct MidiFocus {
  int32_t deck = 0;
};

// Platter speed per deck in rpm; 0 is unset and reads as 33 1/3.
struct MidiPlatter {
  std::array<double, kMidiDecks> rpm{};
};

class MidiRouter {
 public:
  static constexpr int kPadReleaseEntries = 128;
  static constexpr int kPairEntries = 128;

  struct PadRelease {
    uint32_t key = 0;
    int32_t deck = 0;
    int32_t hotCue = 0;
    bool active = false;
  };

  struct PendingPair {
    int32_t port = -1;  // -1: free
    uint8_t channel = 0;
    uint8_t msbNumber = 0;
    uint8_t lsbNumber = 0;
    uint8_t msbValue = 0;
    uint8_t modifier = 0;
    uint32_t millis = 0;
  };

  // Everything a router remembers between messages, readable for the rig,
  // the bridge and tests.
  struct State {
    uint8_t bankMode = 1;
    int32_t bankSize = 2;
    int32_t bank = 0;
    int32_t maxBank = 7;
    // Which unit of its model the device is (0 for the first): each unit
    // drives the decks after the ones the units before it drive.
    int32_t unit = 0;
    std::array<int32_t, 2> sideDeck{0, 1};
    std::array<PadRelease, kPadReleaseEntries> padRelease{};
    bool learning = false;
    MidiBinding learnTemplate;
    uint32_t lastLearned = 0xFF;  // port byte 255: nothing learned yet
    // A captured MSB waiting for its LSB, with its control key and time.
    bool learnPairPending = false;
    MidiBinding learnPending;
    uint32_t learnPendingKey = 0;
    uint32_t learnPendingMillis = 0;
    uint8_t heldModifiers = 0;
    uint8_t searchHeld = 0;  // bit 1 forward, bit 2 back
    double searchAccumulator = 0.0;
    bool searchActive = false;
    int32_t searchDeck = 0;
    uint32_t jogTouched = 0;
    bool mcEnabled = false;
    bool libraryVisible = false;
    uint8_t mcMode = 0;
    bool syncTapPending = false;
    uint32_t syncTapMillis = 0;
    int32_t rotaryLast = -1;
    uint32_t ignoreUntil = 0;
    int32_t mcValue = -1;
    int32_t mcMsb = 0;
    int32_t mcLsb = 0;
    int32_t mcPrevious = -1;
    bool mcMsbFresh = false;
    uint32_t mcMsbMillis = 0;
    bool mcShiftHeld = false;
    std::array<PendingPair, kPairEntries> pairs{};
    uint64_t pairCursor = 0;
  };

  // A router of its own, with its own focus deck and platter speeds.
  MidiRouter();
  // A router of a rig, sharing the rig's focus deck and platter speeds.
  MidiRouter(MidiFocus& focus, MidiPlatter& platter);
  MidiRouter(const MidiRouter&) = delete;
  MidiRouter& operator=(const MidiRouter&) = delete;

  // Writes at most `capacity` commands and returns their count; `browse`
  // (may be null) gets at most one event. `nowMillis` 0 means no time is
  // known. Real-time safe: allocates nothing, takes no lock.
  int route(int32_t port, const MidiMessage& message, const EngineSnapshot& snapshot,
            Command* commands, int capacity, MidiBrowseEvent* browse, uint32_t nowMillis);

  // Deck 0-15 the binding drives, -1 for none.
  int32_t deckOf(const MidiBinding& binding) const;
  // The deck that slot 0 drives (may lie past the last deck).
  int64_t firstDeck() const;
  // Decks the controller drives: its mapping's channels (2 for none).
  int32_t unitDecks() const;

  const MidiMapping& mapping() const { return mapping_; }
  const State& state() const { return state_; }
  // Takes the mapping and resets the transient state; modifiers, pads, bank
  // and learn stay.
  void replaceMapping(const MidiMapping& mapping);
  bool addOrReplace(const MidiBinding& binding);
  // Removes the first binding with `modifier` on the control of `address`
  // (only its port, kind, channel and number count).
  bool removeBinding(const MidiBinding& address, uint8_t modifier);
  // Adds what the router lacks from a parsed mapping; returns the number added.
  int backfill(const MidiMapping& mapping);

  void setMixerControl(bool on) { state_.mcEnabled = on; }
  // Clamped to 0..the last bank.
  void setBank(int32_t bank) { state_.bank = std::clamp(bank, 0, state_.maxBank); }
  // 0 for the first unit of a model, 1 for the second...
  void setUnit(int32_t unit) { state_.unit = std::max(unit, 0); }
  void setLibraryVisible(bool visible);
  double platterRpm(int32_t deck) const;
  int32_t focus() const { return focus_->deck; }
  void setFocus(int32_t deck);

  void beginLearn(const MidiBinding& learnTemplate);
  void cancelLearn();
  bool learning() const { return state_.learning; }
  // "p* ch1 ?" before anything was learned.
  std::string lastLearnedAddress() const;
  // False for a message learn ignores. A control change on controllers 0-31
  // learned as a knob or slider stays armed for its LSB: the next message
  // completes the learn (see route).
  bool captureLearn(int32_t port, const MidiMessage& message, uint32_t nowMillis);
  // Binds a captured MSB alone once its LSB can no longer come (no time
  // known, or the pairing window passed), for a control moved only once.
  void settleLearn(uint32_t nowMillis);

 private:
  // The caller's command array and browse event.
  struct Output {
    Command* commands;
    int capacity;
    int count;
    MidiBrowseEvent* browse;

    void put(uint16_t type, int32_t deck, double value) {
      if (count < capacity) commands[count++] = makeCommand(type, deck, value);
    }
    void event(uint8_t action, int32_t deck, int32_t delta) {
      if (browse != nullptr) *browse = MidiBrowseEvent{action, deck, delta};
    }
  };

  // One message on its way to its binding's action.
  struct Routed {
    const MidiBinding& binding;
    int32_t port;
    const MidiMessage& message;
    bool pressed;
    double v;   // 0-1
    int32_t w;  // 14-bit value, -1 for none
    const EngineSnapshot& snapshot;
    uint32_t now;
    int32_t deck;  // -1 for none
  };

  bool completeLearnPair(const MidiMessage& message, uint32_t now);
  void finishLearn();
  int pairValue(int32_t port, const MidiMessage& message, const MidiBinding& binding, uint32_t now);
  const MidiBinding* lookup(int32_t port, const MidiMessage& message) const;
  bool releasePad(int32_t port, const MidiMessage& message, Output& out);
  int interceptMixerControl(const MidiMessage& message, const EngineSnapshot& snapshot, Output& out,
                            uint32_t now);
  int mixerControlStep(const MidiMessage& message, uint32_t now);
  bool rotaryDifference(int32_t value, int32_t& difference);
  void tempoStep(int32_t step, const EngineSnapshot& snapshot, Output& out);
  void clearPairs();

  void runAction(const Routed& r, Output& out);
  void runDeckAction(const Routed& r, Output& out);
  void runGlobalAction(const Routed& r, Output& out);
  void runRouterAction(const Routed& r, Output& out);
  void runMixerControlAction(const Routed& r, Output& out);
  void modeRule(const Routed& r, uint16_t type, int flag, Output& out);
  void hotCue(const Routed& r, Output& out);
  void beatLoop(const Routed& r, Output& out);
  void fxLevel(const Routed& r, uint16_t type, Output& out);
  void fxEffect(const Routed& r, Output& out);
  void keyShift(const Routed& r, Output& out);
  void jog(const Routed& r, Output& out);
  void searchSteps(int32_t deck, double speed, Output& out);
  void trackSearch(const Routed& r, Output& out);
  void mcCue(const Routed& r, Output& out);
  void mcSyncHold(const Routed& r, Output& out);
  void mcRotary(const Routed& r, Output& out);
  void mcModeSwitch(const Routed& r, Output& out);
  void mcShift(const Routed& r, Output& out);

  MidiMapping mapping_;
  State state_;
  MidiFocus ownFocus_;
  MidiPlatter ownPlatter_;
  MidiFocus* focus_;
  MidiPlatter* platter_;
};

}  // namespace zel
