#pragma once

// A track's musical key as one 16-bit value: the low byte is the pitch class of
// the root (C = 0 ... B = 11, 255 = no key), bit 8 marks a minor key. Pure
// functions, allocation-free, safe on any thread (key sync runs them on the
// audio thread).

#include <cstdint>

namespace zel {

struct MusicKey {
  static constexpr uint16_t kNoKey = 255;
  static constexpr uint16_t kMinorBit = 0x100;

  // Reads a note name ("F#m", "Bb", "A minor"), a Camelot code ("8A", "12b")
  // or an Open Key code ("1m", "6d"); anything else, and a null text, gives
  // kNoKey.
  static uint16_t parse(const char* text);

  // The smallest shift in -2..2 semitones (the positive one on a tie) that puts
  // the deck's key on the master's sounding key or a neighbour on the circle of
  // fifths, in the deck's mode. False, with shift 0, when none fits or either
  // key is unknown.
  static bool shift(uint16_t deckKey, uint16_t masterKey, int masterShift, int& shift);

  static constexpr uint16_t make(int root, bool minor) {
    if (root < 0 || root > 11) return kNoKey;
    return static_cast<uint16_t>(root | (minor ? kMinorBit : 0));
  }
  static constexpr int root(uint16_t key) { return key & 0xFF; }
  static constexpr bool isMinor(uint16_t key) { return (key & kMinorBit) != 0; }
};

}  // namespace zel
