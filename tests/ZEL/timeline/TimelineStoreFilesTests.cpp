#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>

#include "ZEL/App.h"
#include "ZEL/timeline/TimelineStoreRig.h"

namespace zel::test {
namespace {

using Access = TimelineStoreTestAccess;

// Writes `document` in the store's own JSON form.
void writeSet(const std::filesystem::path& path, const SetDocumentModel& document) {
  std::string text;
  ASSERT_TRUE(document.writeJson(text));
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

SetDocumentModel namedSet(const QString& name, const QString& id = SetDocumentModel::newId()) {
  SetDocumentModel document = documentWithClip();
  document.name = name;
  document.id = id;
  return document;
}

// Answers every panel with `answer` and counts the panels.
struct Chooser {
  explicit Chooser(TimelineStore& store, std::optional<QStringList> answer = std::nullopt)
      : answer(answer) {
    store.setPanelChooser([this](QFileDialog& panel) {
      ++panels;
      const auto* message = panel.findChild<QLabel*>(QStringLiteral("panelMessage"));
      lastMessage = message ? message->text() : QString();
      lastMode = panel.acceptMode();
      return this->answer;
    });
  }
  std::optional<QStringList> answer;
  int panels = 0;
  QString lastMessage;
  QFileDialog::AcceptMode lastMode = QFileDialog::AcceptOpen;
};

QString text(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// Shows the editor window and asks the store for its Open panel, which
// attaches to the window.
QFileDialog* openPanelOf(TimelineStore& store, QMainWindow& editor) {
  editor.show();
  store.editorShown(&editor);
  QApplication::setActiveWindow(&editor);
  store.openSet(false);
  return editor.findChild<QFileDialog*>();
}

TEST(TimelineStoreFiles, OpenFollowsTheSizeLimitAndTheEnginesReader) {
  RealStore rig;
  TempDir dir;
  const SetDocumentModel good = namedSet(QStringLiteral("Good"));
  std::string body;
  ASSERT_TRUE(good.writeJson(body));
  const auto padded = [&body](size_t size) { return body + std::string(size - body.size(), ' '); };
  std::ofstream(dir / "limit.rodudiv", std::ios::binary) << padded(16777216);
  std::ofstream(dir / "over.rodudiv", std::ios::binary) << padded(16777217);
  std::ofstream(dir / "broken.rodudiv", std::ios::binary) << "{\"format\": \"RODUDIV\"";
  std::string refusal;
  ASSERT_FALSE(rig.bridge->loadNativeSetFile((dir / "broken.rodudiv").string(), &refusal));
  struct Case {
    const char* file;
    QString status;
  };
  const Case cases[] = {
      {"limit.rodudiv", QStringLiteral("Opened limit.rodudiv.")},
      {"over.rodudiv", QStringLiteral("Could not open set: Set document is too large.")},
      {"missing.rodudiv", QStringLiteral("Could not open set: No such file or directory")},
      {"broken.rodudiv", QStringLiteral("Could not open set: ") + QString::fromStdString(refusal)},
  };
  for (const Case& c : cases) {
    const SetDocumentModel before = rig.store.document();
    rig.store.openSetFile(text(dir / c.file), false);
    EXPECT_TRUE(rig.store.busy());
    rig.finishWrites();
    EXPECT_FALSE(rig.store.busy()) << c.file;
    EXPECT_EQ(rig.store.status(), c.status) << c.file;
    if (c.status.startsWith(QStringLiteral("Opened"))) {
      EXPECT_EQ(rig.store.document().name, QStringLiteral("Good"));
      EXPECT_EQ(rig.store.fileURL(), QUrl::fromLocalFile(text(dir / c.file)));
    } else {
      EXPECT_EQ(rig.store.document(), before) << c.file;
    }
  }
}

TEST(TimelineStoreFiles, AnOpenedSetReplacesTheStoreAndIsAutosaved) {
  RealStore rig;
  TempDir dir;
  rig.store.setName(QStringLiteral("Edited"));
  rig.store.setCursor(100, 0);
  rig.store.beginGesture();
  const SetDocumentModel opened = namedSet(QStringLiteral("Bundle"));
  writeSet(dir / "Live" / "Set.rodudiv", opened);
  const QUuid session = rig.store.documentSession();
  Chooser chooser(rig.store, QStringList{text(dir / "Live")});
  rig.store.openSet(false);  // the edits are discarded when asked
  rig.finishWrites();
  rig.finishWrites();
  EXPECT_EQ(chooser.lastMessage,
            QStringLiteral("Open a ZEL set document, or select a portable bundle folder "
                           "to grant access to its media."));
  EXPECT_EQ(rig.store.status(), QStringLiteral("Opened Set.rodudiv."));
  EXPECT_EQ(rig.store.document().id, opened.id);
  EXPECT_EQ(rig.store.document().media[0].path, QStringLiteral("/music/a.wav"));
  EXPECT_FALSE(rig.store.canUndo() || rig.store.canRedo() || rig.store.gestureExtentBeats());
  EXPECT_EQ(rig.store.cursorBeat(), 0);
  EXPECT_EQ(rig.store.selectedLane(), opened.lanes[0].id);
  EXPECT_NE(rig.store.documentSession(), session);
  EXPECT_EQ(rig.store.grantedPaths(), QStringList{text(dir / "Live")});
  EXPECT_EQ(rig.settings.value("zel.lastNativeSet").toString(), opened.id);
  EXPECT_EQ(readWholeFile(rig.autosaveFile()), rig.canonicalText());
}

// Open and New ask before they drop unsaved edits: Cancel keeps the set as it
// is, Discard goes on, Save writes the edits to the set's file first. A set
// with nothing unsaved is not asked about.
TEST(TimelineStoreFiles, OpenAndNewAskBeforeDroppingUnsavedEdits) {
  using Choice = TimelineStore::UnsavedChoice;
  struct Case {
    const char* what;
    Choice answer;
    bool newSet;
    bool proceeds;
    bool saved;
  };
  const Case cases[] = {
      {"Open, Cancel", Choice::Cancel, false, false, false},
      {"Open, Discard", Choice::Discard, false, true, false},
      {"Open, Save", Choice::Save, false, true, true},
      {"New, Cancel", Choice::Cancel, true, false, false},
      {"New, Save", Choice::Save, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealStore rig;
    TempDir dir;
    writeSet(dir / "Mine.rodudiv", namedSet(QStringLiteral("Mine")));
    writeSet(dir / "Other.rodudiv", namedSet(QStringLiteral("Other")));
    rig.store.openSetFile(text(dir / "Mine.rodudiv"), false);
    rig.finishWrites();
    std::vector<QString> asked;
    rig.store.setUnsavedQuestion([&](const QString& name) {
      asked.push_back(name);
      return c.answer;
    });
    Chooser chooser(rig.store, QStringList{text(dir / "Other.rodudiv")});
    if (c.newSet)
      rig.store.newSet();
    else
      rig.store.openSet(false);
    EXPECT_TRUE(asked.empty()) << "nothing unsaved yet";
    rig.finishWrites();
    rig.store.openSetFile(text(dir / "Mine.rodudiv"), false);
    rig.finishWrites();

    rig.store.setName(QStringLiteral("Mine, edited"));
    ASSERT_TRUE(rig.store.hasUnsavedEdits());
    if (c.newSet)
      rig.store.newSet();
    else
      rig.store.openSet(false);
    rig.finishWrites();
    rig.finishWrites();
    EXPECT_EQ(asked, std::vector<QString>{QStringLiteral("Mine, edited")});
    const QString expected =
        !c.proceeds ? QStringLiteral("Mine, edited")
                    : (c.newSet ? QStringLiteral("Untitled Set") : QStringLiteral("Other"));
    EXPECT_EQ(rig.store.document().name, expected);
    EXPECT_EQ(rig.store.canUndo(), !c.proceeds) << "the edit stays undoable when kept";
    EXPECT_EQ(readWholeFile(dir / "Mine.rodudiv").find("Mine, edited") != std::string::npos,
              c.saved);
    EXPECT_EQ(rig.store.hasUnsavedEdits(), !c.proceeds);
  }
}

// The real panel: Open on a bundle folder opens its set; on any other folder
// it steps inside, as a file panel does.
TEST(TimelineStoreFiles, TheOpenPanelTakesABundleFolder) {
  RealStore rig;
  TempDir dir;
  const SetDocumentModel opened = namedSet(QStringLiteral("Bundle"));
  writeSet(dir / "Live" / "Set.rodudiv", opened);
  std::filesystem::create_directories(dir / "Plain");
  QMainWindow editor;
  QFileDialog* panel = openPanelOf(rig.store, editor);
  ASSERT_NE(panel, nullptr);
  auto* typed = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(typed, nullptr);
  // As a user does: types the folder's name and presses Open.
  const auto chooseAndOpen = [&](const char* name) {
    panel->setDirectory(text(dir.path()));
    typed->setText(QString::fromUtf8(name));
    QMetaObject::invokeMethod(panel, "accept");
    QCoreApplication::processEvents();
  };
  chooseAndOpen("Plain");
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->directory().absolutePath(), text(dir / "Plain"));
  chooseAndOpen("Live");
  rig.finishWrites();
  rig.finishWrites();
  EXPECT_EQ(rig.store.status(), QStringLiteral("Opened Set.rodudiv."))
      << rig.store.status().toStdString();
  EXPECT_EQ(rig.store.document().id, opened.id);
}

TEST(TimelineStoreFiles, RestoreOpensTheLastAutosaveOnceAndOnlyForAPlainId) {
  struct Case {
    QString id;
    bool restores;
  };
  const Case cases[] = {{QString(128, QLatin1Char('a')), true},
                        {QString(129, QLatin1Char('a')), false},
                        {QStringLiteral("a/b"), false},
                        {QStringLiteral("a.b"), false},
                        {QString(), false}};
  for (const Case& c : cases) {
    RealStore rig;
    if (!c.id.isEmpty()) {
      writeSet(rig.data.nativeSets() / (c.id.toStdString() + ".rodudiv"),
               namedSet(QStringLiteral("Last"), c.id));
    }
    rig.settings.setValue("zel.lastNativeSet", c.id);
    const QString status = rig.store.status();
    rig.store.restoreLastAutosavedSet();
    rig.finishWrites();
    EXPECT_EQ(rig.store.status(),
              c.restores ? QStringLiteral("Restored the last autosaved set.") : status)
        << c.id.size();
    EXPECT_EQ(rig.store.document().name == QStringLiteral("Last"), c.restores);
    EXPECT_TRUE(rig.store.fileURL().isEmpty());
    rig.store.setName(QStringLiteral("Changed"));
    rig.store.restoreLastAutosavedSet();  // once per store
    rig.finishWrites();
    EXPECT_EQ(rig.store.document().name, QStringLiteral("Changed"));
  }
}

TEST(TimelineStoreFiles, AnAutosavedSetHasNoFileSoSaveAsks) {
  RealStore rig;
  TempDir dir;
  const SetDocumentModel autosaved = namedSet(QStringLiteral("Auto"));
  writeSet(rig.data.nativeSets() / (autosaved.id.toStdString() + ".rodudiv"), autosaved);
  Chooser chooser(rig.store, QStringList{text(rig.data.nativeSets() /
                                              (autosaved.id.toStdString() + ".rodudiv"))});
  rig.store.openSet(true);
  rig.finishWrites();
  EXPECT_EQ(rig.store.status(), QStringLiteral("Restored the last autosaved set."));
  EXPECT_TRUE(rig.store.fileURL().isEmpty());

  chooser.answer = QStringList{text(dir / "Named.rodudiv")};
  rig.store.save(false);
  EXPECT_EQ(chooser.panels, 2);
  EXPECT_EQ(chooser.lastMode, QFileDialog::AcceptSave);
  rig.finishWrites();
  EXPECT_EQ(rig.store.status(), QStringLiteral("Saved Named.rodudiv."));
  EXPECT_EQ(rig.store.fileURL(), QUrl::fromLocalFile(text(dir / "Named.rodudiv")));
  rig.store.save(false);  // now straight to the file
  EXPECT_EQ(chooser.panels, 2);
}

TEST(TimelineStoreFiles, SaveWritesTheStoresJsonWithMediaBesideTheFileMadeRelative) {
  RealStore rig;
  TempDir dir;
  rig.store.updateDocument([&dir](SetDocumentModel& document) {
    document = documentWithClip();
    document.media[0].path = text(dir / "media" / "a.wav");
  });
  std::filesystem::create_directories(dir / "media");
  std::ofstream(dir / "media" / "a.wav") << "x";
  const SetDocumentModel kept = rig.store.document();
  rig.store.saveSet(text(dir / "Set.rodudiv"));
  EXPECT_TRUE(rig.store.busy());
  rig.finishWrites();
  EXPECT_EQ(rig.store.status(), QStringLiteral("Saved Set.rodudiv."));
  SetDocumentModel saved;
  ASSERT_TRUE(SetDocumentModel::readJson(readWholeFile(dir / "Set.rodudiv"), saved));
  EXPECT_EQ(saved.media[0].path, QStringLiteral("media/a.wav"));
  EXPECT_EQ(rig.store.document(), kept);  // the store keeps absolute paths
  EXPECT_TRUE(rig.bridge->loadNativeSetFile((dir / "Set.rodudiv").string(), nullptr));

  struct Case {
    std::function<void(SetDocumentModel&)> change;
    std::filesystem::path target;
    QString status;
  };
  std::string refusal;
  SetDocumentModel badId = kept;
  badId.id = QStringLiteral("../x");
  std::string badText;
  ASSERT_TRUE(badId.writeJson(badText));
  ASSERT_FALSE(rig.bridge->canonicalNativeSetText(badText, {}, &refusal));
  const Case cases[] = {
      {[](SetDocumentModel& d) { d.id = QStringLiteral("../x"); }, dir / "Bad.rodudiv",
       QStringLiteral("Save failed: ") + QString::fromStdString(refusal)},
      {[](SetDocumentModel&) {}, dir / "no folder" / "Set.rodudiv", QString()},
  };
  for (const Case& c : cases) {
    rig.store.updateDocument(c.change);
    rig.store.saveSet(text(c.target));
    rig.finishWrites();
    if (c.status.isEmpty()) {
      EXPECT_TRUE(rig.store.status().startsWith(QStringLiteral("Save failed: ")))
          << rig.store.status().toStdString();
    } else {
      EXPECT_EQ(rig.store.status(), c.status);
    }
    EXPECT_FALSE(std::filesystem::exists(c.target));
    EXPECT_EQ(rig.store.fileURL(), QUrl::fromLocalFile(text(dir / "Set.rodudiv")));
  }
}

// Lowers the process's file-size limit for one test. With SIGXFSZ ignored,
// as the program ignores it, a write past the limit fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    App::prepareProcess();
    getrlimit(RLIMIT_FSIZE, &before_);
    const rlimit lowered{bytes, before_.rlim_max};
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &before_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
};

// A set smaller than a buffered writer's buffer used to come out empty and
// be reported as saved.
TEST(TimelineStoreFiles, AWriteThatFailsKeepsTheOldSetAndGivesTheSystemsReason) {
  RealStore rig;
  TempDir dir;
  rig.store.setName(QStringLiteral("Good"));
  rig.store.saveSet(text(dir / "Set.rodudiv"));
  rig.finishWrites();
  ASSERT_EQ(rig.store.status(), QStringLiteral("Saved Set.rodudiv."));
  const std::string autosaved = readWholeFile(rig.autosaveFile());
  const std::string saved = readWholeFile(dir / "Set.rodudiv");
  {
    const FileSizeLimit limit(std::min(autosaved.size(), saved.size()) / 2);
    rig.store.setName(QStringLiteral("Good, longer"));
    rig.finishWrites();
    EXPECT_EQ(rig.store.status(), QStringLiteral("Autosave failed: File too large"));
    rig.store.saveSet(text(dir / "Set.rodudiv"));
    rig.finishWrites();
    EXPECT_EQ(rig.store.status(), QStringLiteral("Save failed: File too large"));
  }
  EXPECT_EQ(readWholeFile(rig.autosaveFile()), autosaved);
  EXPECT_EQ(readWholeFile(dir / "Set.rodudiv"), saved);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(TimelineStoreFiles, DuringARunSaveProceedsAndOpenNewDuplicateDoNothing) {
  FakeStore rig;
  TempDir dir;
  Chooser chooser(rig.store, QStringList{text(dir / "Set.rodudiv")});
  rig.bridge.run.active = true;
  rig.store.refreshNativeRun();
  const SetDocumentModel before = rig.store.document();
  rig.store.openSet(false);
  rig.store.openSetFile(text(dir / "Set.rodudiv"), false);
  rig.store.newSet();
  rig.store.duplicateSet();
  rig.store.grantMediaFolderAccess();
  EXPECT_EQ(chooser.panels, 0);
  EXPECT_EQ(rig.store.document(), before);
  rig.store.save(true);
  rig.finishWrites();
  EXPECT_EQ(chooser.panels, 1);
  EXPECT_EQ(rig.store.status(), QStringLiteral("Saved Set.rodudiv."));
}

TEST(TimelineStoreFiles, NewAndDuplicateAutosaveTheOldSetFirst) {
  RealStore rig;
  rig.store.setName(QStringLiteral("First"));
  rig.finishWrites();
  const std::filesystem::path first = rig.autosaveFile();
  const QString status = rig.store.status();
  rig.store.setSelection(QStringLiteral("c"));
  rig.store.duplicateSet();
  rig.finishWrites();
  EXPECT_EQ(rig.store.document().name, QStringLiteral("First Copy"));
  EXPECT_EQ(rig.store.document().id.size(), 36);
  EXPECT_EQ(rig.store.status(), status);
  EXPECT_EQ(rig.store.selection(), QStringLiteral("c"));
  EXPECT_FALSE(rig.store.canUndo());
  EXPECT_TRUE(std::filesystem::exists(first));
  EXPECT_EQ(readWholeFile(rig.autosaveFile()), rig.canonicalText());

  rig.store.setName(QStringLiteral("Copy edited"));
  const std::filesystem::path copy = rig.autosaveFile();
  const QUuid session = rig.store.documentSession();
  rig.store.newSet();
  rig.finishWrites();
  EXPECT_NE(readWholeFile(copy).find("Copy edited"), std::string::npos);
  EXPECT_EQ(rig.store.document().name, QStringLiteral("Untitled Set"));
  EXPECT_EQ(
      rig.store.status(),
      QStringLiteral("New set. Changes autosave locally; Save As creates a named .rodudiv file."));
  EXPECT_EQ(rig.store.selectedLane(), rig.store.document().lanes[0].id);
  EXPECT_FALSE(rig.store.selection());
  EXPECT_NE(rig.store.documentSession(), session);
  EXPECT_EQ(rig.settings.value("zel.lastNativeSet").toString(), rig.store.document().id);
  EXPECT_TRUE(std::filesystem::exists(rig.autosaveFile()));
}

TEST(TimelineStoreFiles, GrantsAreKeptOnceAndMalformedEntriesAreSkipped) {
  TempDir dir;
  std::filesystem::create_directories(dir / "music");
  {
    FakeStore rig;
    rig.settings.setValue(
        "zel.nativeSetMediaBookmarks",
        QVariantMap{{"/gone", "/gone"}, {"/bad", 42}, {text(dir / "music"), text(dir / "music")}});
    Chooser chooser(rig.store, QStringList{text(dir.path())});
    rig.store.grantMediaFolderAccess();
    rig.store.grantMediaFolderAccess();
    EXPECT_EQ(chooser.lastMessage,
              QStringLiteral("Grant ZEL access to a folder containing this set's media. Use "
                             "Relink when the file itself has moved."));
    EXPECT_EQ(rig.store.grantedPaths(), QStringList{text(dir.path())});
    const QVariantMap stored = rig.settings.value("zel.nativeSetMediaBookmarks").toMap();
    EXPECT_EQ(stored.keys(), (QStringList{"/gone", text(dir.path()), text(dir / "music")}));

    RecordingBridge bridge;
    TimelineStore next(bridge, rig.settings);
    next.restoreLastAutosavedSet();
    Access::finishWrites(next);
    EXPECT_EQ(next.grantedPaths(), (QStringList{text(dir.path()), text(dir / "music")}));
  }
}

TEST(TimelineStoreFiles, PanelsAttachToAVisibleEditorWindowWithoutADialog) {
  FakeStore rig;
  QMainWindow editor;
  QFileDialog* panel = openPanelOf(rig.store, editor);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
  panel->reject();
  QCoreApplication::processEvents();

  QDialog sheet(&editor);
  sheet.show();
  rig.store.openSet(false);
  auto* onSheet = sheet.findChild<QFileDialog*>();
  ASSERT_NE(onSheet, nullptr);
  onSheet->reject();
  QFileDialog other(&editor);
  other.setOption(QFileDialog::DontUseNativeDialog);
  other.show();
  sheet.hide();
  rig.store.grantMediaFolderAccess();
  auto* freePanel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
  ASSERT_NE(freePanel, nullptr);
  EXPECT_EQ(freePanel->parentWidget(), nullptr);
  EXPECT_EQ(freePanel->windowModality(), Qt::ApplicationModal);
  freePanel->reject();
}

TEST(TimelineStoreFiles, TheRealPanelOpensTheChosenSet) {
  RealStore rig;
  TempDir dir;
  writeSet(dir / "Chosen.rodudiv", namedSet(QStringLiteral("Chosen")));
  rig.store.openSet(false);
  auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
  panel->setDirectory(text(dir.path()));
  panel->selectFile(QStringLiteral("Chosen.rodudiv"));
  static_cast<QDialog*>(panel)->accept();  // the panel's Open button
  rig.finishWrites();
  EXPECT_EQ(rig.store.status(), QStringLiteral("Opened Chosen.rodudiv."));
  EXPECT_EQ(rig.store.document().name, QStringLiteral("Chosen"));
}

}  // namespace
}  // namespace zel::test
