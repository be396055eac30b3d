#pragma once

// The beat ruler above the lanes: bar and elapsed-time labels at least 90
// points apart, the set end and the cursor's arrow head, drawn one 1024-point
// tile at a time. The lane canvas paints it and hands it the ruler's presses.
// Main thread.

#include <QColor>
#include <QPainter>
#include <QSizeF>

#include "ZEL/set/SetDocumentModel.h"

namespace zel {

struct TimelineRuler {
  static constexpr double kHeight = 52;

  // What one frame of the ruler shows.
  struct Frame {
    const SetDocumentModel* document = nullptr;
    double pixelsPerBeat = 1;
    double cursorBeat = 0;  // the play position while the set runs
    bool active = false;    // the automatic set runs: a white arrow head
    QColor secondary;       // the time labels and ticks
  };

  // Cyan while editing, white while the automatic set plays.
  static QColor cursorColour(bool active);

  // One tile whose left edge is content x `tileOrigin`, in tile coordinates.
  static void draw(QPainter& painter, const QSizeF& size, double tileOrigin, const Frame& frame);
  // The cursor's beat for a press or drag at `x` inside the tile at
  // `tileOrigin`, before the store's clamp and snap.
  static double beatAt(double tileOrigin, double x, double pixelsPerBeat) {
    return (tileOrigin + x) / pixelsPerBeat;
  }
};

}  // namespace zel
