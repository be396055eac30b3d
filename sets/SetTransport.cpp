/*
 * Turns a set's audio lanes into time-sorted events and steers one engine deck per planned lane
 * through them. start plans on a copy of the document before it changes any member, then asks for
 * each lane's first file. Every running update works in a fixed order: clock, load confirmations,
 * position, choice of each lane's due event, deck starts, preparation of the event after. Load and
 * preparation results arrive between updates and mostly just change lane state, which the next
 * update acts on. A playback failure sets stopping_, and finishStop is then repeated until the
 * decks are paused, the loads settled and the user's rates restored.
 */
#include "sets/SetTransport.h"

#include <algorithm>
#include <cmath>

namespace zel {
namespace {

// In seconds. Absorbs rounding in computed clip times, so clips that touch do not count as
// overlapping.
constexpr double kOverlapTolerance = 1e-8;
constexpr int32_t kMaxTimelineDecks = 8;
constexpr double kMinClipRate = 0.25;
constexpr double kMaxClipRate = 4.0;

const char* const kQueueFull = "The timeline command queue is full; stopping.";
const char* const kLoadRefused = "The host refused a timeline load.";
const char* const kTrimExceeds =
    "A clip's trim exceeds the decoded media. Relink or shorten its source Out point.";
const char* const kCouldNotPause = "The timeline could not pause; retrying.";

// Source frames the event needs: its timeline length played at its rate, from its in point.
double neededFrames(const SetTransport::Event& event, double sampleRate) {
  // An event from 10 s to 14 s at rate 1.5 with its in point at 2 s needs 4 * 1.5 + 2 = 8 s of
  // source, which is 352800 frames at 44100 Hz.
  return ((event.endSeconds - event.startSeconds) * event.rate + event.sourceInSeconds) * sampleRate;
}

// Those 352800 frames pass with 348704 decoded or more. A length of zero is refused first, since
// the padding allowance alone would let a very short event pass on an empty file.
bool fitsDecoded(const SetTransport::Event& event, double sampleRate, int64_t decodedFrames) {
  return decodedFrames > 0 &&
         neededFrames(event, sampleRate) <= double(decodedFrames) + kDecoderPaddingFrames;
}

// The transport works out source positions from the timeline and the clip's rate alone, so a deck
// that is looping, synced or reversed would not follow it.
bool deckIsIdle(const DeckSnapshot& deck) {
  return deck.state != 2 && !deck.cuePreviewing && !deck.jogging && !deck.syncEnabled &&
         !deck.looping && !deck.slipEnabled && !deck.reverse && !deck.slipReverse;
}

// Half-open: with clips at 0 to 4 s and 4 to 8 s, position 4 belongs to the second only.
bool spans(const SetTransport::Event& event, double position) {
  return event.startSeconds <= position && position < event.endSeconds;
}

// Only forgets the job. A token still held must go to release or arm first, or the host is never
// told what became of it.
void resetPreparation(SetTransport::Lane& lane) {
  lane.prepToken = 0;
  lane.prepIndex = -1;
  lane.prepState = SetTransport::PrepNone;
  lane.prepSampleRate = 0.0;
  lane.prepError.clear();
}

// The events of one audio lane that fall after the start position; false with
// the error when one cannot be played.
bool planEvents(const SetDocument& document, const SetDocument::Lane& lane, double startSeconds,
                std::vector<SetTransport::Event>& events, std::string& error) {
  for (const SetDocument::Clip& clip : document.clips) {
    if (clip.laneId != lane.id) continue;
    const double start = clipStartSeconds(document, clip);
    // A clip past the set's end is dropped and one that crosses it is cut: in a 60 s set, a clip
    // from 55 to 70 s becomes 55 to 60.
    if (start >= document.durationSeconds) continue;
    const double end = std::min(start + clipSeconds(document, clip), document.durationSeconds);
    // A clip already under way at the start position stays in the plan, and startLane enters it
    // part way through.
    if (end <= startSeconds) continue;
    const double rate = clipRate(document, clip);
    if (rate < kMinClipRate || rate > kMaxClipRate) {
      error = "An audio clip's tempo is outside the deck playback range.";
      return false;
    }
    // findMedia's result is dereferenced unchecked, so a clip that gets this far must name media
    // the document holds.
    std::string path = resolveMediaPath(document, *findMedia(document, clip.mediaId));
    if (path.empty()) {
      error = "Relink the audio clip's media before playback.";
      return false;
    }
    events.push_back({std::move(path), start, end, clip.sourceInSeconds, rate});
  }
  // overlaps and scheduleLane both rely on this order.
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
    return a.startSeconds < b.startSeconds;
  });
  return true;
}

// Comparing neighbours is enough because the events are sorted by start.
bool overlaps(const std::vector<SetTransport::Event>& events) {
  for (size_t i = 1; i < events.size(); ++i) {
    if (events[i].startSeconds < events[i - 1].endSeconds - kOverlapTolerance) return true;
  }
  return false;
}

}  // namespace

// Writes only to the caller's lanes and error, and may leave lanes partly filled on failure, so
// start passes a local vector.
bool SetTransport::plan(const SetDocument& document, int32_t deckCount,
                        const EngineSnapshot& snapshot, double startSeconds,
                        std::vector<Lane>& lanes, std::string& error) {
  int32_t number = 0;
  for (const SetDocument::Lane& documentLane : document.lanes) {
    if (documentLane.kind != kSetKindAudio) continue;
    Lane lane;
    // An empty audio lane still uses up its number: if lanes 0 and 2 have clips and lane 1 has
    // none, decks 0 and 2 play, and a deck count of 2 is refused.
    lane.deck = number++;
    if (!planEvents(document, documentLane, startSeconds, lane.events, error)) return false;
    if (lane.events.empty()) continue;
    if (lane.deck >= deckCount) {
      error = "The set needs more audio decks. Remove empty audio lanes or increase the deck count.";
      return false;
    }
    const DeckSnapshot& deck = snapshot.decks[size_t(lane.deck)];
    if (!deckIsIdle(deck)) {
      error = "Timeline decks must be idle, with Sync, Loop, Slip and Reverse off.";
      return false;
    }
    // Read before any rate command is posted, so that finishStop can put the user's own tempo
    // back.
    lane.savedUserRate = deck.userRate;
    if (overlaps(lane.events)) {
      error = "Overlapping audio clips need separate lanes in Automatic mode.";
      return false;
    }
    lanes.push_back(std::move(lane));
  }
  if (lanes.empty()) {
    error = "There are no audio clips to play. A video-only set cannot start in this release.";
    return false;
  }
  return true;
}

bool SetTransport::start(const SetDocument& document, const std::string& folder, int32_t deckCount,
                         const EngineSnapshot& snapshot, const Callbacks& hooks, double outputRate,
                         double startSeconds, std::string* error) {
  std::string message;
  auto refuse = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  if (!checkAutomaticStart(document, active_, message)) return refuse(message);
  if (!hooks.load || !hooks.post || !std::isfinite(outputRate) || outputRate <= 0.0 ||
      deckCount < 1 || deckCount > kMaxTimelineDecks) {
    return refuse("The audio host is unavailable.");
  }
  if (!isInsideSet(document, startSeconds)) return refuse("The play position must be inside the set.");
  if (snapshot.quantise) return refuse("Turn Quantise off before automatic timeline playback.");

  // The copy can take the given folder without changing the caller's document; an empty folder
  // keeps the document's own.
  SetDocument copy = document;
  if (!folder.empty()) copy.folder = folder;
  std::vector<Lane> lanes;
  if (!plan(copy, deckCount, snapshot, startSeconds, lanes, message)) return refuse(message);

  // A refusal above this point leaves the transport as it was. From here on a failure goes through
  // failAndStop, and since lanes loaded earlier in the loop may still be pending, active_ can stay
  // true after start returns false; update must then go on being called to finish the stop.
  lanes_ = std::move(lanes);
  active_ = wantsPlay_ = buffering_ = true;
  stopping_ = false;
  // Background preparation needs all three hooks. With one missing, each clip is loaded on its
  // deck after the one before it is over.
  preloading_ = hooks.prepare && hooks.arm && hooks.release;
  error_.clear();
  duration_ = document.durationSeconds;
  position_ = startSeconds;
  outputRate_ = outputRate;
  lastFrame_ = snapshot.masterFrame;
  for (Lane& lane : lanes_) {
    // Event 0 is the first that ends after the start position, and it is loaded now even if it
    // begins much later.
    if (!loadLaneClip(lane, 0, hooks)) {
      failAndStop(kLoadRefused, hooks);
      return refuse(kLoadRefused);
    }
  }
  if (error) error->clear();
  return true;
}

void SetTransport::update(const EngineSnapshot& snapshot, const Callbacks& hooks) {
  if (!active_) return;
  double step = 0.0;
  // Clock and confirmations also run while paused or stopping; otherwise a confirming lane would
  // never settle and finishStop would wait for it without end.
  if (!advanceClock(snapshot, hooks, step) || !confirmLoads(snapshot, hooks)) return;
  if (stopping_) {
    finishStop(hooks);
    return;
  }
  if (!wantsPlay_) {
    if (!pauseLanes(hooks)) failAndStop(kCouldNotPause, hooks);
    return;
  }
  if (!advancePosition(step, hooks)) return;
  bool waiting = false;
  // The loop goes on after a lane reports waiting, so the other lanes' loads make progress in the
  // same update.
  for (size_t i = 0; i < lanes_.size(); ++i) {
    if (!scheduleLane(i, hooks, waiting)) return;
  }
  // One late lane holds back the whole timeline: the other decks are paused to stay in step, and
  // buffering_ freezes the position until an update finds no lane waiting.
  if (waiting) {
    buffering_ = true;
    if (!pauseLanes(hooks)) failAndStop(kQueueFull, hooks);
    return;
  }
  // Cleared only after advancePosition has run, so the frames spent waiting are not added; the
  // position moves again from the next update.
  buffering_ = false;
  for (Lane& lane : lanes_) {
    if (!startLane(lane, snapshot, hooks)) return;
  }
  // The next event is prepared only once the current one is ready. An index past the last event is
  // ignored by prepareLaneClip.
  for (size_t i = 0; i < lanes_.size(); ++i) {
    if (clipReady(i, lanes_[i].current)) prepareLaneClip(lanes_[i], lanes_[i].current + 1, hooks);
  }
}

bool SetTransport::advanceClock(const EngineSnapshot& snapshot, const Callbacks& hooks,
                                double& step) {
  const int64_t frame = snapshot.masterFrame;
  // A confirming lane's loadFrame comes from the old count, which the new one might not pass for a
  // long time, so it is rebased; otherwise the stop would wait for it.
  if (frame < lastFrame_) {
    lastFrame_ = frame;
    for (Lane& lane : lanes_) {
      if (!lane.confirming) continue;
      lane.loadFrame = frame;
      lane.nextFrame = -1;
    }
    failAndStop("The audio clock restarted. Start the timeline again.", hooks);
    return false;
  }
  // In seconds: 960 frames at an output rate of 48000 give 0.02.
  step = double(frame - lastFrame_) / outputRate_;
  lastFrame_ = frame;
  return true;
}

// A load counts once the master frame has moved twice past its result, so the
// deck's snapshot is known to describe the new file.
bool SetTransport::confirmLoads(const EngineSnapshot& snapshot, const Callbacks& hooks) {
  const int64_t frame = snapshot.masterFrame;
  for (Lane& lane : lanes_) {
    if (!lane.confirming || frame <= lane.loadFrame) continue;
    // With a result at frame 1000, a snapshot at 1512 is only noted and one at 2024 confirms the
    // load.
    if (lane.nextFrame < 0) {
      lane.nextFrame = frame;
      continue;
    }
    if (frame <= lane.nextFrame) continue;
    // Cleared before the trim check, so that a failing lane does not hold up the stop it causes.
    lane.confirming = false;
    // A prepared clip had its length checked in onClipPrepared, and while stopping the length no
    // longer matters.
    if (!stopping_ && !lane.fromPreparation) {
      const int64_t length = snapshot.decks[size_t(lane.deck)].lengthFrames;
      const Event& event = lane.events[size_t(lane.current)];
      if (!fitsDecoded(event, lane.sampleRate, length)) {
        failAndStop(kTrimExceeds, hooks);
        return false;
      }
    }
    lane.fromPreparation = false;
  }
  return true;
}

// Moves the clock on, but never past the start of a clip that is not ready.
bool SetTransport::advancePosition(double step, const Callbacks& hooks) {
  // While buffering the step is dropped, not saved up.
  double position = std::min(position_ + (buffering_ ? 0.0 : step), duration_);
  for (size_t i = 0; i < lanes_.size(); ++i) {
    const std::vector<Event>& events = lanes_[i].events;
    for (size_t n = 0; n < events.size(); ++n) {
      const double start = events[n].startSeconds;
      // From 9.98 s with a step of 0.04, an unready clip at 10 s stops the clock at exactly 10,
      // where scheduleLane finds it due and waits. Starts already behind the position are left
      // out, so the clock is never pulled back.
      if (start >= position_ && start <= position && !clipReady(i, int32_t(n))) {
        position = std::min(position, start);
      }
    }
  }
  position_ = position;
  if (position_ < duration_) return true;
  wantsPlay_ = false;
  stopping_ = true;
  finishStop(hooks);
  return false;
}

// Picks the first event that is not over, pauses a deck that must not go on, and gets the event
// loaded or prepared. Starting is left to startLane, so no deck starts while another lane is
// waiting.
bool SetTransport::scheduleLane(size_t index, const Callbacks& hooks, bool& waiting) {
  Lane& lane = lanes_[index];
  const auto found = std::find_if(lane.events.begin(), lane.events.end(), [&](const Event& e) {
    return e.endSeconds > position_ + kOverlapTolerance;
  });
  const int32_t c = found == lane.events.end() ? -1 : int32_t(found - lane.events.begin());
  const bool preparedForC = c >= 0 && c == lane.prepIndex && lane.prepState == PrepReady;
  // A ready preparation is armed over the playing deck, so back-to-back clips join without a
  // pause. If the next start is still ahead, the deck is paused for the gap.
  if (lane.started && (c < 0 || (c != lane.current && !preparedForC) || found->startSeconds > position_)) {
    if (!postDeckCommand(hooks, PAUSE, lane.deck, 0.0)) {
      failAndStop(kQueueFull, hooks);
      return false;
    }
    lane.started = false;
  }
  if (c < 0) return true;
  const bool due = position_ >= found->startSeconds;
  if (preloading_) {
    if (c != lane.current && !lane.loadPending) prepareLaneClip(lane, c, hooks);
    // A refused or cancelled preparation falls back to a plain deck load. It waits until
    // confirming is over, because loadLaneClip returns false before that and the timeline would
    // stop as if the host had refused.
    if (due && c == lane.prepIndex && lane.prepState == PrepRefused && !lane.confirming) {
      if (lane.prepToken != 0) hooks.release(lane.prepToken);
      resetPreparation(lane);
      if (!loadLaneClip(lane, c, hooks)) {
        failAndStop(kLoadRefused, hooks);
        return false;
      }
    } else if (due && c == lane.prepIndex && lane.prepState == PrepFailed) {
      // A failed preparation is reported only when its clip is due, so the clips before it still
      // play.
      failAndStop(lane.prepError, hooks);
      return false;
    }
  } else if (c != lane.current && !lane.loadPending && !lane.confirming) {
    if (!loadLaneClip(lane, c, hooks)) {
      failAndStop(kLoadRefused, hooks);
      return false;
    }
  }
  if (due && !clipReady(index, c)) waiting = true;
  return true;
}

bool SetTransport::startLane(Lane& lane, const EngineSnapshot& snapshot, const Callbacks& hooks) {
  if (lane.prepState == PrepReady && lane.prepIndex >= 0 &&
      spans(lane.events[size_t(lane.prepIndex)], position_)) {
    const Event& event = lane.events[size_t(lane.prepIndex)];
    const double source = (position_ - event.startSeconds) * event.rate + event.sourceInSeconds;
    // arm takes the source point in seconds, while SET_PLAYHEAD below takes frames. At 12 s, an
    // event that starts at 10 with rate 1.5 and in point 2 gives 5 s, or 220500 frames at 44100
    // Hz.
    if (!hooks.arm(lane.prepToken, lane.deck, source, event.rate)) {
      failAndStop(kQueueFull, hooks);
      return false;
    }
    lane.current = lane.prepIndex;
    lane.sampleRate = lane.prepSampleRate;
    resetPreparation(lane);
    // confirming makes a stop wait until the deck has settled, while fromPreparation keeps the
    // clip ready in clipReady meanwhile.
    lane.started = lane.confirming = lane.fromPreparation = true;
    lane.loadFrame = snapshot.masterFrame;
    lane.nextFrame = -1;
  }
  if (lane.started || lane.current < 0 || lane.loadPending || (lane.confirming && !lane.fromPreparation)) {
    return true;
  }
  const Event& event = lane.events[size_t(lane.current)];
  if (!spans(event, position_)) return true;
  const double sourceFrames =
      ((position_ - event.startSeconds) * event.rate + event.sourceInSeconds) * lane.sampleRate;
  // Rate and playhead are queued ahead of PLAY, so the deck starts at the right place and tempo.
  bool posted = postDeckCommand(hooks, SET_RATE, lane.deck, event.rate) &&
                postDeckCommand(hooks, SET_PLAYHEAD, lane.deck, sourceFrames);
  if (posted) {
    // Set before PLAY is posted, so that if the queue refuses it, finishStop pauses this deck too.
    lane.started = true;
    posted = postDeckCommand(hooks, PLAY, lane.deck, 0.0);
  }
  if (!posted) failAndStop(kQueueFull, hooks);
  return posted;
}

void SetTransport::onDeckLoaded(int32_t deck, const std::string& path, bool ok, int64_t masterFrame,
                                const std::string& error, double sampleRate) {
  if (!active_) return;
  for (Lane& lane : lanes_) {
    // The path must match as well as the deck, which drops a result for another file. Results are
    // taken while stopping too, since finishStop waits for them.
    if (lane.deck != deck || !lane.loadPending || lane.events[size_t(lane.current)].path != path) {
      continue;
    }
    lane.loadPending = false;
    if (!ok || !std::isfinite(sampleRate) || sampleRate <= 0.0) {
      // There are no hooks to post with here, so the next update carries out the stop.
      error_ = error.empty() ? "Could not decode a timeline clip." : error;
      wantsPlay_ = false;
      stopping_ = true;
      return;
    }
    lane.sampleRate = sampleRate;
    lane.loadFrame = masterFrame;
    lane.nextFrame = -1;
    lane.confirming = true;
  }
}

void SetTransport::onClipPrepared(uint64_t token, bool ok, int64_t decodedFrames,
                                  const std::string& error, bool cancelled, double sampleRate) {
  // A job that was released has had its token reset, so its late result matches no lane.
  if (!active_ || token == 0 || stopping_) return;
  for (Lane& lane : lanes_) {
    if (lane.prepToken != token || lane.prepState != PrepPending) continue;
    lane.prepError = error;
    // Treated as a refusal and not as a failure, so scheduleLane still tries a plain load when the
    // clip is due.
    if (cancelled) {
      lane.prepState = PrepRefused;
    } else if (ok && std::isfinite(sampleRate) && sampleRate > 0.0) {
      const Event& event = lane.events[size_t(lane.prepIndex)];
      const bool fits = fitsDecoded(event, sampleRate, decodedFrames);
      lane.prepState = fits ? PrepReady : PrepFailed;
      if (fits) lane.prepSampleRate = sampleRate;
      if (!fits) lane.prepError = kTrimExceeds;
    } else {
      lane.prepState = PrepFailed;
      if (lane.prepError.empty()) lane.prepError = "Could not decode a timeline clip.";
    }
    return;
  }
}

void SetTransport::pause(const Callbacks& hooks) {
  if (!active_) return;
  wantsPlay_ = false;
  if (!pauseLanes(hooks)) failAndStop(kCouldNotPause, hooks);
}

// With buffering_ set, this first update adds no time; it starts the decks at once if every due
// clip is ready.
void SetTransport::resume(const EngineSnapshot& snapshot, const Callbacks& hooks) {
  if (!active_ || stopping_) return;
  wantsPlay_ = buffering_ = true;
  lastFrame_ = snapshot.masterFrame;  // the time spent paused is not counted
  update(snapshot, hooks);
}

// The transport may still be active on return: refused commands and outstanding loads are finished
// by later updates.
void SetTransport::stop(const Callbacks& hooks) {
  if (!active_) return;
  wantsPlay_ = false;
  stopping_ = true;
  finishStop(hooks);
}

void SetTransport::takeOver(const Callbacks& hooks) {
  if (!active_) return;
  if (preloading_ && !hooks.release) {
    error_ = "The host must cancel prepared timeline loads before taking over.";
    return;
  }
  releasePreparations(hooks);
  // A refused takeover leaves the timeline running, and later updates ask again for the
  // preparations just released.
  if (hasPendingLoads()) {
    error_ = "Wait for the pending timeline loads before taking over.";
    return;
  }
  active_ = wantsPlay_ = buffering_ = stopping_ = false;
}

bool SetTransport::hasPendingLoads() const {
  return std::any_of(lanes_.begin(), lanes_.end(),
                     [](const Lane& lane) { return lane.loadPending || lane.confirming; });
}

// Ready means either on the deck with a known sample rate, or prepared and waiting to be armed.
bool SetTransport::clipReady(size_t laneIndex, int32_t index) const {
  if (laneIndex >= lanes_.size() || index < 0) return false;
  const Lane& lane = lanes_[laneIndex];
  const bool loaded = index == lane.current && !lane.loadPending && lane.sampleRate > 0.0 &&
                      (!lane.confirming || lane.fromPreparation);
  return loaded || (index == lane.prepIndex && lane.prepState == PrepReady);
}

// False means the lane is busy or the host refused. The old file stops counting as ready even on a
// host refusal, since current and sampleRate have already changed.
bool SetTransport::loadLaneClip(Lane& lane, int32_t index, const Callbacks& hooks) {
  if (lane.loadPending || lane.confirming) return false;
  lane.current = index;
  lane.sampleRate = 0.0;
  lane.loadFrame = lane.nextFrame = -1;
  lane.fromPreparation = false;
  // The result must come after load returns: loadPending is set only then, and onDeckLoaded skips
  // a lane without it.
  lane.loadPending = hooks.load && hooks.load(lane.deck, lane.events[size_t(index)].path);
  return lane.loadPending;
}

void SetTransport::prepareLaneClip(Lane& lane, int32_t index, const Callbacks& hooks) {
  // An index already held is left alone even if it failed or was refused, so a bad file is not
  // asked for again at each update.
  if (index < 0 || !preloading_ || size_t(index) >= lane.events.size() || index == lane.prepIndex) {
    return;
  }
  if (lane.prepToken != 0 && hooks.release) hooks.release(lane.prepToken);
  resetPreparation(lane);
  lane.prepIndex = index;
  lane.prepToken = hooks.prepare ? hooks.prepare(lane.deck, lane.events[size_t(index)].path) : 0;
  lane.prepState = lane.prepToken != 0 ? PrepPending : PrepRefused;
}

void SetTransport::releasePreparations(const Callbacks& hooks) {
  for (Lane& lane : lanes_) {
    if (lane.prepToken != 0 && hooks.release) hooks.release(lane.prepToken);
    resetPreparation(lane);
  }
}

// Goes on past a refused command; only the lanes that failed stay started and are tried again.
bool SetTransport::pauseLanes(const Callbacks& hooks) {
  bool all = true;
  for (Lane& lane : lanes_) {
    if (!lane.started) continue;
    if (postDeckCommand(hooks, PAUSE, lane.deck, 0.0)) {
      lane.started = false;
    } else {
      all = false;
    }
  }
  return all;
}

bool SetTransport::postDeckCommand(const Callbacks& hooks, uint16_t type, int32_t deck, double value) {
  return hooks.post && hooks.post(makeCommand(type, deck, value));
}

void SetTransport::failAndStop(const std::string& message, const Callbacks& hooks) {
  error_ = message;
  wantsPlay_ = false;
  stopping_ = true;
  finishStop(hooks);
}

// Pauses what the transport started, waits for outstanding loads, restores the
// user's rates; a refused command is tried again at the next update.
void SetTransport::finishStop(const Callbacks& hooks) {
  releasePreparations(hooks);
  if (!pauseLanes(hooks) || hasPendingLoads()) return;
  // If a command is refused part way, the next attempt begins again at the first lane, which
  // merely repeats the same rates.
  for (const Lane& lane : lanes_) {
    if (!postDeckCommand(hooks, SET_RATE, lane.deck, lane.savedUserRate)) return;
  }
  active_ = wantsPlay_ = buffering_ = stopping_ = false;
}

}  // namespace zel
