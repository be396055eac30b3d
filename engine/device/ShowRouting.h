#pragma once

// The show routing as one 64-bit word, used both for a request and for the
// routing in force, so the main thread can hand a request to the audio thread
// with a single atomic store:
//   bit 0 enabled, bits 1-8 PA pair, bits 9-16 booth pair,
//   bits 17-36 PA delay in microseconds (0..1,000,000), bits 37-63 serial.
// Pair p is output channels 2p+1 and 2p+2. Any thread.

#include <cmath>
#include <cstdint>

namespace zel {

struct ShowRouting {
  static constexpr uint64_t kDefaultWord = 512;  // disabled, PA 0, booth 1, no delay
  static constexpr uint32_t kSerialBits = 27;
  static constexpr uint32_t kMaxDelayMicros = 1'000'000;

  bool enabled = false;
  uint32_t paPair = 0;
  uint32_t boothPair = 1;
  uint32_t delayMicros = 0;
  uint32_t serial = 0;

  double delayMs() const { return delayMicros / 1000.0; }
  static uint32_t microsFromMs(double ms) {
    return static_cast<uint32_t>(std::llround(std::fmin(std::fmax(ms, 0.0), 1000.0) * 1000.0));
  }
  static uint32_t nextSerial(uint32_t serial) { return (serial + 1) & ((1u << kSerialBits) - 1); }

  uint64_t word() const {
    return (enabled ? 1ull : 0ull) | (uint64_t{paPair & 0xFF} << 1) |
           (uint64_t{boothPair & 0xFF} << 9) | (uint64_t{delayMicros & 0xFFFFF} << 17) |
           (uint64_t{serial} << 37);
  }

  static ShowRouting fromWord(uint64_t word) {
    ShowRouting r;
    r.enabled = (word & 1) != 0;
    r.paPair = static_cast<uint32_t>((word >> 1) & 0xFF);
    r.boothPair = static_cast<uint32_t>((word >> 9) & 0xFF);
    r.delayMicros = static_cast<uint32_t>((word >> 17) & 0xFFFFF);
    r.serial = static_cast<uint32_t>(word >> 37);
    return r;
  }

  // A request is pending while its serial differs from the word in force.
  static bool pending(uint64_t requested, uint64_t inForce) {
    return (requested >> 37) != (inForce >> 37);
  }

  // A refused request: the routing in force stays, the request's delay and
  // serial are taken so it is no longer pending.
  static uint64_t refused(uint64_t inForce, uint64_t requested) {
    constexpr uint64_t kPairsAndFlag = (uint64_t{1} << 17) - 1;
    return (inForce & kPairsAndFlag) | (requested & ~kPairsAndFlag);
  }
};

}  // namespace zel
