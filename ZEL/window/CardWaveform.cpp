/*
 * Copies a card's fields into its waveform view, repainting only when a value differs. makeView
 * comes first, updateView after changes, and dismantleView last.
 */
#include "ZEL/window/CardWaveform.h"

namespace zel {

WaveformView* CardWaveform::makeView(QWidget* parent) const {
  auto* view = new WaveformView(parent);
  view->deckIndex = deckIndex;
  view->engine = engine;
  // Without a getter the view keeps its own default span.
  const double span = secondsAcross ? secondsAcross() : view->secondsAcross;
  if (span != view->secondsAcross) {
    view->secondsAcross = span;
    view->update();
  }
  if (!(axis == view->axis)) {
    view->axis = axis;
    view->update();
  }
  view->onSecondsAcrossChanged = setSecondsAcross;
  if (engine) engine->addObserver(view);
  return view;
}

void CardWaveform::updateView(WaveformView& view) const {
  view.onSecondsAcrossChanged = setSecondsAcross;
  if (view.deckIndex != deckIndex || view.engine != engine) {
    view.deckIndex = deckIndex;
    view.engine = engine;
    view.update();
  }
  if (!(view.axis == axis)) {
    view.axis = axis;
    view.update();
  }
  // During a gesture the card's span may lag behind the view's.
  if (view.gestureActive() || !secondsAcross) return;
  const double span = secondsAcross();
  if (span != view.secondsAcross) {
    view.secondsAcross = span;
    view.update();
  }
}

void CardWaveform::dismantleView(WaveformView& view) const {
  // The engine was given the view's address, so this has to run before the view is deleted.
  if (view.engine) view.engine->removeObserver(&view);
}

}  // namespace zel
