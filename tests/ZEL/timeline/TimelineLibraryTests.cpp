// The library pane over the engine model, its store and the real bridge,
// filled by importing rekordbox XML collections.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <memory>

#include "ZEL/set/CancellableUtilityTask.h"
#include "ZEL/set/MediaFixtures.h"
#include "ZEL/timeline/LibraryBrowserAccess.h"
#include "ZEL/timeline/LibraryCollectionXml.h"
#include "ZEL/timeline/TimelineLibrary.h"
#include "ZEL/timeline/WorkspaceRig.h"

namespace zel {
namespace {

using test::named;
using Row = TimelineLibrary::RowKind;

// Holds a real app, its timeline store and a library pane, and drives the pane through its
// widgets. Reads and imports finish later than the call that starts them, so the helpers wait for
// them before a test looks at the rows.
struct PanelRig {
  PanelRig() { panel->resize(320, 640); }

  // Imports straight into the bridge, as an earlier run of the program did.
  void import(const std::string& xml) {
    // Runs to its end on the calling thread. A failed ASSERT leaves just this helper, so the
    // calling test goes on with whatever the collection then holds.
    const auto file = test::writeLibraryCollection(dir / "collection.xml", xml);
    const BridgeImportSummary summary = app.bridge->bridge().importRekordboxXml(file.string());
    ASSERT_TRUE(summary.ok) << summary.error;
  }
  // A 20,000-track import on the engine model's collection worker.
  void startBigImport() {
    const auto file =
        test::writeLibraryCollection(dir / "big.xml", test::plainRekordboxXml(20000, 1));
    // Returns while the worker is still importing. The file path is captured by value because the
    // lambda outlives this call, and the captured rig must live until finishImport has joined the
    // job.
    EngineModelTestAccess::importOnWorker(*app.engine, [this, file] {
      return app.bridge->bridge().importRekordboxXml(file.string());
    });
  }
  void finishImport() {
    // Joining comes first, so that whatever the worker has posted to this thread is queued when
    // the events run. Only then can the pane's own reads be finished, and a test may have
    // destroyed the pane by now.
    EngineModelTestAccess::joinCollectionJob(*app.engine);
    QCoreApplication::processEvents();
    if (panel) finish();
  }
  void show() {
    panel->show();
    finish();
  }
  void finish() { TimelineLibraryBrowserTestAccess::finishReads(panel->browser()); }

  // Each row's texts joined by "|".
  QStringList rows() const {
    // A place reads as "All tracks|5|›" and a track as "title|detail". A message row is itself a
    // QLabel, which findChildren would not return, so its own text is taken first and the row
    // comes out without a bar.
    QStringList texts;
    QListWidget* list = panel->list();
    for (int i = 0; i < list->count(); ++i) {
      QStringList parts;
      QWidget* row = list->itemWidget(list->item(i));
      if (auto* label = qobject_cast<QLabel*>(row)) parts << label->text();
      for (QLabel* label : row->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) parts << label->text();
      }
      texts << parts.join(QLatin1Char('|'));
    }
    return texts;
  }
  QListWidgetItem* item(int row) const { return panel->list()->item(row); }
  QPoint centre(int row) const {
    panel->list()->doItemsLayout();  // the view lays out rebuilt rows late
    return panel->list()->visualItemRect(item(row)).center();
  }
  void click(int row, Qt::KeyboardModifiers modifiers = {}) {
    // The viewport is the target because a Qt item view takes its mouse events there, and
    // visualItemRect gives its coordinates.
    QTest::mouseClick(panel->list()->viewport(), Qt::LeftButton, modifiers, centre(row));
    finish();
  }
  void doubleClick(int row) {
    // A double click reaches a widget as press, release, double press, release. The plain click
    // supplies the first pair and also selects the row, as it would for a user.
    click(row);
    QTest::mouseDClick(panel->list()->viewport(), Qt::LeftButton, {}, centre(row));
    QTest::mouseRelease(panel->list()->viewport(), Qt::LeftButton, {}, centre(row));
    finish();
  }
  void clickNamed(const QString& name) {
    // The search matches a whole row text, so the pattern needs the trailing ".*". The escaped
    // name followed by a bar keeps "Three hundred" from matching "Three hundred and one|301|›",
    // and escaping lets "(untitled)" stand for itself.
    const int row = int(rows().indexOf(
        QRegularExpression(QRegularExpression::escape(name) + QStringLiteral("\\|.*"))));
    ASSERT_GE(row, 0) << name.toStdString();
    click(row);
  }
  // The pager's text: the one label that tells tracks outside the list.
  QLabel* pageLabel() const {
    // Labels inside the list are passed over because a track or playlist title could end in
    // "tracks" as well.
    for (QLabel* label : panel->findChildren<QLabel*>()) {
      if (!panel->list()->isAncestorOf(label) && label->text().endsWith(QStringLiteral("tracks")))
        return label;
    }
    return nullptr;
  }
  QAbstractButton* button(const char* name) const { return named(*panel, QString::fromUtf8(name)); }
  void finishAdding() {
    // The order matters: the pool's jobs finish first, then the events they queued for this thread
    // run, and last the store's writes are completed. Checking the document earlier could miss a
    // clip still on its way.
    utilityThreadPool().waitForDone();
    QCoreApplication::processEvents();
    TimelineStoreTestAccess::finishWrites(store);
  }

  test::DataHome data;
  test::TempDir dir;
  test::RealApp app;
  // Refers into the engine owned by app, so app has to be declared above it.
  TimelineStore& store = app.engine->timeline();
  // Declared last and so destroyed first, while the engine and store it was given still exist.
  std::unique_ptr<TimelineLibrary> panel = std::make_unique<TimelineLibrary>(*app.engine, store);
};

TEST(TimelineLibrary, ControlsCarryTheirTextsTooltipsAndNames) {
  PanelRig rig;
  rig.show();
  QAbstractButton* refresh = rig.button("Refresh source library");
  QAbstractButton* back = rig.button("Back in source library");
  ASSERT_NE(refresh, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(refresh->toolTip(), QStringLiteral("Refresh source library and return to its root"));
  EXPECT_EQ(back->toolTip(), QStringLiteral("Back to the parent folder"));
  // The pane opens at the root, which has no parent to go back to.
  EXPECT_FALSE(back->isEnabled());
  for (const char* name : {"Add selected tracks", "Audio files\u2026", "Video\u2026"})
    EXPECT_NE(rig.button(name), nullptr) << name;
  QStringList labels;
  for (QLabel* label : rig.panel->findChildren<QLabel*>()) labels << label->text();
  EXPECT_TRUE(labels.contains(QStringLiteral("Source library")));
  EXPECT_TRUE(labels.contains(QStringLiteral("Playlists & folders")));
  EXPECT_TRUE(labels.contains(QStringLiteral(
      "Add to the selected matching lane. Double-click a track to add it; browsing never loads a "
      "live deck.")));

  // A tempo of zero or below counts as unknown. 99.95 shows as 100.0 because one decimal is kept
  // and the value is rounded, and an empty artist still leaves the separator in place.
  struct Case {
    const char* artist;
    double bpm;
    QString detail;
  } cases[] = {{"DJ", 128, QStringLiteral("DJ  \u00B7  128.0 BPM")},
               {"DJ", 0, QStringLiteral("DJ  \u00B7  BPM unknown")},
               {"DJ", -3, QStringLiteral("DJ  \u00B7  BPM unknown")},
               {"", 99.95, QStringLiteral("  \u00B7  100.0 BPM")}};
  for (const Case& c : cases) {
    BridgeTrack track;
    track.artist = c.artist;
    track.bpm = c.bpm;
    EXPECT_EQ(TimelineLibrary::trackDetail(track), c.detail);
  }
}

TEST(TimelineLibrary, EmptyStatesFollowTheCollectionAndThePlace) {
  // An empty xml skips the import and a null open stays at the root, so the first two cases test
  // the root's messages and the third an opened playlist's.
  struct Case {
    const char* name;
    std::string xml;  // none: nothing imported
    const char* open;
    QStringList rows;
  } cases[] = {
      {"no collection",
       {},
       nullptr,
       {QStringLiteral("All tracks|0|\u203A"),
        QStringLiteral("No collection tracks yet. Import a rekordbox USB or XML from Library, or "
                       "add audio/video files below.")}},
      {"tracks but no playlists",
       test::largeRekordboxXml(5, 0),
       nullptr,
       {QStringLiteral("All tracks|5|\u203A"),
        QStringLiteral("This folder has no playlists. Go Back to choose another source.")}},
      {"an empty playlist",
       test::libraryCollectionXml(20),
       "Empty",
       {QStringLiteral("This playlist has no tracks. Go Back to choose another source, or add "
                       "files below.")}},
  };
  for (const Case& c : cases) {
    PanelRig rig;
    // Imported before the pane is shown, so its first read already finds the collection.
    if (!c.xml.empty()) rig.import(c.xml);
    rig.show();
    if (c.open) rig.clickNamed(QString::fromUtf8(c.open));
    EXPECT_EQ(rig.rows(), c.rows) << c.name;
    if (c.open) {
      // The label stays up for an empty list, while the paging buttons are hidden. isVisibleTo
      // asks about the widget relative to the pane, whatever the state of the window on screen.
      EXPECT_TRUE(rig.pageLabel()->isVisibleTo(rig.panel.get())) << c.name;
      EXPECT_EQ(rig.pageLabel()->text(), QStringLiteral("0 tracks")) << c.name;
      EXPECT_FALSE(rig.button("Previous")->isVisibleTo(rig.panel.get())) << c.name;
      EXPECT_TRUE(rig.button("Back in source library")->isEnabled()) << c.name;
    }
  }
}

TEST(TimelineLibrary, ListsPlacesThenTracksAndPagesOnlyLongLists) {
  PanelRig rig;
  rig.import(test::libraryCollectionXml(1000));
  rig.show();
  EXPECT_EQ(rig.rows(),
            (QStringList{QStringLiteral("All tracks|1000|\u203A"),
                         QStringLiteral("Sets|603|\u203A"), QStringLiteral("Empty|0|\u203A"),
                         QStringLiteral("(untitled)|3|\u203A"), QStringLiteral("Twice|3|\u203A")}));
  // Only track rows take the selection.
  rig.click(0);
  // Clicking a place opens it instead, which the title on the next line confirms.
  EXPECT_TRUE(rig.panel->list()->selectedItems().isEmpty());
  EXPECT_EQ(rig.panel->browser().title(), "All tracks");
  rig.button("Back in source library")->click();
  rig.finish();
  rig.clickNamed(QStringLiteral("Sets"));
  rig.clickNamed(QStringLiteral("Three hundred"));
  // Looked up once and used again after going back and opening another playlist, so the pager must
  // keep the same widgets for the pane's whole life.
  const QAbstractButton* previous = rig.button("Previous");
  const QAbstractButton* next = rig.button("Next");
  QLabel* label = rig.pageLabel();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("1\u2013"
                                          "300 of 300 tracks"));
  // 300 tracks fill exactly one page, so there is nowhere to page to.
  EXPECT_FALSE(previous->isVisibleTo(rig.panel.get()));
  EXPECT_EQ(rig.panel->list()->count(), 300);
  EXPECT_EQ(rig.rows()[0], QStringLiteral("Track 1 (Extended Mix)|Artist 1 & Caf\u00E9 Band  "
                                          "\u00B7  119.0 BPM"));

  rig.button("Back in source library")->click();
  rig.finish();
  rig.clickNamed(QStringLiteral("Three hundred and one"));
  // One track more than a page makes a second page holding just track 301. The first step presses
  // nothing and checks the state right after opening.
  struct Step {
    const char* press;
    QString label;
    bool previousEnabled, nextEnabled;
  } steps[] = {{nullptr,
                QStringLiteral("1\u2013"
                               "300 of 301 tracks"),
                false, true},
               {"Next",
                QStringLiteral("301\u2013"
                               "301 of 301 tracks"),
                true, false},
               {"Previous",
                QStringLiteral("1\u2013"
                               "300 of 301 tracks"),
                false, true}};
  for (const Step& step : steps) {
    if (step.press) {
      rig.button(step.press)->click();
      rig.finish();
    }
    // On a list of two pages both buttons stay visible throughout; at either end one of them is
    // disabled instead of hidden.
    EXPECT_TRUE(previous->isVisibleTo(rig.panel.get()));
    EXPECT_EQ(label->text(), step.label);
    EXPECT_EQ(previous->isEnabled(), step.previousEnabled) << step.label.toStdString();
    EXPECT_EQ(next->isEnabled(), step.nextEnabled) << step.label.toStdString();
  }
}

TEST(TimelineLibrary, SelectedTracksAndADoubleClickBecomeAudioClips) {
  const auto wav = test::sharedMedia("tone.wav");
  if (wav.empty()) GTEST_SKIP() << "ffmpeg could not make tone.wav";
  PanelRig rig;
  std::vector<std::filesystem::path> files;  // the library keeps one track per file
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
    files.push_back(rig.dir / name);
    // Four copies of the same tone give four different paths, so four tracks survive the import.
    std::filesystem::copy_file(wav, files.back());
  }
  rig.import(test::libraryCollectionXml(1000, files));
  rig.show();
  rig.click(0);  // All tracks
  // The rows of the tracks that point at a WAV, wherever the library lists them.
  std::vector<int> rows;
  // Position k in this list is also row k of the widget, which is why the indexes found here can
  // be clicked. Just the loaded page is searched, so the count of four below also proves that all
  // of them are on it.
  const auto& tracks = rig.panel->browser().tracks();
  for (size_t k = 0; k < tracks.size(); ++k) {
    if (tracks[k].track.filePath.ends_with(".wav")) rows.push_back(int(k));
  }
  ASSERT_EQ(rows.size(), 4u);
  QAbstractButton* add = rig.button("Add selected tracks");
  EXPECT_FALSE(add->isEnabled());
  rig.click(rows[0]);
  // The Control key adds to the selection; a plain click here would replace the first row.
  rig.click(rows[2], Qt::ControlModifier);
  EXPECT_TRUE(add->isEnabled());
  EXPECT_EQ(rig.panel->browser().selectedTracks().size(), 2u);
  add->click();
  rig.finishAdding();
  ASSERT_EQ(rig.store.document().clips.size(), 2);
  for (const auto& media : rig.store.document().media) {
    EXPECT_EQ(media.kind, SetDocumentModel::Kind::audio);
    EXPECT_TRUE(media.path.endsWith(QStringLiteral(".wav"))) << media.path.toStdString();
  }
  EXPECT_EQ(rig.panel->browser().selection().size(), 2u) << "adding keeps the selection";

  // The plain click that opens a double click replaces the selection of two rows with this one, so
  // a single clip is added and the count goes from 2 to 3.
  rig.doubleClick(rows[1]);
  rig.finishAdding();
  EXPECT_EQ(rig.store.document().clips.size(), 3);
  EXPECT_EQ(rig.panel->browser().selection().size(), 1u) << "its first click selects";

  // A row of an older read adds nothing once the list is read again.
  const TimelineLibraryTrackKey old = TimelineLibrary::rowKey(*rig.item(3));
  rig.panel->browser().load(0);
  // Checked before finish, since the button must go dead as soon as the read starts and not when
  // its rows arrive.
  EXPECT_FALSE(add->isEnabled()) << "a read clears the selection";
  rig.finish();
  rig.panel->addListedTrack(old);
  // Waits as for a real addition, so that a clip wrongly added from the old key would have arrived
  // before the count is compared.
  rig.finishAdding();
  EXPECT_EQ(rig.store.document().clips.size(), 3);
}

TEST(TimelineLibrary, TheWholePanelIsDisabledWhileTheStoreWorks) {
  PanelRig rig;
  rig.show();
  EXPECT_TRUE(rig.panel->isEnabled());
  // Just the flag is set and no job runs, so the pane has to follow the store's busy state itself.
  rig.store.setBusy(true);
  EXPECT_FALSE(rig.panel->isEnabled());
  rig.store.setBusy(false);
  EXPECT_TRUE(rig.panel->isEnabled());
}

TEST(TimelineLibrary, ARebuildOfTheCollectionSuspendsThePanelAndEndsAtTheRoot) {
  PanelRig rig;
  rig.import(test::libraryCollectionXml(1000));
  rig.show();
  // Leaves the root on purpose: the title checked after the import then proves that the pane went
  // back by itself.
  rig.clickNamed(QStringLiteral("Twice"));
  rig.startBigImport();
  // From here to finishImport the checks see the suspended state. The tracks of "Twice" must
  // already be gone, because their rows describe a collection that is being replaced.
  EXPECT_TRUE(rig.app.engine->restoringCollection());
  EXPECT_FALSE(rig.panel->isEnabled());
  EXPECT_TRUE(rig.panel->browser().tracks().empty());
  EXPECT_EQ(rig.rows().last(), QStringLiteral("Restoring collection\u2026"));
  rig.finishImport();
  EXPECT_TRUE(rig.panel->isEnabled());
  EXPECT_EQ(rig.panel->browser().title(), "Playlists & folders");
  // A lower bound, so the test does not depend on whether the 1000 tracks imported earlier still
  // count.
  EXPECT_GE(rig.panel->browser().collectionCount(), 20000);
  EXPECT_TRUE(rig.rows().first().startsWith(QStringLiteral("All tracks|")));
  EXPECT_FALSE(rig.rows().last().startsWith(QStringLiteral("Restoring")));
}

TEST(TimelineLibrary, ComingOnScreenDuringARebuildReadsOnlyAfterIt) {
  PanelRig rig;
  // The rig's own pane would have been there when the import started, so it is dropped and a new
  // one is built while the import runs.
  rig.panel.reset();
  rig.startBigImport();
  rig.panel = std::make_unique<TimelineLibrary>(*rig.app.engine, rig.store);
  rig.show();
  // No read was even asked for: show has run, yet the request number is still 0. A count of 0 in
  // the rows alone could also come from a read of an empty collection.
  EXPECT_EQ(rig.panel->browser().request(), 0u);
  EXPECT_EQ(rig.rows(), (QStringList{QStringLiteral("All tracks|0|\u203A"),
                                     QStringLiteral("Restoring collection\u2026")}));
  rig.finishImport();
  EXPECT_GE(rig.panel->browser().collectionCount(), 20000);
  EXPECT_EQ(rig.rows().size(), 2);
}

TEST(TimelineLibrary, GoesWithReadsStillQueuedBehindAnImport) {
  PanelRig rig;
  rig.show();
  rig.startBigImport();
  // These three requests are made while the collection worker is busy, and the pane is destroyed
  // before any of them is waited for.
  rig.panel->browser().showAllTracks();
  rig.panel->browser().load(900);
  rig.panel->browser().resetToRoot();
  rig.panel.reset();
  // Joins the worker and runs the queued events with no pane left, so an answer that still reached
  // for it would fail here. Getting through is the whole test.
  rig.finishImport();
  SUCCEED();
}

}  // namespace
}  // namespace zel
