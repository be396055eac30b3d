// The cursor preview's still at a random time: a 10-minute 1080p H.264 file
// with 10 s between key frames, and a 4K file. Aim: 1080p under 150 ms, so a
// resting cursor shows its still within a quarter second of the debounce.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "ZEL/editor/PreviewFrameDecoder.h"
#include "engine/decode/MediaTools.h"
#include "support/TestFolders.h"

namespace {

bool makeClip(const std::filesystem::path& path, const char* size, int seconds) {
  return zel::test::runQuietly("ffmpeg -v error -y -f lavfi -i testsrc2=s=" + std::string(size) +
                               ":r=25:d=" + std::to_string(seconds) +
                               " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 250 "
                               "-keyint_min 250 -sc_threshold 0 " + path.string());
}

void stillAtRandomTimes(benchmark::State& state, const char* size, int seconds) {
  zel::test::TempDir dir;
  const auto clip = dir / "clip.mp4";
  if (!makeClip(clip, size, seconds)) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  zel::SetDocumentModel::VideoPreviewCandidate candidate;
  candidate.path = QString::fromStdString(clip.string());
  candidate.sourceOutSeconds = seconds - 1;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> at(0, seconds - 1.5);
  for (auto _ : state) {
    candidate.sourceSeconds = at(random);
    const zel::PreviewDecode got = zel::PreviewFrameDecoder::decode(candidate, {});
    if (!got.frame) {
      state.SkipWithError(got.error.toStdString().c_str());
      return;
    }
    benchmark::DoNotOptimize(got.frame->image.constBits());
  }
}

void BM_PreviewStill1080p(benchmark::State& state) {
  stillAtRandomTimes(state, "1920x1080", 600);
}
BENCHMARK(BM_PreviewStill1080p)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PreviewStill4K(benchmark::State& state) {
  stillAtRandomTimes(state, "3840x2160", 60);
}
BENCHMARK(BM_PreviewStill4K)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
