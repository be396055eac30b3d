/*
 * Holds the fixed tables behind MIDI learn: the actions with their labels, the mode names, and the
 * mode that some of the actions start with. The tables are linked only by the text of their names,
 * so renaming an action or a mode means changing it in each table that uses it. All of it is
 * constant data built from string literals, so what the functions hand out stays valid for the
 * whole run and can be read from any thread.
 */
#include "ZEL/panels/MidiLearnActions.h"

#include <algorithm>

namespace zel {
namespace {

// The first string is the name that defaultLearnMode matches, the second the wording for people.
// The size is fixed by kMidiLearnActionCount: an entry too many does not compile, but one too few
// leaves an empty action at the end, so count and list have to change together.
constexpr std::array<MidiLearnAction, kMidiLearnActionCount> kActions{{
    {"browseScroll", "browse selector / waveform zoom"},
    {"browseView", "browse back / show"},
    {"browseLoad", "browse load / enter"},
    {"trackSearch", "track search next / prev"},
    {"playPause", "play / pause"},
    {"cuePoint", "cue (CDJ)"},
    {"cueBus", "monitor"},
    {"sync", "sync"},
    {"syncMaster", "master"},
    {"keylock", "keylock"},
    {"keyShift", "key shift"},
    {"keySync", "key sync"},
    {"fader", "channel fader"},
    {"trim", "trim"},
    {"eqLow", "EQ low"},
    {"eqMid", "EQ mid"},
    {"eqHigh", "EQ high"},
    {"filter", "filter"},
    {"rate", "tempo"},
    {"playhead", "needle drop"},
    {"jogTouch", "jog top touch"},
    {"jog", "jog top movement"},
    {"jogRing", "jog outer ring"},
    {"hotCue", "hot cue"},
    {"hotCueSet", "hot cue set"},
    {"hotCueClear", "hot cue clear"},
    {"loopIn", "loop in"},
    {"loopOut", "loop out"},
    {"reloopExit", "reloop / exit"},
    {"beatLoop", "beat loop"},
    {"loopHalve", "loop 1/2x"},
    {"loopDouble", "loop 2x"},
    {"beatJump", "beat jump"},
    {"loopAdjust", "loop adjust (search)"},
    {"slip", "slip"},
    {"reverse", "reverse"},
    {"slipReverse", "slip reverse"},
    {"stems", "stems on / off"},
    {"stemDrums", "stem drums (knob or kill)"},
    {"stemBass", "stem bass (knob or kill)"},
    {"stemVocals", "stem vocals (knob or kill)"},
    {"stemOther", "stem other (knob or kill)"},
    {"quantise", "quantise"},
    {"fxTarget", "fx to this channel"},
    {"fxTargetMaster", "fx to master"},
    {"fxSelectTarget", "fx route selection"},
    {"fxToggle", "fx on / off"},
    {"loopInOrHalve", "loop in / halve"},
    {"loopOutOrDouble", "loop out / double"},
    {"beatLoopExact", "beat loop pad"},
    {"loopInAdjust", "loop in adjust"},
    {"loopOutAdjustOrReloop", "loop out adjust / reloop"},
    {"fxMix", "fx mix"},
    {"fxParam", "fx parameter"},
    {"bankUp", "bank up"},
    {"bankDown", "bank down"},
    {"focusDeck", "focus deck"},
    {"platterRpm", "platter speed (33 / 45)"},
    {"modifier", "modifier (shift)"},
    {"mcCue", "MC cue (hot cue / load)"},
    {"mcSyncHold", "MC sync (tap) / master (hold)"},
    {"mcBrowseBack", "MC browse back / show"},
    {"mcRotary", "MC TIME (browse / jog / tempo)"},
    {"mcModeSwitch", "MC PITCH / VINYL BRAKE / ROLL"},
    {"mcShift", "MC R9 (load / arm deck select)"},
    {"mcBeatJump", "MC beat jump (R23 / R25)"},
    {"mcBeatJumpCycle", "MC beat jump length (R24)"},
}};

// The size 5 is repeated in the return type of midiLearnModes, so a new mode changes both.
constexpr std::array<std::string_view, 5> kModes{"trigger", "toggle", "momentary", "absolute",
                                                 "relative"};

struct DefaultMode {
  std::string_view action;
  std::string_view mode;
};

// Only actions with a default are listed; "fader" and "playPause", for example, have none. The
// order is free, but an action entered twice would get the mode of its first entry. Each mode has
// to be spelled as in kModes, since nothing compares the two tables.
constexpr DefaultMode kDefaultModes[] = {
    {"browseScroll", "relative"}, {"browseView", "trigger"},    {"browseLoad", "trigger"},
    {"keyShift", "trigger"},      {"keySync", "trigger"},       {"mcCue", "trigger"},
    {"mcSyncHold", "trigger"},    {"mcBrowseBack", "trigger"},  {"mcModeSwitch", "trigger"},
    {"mcShift", "trigger"},       {"mcBeatJump", "trigger"},    {"mcBeatJumpCycle", "trigger"},
    {"quantise", "toggle"},       {"sync", "toggle"},           {"keylock", "toggle"},
    {"slip", "toggle"},           {"reverse", "toggle"},        {"stems", "toggle"},
    {"slipReverse", "momentary"}, {"trackSearch", "momentary"}, {"mcRotary", "absolute"},
};

}  // namespace

const std::array<MidiLearnAction, kMidiLearnActionCount>& midiLearnActions() {
  // Hands out the table itself, not a copy, so the order of the entries above is the order callers
  // see.
  return kActions;
}

const std::array<std::string_view, 5>& midiLearnModes() {
  return kModes;
}

std::optional<std::string_view> defaultLearnMode(std::string_view action) {
  // A linear search with an exact, case-sensitive match: "sync" finds "toggle", "Sync" finds
  // nothing.
  const auto* found =
      std::find_if(std::begin(kDefaultModes), std::end(kDefaultModes),
                   [&](const DefaultMode& entry) { return entry.action == action; });
  // An unknown name and a known action without a default both end here, so an empty result does
  // not tell a caller whether the action exists.
  if (found == std::end(kDefaultModes)) return std::nullopt;
  return found->mode;
}

}  // namespace zel
