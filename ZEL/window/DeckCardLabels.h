#pragma once

// What a deck card writes and how it colours it, as pure functions of the
// deck: the header badges, the tempo line, the key and stems labels and the
// zoom limits. Any thread.

#include <QString>
#include <optional>
#include <vector>

#include "ZEL/engine/DeckModel.h"
#include "ZEL/window/DeckColours.h"

namespace zel {

struct DeckBadge {
  QString text;
  DeckColour colour = DeckColour::Orange;
  double alpha = 1.0;
  bool operator==(const DeckBadge&) const = default;
};

// The mode badges in header order: MASTER, SYNC, loop, SLIP, reverse, key
// shift, KEY SYNC; each only under its condition.
std::vector<DeckBadge> deckBadges(const DeckModel& deck);
// "KEY +2", "KEY -2"; "KEY 0" for no shift.
QString keyShiftText(int64_t keyShift);
// "128.0 BPM", or "No beat grid" without a grid or tempo.
QString tempoText(const DeckModel& deck);
// The deck's tempo change, "+8.0%", "-8.0%": the fader's, or for a synced
// deck its shown tempo against the track's. Empty for an empty deck. Locale
// independent.
QString pitchText(const DeckModel& deck);
// Whether the pitch reads in orange: loaded and off 1 by 0.0005 or more.
bool pitchIsOff(const DeckModel& deck);
// "STEMS 42%" while a split runs, else "STEMS HQ" or "STEMS"; a progress
// that is not a number reads as no split.
QString stemsText(const DeckModel& deck);
// A stem counts as dropped when stems are available and its gain is below 0.5.
bool stemDropped(const DeckModel& deck, int64_t stem);
std::optional<DeckColour> stemsTint(const DeckModel& deck);

// The zoom range over a track of `durationSeconds`: the longest span, the
// span from which zoom out is off, and the one at which zoom in is off.
double zoomCap(double durationSeconds);
double zoomOutLimit(double durationSeconds);
inline constexpr double kZoomInLimit = 1.01;
double zoomedOut(double secondsAcross, double durationSeconds);
double zoomedIn(double secondsAcross, double durationSeconds);

}  // namespace zel
