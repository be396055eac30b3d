// Any input floats (NaN, infinities, denormals) and any set-up through the
// timecode decoder, follower and platter tracker, slice by slice as the
// device's input stage runs them: every speed stays finite and the
// follower's within -4..4.
//
// Input: a set-up (the device's own, or every field from the bytes), then
// interleaved float pairs.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/timecode/PlatterTracker.h"
#include "engine/timecode/TimecodeDecoder.h"
#include "engine/timecode/TimecodeFollower.h"

namespace {

using namespace zel;

// Takes values off the front of the input; zeros once it runs out.
struct Bytes {
  const uint8_t* data;
  size_t left;
  template <typename T>
  T take() {
    T value{};
    const size_t n = left < sizeof(T) ? left : sizeof(T);
    std::memcpy(&value, data, n);
    data += n;
    left -= n;
    return value;
  }
};

constexpr int32_t kMaxFuzzTableBits = 16;  // larger tables only slow the run down

struct SetUp {
  TimecodeConfig decoder;
  TimecodeFollowerConfig follower;
  double rate = 48000.0;
  int mode = TimecodeFollower::kRelative;
  double deckSeconds = 0.0;
  double nominalRpm = PlatterTracker::kRpm33;
  int32_t slice = 256;
};

SetUp readSetUp(Bytes& in) {
  SetUp s;
  const auto flags = in.take<uint8_t>();
  const double rates[] = {44100.0, 48000.0, 96000.0, 8000.0};
  s.rate = rates[flags & 3];
  s.slice = 1 + in.take<uint16_t>() % 2048;
  if ((flags & 4) == 0) return s;
  s.decoder.carrierHz = in.take<double>();
  s.decoder.polarity = in.take<int32_t>();
  s.decoder.bitThreshold = in.take<double>();
  s.decoder.minimumLevel = in.take<double>();
  s.decoder.codeBits = in.take<uint8_t>() % 33;
  s.decoder.taps = in.take<uint32_t>();
  s.decoder.seed = in.take<uint32_t>();
  s.decoder.codeLength = in.take<uint32_t>();
  if ((flags & 8) != 0) s.rate = in.take<double>();
  s.follower.leadInSeconds = in.take<double>();
  s.follower.minimumSpeed = in.take<double>();
  s.follower.holdSeconds = in.take<double>();
  s.follower.toleranceSeconds = in.take<double>();
  s.follower.correctionGain = in.take<double>();
  s.follower.confirmations = in.take<int32_t>();
  s.mode = in.take<int8_t>();
  s.deckSeconds = in.take<double>();
  s.nominalRpm = in.take<double>();
  return s;
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  const SetUp s = readSetUp(in);
  std::shared_ptr<const TimecodePositionTable> table;
  if (s.decoder.codeBits <= kMaxFuzzTableBits)
    table = std::make_shared<TimecodePositionTable>(buildPositionTable(s.decoder));
  TimecodeDecoder decoder(s.decoder, table, s.rate);
  TimecodeFollower follower(s.decoder, s.follower, s.rate);
  follower.setMode(s.mode);
  PlatterTracker tracker;
  tracker.setNominal(s.nominalRpm);

  const size_t frames = in.left / (2 * sizeof(float));
  float slice[2 * 2048];
  for (size_t start = 0; start < frames; start += static_cast<size_t>(s.slice)) {
    const size_t n = frames - start < static_cast<size_t>(s.slice) ? frames - start : s.slice;
    std::memcpy(slice, in.data + start * 2 * sizeof(float), n * 2 * sizeof(float));
    decoder.process(slice, static_cast<int32_t>(n));
    const TimecodeDecoderState state = decoder.state();
    check(std::isfinite(state.speed));
    const TimecodeFollowStep step = follower.step(state, static_cast<int32_t>(n), s.deckSeconds);
    check(std::isfinite(step.speed) && std::fabs(step.speed) <= TimecodeFollower::kMaxSpeed);
    tracker.update(state.speed, static_cast<double>(n) / s.rate);
    check(std::isfinite(tracker.correct(step.speed)));
  }
  return 0;
}
