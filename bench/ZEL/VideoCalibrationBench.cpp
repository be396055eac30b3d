// The calibration media: a full build (900 frames encoded, the click file and
// both digests; aim under 10 s on one core) and the validation of a valid
// cache, which runs before every sync test (aim under 100 ms).
#include <benchmark/benchmark.h>

#include "ZEL/video/VideoCalibrationMedia.h"
#include "bench/ZEL/OffscreenApp.h"
#include "support/TestFolders.h"

namespace {

using Media = zel::VideoCalibrationMedia;

QString folderIn(const zel::test::TempDir& dir, const std::string& name) {
  return QString::fromStdString((dir / name).string());
}

void BM_CalibrationBuild(benchmark::State& state) {
  zel::bench::ensureApplication();  // text is drawn with the application's fonts
  zel::test::TempDir dir;
  int n = 0;
  for (auto _ : state) {
    if (!Media::prepare(folderIn(dir, "build" + std::to_string(n++))).ok())
      state.SkipWithError("build failed");
  }
}
BENCHMARK(BM_CalibrationBuild)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CalibrationValidate(benchmark::State& state) {
  zel::bench::ensureApplication();
  zel::test::TempDir dir;
  const QString folder = folderIn(dir, "cache");
  if (!Media::prepare(folder).ok()) state.SkipWithError("build failed");
  for (auto _ : state) benchmark::DoNotOptimize(Media::validatedMedia(folder + "/v1").ok());
}
BENCHMARK(BM_CalibrationValidate)->Unit(benchmark::kMillisecond);

}  // namespace
