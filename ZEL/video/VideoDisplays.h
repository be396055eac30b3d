#pragma once

// Qt's screens as the video output's displays: a display number that stays
// the same across launches (a 32-bit hash of the screen's name, maker, model
// and serial; 0 is never used), an id text (name and serial, or the number
// for a screen without either), the pixel size and the refresh rate. Screens
// that describe themselves alike are told apart by their order. Main thread.

#include <QScreen>
#include <cstdint>

#include "ZEL/video/VideoSyncProfiles.h"

namespace zel {

uint32_t screenNumber(const QScreen& screen);
// What menus and headers call a display: the output name the system gives
// and the pixel size, "HDMI-1 · 1920 x 1080", so two projectors differ.
QString displayName(const QScreen& screen);
VideoDisplayIdentity displayIdentity(const QScreen& screen);
// The connected screen with this number, or none.
QScreen* screenWithNumber(uint32_t number);

}  // namespace zel
