#pragma once

// What the controller subsystem remembers about MIDI devices between
// messages: which device sits on which input port, one router per device
// name, the shared focus deck and platter speeds, and the switches the
// application sets for all routers. The bridge owns one and guards every call
// with its rig mutex: `route` on the MIDI read thread, the rest on the main
// thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/midi/MidiDeviceNames.h"
#include "controllers/midi/MidiRouter.h"

namespace zel {

class MidiRig {
 public:
  struct Player {
    std::string device;
    int32_t focusDeck = 0;
  };

  MidiRig() = default;
  // Routers refer to the rig's focus and platter speeds.
  MidiRig(const MidiRig&) = delete;
  MidiRig& operator=(const MidiRig&) = delete;

  void setPortDevice(int32_t port, std::string_view name);
  // Empty for a negative or unknown port.
  const std::string& portDevice(int32_t port) const;
  MidiRouter* find(std::string_view device);
  // The device's router, created on first use. A second unit of a model,
  // "NAME #2", drives the decks after the first unit's, as a second player
  // would.
  MidiRouter& router(std::string_view device);
  // Forgets the router of a device that was unplugged. Main thread, under
  // the owner's lock, never while `route` runs.
  void remove(std::string_view device);
  double platterRpm(int32_t deck) const;
  // Real-time safe once the port's device has its router.
  int route(int32_t port, const MidiMessage& message, const EngineSnapshot& snapshot,
            Command* commands, int capacity, MidiBrowseEvent* browse, uint32_t nowMillis);
  // Every router's learn that waits for an LSB that can no longer come ends.
  void settleLearning(uint32_t nowMillis);
  void setMixerControl(bool on);
  void setLibraryVisible(bool visible);
  bool libraryVisible() const { return libraryVisible_; }
  std::vector<std::string> devices() const;
  // Routers that drive the focus deck.
  std::vector<Player> players() const;
  // Decks held by controllers, one bit per deck.
  uint32_t occupiedDeckMask() const;
  int32_t focus() const { return focus_.deck; }
  // A deck outside 0-15 is ignored: routers index snapshots with the focus.
  void setFocus(int64_t deck);

 private:
  struct Entry {
    std::string device;
    std::unique_ptr<MidiRouter> router;
  };

  MidiFocus focus_;
  MidiPlatter platter_;
  std::vector<Entry> routers_;
  std::vector<std::string> portDevice_;
  bool mcEnabled_ = false;
  bool libraryVisible_ = false;
};

// The first deck below `deckCount` (at most 32) that `mask` leaves free.
int32_t midiFreeDeck(int64_t mask, int32_t deckCount);

}  // namespace zel
