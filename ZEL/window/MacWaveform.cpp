/*
 * Copies a card's deck, engine, axis and span into its view and asks for a repaint where a value
 * differs. The engine's observer list gains the view in makeView and loses it in dismantleView.
 */
#include "ZEL/window/MacWaveform.h"

namespace zel {

MacWaveformView* MacWaveform::makeView(QWidget* parent) const {
  auto* view = new MacWaveformView(parent);
  view->deckIndex = deckIndex;
  view->engine = engine;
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

void MacWaveform::updateView(MacWaveformView& view) const {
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
  // The span comes last, since a gesture ends the update here: the card's value would overwrite
  // the one the gesture is setting.
  if (view.gestureActive() || !secondsAcross) return;
  const double span = secondsAcross();
  if (span != view.secondsAcross) {
    view.secondsAcross = span;
    view.update();
  }
}

void MacWaveform::dismantleView(MacWaveformView& view) const {
  if (view.engine) view.engine->removeObserver(&view);
}

}  // namespace zel
