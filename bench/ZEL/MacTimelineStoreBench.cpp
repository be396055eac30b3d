// The timeline store's GUI-thread paths on a set of 10,000 clips: one drag
// step (copy, dragged clip, compare; aim under 1 ms), one committed change
// (encode and queue the autosave; aim under 20 ms), and the run mirror per
// poll (aim under 20 µs). Media availability at 10,000 media: the file-level
// check off the GUI thread (aim under 200 ms) and the rebuild of the Repair
// Media rows on it (aim under 10 ms).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSettings>
#include <cstdlib>
#include <fstream>

#include "ZEL/AppRig.h"
#include "ZEL/set/MacSetMediaRepair.h"
#include "ZEL/timeline/MacTimelineStore.h"
#include "support/TestFolders.h"

namespace zel {

class MacTimelineStoreTestAccess {
 public:
  static void finishWrites(MacTimelineStore& store) { store.io_.drain(); }
};

}  // namespace zel

namespace {

using zel::MacSetDocument;

MacSetDocument largeDocument() {
  MacSetDocument document;
  for (int i = 0; i < 10000; ++i) {
    MacSetDocument::Media media(QStringLiteral("/music/track %1.wav").arg(i),
                                QStringLiteral("Track %1").arg(i), 240, 124,
                                MacSetDocument::Kind::audio);
    document.clips.append(
        MacSetDocument::Clip(media.id, document.lanes[i % 2].id, i * 8.0, 0, 240));
    document.media.append(media);
  }
  return document;
}

// A store holding the large set, with its own application and folders.
struct LargeStore {
  LargeStore() {
    store.updateDocument([](MacSetDocument& document) { document = largeDocument(); });
  }
  zel::test::TestFolders folders;
  int argc = 1;
  char name[16] = "zel_app_bench";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  zel::test::TempDir dir;
  QSettings settings{(dir / "ZEL.ini").c_str(), QSettings::IniFormat};
  zel::test::RecordingBridge bridge;
  zel::MacTimelineStore store{bridge, settings};
};

void BM_DragStep(benchmark::State& state) {
  LargeStore large;
  const MacSetDocument::Clip clip = large.store.document().clips[5000];
  large.store.beginGesture();
  double delta = 0;
  for (auto _ : state) large.store.dragClip(clip, 0, delta += 1, 0);
  large.store.commitGesture();
  zel::MacTimelineStoreTestAccess::finishWrites(large.store);
}
BENCHMARK(BM_DragStep)->Unit(benchmark::kMicrosecond);

void BM_CommittedChange(benchmark::State& state) {
  LargeStore large;
  int n = 0;
  for (auto _ : state) {
    large.store.setName(QString::number(++n));
    state.PauseTiming();
    zel::MacTimelineStoreTestAccess::finishWrites(large.store);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CommittedChange)->Unit(benchmark::kMillisecond);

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
  MacSetDocument document = largeDocument();
  for (qsizetype i = 0; i < document.media.size(); i += 10) {
    const std::filesystem::path file = dir / (std::to_string(i) + ".wav");
    std::ofstream(file) << "x";
    document.media[i].path = QString::fromStdString(file.string());
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(zel::MacSetMediaRepair::unavailableMedia(document, {}));
  }
}
BENCHMARK(BM_AvailabilityCheck)->Unit(benchmark::kMillisecond);

void BM_RebuildRepairRows(benchmark::State& state) {
  LargeStore large;
  QList<zel::MacSetMediaRepair::UnavailableMedia> unavailable;
  for (const MacSetDocument::Media& media : large.store.document().media) {
    unavailable.append({media.id, media.title, media.path, QStringLiteral("The source file is missing.")});
  }
  large.store.applyAvailability(unavailable);
  for (auto _ : state) large.store.rebuildRepairRows();
}
BENCHMARK(BM_RebuildRepairRows)->Unit(benchmark::kMillisecond);

}  // namespace
