/*
 * Tests Link, the WebSocket server through which a paired surface controls the bridge and receives
 * state, waveforms and browse lists. The LinkBridge fixture starts audio and a server and hands
 * out paired peers. Commands arrive over the socket and reach the engine when the device renders,
 * while linkTick sends news the other way from the test's thread. With the stepped device a test
 * decides when rendering happens; the last test uses a paced device and a client in another
 * process. Replay capture shows which commands the engine really took.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <thread>

#include "bridge/BridgeRig.h"
#include "library/TrackLoads.h"
#include "link/LinkTestPeers.h"
#include "link/LinkWriters.h"
#include "support/ChildProcess.h"
#include "support/TestMedia.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::BridgeRig;
using test::pollLoads;
using test::RawPeer;
using test::waitFor;

// The Python script below spells this code out again, so change both together.
constexpr const char* kCode = "4821";

// Mirrors the first 20 bytes of a waveform message. The bytes are copied straight over it, so the
// order and the four-byte width of the fields must match what is sent.
struct WaveHeader {
  int32_t deck = 0;
  int32_t track = 0;
  uint32_t count = 0;
  int32_t kind = 0;
  float columnsPerSecond = 0;
};

// The next waveform frame the peer receives, skipping text messages.
std::optional<WaveHeader> nextWave(RawPeer& peer, int timeoutMs = 3000) {
  // One deadline covers the whole wait; single reads last up to 50 ms, so a flow of text messages
  // can't prolong it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  WebSocketMessage message;
  while (std::chrono::steady_clock::now() < end) {
    if (!peer.next(message, 50)) continue;
    // The length check has to come before the copy, which reads 20 bytes.
    if (message.opcode != kWebSocketBinary || message.payload.size() < 20) continue;
    WaveHeader header;
    std::memcpy(&header, message.payload.data(), 20);
    // Four bytes per column follow the header, so 2048 columns make 20 + 8192 = 8212 bytes. The
    // count is widened first to keep the product from overflowing 32 bits.
    EXPECT_EQ(message.payload.size(), 20 + 4 * size_t{header.count});
    return header;
  }
  return std::nullopt;
}

// A running bridge with Link started and a sine track file at hand. The
// waveform builder makes as many columns as the test asks for; decoding and
// loading are the real ones.
class LinkBridge : public testing::Test {
 protected:
  // The parameter lets a derived fixture run the same setup on another kind of device.
  explicit LinkBridge(platform::VirtualAudioConfig audio = test::steppedAudio()) : rig(audio) {}

  void SetUp() override {
    track = media.path() / "sine.wav";
    if (!test::makeSineFile(track, 1.0)) GTEST_SKIP() << "ffmpeg could not make test media";
    LoadSteps steps = withLibraryLoadSteps(engineLoadSteps());
    // Ignores the samples and returns as many equal columns as the test asked for, so long tracks
    // can be imitated with one second of audio.
    steps.buildWaveform = [this](const int16_t*, uint64_t, double, double columnsPerSecond) {
      Waveform waveform;
      waveform.columnsPerSecond = columnsPerSecond;
      waveform.columns.assign(waveColumns.load(), WaveformColumn{20, 1, 2, 3});
      return waveform;
    };
    rig->session().loader().setLoadSteps(steps);
    ASSERT_TRUE(rig->start()) << rig->lastError();
    // Port 0 has the system pick a free port, and the call returns the one it got; 0 as a result
    // means that Link didn't start.
    port = static_cast<int>(rig->startLinkOnPort(0, kCode, 30));
    ASSERT_GT(port, 0);
  }

  // Loads the track on a deck and steps until the engine plays from it.
  void load(int deck) {
    ASSERT_TRUE(rig->loadFile(track.string(), deck));
    // The loader's result has to be polled before the step, which then lets the engine take the
    // track.
    const auto results = pollLoads(*rig, 1);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].ok) << results[0].error;
    rig.backend->step();
  }

  // Upgrades the connection, sends the code and waits for the answer, so whatever a test sends
  // next comes from a paired surface.
  std::unique_ptr<RawPeer> pairedPeer() {
    auto peer = std::make_unique<RawPeer>(port);
    EXPECT_NE(peer->upgrade().find("101"), std::string::npos);
    peer->sendText(std::string(R"({"t":"hello","pair":")") + kCode + "\"}");
    std::string paired;
    EXPECT_TRUE(peer->nextText("paired", paired));
    return peer;
  }

  // The first name belongs to deck 0; the Python client waits until that deck is called "Sine".
  int64_t tick() { return rig->linkTick(2, "Test", std::vector<std::string>{"Sine", "Other"}); }

  test::TempDir media;
  BridgeRig rig;
  fs::path track;
  // Set by the test and read in the waveform step, which may run on a loader thread, hence atomic.
  // Set it before the load it is meant for.
  std::atomic<size_t> waveColumns{300};
  int port = 0;
};

TEST_F(LinkBridge, StartRefusalsLeaveARunningServerAlone) {
  struct Case {
    const char* code;
    int64_t result;
  };
  // Anything shorter than the panel's four digits could be tried through at once.
  const Case cases[] = {{"", 0}, {"482", 0}, {"\xC3\xA9\xC3\xA9\xC3\xA9", 0}};
  // The last code has six bytes but three characters, so counting bytes would let it through.
  // After each refusal the first server must still run on its old port.
  for (const Case& c : cases) {
    EXPECT_EQ(rig->startLinkOnPort(0, c.code, 30), c.result) << c.code;
    EXPECT_TRUE(rig->linkServer().running()) << c.code;
    EXPECT_EQ(rig->linkServer().boundPort(), port) << c.code;
  }
  rig->stopLink();
  EXPECT_FALSE(rig->linkServer().running());
  EXPECT_EQ(tick(), 0) << "no server";
  // The code is valid this time, so the 0 comes from the stopped audio.
  rig->stop();
  EXPECT_EQ(rig->startLinkOnPort(0, kCode, 30), 0) << "audio stopped";
}

// The lock refuses whatever starts, renews or moves a control but lets the ends through, so a hold
// begun before the lock can still be released.
TEST_F(LinkBridge, SurfaceCommandsAndLeaseStepsStopAtTheLock) {
  load(0);
  // Capturing is switched on first, since the captured entries are how the test sees what reached
  // the engine.
  rig.engine().replay().start();
  const LinkIntent play{PLAY, 0, 0.0, true};
  const auto cue = [](uint16_t kind) { return LinkCueLease{kind, 0, 7, 5, 1}; };
  const auto jog = [](uint16_t kind) { return LinkJogLease{kind, 0, 7, 5, 1, true, 0.5}; };
  LinkTempoControl tempo;
  tempo.deck = 0, tempo.owner = 9, tempo.trackId = 5, tempo.loadGeneration = 1, tempo.sequence = 1;

  rig->linkIntent(play);
  rig->linkIntent(LinkIntent{PLAY, 0, 0.0, false});  // a message that did not parse
  // Both intents meet the same step, so a single captured entry shows that the unparsed one was
  // dropped.
  rig.backend->step();
  auto captured = rig.drainCapture();
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0].type, PLAY);
  // Registers owner 9 while the controls are still free, so the steps under the lock meet a live
  // lease.
  tempo.kind = TEMPO_CONTROL_BEGIN;
  ASSERT_TRUE(rig->linkTempoControl(tempo, nullptr));
  ASSERT_TRUE(rig.engine().leases().isTempoOwnerRegistered(0, 9));

  rig->setReplayLocked(true);
  int pipeEnds[2];
  // The trace writes into one end and the test reads the other. Non-blocking mode lets the read
  // return at once if nothing was written.
  ASSERT_EQ(pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC), 0);
  // The clock stands still at its zero point, which makes now_ns=0 predictable in the lines below.
  TempoTrace trace([] { return std::chrono::steady_clock::time_point{}; }, pipeEnds[1]);
  struct Step {
    const char* name;
    std::function<bool()> post;
    bool passes;
  };
  const Step steps[] = {
      {"cue begin", [&] { return rig->linkCueLease(cue(CUE_LEASE_BEGIN)); }, false},
      {"cue renew", [&] { return rig->linkCueLease(cue(CUE_LEASE_RENEW)); }, false},
      {"cue end", [&] { return rig->linkCueLease(cue(CUE_LEASE_END)); }, true},
      {"jog begin", [&] { return rig->linkJogLease(jog(JOG_LEASE_BEGIN)); }, false},
      {"jog renew", [&] { return rig->linkJogLease(jog(JOG_LEASE_RENEW)); }, false},
      {"jog sample", [&] { return rig->linkJogLease(jog(JOG_LEASE_SAMPLE)); }, false},
      {"jog end", [&] { return rig->linkJogLease(jog(JOG_LEASE_END)); }, true},
      {"tempo begin",
       [&] {
         tempo.kind = TEMPO_CONTROL_BEGIN;
         return rig->linkTempoControl(tempo, &trace);
       },
       false},
      {"tempo sample",
       [&] {
         tempo.kind = TEMPO_CONTROL_UPDATE;
         return rig->linkTempoControl(tempo, &trace);
       },
       false},
      {"tempo end",
       [&] {
         tempo.kind = TEMPO_CONTROL_END;
         return rig->linkTempoControl(tempo, &trace);
       },
       true},
  };
  // The order matters for tempo: its three steps reuse one object and change its kind.
  for (const Step& step : steps) EXPECT_EQ(step.post(), step.passes) << step.name;
  rig->linkIntent(play);
  rig->linkTempoCancel(0, 9);
  EXPECT_FALSE(rig.engine().leases().isTempoOwnerRegistered(0, 9)) << "a cancel is never gated";
  rig.backend->step();
  captured = rig.drainCapture();
  // Counts plays alone, because the ends that passed may have left entries of their own.
  EXPECT_EQ(std::count_if(captured.begin(), captured.end(),
                          [](const ReplayEntry& e) { return e.type == PLAY; }),
            0);

  char text[4096] = {};
  const ssize_t n = read(pipeEnds[0], text, sizeof(text) - 1);
  close(pipeEnds[0]), close(pipeEnds[1]);
  // read gives -1 for an empty pipe, and that must not become a huge length.
  const std::string lines(text, n > 0 ? static_cast<size_t>(n) : 0);
  // The refused begin and the refused sample write a line each; the end passes and writes none.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
  EXPECT_NE(lines.find("event=admission-refused reason=controls-locked now_ns=0 context=0 owner=9 "
                       "phase=69"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("reason=controls-locked now_ns=0 context=0 owner=9 phase=70"),
            std::string::npos);
}

// Deck swaps belong to the window and controllers: a surface's swap never
// reaches the engine, and the surface's next command still does.
TEST_F(LinkBridge, ASurfaceCannotSwapDecks) {
  load(0);
  rig.engine().replay().start();
  auto peer = pairedPeer();
  // The swap is sent before the play on the same connection, so once the play is captured the
  // missing swap has had its chance.
  peer->sendText(R"({"t":"cmd","c":51,"d":0,"v":1})");
  peer->sendText(R"({"t":"cmd","c":3,"d":0,"v":0})");
  std::vector<ReplayEntry> captured;
  const auto played = [&] {
    return std::any_of(captured.begin(), captured.end(),
                       [](const ReplayEntry& e) { return e.type == PLAY; });
  };
  ASSERT_TRUE(waitFor([&] {
    // The command arrives at an unknown moment, so each try renders another block. Draining
    // removes entries, hence the collecting.
    rig.backend->step();
    for (const ReplayEntry& entry : rig.drainCapture()) captured.push_back(entry);
    return played();
  }));
  EXPECT_EQ(std::count_if(captured.begin(), captured.end(),
                          [](const ReplayEntry& e) { return e.type == SWAP_DECKS; }),
            0);
  // Polling first gives the bridge the chance to pick up an applied swap, without which the empty
  // list would prove little.
  rig->poll();
  EXPECT_TRUE(rig->takeAppliedDeckSwaps().empty());
}

TEST_F(LinkBridge, WaveformsGoOutOnlyWhenTheyChange) {
  auto peer = pairedPeer();
  struct Case {
    size_t columns;
    uint32_t overview;
    uint32_t detail;
  };
  // The same track again: a new waveform, so it goes out again.
  const Case cases[] = {{2049, 2048, 2049}, {250000, 2048, 200000}, {250000, 2048, 200000}};
  for (const Case& c : cases) {
    waveColumns = c.columns;
    // The builder reads the column count during the load, so it is set just before.
    load(0);
    tick();
    std::vector<WaveHeader> frames;
    for (int i = 0; i < 2; ++i) {
      const auto frame = nextWave(*peer);
      ASSERT_TRUE(frame) << c.columns;
      frames.push_back(*frame);
    }
    // The two frames may come in either order; sorting puts the overview, kind 1, ahead of the
    // detail.
    std::sort(frames.begin(), frames.end(),
              [](const WaveHeader& a, const WaveHeader& b) { return a.kind > b.kind; });
    EXPECT_EQ(frames[0].kind, 1);
    EXPECT_EQ(frames[0].count, c.overview) << c.columns;
    EXPECT_EQ(frames[1].kind, 0);
    EXPECT_EQ(frames[1].count, c.detail) << c.columns;
    EXPECT_EQ(frames[0].deck, 0);
    // The rate shrinks with the columns so that the duration stays the same: 250000 columns at 150
    // per second are cut to 200000 at 120, and both last about 1667 seconds. The overview is
    // capped at 2048 columns.
    EXPECT_NEAR(frames[1].columnsPerSecond, 150.0 * c.detail / c.columns, 1e-3);
  }
  tick();
  tick();
  EXPECT_FALSE(nextWave(*peer, 300)) << "nothing changed";
  EXPECT_EQ(rig->linkSurfaceCount(), 1);
}

TEST_F(LinkBridge, BrowseListsGoOutAndActionsComeBack) {
  auto peer = pairedPeer();
  const BridgeLinkBrowseRow rows[] = {{3, 0, 2, true, "Crates", "4 tracks"},
                                      {1, 42, 0, false, "Tune", "Artist"}};
  rig->publishLinkBrowseOpen(true, "Crates", 1, 9, 0, 2, rows);
  std::string text;
  ASSERT_TRUE(peer->nextText("browse", text));
  EXPECT_NE(text.find("\"Crates\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"Tune\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"Artist\""), std::string::npos) << text;
  peer->sendText(writeLinkPick(1, 2));
  peer->sendText(writeLinkLoad(42, 3));
  peer->sendText(writeLinkSelect(0, 2));
  std::vector<BridgeLinkBrowseAction> actions;
  // The three messages may arrive over several rounds, and taking the actions empties the queue,
  // so they are gathered until all are there.
  ASSERT_TRUE(waitFor([&] {
    for (auto& action : rig->takeLinkBrowseActions()) actions.push_back(action);
    return actions.size() >= 3;
  }));
  const auto same = [](const BridgeLinkBrowseAction& a, const BridgeLinkBrowseAction& b) {
    return a.load == b.load && a.select == b.select && a.i == b.i && a.id == b.id && a.d == b.d;
  };
  // Actions keep the order of sending. A pick and a select name a row by position in i, while a
  // load names the track in id.
  EXPECT_TRUE(same(actions[0], {false, false, 1, 0, 2}));
  EXPECT_TRUE(same(actions[1], {true, false, 0, 42, 3}));
  EXPECT_TRUE(same(actions[2], {false, true, 0, 0, 2}));
  // Closing must send neither the title nor the rows, even though the caller passes both.
  rig->publishLinkBrowseOpen(false, "ignored", 5, 5, 5, 5, rows);
  ASSERT_TRUE(peer->nextText("browse", text));
  EXPECT_EQ(text.find("ignored"), std::string::npos) << text;
  EXPECT_EQ(text.find("Tune"), std::string::npos) << text;
}

// A state only when every visible deck still plays what the metadata says.
TEST_F(LinkBridge, AStaleMetadataPublishesNothing) {
  load(0);
  auto peer = pairedPeer();
  EngineSnapshot snapshot;
  // The snapshot supplies what deck 0 really plays, so the test can spoil one value at a time:
  // first the load generation, then the source, then neither.
  ASSERT_TRUE(rig.engine().readSnapshot(snapshot));
  LinkMetadata metadata;
  metadata.visibleDecks = 1;
  metadata.sessionName = "checked";
  metadata.sourceIdentity[0] = snapshot.decks[0].sourceIdentity;
  metadata.loadGeneration[0] = snapshot.decks[0].loadGeneration + 1;
  rig->publishLinkState(metadata);
  std::string text;
  EXPECT_FALSE(peer->nextText("state", text, 300)) << "the deck was loaded again since";
  metadata.loadGeneration[0] = snapshot.decks[0].loadGeneration;
  metadata.sourceIdentity[0] += 64;
  rig->publishLinkState(metadata);
  EXPECT_FALSE(peer->nextText("state", text, 300)) << "another track";
  metadata.sourceIdentity[0] = snapshot.decks[0].sourceIdentity;
  rig->publishLinkState(metadata);
  ASSERT_TRUE(peer->nextText("state", text));
  // Nothing in this test calls tick(), so the session name shows that the state came from the last
  // publish.
  EXPECT_NE(text.find("\"checked\""), std::string::npos) << text;
}

platform::VirtualAudioConfig pacedAudio() {
  platform::VirtualAudioConfig config = test::steppedAudio();
  // A paced device renders by itself, so tests using it don't step the backend.
  config.paced = true;
  return config;
}

// Server, publisher, main thread and a paced device together, with a real
// WebSocket client in another process.
class LinkBridgeThreaded : public LinkBridge {
 protected:
  LinkBridgeThreaded() : LinkBridge(pacedAudio()) {}
};

TEST_F(LinkBridgeThreaded, APythonSurfacePairsPlaysAndReadsStateAndWaveforms) {
  // Looks for the client's module beforehand, so a machine without it skips the test instead of
  // failing it.
  if (std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-websockets is not installed";
  }
  // The fixture's load() isn't used, because it steps the backend and this device runs on its own.
  ASSERT_TRUE(rig->loadFile(track.string(), 0));
  ASSERT_EQ(pollLoads(*rig, 1).size(), 1u);
  // The client leaves its loop once it has seen deck 0 playing under its name and two waveform
  // frames for it; it reads deck and kind at bytes 0 and 12, as laid out in WaveHeader. Then it
  // connects again with a wrong code. Each receive has a five-second limit, so a silent server
  // makes it fail rather than hang.
  const std::string script = R"(
import asyncio, json, sys, websockets
url = 'ws://127.0.0.1:' + sys.argv[1] + '/'
async def main():
    async with websockets.connect(url) as ws:
        await ws.send(json.dumps({'t': 'hello', 'pair': '4821'}))
        assert json.loads(await asyncio.wait_for(ws.recv(), 5))['t'] == 'paired'
        await ws.send(json.dumps({'t': 'cmd', 'c': 3, 'd': 0, 'v': 0}))
        playing, kinds = False, []
        while not playing or len(kinds) < 2:
            m = await asyncio.wait_for(ws.recv(), 5)
            if isinstance(m, bytes):
                if int.from_bytes(m[0:4], 'little') == 0: kinds.append(int.from_bytes(m[12:16], 'little'))
            else:
                s = json.loads(m)
                if s['t'] == 'state' and s['decks'][0]['state'] == 2 and s['decks'][0]['name'] == 'Sine':
                    playing = True
        print('playing', sorted(kinds))
    async with websockets.connect(url) as ws:
        await ws.send(json.dumps({'t': 'hello', 'pair': '1111'}))
        print(json.loads(await asyncio.wait_for(ws.recv(), 5))['t'])
asyncio.run(main())
)";
  std::atomic<bool> done{false};
  test::ProcessResult result;
  // Waiting for the process blocks, so it gets a thread of its own while this one keeps polling
  // and ticking; without the ticks the client would see no state.
  std::thread client([&] {
    result = test::runProcess({test::systemPython(), "-c", script, std::to_string(port)});
    done = true;
  });
  int64_t handled = 0;
  while (!done) {
    rig->poll();
    handled = tick();
    std::this_thread::sleep_for(5ms);
  }
  // The join comes before result is read, since the other thread writes it.
  client.join();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "playing [0, 1]\ndenied\n");
  EXPECT_GE(handled, 1);
  // A read that meets the audio thread's publication fails; the next one succeeds.
  BridgeSnapshot snapshot;
  bool read = false;
  for (int attempt = 0; attempt < 100 && !read; ++attempt) {
    read = rig->readInto(&snapshot);
    if (!read) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(read);
  EXPECT_EQ(snapshot.decks[0].state, BridgeDeckStatePlaying);
  // The one rejection is the second connection with the wrong code.
  EXPECT_EQ(rig->linkRejectedCount(), 1);
  rig->stopLink();
  EXPECT_EQ(rig->linkSurfaceCount(), 0);
  // Stopping Link leaves the audio running, so a new server can start on the same bridge.
  EXPECT_GT(rig->startLinkOnPort(0, kCode, 0), 0) << "a restart";
  rig->stop();
  EXPECT_FALSE(rig->linkServer().running()) << "the bridge's stop ends Link";
}

}  // namespace
}  // namespace zel
