/*
 * Supplies the editor's icons in two stages: a symbol is mapped to an icon theme name, and if the
 * theme has no such icon, vector shapes are drawn instead. timelineSymbolIcon is the entry point
 * and joins the two; the name table and the drawing code each switch over the same enum, so a new
 * symbol needs a case in both. Nothing is kept between calls. The drawing code works on the
 * painter it is handed and takes its colour from that painter's brush.
 */
#include "ZEL/timeline/TimelineSymbols.h"

#include <QPainterPath>
#include <QPen>

#include "ZEL/window/DrawnIcon.h"

namespace zel {
namespace {

// Side of the square grid that the coordinates in drawSymbol are written for. Changing it alone
// would not scale the shapes, since their numbers are literal.
constexpr int kIconSize = 16;

// Solid symbols fill with the painter's current brush, and outlined ones first copy the brush's
// colour into a pen. Pen, brush, composition mode and transform are left changed on return, so one
// painter should draw one symbol.
void drawSymbol(QPainter& painter, TimelineSymbol symbol) {
  switch (symbol) {
    case TimelineSymbol::Plus:
      painter.drawRect(QRectF(7, 2, 2, 12));
      painter.drawRect(QRectF(2, 7, 12, 2));
      break;
    case TimelineSymbol::Sliders:
      for (int row = 0; row < 3; ++row) {
        painter.drawRect(QRectF(1, 3 + row * 5, 14, 1.5));
        painter.drawEllipse(QPointF(4 + row * 4, 3.75 + row * 5), 2, 2);
      }
      break;
    case TimelineSymbol::Columns:
      for (int column = 0; column < 3; ++column) painter.drawRect(QRectF(1 + column * 5, 2, 4, 12));
      break;
    case TimelineSymbol::UndoArrow:
    case TimelineSymbol::RedoArrow: {
      QPainterPath arrow;
      arrow.moveTo(1, 6);
      arrow.lineTo(6, 1);
      arrow.lineTo(6, 4);
      arrow.cubicTo(12, 4, 15, 7, 15, 14);
      arrow.cubicTo(13, 9, 10, 8, 6, 8);
      arrow.lineTo(6, 11);
      arrow.closeSubpath();
      // Both arrows share one path. For redo the matrix maps x to 16 - x, so the tip at x = 1
      // lands at x = 15 and points right.
      if (symbol == TimelineSymbol::RedoArrow)
        painter.setTransform(QTransform(-1, 0, 0, 1, kIconSize, 0));
      painter.drawPath(arrow);
      break;
    }
    case TimelineSymbol::Film:
      painter.drawRect(QRectF(1, 3, 14, 10));
      painter.setBrush(Qt::transparent);
      // Clear mode erases pixels to transparent, so the holes must come after the body they are
      // cut from. They start at x = 2, 5.5, 9 and 12.5 in two rows.
      painter.setCompositionMode(QPainter::CompositionMode_Clear);
      for (int hole = 0; hole < 4; ++hole) {
        painter.drawRect(QRectF(2 + hole * 3.5, 4, 1.5, 1.5));
        painter.drawRect(QRectF(2 + hole * 3.5, 10.5, 1.5, 1.5));
      }
      break;
    case TimelineSymbol::Waveform:
      for (int bar = 0; bar < 7; ++bar) {
        // Gives the bars heights 6, 12, 6, 8, 12, 8, 6. Bar 4, for example, has 4 % 3 == 1 and
        // becomes 2 + 10 = 12, drawn from y = 2 to y = 14 around the middle line at 8.
        const double height = 2 + (bar % 3 == 1 ? 10 : bar % 2 ? 6 : 4);
        painter.drawRect(QRectF(1 + bar * 2, 8 - height / 2, 1.5, height));
      }
      break;
    case TimelineSymbol::ToStart: {
      painter.drawRect(QRectF(2, 3, 2, 10));
      QPainterPath triangle;
      triangle.moveTo(14, 3);
      triangle.lineTo(5, 8);
      triangle.lineTo(14, 13);
      triangle.closeSubpath();
      painter.drawPath(triangle);
      break;
    }
    case TimelineSymbol::Refresh: {
      QPainterPath arc;
      // Moves to the start of the arc first; otherwise arcTo would join it to the path's origin
      // with a line. Angles run anticlockwise from three o'clock, so 300 degrees from 60 leaves
      // the gap between 0 and 60, where the arrow head sits.
      arc.arcMoveTo(QRectF(2, 2, 12, 12), 60);
      arc.arcTo(QRectF(2, 2, 12, 12), 60, 300);
      painter.strokePath(arc, QPen(painter.brush(), 2));
      QPainterPath head;
      head.moveTo(9, 0.5);
      head.lineTo(14, 3.5);
      head.lineTo(9, 6.5);
      head.closeSubpath();
      painter.drawPath(head);
      break;
    }
    case TimelineSymbol::Play:
      painter.drawPolygon(QPolygonF({{3, 2}, {3, 14}, {14, 8}}));
      break;
    case TimelineSymbol::Pause:
      painter.drawRect(QRectF(3, 2, 3.5, 12));
      painter.drawRect(QRectF(9.5, 2, 3.5, 12));
      break;
    case TimelineSymbol::Display:
    case TimelineSymbol::DisplaySlash:
      painter.drawRect(QRectF(6.5, 12, 3, 2));
      painter.drawRect(QRectF(4, 14, 8, 1.5));
      // The pen must take the colour before the brush is cleared on the next line. The stand above
      // is drawn earlier because it still needs the filled brush.
      painter.setPen(QPen(painter.brush().color(), 1.5));
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(QRectF(1.5, 2.5, 13, 9));
      if (symbol == TimelineSymbol::DisplaySlash) painter.drawLine(QPointF(2, 14), QPointF(14, 2));
      break;
    case TimelineSymbol::ZoomOut:
    case TimelineSymbol::ZoomIn:
      painter.drawRect(QRectF(9.5, 10, 2, 6));
      painter.setPen(QPen(painter.brush().color(), 1.5));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(QPointF(6.5, 6.5), 5, 5);
      painter.drawLine(QPointF(4, 6.5), QPointF(9, 6.5));
      if (symbol == TimelineSymbol::ZoomIn) painter.drawLine(QPointF(6.5, 4), QPointF(6.5, 9));
      break;
    case TimelineSymbol::SidebarBottom:
      painter.setPen(QPen(painter.brush().color(), 1.5));
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(QRectF(1.5, 2.5, 13, 11));
      painter.drawLine(QPointF(1.5, 9.5), QPointF(14.5, 9.5));
      break;
  }
}

}  // namespace

// Returns string literals, so the pointer stays valid for the whole run and the caller frees
// nothing. The switch has no default, which lets a compiler that checks enum switches point out a
// symbol without a name.
const char* timelineSymbolThemeName(TimelineSymbol symbol) {
  switch (symbol) {
    case TimelineSymbol::Plus:
      return "list-add";
    case TimelineSymbol::Sliders:
      return "preferences-other";
    case TimelineSymbol::Columns:
      return "view-dual";
    case TimelineSymbol::UndoArrow:
      return "edit-undo";
    case TimelineSymbol::RedoArrow:
      return "edit-redo";
    case TimelineSymbol::Film:
      return "video-x-generic";
    case TimelineSymbol::Waveform:
      return "audio-x-generic";
    case TimelineSymbol::ToStart:
      return "media-skip-backward";
    case TimelineSymbol::Refresh:
      return "view-refresh";
    case TimelineSymbol::Play:
      return "media-playback-start";
    case TimelineSymbol::Pause:
      return "media-playback-pause";
    case TimelineSymbol::Display:
      return "video-display";
    case TimelineSymbol::DisplaySlash:
      return "action-unavailable";
    case TimelineSymbol::ZoomOut:
      return "zoom-out";
    case TimelineSymbol::ZoomIn:
      return "zoom-in";
    case TimelineSymbol::SidebarBottom:
      return "view-split-top-bottom";
  }
  return "";
}

// A themed icon wins and keeps its own colours; `colour` matters only for the drawn fallback.
QIcon timelineSymbolIcon(TimelineSymbol symbol, const QColor& colour) {
  const QIcon themed = QIcon::fromTheme(QLatin1String(timelineSymbolThemeName(symbol)));
  if (!themed.isNull()) return themed;
  return QIcon(
      drawnIcon(kIconSize, colour, [symbol](QPainter& painter) { drawSymbol(painter, symbol); }));
}

}  // namespace zel
