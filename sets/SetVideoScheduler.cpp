/*
 * Follows a transport position and tells the host which video clips to load, play and stop. plan
 * builds sorted lanes without overlaps; tick then does the work, stopping ended clips, loading or
 * playing the one under the position and loading the next one ahead of time. A clip goes from Idle
 * to Requested to Primed, or to Failed, and the host's answers reach it through onPrimed and
 * onFailed, matched by request id. The output is the highest-numbered lane whose current clip is
 * primed.
 */
#include "sets/SetVideoScheduler.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zel {
namespace {

constexpr double kOverlapTolerance = 1e-8;
const char* const kDecodeFailed = "Could not decode a video clip.";

// The nearest double under the value, which keeps a clamped time inside a half-open range.
double justBelow(double value) { return std::nextafter(value, -std::numeric_limits<double>::infinity()); }

// Live clips are the ones the host has accepted a load for, so they are the ones it must be told
// to stop.
bool isLive(const SetVideoScheduler::Clip& clip) {
  return clip.state == SetVideoScheduler::Requested || clip.state == SetVideoScheduler::Primed;
}

// The first clip under the position, or -1.
int32_t clipAt(const SetVideoScheduler::Lane& lane, double position) {
  for (size_t i = 0; i < lane.clips.size(); ++i) {
    if (lane.clips[i].startSeconds <= position && position < lane.clips[i].endSeconds) return int32_t(i);
  }
  return -1;
}

}  // namespace

bool SetVideoScheduler::plan(const SetDocument& document, std::vector<Lane>& lanes,
                             std::string& error) const {
  for (const SetDocument::Lane& documentLane : document.lanes) {
    if (documentLane.kind != kSetKindVideo) continue;
    Lane lane{documentLane.id, {}};
    for (const SetDocument::Clip& clip : document.clips) {
      if (clip.laneId != documentLane.id) continue;
      const double start = clipStartSeconds(document, clip);
      if (start >= document.durationSeconds) continue;
      const double end = std::min(start + clipSeconds(document, clip), document.durationSeconds);
      std::string path = resolveMediaPath(document, *findMedia(document, clip.mediaId));
      if (path.empty()) {
        error = "Relink the video clip's media before playback.";
        return false;
      }
      lane.clips.push_back({clip.id, {}, std::move(path), start, end, clip.sourceInSeconds,
                            clip.sourceOutSeconds, Idle});
    }
    // Lanes without clips are dropped, so the lane numbers given to the hooks count planned lanes,
    // not document lanes; laneId maps back. They do not count towards maxLanes either.
    if (lane.clips.empty()) continue;
    // Sorting by start lets the check below compare neighbours only.
    std::stable_sort(lane.clips.begin(), lane.clips.end(),
                     [](const Clip& a, const Clip& b) { return a.startSeconds < b.startSeconds; });
    for (size_t i = 1; i < lane.clips.size(); ++i) {
      if (lane.clips[i].startSeconds < lane.clips[i - 1].endSeconds - kOverlapTolerance) {
        error = kOverlappingVideoClipsText;
        return false;
      }
    }
    lanes.push_back(std::move(lane));
  }
  if (lanes.size() > size_t(policy_.maxLanes)) {
    error = "This release plays at most " + std::to_string(policy_.maxLanes) +
            " video lanes at once. Merge or remove video lanes.";
    return false;
  }
  return true;
}

bool SetVideoScheduler::start(const SetDocument& document, const std::string& folder,
                              const Callbacks& hooks, std::string* error, double startSeconds) {
  std::string message;
  auto refuse = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  if (!checkAutomaticStart(document, active_, message)) return refuse(message);
  if (!isInsideSet(document, startSeconds)) return refuse("The play position must be inside the set.");
  if (policy_.maxLanes <= 0 || !std::isfinite(policy_.prerollSeconds) || policy_.prerollSeconds < 0.0 ||
      !std::isfinite(policy_.offsetSeconds)) {
    return refuse("The video output policy is invalid.");
  }
  SetDocument copy = document;
  if (!folder.empty()) copy.folder = folder;
  std::vector<Lane> lanes;
  if (!plan(copy, lanes, message)) return refuse(message);

  lanes_ = std::move(lanes);
  active_ = true;
  // Keeps the first tick from comparing its position with one left over from an earlier run.
  positioned_ = false;
  duration_ = document.durationSeconds;
  output_ = -1;
  error_.clear();
  if (error) error->clear();
  // Requests the clips at and just after the start position while nothing plays yet, which gives
  // the host a head start.
  tick(false, hooks, startSeconds);
  return true;
}

void SetVideoScheduler::tick(bool playing, const Callbacks& hooks, double transportSeconds) {
  if (!std::isfinite(transportSeconds) || !active_) return;
  const double shifted = transportSeconds + policy_.offsetSeconds;
  if (!std::isfinite(shifted)) return;
  // In a 60 s set, a transport at 60 is placed just under 60, so a clip that ends with the set is
  // still found; the rate below is then 0 and it stands still.
  const double position = std::min(shifted, justBelow(duration_));
  // Moving forward, even by a jump, keeps live requests. Going back or changing the offset drops
  // them, because they were loaded for other source points.
  if (positioned_ && (policy_.offsetSeconds != appliedOffset_ || position < position_)) stopAll(hooks);
  positioned_ = true;
  appliedOffset_ = policy_.offsetSeconds;
  position_ = position;
  if (lanes_.empty()) {
    output_ = -1;
    if (hooks.output) hooks.output(-1);
    return;
  }
  const double rate = playing && shifted < duration_ ? 1.0 : 0.0;
  int32_t shown = -1;
  for (size_t i = 0; i < lanes_.size(); ++i) {
    const auto lane = int32_t(i);
    std::vector<Clip>& clips = lanes_[i].clips;
    for (Clip& clip : clips) {
      // The clip becomes Idle again, so it can be loaded anew after a jump back.
      if (isLive(clip) && clip.endSeconds <= position_) stopClip(lane, clip, hooks);
    }
    const int32_t current = clipAt(lanes_[i], position_);
    if (current >= 0) {
      Clip& clip = clips[size_t(current)];
      // At 12 s, a clip that starts at 10 with in point 3 shows source second 5. The cap holds the
      // picture just before the out point if the clip lasts longer on the timeline than its source
      // range.
      const double source =
          std::min(position_ - clip.startSeconds + clip.sourceInSeconds, justBelow(clip.sourceOutSeconds));
      // Requested clips are left to finish loading, and Failed ones are not tried again in this
      // run.
      if (clip.state == Idle) {
        requestLoad(lane, clip, source, hooks);
      } else if (clip.state == Primed) {
        // A later lane overwrites an earlier one: with lanes 0 and 2 primed, 2 is shown.
        shown = lane;
        if (hooks.play) hooks.play(lane, clip.requestId, source, rate);
      }
    }
    const auto next = std::find_if(clips.begin(), clips.end(),
                                   [&](const Clip& c) { return c.startSeconds > position_; });
    // With a preroll of 2 s, a clip at 10 is requested from position 8 on.
    if (next != clips.end() && next->state == Idle &&
        next->startSeconds - position_ <= policy_.prerollSeconds) {
      requestLoad(lane, *next, next->sourceInSeconds, hooks);
    }
  }
  output_ = shown;
  if (hooks.output) hooks.output(output_);
}

void SetVideoScheduler::onPrimed(int32_t lane, const std::string& requestId, bool ok,
                                 const std::string& error) {
  // Only a clip still waiting for this request matches, so late or repeated results do nothing.
  // Playing begins at the next tick.
  Clip* clip = findRequest(lane, requestId, Requested);
  if (clip == nullptr) return;
  clip->state = ok ? Primed : Failed;
  if (!ok) error_ = error.empty() ? kDecodeFailed : error;
}

void SetVideoScheduler::onFailed(int32_t lane, const std::string& requestId, const std::string& error,
                                 const Callbacks& hooks) {
  // Covers failures after priming; a load that fails before that is reported through onPrimed.
  Clip* clip = findRequest(lane, requestId, Primed);
  if (clip == nullptr) return;
  clip->state = Failed;
  error_ = error.empty() ? kDecodeFailed : error;
  if (hooks.stop) hooks.stop(lane, requestId);
}

void SetVideoScheduler::stop(const Callbacks& hooks) {
  if (!active_) return;
  for (size_t i = 0; i < lanes_.size(); ++i) {
    for (Clip& clip : lanes_[i].clips) {
      if (isLive(clip)) stopClip(int32_t(i), clip, hooks);
      // Resets Failed clips too. The lanes are kept, so laneId and currentClipIndex still answer
      // after a stop.
      clip.state = Idle;
    }
  }
  active_ = false;
  output_ = policy_.holdOnStop ? -2 : -1;
  if (hooks.output) hooks.output(output_);
}

std::string SetVideoScheduler::laneId(int32_t lane) const {
  if (lane < 0 || size_t(lane) >= lanes_.size()) return {};
  return lanes_[size_t(lane)].id;
}

bool SetVideoScheduler::isLaneLate(int32_t lane) const {
  if (!active_ || lane < 0 || size_t(lane) >= lanes_.size()) return false;
  const int32_t current = clipAt(lanes_[size_t(lane)], position_);
  if (current < 0) return false;
  const int32_t state = lanes_[size_t(lane)].clips[size_t(current)].state;
  // A Failed clip is not late, so a caller that waits for late lanes does not wait for one that
  // will not come.
  return state == Idle || state == Requested;
}

bool SetVideoScheduler::anyLaneLate() const {
  for (size_t i = 0; i < lanes_.size(); ++i) {
    if (isLaneLate(int32_t(i))) return true;
  }
  return false;
}

int32_t SetVideoScheduler::currentClipIndex(int32_t lane) const {
  if (lane < 0 || size_t(lane) >= lanes_.size()) return -1;
  return clipAt(lanes_[size_t(lane)], position_);
}

void SetVideoScheduler::requestLoad(int32_t lane, Clip& clip, double sourceSeconds,
                                    const Callbacks& hooks) {
  // The serial is not reset by start, so a result from an earlier run cannot match a new request.
  clip.requestId = std::to_string(++decoderSerial_);
  // The host must answer after load returns: until then the clip is not Requested and onPrimed
  // would ignore the answer.
  if (hooks.load && hooks.load(lane, clip.requestId, clip.path, sourceSeconds, clip.sourceOutSeconds)) {
    clip.state = Requested;
  } else {
    clip.state = Failed;
    error_ = "The host refused a video load.";
  }
}

void SetVideoScheduler::stopClip(int32_t lane, Clip& clip, const Callbacks& hooks) {
  if (hooks.stop) hooks.stop(lane, clip.requestId);
  // The old id stays on the clip, but findRequest also compares the state, so a late answer finds
  // nothing.
  clip.state = Idle;
}

// An offset change or a jump back: every live request is dropped and made again.
void SetVideoScheduler::stopAll(const Callbacks& hooks) {
  for (size_t i = 0; i < lanes_.size(); ++i) {
    for (Clip& clip : lanes_[i].clips) {
      if (isLive(clip)) stopClip(int32_t(i), clip, hooks);
    }
  }
}

// The pointer leads into lanes_ and holds only until start replaces them.
SetVideoScheduler::Clip* SetVideoScheduler::findRequest(int32_t lane, const std::string& requestId,
                                                        int32_t state) {
  if (!active_ || lane < 0 || size_t(lane) >= lanes_.size()) return nullptr;
  for (Clip& clip : lanes_[size_t(lane)].clips) {
    if (clip.requestId == requestId && clip.state == state) return &clip;
  }
  return nullptr;
}

}  // namespace zel
