// Group marks of a 2,000-track playlist holding 200 groups. The playlist view
// asks for them on the main thread under the library mutex: aim well within
// one display frame (16 ms). And the load and merge of a large collection's
// plan (50,000 playlists, about 4 MB), which must grow linearly.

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

constexpr int kPlanPlaylists = 50000;

// One two-track group per playlist, the playlists spread over 100 folders;
// `first` numbers the playlists, so two plans can share some of them.
std::string largePlanText(int first) {
  std::string text = zel::emptySetPlanText();
  for (int i = first; i < first + kPlanPlaylists; ++i) {
    const std::string n = std::to_string(i);
    text += "playlist USB/Folder " + std::to_string(i % 100) + "/Playlist " + n + "\ngroup 2\n/Contents/Artist " +
            n + "/a.mp3\n/Contents/Artist " + n + "/b.mp3\n";
  }
  return text;
}

void BM_LoadPlan50000Playlists(benchmark::State& state) {
  const std::string text = largePlanText(0);
  for (auto _ : state) {
    zel::SetPlan plan;
    if (!plan.loadText(text)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(plan.playlists().data());
  }
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_LoadPlan50000Playlists)->Unit(benchmark::kMillisecond);

// Half of the stick's playlists replace the plan's own.
void BM_MergePlan50000Into50000Playlists(benchmark::State& state) {
  zel::SetPlan own;
  if (!own.loadText(largePlanText(0))) state.SkipWithError("load failed");
  const std::string stick = largePlanText(kPlanPlaylists / 2);
  for (auto _ : state) {
    state.PauseTiming();
    zel::SetPlan plan = own;
    state.ResumeTiming();
    if (!plan.mergeText(stick)) state.SkipWithError("merge failed");
    benchmark::DoNotOptimize(plan.playlists().data());
  }
}
BENCHMARK(BM_MergePlan50000Into50000Playlists)->Unit(benchmark::kMillisecond);

}  // namespace
