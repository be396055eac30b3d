/*
 * Turns one deck's state into the words, colours and zoom spans its card shows. No function keeps
 * anything between calls, so a result depends on the arguments alone. The pitch text and its
 * orange flag both read tempoRatio and so judge the same number; the two stem checks share one
 * gain threshold, and the zoom functions share one test of whether the track's duration can be the
 * limit.
 */
#include "ZEL/window/DeckCardLabels.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zel {
namespace {

constexpr double kMaxSpan = 960;
constexpr double kDroppedGain = 0.5;
// A ratio, not a percentage: a deck at 1.0004 prints "+0.0%" and does not count as off.
constexpr double kPitchTolerance = 0.0005;

// One decimal, "." whatever the process locale; `sign` adds "+" to a value
// that has no "-".
QString oneDecimal(double value, bool sign = false) {
  // The largest double has 309 digits before the point, so 400 characters hold any finite value.
  char text[400] = {};
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
  if (error != std::errc()) return QStringLiteral("0.0");
  const QString digits = QString::fromLatin1(text, int(end - text));
  // Tests the text, not the number: -0.04 is written "-0.0" and must not gain a "+".
  return sign && !digits.startsWith(QLatin1Char('-')) ? QLatin1Char('+') + digits : digits;
}

bool hasDurationCap(double duration) {
  // Both ends are excluded, and a NaN duration fails the comparison, so the fixed span applies.
  return duration > 1 && duration < kMaxSpan;
}

// The deck's tempo against its track's: a synced deck follows the session
// tempo, whatever its fader says.
double tempoRatio(const DeckModel& deck) {
  const bool follower = deck.syncEnabled && !deck.isSyncMaster;
  // Both tempos must be positive, which also rules out dividing by zero. A 125 BPM track shown at
  // 128 gives 1.024, printed as "+2.4%".
  if (follower && deck.hasBeatgrid && deck.bpm > 0 && deck.displayBpm > 0) {
    return deck.displayBpm / deck.bpm;
  }
  return deck.userRate;
}

}  // namespace

std::vector<DeckBadge> deckBadges(const DeckModel& deck) {
  std::vector<DeckBadge> badges;
  // Modes the engine keeps on a deck a replay emptied describe no track.
  if (deck.state == DeckModel::State::Empty) return badges;
  // Master wins: a deck with both flags set gets no SYNC badge.
  if (deck.isSyncMaster) {
    badges.push_back({"MASTER", DeckColour::Orange, 0.9});
  } else if (deck.syncEnabled) {
    badges.push_back({"SYNC", deck.syncFlamming ? DeckColour::Orange : DeckColour::Cyan, 0.9});
  }
  if (deck.looping) {
    // The adjust flags count only while looping, and the in point wins if both are set.
    const char* text = deck.loopAdjustIn ? "IN ADJ" : deck.loopAdjustOut ? "OUT ADJ" : "LOOP";
    badges.push_back({text, DeckColour::Mint, 0.85});
  }
  if (deck.slipEnabled) badges.push_back({"SLIP", DeckColour::Cyan, deck.slipActive ? 0.95 : 0.55});
  if (deck.reverse || deck.slipReverse) {
    badges.push_back({deck.slipReverse ? "S / R" : "REV", DeckColour::Orange, 0.9});
  }
  if (deck.keyShift != 0) badges.push_back({keyShiftText(deck.keyShift), DeckColour::Orange, 0.9});
  if (deck.keySync) badges.push_back({"KEY SYNC", DeckColour::Orange, 0.9});
  return badges;
}

QString keyShiftText(int64_t keyShift) {
  if (keyShift > 0) return QStringLiteral("KEY +%1").arg(keyShift);
  // A negative number brings its own minus sign.
  return QStringLiteral("KEY %1").arg(keyShift);
}

QString tempoText(const DeckModel& deck) {
  if (!deck.hasBeatgrid || !(deck.displayBpm > 0)) return QStringLiteral("No beat grid");
  return oneDecimal(deck.displayBpm) + QStringLiteral(" BPM");
}

QString pitchText(const DeckModel& deck) {
  if (deck.state == DeckModel::State::Empty) return {};
  return oneDecimal((tempoRatio(deck) - 1) * 100, true) + QLatin1Char('%');
}

bool pitchIsOff(const DeckModel& deck) {
  // The negated comparison makes a NaN ratio count as off.
  return deck.state != DeckModel::State::Empty &&
         !(std::fabs(tempoRatio(deck) - 1) < kPitchTolerance);
}

QString stemsText(const DeckModel& deck) {
  if (deck.stemProgress >= 0) {
    // The cap keeps the integer conversion in range even for an infinite progress; the cast
    // truncates, so 0.429 reads 42.
    const double percent = std::min(deck.stemProgress * 100, 1e9);
    return QStringLiteral("STEMS %1%").arg(int64_t(percent));
  }
  if (deck.stemsAvailable && deck.stemQuality == BridgeStemQualityNeural) {
    return QStringLiteral("STEMS HQ");
  }
  return QStringLiteral("STEMS");
}

bool stemDropped(const DeckModel& deck, int64_t stem) {
  return deck.stemsAvailable && stem >= 0 && stem < int64_t(deck.stemGains.size()) &&
         deck.stemGains[size_t(stem)] < kDroppedGain;
}

std::optional<DeckColour> stemsTint(const DeckModel& deck) {
  if (!deck.stemsEnabled) return std::nullopt;
  const bool anyDropped =
      deck.stemsAvailable && std::any_of(deck.stemGains.begin(), deck.stemGains.end(),
                                         [](double gain) { return gain < kDroppedGain; });
  return anyDropped ? DeckColour::Orange : DeckColour::Cyan;
}

double zoomCap(double duration) {
  return hasDurationCap(duration) ? duration : kMaxSpan;
}

double zoomOutLimit(double duration) {
  return hasDurationCap(duration) ? duration - 0.01 : kMaxSpan - 0.01;
}

// The cap is applied last: on a 300 second track, 200 doubles to 400 and comes back as 300. A
// duration used as the cap is above 1, so it never undercuts the one second floor.
double zoomedOut(double secondsAcross, double duration) {
  return std::min(zoomCap(duration), std::max(1.0, 2 * secondsAcross));
}

double zoomedIn(double secondsAcross, double duration) {
  return std::min(zoomCap(duration), std::max(1.0, 0.5 * secondsAcross));
}

}  // namespace zel
