#pragma once

// The MIDI client that feeds a MidiInput: connects up to eight sources of the
// machine to one input port, gives each a slot 0-7 (lowest free first), pairs
// each slot with a destination of the same device (of the same unit, for
// twins) for LED output, and rescans when the setup changes. Sources are
// named by stableMidiDeviceName, so a device keeps its name across bridges;
// those a preset or mapping knows take slots first, then hardware ports.
// Backed by whichever platform MIDI system the owner hands it (ALSA
// sequencer, JACK or virtual); `systemName` says which.
//
// Threads: the owner's thread, except the read callback that feeds the
// input. A client that has to be opened again (its server went away, the
// last attempt failed, or the preferred backend came up) is opened on a
// thread of its own, so the owner never waits on another process; a later
// poll takes it over.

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
  // How often `poll` tries again to open a client, or the preferred backend.
  static constexpr uint32_t kReselectMillis = 1000;

  // A source that holds no slot, and why.
  struct LeftOut {
    std::string name;
    std::string reason;
  };
  // Whether a device name is one a preset or saved mapping knows; such
  // sources take slots first.
  using Preference = std::function<bool(std::string_view device)>;

  explicit AlsaMidiSource(std::shared_ptr<platform::MidiSystem> system);
  ~AlsaMidiSource() { stop(); }
  AlsaMidiSource(const AlsaMidiSource&) = delete;
  AlsaMidiSource& operator=(const AlsaMidiSource&) = delete;

  // Opens a client here and connects the sources; false with lastError().
  // Polls after a failure try again.
  bool start(MidiInput& input);
  // Closes the client; an opening under way is left to close its own.
  void stop();
  // Per-frame poll: counts the messages the client lost, takes over a
  // client opened meanwhile, starts an opening when one is due, and rescans
  // when the backend flagged a setup change.
  void poll();
  // Owner's thread; applies at the next rescan.
  void setPreference(Preference preferred);
  // Rescans now (after the preference changed).
  void rescanNow() { rescan(); }
  const std::vector<LeftOut>& leftOut() const { return leftOut_; }
  // Whether a client runs; when not, `lastError` says why.
  bool running() const { return client_ != nullptr; }
  // Tests: a client is being opened off the owner's thread.
  bool opening() const { return opening_ != nullptr; }

  // The slot's generation, 0 for a slot without a source.
  uint64_t generation(int32_t slot) const;
  // Sends `count` three-byte messages to the slot's destination.
  bool send(int32_t slot, const uint8_t* bytes, size_t count);

  int32_t connected() const { return connected_; }
  const std::string& lastError() const { return lastError_; }
  const char* systemName() const { return backend_.c_str(); }

 private:
  struct Feed;
  struct Opened;
  struct Opening;
  // Who takes a slot first.
  enum class Rank { Other, Hardware, Known };
  struct Candidate {
    platform::MidiEndpoint source;
    std::string name;
    Rank rank;
  };

  static void onRead(void* context, int32_t slot, const uint8_t* bytes, size_t length,
                     int32_t millis);
  static Opened openClient(platform::MidiSystem& system, bool preferredOnly, Feed& feed);

  bool reselectDue();
  void beginOpening(bool switching);
  void takeOpening();
  void abandonOpening();
  void adopt(Opened opened);
  void failOpening(const Opened& opened);
  void loseClient();
  void closeClient();
  void countLosses();

  void rescan();
  void dropVanishedSources(const std::vector<platform::MidiEndpoint>& sources);
  void reconnectHeldSources();
  std::vector<Candidate> candidates(const std::vector<platform::MidiEndpoint>& sources);
  void connectNewSources(const std::vector<platform::MidiEndpoint>& sources);
  int32_t slotFor(const Candidate& candidate);
  void connect(const Candidate& candidate, int32_t slot);
  void release(int32_t slot);
  std::string instanceName(const std::string& name) const;
  void refreshDestinations();
  platform::MidiEndpoint destinationOf(platform::MidiEndpoint source);
  void displayName(platform::MidiEndpoint endpoint, char (&name)[platform::kMidiNameBytes]);
  void advanceGeneration(int32_t slot);

  std::shared_ptr<platform::MidiSystem> system_;
  // What the read callbacks feed; shared with openings that outlive a stop.
  std::shared_ptr<Feed> feed_;
  MidiInput* input_ = nullptr;
  std::unique_ptr<platform::MidiClient> client_;
  bool port_ = false;
  bool outPort_ = false;
  int32_t connected_ = 0;
  std::string lastError_;
  std::string backend_;
  // What stopped the last client that died, until a client runs again.
  std::string lossText_;
  std::shared_ptr<Opening> opening_;
  bool openingSwitches_ = false;  // the opening is for the preferred backend only
  bool retryNow_ = false;
  uint32_t lastReselectMillis_ = 0;
  std::array<platform::MidiEndpoint, kSlots> endpoints_{};
  std::array<platform::MidiEndpoint, kSlots> destinations_{};
  std::array<uint64_t, kSlots> generations_{};
  std::array<std::string, kSlots> names_{};  // display names without the instance
  std::array<Rank, kSlots> ranks_{};
  Preference preference_;
  std::vector<LeftOut> leftOut_;
};

}  // namespace zel
