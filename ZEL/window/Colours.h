#pragma once

// The accent colours the window's strips and chips share, and the palette
// roles that stand in for the platform's dimmed text and control background.

#include <QColor>
#include <QPalette>

namespace zel {

inline QColor mintColour() {
  return QColor(102, 212, 207);
}
inline QColor cyanColour() {
  return QColor(100, 210, 255);
}
inline QColor orangeColour() {
  return QColor(255, 159, 10);
}
inline QColor redColour() {
  return QColor(255, 69, 58);
}
inline QColor greenColour() {
  return QColor(48, 209, 88);
}

inline QColor secondaryTextColour(const QPalette& palette) {
  return palette.color(QPalette::Disabled, QPalette::WindowText);
}
inline QColor controlBackgroundColour(const QPalette& palette) {
  return palette.color(QPalette::Button);
}

}  // namespace zel
