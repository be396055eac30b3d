#include "ZEL/window/DeckGrid.h"

#include <QResizeEvent>
#include <algorithm>
#include <cmath>

namespace zel {

DeckGrid::DeckGrid(EngineModel& engine, WindowSettings& settings, QWidget* parent)
    : QWidget(parent), engine_(engine), settings_(settings) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  for (auto changed :
       {&EngineModel::decksChanged, &EngineModel::visibleDecksChanged, &EngineModel::runningChanged,
        &EngineModel::fxTargetChanged, &EngineModel::fxSelectedTargetChanged,
        &EngineModel::fxStateAvailableChanged, &EngineModel::linkedWaveformEpochChanged,
        &EngineModel::beatJumpBeatsChanged, &EngineModel::deviceChanged}) {
    connect(&engine_, changed, this, &DeckGrid::refresh);
  }
  connect(&engine_.timeline(), &TimelineStore::activeChanged, this, &DeckGrid::refresh);
  connect(&settings_, &WindowSettings::layoutChanged, this, &DeckGrid::refresh);
  refresh();
}

// The chosen shape, unless its cells are narrower than a card can be: then
// as many columns as fit, spread evenly over the rows that takes.
DeckGridShape DeckGrid::shape() const {
  const double inner = 2 * kDeckGridPadding;
  const double innerWidth = std::max(width() - inner, 0.0);
  const DeckGridShape chosen =
      deckGridDimensions(engine_.visibleDecks(), settings_.arrangement(), innerWidth,
                         std::max(offeredHeight() - inner, 0.0), kDeckGridSpacing);
  const auto fitting = std::max<int64_t>(
      int64_t((innerWidth + kDeckGridSpacing) / (minimumCardWidth() + kDeckGridSpacing)), 1);
  if (chosen.columns <= fitting) return chosen;
  const int64_t decks = std::clamp<int64_t>(engine_.visibleDecks(), 1, EngineModel::kDecks);
  const int64_t rows = (decks + fitting - 1) / fitting;
  return {(decks + rows - 1) / rows, rows};
}

// In a scroll area the visible height, not the height grown for the cards.
double DeckGrid::offeredHeight() const {
  return parentWidget() ? std::min(height(), parentWidget()->height()) : height();
}

double DeckGrid::minimumCardWidth() const {
  int widest = 0;
  for (const auto& [index, each] : cards_) {
    widest = std::max(widest, each->minimumSizeHint().width());
  }
  return widest;
}

double DeckGrid::minimumCardHeight(double cellWidth, bool compact) const {
  int tallest = 0;
  for (const auto& [index, each] : cards_) {
    tallest = std::max(tallest, each->minimumHeightForWidth(int(std::lround(cellWidth)), compact));
  }
  return tallest;
}

DeckCard* DeckGrid::card(int64_t index) const {
  const auto found = cards_.find(index);
  return found == cards_.end() ? nullptr : found->second;
}

std::optional<DeckModelFxState> DeckGrid::fxStateFor(int64_t index) const {
  if (index != engine_.fxSelectedTarget()) return std::nullopt;
  if (!engine_.running() || !engine_.fxStateAvailable()) return DeckModelFxState::Unavailable;
  return index == engine_.fxTarget() ? DeckModelFxState::On : DeckModelFxState::Off;
}

DeckCardInputs DeckGrid::inputsFor(int64_t index) const {
  DeckCardInputs inputs;
  inputs.deck = engine_.decks()[size_t(index)];
  inputs.arrangement = settings_.arrangement();
  inputs.verticalGrowsUp = settings_.verticalGrowsUp();
  inputs.horizontalGrowsRight = settings_.horizontalGrowsRight();
  inputs.chromeAtStart = settings_.chromeAtStart();
  inputs.keySyncAvailable = engine_.keySyncAvailable(inputs.deck);
  inputs.hasOutput = engine_.hasPhysicalOutputPair(index);
  inputs.outputLabel = engine_.outputLabel(index);
  inputs.fxState = fxStateFor(index);
  inputs.equalChrome = equalChrome_;
  inputs.linkedWaveformEpoch = engine_.linkedWaveformEpoch();
  inputs.beatJumpBeats = engine_.beatJumpBeats();
  inputs.automaticSet = engine_.timeline().active();
  return inputs;
}

void DeckGrid::refresh() {
  const int64_t visible =
      std::clamp<int64_t>(engine_.visibleDecks(), 1, int64_t(engine_.decks().size()));
  for (auto entry = cards_.begin(); entry != cards_.end();) {
    if (entry->first < visible) {
      ++entry;
      continue;
    }
    delete entry->second;
    entry = cards_.erase(entry);
  }
  if (settings_.arrangement() == DeckArrangement::Grid) equalChrome_ = {};
  for (int64_t index = 0; index < visible; ++index) {
    const DeckCardInputs inputs = inputsFor(index);
    if (DeckCard* existing = card(index)) {
      existing->setInputs(inputs);
      continue;
    }
    auto* made = new DeckCard(engine_, inputs, this);
    connect(made, &DeckCard::chromeSizeChanged, this, &DeckGrid::chromeSizesChanged);
    cards_[index] = made;
    made->show();
  }
  placeCards();
  chromeSizesChanged();
}

void DeckGrid::chromeSizesChanged() {
  if (settings_.arrangement() == DeckArrangement::Grid) return;
  ChromeSize combined;
  for (const auto& [index, each] : cards_) combined = combined.combined(each->chromeSize());
  const ChromeSize rounded = devicePixelRounded(combined, devicePixelRatioF());
  if (rounded == equalChrome_) return;
  equalChrome_ = rounded;
  for (const auto& [index, each] : cards_) each->setInputs(inputsFor(index));
  placeCards();  // the cards' smallest sizes follow the shared column
}

// A card that reports a new column size while being placed asks for another
// pass instead of placing the others inside this one.
void DeckGrid::placeCards() {
  if (placing_) {
    placeAgain_ = true;
    return;
  }
  placing_ = true;
  for (int pass = 0; pass < kPlacingPasses; ++pass) {
    placeAgain_ = false;
    placeCardsOnce();
    if (!placeAgain_) break;
  }
  placing_ = false;
}

// Cells of the shape inside the padding, never smaller than the cards' least
// size (the grid then asks its scroll area for more room); each card fills
// its cell. Every card goes compact together when one whole card would not
// fit its cell, so that the decks show at once before anything scrolls.
void DeckGrid::placeCardsOnce() {
  const DeckGridShape grid = shape();
  const double innerWidth = std::max(width() - 2 * kDeckGridPadding, 0.0);
  const double innerHeight = std::max(offeredHeight() - 2 * kDeckGridPadding, 0.0);
  const double cellWidth =
      std::max((innerWidth - double(grid.columns - 1) * kDeckGridSpacing) / double(grid.columns),
               minimumCardWidth());
  const double offeredCell =
      (innerHeight - double(grid.rows - 1) * kDeckGridSpacing) / double(grid.rows);
  const bool compact = minimumCardHeight(cellWidth, false) > offeredCell;
  for (const auto& [index, each] : cards_) each->setCompact(compact);
  const double leastHeight = minimumCardHeight(cellWidth, compact);
  const double cellHeight = std::max(offeredCell, leastHeight);
  const QSize least(int(std::ceil(minimumCardWidth() + 2 * kDeckGridPadding)),
                    int(std::ceil(double(grid.rows) * (leastHeight + kDeckGridSpacing) -
                                  kDeckGridSpacing + 2 * kDeckGridPadding)));
  if (least != least_) {
    least_ = least;
    updateGeometry();
  }
  for (const auto& [index, each] : cards_) {
    const int64_t row = index / grid.columns;
    const int64_t column = index % grid.columns;
    const double x = kDeckGridPadding + double(column) * (cellWidth + kDeckGridSpacing);
    const double y = kDeckGridPadding + double(row) * (cellHeight + kDeckGridSpacing);
    each->setGeometry(QRect(int(std::lround(x)), int(std::lround(y)), int(std::lround(cellWidth)),
                            int(std::lround(cellHeight))));
  }
}

// A card whose least size changed (a badge came, it went compact) asks its
// grid, which has no layout, to place the cards again.
bool DeckGrid::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) placeCards();
  return QWidget::event(event);
}

void DeckGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeCards();
}

}  // namespace zel
