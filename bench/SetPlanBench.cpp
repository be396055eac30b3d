// Group marks of a 2,000-track playlist holding 200 groups. The playlist view
// asks for them on the main thread under the library mutex: aim well within
// one display frame (16 ms).

#include <benchmark/benchmark.h>

#include "library/Library.h"
#include "library/SetPlan.h"

namespace {

constexpr int kTracks = 2000;
constexpr uint64_t kGroups = 200;
constexpr uint64_t kGroupSize = 4;

void BM_GroupMarks2000Tracks200Groups(benchmark::State& state) {
  zel::Library library;
  std::vector<int32_t> ids;
  for (int i = 0; i < kTracks; ++i) {
    zel::TrackInfo track;
    track.path = "/media/stick/Contents/Artist/t" + std::to_string(i) + ".mp3";
    ids.push_back(library.addOrReplaceTrack(std::move(track)));
  }
  zel::SetPlan plan;
  const uint64_t stride = ids.size() / kGroups;
  for (uint64_t g = 0; g < kGroups; ++g) {
    std::vector<uint64_t> offsets;
    for (uint64_t k = 0; k < kGroupSize; ++k) offsets.push_back(g * stride + k);
    if (!plan.groupOffsets("USB/Set", offsets, ids, library)) state.SkipWithError("grouping failed");
  }
  for (auto _ : state) {
    const std::vector<zel::GroupMark> marks = plan.groupMarks("USB/Set", ids, library);
    if (marks[0].groupId != 1) state.SkipWithError("no marks");
    benchmark::DoNotOptimize(marks.data());
  }
}
BENCHMARK(BM_GroupMarks2000Tracks200Groups)->Unit(benchmark::kMillisecond);

}  // namespace
