#pragma once

// The byte order of every visual link message: big-endian integers, doubles
// as their bit pattern, strings as a u32 length and the bytes. The reader
// checks each length against the bytes left and the caller's maximum before
// it copies anything, so a hostile length never sizes an allocation.
// Plain values; caller's thread.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decode/ChunkReader.h"

namespace zel {

class VisualWriter {
 public:
  explicit VisualWriter(std::vector<uint8_t>& out) : out_(out) {}

  void u8(uint8_t value) { out_.push_back(value); }
  void u16(uint16_t value) { bytes(value, 2); }
  void u32(uint32_t value) { bytes(value, 4); }
  void u64(uint64_t value) { bytes(value, 8); }
  void i64(int64_t value) { u64(static_cast<uint64_t>(value)); }
  void f64(double value) { u64(std::bit_cast<uint64_t>(value)); }
  void string(std::string_view text) {
    u32(static_cast<uint32_t>(text.size()));
    out_.insert(out_.end(), text.begin(), text.end());
  }
  void raw(const uint8_t* data, size_t size) { out_.insert(out_.end(), data, data + size); }

 private:
  void bytes(uint64_t value, int count) {
    for (int shift = (count - 1) * 8; shift >= 0; shift -= 8) {
      out_.push_back(static_cast<uint8_t>(value >> shift));
    }
  }

  std::vector<uint8_t>& out_;
};

class VisualReader {
 public:
  VisualReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool u8(uint8_t& value) {
    if (!has(1)) return false;
    value = data_[pos_++];
    return true;
  }
  bool u32(uint32_t& value) {
    if (!has(4)) return false;
    value = decode::loadBe32(data_ + pos_);
    pos_ += 4;
    return true;
  }
  bool u64(uint64_t& value) {
    if (!has(8)) return false;
    value = decode::loadBe64(data_ + pos_);
    pos_ += 8;
    return true;
  }
  bool i64(int64_t& value) {
    uint64_t bits = 0;
    if (!u64(bits)) return false;
    value = static_cast<int64_t>(bits);
    return true;
  }
  bool f64(double& value) {
    uint64_t bits = 0;
    if (!u64(bits)) return false;
    value = std::bit_cast<double>(bits);
    return true;
  }
  // Refuses a length over `maxBytes` or over the bytes left.
  bool string(std::string& text, size_t maxBytes) {
    uint32_t length = 0;
    if (!u32(length) || length > maxBytes || !has(length)) return false;
    text.assign(reinterpret_cast<const char*>(data_ + pos_), length);
    pos_ += length;
    return true;
  }

  size_t remaining() const { return size_ - pos_; }
  bool atEnd() const { return pos_ == size_; }
  const uint8_t* cursor() const { return data_ + pos_; }

 private:
  bool has(size_t count) const { return count <= size_ - pos_; }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace zel
