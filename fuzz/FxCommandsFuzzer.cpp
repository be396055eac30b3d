// Effect and filter commands in any order and with any value, played between
// render slices of an engine whose deck plays a loud signal: the output must
// stay finite. Each input is 10-byte records {kind, deck, 8-byte value}; a
// kind byte with its top bit set renders a slice after the command.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/Engine.h"
#include "engine/TrackAsset.h"
#include "engine/source/MemorySource.h"
#include "tests/support/TestStretcher.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kSlice = 256;
constexpr size_t kRecordBytes = 10;
constexpr uint16_t kKinds[] = {
    zel::SET_FILTER, zel::SET_FILTER_RESONANCE, zel::SET_FX_TARGET,    zel::SET_FX_SEND,
    zel::SET_FX_MIX, zel::SET_FX_PARAM,         zel::SET_FX_RESONANCE, zel::SET_FX_TYPE,
    zel::KILL_FX,    zel::SELECT_FX_TARGET,     zel::TOGGLE_FX};

struct Rig {
  Rig() {
    engine->setStretcherMakers({&zel::test::makeTestStretcher, nullptr});
    engine->prepare(kRate, kSlice);
    std::vector<float> samples(2 * 10 * 48000);
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<float>(0.9 * std::sin(0.013 * static_cast<double>(i)));
    }
    samples[4800] = samples[4801] = 1.0f;
    track->trackId = 1;
    track->source = std::make_unique<zel::MemorySource>(std::move(samples), kRate);
    zel::Command load = zel::makeCommand(zel::LOAD, 0);
    load.asset = track.get();
    engine->commands().post(producer, load);
  }

  std::unique_ptr<zel::Engine> engine = std::make_unique<zel::Engine>();
  int producer = engine->commands().acquireProducer();
  std::unique_ptr<zel::TrackAsset> track = std::make_unique<zel::TrackAsset>();
  std::vector<float> out = std::vector<float>(2 * kSlice);
};

void renderChecked(Rig& rig) {
  rig.engine->renderStereo(rig.out.data(), kSlice);
  for (float v : rig.out) {
    if (!std::isfinite(v)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  rig.engine->stopAndReleaseAll();
  rig.engine->commands().post(rig.producer, zel::makeCommand(zel::SET_PLAYHEAD, 0, 0.0));
  rig.engine->commands().post(rig.producer, zel::makeCommand(zel::PLAY, 0));
  for (size_t at = 0; at + kRecordBytes <= size; at += kRecordBytes) {
    const uint8_t kind = data[at];
    const int deck = static_cast<int>(data[at + 1] % 18) - 1;
    double value = 0.0;
    std::memcpy(&value, data + at + 2, sizeof value);
    const uint16_t type = kKinds[(kind & 0x7F) % std::size(kKinds)];
    rig.engine->commands().post(rig.producer, zel::makeCommand(type, deck, value));
    if ((kind & 0x80) != 0) renderChecked(rig);
  }
  for (int i = 0; i < 4; ++i) renderChecked(rig);
  return 0;
}
