#pragma once

// One row painter for the library's lists: track rows (search hits, browse
// rows, the set plan groups view) and label rows (playlists, folders, "All
// tracks", "Back"), with the highlight bar and the group tints.
// The lists hand it LibraryRow values through LibraryRowsModel. Main
// thread.

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>
#include <optional>
#include <vector>

#include "ZEL/engine/BrowseRow.h"

class QPalette;

namespace zel {

struct LibraryRow {
  enum class Kind { Track, Label };
  enum class Symbol { None, Folder, Playlist, AllTracks, Back };
  Kind kind = Kind::Label;
  BridgeTrack track;
  std::optional<BrowseGroupMark> mark;  // tracks of an open playlist only
  QString text;
  Symbol symbol = Symbol::None;
  QString count;  // right-aligned, secondary
  int indent = 0;
  bool highlighted = false;  // the browse highlight: bar and tint
  QColor background;         // invalid: clear
};

class TrackRowDelegate : public QStyledItemDelegate {
 public:
  static constexpr int kInset = 6;
  static constexpr int kSpacing = 10;
  static constexpr int kGroupSlot = 48;
  static constexpr int kBar = 3;
  static constexpr int kSymbolWidth = 14;
  static constexpr int kRowHeight = 40;
  static constexpr int kLabelRowHeight = 28;
  static constexpr double kGroupTintOpacity = 0.12;

  // One run of text of a track row, where it lies in the row.
  struct Piece {
    QString text;
    QFont font;
    QColor colour;
    QRect rect;
  };

  // Every row of a list is `rowHeight` tall, so a list of thousands of rows
  // never measures them one by one.
  TrackRowDelegate(int rowHeight, QObject* parent)
      : QStyledItemDelegate(parent), rowHeight_(rowHeight) {}

  // "—" unless above 0; else whole seconds rounded half away from zero as
  // "%d:%02d" (minutes not folded into hours); "—" beyond a 64-bit count.
  static QString durationText(double seconds);
  static QString tempoText(double bpm);
  static QString untitled(const QString& name);
  // A track row; a marked one is tinted cyan.
  static LibraryRow trackRow(const BridgeTrack& track, std::optional<BrowseGroupMark> mark);
  // The texts of a track row laid out right to left from the row's end.
  static std::vector<Piece> trackPieces(const LibraryRow& row, const QRect& rect, const QFont& base,
                                        const QPalette& palette);
  static QColor accentColour(const QPalette& palette);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  static void paintLabel(QPainter& painter, const LibraryRow& row, const QRect& rect,
                         const QFont& base, const QPalette& palette);

  int rowHeight_;
};

}  // namespace zel

Q_DECLARE_METATYPE(zel::LibraryRow)
