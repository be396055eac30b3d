#pragma once

// The name filters of the file dialogs that pick sound or film.

#include <QString>

namespace zel {

// "Audio files (*.wav …)": the formats the decoder reads, so MIDI notes and
// subtitles, which the system files under audio types, are not offered.
QString audioNameFilter();
// "Movies (…)": every pattern of the system's video types; the audio filter
// when `video` is false.
QString mediaNameFilter(bool video);

}  // namespace zel
