#pragma once

// The accent colours the window's strips and chips share, and the palette
// roles that stand in for the platform's dimmed text and control background.

#include <QColor>
#include <QPalette>
#include <algorithm>
#include <cmath>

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

// WCAG's contrast ratio of two opaque colours: 1 (none) to 21.
inline double contrastRatio(const QColor& first, const QColor& second) {
  const auto luminance = [](const QColor& colour) {
    const auto linear = [](double channel) {
      return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
  };
  const double a = luminance(first), b = luminance(second);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The dimmed text colour moved toward the plain text colour until it reads
// at 4.5:1 (WCAG AA) on the palette's base, the background of lists.
inline QColor readableSecondaryTextColour(const QPalette& palette) {
  constexpr double kReadable = 4.5;
  constexpr int kSteps = 20;
  const QColor dim = secondaryTextColour(palette);
  const QColor text = palette.color(QPalette::Text);
  const QColor base = palette.color(QPalette::Base);
  for (int step = 0; step < kSteps; ++step) {
    const double t = double(step) / kSteps;
    const auto mix = [t](double from, double to) { return from + (to - from) * t; };
    const QColor mixed = QColor::fromRgbF(float(mix(dim.redF(), text.redF())),
                                          float(mix(dim.greenF(), text.greenF())),
                                          float(mix(dim.blueF(), text.blueF())));
    if (contrastRatio(mixed, base) >= kReadable) return mixed;
  }
  return text;
}

}  // namespace zel
