// Routing one MIDI message through a 200-binding mapping, the bound control
// last in the scan: a note, a 14-bit pair (two messages) and a relative jog.
// The main thread waits on the same rig mutex, so each should stay under 1 us.

#include <benchmark/benchmark.h>

#include "controllers/midi/MidiRouter.h"

namespace {

// Times MidiRouter::route() on a mapping of fixed size. Each benchmark builds its own Bench, whose
// constructor installs the mapping before the first message, then sends messages through one
// router that keeps its state between iterations. The messages must match the channel 0 bindings
// made in benchMapping(), or the runs would time a miss instead.
constexpr int kBindings = 200;

zel::MidiBinding binding(uint8_t kind, uint8_t channel, uint8_t number, uint16_t action,
                         zel::MidiMode mode) {
  zel::MidiBinding b;
  b.kind = kind;
  b.channel = channel;
  b.number = number;
  b.action = action;
  b.mode = static_cast<uint8_t>(mode);
  return b;
}

// Filler on channels 2-15 ahead of the three controls under test.
zel::MidiMapping benchMapping() {
  zel::MidiMapping mapping;
  // Stops at 196 fillers, leaving room for the four bindings below. The note number wraps at 128
  // and moves on a channel: i = 130 gives channel 3, note 2.
  for (int i = 0; mapping.bindings.size() < kBindings - 4; ++i) {
    mapping.bindings.push_back(binding(zel::kMidiKindNote, static_cast<uint8_t>(2 + i / 128),
                                       static_cast<uint8_t>(i % 128), zel::kMidiActionPlay,
                                       zel::MidiMode::Trigger));
  }
  mapping.bindings.push_back(
      binding(zel::kMidiKindNote, 0, 11, zel::kMidiActionJogTouch, zel::MidiMode::Trigger));
  zel::MidiBinding fader =
      binding(zel::kMidiKindCc, 0, 19, zel::kMidiActionFader, zel::MidiMode::Absolute);
  // Controller 51 is the low half of the pair, 32 above 19 as MIDI lays them out; values 64 and 5
  // make 64 * 128 + 5 = 8197.
  fader.cc14 = 51;
  mapping.bindings.push_back(fader);
  mapping.bindings.push_back(
      binding(zel::kMidiKindCc, 0, 33, zel::kMidiActionJog, zel::MidiMode::Relative));
  mapping.bindings.push_back(
      binding(zel::kMidiKindNote, 0, 12, zel::kMidiActionPlay, zel::MidiMode::Trigger));
  return mapping;
}

struct Bench {
  zel::MidiRouter router;
  zel::EngineSnapshot snapshot;
  zel::Command commands[4];
  zel::MidiBrowseEvent event;

  Bench() { router.replaceMapping(benchMapping()); }
  int route(const zel::MidiMessage& message, uint32_t now) {
    // The 4 is the capacity of `commands`, so the two must change together.
    return router.route(0, message, snapshot, commands, 4, &event, now);
  }
};

zel::MidiMessage cc(uint8_t number, uint8_t value) {
  return {zel::MIDI_CONTROL_CHANGE, 0xB0, 0, number, value};
}

void BM_MidiRouteNote(benchmark::State& state) {
  Bench bench;
  const zel::MidiMessage press{zel::MIDI_NOTE_ON, 0x90, 0, 12, 100};
  for (auto _ : state) benchmark::DoNotOptimize(bench.route(press, 1000));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MidiRouteNote);

void BM_MidiRouteFourteenBitPair(benchmark::State& state) {
  Bench bench;
  uint32_t now = 1000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench.route(cc(19, 64), ++now));
    benchmark::DoNotOptimize(bench.route(cc(51, 5), ++now));
  }
  // Each iteration routes two messages, so items count messages while the iteration time covers
  // the pair.
  state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_MidiRouteFourteenBitPair);

void BM_MidiRouteRelativeJog(benchmark::State& state) {
  Bench bench;
  // Note 11 is bound to jog touch; it is sent once, outside the timed loop, before the jog
  // messages.
  bench.route({zel::MIDI_NOTE_ON, 0x90, 0, 11, 127}, 1000);
  for (auto _ : state) benchmark::DoNotOptimize(bench.route(cc(33, 0x7F), 1000));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MidiRouteRelativeJog);

}  // namespace
