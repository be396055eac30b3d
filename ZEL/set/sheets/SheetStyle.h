#pragma once

// The text styles and symbols of the set's sheets (Repair Media, Check Set):
// sizes relative to the application font, a dimmed colour for secondary text,
// and system symbols taken from the icon theme or drawn when the theme lacks
// them. Main thread.

#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QString>

namespace zel {

enum class SheetFont { title, title2, body, callout, smallControl, caption };
enum class SheetSymbol { folder, film, waveform, magnifyingGlass, checkmarkCircle };

// `base` resized for the style; title-2 is semibold.
QFont sheetFont(QFont base, SheetFont style);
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

}  // namespace zel
