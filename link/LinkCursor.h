#pragma once

// The strict reader for Link messages whose exact shape matters: one flat
// object, each key at most once, each value read by the reader its key is
// given, nothing after the closing brace. Pure, any thread.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

class LinkCursor {
 public:
  explicit LinkCursor(const std::string& text) : text_(text) {}

  // A double quote, bytes up to the next one; no escapes, no control bytes.
  bool readString(std::string_view& out);
  bool readUnsigned(uint64_t maximum, uint64_t& out);
  // The JSON number grammar exactly, finite.
  bool readNumber(double& out);
  bool readJogValue(double& out);  // magnitude at most 4
  bool readBool(bool& out);

  // Reads the whole object. readValue(index, cursor) reads the value of
  // keys[index] and answers whether it was valid; unknown or repeated keys
  // fail. On success present holds one bit per key found.
  template <typename ReadValue>
  bool readObject(std::initializer_list<std::string_view> keys, uint32_t& present,
                  ReadValue&& readValue);
  // Reads the whole object whatever its keys; readValue(key, cursor) reads
  // each value. A repeated key fails.
  template <typename ReadValue>
  bool readAnyObject(ReadValue&& readValue);

 private:
  void skipSpace();
  bool expect(char c);
  int keyIndex(std::initializer_list<std::string_view> keys, std::string_view key) const;

  const std::string& text_;
  size_t at_ = 0;
};

template <typename ReadValue>
bool LinkCursor::readObject(std::initializer_list<std::string_view> keys, uint32_t& present,
                            ReadValue&& readValue) {
  present = 0;
  if (!expect('{')) return false;
  while (true) {
    skipSpace();
    std::string_view key;
    if (!readString(key)) return false;
    const int index = keyIndex(keys, key);
    if (index < 0 || (present & (1u << index))) return false;
    present |= 1u << index;
    if (!expect(':')) return false;
    skipSpace();
    if (!readValue(index, *this)) return false;
    if (expect('}')) break;
    if (at_ >= text_.size() || text_[at_] != ',') return false;
    ++at_;
  }
  skipSpace();
  return at_ == text_.size();
}

template <typename ReadValue>
bool LinkCursor::readAnyObject(ReadValue&& readValue) {
  std::vector<std::string_view> seen;
  if (!expect('{')) return false;
  while (true) {
    skipSpace();
    std::string_view key;
    if (!readString(key)) return false;
    if (std::find(seen.begin(), seen.end(), key) != seen.end() || seen.size() >= 64) return false;
    seen.push_back(key);
    if (!expect(':')) return false;
    skipSpace();
    if (!readValue(key, *this)) return false;
    if (expect('}')) break;
    if (at_ >= text_.size() || text_[at_] != ',') return false;
    ++at_;
  }
  skipSpace();
  return at_ == text_.size();
}

}  // namespace zel
