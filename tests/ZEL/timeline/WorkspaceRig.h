#pragma once

// A timeline workspace over the engine model and its store, on the recording
// fake or the real bridge; the preview's calls are recorded.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <filesystem>
#include <string>
#include <vector>

#include "ZEL/set/CancellableUtilityTask.h"
#include "ZEL/timeline/TimelineStoreRig.h"
#include "ZEL/timeline/TimelineWorkspace.h"

namespace zel::test {

template <typename T = QAbstractButton>
T* named(const QWidget& root, const QString& name) {
  for (T* child : root.findChildren<T*>()) {
    if (child->accessibleName() == name) return child;
  }
  return nullptr;
}

inline bool shownIn(const QWidget* widget, const QWidget& root) {
  return widget != nullptr && widget->isVisibleTo(&root);
}

template <typename App>
struct WorkspaceRig {
  WorkspaceRig() {
    recordServices();
    discardUnsavedEdits(store);
  }

  void recordServices() {
    auto& services = workspace.services();
    services.requestPreview = [this](const SetDocumentModel&, double seconds) {
      record("preview " + std::to_string(seconds));
    };
    services.resetPreview = [this] { record("reset preview"); };
  }
  // Adds `file` to the set as the store's import panel would, and waits for it.
  void importFile(const std::filesystem::path& file, bool video) {
    const QStringList files{QString::fromStdString(file.string())};
    store.setPanelChooser([files](QFileDialog&) { return std::optional(files); });
    store.addMediaFiles(video);
    utilityThreadPool().waitForDone();
    QCoreApplication::processEvents();
  }
  void record(const std::string& call) { calls.push_back(call); }
  bool called(const std::string& call) const {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  DataHome data;
  App app;
  TimelineStore& store = app.engine->timeline();
  TimelineWorkspace workspace{*app.engine, store, app.engine->videoOutput()};
  std::vector<std::string> calls;
};

}  // namespace zel::test
