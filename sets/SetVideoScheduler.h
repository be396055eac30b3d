#pragma once

// Turns the video lanes of a set into requests to a video host: load a clip
// ahead of time, play it at a source time, stop it, and show one lane. It
// decodes nothing itself. The host drives it once per display frame with the
// set transport's position; one instance serves one set from start to stop.
// One thread (the host's main thread), no lock, no blocking call.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sets/SetDocument.h"

namespace zel {

// Said at Play and by the editor when the edit is made.
inline constexpr const char* kOverlappingVideoClipsText =
    "Overlapping video clips need separate lanes in Automatic mode.";

class SetVideoScheduler {
 public:
  struct Policy {
    double prerollSeconds = 5.0;  // how far ahead of its start a clip is requested
    double offsetSeconds = 0.0;   // added to the transport position (video earlier when positive)
    bool holdOnStop = true;       // after a stop keep the last frame (-2) instead of nothing (-1)
    int32_t maxLanes = 4;
  };

  enum ClipState : int32_t { Idle = 0, Requested = 1, Primed = 2, Failed = 3 };

  struct Clip {
    std::string clipId;
    std::string requestId;  // decimal serial of the latest load request, empty before one
    std::string path;
    double startSeconds = 0.0;
    double endSeconds = 0.0;  // capped at the set length
    double sourceInSeconds = 0.0;
    double sourceOutSeconds = 0.0;
    int32_t state = Idle;
  };

  struct Lane {
    std::string id;
    std::vector<Clip> clips;  // sorted by start
  };

  // The host's hooks; any may be empty. Lanes are numbered by their place in
  // the scheduler, not in the document.
  struct Callbacks {
    // Prepare a decoder at sourceSeconds ending at sourceOutSeconds; true = accepted.
    std::function<bool(int32_t lane, const std::string& requestId, const std::string& path,
                       double sourceSeconds, double sourceOutSeconds)>
        load;
    std::function<void(int32_t lane, const std::string& requestId)> stop;
    // Present the primed clip at that source time; rate 1 runs, 0 holds.
    std::function<void(int32_t lane, const std::string& requestId, double sourceSeconds, double rate)>
        play;
    // Show that lane; -1 nothing; -2 keep the last frame.
    std::function<void(int32_t lane)> output;
  };

  bool start(const SetDocument& document, const std::string& folder, const Callbacks& hooks,
             std::string* error = nullptr, double startSeconds = 0.0);
  void tick(bool playing, const Callbacks& hooks, double transportSeconds);
  void onPrimed(int32_t lane, const std::string& requestId, bool ok, const std::string& error);
  void onFailed(int32_t lane, const std::string& requestId, const std::string& error,
                const Callbacks& hooks);
  void stop(const Callbacks& hooks);

  std::string laneId(int32_t lane) const;
  bool isLaneLate(int32_t lane) const;
  bool anyLaneLate() const;
  int32_t currentClipIndex(int32_t lane) const;

  bool active() const { return active_; }
  int32_t output() const { return output_; }
  const std::string& error() const { return error_; }
  size_t laneCount() const { return lanes_.size(); }
  const std::vector<Lane>& lanes() const { return lanes_; }
  Policy& policy() { return policy_; }
  const Policy& policy() const { return policy_; }

 private:
  bool plan(const SetDocument& document, std::vector<Lane>& lanes, std::string& error) const;
  void requestLoad(int32_t lane, Clip& clip, double sourceSeconds, const Callbacks& hooks);
  void stopClip(int32_t lane, Clip& clip, const Callbacks& hooks);
  void stopAll(const Callbacks& hooks);
  Clip* findRequest(int32_t lane, const std::string& requestId, int32_t state);

  Policy policy_;
  std::vector<Lane> lanes_;
  bool active_ = false;
  bool positioned_ = false;
  double position_ = 0.0;
  double duration_ = 0.0;
  double appliedOffset_ = 0.0;
  uint64_t decoderSerial_ = 0;  // load requests made by this instance; never reset
  int32_t output_ = -1;
  std::string error_;
};

}  // namespace zel
