#pragma once

// The MIDI client that feeds a MidiInput: connects up to eight sources of the
// machine to one input port, gives each a slot 0-7 (lowest free first), pairs
// each slot with a destination of the same device for LED output, and
// rescans when the setup changes. Backed by whichever platform MIDI system
// the owner hands it (ALSA sequencer, JACK or virtual); `systemName` says
// which. Owner's thread only, except the read callback that feeds the input.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "controllers/midi/MidiInput.h"
#include "platform/midi/MidiSystem.h"

namespace zel {

class AlsaMidiSource {
 public:
  static constexpr int32_t kSlots = MidiInput::kPorts;
  static constexpr size_t kSendBufferBytes = 1024;

  explicit AlsaMidiSource(platform::MidiSystem& system) : system_(system) {}
  ~AlsaMidiSource() { stop(); }
  AlsaMidiSource(const AlsaMidiSource&) = delete;
  AlsaMidiSource& operator=(const AlsaMidiSource&) = delete;

  bool start(MidiInput& input);
  void stop();
  // Per-frame poll: rescans when the backend flagged a setup change.
  void poll();

  // The slot's generation, 0 for a slot without a source.
  uint64_t generation(int32_t slot) const;
  // Sends `count` three-byte messages to the slot's destination.
  bool send(int32_t slot, const uint8_t* bytes, size_t count);

  int32_t connected() const { return connected_; }
  const std::string& lastError() const { return lastError_; }
  const char* systemName() const { return system_.name(); }

 private:
  static void onRead(void* context, int32_t slot, const uint8_t* bytes, size_t length,
                     int32_t millis);
  void rescan();
  void dropVanishedSources(const std::vector<platform::MidiEndpoint>& sources);
  void connectNewSources(const std::vector<platform::MidiEndpoint>& sources);
  void refreshDestinations();
  platform::MidiEndpoint destinationOf(platform::MidiEndpoint source);
  void displayName(platform::MidiEndpoint endpoint, char (&name)[platform::kMidiNameBytes]);
  void advanceGeneration(int32_t slot);
  bool fail(const char* call, platform::MidiStatus status);

  platform::MidiSystem& system_;
  MidiInput* input_ = nullptr;
  std::unique_ptr<platform::MidiClient> client_;
  bool port_ = false;
  bool outPort_ = false;
  int32_t connected_ = 0;
  std::string lastError_;
  std::array<platform::MidiEndpoint, kSlots> endpoints_{};
  std::array<platform::MidiEndpoint, kSlots> destinations_{};
  std::array<uint64_t, kSlots> generations_{};
};

}  // namespace zel
