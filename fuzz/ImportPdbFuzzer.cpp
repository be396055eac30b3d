// Stick databases imported into a library that already holds tracks: any bytes
// either import or leave the library exactly as it was.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "library/Library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::Library library;
  for (const char* path : {"/Contents/a.mp3", "/Contents/b.mp3"}) {
    zel::TrackInfo track;
    track.path = path;
    library.addOrReplaceTrack(std::move(track));
  }
  library.root().name = "Before";
  const zel::ImportSummary summary = library.importPdbMemory(data, size);
  if (!summary.ok) {
    if (summary.error.empty() || library.trackCount() != 2 || library.root().name != "Before") __builtin_trap();
    if (summary.tracksImported != 0 || summary.playlistsImported != 0) __builtin_trap();
    return 0;
  }
  if (library.trackCount() > 2 + static_cast<size_t>(summary.tracksImported)) __builtin_trap();
  (void)zel::Playlist::trackCount(library.root());
  return 0;
}
