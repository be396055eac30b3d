#pragma once

// Plays the audio lanes of a set in Automatic mode: audio lane i (counted over
// audio lanes only) plays on engine deck i. A timeline clock in seconds follows
// the engine's master frame; each clip's file is loaded on its deck (or
// prepared in the background and armed at its start), started at the right
// source position and tempo, and paused when it ends or the timeline waits.
//
// Main thread only: the host calls every operation, including the load and
// preparation results, once per display frame or as results arrive. The
// transport has no thread and takes no lock; it reaches the engine only
// through the host's hooks and learns of it only through the snapshots given.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/Command.h"
#include "engine/EngineSnapshot.h"
#include "sets/SetDocument.h"

namespace zel {

// The most audio a decoder drops from a lossy stream as the encoder's delay
// and end padding (an MP3: 1105 frames of delay and at most 1681 of padding;
// AAC: 2112 of priming and at most 1024). A clip whose trim was measured with
// them still ends within this of the decoded media, and plays.
inline constexpr double kDecoderPaddingFrames = 4096.0;

class SetTransport {
 public:
  // One planned clip.
  struct Event {
    std::string path;  // resolved absolute media path
    double startSeconds = 0.0;
    double endSeconds = 0.0;  // capped at the set length
    double sourceInSeconds = 0.0;  // the source point that plays at startSeconds
    double rate = 1.0;             // deck tempo ratio
  };

  enum PrepState : int32_t { PrepNone = 0, PrepPending = 1, PrepReady = 2, PrepFailed = 3, PrepRefused = 4 };

  struct Lane {
    int32_t deck = 0;
    std::vector<Event> events;  // sorted by start
    int32_t current = -1;       // event loaded or being loaded on the deck
    bool loadPending = false;   // a load was asked for; its result has not come
    bool confirming = false;    // loaded; the snapshot may still show the old file
    bool fromPreparation = false;
    bool started = false;       // the transport started the deck and has not paused it
    double sampleRate = 0.0;    // of the current event's file, 0 unknown
    double savedUserRate = 1.0;
    int64_t loadFrame = -1;
    int64_t nextFrame = -1;
    int32_t prepState = PrepNone;
    uint64_t prepToken = 0;
    int32_t prepIndex = -1;
    double prepSampleRate = 0.0;
    std::string prepError;
  };

  // The host's hooks; any may be empty.
  struct Callbacks {
    // Starts loading the file onto the deck; true = the result will come
    // through onDeckLoaded.
    std::function<bool(int32_t deck, const std::string& path)> load;
    // Queues the command; false = not queued.
    std::function<bool(const Command& command)> post;
    // Starts decoding in the background; a non-zero token names the job.
    std::function<uint64_t(int32_t deck, const std::string& path)> prepare;
    // Puts the prepared file on the deck there and starts it playing.
    std::function<bool(uint64_t token, int32_t deck, double sourceSeconds, double rate)> arm;
    std::function<void(uint64_t token)> release;
  };

  bool start(const SetDocument& document, const std::string& folder, int32_t deckCount,
             const EngineSnapshot& snapshot, const Callbacks& hooks, double outputRate,
             double startSeconds, std::string* error = nullptr);
  // The per-frame step. No lock and no blocking call.
  void update(const EngineSnapshot& snapshot, const Callbacks& hooks);
  void onDeckLoaded(int32_t deck, const std::string& path, bool ok, int64_t masterFrame,
                    const std::string& error, double sampleRate);
  void onClipPrepared(uint64_t token, bool ok, int64_t decodedFrames, const std::string& error,
                      bool cancelled, double sampleRate);
  void pause(const Callbacks& hooks);
  void resume(const EngineSnapshot& snapshot, const Callbacks& hooks);
  void stop(const Callbacks& hooks);
  // Hands the decks to the user as they are: nothing paused, no rate restored.
  void takeOver(const Callbacks& hooks = {});

  bool hasPendingLoads() const;
  bool clipReady(size_t lane, int32_t index) const;

  bool active() const { return active_; }
  bool wantsPlay() const { return wantsPlay_; }
  bool buffering() const { return buffering_; }
  bool stopping() const { return stopping_; }
  double position() const { return position_; }
  const std::string& error() const { return error_; }
  const std::vector<Lane>& lanes() const { return lanes_; }

 private:
  static bool plan(const SetDocument& document, int32_t deckCount, const EngineSnapshot& snapshot,
                   double startSeconds, std::vector<Lane>& lanes, std::string& error);
  bool loadLaneClip(Lane& lane, int32_t index, const Callbacks& hooks);
  void prepareLaneClip(Lane& lane, int32_t index, const Callbacks& hooks);
  void releasePreparations(const Callbacks& hooks);
  bool pauseLanes(const Callbacks& hooks);
  bool postDeckCommand(const Callbacks& hooks, uint16_t type, int32_t deck, double value);
  void failAndStop(const std::string& message, const Callbacks& hooks);
  void finishStop(const Callbacks& hooks);

  // Steps of update; false when the step ended the update.
  bool advanceClock(const EngineSnapshot& snapshot, const Callbacks& hooks, double& step);
  bool confirmLoads(const EngineSnapshot& snapshot, const Callbacks& hooks);
  bool advancePosition(double step, const Callbacks& hooks);
  bool scheduleLane(size_t index, const Callbacks& hooks, bool& waiting);
  bool startLane(Lane& lane, const EngineSnapshot& snapshot, const Callbacks& hooks);

  std::vector<Lane> lanes_;
  bool active_ = false;
  bool wantsPlay_ = false;
  bool buffering_ = false;
  bool stopping_ = false;
  bool preloading_ = false;
  double position_ = 0.0;
  double duration_ = 0.0;
  double outputRate_ = 48000.0;
  int64_t lastFrame_ = 0;
  std::string error_;
};

}  // namespace zel
