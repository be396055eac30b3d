#include "library/SearchColumn.h"

#include <string.h>

#include <algorithm>

namespace zel {

namespace {

void foldInPlace(char* begin, char* end) {
  for (char* c = begin; c != end; ++c) {
    if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
  }
}

}  // namespace

std::string foldAscii(const std::string& text) {
  std::string folded = text;
  foldInPlace(folded.data(), folded.data() + folded.size());
  return folded;
}

// Folded where it lands: no copy of each field on the way.
void SearchColumn::append(const TrackInfo& track) {
  for (const std::string* field : {&track.title, &track.artist, &track.album, &track.genre}) {
    const size_t start = text_.size();
    text_ += *field;
    foldInPlace(text_.data() + start, text_.data() + text_.size());
    fieldEnds_.push_back(text_.size());
    text_ += '\0';
  }
}

void SearchColumn::clear() {
  text_.clear();
  fieldEnds_.clear();
}

std::vector<size_t> SearchColumn::find(const std::string& foldedQuery, size_t limit) const {
  std::vector<size_t> found;
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  // The count is checked after each hit, so a limit of 0 still gives the first.
  for (const char* at = begin; at < end;) {
    const auto* hit = static_cast<const char*>(
        memmem(at, static_cast<size_t>(end - at), foldedQuery.data(), foldedQuery.size()));
    if (!hit) break;
    const auto offset = static_cast<size_t>(hit - begin);
    // The field whose NUL comes first at or after the match's start.
    const size_t field = static_cast<size_t>(
        std::lower_bound(fieldEnds_.begin(), fieldEnds_.end(), offset) - fieldEnds_.begin());
    if (offset + foldedQuery.size() > fieldEnds_[field]) {
      at = hit + 1;  // ran over a field's end: only a query holding a NUL can
      continue;
    }
    const size_t track = field / kFields;
    found.push_back(track);
    if (found.size() >= limit) break;
    at = begin + fieldEnds_[track * kFields + kFields - 1] + 1;
  }
  return found;
}

}  // namespace zel
