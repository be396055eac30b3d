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
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/midi/MidiInput.h"
#include "platform/midi/MidiSystem.h"

namespace zel {

class AlsaMidiSource {
 public:
  static constexpr int32_t kSlots = MidiInput::kPorts;
  static constexpr size_t kSendBufferBytes = 1024;
  // How often `poll` checks whether the backend should be chosen again.
  static constexpr uint32_t kReselectMillis = 1000;

  // A source that holds no slot, and why.
  struct LeftOut {
    std::string name;
    std::string reason;
  };
  // Whether a device name is one a preset or saved mapping knows; such
  // sources take slots first.
  using Preference = std::function<bool(std::string_view device)>;

  explicit AlsaMidiSource(platform::MidiSystem& system) : system_(system) {}
  ~AlsaMidiSource() { stop(); }
  AlsaMidiSource(const AlsaMidiSource&) = delete;
  AlsaMidiSource& operator=(const AlsaMidiSource&) = delete;

  bool start(MidiInput& input);
  void stop();
  // Per-frame poll: rescans when the backend flagged a setup change, and
  // starts again (choosing the backend anew) when the backend died, another
  // backend became available, or the last start failed.
  void poll();
  // Owner's thread; applies at the next rescan.
  void setPreference(Preference preferred);
  // Rescans now (after the preference changed).
  void rescanNow() { rescan(); }
  const std::vector<LeftOut>& leftOut() const { return leftOut_; }
  // Whether a client runs; when not, `lastError` says why.
  bool running() const { return client_ != nullptr; }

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
  struct Candidate {
    platform::MidiEndpoint source;
    std::string name;
    bool preferred;
  };

  void rescan();
  void dropVanishedSources(const std::vector<platform::MidiEndpoint>& sources);
  std::vector<Candidate> candidates(const std::vector<platform::MidiEndpoint>& sources);
  void connectNewSources(const std::vector<platform::MidiEndpoint>& sources);
  int32_t slotFor(const Candidate& candidate);
  void connect(const Candidate& candidate, int32_t slot);
  void release(int32_t slot);
  std::string instanceName(const std::string& name) const;
  bool shouldRestart();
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
  std::array<std::string, kSlots> names_{};  // display names without the instance
  std::array<bool, kSlots> preferred_{};
  Preference preference_;
  std::vector<LeftOut> leftOut_;
  uint32_t lastReselectMillis_ = 0;
};

}  // namespace zel
