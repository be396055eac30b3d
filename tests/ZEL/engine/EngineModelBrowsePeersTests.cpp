// Browsing a 1000-track stick collection through the real bridge: an encoder
// on a scripted MIDI port, a CDJ-3000 sending scripted HID reports and showing
// the list on its screen, and a phone paired over Link (python3-websockets).

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ZEL/AppRig.h"
#include "ZEL/engine/BrowseCollection.h"
#include "ZEL/engine/CdjBrowsePlayer.h"
#include "ZEL/engine/LibraryStick.h"
#include "controllers/cdj/CdjHidSource.h"
#include "controllers/cdj/CdjTrackUploads.h"
#include "support/ChildProcess.h"

namespace zel::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The model over the real bridge with the browsing stick imported and the
// library showing the whole collection, highlight on its first track.
class BrowseStick : public testing::Test {
 protected:
  void SetUp() override {
    if (!makeBrowseStick(stick.path())) GTEST_SKIP() << "ffmpeg could not make test media";
  }
  // Starts after the devices and settings the start must see.
  void start() {
    engine().start();
    ASSERT_TRUE(engine().running()) << engine().startupError().value_or("").toStdString();
    ASSERT_TRUE(test::settleMidiMappings(engine()));
    const BridgeImportSummary summary =
        app.bridge->bridge().importRekordboxUsb(stick.path().string());
    ASSERT_TRUE(summary.ok) << summary.error;
    engine().finishImport(summary);
    ASSERT_EQ(engine().libraryTrackCount(), 1000);
    engine().activateBrowseRow(rowAt(engine(), 0), 0, true, std::nullopt);
    ASSERT_EQ(engine().browsePathTitle(), "All tracks");
    ASSERT_EQ(engine().browseIndex(), 1);
  }
  EngineModel& engine() { return *app.engine; }
  // Frames until the deck shows `title` (or 10 s passed).
  void settleLoad(int64_t deck, const QString& title) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engine().decks()[size_t(deck)].title != title &&
           std::chrono::steady_clock::now() < deadline) {
      app.backend->step();
      engine().frameTick();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(engine().decks()[size_t(deck)].title, title);
  }

  TestFolders folders;
  TempDir stick;
  RealApp app;
};

// An encoder (two's complement turns on CC 64) and a load button (note 65)
// bound to the browse actions of the focused deck.
constexpr const char* kEncoderMapping =
    "zel-mapping 1\ndevice Encoder\n"
    "bind -1 cc 0 64 browseScroll 0 relative twos 0 1 1 0 Browse\n"
    "bind -1 note 0 65 browseLoad 0 trigger twos 0 1 0.01 0 Load\n";

TEST_F(BrowseStick, EncoderTurnsAndALoadButtonFromAMidiPort) {
  const auto encoder = app.midi->addSource("Encoder", true, app.midi->addDestination("Encoder"));
  app.settings.setValue(EngineModel::kMidiMappingsKey,
                        QVariantMap{{"Encoder", QString::fromUtf8(kEncoderMapping)}});
  start();
  if (HasFatalFailure()) return;
  struct Case {
    const char* what;
    std::vector<uint8_t> turns;  // two's complement values
    int64_t highlight;
    int64_t pageOrigin;
  };
  const Case cases[] = {
      {"five up, one back", {1, 1, 1, 1, 1, 127}, 5, 0},
      {"far down: a new page", {63, 63, 63, 63, 63, 63, 63, 63, 63, 63}, 635, 534},
      {"past the end", {63, 63, 63, 63, 63, 63, 63}, 1000, 700},
      {"back up", {65, 65}, 874, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const uint8_t turn : c.turns) app.midi->play(encoder, {0xB0, 64, turn});
    engine().frameTick();
    EXPECT_EQ(engine().browseIndex(), c.highlight);
    ASSERT_FALSE(engine().browseRows().empty());
    EXPECT_EQ(engine().browseRows()[1].offset, c.pageOrigin + 1) << "the page follows";
  }
  app.midi->play(encoder, {0x90, 65, 127});
  engine().frameTick();
  settleLoad(0, "Song874");
}

// The payload of every browse list report (type 0x2A), in order.
Bytes browsePayload(const std::vector<Bytes>& reports) {
  Bytes payload;
  for (const Bytes& report : reports) {
    if (report.size() > 6 && report[1] == 0x2A)
      payload.insert(payload.end(), report.begin() + 6, report.end());
  }
  return payload;
}

Bytes expectedScreen(const std::string& path, int64_t first, int64_t highlight) {
  std::vector<CdjBrowseRow> rows;
  for (int64_t offset = first; offset < first + 10; ++offset) {
    const bool up = offset == 0;
    rows.push_back(
        {up ? 0 : 3, false, offset == highlight, up ? "Up" : "Song" + std::to_string(offset)});
  }
  std::vector<Bytes> reports;
  for (const CdjReport& report : buildCdjBrowseReports(path, rows))
    reports.emplace_back(report.begin(), report.end());
  return browsePayload(reports);
}

TEST_F(BrowseStick, ACdjBrowsesWithItsEncoderAndShowsTheListOnItsScreen) {
  start();
  if (HasFatalFailure()) return;
  CdjBrowsePlayer player(app);
  ASSERT_EQ(engine().hidPlayers().size(), 1u);
  ASSERT_EQ(engine().hidPlayers()[0].deck, 0);
  size_t seen = 0;
  // What the player received since the last look, a few frames on (the list
  // goes out with the next feedback).
  const auto screen = [&] {
    for (int frame = 0; frame < 4; ++frame) engine().frameTick();
    app.bridge->runMainThreadTasks();
    cdjHidOutputQueue().drain();
    const std::vector<Bytes> written = app.hid->written(player.id());
    const std::vector<Bytes> fresh(written.begin() + long(seen), written.end());
    seen = written.size();
    return browsePayload(fresh);
  };

  player.prime();
  EXPECT_EQ(screen(), expectedScreen("All tracks", 0, 1)) << "Up, then the first nine songs";
  struct Case {
    int turn;
    int64_t highlight;
    int64_t first;
  };
  for (const Case& c : {Case{7, 8, 3}, Case{400, 408, 403}, Case{2000, 1000, 991}}) {
    SCOPED_TRACE(c.turn);
    player.turn(c.turn);
    engine().frameTick();
    EXPECT_EQ(engine().browseIndex(), c.highlight);
    EXPECT_EQ(screen(), expectedScreen("All tracks", c.first, c.highlight));
    EXPECT_TRUE(screen().empty()) << "nothing changed, nothing sent";
  }

  player.pressBrowse();
  engine().frameTick();
  settleLoad(0, "Song1000");

  engine().setShowingLibrary(false);
  EXPECT_TRUE(screen().empty()) << "a closed list is not sent to the player";
  engine().setShowingLibrary(true);
  EXPECT_EQ(screen(), expectedScreen("All tracks", 991, 1000)) << "shown again";
}

// The phone's side: pairs, then answers each browse list it is sent with the
// next scripted action; prints every open list as "i n from rows first last".
constexpr const char* kSurfaceScript = R"(
import asyncio, json, sys, time, websockets
steps = [
    [{'t': 'select', 'i': 40, 'd': 0}],
    [{'t': 'pick', 'i': 3}, {'t': 'pick', 'i': 3, 'd': 5}, {'t': 'pick', 'i': 3, 'd': 4},
     {'t': 'pick', 'i': -1, 'd': 0}, {'t': 'pick', 'i': 1001, 'd': 0},
     {'t': 'pick', 'i': 2.5, 'd': 0}, {'t': 'pick', 'i': 12, 'd': 1}],
    [],
]
async def nextBrowse(ws, seconds):
    end = time.monotonic() + seconds
    while True:
        m = await asyncio.wait_for(ws.recv(), max(end - time.monotonic(), 0.001))
        if isinstance(m, str):
            m = json.loads(m)
            if m['t'] == 'browse' and m['open']:
                return m
async def main():
    async with websockets.connect('ws://127.0.0.1:' + sys.argv[2] + '/') as ws:
        await ws.send(json.dumps({'t': 'hello', 'pair': sys.argv[1]}))
        for actions in steps:
            m = await nextBrowse(ws, 10)
            rows = m['rows']
            print(m['i'], m['n'], m['from'], len(rows), rows[0]['t'], rows[-1]['t'], flush=True)
            for action in actions:
                await ws.send(json.dumps(action))
        try:
            print('again', (await nextBrowse(ws, 1))['i'], flush=True)
        except asyncio.TimeoutError:
            print('done', flush=True)
asyncio.run(main())
)";

// The real Link server on a port the system picks.
using BrowseStickLinkPort = BrowseStick;

TEST_F(BrowseStickLinkPort, APhoneSeesTheListOncePerChangeAndItsActionsAreChecked) {
  if (std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-websockets is not installed";
  }
  start();
  if (HasFatalFailure()) return;
  EngineModelTestAccess::setVisibleDecks(engine(), 4);
  EngineModelTestAccess::setLinkListenPort(engine(), 0);
  ASSERT_TRUE(engine().startLink()) << engine().linkError().value_or("").toStdString();
  BackgroundProcess client({systemPython(), "-c", kSurfaceScript,
                            engine().linkPairingCode().toStdString(),
                            std::to_string(engine().linkPort())});
  ASSERT_TRUE(client.running());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (client.output().find("done") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    app.backend->step();
    engine().frameTick();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(client.output(),
            "1 1001 0 48 Up Song47\n"
            "40 1001 16 48 Song16 Song63\n"
            "12 1001 0 48 Up Song47\n"
            "done\n");
  settleLoad(1, "Song12");
  for (const int64_t deck : {0, 2, 3, 4, 5}) {
    EXPECT_FALSE(engine().decks()[size_t(deck)].title.contains("Song")) << deck;
  }
  engine().stopLink();
}

}  // namespace
}  // namespace zel::test
