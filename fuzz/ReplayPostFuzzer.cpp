// Recordings come from files, so any (kind, deck, value) triple may reach
// replayPost. Each input is a list of 14-byte triples (kind u16, deck i32,
// value f64, little-endian) posted into one bridge whose engine is then
// stepped on the virtual device: the output stays finite and every posted
// command is applied.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bridge/EngineBridge.h"
#include "fuzz/SteppedBridge.h"
#include "platform/audio/VirtualAudioBackend.h"

namespace {

constexpr size_t kTripleBytes = 14;
constexpr size_t kMaxTriples = 256;

using Rig = zel::fuzz::SteppedBridge;

template <typename T>
T read(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  const size_t triples = std::min(size / kTripleBytes, kMaxTriples);
  for (size_t i = 0; i < triples; ++i) {
    const uint8_t* at = data + i * kTripleBytes;
    rig.bridge->replayPost(read<uint16_t>(at), read<int32_t>(at + 2), read<double>(at + 6));
  }
  rig.bridge->poll();  // swaps reach the engine through the loader
  rig.backend->step(2);
  for (float sample : rig.backend->lastOutput()) {
    if (!std::isfinite(sample)) std::abort();
  }
  if (rig.bridge->session().engine().pendingCommands() != 0) std::abort();
  return 0;
}
