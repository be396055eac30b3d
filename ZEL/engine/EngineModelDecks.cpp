// What the deck cards, the Beat FX strip and controller zoom do to one deck
// or read about it: focus, play, the switches, stem kill, the effect labels,
// track length and the shared waveform span.

#include <algorithm>
#include <cmath>

#include "ZEL/engine/EngineModel.h"

namespace zel {
namespace {

const char* const kLoadFirst = "Load a track before starting this deck.";
const char* const kAtTheEnd = "The track has ended. Press CUE or jump back to play it again.";
constexpr double kStemKillThreshold = 0.5;
constexpr double kMinSpanSeconds = 1;
constexpr double kMaxSpanSeconds = 960;
constexpr double kFallbackSampleRate = 48000;
constexpr int64_t kNoFxTarget = -2;
constexpr int64_t kMasterFxTarget = -1;

// A stopped deck at its last frame, playing forward, would start and stop at
// once with nothing heard.
bool stoppedAtItsEnd(const BridgeDeck& deck) {
  return deck.state != BridgeDeckStatePlaying && !deck.reverse && deck.lengthFrames > 0 &&
         deck.playhead >= double(deck.lengthFrames - 1);
}

}  // namespace

void EngineModel::setDeckError(int64_t deck, std::optional<QString> error) {
  editDeck(deck, [&](DeckModel& shown) { shown.error = std::move(error); });
}

void EngineModel::focusDeck(int64_t deck) {
  if (!validDeck(deck)) return;
  bridge_->setNxsHidFocusDeck(deck);
  publish(midiFocusDeck_, deck, &EngineModel::midiFocusDeckChanged);
  bridge_->setMidiFocusDeck(deck);
}

void EngineModel::chooseVisibleDecks(int64_t count) {
  userChoseDeckCount_ = true;
  publish(visibleDecks_, std::clamp<int64_t>(count, 1, kDecks), &EngineModel::visibleDecksChanged);
}

bool EngineModel::hasPhysicalOutputPair(int64_t deck) const {
  return deckHasOutputPair(device_, deck);
}

void EngineModel::togglePlay(int64_t deck) {
  focusDeck(deck);
  if (!hasPhysicalOutputPair(deck)) {
    setDeckError(deck, QString::fromUtf8(kNoOutputPairText));
    return;
  }
  if (deck >= 0 && deck < kDecks && stoppedAtItsEnd(snapshot_.decks[deck])) {
    setDeckError(deck, QString::fromUtf8(kAtTheEnd));
    return;
  }
  if (bridge_->togglePlayDeck(deck)) return;
  if (validDeck(deck) && decks_[size_t(deck)].state == DeckModel::State::Empty) {
    setDeckError(deck, QString::fromUtf8(kLoadFirst));
  }
}

// Outside the decks the value sent is "on"; the bridge ignores the deck.
void EngineModel::toggleSlip(int64_t deck) {
  focusDeck(deck);
  bridge_->setSlip(!validDeck(deck) || !decks_[size_t(deck)].slipEnabled, deck);
}

void EngineModel::toggleReverse(int64_t deck) {
  focusDeck(deck);
  bridge_->setReverse(!validDeck(deck) || !decks_[size_t(deck)].reverse, deck);
}

void EngineModel::toggleKeylock(int64_t deck) {
  focusDeck(deck);
  bridge_->setKeylock(!validDeck(deck) || !decks_[size_t(deck)].keylock, deck);
}

void EngineModel::toggleStems(int64_t deck) {
  if (!validDeck(deck)) return;
  focusDeck(deck);
  bridge_->setStems(!decks_[size_t(deck)].stemsEnabled, deck);
}

// A switch between full and silent: no level in between.
void EngineModel::toggleStemKill(int64_t stem, int64_t deck) {
  if (!validDeck(deck)) return;
  const std::array<double, 4>& gains = decks_[size_t(deck)].stemGains;
  if (stem < 0 || size_t(stem) >= gains.size()) return;
  focusDeck(deck);
  bridge_->setStemGain(gains[size_t(stem)] < kStemKillThreshold ? 1.0 : 0.0, stem, deck);
}

bool EngineModel::keySyncAvailable(const DeckModel& deck) const {
  if (deck.keySync) return true;
  if (deck.state == DeckModel::State::Empty || !deck.hasKey || deck.isSyncMaster) return false;
  return std::any_of(decks_.begin(), decks_.end(), [&deck](const DeckModel& other) {
    return other.id != deck.id && other.hasKey && other.isSyncMaster;
  });
}

bool EngineModel::fxIsOn() const {
  return running_ && fxStateAvailable_ && fxTarget_ != kNoFxTarget;
}

QString EngineModel::fxTargetLabel() const {
  if (fxSelectedTarget_ == kMasterFxTarget) return QStringLiteral("MASTER");
  if (fxSelectedTarget_ == kNoFxTarget) return QStringLiteral("SELECT DECK");
  return QStringLiteral("DECK ") + QString::number(fxSelectedTarget_ + 1);
}

QString EngineModel::fxStatusText() const {
  if (!running_ || !fxStateAvailable_) return QStringLiteral("UNAVAILABLE");
  return fxIsOn() ? QStringLiteral("ON") : QStringLiteral("OFF");
}

// Snapshot numbers are copied as the engine holds them: anything not finite
// counts as no length.
double EngineModel::trackDuration(int64_t deck) const {
  if (deck < 0) return 0;
  if (size_t(deck) < waveforms_.size() && waveforms_[size_t(deck)]) {
    const BridgeWaveform& waveform = *waveforms_[size_t(deck)];
    if (waveform.columnsPerSecond() > 0 && waveform.columnCount() > 0) {
      return double(waveform.columnCount()) / waveform.columnsPerSecond();
    }
  }
  const int64_t frames = deck < kDecks ? snapshot_.decks[deck].lengthFrames : 0;
  if (frames <= 0) return 0;
  double rate = kFallbackSampleRate;
  const double source = size_t(deck) < sourceSampleRates_.size() ? sourceSampleRates_[deck] : 0;
  if (source > 0) {
    rate = std::max(1.0, source);
  } else if (device_) {
    rate = std::max(1.0, device_->sampleRate);
  }
  const double seconds = double(frames) / rate;
  return std::isfinite(seconds) ? seconds : 0;
}

// A span that is not a number keeps the last one.
void EngineModel::setSecondsAcross(double seconds, int64_t deck) {
  if (std::isnan(seconds)) return;
  const double span = std::clamp(seconds, kMinSpanSeconds, kMaxSpanSeconds);
  linkedWaveformSeconds_ = span;
  if (validDeck(deck)) deckSecondsAcross_[size_t(deck)] = span;
}

void EngineModel::zoomLinkedWaveforms(int64_t steps) {
  if (steps == 0 || visibleDecks_ <= 0) return;
  double longest = 0;
  for (int64_t deck = 0; deck < visibleDecks_; ++deck)
    longest = std::max(longest, trackDuration(deck));
  const double ceiling =
      longest > kMinSpanSeconds && longest < kMaxSpanSeconds ? longest : kMaxSpanSeconds;
  double span = std::clamp(linkedWaveformSeconds_, kMinSpanSeconds, ceiling);
  const double factor = steps > 0 ? 0.5 : 2.0;
  // Past a dozen steps the span sits at a bound whichever way it goes.
  for (int64_t step = 0; step < std::abs(std::clamp<int64_t>(steps, -64, 64)); ++step) {
    span = std::clamp(span * factor, kMinSpanSeconds, ceiling);
  }
  if (span == linkedWaveformSeconds_) return;
  linkedWaveformSeconds_ = span;
  for (int64_t deck = 0; deck < std::min<int64_t>(visibleDecks_, kDecks); ++deck) {
    deckSecondsAcross_[size_t(deck)] = span;
  }
  publish(linkedWaveformEpoch_, linkedWaveformEpoch_ + 1, &EngineModel::linkedWaveformEpochChanged);
}

}  // namespace zel
