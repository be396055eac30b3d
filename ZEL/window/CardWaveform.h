#pragma once

// Makes, updates and takes down one deck card's waveform view, and carries
// the span between the card and the view: during a pinch or drag the view
// owns it and reports every step; otherwise the card's value is taken over.
// Main thread.

#include <functional>

#include "ZEL/window/WaveformView.h"

namespace zel {

struct CardWaveform {
  int64_t deckIndex = 0;
  // The card's span: read and written back.
  std::function<double()> secondsAcross;
  std::function<void(double)> setSecondsAcross;
  WaveformAxis axis;
  EngineModel* engine = nullptr;

  // A view registered with the engine's frame observers.
  WaveformView* makeView(QWidget* parent) const;
  // After any of the fields above changed.
  void updateView(WaveformView& view) const;
  void dismantleView(WaveformView& view) const;
};

}  // namespace zel
