#pragma once

// Makes, updates and takes down one deck card's waveform view, and carries
// the span between the card and the view: during a pinch or drag the view
// owns it and reports every step; otherwise the card's value is taken over.
// Main thread.

#include <functional>

#include "ZEL/window/MacWaveformView.h"

namespace zel {

struct MacWaveform {
  int64_t deckIndex = 0;
  // The card's span: read and written back.
  std::function<double()> secondsAcross;
  std::function<void(double)> setSecondsAcross;
  MacWaveformAxis axis;
  MacEngine* engine = nullptr;

  // A view registered with the engine's frame observers.
  MacWaveformView* makeView(QWidget* parent) const;
  // After any of the fields above changed.
  void updateView(MacWaveformView& view) const;
  void dismantleView(MacWaveformView& view) const;
};

}  // namespace zel
