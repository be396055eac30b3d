/*
 * Follows a track from the request to load it until its title or error shows on the deck. Requests
 * come from the file chooser, the collection or a surface. The fake bridge accepts or refuses them
 * and hands back results set by the test, which the model picks up in poll(). The threaded tests
 * use real media and the real loader, so they step the audio backend and poll until the pending
 * entry is gone. Between request and result a deck shows a "Loading" title and counts as pending.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <thread>

#include "ZEL/AppRig.h"
#include "bridge/FakeStick.h"
#include "support/TestMedia.h"

namespace zel::test {
namespace {

using Access = EngineModelTestAccess;

const QString kNoPair =
    QStringLiteral("This deck has no physical output pair on the selected device.");
const QString kNotQueued = QStringLiteral("The track could not be queued.");

BridgeTrack track(int64_t id, const std::string& title) {
  BridgeTrack made;
  made.trackId = id;
  made.title = title;
  return made;
}

TEST(EngineModelLoading, OpenFileChecksTheDeckAndQueues) {
  struct Case {
    const char* what;
    bool start;
    uint32_t outputs;
    int64_t deck;
    std::optional<QString> picked;
    bool accept;
    QString title;
    std::optional<QString> error;
    bool chooserAsked;
  };
  // The first two rows are refused before the chooser is asked, both with the same error.
  // Cancelling leaves title and error alone, while a refusal by the bridge comes after the choice
  // and so reports that the track was not queued.
  const Case cases[] = {
      {"audio stopped", false, 2, 0, "/m/a.wav", true, "Deck 1", kNoPair, false},
      {"no output pair", true, 8, 6, "/m/a.wav", true, "Deck 7", kNoPair, false},
      {"cancelled", true, 2, 0, std::nullopt, true, "Deck 1", std::nullopt, true},
      {"refused", true, 2, 0, "/m/a.wav", false, "Deck 1", kNotQueued, true},
      {"queued", true, 2, 1, "/m/Intro Edit.flac", true, "Loading Intro Edit…", std::nullopt, true},
  };
  for (const Case& c : cases) {
    FakeApp app;
    app.bridge->device.outputChannels = c.outputs;
    app.bridge->acceptLoads = c.accept;
    if (c.start) app.engine->start();
    bool asked = false;
    // The chooser notes that it was asked and returns the row's answer at once, so no dialog
    // opens. An empty optional stands for cancelling.
    app.engine->setFileChooser([&](const QString&) {
      asked = true;
      return c.picked;
    });
    app.engine->openFile(c.deck);
    const DeckModel& deck = app.engine->decks()[size_t(c.deck)];
    EXPECT_EQ(asked, c.chooserAsked) << c.what;
    EXPECT_EQ(deck.title, c.title) << c.what;
    EXPECT_EQ(deck.error, c.error) << c.what;
    // A load is pending exactly in the row whose title starts with "Loading".
    EXPECT_EQ(app.engine->hasPendingLoads(c.deck), c.title.startsWith("Loading")) << c.what;
  }
}

// Qt's own Load dialog, answered with `file` once it is up; what it showed.
struct ShownDialog {
  QString folder;
  QStringList filters;
};
ShownDialog loadThroughTheDialog(EngineModel& engine, const std::filesystem::path& file) {
  ShownDialog shown;
  // openFile() blocks while the dialog is up, so the answer is queued first and runs in the
  // dialog's own event loop. Capturing `shown` by reference is fine because this function cannot
  // return before openFile() does.
  QTimer::singleShot(0, [&shown, file] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    shown = {dialog->directory().absolutePath(), dialog->nameFilters()};
    dialog->selectFile(QString::fromStdString(file.string()));
    // accept() is protected in QFileDialog, so it is called by name as a slot.
    QMetaObject::invokeMethod(dialog, "accept");
  });
  engine.openFile(0);
  return shown;
}

// The dialog opens where the last file came from, in this run and the next,
// and offers only what the decoder reads.
TEST(EngineModelLoading, LoadDialogOpensInTheLastFolderUsed) {
  const TempDir music;
  const std::filesystem::path file = music / "Intro Edit.flac";
  // The file has to exist to be chosen, but the fake bridge never decodes it.
  std::ofstream(file) << "not decoded here";
  const QString folder = QDir(QString::fromStdString(music.path().string())).absolutePath();
  FakeApp app;
  app.engine->start();
  const ShownDialog first = loadThroughTheDialog(*app.engine, file);
  // Nothing has been loaded yet, so the dialog falls back to the home folder.
  EXPECT_EQ(first.folder, QDir::homePath());
  ASSERT_EQ(first.filters.size(), 1);
  for (const char* foreign : {"*.mid", "*.kar", "*.ass"}) {
    EXPECT_FALSE(first.filters[0].contains(QLatin1String(foreign))) << foreign;
  }
  EXPECT_TRUE(first.filters[0].contains(QLatin1String("*.flac")));
  EXPECT_EQ(app.engine->decks()[0].title, "Loading Intro Edit…");
  EXPECT_EQ(loadThroughTheDialog(*app.engine, file).folder, folder);
  // make() replaces the engine, so the folder can only come from what was stored. The new engine
  // has to be fetched through app.engine again.
  app.make();
  app.engine->start();
  EXPECT_EQ(loadThroughTheDialog(*app.engine, file).folder, folder) << "the next run";
}

TEST(EngineModelLoading, CollectionAndSurfaceLoads) {
  FakeApp app;
  EngineModel& engine = *app.engine;
  // Unlike openFile(), a track load while audio is stopped is refused without leaving an error on
  // the deck.
  EXPECT_FALSE(engine.loadTrack(track(7, "Seven"), 1)) << "audio stopped";
  EXPECT_FALSE(engine.decks()[1].error);
  engine.start();
  // Decks run from 0 to 7, so 8 is the first index out of range.
  EXPECT_FALSE(engine.loadTrack(track(7, "Seven"), 8));

  app.bridge->acceptLoads = false;
  EXPECT_FALSE(engine.loadTrack(track(7, "Seven"), 1));
  EXPECT_EQ(engine.decks()[1].error, kNotQueued);
  app.bridge->acceptLoads = true;
  EXPECT_TRUE(engine.loadTrack(track(7, "Seven"), 1));
  EXPECT_EQ(engine.decks()[1].title, "Loading Seven…");
  // An accepted load also clears the error left by the refusal before it.
  EXPECT_FALSE(engine.decks()[1].error);
  EXPECT_EQ(engine.browseTargetDeck(), 1);
  EXPECT_TRUE(engine.anyPendingLoads());

  app.bridge->calls.clear();
  // Id 0 stands for no track: nothing is queued, but the focus of both controller kinds still
  // moves to the deck. The cast picks the overload that takes an id.
  EXPECT_FALSE(engine.loadTrack(int64_t(0), 2));
  const std::vector<std::string> onlyFocus = {"hidFocus 2", "midiFocus 2"};
  EXPECT_EQ(app.bridge->calls, onlyFocus);
  EXPECT_TRUE(engine.loadTrack(int64_t(9), 2));
  // A load by id alone brings no title, so the deck shows the bare word until the result arrives.
  EXPECT_EQ(engine.decks()[2].title, "Loading…");
  EXPECT_EQ(engine.browseTargetDeck(), 2);

  // A surface load finishing takes its entry by id and shows the file name.
  BridgeLoadResult result;
  result.deck = 2;
  result.trackId = 9;
  result.ok = true;
  result.path = "/music/Nine.mp3";
  app.bridge->loadResults = {result};
  engine.poll();
  EXPECT_EQ(engine.decks()[2].title, "Nine");
  EXPECT_FALSE(engine.hasPendingLoads(2));
}

TEST(EngineModelLoading, CompanionsFollowOntoIdleDecks) {
  FakeApp app;
  EngineModel& engine = *app.engine;
  engine.start();
  Access::setVisibleDecks(engine, 4);
  std::vector<DeckModel> decks;
  // All eight decks start out idle, and deck 3 is then set playing so that it cannot take a
  // companion.
  for (int64_t index = 0; index < 8; ++index) decks.push_back(DeckModel::initial(index));
  decks[3].state = DeckModel::State::Playing;
  Access::setDecks(engine, decks);
  // Rows 5 to 8 of playlist 4 are one group; row 8's track is not on the page.
  Access::browsePlaylist(engine, 4, {track(15, "Five"), track(16, "Six"), track(17, "Seven")});
  // Companions go to idle visible decks, starting after the lead deck 1 and wrapping round: 16
  // takes deck 2, 17 skips the playing deck 3 and takes deck 0, and 18 finds none left.
  app.bridge->companions = {16, 17, 18};
  ASSERT_TRUE(engine.loadTrack(track(15, "Five"), 1, 5));
  // The bridge gets one state for each of the four visible decks; the 2 is the playing deck.
  EXPECT_EQ(app.bridge->assignedStates, (std::vector<int64_t>{0, 0, 0, 2}));
  EXPECT_EQ(engine.decks()[1].title, "Loading Five…");
  EXPECT_EQ(engine.decks()[2].title, "Loading Six…");
  EXPECT_EQ(engine.decks()[0].title, "Loading Seven…");
  EXPECT_EQ(engine.decks()[3].title, "Deck 4") << "row 8 found no deck";
  // Focus stays on the lead deck, although companions were loaded after it.
  EXPECT_EQ(engine.browseTargetDeck(), 1);
  EXPECT_EQ(engine.midiFocusDeck(), 1);

  // A companion missing from the page is a "track".
  app.bridge->companions = {99};
  // Deck 2 is still waiting for track 16 but gets the new companion all the same: a pending load
  // does not make a deck busy.
  ASSERT_TRUE(engine.loadTrack(track(15, "Five"), 1, 5));
  EXPECT_EQ(engine.decks()[2].title, "Loading track…");
}

TEST(EngineModelLoading, NoCompanionsOutsideAPlaylistOrWithoutOffset) {
  FakeApp app;
  app.engine->start();
  app.bridge->companions = {16};
  // This load has a row offset but no open playlist; the next one has the playlist but no offset.
  // Either gap must keep the bridge from being asked.
  ASSERT_TRUE(app.engine->loadTrack(track(15, "Five"), 1, 5));
  Access::browsePlaylist(*app.engine, 4, {});
  ASSERT_TRUE(app.engine->loadTrack(track(15, "Five"), 1));
  for (const std::string& call : app.bridge->calls) {
    // rfind() with position 0 matches only at the start of the text, so this tests for a prefix.
    EXPECT_EQ(call.rfind("companions", 0), std::string::npos) << call;
  }
}

// A rekordbox stick imported through the real bridge; its "Early" playlist
// (Closing, Opening) is one set plan group.
struct StickApp {
  // Members are built from top to bottom: the stick's folders have to exist before the media is
  // written into them, and the app comes up last.
  TestFolders folders;
  FakeStick stick;
  bool media = makeSineFile(stick.root / "Contents" / "Opening.mp3", 2.0) &&
               makeSineFile(stick.root / "Contents" / "Closing.mp3", 1.0);
  RealApp app;
};

TEST(EngineModelLoadingThreaded, AGroupLoadsItsCompanionFromAStick) {
  StickApp rig;
  if (!rig.media) GTEST_SKIP() << "ffmpeg could not make test media";
  EngineBridge& bridge = rig.app.bridge->bridge();
  const BridgeImportSummary summary = bridge.importRekordboxUsb(rig.stick.root.string());
  ASSERT_TRUE(summary.ok) << summary.error;
  // Rows 0 and 1 are joined into one group before the playlist is read, so loading row 0 brings
  // row 1 along.
  const int64_t rows[] = {0, 1};
  std::string error;
  ASSERT_TRUE(bridge.groupOffsets(rows, 2, &error)) << error;
  const std::vector<BridgeTrack> early = bridge.playlistTracks(2);
  ASSERT_EQ(early.size(), 2u);

  EngineModel& engine = *rig.app.engine;
  engine.start();
  Access::browsePlaylist(engine, 2, early);
  ASSERT_TRUE(engine.loadTrack(early[0], 0, 0));
  EXPECT_EQ(engine.decks()[0].title, "Loading Closing…");
  EXPECT_EQ(engine.decks()[1].title, "Loading Opening…");
  // The loader works on its own thread, so each round renders a block, collects finished loads and
  // sleeps briefly. With 2 ms a round, the loop gives up after at least four seconds.
  for (int frame = 0; frame < 2000 && engine.anyPendingLoads(); ++frame) {
    rig.app.backend->step();
    engine.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(engine.decks()[0].title, "Closing");
  EXPECT_EQ(engine.decks()[1].title, "Opening");
  EXPECT_TRUE(engine.waveform(1).has_value());
  engine.stop();
}

// A file that cannot be read, loaded over a playing track: the deck goes
// back to that track's title and shows why the load failed.
TEST(EngineModelLoadingThreaded, AFailedLoadGivesTheTitleBackAndShowsTheError) {
  RealApp app;
  const std::filesystem::path good = app.dir / "Good Song.wav";
  const std::filesystem::path bad = app.dir / "Broken.mp3";
  if (!makeLavfiFile(good, "sine=frequency=440:sample_rate=48000:duration=4")) {
    GTEST_SKIP() << "ffmpeg could not make test media";
  }
  // The extension is one the decoder takes, so the failure comes from the contents.
  std::ofstream(bad) << "not audio at all";
  EngineModel& engine = *app.engine;
  engine.start();
  openFileOnDeck0(app, good);
  ASSERT_EQ(engine.decks()[0].title, "Good Song");
  engine.togglePlay(0);
  app.backend->step();

  openFileOnDeck0(app, bad);
  ASSERT_FALSE(engine.hasPendingLoads(0));
  EXPECT_EQ(engine.decks()[0].title, "Good Song");
  ASSERT_TRUE(engine.decks()[0].error.has_value());
  EXPECT_TRUE(engine.decks()[0].error->startsWith("Broken.mp3: ")) << "it names the file";

  // A WAV cut inside its header and a file that is gone: which file, and what
  // is wrong with it.
  std::ofstream(app.dir / "Cut.wav", std::ios::binary) << std::string("RIFF\x24\0\0\0WAVEfm", 14);
  struct Case {
    const char* file;
    const char* error;
  };
  // Cut.wav is 14 bytes long: RIFF, a four-byte size, WAVE and the first two letters of the next
  // chunk's name, so it ends before any format data. Gone.wav is never created, so its text ends
  // with the system's own message.
  const Case cases[] = {
      {"Cut.wav",
       "Cut.wav: the WAV file is cut short or damaged: its header does not say how the sound is "
       "stored"},
      {"Gone.wav", "Gone.wav: could not open the file: No such file or directory"},
  };
  for (const Case& c : cases) {
    openFileOnDeck0(app, app.dir / c.file);
    // The load has to be settled before the error is read, otherwise the one from the previous row
    // could still be showing.
    ASSERT_FALSE(engine.hasPendingLoads(0)) << c.file;
    EXPECT_EQ(engine.decks()[0].error, QString::fromUtf8(c.error));
  }
  engine.stop();
}

}  // namespace
}  // namespace zel::test
