#pragma once

// Every track's title, artist, album and genre case-folded once and
// kept in one block of text in track order, so a keystroke's search is one
// scan of memory rather than a lower-cased copy of every field. Not
// thread-safe: the library's owner serialises calls.

#include <cstddef>
#include <string>
#include <vector>

#include "library/TrackInfo.h"

namespace zel {

// Unicode simple case folding of UTF-8 text ("MÄDCHEN" and "mädchen" fold
// alike); bytes that are not UTF-8 are kept as they are.
std::string foldCase(const std::string& text);

class SearchColumn {
 public:
  void append(const TrackInfo& track);
  void clear();
  size_t trackCount() const { return fieldEnds_.size() / kFields; }

  // Indices of the tracks with a field containing the folded query, in track
  // order, at most `limit` but at least the first. A match never spans two
  // fields.
  std::vector<size_t> find(const std::string& foldedQuery, size_t limit) const;

 private:
  static constexpr size_t kFields = 4;
  std::string text_;               // each field followed by a NUL
  std::vector<size_t> fieldEnds_;  // where each field's NUL lies
};

}  // namespace zel
