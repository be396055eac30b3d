// The set document on the editor's paths: a drag copies and compares the
// whole document on every step at 60 Hz (aim: well under 1 ms at 10,000
// clips), and the quick check runs before each Automatic start (aims: under
// 1 ms at 500 clips, under 30 ms at 10,000 clips in 256 lanes).
#include <benchmark/benchmark.h>

#include "ZEL/set/SetCheck.h"
#include "ZEL/set/SetDocumentModel.h"

namespace {

using Doc = zel::SetDocumentModel;

// Clips spread over the lanes in turn, 2 s each and never overlapping; every
// fourth lane is a video lane.
Doc makeSet(int clipCount, int laneCount) {
  Doc doc;
  doc.durationSeconds = 86400;
  doc.playbackMode = Doc::Mode::automatic;
  doc.lanes.clear();
  for (int i = 0; i < laneCount; ++i) {
    doc.lanes.append(Doc::Lane(QStringLiteral("Lane %1").arg(i + 1),
                               i % 4 == 3 ? Doc::Kind::video : Doc::Kind::audio));
  }
  const Doc::Media audio(QStringLiteral("/Music/Crate/track.wav"), QStringLiteral("Track"), 300, 0,
                         Doc::Kind::audio);
  const Doc::Media video(QStringLiteral("/Video/loop.mp4"), QStringLiteral("Loop"), 300, 0,
                         Doc::Kind::video);
  doc.media = {audio, video};
  for (int i = 0; i < clipCount; ++i) {
    const Doc::Lane& lane = doc.lanes[i % laneCount];
    const QString& mediaId = lane.kind == Doc::Kind::video ? video.id : audio.id;
    doc.clips.append(Doc::Clip(mediaId, lane.id, 8.0 * (i / laneCount), 10, 12));
  }
  return doc;
}

void BM_CopyAndCompare(benchmark::State& state) {
  const Doc doc = makeSet(static_cast<int>(state.range(0)), 8);
  for (auto _ : state) {
    Doc copy = doc;
    copy.clips[0].startBeat += 1;  // a drag step: the copy detaches its clips
    benchmark::DoNotOptimize(copy == doc);
  }
}
BENCHMARK(BM_CopyAndCompare)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_QuickCheckAndFinalize(benchmark::State& state) {
  const Doc doc = makeSet(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(zel::SetCheck::finalize(zel::SetCheck::quickCheck(doc, 4)));
  }
}
BENCHMARK(BM_QuickCheckAndFinalize)
    ->Args({500, 8})
    ->Args({10000, 256})
    ->Unit(benchmark::kMillisecond);

}  // namespace
