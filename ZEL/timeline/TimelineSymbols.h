#pragma once

// The editor's symbols: each is looked up in the icon theme by its
// freedesktop name and drawn by hand when the theme lacks it. Main thread.

#include <QColor>
#include <QIcon>

namespace zel {

// Colours that carry meaning across the editor: audio and the running set are
// cyan, video purple, warnings orange.
inline const QColor kTimelineCyan{0x2E, 0xC4, 0xE6};
inline const QColor kTimelinePurple{0xA8, 0x6B, 0xF0};
inline const QColor kTimelineOrange{0xF5, 0x93, 0x1E};

enum class TimelineSymbol {
  Plus,
  Sliders,
  Columns,
  UndoArrow,
  RedoArrow,
  Film,
  Waveform,
  ToStart,
  Refresh,
  Play,
  Pause,
  Display,
  DisplaySlash,
  ZoomOut,
  ZoomIn,
  SidebarBottom
};

// The freedesktop icon name that stands for `symbol`.
const char* timelineSymbolThemeName(TimelineSymbol symbol);
// The themed icon, or the drawn one in `colour`.
QIcon timelineSymbolIcon(TimelineSymbol symbol, const QColor& colour);

}  // namespace zel
