/*
 * Supplies a deck card's help wording as compile-time C strings; being inline, they can be
 * included from several sources without clashing. Some hold characters outside ASCII, such as
 * dashes and the multiplication sign, so a Latin-1 conversion would garble them. Adjacent literals
 * join with nothing between them, so each broken line must keep its trailing space. Several texts
 * quote labels and behaviour coded elsewhere, and no check ties the two together, so they have to
 * be changed in step.
 */
#pragma once

// The help texts (tooltips) of the deck card and its controls.

namespace zel::deck_help {

inline constexpr const char* kDeckButton = "Select this deck for focus-following controls.";
inline constexpr const char* kZoomOut =
    "Zoom out — more time across the waveform, out to the whole track. The CDJ rotary does the "
    "same on every deck while Library is closed.";
// The outer limit described here is zoomCap's: a 300 second track stops at 300.
inline constexpr const char* kSpan =
    "Time across the waveform. Pinch, −/+, or the CDJ rotary (every deck together while Library "
    "is closed). Out as far as the whole track.";
inline constexpr const char* kZoomIn =
    "Zoom in — less time across the waveform. Clockwise on the CDJ rotary does the same on every "
    "deck while Library is closed.";
// The three Beat FX texts parallel the values DeckGrid::fxStateFor gives the selected target: on
// when it is also the active target, off when it is not, unavailable when the engine is not
// running.
inline constexpr const char* kFxOn = "Beat FX is active on this deck.";
inline constexpr const char* kFxOff =
    "This deck is selected for Beat FX. The effect is currently off.";
inline constexpr const char* kFxUnavailable =
    "This deck is the selected Beat FX target. Audio is stopped.";
inline constexpr const char* kTempo =
    "Locked tempo: session BPM while SYNC is on, otherwise grid × pitch fader. The 0.2% SYNC hold "
    "is not shown.";
// Describes the fader, not the number from pitchText, which for a synced follower is the session
// tempo over the track's.
inline constexpr const char* kPitch =
    "Pitch fader. A CDJ tempo slider drives this; SYNC leaves it where you left it.";
inline constexpr const char* kFader = "Tempo. A CDJ's pitch fader drives the same control.";
// "S / R" and the orange SYNC badge are the wording and colour that deckBadges produces, and
// DirectionButton writes the same "S / R" while held. The SYNC and KEYLOCK sentences are told
// again in kSync and kKeylock, so a change of behaviour has to reach both places.
inline constexpr const char* kLoopKeySync =
    "Loop in, out, 4/8-beat auto-loop, and reloop/exit. While looping, IN/OUT enter fine-adjust; "
    "−/+ and the jog move the point by 0.5 CD frames. SLIP keeps a silent playhead running through "
    "pause, vinyl scratch, loop, reverse and a held hot cue. REV plays backward; hold it for SLIP "
    "REV, which reads S / R while held and jumps back to where the track would have been. KEYLOCK "
    "is Master Tempo (on at boot): off, the pitch follows the fader; on, tempo changes keep the "
    "original pitch. KEY −/+ shift pitch one semitone, up to ±6; tap the number to reset. Tempo is "
    "unchanged. KEY SYNC matches this deck to the master's nearest compatible key; press again to "
    "reset. SYNC locks this deck to the session tempo and snaps it onto the master's downbeat. "
    "Press SYNC again to leave beat-sync; the matched tempo stays. MST claims master; press it "
    "again to hand the choice back. Pressing SYNC on the master re-snaps every follower. An orange "
    "SYNC badge means off the beat; letting go of the platter re-locks the nearest beat.";
inline constexpr const char* kKeylock =
    "Master Tempo. On at boot. Off: pitch follows the fader. On: tempo changes keep the original "
    "pitch (timestretch). A pitched-up synced deck that sounds watery has this on.";
inline constexpr const char* kSync =
    "Lock this deck to the session tempo and snap it onto the master's downbeat. Press again to "
    "leave SYNC; the matched tempo stays. An orange SYNC badge means off the beat: let go of the "
    "platter, or press SYNC on the master, to re-lock. Quantise makes a pad wait for the beat so "
    "the jump stays in phase.";
inline constexpr const char* kBeatJump =
    "Beat jump. While looping, the loop window moves with the playhead. The CDJ beat-jump buttons "
    "drive the same command.";
// While the split runs, stemsText shows its percentage; a stem pulled down counts as dropped once
// its gain is below 0.5, which turns the stems tint orange.
inline constexpr const char* kStems =
    "STEMS splits this track into drums, bass, vocals and everything else, then lets you drop any "
    "of them out. The first press starts the split in the background — the deck keeps playing the "
    "mix, and the four buttons come alive a few seconds later. Press STEMS again to leave stems; "
    "the split is kept, so turning it back on is instant. With every stem up the deck is "
    "bit-for-bit the record it came from, so arming changes nothing until you pull something down. "
    "The built-in separator is good enough to pull a vocal down over an intro; it is not an "
    "acapella extractor, and a wide pad will bleed into the vocal. Stems cost about four times the "
    "memory of a mix, which is why only the decks you arm pay for it.";

}  // namespace zel::deck_help
