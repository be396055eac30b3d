// The timeline store's GUI-thread paths on a set of 10,000 clips: one drag
// step (copy, dragged clip, compare; aim under 1 ms), one committed change
// (encode and queue the autosave; aim under 20 ms), and the run mirror per
// poll (aim under 20 µs). Media availability at 10,000 media: the file-level
// check off the GUI thread (aim under 200 ms) and the rebuild of the Repair
// Media rows on it (aim under 10 ms). Its file paths over the real bridge:
// opening and saving the same set (aim under 500 ms each, of which the GUI
// thread's share under 50 ms, reported as "guiMs"), and measuring 100 media
// files for an import.
#include <benchmark/benchmark.h>

#include <QSettings>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ZEL/AppRig.h"
#include "ZEL/set/CancellableUtilityTask.h"
#include "ZEL/set/SetMediaRepair.h"
#include "ZEL/timeline/TimelineStore.h"
#include "bench/ZEL/OffscreenApp.h"
#include "support/TestFolders.h"
#include "support/TestMedia.h"

namespace zel {

class TimelineStoreTestAccess {
 public:
  static void finishWrites(TimelineStore& store) { store.io_.drain(); }
};

}  // namespace zel

namespace {

using zel::SetDocumentModel;

SetDocumentModel largeDocument() {
  SetDocumentModel document;
  for (int i = 0; i < 10000; ++i) {
    SetDocumentModel::Media media(QStringLiteral("/music/track %1.wav").arg(i),
                                  QStringLiteral("Track %1").arg(i), 240, 124,
                                  SetDocumentModel::Kind::audio);
    document.clips.append(
        SetDocumentModel::Clip(media.id, document.lanes[i % 2].id, i * 8.0, 0, 240));
    document.media.append(media);
  }
  return document;
}

// A store holding the large set, with its own application and folders, over
// the recording fake or the real bridge on a virtual device.
struct LargeStore {
  explicit LargeStore(bool realBridge = false, bool large = true)
      : real(realBridge ? zel::test::realBridge(zel::test::steppedDevice(), backend) : nullptr) {
    if (large) store.updateDocument([](SetDocumentModel& document) { document = largeDocument(); });
  }
  zel::test::TestFolders folders;
  // Panels are widgets: the import's needs a GUI application.
  bool application = (zel::bench::ensureApplication(), true);
  zel::test::TempDir dir;
  QSettings settings{(dir / "ZEL.ini").c_str(), QSettings::IniFormat};
  zel::test::RecordingBridge bridge;
  zel::platform::VirtualAudioBackend* backend = nullptr;
  std::unique_ptr<zel::DesktopEngineModelBridge> real;
  zel::TimelineStore store{real ? static_cast<zel::EngineModelBridge&>(*real) : bridge, settings};
};

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `call` on the GUI thread, then lets `io` finish and hands its result
// back. Returns the GUI thread's share; `total` gets the whole time.
template <typename Call>
double timedFileJob(zel::TimelineStore& store, Call call, double& total) {
  const Clock::time_point start = Clock::now();
  call();
  double gui = secondsSince(start);
  zel::TimelineStoreTestAccess::finishWrites(store);
  const Clock::time_point back = Clock::now();
  QCoreApplication::processEvents();
  gui += secondsSince(back);
  total = secondsSince(start);
  return gui;
}

void reportFileJob(benchmark::State& state, double guiSeconds) {
  state.counters["guiMs"] =
      benchmark::Counter(guiSeconds * 1000.0 / static_cast<double>(state.iterations()));
}

void BM_SaveSet10000Clips(benchmark::State& state) {
  LargeStore large(true);
  const std::string file = (large.dir / "Large.rodudiv").string();
  double gui = 0;
  for (auto _ : state) {
    double total = 0;
    gui += timedFileJob(
        large.store, [&] { large.store.saveSet(QString::fromStdString(file)); }, total);
    state.SetIterationTime(total);
  }
  if (!large.store.status().startsWith("Saved")) state.SkipWithError("the set was not saved");
  reportFileJob(state, gui);
}
BENCHMARK(BM_SaveSet10000Clips)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenSet10000Clips(benchmark::State& state) {
  LargeStore large(true);
  const QString file = QString::fromStdString((large.dir / "Large.rodudiv").string());
  large.store.saveSet(file);
  zel::TimelineStoreTestAccess::finishWrites(large.store);
  QCoreApplication::processEvents();
  double gui = 0;
  for (auto _ : state) {
    double total = 0;
    gui += timedFileJob(
        large.store, [&] { large.store.openSetFile(file, false); }, total);
    state.SetIterationTime(total);
    state.PauseTiming();
    zel::TimelineStoreTestAccess::finishWrites(large.store);  // the autosave after the open
    state.ResumeTiming();
  }
  if (large.store.document().clips.size() != 10000) state.SkipWithError("the set did not open");
  reportFileJob(state, gui);
}
BENCHMARK(BM_OpenSet10000Clips)->UseManualTime()->Unit(benchmark::kMillisecond);

// 100 one-second MP3 files chosen in the panel, each measured on the worker.
void BM_MeasureImport100Files(benchmark::State& state) {
  LargeStore store(true, false);
  QStringList files;
  for (int i = 0; i < 100; ++i) {
    const std::filesystem::path file = store.dir / ("tone" + std::to_string(i) + ".mp3");
    if (i == 0 && !zel::test::makeSineFile(file, 1.0)) {
      state.SkipWithError("ffmpeg could not make test media");
      return;
    }
    if (i > 0) std::filesystem::copy_file(store.dir / "tone0.mp3", file);
    files.append(QString::fromStdString(file.string()));
  }
  store.store.setPanelChooser([&files](QFileDialog&) { return std::optional(files); });
  for (auto _ : state) {
    store.store.addMediaFiles(false);
    zel::utilityThreadPool().waitForDone();
    QCoreApplication::processEvents();
    state.PauseTiming();
    if (store.store.document().clips.size() != 100) state.SkipWithError("the files were not added");
    zel::TimelineStoreTestAccess::finishWrites(store.store);
    store.store.undo();
    zel::TimelineStoreTestAccess::finishWrites(store.store);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MeasureImport100Files)->Unit(benchmark::kMillisecond);

void BM_DragStep(benchmark::State& state) {
  LargeStore large;
  const SetDocumentModel::Clip clip = large.store.document().clips[5000];
  large.store.beginGesture();
  double delta = 0;
  for (auto _ : state) large.store.dragClip(clip, 0, delta += 1, 0);
  large.store.commitGesture();
  zel::TimelineStoreTestAccess::finishWrites(large.store);
}
BENCHMARK(BM_DragStep)->Unit(benchmark::kMicrosecond);

void BM_CommittedChange(benchmark::State& state) {
  LargeStore large;
  int n = 0;
  for (auto _ : state) {
    large.store.setName(QString::number(++n));
    state.PauseTiming();
    zel::TimelineStoreTestAccess::finishWrites(large.store);
    state.ResumeTiming();
  }
}
// The autosave itself runs on the files queue between iterations; a fixed
// count keeps that untimed wait short.
BENCHMARK(BM_CommittedChange)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_RunMirrorPerPoll(benchmark::State& state) {
  LargeStore large;
  large.bridge.run = {.active = true, .playing = true, .hasVideo = true, .videoLaneIds = {"V"}};
  double position = 0;
  for (auto _ : state) {
    large.bridge.run.position = position += 1.0 / 60.0;
    large.store.refreshNativeRun();
  }
}
BENCHMARK(BM_RunMirrorPerPoll)->Unit(benchmark::kMicrosecond);

// Every tenth source exists; the rest are missing.
void BM_AvailabilityCheck(benchmark::State& state) {
  zel::test::TempDir dir;
  SetDocumentModel document = largeDocument();
  for (qsizetype i = 0; i < document.media.size(); i += 10) {
    const std::filesystem::path file = dir / (std::to_string(i) + ".wav");
    std::ofstream(file) << "x";
    document.media[i].path = QString::fromStdString(file.string());
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(zel::SetMediaRepair::unavailableMedia(document, {}));
  }
}
BENCHMARK(BM_AvailabilityCheck)->Unit(benchmark::kMillisecond);

void BM_RebuildRepairRows(benchmark::State& state) {
  LargeStore large;
  QList<zel::SetMediaRepair::UnavailableMedia> unavailable;
  for (const SetDocumentModel::Media& media : large.store.document().media) {
    unavailable.append(
        {media.id, media.title, media.path, QStringLiteral("The source file is missing.")});
  }
  large.store.applyAvailability(unavailable);
  for (auto _ : state) large.store.rebuildRepairRows();
}
BENCHMARK(BM_RebuildRepairRows)->Unit(benchmark::kMillisecond);

}  // namespace
