// Reading a large controller mapping: the text reader (which indexes bindings
// by control) against adding the same bindings one by one, as reading did
// before, where every binding met every earlier one. 40,000 and 100,000
// bindings of distinct controls spread over modifier layers.

#include <benchmark/benchmark.h>

#include <string>

#include "controllers/midi/MidiMapping.h"

namespace {

zel::MidiMapping largeMapping(int64_t count) {
  zel::MidiMapping mapping;
  for (int64_t i = 0; i < count; ++i) {
    zel::MidiBinding b;
    b.kind = zel::kMidiKindNote;
    b.number = static_cast<uint8_t>(i % 128);
    b.channel = static_cast<uint8_t>((i / 128) % 16);
    b.modifier = static_cast<uint8_t>(i / 2048);
    b.action = zel::kMidiActionPlayPause;
    b.label = "pad " + std::to_string(i);
    mapping.bindings.push_back(b);
  }
  return mapping;
}

void BM_MidiMappingRead(benchmark::State& state) {
  const std::string text = zel::MidiMapping::write(largeMapping(state.range(0)));
  for (auto _ : state) {
    zel::MidiMapping read;
    zel::MidiMapping::read(text, read);
    benchmark::DoNotOptimize(read.bindings.data());
  }
}
BENCHMARK(BM_MidiMappingRead)->Arg(40'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_MidiMappingAddOneByOne(benchmark::State& state) {
  const zel::MidiMapping source = largeMapping(state.range(0));
  for (auto _ : state) {
    zel::MidiMapping built;
    for (const zel::MidiBinding& b : source.bindings) built.addOrReplace(b);
    benchmark::DoNotOptimize(built.bindings.data());
  }
}
BENCHMARK(BM_MidiMappingAddOneByOne)
    ->Arg(40'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
