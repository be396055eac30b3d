/*
 * Lays out and paints one LibraryRow at a time. `paint` reads the row from the index, fills its
 * background, then either draws the pieces computed by `trackPieces` or calls `paintLabel`, and
 * ends with the bar at the left edge. Both layouts shrink one free rectangle: `takeFromRight` cuts
 * the right-hand texts from its end, and the main text is elided to what remains.
 */
#include "ZEL/panels/library/TrackRowDelegate.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ZEL/panels/library/LibraryRowsModel.h"
#include "ZEL/set/sheets/SheetStyle.h"
#include "ZEL/window/Colours.h"

namespace zel {
namespace {

constexpr qreal kSelectionOpacity = 0.5;

// Places `text` at the right end of `room` and shrinks the room past it. The
// font's fractional advance, rounded up: a rounded-down width makes Qt elide.
QRect takeFromRight(QRect& room, const QString& text, const QFont& font, int width = 0) {
  // A positive `width` fixes the slot without measuring; otherwise an advance of 28.3 takes 29 + 1
  // = 30 pixels.
  const int used =
      width > 0 ? width : int(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 1;
  // QRect's right edge is its last pixel, hence the + 1 here and the - 1 below. With the room
  // ending at 293 and 30 used, the rect spans 264 to 293 and the room then ends at 253, leaving
  // ten clear pixels.
  QRect rect(room.right() - used + 1, room.top(), used, room.height());
  room.setRight(rect.left() - TrackRowDelegate::kSpacing - 1);
  return rect;
}

// Back gets a null icon because `paintLabel` draws its arrow as lines.
QIcon symbolIcon(LibraryRow::Symbol symbol, const QColor& colour) {
  switch (symbol) {
    case LibraryRow::Symbol::Folder:
      return sheetSymbol(SheetSymbol::folder, colour);
    case LibraryRow::Symbol::Playlist:
      return sheetSymbol(SheetSymbol::waveform, colour);
    case LibraryRow::Symbol::AllTracks:
      return sheetSymbol(SheetSymbol::documentSearch, colour);
    case LibraryRow::Symbol::Back:
    case LibraryRow::Symbol::None:
      break;
  }
  return {};
}

}  // namespace

QString TrackRowDelegate::durationText(double seconds) {
  // Beyond this a whole count of seconds does not fit 64 bits.
  constexpr double kLongest = 9.2e18;
  // NaN fails both comparisons, so the negations send it to the dash as well, before the integer
  // cast.
  if (!(seconds > 0) || !(seconds < kLongest)) return QStringLiteral("—");
  // Rounding comes before the split into minutes, so 59.6 becomes 60 and reads "1:00", not "0:60".
  const auto whole = static_cast<int64_t>(std::round(seconds));
  return QString::asprintf("%lld:%02lld", static_cast<long long>(whole / 60),
                           static_cast<long long>(whole % 60));
}

QString TrackRowDelegate::tempoText(double bpm) {
  return QString::asprintf("%.1f", bpm);
}

QString TrackRowDelegate::untitled(const QString& name) {
  return name.isEmpty() ? QStringLiteral("(untitled)") : name;
}

LibraryRow TrackRowDelegate::trackRow(const BridgeTrack& track,
                                      std::optional<BrowseGroupMark> mark) {
  LibraryRow row;
  row.kind = LibraryRow::Kind::Track;
  row.track = track;
  row.mark = mark;
  // Without a mark the background stays invalid, which `paint` takes as nothing to fill.
  if (mark) {
    row.background = cyanColour();
    row.background.setAlphaF(kGroupTintOpacity);
  }
  return row;
}

// Reads the Active group whatever the widget's state, so the accent does not change when the
// window loses focus.
QColor TrackRowDelegate::accentColour(const QPalette& palette) {
  return palette.color(QPalette::Active, QPalette::Highlight);
}

// The order of the calls is the layout: duration, "no grid", tempo, key and group slot each take
// the right end of what the one before left, and title and artist share the rest. A missing part
// takes no space, so those after it move right. In a row 300 wide starting at 0, the room is first
// 6 to 293.
std::vector<TrackRowDelegate::Piece> TrackRowDelegate::trackPieces(const LibraryRow& row,
                                                                   const QRect& rect,
                                                                   const QFont& base,
                                                                   const QPalette& palette) {
  const BridgeTrack& track = row.track;
  const QColor secondary = readableSecondaryTextColour(palette);
  const QFont caption = sheetFont(base, SheetFont::caption);
  // The system fonts' digits are of one width already.
  const QFont& digits = caption;
  std::vector<Piece> pieces;
  QRect room = rect.adjusted(kInset, 0, -kInset, 0);
  const QString duration = durationText(track.durationSeconds);
  pieces.push_back({duration, digits, secondary, takeFromRight(room, duration, digits)});
  if (!track.hasAnalysis) {
    const QString grid = QStringLiteral("no grid");
    pieces.push_back({grid, caption, orangeColour(), takeFromRight(room, grid, caption)});
  }
  if (track.bpm > 0) {
    const QString tempo = tempoText(track.bpm);
    // The accent marks a tempo backed by analysis; without it the number stays in the secondary
    // colour.
    pieces.push_back({tempo, digits, track.hasAnalysis ? accentColour(palette) : secondary,
                      takeFromRight(room, tempo, digits)});
  }
  if (!track.key.empty()) {
    const QString key = QString::fromStdString(track.key);
    const QFont mono = sheetMonoFont(SheetFont::caption);
    pieces.push_back({key, mono, secondary, takeFromRight(room, key, mono)});
  }
  if (row.mark) {
    QFont bold = sheetFont(base, SheetFont::caption2);
    bold.setBold(true);
    // Each marked row gives up the same 48 pixels, though only the first of a group has text
    // there, so the label does not cost that row's title more room than the others'.
    QRect slot = takeFromRight(room, {}, bold, kGroupSlot);
    pieces.push_back(
        {row.mark->first ? QStringLiteral("GROUP") : QString(), bold, cyanColour(), slot});
  }
  // At a height of 40, half is 20: the title takes the top 21 pixels and the artist the 19 below,
  // with no overlap.
  const int half = rect.height() / 2;
  const QString artist =
      track.artist.empty() ? QStringLiteral("—") : QString::fromStdString(track.artist);
  const QFont title = sheetFont(base, SheetFont::body);
  pieces.push_back({QString::fromStdString(track.title), title, palette.color(QPalette::Text),
                    QRect(room.left(), rect.top(), room.width(), half + 1)});
  pieces.push_back({artist, caption, secondary,
                    QRect(room.left(), rect.top() + half + 1, room.width(), half - 1)});
  return pieces;
}

void TrackRowDelegate::paintLabel(QPainter& painter, const LibraryRow& row, const QRect& rect,
                                  const QFont& base, const QPalette& palette) {
  const QColor secondary = readableSecondaryTextColour(palette);
  QRect room = rect.adjusted(kInset + row.indent, 0, -kInset, 0);
  const QFont body = sheetFont(base, SheetFont::body);
  // The count is placed first, so that a long name is elided before it instead of running
  // underneath.
  if (!row.count.isEmpty()) {
    const QRect count = takeFromRight(room, row.count, body);
    painter.setFont(body);
    painter.setPen(secondary);
    painter.drawText(count, Qt::AlignRight | Qt::AlignVCenter, row.count);
  }
  // This column is reserved even for a row with no symbol, so names at one indent line up. With no
  // indent and the row at 0, it covers 6 to 19 and the name starts at 26.
  const QRect symbol(room.left(), room.top(), kSymbolWidth, room.height());
  if (row.symbol == LibraryRow::Symbol::Back) {
    painter.setPen(QPen(secondary, 1.5));
    const QPoint mid = symbol.center();
    painter.drawPolyline(QPolygon({mid + QPoint(3, -5), mid + QPoint(-2, 0), mid + QPoint(3, 5)}));
  } else if (row.symbol != LibraryRow::Symbol::None) {
    // Trims the column to a square: in a row 28 tall, (28 - 14) / 2 = 7 pixels go from the top and
    // the bottom.
    symbolIcon(row.symbol, secondary)
        .paint(&painter, symbol.adjusted(0, (symbol.height() - kSymbolWidth) / 2, 0,
                                         -(symbol.height() - kSymbolWidth) / 2));
  }
  room.setLeft(symbol.right() + 1 + kInset);
  painter.setFont(body);
  painter.setPen(row.symbol == LibraryRow::Symbol::Back ? secondary
                                                        : palette.color(QPalette::Text));
  painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(body).elidedText(row.text, Qt::ElideRight, room.width()));
}

void TrackRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  const auto row = index.data(LibraryRowsModel::kRowRole).value<LibraryRow>();
  const QRect rect = option.rect;
  const QPalette& palette = option.palette;
  // The view uses one painter for many rows, so the pen and font set here must be undone at the
  // end.
  painter->save();
  // Selection replaces the row's own background instead of blending with it; a selected group row
  // loses its cyan fill but keeps its bar.
  if (option.state & QStyle::State_Selected) {
    QColor selected = accentColour(palette);
    selected.setAlphaF(kSelectionOpacity);
    painter->fillRect(rect, selected);
  } else if (row.background.isValid()) {
    painter->fillRect(rect, row.background);
  }
  if (row.kind == LibraryRow::Kind::Track) {
    for (const Piece& piece : trackPieces(row, rect, option.font, palette)) {
      painter->setFont(piece.font);
      painter->setPen(piece.colour);
      painter->drawText(
          piece.rect, Qt::AlignLeft | Qt::AlignVCenter,
          QFontMetrics(piece.font).elidedText(piece.text, Qt::ElideRight, piece.rect.width()));
    }
  } else {
    paintLabel(*painter, row, rect, option.font, palette);
  }
  // The highlight's bar wins over the group's.
  if (row.highlighted || row.mark) {
    // The bar is 3 pixels wide and the texts start 6 in, so it covers none of them.
    painter->fillRect(QRect(rect.left(), rect.top(), kBar, rect.height()),
                      row.highlighted ? accentColour(palette) : cyanColour());
  }
  painter->restore();
}

QSize TrackRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width(), rowHeight_};
}

}  // namespace zel
