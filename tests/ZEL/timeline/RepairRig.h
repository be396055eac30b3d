#pragma once

// The Repair Media side of the timeline store on the real bridge: three
// FFmpeg-made sources a test moves or deletes, panels answered through the
// store's chooser, and a wait for every job's hand-back.

#include <gtest/gtest.h>

#include "ZEL/set/CancellableUtilityTask.h"
#include "ZEL/set/MediaFixtures.h"
#include "ZEL/timeline/TimelineStoreRig.h"

namespace zel::test {

using Doc = SetDocumentModel;

inline const QString kMissing = QStringLiteral("The source file is missing.");
inline const QString kTooShort = QStringLiteral(
    "This source does not cover every existing clip trim. Choose the original or a longer source.");

inline QString text(const fs::path& path) {
  return QString::fromStdString(path.string());
}

// Every job has ended and its hand-back reached the store, also a job that
// a hand-back started (Apply's availability check).
inline void settle() {
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(utilityThreadPool().waitForDone(10000));
    QCoreApplication::processEvents();
  }
}

// Three 2-second tones "a.wav", "b.wav", "c.wav" at `old`; c's clip runs
// 3 seconds, so its file is too short for it.
struct Sources {
  TempDir dir;
  fs::path old = dir / "old";
  Doc document;

  Sources() {
    fs::create_directories(old);
    for (const char* name : {"a", "b", "c"}) {
      const fs::path file = old / (std::string(name) + ".wav");
      fs::copy_file(sharedMedia("tone.wav"), file);
      const QString id = QStringLiteral("M") + name;
      document.media.append(
          Doc::Media(text(file), QString::fromLatin1(name).toUpper(), 60, 0, Doc::Kind::audio, id));
      document.clips.append(
          Doc::Clip(id, document.lanes[0].id, 0, 0, std::string(name) == "c" ? 3.0 : 1.5));
    }
  }
  // Moves the three files into `folder` below the temporary folder.
  fs::path moveAll(const std::string& folder) {
    const fs::path into = dir / folder;
    fs::create_directories(into);
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) fs::rename(old / name, into / name);
    return into;
  }
};

struct RepairRig : RealStore {
  explicit RepairRig(const Doc& document) {
    store.updateDocument([&document](Doc& d) { d = document; });
    store.setPanelChooser([this](QFileDialog&) {
      ++panels;
      return answer;
    });
  }
  void open(std::optional<QString> mediaID = std::nullopt) {
    store.openMediaRepair(mediaID);
    settle();
  }
  // The chosen path answers the next panels.
  void choose(const fs::path& path) { answer = QStringList{text(path)}; }
  // Opens the sheet and lets a folder search propose replacements from `folder`.
  void searchIn(const fs::path& folder) {
    open();
    choose(folder);
    store.searchRepairFolder();
    settle();
  }
  QStringList rowMessages() const {
    QStringList out;
    for (const TimelineStore::MediaRepairRow& row : store.repairRows()) out << row.message;
    return out;
  }
  std::optional<QStringList> answer;
  int panels = 0;
};

}  // namespace zel::test
