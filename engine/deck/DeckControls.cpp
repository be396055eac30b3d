/*
 * Turns commands and jog input into cue, loop, slip and jog state, and reads audio through the
 * deck's transport according to that state. Commands enter at apply, applyLoop or applyFromLease.
 * A render block goes through beginBlock, plainSpeed, readLooped and endBlock. Slip keeps a second
 * position that runs on while a hold lasts: startSlip records it, advanceSlip moves it, and
 * endSlipIfReleased seeks back to it once slipHeld turns false. The looping flag alone does not
 * prove a usable loop, so code that acts on a loop also checks its length.
 */
#include "engine/deck/DeckControls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace zel {
namespace {

// In frames: a playhead this close to a loop edge counts as on it, so rounding does not cause one
// more tiny read.
constexpr double kLoopEpsilon = 1e-9;
// A position within a thousandth of a beat counts as on that beat; otherwise rounding could push
// it a whole beat on.
constexpr double kQuantiseSnapBeats = 0.001;
constexpr double kLoopLengthBeats = 1.0 / 32.0;
constexpr double kMinLoopSeconds = 0.005;
constexpr double kMinLoopFloorFrames = 32.0;
constexpr double kNoRateLoopFrames = 64.0;
constexpr double kBeatSecondsWithoutGrid = 0.5;  // 120 BPM
// Loop ends are fractional frames, so two lengths count as equal when their ends lie within half a
// frame.
constexpr double kToggleMatchFrames = 0.5;

// A non-finite speed stops rather than poisoning the playhead.
double clampSpeed(double speed) {
  return std::isfinite(speed) ? std::clamp(speed, -DeckControls::kMaxSpeed, DeckControls::kMaxSpeed)
                              : 0.0;
}

// Past the loop's end the reader goes on as far into the loop as it overshot
// (from loop in again when that is a loop length or more); backwards alike.
double wrapIntoLoop(double moved, double in, double out, bool forward) {
  if (forward) {
    // For a loop from 1000 to 1100, a playhead at 1103 goes to 1003, while one at 1250 has
    // overshot by 150, more than the loop's length, and goes to 1000. The max keeps a playhead
    // just short of the edge from landing before loop in.
    const double next = in + std::max(0.0, moved - out);
    return next < out ? next : in;
  }
  const double next = out - std::max(0.0, in - moved);
  return next > in ? next : out;
}

float secondsOf(double frames, double rate) {
  return frames >= 0.0 && rate > 0.0 ? static_cast<float>(frames / rate) : -1.0f;
}

}  // namespace

// ---- Helpers ---------------------------------------------------------------

double DeckControls::sourceRate() const {
  const SampleSource* source = transport_.source();
  return source != nullptr ? source->sampleRate() : 0.0;
}

double DeckControls::frameCount() const {
  const SampleSource* source = transport_.source();
  return source != nullptr ? static_cast<double>(source->frameCount()) : 0.0;
}

const BeatGrid* DeckControls::grid() const {
  const TrackAsset* asset = transport_.asset();
  // A grid is returned only with a positive sample rate, so callers may divide by the rate once
  // they have one.
  if (asset == nullptr || asset->grid.empty() || sourceRate() <= 0.0) return nullptr;
  return &asset->grid;
}

int DeckControls::hotCueIndex(double value) {
  if (!std::isfinite(value)) return -1;
  // The range is checked on the double, before the cast, because converting a double that does not
  // fit an int is undefined. A bad value becomes -1, which the hot cue handlers ignore.
  const double index = std::trunc(value);
  return index >= 0.0 && index < DeckCueState::kHotCues ? static_cast<int>(index) : -1;
}

int32_t DeckControls::holdFrames(double seconds) const {
  return static_cast<int32_t>(std::ceil(seconds * engineRate_));
}

// Shortest loop accepted, in source frames. With a grid it is 1/32 beat measured at the current
// beat, so it follows the local tempo and can change as the deck moves: at 120 BPM and 44100 Hz it
// is about 689 frames. Without one it is 5 ms, or 220.5 frames.
double DeckControls::minLoopLength() const {
  if (transport_.source() == nullptr) return kNoRateLoopFrames;
  const double rate = sourceRate();
  if (const BeatGrid* beats = grid()) {
    const double b = transport_.beatPosition();
    const double length = (beats->timeOfBeat(b + kLoopLengthBeats) - beats->timeOfBeat(b)) * rate;
    // A length that is tiny, negative or not a number fails this test and falls through to the
    // time-based minimum.
    if (length > kMinLoopFloorFrames) return length;
  }
  const double fallback = rate > 0.0 ? kMinLoopSeconds * rate : kNoRateLoopFrames;
  return std::max(fallback, kMinLoopFloorFrames);
}

bool DeckControls::loopValid() const {
  // An unset edge is -1: loopIn is tested directly, and an unset loopOut makes the length
  // negative. The looping flag plays no part, so a stored loop that is not running can be valid
  // too.
  return transport_.source() != nullptr && cues_.loopIn >= 0.0 &&
         cues_.loopOut - cues_.loopIn >= minLoopLength();
}

double DeckControls::quantisePosition(double position) const {
  const BeatGrid* beats = grid();
  if (beats == nullptr) return position;
  const double rate = sourceRate();
  const double b = beats->beatAt(position / rate);
  const double nearest = std::round(b);
  // Snaps forward, not to the nearest beat: beat 7.3 goes to 8, while 7.0004 is within the snap
  // distance and stays at 7.
  const double target =
      std::fabs(b - nearest) <= kQuantiseSnapBeats ? nearest : std::floor(b) + 1.0;
  return std::clamp(beats->timeOfBeat(target) * rate, 0.0, frameCount());
}

double DeckControls::endAfterBeats(double start, double beats) const {
  // Written as a negated test so that NaN is refused too. The start comes back unchanged, which
  // makes a loop of zero length.
  if (!(beats > 0.0)) return start;
  const double rate = sourceRate();
  double end = start + beats * kBeatSecondsWithoutGrid * rate;
  if (const BeatGrid* grid = this->grid()) {
    // Going through beat numbers follows tempo changes inside the span. The fallback above takes
    // 120 BPM: 4 beats at 44100 Hz are 88200 frames.
    end = grid->timeOfBeat(grid->beatAt(start / rate) + beats) * rate;
  }
  // Near the end of the track the loop comes out shorter than asked; beatLoop refuses it when too
  // little is left.
  return std::min(end, frameCount());
}

double DeckControls::jumpFrames(double position, double beats) const {
  const double rate = sourceRate();
  if (beats == 0.0 || !std::isfinite(beats) || rate <= 0.0) return 0.0;
  if (const BeatGrid* grid = this->grid()) {
    // The distance is taken between two beat positions, so a jump keeps its place within the beat.
    // It is negative for a backward jump and not yet limited to the track.
    const double b = grid->beatAt(position / rate);
    return (grid->timeOfBeat(b + beats) - grid->timeOfBeat(b)) * rate;
  }
  return beats * kBeatSecondsWithoutGrid * rate;
}

// Writes an edited loop back to the hot cue it is tied to, so that the next jump to that cue
// recalls the new edges. Does nothing when loopHotCue is -1.
void DeckControls::storeLoopToHotCue() {
  const int index = cues_.loopHotCue;
  if (index < 0 || index >= DeckCueState::kHotCues || !loopValid()) return;
  cues_.hotCues[index] = cues_.loopIn;
  cues_.hotCueEnds[index] = cues_.loopOut;
}

// ---- Slip ------------------------------------------------------------------

bool DeckControls::slipHeld() const {
  // Slip reverse holds slip by itself, even with slip mode off; the other holds count only while
  // the mode is on.
  if (cues_.slipReverse) return true;
  if (!cues_.slipEnabled) return false;
  // A touch does not count while a loop edge is being adjusted, because the jog then moves the
  // edge and the deck plays on.
  return cues_.reverse || cues_.heldHotCue >= 0 || (cues_.looping && loopValid()) ||
         (jog_.touchHold && cues_.loopAdjust == 0) || jog_.platterTouched || cues_.slipPausedHold;
}

void DeckControls::startSlip() {
  // When holds overlap, the first one's position is kept. Recording it again would return the deck
  // to a place the hold itself had moved it to.
  if (cues_.slipActive) return;
  cues_.slipPosition = transport_.audiblePosition();
  cues_.slipActive = true;
}

// Ends slip without moving the deck. The held hot cue is forgotten as well, so its later release
// finds no match in hotCueUp.
void DeckControls::dropSlip() {
  cues_.slipActive = false;
  cues_.slipPausedHold = false;
  cues_.heldHotCue = -1;
  cues_.heldHotCueLoop = false;
}

void DeckControls::endSlipIfReleased() {
  // Each release path clears its own hold first and then calls this; the deck returns only when
  // the last one is gone. With reverse and a loop both on, leaving the loop changes nothing here
  // until reverse is off.
  if (!cues_.slipActive || slipHeld()) return;
  dropSlip();
  // dropSlip leaves slipPosition alone, so it is still valid here. The deck then plays, even if it
  // was paused during the hold.
  transport_.seek(cues_.slipPosition);
  if (transport_.source() != nullptr) transport_.setState(DeckTransport::kPlaying);
}

void DeckControls::advanceSlip(int32_t frames, double speedRatio) {
  if (transport_.source() == nullptr || frames == 0) return;
  if (cues_.slipActive) {
    // Uses the transport's rate and not the jog, loop or direction, so this is where undisturbed
    // playback would be. At a rate of 1.0 and a ratio of 0.91875, 512 engine frames move it 470.4
    // source frames.
    const double moved = cues_.slipPosition + frames * speedRatio * transport_.rate();
    cues_.slipPosition = std::clamp(moved, 0.0, frameCount());
  } else if (cues_.slipEnabled) {
    // With slip on but no hold, the position follows what is heard.
    cues_.slipPosition = transport_.audiblePosition();
  }
}

void DeckControls::setSlip(bool on) {
  if (on == cues_.slipEnabled) return;
  cues_.slipEnabled = on;
  if (on) {
    cues_.slipPosition = transport_.audiblePosition();
    // Switching slip on during a loop, reverse or other hold starts slipping at once from the
    // current position.
    if (slipHeld()) cues_.slipActive = true;
  } else if (!cues_.slipReverse) {
    // Switching slip off leaves the deck where it is. While slip reverse is held its return
    // position must survive, so nothing is dropped.
    dropSlip();
  }
}

void DeckControls::setSlipReverse(bool on) {
  if (on == cues_.slipReverse) return;
  cues_.slipReverse = on;
  if (on) {
    startSlip();
    return;
  }
  // With slip mode off a loop is no hold, so it is switched off before the deck returns. With the
  // mode on, a running valid loop keeps slip going and delays the return.
  if (!cues_.slipEnabled) cues_.looping = false;
  endSlipIfReleased();
}

void DeckControls::setReverse(bool on) {
  if (on == cues_.reverse) return;
  cues_.reverse = on;
  if (on) {
    if (cues_.slipEnabled) startSlip();
    return;
  }
  endSlipIfReleased();
}

// ---- Transport -------------------------------------------------------------

void DeckControls::play() {
  if (transport_.source() == nullptr) return;
  cues_.cuePreviewing = false;
  // Must be cleared before slipHeld is asked, or the pause would count as its own reason to stay
  // in slip.
  cues_.slipPausedHold = false;
  if (cues_.slipActive && !slipHeld()) {
    // The pause was the last hold: this seeks to the slip position and starts playback itself. If
    // another hold remains, the deck plays on from where it stands.
    endSlipIfReleased();
    return;
  }
  transport_.setState(DeckTransport::kPlaying);
}

void DeckControls::pause() {
  if (!playing()) return;
  if (cues_.slipEnabled) {
    // In slip mode the position keeps running while the deck is paused, and play returns to it.
    startSlip();
    cues_.slipPausedHold = true;
  }
  transport_.setState(DeckTransport::kPaused);
}

// ---- Cue button and hot cues -------------------------------------------------

void DeckControls::cueDown() {
  if (transport_.source() == nullptr) return;
  if (playing()) {
    // Slip is dropped, not returned from, because the cue point decides where the deck goes.
    dropSlip();
    transport_.seek(cues_.mainCue);
    transport_.setState(DeckTransport::kPaused);
    cues_.cuePreviewing = false;
    return;
  }
  const double rate = sourceRate();
  const double tolerance = rate > 0.0 ? kCueToleranceSeconds * rate : 1.0;
  // The audible position is used because the playhead is ahead of what is heard by the stretcher's
  // latency. The tolerance is 220.5 frames at 44100 Hz, or one frame without a rate.
  const double audible = transport_.audiblePosition();
  if (std::fabs(audible - cues_.mainCue) <= tolerance) {
    transport_.setState(DeckTransport::kPlaying);
    // At the cue point the button previews for as long as it is held. Away from it, a stopped deck
    // takes the current position as its new cue.
    cues_.cuePreviewing = true;
  } else {
    cues_.mainCue = audible;
    cues_.cuePreviewing = false;
  }
}

void DeckControls::cueUp() {
  // Pressing play during a preview clears the flag, so letting go of the cue button then leaves
  // the deck playing.
  if (!cues_.cuePreviewing) return;
  cues_.cuePreviewing = false;
  transport_.seek(cues_.mainCue);
  transport_.setState(DeckTransport::kPaused);
}

void DeckControls::jumpHotCue(int index) {
  if (index < 0 || cues_.hotCues[index] < 0.0) return;
  // Read before anything changes: a loop that was already running must still run after release, so
  // only a loop started by this press ends with it.
  const bool momentary = !(cues_.looping && loopValid());
  if (cues_.slipEnabled && playing()) {
    // Slip has to record its position before the seek below, or it would return to the hot cue
    // itself.
    startSlip();
    cues_.heldHotCue = index;
  }
  const double start = cues_.hotCues[index];
  const double end = cues_.hotCueEnds[index];
  transport_.seek(start);
  if (end > start) {
    cues_.loopIn = start;
    cues_.loopOut = end;
    // The edges are stored and the seek is done first, because the minimum length depends on the
    // beat at the new position.
    const bool valid = loopValid();
    cues_.looping = valid;
    cues_.loopHotCue = valid ? index : -1;
    cues_.heldHotCueLoop = valid && index == cues_.heldHotCue && momentary;
  } else {
    cues_.looping = false;
    cues_.loopHotCue = -1;
    cues_.heldHotCueLoop = false;
  }
  cues_.loopAdjust = 0;
  cues_.loopAdjustFrames = 0;
  if (!playing() && transport_.source() != nullptr) {
    transport_.setState(DeckTransport::kPlaying);
    cues_.slipPausedHold = false;
    cues_.cuePreviewing = false;
  }
}

void DeckControls::setHotCue(int index) {
  if (index < 0 || transport_.source() == nullptr) return;
  if (cues_.looping && loopValid()) {
    // During a loop the slot takes both edges, and the tie to it lets later resizing, edge moves
    // and beat jumps update the slot.
    cues_.hotCues[index] = cues_.loopIn;
    cues_.hotCueEnds[index] = cues_.loopOut;
    cues_.loopHotCue = index;
    return;
  }
  cues_.hotCues[index] = transport_.audiblePosition();
  // Resetting the end matters when the slot held a loop before; otherwise the new point would be
  // recalled with the old loop's end.
  cues_.hotCueEnds[index] = -1.0;
}

void DeckControls::clearHotCue(int index) {
  if (index < 0) return;
  cues_.hotCues[index] = -1.0;
  cues_.hotCueEnds[index] = -1.0;
  // Breaks the tie, or the next edit of the running loop would fill the cleared slot again.
  if (cues_.loopHotCue == index) cues_.loopHotCue = -1;
}

void DeckControls::hotCueUp(int index) {
  // With two cues pressed in turn, only the latest is held, so releasing the earlier one does
  // nothing.
  if (index < 0 || index != cues_.heldHotCue) return;
  cues_.heldHotCue = -1;
  if (cues_.heldHotCueLoop) {
    // Has to come before the slip check, since a running loop is itself a hold and would block the
    // return.
    cues_.looping = false;
    cues_.heldHotCueLoop = false;
  }
  endSlipIfReleased();
}

// ---- Loops -----------------------------------------------------------------

void DeckControls::loopIn(double position) {
  if (transport_.source() == nullptr) return;
  if (cues_.looping && loopValid()) {
    // During a loop the button picks the edge to adjust: a first press selects the in edge, a
    // second deselects it, and from the out edge it switches over.
    cues_.loopAdjust = cues_.loopAdjust == 1 ? 0 : 1;
    cues_.loopAdjustFrames = 0;
    return;
  }
  cues_.loopAdjust = 0;
  cues_.loopAdjustFrames = 0;
  // The loop being built is a new one and must not overwrite the hot cue the previous loop was
  // tied to.
  cues_.loopHotCue = -1;
  cues_.loopIn = std::clamp(position, 0.0, frameCount());
  if (cues_.looping && !loopValid()) cues_.looping = false;
}

void DeckControls::loopOut(double position) {
  if (transport_.source() == nullptr) return;
  if (cues_.looping && loopValid()) {
    cues_.loopAdjust = cues_.loopAdjust == 2 ? 0 : 2;
    cues_.loopAdjustFrames = 0;
    return;
  }
  cues_.loopAdjust = 0;
  cues_.loopAdjustFrames = 0;
  cues_.loopHotCue = -1;
  cues_.loopOut = std::clamp(position, 0.0, frameCount());
  const bool wasLooping = cues_.looping;
  // An out point before loop in, or too close after it, is stored but does not start the loop.
  cues_.looping = loopValid();
  if (cues_.looping && !wasLooping && cues_.slipEnabled) startSlip();
}

void DeckControls::reloopExit() {
  if (!loopValid()) return;
  cues_.loopAdjust = 0;
  cues_.loopAdjustFrames = 0;
  if (cues_.looping) {
    // Cleared before the slip check, because the loop would otherwise still count as a hold.
    cues_.looping = false;
    endSlipIfReleased();
    return;
  }
  // Slip records the position before the seek to loop in moves it.
  if (cues_.slipEnabled) startSlip();
  cues_.looping = true;
  transport_.seek(cues_.loopIn);
}

void DeckControls::beatLoop(double beats, bool quantise, bool resize) {
  if (!(beats > 0.0) || transport_.source() == nullptr) return;
  if (resize && cues_.looping && loopValid()) {
    // When resizing is allowed and a loop runs, 4 halves it and 8 doubles it; other values set a
    // new loop of that many beats.
    if (beats == 4.0) return resizeLoop(0.5);
    if (beats == 8.0) return resizeLoop(2.0);
  }
  const double audible = transport_.audiblePosition();
  const double start = quantise ? quantisePosition(audible) : audible;
  const double end = endAfterBeats(start, beats);
  const double minimum = minLoopLength();
  // Refused before any state changes, so a running loop and slip stay as they were.
  if (end - start < minimum) return;
  cues_.loopAdjust = 0;
  cues_.loopAdjustFrames = 0;
  cues_.loopHotCue = -1;
  if (cues_.slipEnabled) startSlip();
  cues_.loopIn = start;
  cues_.loopOut = end;
  cues_.looping = true;
  // A quantised start can lie ahead of the listener. A gap above a quarter of the minimum is
  // jumped; a smaller one is played through. With a minimum of 750 frames the limit is 187.5.
  if (quantise && start - audible > minimum / 4.0) transport_.seek(start);
}

void DeckControls::toggleBeatLoop(double beats, bool quantise) {
  if (!(beats > 0.0) || transport_.source() == nullptr) return;
  // The length is judged by where a loop of this many beats from the same start would end. In a
  // 4-beat loop, 4 exits and 2 sets a 2-beat loop.
  const bool sameLength =
      cues_.looping && loopValid() &&
      std::fabs(cues_.loopOut - endAfterBeats(cues_.loopIn, beats)) <= kToggleMatchFrames;
  if (sameLength) {
    reloopExit();
  } else {
    beatLoop(beats, quantise, false);
  }
}

void DeckControls::beatLoopOrExit(double beats, bool quantise) {
  if (!(beats > 0.0) || transport_.source() == nullptr) return;
  // Here the length does not matter: with the loop on, this asks for an exit and never sets a new
  // one.
  if (cues_.looping) {
    reloopExit();
  } else {
    beatLoop(beats, quantise, false);
  }
}

void DeckControls::resizeLoop(double factor) {
  if (transport_.source() == nullptr || cues_.loopIn < 0.0 || !(factor > 0.0) || !loopValid()) {
    return;
  }
  cues_.loopAdjust = 0;
  cues_.loopAdjustFrames = 0;
  const double out = std::min(cues_.loopIn + (cues_.loopOut - cues_.loopIn) * factor, frameCount());
  if (out - cues_.loopIn < minLoopLength()) return;
  // Loop in stays fixed, and the playhead may now be past the end; the reader wraps it. With 1000
  // to 3000 halved to 1000 to 2000, a playhead at 2500 goes on from 1500.
  cues_.loopOut = out;
  storeLoopToHotCue();
}

void DeckControls::beatJump(double beats) {
  if (beats == 0.0 || !std::isfinite(beats) || transport_.source() == nullptr) return;
  cues_.loopAdjust = 0;
  cues_.loopAdjustFrames = 0;
  const double audible = transport_.audiblePosition();
  double d = jumpFrames(audible, beats);
  if (d == 0.0) return;
  if (!(cues_.looping && loopValid())) {
    transport_.seek(audible + d);
    return;
  }
  // The whole loop moves and keeps its length, so the distance is cut where an edge would leave
  // the track: with loop in at 1000, a jump of -1500 becomes -1000.
  d = std::max(d, -cues_.loopIn);
  d = std::min(d, frameCount() - cues_.loopOut);
  if (d == 0.0) return;
  cues_.loopIn += d;
  cues_.loopOut += d;
  transport_.seek(audible + d);
  storeLoopToHotCue();
}

void DeckControls::adjustLoopEdge(double deltaFrames) {
  if (cues_.loopAdjust == 0 || !loopValid()) return;
  if (deltaFrames == 0.0 || !std::isfinite(deltaFrames)) return;
  // Each edge move restarts the time-out that ends the adjustment.
  cues_.loopAdjustFrames = 0;
  const double minimum = minLoopLength();
  if (cues_.loopAdjust == 1) {
    // The edge stops at the start of the track and at the minimum length before the other edge, so
    // it cannot cross over. The out edge is limited the same way against the track's end.
    const double in = std::min(cues_.loopOut - minimum, std::max(0.0, cues_.loopIn + deltaFrames));
    if (in >= 0.0) cues_.loopIn = in;
  } else {
    const double out =
        std::max(cues_.loopIn + minimum, std::min(frameCount(), cues_.loopOut + deltaFrames));
    if (out <= frameCount()) cues_.loopOut = out;
  }
  storeLoopToHotCue();
}

// ---- Commands --------------------------------------------------------------

bool DeckControls::apply(const Command& command) {
  const double value = command.value;
  switch (command.type) {
    case PLAY:
      play();
      return true;
    case PAUSE:
      pause();
      return true;
    case SET_REVERSE:
      setReverse(value != 0.0);
      return true;
    case CUE_DOWN:
      cueDown();
      return true;
    case CUE_UP:
      cueUp();
      return true;
    case JUMP_HOT_CUE:
      jumpHotCue(hotCueIndex(value));
      return true;
    case SET_HOT_CUE:
      setHotCue(hotCueIndex(value));
      return true;
    case CLEAR_HOT_CUE:
      clearHotCue(hotCueIndex(value));
      return true;
    case HOT_CUE_UP:
      hotCueUp(hotCueIndex(value));
      return true;
    case SET_SLIP:
      setSlip(value != 0.0);
      return true;
    case SET_SLIP_REVERSE:
      setSlipReverse(value != 0.0);
      return true;
    default:
      break;
  }
  // Both return false and change nothing for kinds they do not know, so the result tells the
  // caller whether the command was handled.
  return applyLoop(command, false) || applyJogCommand(command);
}

double DeckControls::loopEdgePosition(bool quantise) const {
  const double audible = std::max(0.0, transport_.audiblePosition());
  return quantise ? quantisePosition(audible) : audible;
}

bool DeckControls::applyLoop(const Command& command, bool quantise) {
  const double value = command.value;
  const double edge = loopEdgePosition(quantise);
  switch (command.type) {
    case LOOP_IN:
      loopIn(edge);
      return true;
    case LOOP_OUT:
      loopOut(edge);
      return true;
    case RELOOP_EXIT:
      reloopExit();
      return true;
    case BEAT_LOOP:
      beatLoop(value, quantise, true);
      return true;
    case BEAT_LOOP_EXACT:
      beatLoop(value, quantise, false);
      return true;
    case TOGGLE_BEAT_LOOP:
      toggleBeatLoop(value, quantise);
      return true;
    case BEAT_LOOP_OR_EXIT:
      beatLoopOrExit(value, quantise);
      return true;
    case LOOP_HALVE:
      resizeLoop(0.5);
      return true;
    case LOOP_DOUBLE:
      resizeLoop(2.0);
      return true;
    case BEAT_JUMP:
      beatJump(value);
      return true;
    case LOOP_ADJUST: {
      const double rate = sourceRate();
      // Converts steps to source frames: 3 steps at 44100 Hz are 1764. Without a rate the result
      // is 0, which adjustLoopEdge ignores.
      adjustLoopEdge(rate > 0.0 ? value / kNudgeSteps * rate : 0.0);
      return true;
    }
    default:
      return false;
  }
}

// ---- Jog -------------------------------------------------------------------

bool DeckControls::applyJogCommand(const Command& command) {
  switch (command.type) {
    case JOG_TOUCH:
      jogTouch(command.value);
      return true;
    case JOG:
      jogScratch(command.value);
      return true;
    case JOG_RING:
      jogRing(command.value);
      return true;
    default:
      return false;
  }
}

void DeckControls::dropLeaseJog(const Command& command) {
  const bool jogKind = command.type == JOG_TOUCH || command.type == JOG || command.type == JOG_RING;
  if (!jogKind || !jog_.jogFromLease) return;
  jog_.jogFromLease = false;
  stopJogMotion();
  // When the local input is itself a touch, the hold is left on for jogTouch to take over;
  // releasing it here would end slip and start it again.
  if (command.type != JOG_TOUCH || command.value == 0.0) {
    jog_.touchHold = false;
    endSlipIfReleased();
  }
}

void DeckControls::applyFromLease(const Command& command) {
  if (applyJogCommand(command)) {
    jog_.jogFromLease = true;
    return;
  }
  apply(command);
}

void DeckControls::stopJogMotion() {
  jog_.scratchSpeed = 0.0;
  jog_.scratchFramesLeft = 0;
  jog_.bendSpeed = 0.0;
  jog_.bendFramesLeft = 0;
}

void DeckControls::jogTouch(double value) {
  ++jog_.jogEventCount;
  jog_.touchHold = value != 0.0;
  if (!jog_.touchHold) {
    // Letting go stops a scratch at once instead of letting its hold time run out. A ring bend is
    // left to count down.
    jog_.scratchSpeed = 0.0;
    jog_.scratchFramesLeft = 0;
    endSlipIfReleased();
    return;
  }
  if (cues_.slipEnabled && cues_.loopAdjust == 0) startSlip();
}

void DeckControls::jogScratch(double speed) {
  ++jog_.jogEventCount;
  jog_.scratchSpeed = clampSpeed(speed);
  // A scratch speed holds for 5760 engine frames when touched and 1920 when not, at 48000 Hz. Each
  // new event restarts the count, so the motion dies out when events stop.
  const double hold = jog_.touchHold ? kTouchedJogSeconds : kUntouchedJogSeconds;
  jog_.scratchFramesLeft = jog_.scratchSpeed == 0.0 ? 0 : holdFrames(hold);
}

void DeckControls::jogRing(double speed) {
  ++jog_.jogEventCount;
  jog_.bendSpeed = clampSpeed(speed);
  jog_.bendFramesLeft = jog_.bendSpeed == 0.0 ? 0 : holdFrames(kRingSeconds);
}

void DeckControls::setJog(int mode, double value) {
  // The platter takes over from the touch jog, so leftover scratch, bend and touch are cleared;
  // otherwise they would come back once it lets go.
  if (mode == kJogDrive || mode == kJogHold) {
    ++jog_.jogEventCount;
    jog_.jogFromLease = false;
    jog_.touchHold = false;
    stopJogMotion();
  }
  switch (mode) {
    case kJogRelease:
      // Released while standing still, the deck pauses; released while turning, it plays on at its
      // own rate.
      if (jog_.platterTouched && std::fabs(jog_.platterSpeed) <= kMotionThreshold && playing()) {
        transport_.setState(DeckTransport::kPaused);
      }
      break;
    case kJogDrive: {
      jog_.platterTouched = true;
      jog_.platterSpeed = clampSpeed(value);
      const uint8_t state = transport_.state();
      // An empty deck is in neither state and is not started.
      const bool stopped = state == DeckTransport::kReady || state == DeckTransport::kPaused;
      if (transport_.source() != nullptr && stopped) transport_.setState(DeckTransport::kPlaying);
      return;
    }
    case kJogHold:
      jog_.platterTouched = true;
      jog_.platterSpeed = 0.0;
      return;
    case kJogReleaseAndPause:
      if (jog_.platterTouched && playing()) transport_.setState(DeckTransport::kPaused);
      break;
    default:
      return;
  }
  // Only the two release modes get this far; the others have returned.
  jog_.platterTouched = false;
  jog_.platterSpeed = 0.0;
}

void DeckControls::countDown(int32_t frames) {
  auto count = [frames](int32_t& left, double& speed) {
    // A count already at zero is left alone. From 1920 with blocks of 512 it goes 1408, 896, 384
    // and then 0, where the speed is cleared too.
    if (left <= 0) return;
    left -= frames;
    if (left <= 0) {
      left = 0;
      speed = 0.0;
    }
  };
  count(jog_.scratchFramesLeft, jog_.scratchSpeed);
  count(jog_.bendFramesLeft, jog_.bendSpeed);
}

bool DeckControls::jogging() const {
  const bool scratching =
      jog_.scratchFramesLeft > 0 && std::fabs(jog_.scratchSpeed) > kMotionThreshold;
  const bool bending = jog_.bendFramesLeft > 0 && std::fabs(jog_.bendSpeed) > kMotionThreshold;
  return jog_.touchHold || scratching || bending || jog_.platterTouched;
}

// ---- Load, unload, swap ------------------------------------------------------

void DeckControls::resetCues() {
  const DeckCueState fresh;
  cues_.hotCues = fresh.hotCues;
  cues_.hotCueEnds = fresh.hotCueEnds;
  cues_.loopIn = cues_.loopOut = -1.0;
  cues_.mainCue = 0.0;
  cues_.cuePreviewing = cues_.looping = false;
  cues_.loopAdjust = 0;
  cues_.loopAdjustFrames = 0;
  cues_.loopHotCue = -1;
  const TrackAsset* asset = transport_.asset();
  const double rate = sourceRate();
  // Without a track the deck keeps the unset values above. With one, the asset's times in seconds
  // are turned into source frames.
  if (asset == nullptr || transport_.source() == nullptr || rate <= 0.0) return;
  cues_.mainCue = mainCueSeconds(asset->cues) * rate;
  for (const TrackCue& cue : asset->cues) {
    const bool hot = cue.kind == kHotCue || cue.kind == kLoopCue;
    if (!hot || cue.hotCue < 0 || cue.hotCue >= DeckCueState::kHotCues) continue;
    cues_.hotCues[cue.hotCue] = cue.start * rate;
    // A cue whose end is not after its start gets no end here, so it sets a point and not a loop.
    if (cue.end > cue.start) cues_.hotCueEnds[cue.hotCue] = cue.end * rate;
  }
}

void DeckControls::resetForLoad() {
  jog_.touchHold = false;
  jog_.jogFromLease = false;
  stopJogMotion();
  // Reads the transport's asset and source, so the new track must already be in place. The platter
  // state is kept, so a turning platter drives the new track.
  resetCues();
  cues_.reverse = false;
  cues_.slipReverse = false;
  // Slip left running by a held slip reverse would return into the old track.
  if (cues_.slipEnabled || cues_.slipActive) {
    cues_.slipEnabled = false;
    dropSlip();
  }
}

// Call before swapCueState: these holds live partly in the cue state, which moves to the other
// deck, and partly in the jog state, which stays. A hold carried across would miss its release.
void DeckControls::endHoldsForSwap() {
  if (cues_.cuePreviewing) {
    cueUp();
    endSlipIfReleased();
  }
  if (cues_.heldHotCue >= 0) hotCueUp(cues_.heldHotCue);
  setSlipReverse(false);
  if (jog_.touchHold) {
    jog_.touchHold = false;
    endSlipIfReleased();
  }
  stopJogMotion();
}

void DeckControls::swapCueState(DeckControls& other) {
  // The positions are frames of the loaded track, so the tracks have to change places as well.
  std::swap(cues_, other.cues_);
}

// ---- Render ----------------------------------------------------------------

JogMotion DeckControls::beginBlock(int32_t frames, double speedRatio) {
  JogMotion motion;
  motion.platter = jog_.platterTouched && std::fabs(jog_.platterSpeed) > kMotionThreshold;
  motion.scratch = jog_.scratchFramesLeft > 0 && std::fabs(jog_.scratchSpeed) > kMotionThreshold;
  // One motion applies at a time: platter before scratch before bend. A touch suppresses the bend,
  // and a touch or platter without motion holds the deck still.
  motion.bend = !jog_.touchHold && !motion.platter && !motion.scratch && jog_.bendFramesLeft > 0 &&
                std::fabs(jog_.bendSpeed) > kMotionThreshold;
  motion.held = (jog_.touchHold && !motion.platter && !motion.scratch) ||
                (jog_.platterTouched && !motion.platter);
  const uint8_t state = transport_.state();
  if (motion.platter && (state == DeckTransport::kReady || state == DeckTransport::kPaused)) {
    transport_.setState(DeckTransport::kPlaying);
  }
  if (cues_.loopAdjust == 0) return motion;
  tickLoopAdjust(frames, motion, speedRatio);
  // An empty motion lets the deck play on, without even the silence of a touch, while the jog
  // moves the edge. If the adjustment has just timed out, the jog moves the deck in this same
  // block.
  return cues_.loopAdjust == 0 ? motion : JogMotion();
}

void DeckControls::tickLoopAdjust(int32_t frames, const JogMotion& motion, double speedRatio) {
  cues_.loopAdjustFrames += frames;
  // Counts time without an edge move: 480000 engine frames at 48000 Hz.
  if (engineRate_ > 0.0 && cues_.loopAdjustFrames > kLoopAdjustTimeoutSeconds * engineRate_) {
    cues_.loopAdjust = 0;
    cues_.loopAdjustFrames = 0;
    return;
  }
  double moving = 0.0;
  if (motion.platter) {
    moving = jog_.platterSpeed;
  } else if (motion.scratch) {
    moving = jog_.scratchSpeed;
  } else if (motion.bend) {
    moving = jog_.bendSpeed;
  }
  // The edge travels as far as the jog would have moved the deck: 512 frames at ratio 0.91875 and
  // speed 2 give 940.8 source frames.
  if (moving != 0.0) adjustLoopEdge(frames * speedRatio * moving);
}

double DeckControls::plainSpeed(const JogMotion& motion, double speedRatio) const {
  double speed = transport_.rate();
  if (motion.platter) {
    speed = jog_.platterSpeed;
  } else if (motion.scratch) {
    speed = jog_.scratchSpeed;
  } else if (motion.bend) {
    // A bend adds to the rate, so 0.05 on 1.0 gives 1.05, while platter and scratch replace it.
    // Reverse then flips the sign of whichever applies.
    speed += jog_.bendSpeed;
  }
  if (playsBackwards()) speed = -speed;
  return clampSpeed(speed * speedRatio);
}

bool DeckControls::readLooped(float* out, int32_t frames, double speed) {
  const bool loopActive = cues_.looping && transport_.source() != nullptr && cues_.loopIn >= 0.0;
  if (!loopActive || frames <= 0 || speed == 0.0 ||
      cues_.loopOut - cues_.loopIn < minLoopLength()) {
    return transport_.readPlain(out, frames, speed);
  }
  const bool forward = speed > 0.0;
  const double in = cues_.loopIn;
  const double loopEnd = cues_.loopOut;
  int32_t written = 0;
  int wraps = 0;
  bool ended = false;
  while (written < frames && wraps < kMaxLoopWraps) {
    const double playhead = transport_.playhead();
    // Measured to the edge ahead in the reading direction, so a deck playing forward from before
    // loop in runs into the loop normally.
    const double room = forward ? loopEnd - playhead : playhead - in;
    if (room <= kLoopEpsilon) {
      transport_.setPlayhead(wrapIntoLoop(playhead, in, loopEnd, forward));
      ++wraps;
      continue;
    }
    const double whole = std::floor(room / std::fabs(speed));
    // Reads only frames that stay inside the loop, but at least one so that the loop advances.
    // With 100 frames of room at speed 1.5, it reads 66 up to 99, then one to 100.5, which wraps
    // to half a frame past loop in. Clamping before the cast keeps a huge quotient in range.
    const int32_t n = static_cast<int32_t>(std::clamp(whole, 1.0, double(frames - written)));
    if (transport_.readPlain(out + 2 * written, n, speed)) {
      if (!loopValid()) {
        ended = true;
        written += n;
        break;
      }
      // The track ended inside a valid loop, so reading goes on from the opposite edge and no end
      // is reported.
      transport_.setPlayhead(forward ? in : loopEnd);
      ++wraps;
      written += n;
      continue;
    }
    written += n;
    const double moved = transport_.playhead();
    const bool past = forward ? moved >= loopEnd - kLoopEpsilon : moved <= in + kLoopEpsilon;
    if (past) {
      transport_.setPlayhead(wrapIntoLoop(moved, in, loopEnd, forward));
      ++wraps;
    }
  }
  // A block cut short by the wrap limit ends in silence, never in stale audio.
  if (written < frames) {
    std::memset(out + 2 * written, 0, sizeof(float) * 2 * static_cast<size_t>(frames - written));
  }
  return ended;
}

void DeckControls::endBlock(int32_t frames, double speedRatio) {
  advanceSlip(frames, speedRatio);
  countDown(frames);
}

// ---- Snapshot --------------------------------------------------------------

void DeckControls::publish(DeckSnapshot& snapshot) const {
  const double rate = sourceRate();
  snapshot.hotCueMask = 0;
  for (int i = 0; i < DeckCueState::kHotCues; ++i) {
    // One bit per slot: cues in slots 0 and 2 give a mask of 5.
    if (cues_.hotCues[i] >= 0.0) snapshot.hotCueMask |= 1u << i;
    snapshot.hotCueSeconds[i] = secondsOf(cues_.hotCues[i], rate);
  }
  snapshot.mainCue = cues_.mainCue;
  snapshot.cuePreviewing = cues_.cuePreviewing;
  snapshot.looping = cues_.looping;
  // A loop in without its out is shown: it is the pending start the UI marks.
  snapshot.loopInSeconds = secondsOf(cues_.loopIn, rate);
  const bool loopKnown = cues_.loopIn >= 0.0 && cues_.loopIn < cues_.loopOut;
  snapshot.loopOutSeconds = loopKnown ? secondsOf(cues_.loopOut, rate) : -1.0f;
  snapshot.loopAdjustIn = cues_.loopAdjust == 1;
  snapshot.loopAdjustOut = cues_.loopAdjust == 2;
  snapshot.slipEnabled = cues_.slipEnabled;
  snapshot.slipActive = cues_.slipActive;
  // Slip reverse can run slip with the mode off, so either flag is enough to show the position.
  const bool slipShown = (cues_.slipEnabled || cues_.slipActive) && rate > 0.0;
  snapshot.slipSeconds = slipShown ? static_cast<float>(cues_.slipPosition / rate) : -1.0f;
  snapshot.reverse = cues_.reverse;
  snapshot.slipReverse = cues_.slipReverse;
  snapshot.jogging = jogging();
}

}  // namespace zel
