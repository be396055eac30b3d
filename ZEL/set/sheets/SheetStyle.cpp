/*
 * Supplies the sheets' common look: fonts scaled from the user's body size, text colours, symbols
 * and small assembled widgets. sheetLabel combines the font and colour helpers, and
 * sheetEmptyState builds on sheetLabel. sheetSymbol asks the desktop's icon theme first and falls
 * back on drawSymbol. Nothing is kept between calls, and new widgets belong to the parent passed
 * in.
 */
#include "ZEL/set/sheets/SheetStyle.h"

#include <QFontDatabase>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ZEL/window/DrawnIcon.h"

namespace zel {
namespace {

// The desktop text styles' sizes over the body size of 13 points.
constexpr qreal kBodyPoints = 13;
constexpr qreal kTitlePoints = 22;
constexpr qreal kTitle2Points = 17;
constexpr qreal kCalloutPoints = 12;
constexpr qreal kSmallControlPoints = 11;
constexpr qreal kCaptionPoints = 10;
constexpr qreal kCaption2Points = 9;
// The coordinates in drawSymbol are laid out for a square of this side, so the two change
// together.
constexpr int kDrawnSize = 32;
constexpr int kEmptySpacing = 8;

qreal pointsOf(SheetFont style) {
  switch (style) {
    case SheetFont::title:
      return kTitlePoints;
    case SheetFont::title2:
      return kTitle2Points;
    case SheetFont::callout:
      return kCalloutPoints;
    case SheetFont::smallControl:
      return kSmallControlPoints;
    case SheetFont::caption:
      return kCaptionPoints;
    case SheetFont::caption2:
      return kCaption2Points;
    // A headline has the body size and differs only by the weight sheetFont adds.
    case SheetFont::headline:
    case SheetFont::body:
      break;
  }
  return kBodyPoints;
}

// Filled shapes use the pen and brush the painter arrives with; outlined ones switch to an empty
// brush and the pen `line`.
void drawSymbol(QPainter& painter, SheetSymbol symbol, const QColor& colour) {
  const QPen line(colour, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  switch (symbol) {
    case SheetSymbol::folder:
      painter.drawPolygon(QPolygonF({{2, 8}, {12, 8}, {15, 11}, {30, 11}, {30, 27}, {2, 27}}));
      break;
    case SheetSymbol::film:
      painter.drawRect(QRectF(4, 4, 24, 24));
      painter.setBrush(Qt::transparent);
      // Clear mode erases what was drawn, so the four holes down each side become transparent.
      // Nothing is drawn afterwards that would need the normal mode back.
      painter.setCompositionMode(QPainter::CompositionMode_Clear);
      for (int y = 6; y < 28; y += 6) {
        painter.drawRect(QRectF(5, y, 3, 3));
        painter.drawRect(QRectF(24, y, 3, 3));
      }
      break;
    case SheetSymbol::waveform:
      for (int i = 0; i < 7; ++i) {
        // Gives heights of 7, 14, 21, 7, 14, 21 and 7, each bar centred on y = 16.
        const qreal height = (i % 3 + 1) * 7.0;
        painter.drawRoundedRect(QRectF(3 + i * 4, 16 - height / 2, 2.5, height), 1, 1);
      }
      break;
    case SheetSymbol::magnifyingGlass:
      painter.setBrush(Qt::NoBrush);
      painter.setPen(line);
      painter.drawEllipse(QRectF(4, 4, 17, 17));
      painter.drawLine(QPointF(19, 19), QPointF(28, 28));
      break;
    case SheetSymbol::checkmarkCircle:
      painter.setBrush(Qt::NoBrush);
      painter.setPen(line);
      painter.drawEllipse(QRectF(3, 3, 26, 26));
      painter.drawPolyline(QPolygonF({{10, 16}, {14.5, 21}, {22, 11}}));
      break;
    case SheetSymbol::trash:
      painter.drawRect(QRectF(6, 5, 20, 3));
      painter.drawRect(QRectF(13, 2, 6, 3));
      painter.drawPolygon(QPolygonF({{8, 10}, {24, 10}, {22, 29}, {10, 29}}));
      break;
    case SheetSymbol::warningTriangle:
      painter.drawPolygon(QPolygonF({{16, 2}, {30, 28}, {2, 28}}));
      // Cuts the exclamation mark out of the filled triangle, leaving the background to show
      // through.
      painter.setCompositionMode(QPainter::CompositionMode_Clear);
      painter.drawRect(QRectF(14.75, 10, 2.5, 10));
      painter.drawRect(QRectF(14.75, 22, 2.5, 2.5));
      break;
    case SheetSymbol::infoCircle:
      painter.setBrush(Qt::NoBrush);
      painter.setPen(line);
      painter.drawEllipse(QRectF(3, 3, 26, 26));
      painter.drawLine(QPointF(16, 14), QPointF(16, 23));
      // The round pen cap turns this single point into the dot of the "i".
      painter.drawPoint(QPointF(16, 9.5));
      break;
    case SheetSymbol::documentSearch:
      painter.setBrush(Qt::NoBrush);
      painter.setPen(line);
      painter.drawRect(QRectF(5, 2, 18, 26));
      painter.drawEllipse(QRectF(14, 14, 10, 10));
      painter.drawLine(QPointF(23, 23), QPointF(29, 29));
      break;
  }
}

}  // namespace

// Expects a body-sized font; passing one that is already styled would scale it twice. With a base
// of 10 points, title2 becomes 10 * 17 / 13, about 13.1.
QFont sheetFont(QFont base, SheetFont style) {
  // A font sized in pixels reports -1 points, so 13 stands in for it.
  const qreal body = base.pointSizeF() > 0 ? base.pointSizeF() : kBodyPoints;
  base.setPointSizeF(body * pointsOf(style) / kBodyPoints);
  if (style == SheetFont::title2 || style == SheetFont::headline) base.setWeight(QFont::DemiBold);
  return base;
}

QFont sheetMonoFont(SheetFont style, QFont::Weight weight) {
  QFont font = sheetFont(QFontDatabase::systemFont(QFontDatabase::FixedFont), style);
  // Set last, so it replaces the weight sheetFont gives to title2 and headline.
  font.setWeight(weight);
  return font;
}

QFrame* sheetDivider(Qt::Orientation orientation, QWidget* parent) {
  auto* divider = new QFrame(parent);
  divider->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
  divider->setFrameShadow(QFrame::Sunken);
  return divider;
}

// Adds a scrolling area that takes the sheet's spare height and returns the layout inside it, to
// which the caller adds its widgets.
QVBoxLayout* sheetScrollColumn(QVBoxLayout& sheet, QWidget* parent, int inset, int spacing) {
  auto* scroll = new QScrollArea(parent);
  // Makes the body follow the viewport's width, so its contents wrap instead of running past the
  // edge.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* body = new QWidget(scroll);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(inset, inset, inset, inset);
  column->setSpacing(spacing);
  // Keeps a few items together at the top instead of spreading them over the height.
  column->setAlignment(Qt::AlignTop);
  scroll->setWidget(body);
  sheet.addWidget(scroll, 1);
  return column;
}

QPixmap sheetDot(int size, const QColor& colour) {
  return drawnIcon(size, colour,
                   [size](QPainter& painter) { painter.drawEllipse(QRectF(0, 0, size, size)); });
}

void setTextColour(QWidget& widget, const QColor& colour) {
  // Works on a copy of the palette, so only this widget and children that inherit from it change.
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  palette.setColor(QPalette::ButtonText, colour);  // push buttons draw with this role
  widget.setPalette(palette);
}

void makeSecondary(QWidget& widget) {
  // The colour is read at this moment and stored, not looked up again when painting.
  setTextColour(widget, widget.palette().color(QPalette::PlaceholderText));
}

QLabel* sheetLabel(const QString& text, SheetFont style, bool secondary, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(sheetFont(label->font(), style));
  // By default a QLabel guesses the format; plain text shows a title that contains markup as it
  // was typed.
  label->setTextFormat(Qt::PlainText);
  if (secondary) makeSecondary(*label);
  return label;
}

QString sheetSymbolThemeName(SheetSymbol symbol) {
  switch (symbol) {
    case SheetSymbol::folder:
      return QStringLiteral("folder");
    case SheetSymbol::film:
      return QStringLiteral("video-x-generic");
    case SheetSymbol::waveform:
      return QStringLiteral("audio-x-generic");
    case SheetSymbol::magnifyingGlass:
      return QStringLiteral("edit-find");
    case SheetSymbol::trash:
      return QStringLiteral("user-trash");
    case SheetSymbol::checkmarkCircle:
      return QStringLiteral("emblem-ok");
    case SheetSymbol::warningTriangle:
      return QStringLiteral("dialog-warning");
    case SheetSymbol::infoCircle:
      return QStringLiteral("dialog-information");
    case SheetSymbol::documentSearch:
      // Leaves the switch for the return below it.
      break;
  }
  return QStringLiteral("system-search");
}

QIcon sheetSymbol(SheetSymbol symbol, const QColor& colour) {
  const QIcon themed = QIcon::fromTheme(sheetSymbolThemeName(symbol));
  // A theme icon keeps its own colours, so `colour` matters only for the drawn fallback.
  if (!themed.isNull()) return themed;
  return QIcon(drawnIcon(kDrawnSize, colour,
                         [&](QPainter& painter) { drawSymbol(painter, symbol, colour); }));
}

// Equal stretches above and below centre the icon and text. Both start blank; the caller fills
// them through the returned pointers and places the widget, which owns them.
SheetEmptyState sheetEmptyState(QWidget* parent) {
  auto* empty = new QWidget(parent);
  auto* stack = new QVBoxLayout(empty);
  stack->setSpacing(kEmptySpacing);
  stack->addStretch();
  auto* icon = new QLabel(empty);
  icon->setAlignment(Qt::AlignCenter);
  QLabel* text = sheetLabel(QString(), SheetFont::body, true, empty);
  text->setAlignment(Qt::AlignCenter);
  stack->addWidget(icon);
  stack->addWidget(text);
  stack->addStretch();
  return {empty, icon, text};
}

}  // namespace zel
