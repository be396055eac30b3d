#include "library/SearchColumn.h"

#include <string.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace zel {

namespace {

// Appends `text` folded to `out`. ASCII, most of a collection, takes the
// short way; a folded letter may take more or fewer bytes than the original.
void appendFolded(const std::string& text, std::string& out) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t at = 0; at < length;) {
    if (bytes[at] < 0x80) {
      const char c = static_cast<char>(bytes[at++]);
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      continue;
    }
    const int32_t start = at;
    UChar32 codePoint = 0;
    U8_NEXT(bytes, at, length, codePoint);
    if (codePoint < 0) {
      out.append(text, static_cast<size_t>(start), static_cast<size_t>(at - start));
      continue;
    }
    uint8_t encoded[U8_MAX_LENGTH];
    int32_t written = 0;
    U8_APPEND_UNSAFE(encoded, written, u_foldCase(codePoint, U_FOLD_CASE_DEFAULT));
    out.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(written));
  }
}

}  // namespace

std::string foldCase(const std::string& text) {
  std::string folded;
  folded.reserve(text.size());
  appendFolded(text, folded);
  return folded;
}

// Folded where it lands: no copy of each field on the way.
void SearchColumn::append(const TrackInfo& track) {
  for (const std::string* field : {&track.title, &track.artist, &track.album, &track.genre}) {
    appendFolded(*field, text_);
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
