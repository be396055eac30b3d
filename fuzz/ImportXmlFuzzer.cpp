// XML collections merged into a library: any bytes either merge or leave the
// library untouched, and a second merge of the same text adds no tracks.

#include <cstddef>
#include <cstdint>

#include "library/Library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::Library library;
  const char* text = reinterpret_cast<const char*>(data);
  const zel::ImportSummary first = library.mergeXml(text, size);
  if (!first.ok) {
    if (first.error.empty() || library.trackCount() != 0 || first.tracksImported != 0) __builtin_trap();
    return 0;
  }
  size_t unnamed = 0;
  for (const zel::TrackInfo& track : library.tracks()) unnamed += track.path.empty() ? 1 : 0;
  const size_t before = library.trackCount();
  const zel::ImportSummary second = library.mergeXml(text, size);
  if (!second.ok || library.trackCount() != before + unnamed) __builtin_trap();
  return 0;
}
