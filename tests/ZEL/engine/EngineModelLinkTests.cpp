/*
 * Checks how the engine model starts, renews and stops its Link server, and what it publishes
 * about it: port, pairing code, error, surfaces and rejections. The fake bridge logs each request
 * as text, so those tests compare the calls as well as the published state. The fixture runs the
 * real server on a free port, where a Python client pairs over a WebSocket and a second listener
 * occupies a port. Audio has to be running before Link can start, and stopping the engine ends
 * Link too.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <chrono>
#include <thread>

#include "ZEL/AppRig.h"
#include "support/ChildProcess.h"
#include "support/PortHolder.h"

namespace zel {
namespace {

using test::FakeApp;
using test::RealApp;

TEST(EngineModelLink, PairingCodesAreFourDigitsWithLeadingZeros) {
  const QRegularExpression fourDigits(QStringLiteral("^[0-9]{4}$"));
  // About one code in ten is below 1000, so 500 draws are all but certain to include some that
  // need padding.
  for (int draw = 0; draw < 500; ++draw) {
    const QString code = drawPairingCode();
    ASSERT_TRUE(fourDigits.match(code).hasMatch()) << code.toStdString();
  }
  // Checks the padding format on a fixed value, which does not depend on what was drawn.
  EXPECT_EQ(QString::asprintf("%04u", 7u), "0007");
}

TEST(EngineModelLink, StartingWhileAudioIsStoppedOnlySaysSo) {
  FakeApp app;
  EngineModelTestAccess::setVisibleDecks(*app.engine, 2);
  EXPECT_FALSE(app.engine->startLink());
  EXPECT_EQ(app.engine->linkError(), "audio is not running");
  EXPECT_EQ(app.engine->linkPort(), 0);
  EXPECT_EQ(app.engine->visibleDecks(), 2);
  // The refusal comes before anything is asked of the bridge, and the visible decks stay at 2
  // where a real start would raise them to 4.
  EXPECT_TRUE(app.bridge->calls.empty());
}

TEST(EngineModelLink, StartRaisesTheDecksOpensThePortAndReadsTheCounts) {
  struct Case {
    int64_t decksBefore;
    int64_t boundPort;
    int64_t decksAfter;
    std::optional<QString> error;
    int64_t surfaces;
  };
  // Fewer than four visible decks are raised to 4 and more are kept. In the last row the bridge
  // returns port 0: the start fails with an error, yet the decks have already been raised, and the
  // counts stay 0 although the bridge would report 3 and 2.
  const Case cases[] = {
      {2, 17999, 4, std::nullopt, 3},
      {6, 17999, 6, std::nullopt, 3},
      {1, 0, 4, "could not open port 17999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decksBefore);
    FakeApp app;
    app.bridge->running = true;
    app.engine->start();
    EngineModelTestAccess::setVisibleDecks(*app.engine, c.decksBefore);
    app.bridge->linkPort = c.boundPort;
    app.bridge->surfaces = 3;
    app.bridge->rejected = 2;
    // Drops the calls made by start(), so the search below sees only those from startLink().
    app.bridge->calls.clear();
    EXPECT_EQ(app.engine->startLink(), c.boundPort > 0);
    EXPECT_EQ(app.engine->visibleDecks(), c.decksAfter);
    EXPECT_EQ(app.engine->linkPort(), c.boundPort);
    EXPECT_EQ(app.engine->linkError(), c.error);
    EXPECT_EQ(app.engine->linkSurfaces(), c.surfaces);
    EXPECT_EQ(app.engine->linkRejected(), c.surfaces > 0 ? 2 : 0);
    const std::string start =
        "startLink 17999 " + app.engine->linkPairingCode().toStdString() + " 30";
    EXPECT_NE(std::find(app.bridge->calls.begin(), app.bridge->calls.end(), start),
              app.bridge->calls.end());
  }
}

TEST(EngineModelLink, ANewCodeRestartsOnlyARunningServer) {
  FakeApp app;
  app.bridge->running = true;
  app.engine->start();
  app.bridge->calls.clear();
  app.engine->renewPairingCode();
  EXPECT_TRUE(app.bridge->calls.empty()) << "stopped: only the code changes";

  ASSERT_TRUE(app.engine->startLink());
  // Draw until the code changes (one in ten thousand draws repeats it).
  const QString before = app.engine->linkPairingCode();
  // The first pass always runs. Clearing the calls on each pass leaves only those of the last
  // renewal, the one that brought the new code.
  while (app.engine->linkPairingCode() == before) {
    app.bridge->calls.clear();
    app.engine->renewPairingCode();
  }
  const std::vector<std::string> want = {
      "stopLink", "startLink 17999 " + app.engine->linkPairingCode().toStdString() + " 30"};
  std::vector<std::string> link;
  // Only calls naming Link are compared, in order: the old server has to stop before the new one
  // takes the same port.
  for (const std::string& call : app.bridge->calls) {
    if (call.find("Link") != std::string::npos) link.push_back(call);
  }
  EXPECT_EQ(link, want);
  EXPECT_EQ(app.engine->linkPort(), 17999);

  app.engine->stopLink();
  EXPECT_EQ(app.engine->linkPort(), 0);
  EXPECT_EQ(app.engine->linkSurfaces(), 0);
  EXPECT_EQ(app.engine->linkRejected(), 0);
}

TEST(EngineModelLink, TheServerListensOnTheProductPortUnlessTold) {
  FakeApp app;
  EXPECT_EQ(app.engine->linkListenPort(), 17999);
}

// The real server on a port the system picks.
class EngineModelLinkPort : public testing::Test {
 protected:
  // Port 0 is set before any test starts Link. The running check matters because startLink()
  // refuses while audio is stopped.
  void SetUp() override {
    EngineModelTestAccess::setLinkListenPort(*app.engine, 0);
    app.engine->start();
    ASSERT_TRUE(app.engine->running());
  }
  RealApp app;
};

TEST_F(EngineModelLinkPort, APythonSurfacePairsAndIsDroppedByStop) {
  // The import fails with a nonzero exit status when the module is absent, and the test is then
  // skipped instead of failing.
  if (std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-websockets is not installed";
  }
  ASSERT_TRUE(app.engine->startLink()) << app.engine->linkError().value_or("").toStdString();
  ASSERT_GT(app.engine->linkPort(), 0);
  const std::string script = R"(
import asyncio, json, sys, websockets
async def main():
    async with websockets.connect('ws://127.0.0.1:' + sys.argv[2] + '/') as ws:
        await ws.send(json.dumps({'t': 'hello', 'pair': sys.argv[1]}))
        while json.loads(await asyncio.wait_for(ws.recv(), 5))['t'] != 'paired':
            pass
        print('paired', flush=True)
        try:
            while True:
                await asyncio.wait_for(ws.recv(), 10)
        except websockets.ConnectionClosed:
            print('closed', flush=True)
asyncio.run(main())
)";
  // With -c, the script sees the pairing code as argv[1] and the port as argv[2]. It flushes each
  // word it prints, so the output can be compared while the client is still running.
  test::BackgroundProcess client({test::systemPython(), "-c", script,
                                  app.engine->linkPairingCode().toStdString(),
                                  std::to_string(app.engine->linkPort())});
  ASSERT_TRUE(client.running());
  // One deadline covers both waits below, so together they get ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for the client's output and the surface count together, refreshing the model on each
  // round so that the count can change. The checks after the loop then show which of the two did
  // not arrive.
  const auto waitFor = [&](const std::string& output, int64_t surfaces) {
    while ((client.output() != output || app.engine->linkSurfaces() != surfaces) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      app.engine->refreshPublishedState();
    }
    EXPECT_EQ(client.output(), output);
    EXPECT_EQ(app.engine->linkSurfaces(), surfaces);
  };
  waitFor("paired\n", 1);
  app.engine->stopLink();
  // The count is 0 as soon as stopLink() returns, before any refresh and before the client reports
  // the close.
  EXPECT_EQ(app.engine->linkSurfaces(), 0);
  waitFor("paired\nclosed\n", 0);
}

TEST_F(EngineModelLinkPort, ATakenPortIsReported) {
  // The system picks the port and the holder keeps listening on it, so the server cannot bind it
  // until release().
  test::PortHolder holder(0);
  ASSERT_TRUE(holder.listening());
  EngineModelTestAccess::setLinkListenPort(*app.engine, holder.port());
  EXPECT_FALSE(app.engine->startLink());
  EXPECT_EQ(app.engine->linkError(), QStringLiteral("could not open port %1").arg(holder.port()));
  EXPECT_EQ(app.engine->linkPort(), 0);
  holder.release();
  // The same port now opens, and a successful start also clears the earlier error.
  EXPECT_TRUE(app.engine->startLink());
  EXPECT_EQ(app.engine->linkError(), std::nullopt);
  app.engine->stop();
  EXPECT_EQ(app.engine->linkPort(), 0) << "stop ends Link";
}

}  // namespace
}  // namespace zel
