#pragma once

// The text styles and symbols of the sheets (Repair Media, Check Set, MIDI,
// Link, bug report):
// sizes relative to the application font, a dimmed colour for secondary text,
// and system symbols taken from the icon theme or drawn when the theme lacks
// them. Main thread.

#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QVBoxLayout>

namespace zel {

enum class SheetFont { title, title2, headline, body, callout, smallControl, caption, caption2 };
enum class SheetSymbol {
  folder,
  film,
  waveform,
  magnifyingGlass,
  checkmarkCircle,
  trash,
  warningTriangle,
  infoCircle,
  documentSearch
};

// `base` resized for the style; title-2 and headline are semibold.
QFont sheetFont(QFont base, SheetFont style);
// The fixed-width system font at the style's size.
QFont sheetMonoFont(SheetFont style, QFont::Weight weight = QFont::Normal);
// A one-line rule between blocks.
QFrame* sheetDivider(Qt::Orientation orientation, QWidget* parent);
// A vertical scroll area below `parent`'s other rows, always showing its
// bar, holding one column as wide as the area (texts wrap at its width),
// inset by `inset`, with items `spacing` apart; the column is returned, the
// area added to `sheet` with all spare height.
QVBoxLayout* sheetScrollColumn(QVBoxLayout& sheet, QWidget* parent, int inset, int spacing);
// A filled circle `size` pixels across.
QPixmap sheetDot(int size, const QColor& colour);
// Text in `colour`, also where the widget stands on a list's base colour.
void setTextColour(QWidget& widget, const QColor& colour);
// Text in the palette's placeholder colour.
void makeSecondary(QWidget& widget);
// A label in `style`; `secondary` dims it.
QLabel* sheetLabel(const QString& text, SheetFont style, bool secondary, QWidget* parent);
// The theme's icon for the symbol, else a drawn one in `colour`.
QIcon sheetSymbol(SheetSymbol symbol, const QColor& colour);
// The freedesktop icon name that stands for the symbol.
QString sheetSymbolThemeName(SheetSymbol symbol);

// A symbol centred above a line of dimmed text, shown where a list is empty.
struct SheetEmptyState {
  QWidget* widget;
  QLabel* icon;
  QLabel* text;
};
SheetEmptyState sheetEmptyState(QWidget* parent);

}  // namespace zel
