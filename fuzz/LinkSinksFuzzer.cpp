// Surfaces send whatever intents, leases and tempo-control steps they like.
// Each input is 24-byte records {sink, deck, kind, flags, 4-byte owner, 8-byte
// value, 8-byte second value} played through the bridge's Link sinks into a
// running bridge whose deck 0 plays a tone; a flags byte with bit 0 set
// renders a slice after the record, bit 1 toggles the replay lock. The output
// must stay finite.

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "bridge/EngineBridge.h"
#include "fuzz/SteppedBridge.h"
#include "platform/audio/VirtualAudioBackend.h"
#include "tests/engine/decode/ChunkFileBuilder.h"

namespace {

// One static rig serves all inputs of the process, so engine state left by one input carries into
// the next. Each record goes through playRecord to a single bridge sink, then its flags may toggle
// the replay lock and render. renderChecked steps the audio backend and traps on the first sample
// that is NaN or infinite. Four more slices follow the last record, so late effects of its
// commands are rendered too.
constexpr size_t kRecordBytes = 24;
constexpr int kSinks = 5;

// A second of a loud 16-bit stereo tone.
std::filesystem::path writeTone() {
  zel::test::Bytes samples;
  for (int i = 0; i < 48000; ++i) {
    // The peak of 30000 stays within the 16-bit limit of 32767, so the cast cannot overflow.
    const auto value = static_cast<int16_t>(30000 * std::sin(0.05 * i));
    for (int channel = 0; channel < 2; ++channel) {
      // WAV samples are little-endian, so the low byte goes first: -2 is 0xFFFE and is stored as
      // FE, FF.
      samples.push_back(static_cast<uint8_t>(value & 0xFF));
      samples.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    }
  }
  // The process id keeps parallel fuzzing processes from overwriting each other's file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("zel-fuzz-link-" + std::to_string(getpid()) + ".wav");
  const zel::test::Bytes bytes = zel::test::wavFile(1, 2, 16, samples);
  // The temporary stream closes at the end of this statement, so the bytes are flushed before the
  // path is returned.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

struct Rig : zel::fuzz::SteppedBridge {
  Rig() {
    if (bridge->startLinkOnPort(0, "4821", 30) <= 0) std::abort();
    const auto tone = writeTone();
    if (!bridge->loadFile(tone.string(), 0)) std::abort();
    while (bridge->poll().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::filesystem::remove(tone);
    backend->step();
  }
};

void renderChecked(Rig& rig) {
  rig.backend->step();
  for (float v : rig.backend->lastOutput()) {
    if (!std::isfinite(v)) __builtin_trap();
  }
}

void playRecord(EngineBridge& bridge, const uint8_t* record) {
  // Gives -1..16, so 16 lies one past the highest deck the text readers accept.
  const int deck = static_cast<int>(record[1] % 18) - 1;
  const uint8_t kind = record[2];
  uint32_t owner = 0;
  double value = 0.0, second = 0.0;
  // Copying avoids misaligned reads, and any bit pattern may come out, so the doubles can be NaN
  // or infinite.
  std::memcpy(&owner, record + 4, sizeof owner);
  std::memcpy(&value, record + 8, sizeof value);
  std::memcpy(&second, record + 16, sizeof second);
  switch (record[0] % kSinks) {
    case 0:
      // Kinds 0..79 reach beyond the 3..61 that parseLinkCommand lets through.
      bridge.linkIntent(zel::LinkIntent{kind % 80, deck, value, true});
      break;
    case 1:
      // Only four owners exist, so records often meet on the same one. The track id comes from the
      // upper 24 bits and is never negative.
      bridge.linkCueLease(zel::LinkCueLease{static_cast<uint16_t>(zel::CUE_LEASE_BEGIN + kind % 3),
                                            deck, owner % 4, static_cast<int32_t>(owner >> 8), 1});
      break;
    case 2:
      bridge.linkJogLease(zel::LinkJogLease{static_cast<uint16_t>(zel::JOG_LEASE_BEGIN + kind % 4),
                                            deck, owner % 4, static_cast<int32_t>(owner >> 8),
                                            owner >> 28, (kind & 0x80) != 0, value});
      break;
    case 3: {
      zel::LinkTempoControl control;
      control.kind = static_cast<uint16_t>(zel::TEMPO_CONTROL_BEGIN + kind % 3);
      control.deck = deck;
      // The fields share the bits of one word: 0x10000102 gives owner 2, track 1048577 and load
      // generation 1.
      control.owner = owner % 4;
      control.trackId = static_cast<int32_t>(owner >> 8);
      control.loadGeneration = owner >> 28;
      // kind is reused the same way: 0xC5 picks the third control kind, sequence 49 and mapping
      // 12, with reset and continuous both set.
      control.sequence = kind >> 2;
      control.sample.position = value;
      control.sample.rate = second;
      control.sample.mapping = kind >> 4;
      control.sample.reset = (kind & 0x40) != 0;
      control.sample.continuous = (kind & 0x80) != 0;
      bridge.linkTempoControl(control, nullptr);
      break;
    }
    default:
      bridge.linkTempoCancel(deck, owner % 4);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  for (size_t at = 0; at + kRecordBytes <= size; at += kRecordBytes) {
    playRecord(*rig.bridge, data + at);
    const uint8_t flags = data[at + 3];
    // Toggled before the render, so a record with both bits set renders under the new lock state.
    if ((flags & 2) != 0) rig.bridge->setReplayLocked(!rig.bridge->replayLocked());
    if ((flags & 1) != 0) renderChecked(rig);
  }
  // The rig outlives this input, so a lock left on would carry over to the next one.
  rig.bridge->setReplayLocked(false);
  for (int i = 0; i < 4; ++i) renderChecked(rig);
  rig.bridge->poll();
  rig.bridge->takeAppliedDeckSwaps();
  return 0;
}
