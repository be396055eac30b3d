// The set's media work: a deep scan decodes every source of a set end to end
// (aim: within 1.2x of `ffmpeg -i <file> -f null -` on the same file, reported
// as multiples of real time beside it), a probe runs per located file, and
// the folder search walks up to 50,000 entries (aim: under 1 s). The set
// check: a quick check with probes of 500 clips over 200 sources (aim: under
// 2 s on one core) and a deep scan of 20 five-minute MP3s (aim: within 1.2x
// of `ffmpeg -f null` on the same files).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "ZEL/set/SetCheck.h"
#include "ZEL/set/SetMediaRepair.h"
#include "ZEL/set/SetMediaScan.h"
#include "support/ChildProcess.h"
#include "support/TestFolders.h"

namespace {

namespace fs = std::filesystem;
using Doc = zel::SetDocumentModel;

zel::test::TempDir& folder() {
  static zel::test::TempDir dir;
  return dir;
}

// Made once: a 5-minute VBR MP3 and a minute of 1080p H.264 at 30 fps.
fs::path media(const std::string& name) {
  const fs::path out = folder() / name;
  if (fs::exists(out)) return out;
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error",
                                   "-y",     "-f",       "lavfi",     "-i"};
  if (name.ends_with(".mp3")) {
    args.insert(args.end(),
                {"sine=frequency=440:duration=300", "-ac", "2", "-c:a", "libmp3lame", "-q:a", "2"});
  } else {
    args.insert(args.end(), {"testsrc2=size=1920x1080:rate=30:duration=60", "-c:v", "libx264",
                             "-preset", "veryfast", "-pix_fmt", "yuv420p"});
  }
  args.push_back(out.string());
  zel::test::runProcess(args);
  return out;
}

double ffmpegNullSeconds(const fs::path& file) {
  const auto start = std::chrono::steady_clock::now();
  zel::test::runProcess(
      {"ffmpeg", "-nostdin", "-loglevel", "error", "-i", file.string(), "-f", "null", "-"});
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void deepScan(benchmark::State& state, const std::string& name, Doc::Kind kind,
              double mediaSeconds) {
  const fs::path file = media(name);
  const Doc::Media source(QString::fromStdString(file.string()), "Bench", mediaSeconds, 0, kind);
  double scanned = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const zel::Done done = zel::SetMediaScan::scan(source, {}, {});
    scanned += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!done.ok()) state.SkipWithError(done.error().errorDescription().toStdString().c_str());
  }
  const double perScan = scanned / static_cast<double>(state.iterations());
  const double ffmpeg = ffmpegNullSeconds(file);
  state.counters["xRealTime"] = mediaSeconds / perScan;
  state.counters["ffmpegXRealTime"] = mediaSeconds / ffmpeg;
  state.counters["vsFfmpeg"] = perScan / ffmpeg;
}

void BM_DeepScanMp3FiveMinutes(benchmark::State& state) {
  deepScan(state, "five-minutes.mp3", Doc::Kind::audio, 300);
}
BENCHMARK(BM_DeepScanMp3FiveMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DeepScanH264OneMinute1080p(benchmark::State& state) {
  deepScan(state, "one-minute-1080p.mp4", Doc::Kind::video, 60);
}
BENCHMARK(BM_DeepScanH264OneMinute1080p)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ProbeFile(benchmark::State& state) {
  const fs::path file = media("five-minutes.mp3");
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
  const Doc::Media source(url.toLocalFile(), "Bench", 300, 0, Doc::Kind::audio);
  for (auto _ : state)
    benchmark::DoNotOptimize(zel::SetMediaRepair::sourceInfo(source, url, {}).ok());
}
BENCHMARK(BM_ProbeFile)->Unit(benchmark::kMicrosecond);

// 50,000 entries in 100 folders of 499 files each.
void BM_FolderSearchFiftyThousandEntries(benchmark::State& state) {
  const fs::path root = folder() / "crate";
  if (!fs::exists(root)) {
    for (int f = 0; f < 100; ++f) {
      const fs::path sub = root / ("folder " + std::to_string(f));
      fs::create_directories(sub);
      for (int i = 0; i < 499; ++i) std::ofstream(sub / ("track " + std::to_string(i) + ".wav"));
    }
  }
  Doc doc;
  doc.media = {Doc::Media("/gone/track 7.wav", "Gone", 1, 0, Doc::Kind::audio)};
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(root.string()));
  for (auto _ : state) {
    const auto result =
        zel::SetMediaRepair::searchFolder(doc, url, zel::SetMediaRepair::kSearchEntryLimit, {});
    if (!result.ok() || result.value().scannedEntries != 50000)
      state.SkipWithError("the walk did not finish");
  }
}
BENCHMARK(BM_FolderSearchFiftyThousandEntries)->Unit(benchmark::kMillisecond);

// `sources` copies of the named media, each a source of its own, and `clips`
// audio clips spread over them in turn.
Doc setOfCopies(const std::string& name, int sources, int clips) {
  Doc doc;
  const fs::path original = media(name);
  for (int i = 0; i < sources; ++i) {
    const fs::path copy = folder() / ("copy-" + std::to_string(i) + "-" + name);
    if (!fs::exists(copy)) fs::copy_file(original, copy);
    doc.media.append(
        Doc::Media(QString::fromStdString(copy.string()), "Copy", 300, 0, Doc::Kind::audio));
  }
  for (int i = 0; i < clips; ++i) {
    doc.clips.append(Doc::Clip(doc.media[i % sources].id, doc.lanes[0].id, i * 8.0, 0, 10));
  }
  return doc;
}

void runCheck(benchmark::State& state, const Doc& doc, bool deep) {
  zel::SetCheck::ProgressReporter reporter([](const zel::SetCheck::Progress&) {});
  for (auto _ : state) {
    const auto result = zel::SetCheck::run(doc, 2, deep, reporter, {});
    if (!result.ok()) state.SkipWithError("the check did not finish");
  }
}

void BM_QuickCheckWithProbes500Clips200Sources(benchmark::State& state) {
  runCheck(state, setOfCopies("five-minutes.mp3", 200, 500), false);
}
BENCHMARK(BM_QuickCheckWithProbes500Clips200Sources)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DeepScanTwentyFiveMinuteMp3s(benchmark::State& state) {
  const Doc doc = setOfCopies("five-minutes.mp3", 20, 20);
  const auto start = std::chrono::steady_clock::now();
  runCheck(state, doc, true);
  const double perCheck =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  double ffmpeg = 0;
  for (const Doc::Media& source : doc.media) ffmpeg += ffmpegNullSeconds(source.path.toStdString());
  state.counters["vsFfmpeg"] = perCheck / ffmpeg;
}
BENCHMARK(BM_DeepScanTwentyFiveMinuteMp3s)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
