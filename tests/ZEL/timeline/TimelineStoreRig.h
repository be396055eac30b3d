#pragma once

// A timeline store over the recording fake or the real bridge on the virtual
// device, with the user's data folder and settings in temporary folders.

#include <QCoreApplication>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "ZEL/AppRig.h"
#include "ZEL/timeline/TimelineStore.h"

namespace zel {

// Reaches state that later parts of the store set, and waits for its writes.
class TimelineStoreTestAccess {
 public:
  static void setCalibrationSession(TimelineStore& store, bool on) {
    store.assign(store.calibrationSession_, on, &TimelineStore::calibrationSessionChanged);
  }
  // Every queued write has run and its hand-back reached the store.
  static void finishWrites(TimelineStore& store) {
    store.io_.drain();
    QCoreApplication::processEvents();
  }
  // Stand for the Check Set and Repair Media jobs, which raise these flags.
  static void setSetCheckVisible(TimelineStore& store, bool on) {
    store.assign(store.setCheckVisible_, on, &TimelineStore::setCheckVisibleChanged);
  }
  static void setMediaRepairVisible(TimelineStore& store, bool on) {
    store.assign(store.mediaRepairVisible_, on, &TimelineStore::mediaRepairVisibleChanged);
  }
  static void revealClip(TimelineStore& store) {
    store.assign(store.setCheckClipReveal_, store.setCheckClipReveal_ + 1,
                 &TimelineStore::setCheckClipRevealChanged);
  }
  static void setMissingMedia(TimelineStore& store, const QSet<QString>& ids) {
    store.assign(store.missingMedia_, ids, &TimelineStore::missingMediaChanged);
  }
  static QWidget* editorWindow(const TimelineStore& store) { return store.editorWindow_; }
  static qint64 revision(const TimelineStore& store) { return store.revision_; }
  static void setCheckProgress(TimelineStore& store, const SetCheck::Progress& progress) {
    store.assign(store.setCheckProgress_, std::optional(progress),
                 &TimelineStore::setCheckProgressChanged);
  }
  static platform::SerialQueue& io(TimelineStore& store) { return store.io_; }
};

}  // namespace zel

namespace zel::test {

// One of the user's XDG folders in a temporary folder for one test.
class XdgHome {
 public:
  explicit XdgHome(const char* variable) : variable_(variable) {
    if (const char* old = std::getenv(variable)) old_ = old;
    setenv(variable, dir_.path().c_str(), 1);
  }
  ~XdgHome() { setenv(variable_, old_.c_str(), 1); }
  XdgHome(const XdgHome&) = delete;
  XdgHome& operator=(const XdgHome&) = delete;
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  const char* variable_;
  std::string old_;
};

struct DataHome : XdgHome {
  DataHome() : XdgHome("XDG_DATA_HOME") {}
  std::filesystem::path nativeSets() const { return path() / "ZEL" / "NativeSets"; }
};

inline std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A set with one audio clip of a 60-second source at 120 BPM, at beat 8.
inline SetDocumentModel documentWithClip() {
  SetDocumentModel document;
  SetDocumentModel::Media media(QStringLiteral("/music/a.wav"), QStringLiteral("A"), 60, 120,
                                SetDocumentModel::Kind::audio);
  document.clips = {SetDocumentModel::Clip(media.id, document.lanes[0].id, 8, 0, 30)};
  document.media = {media};
  return document;
}

// Open and New answer "Discard" in place of the user, as they acted before
// they asked; tests of the question set their own answer.
inline void discardUnsavedEdits(TimelineStore& store) {
  store.setUnsavedQuestion([](const QString&) { return TimelineStore::UnsavedChoice::Discard; });
}

struct FakeStore : AppRigBase {
  FakeStore() { discardUnsavedEdits(store); }
  DataHome data;
  RecordingBridge bridge;
  TimelineStore store{bridge, settings};
  void finishWrites() { TimelineStoreTestAccess::finishWrites(store); }
};

struct RealStore : AppRigBase {
  explicit RealStore(platform::VirtualAudioConfig config = steppedDevice())
      : bridge(realBridge(config, backend)) {
    discardUnsavedEdits(store);
  }
  DataHome data;
  platform::VirtualAudioBackend* backend = nullptr;
  std::unique_ptr<DesktopEngineModelBridge> bridge;
  TimelineStore store{*bridge, settings};
  void finishWrites() { TimelineStoreTestAccess::finishWrites(store); }
  // What the engine makes of the store's document.
  std::string canonicalText() {
    QByteArray bytes;
    EXPECT_TRUE(store.encodeDocument(bytes));
    return bridge->canonicalNativeSetText(bytes.toStdString(), {}, nullptr).value_or("");
  }
  std::filesystem::path autosaveFile() const {
    return data.nativeSets() / (store.document().id.toStdString() + ".rodudiv");
  }
};

}  // namespace zel::test
