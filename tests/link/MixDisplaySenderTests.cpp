/*
 * Drives the engine's side of the mix display and checks the frames it sends and the actions it
 * takes in. Most tests pair a mule, open a display on a raw socket, publish to sender_ and read
 * the frames one by one. Sending happens in passes on another thread, so to show that nothing was
 * sent a test publishes a marker waveform and checks that it comes next. State frames also wait
 * for a deadline on the hand-moved clock, whereas waveforms do not. The last tests feed action
 * texts straight to a sender without a server.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "library/share/UsbShareClient.h"
#include "library/share/UsbShareServer.h"
#include "link/LinkWaveFrame.h"
#include "link/LinkWriters.h"
#include "link/MixDisplaySender.h"
#include "support/ChildProcess.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kCode[] = "4821";

std::string stateText(const std::string& session) {
  EngineSnapshot snapshot;
  // The deck count, rate, focus and mask must match those given to publishState below, or the
  // expected text differs.
  return writeLinkState(snapshot, 2, session, nullptr, 0, 48000.0, 0, 3);
}

// A type of 0 means that no frame came: the connection was closed or the read timed out.
struct Frame {
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  std::string text() const { return {payload.begin(), payload.end()}; }
};

// An engine's server with the mix display sender on a hand-moved clock, and a
// mule's share connection on loopback. Display connections are raw sockets,
// so every frame the engine sends is seen.
class MixDisplayThreaded : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.setMixDisplay(&sender_);
    ASSERT_TRUE(server_.start({0, kCode, "engine-id", "Engine"}));
  }
  void TearDown() override {
    for (int fd : displays_) ::close(fd);
    client_.disconnect();
    server_.stop();
  }

  void connectMule() {
    ASSERT_TRUE(client_.connect({"127.0.0.1", server_.port(), kCode, "mule-id", "Mule"}, {}));
    ASSERT_TRUE(server_.waitForMule(5000));
  }
  // A mode-1 hello; the engine's answer comes back in `answer`.
  int openDisplay(const std::string& deviceId, Frame& answer) {
    const int fd = sayHello(deviceId, 1);
    answer = next(fd);
    return fd;
  }
  // A raw connection that has sent its hello in `mode`; closed at tear-down.
  int sayHello(const std::string& deviceId, uint8_t mode) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // No lock guards this list. One test calls in from a second thread, but joins it before the
    // list is used again.
    displays_.push_back(fd);
    EXPECT_TRUE(writeShareFrame(fd, UsbShareMessage::Hello,
                                shareHelloPayload({1, kCode, deviceId, "Mule", mode})));
    return fd;
  }
  int openDisplay() {
    Frame answer;
    const int fd = openDisplay("mule-id", answer);
    EXPECT_EQ(answer.type, uint8_t(UsbShareMessage::Accept));
    EXPECT_TRUE(server_.waitForMixDisplay(5000));
    return fd;
  }
  static Frame next(int fd) {
    Frame frame;
    if (!readShareFrame(fd, frame.type, frame.payload, {nullptr, kMaxShareFrameLength,
                                                        Clock::now() + 5s})) {
      frame.type = 0;
    }
    return frame;
  }
  // 16 ms is the span between two state deadlines, so one step makes the next deadline due.
  void advance() { offset_ += 16; }
  // A waveform frame marks a pass: anything sent in that pass comes before it.
  void mark(int trackId) {
    // Deck 15 keeps the mark apart from the decks under test, and the track id tells one mark from
    // the next.
    const WaveformColumn column{};
    sender_.publishWaveform(15, trackId, 0, &column, 1, 150.0);
  }
  static void expectMark(const Frame& frame, int trackId) {
    ASSERT_EQ(frame.type, uint8_t(UsbShareMessage::MixWaveform));
    int32_t track = 0;
    // The track id follows the 4-byte deck number at the start of the payload.
    std::memcpy(&track, frame.payload.data() + 4, 4);
    EXPECT_EQ(track, trackId);
  }

  // Atomic because the sending thread reads the clock while a test moves it. The offset and the
  // start time are declared ahead of the sender so that they exist when it is built.
  std::atomic<int64_t> offset_{0};
  const Clock::time_point start_ = Clock::now();
  MixDisplaySender sender_{[this] { return start_ + std::chrono::milliseconds(offset_.load()); }};
  UsbShareServer server_;
  UsbShareClient client_;
  std::vector<int> displays_;
};

TEST_F(MixDisplayThreaded, ModeOneHellosAreRefusedWithoutTheMulesShareConnection) {
  Frame answer;
  // With no mule paired the refusal is not counted as a rejection. Later, with a mule paired under
  // another device id, the payload is the same but the count goes to 1.
  openDisplay("mule-id", answer);
  EXPECT_EQ(answer.type, uint8_t(UsbShareMessage::Refuse));
  EXPECT_EQ(answer.payload, std::vector<uint8_t>{3});
  EXPECT_EQ(server_.rejectedCount(), 0u);

  connectMule();
  openDisplay("other-device", answer);
  EXPECT_EQ(answer.type, uint8_t(UsbShareMessage::Refuse));
  EXPECT_EQ(answer.payload, std::vector<uint8_t>{3});
  EXPECT_TRUE(server_.waitForRejections(1, 5000));
  EXPECT_EQ(server_.rejectedCount(), 1u);
  EXPECT_FALSE(sender_.active());
}

// A mule opens its display as soon as it is accepted, while the engine may
// still be reading its catalogue: the display waits for its mule.
TEST_F(MixDisplayThreaded, ADisplayOpenedWhileItsMuleIsStillPairingWaitsForIt) {
  // Mode 0 is the share connection itself. Accept comes first, and the mule does not count as
  // paired until its catalogue has been read.
  const int mule = sayHello("mule-id", 0);
  ASSERT_EQ(next(mule).type, uint8_t(UsbShareMessage::Accept));
  Frame answer;
  // On its own thread because reading the answer blocks until the catalogue below has gone out.
  std::thread display([&] { openDisplay("mule-id", answer); });
  std::this_thread::sleep_for(100ms);  // the display's hello comes before the catalogue
  ASSERT_TRUE(writeShareFrame(mule, UsbShareMessage::Catalogue, {0, 0}));
  display.join();
  EXPECT_EQ(answer.type, uint8_t(UsbShareMessage::Accept));
  EXPECT_TRUE(server_.waitForMixDisplay(5000));
}

TEST_F(MixDisplayThreaded, StateGoesOutOnlyWhenChangedAndAtMostOncePerDeadline) {
  connectMule();
  const int fd = openDisplay();
  // Once the first pass is seen, the next deadline lies 16 ms ahead.
  mark(0);
  expectMark(next(fd), 0);
  sender_.publishState(EngineSnapshot{}, 2, "one", nullptr, 0, 48000.0, 0, 3);
  mark(1);
  expectMark(next(fd), 1);
  advance();
  Frame frame = next(fd);
  ASSERT_EQ(frame.type, uint8_t(UsbShareMessage::MixState));
  EXPECT_EQ(frame.text(), stateText("one"));

  // The same text again, with the deadline reached: nothing but the mark.
  advance();
  // At 32 ms the state is due but equals the last one sent, so it is held back. The deadline still
  // moves on to 48 ms, which is why the next two states have to wait.
  sender_.publishState(EngineSnapshot{}, 2, "one", nullptr, 0, 48000.0, 0, 3);
  mark(2);
  expectMark(next(fd), 2);

  // Two states before the deadline: the later one goes out when it comes.
  sender_.publishState(EngineSnapshot{}, 2, "two", nullptr, 0, 48000.0, 0, 3);
  sender_.publishState(EngineSnapshot{}, 2, "three", nullptr, 0, 48000.0, 0, 3);
  mark(3);
  expectMark(next(fd), 3);
  advance();
  frame = next(fd);
  ASSERT_EQ(frame.type, uint8_t(UsbShareMessage::MixState));
  EXPECT_EQ(frame.text(), stateText("three"));
}

TEST_F(MixDisplayThreaded, ANewDisplayReplacesTheOldAndGetsEverythingStored) {
  connectMule();
  // These are stored while no display is open, and published in an order other than the one
  // expected below.
  const WaveformColumn columns[3]{};
  sender_.publishWaveform(5, 55, 1, columns, 3, 150.0);
  sender_.publishWaveform(0, 10, 0, columns, 2, 150.0);
  sender_.publishWaveform(0, 11, 1, columns, 1, 150.0);
  sender_.publishWaveform(16, 1, 0, columns, 1, 150.0);  // no such deck
  sender_.publishWaveform(1, 1, 2, columns, 1, 150.0);   // no such kind
  const int first = openDisplay();
  // The clock never moves in this test, so the second display gets this state without waiting for
  // a deadline.
  sender_.publishState(EngineSnapshot{}, 2, "now", nullptr, 0, 48000.0, 0, 3);

  const int second = openDisplay();
  Frame old;
  do {
    old = next(first);
  } while (old.type != 0);  // the first display is closed
  Frame frame = next(second);
  ASSERT_EQ(frame.type, uint8_t(UsbShareMessage::MixState));
  EXPECT_EQ(frame.text(), stateText("now"));
  // After the state come the decks in ascending order, and within a deck kind 1 before kind 0.
  // Deck 16 and kind 2 were never stored.
  const std::vector<std::vector<uint8_t>> expected{
      encodeLinkWaveFrame(0, 11, 1, columns, 1, 150.0),
      encodeLinkWaveFrame(0, 10, 0, columns, 2, 150.0),
      encodeLinkWaveFrame(5, 55, 1, columns, 3, 150.0)};
  for (const auto& wave : expected) {
    frame = next(second);
    EXPECT_EQ(frame.type, uint8_t(UsbShareMessage::MixWaveform));
    EXPECT_EQ(frame.payload, wave);
  }
}

TEST_F(MixDisplayThreaded, AWaveformWithoutColumnsGoesOutAsAnEmptyFrame) {
  connectMule();
  const int fd = openDisplay();
  // The receiver clears its waveform when an empty one arrives, so the sender has to send a bare
  // header instead of skipping the frame.
  sender_.publishWaveform(4, 9, 1, nullptr, 0, 150.0);
  const Frame frame = next(fd);
  ASSERT_EQ(frame.type, uint8_t(UsbShareMessage::MixWaveform));
  ASSERT_EQ(frame.payload.size(), LinkWaveFrame::kHeaderBytes);
  uint32_t count = 1;
  std::memcpy(&count, frame.payload.data() + 8, 4);
  EXPECT_EQ(count, 0u);
}

TEST_F(MixDisplayThreaded, ActionsFromTheMuleReachTheQueues) {
  connectMule();
  const int fd = openDisplay();
  // The unreadable text goes first, to show that it costs neither the connection nor the actions
  // after it.
  for (const std::string& text :
       {std::string("not json"), writeLinkPick(2, 1), writeLinkCommand(3, 0, 0.0)}) {
    ASSERT_TRUE(writeShareFrame(fd, UsbShareMessage::MixAction, {text.begin(), text.end()}));
  }
  std::vector<LinkIntent> commands;
  for (auto until = Clock::now() + 5s; commands.empty() && Clock::now() < until;) {
    std::this_thread::sleep_for(2ms);
    commands = sender_.takeCommands();
  }
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].kind, 3);
  // Taken once without polling: the command came after the pick on the same connection, so the
  // pick is already queued.
  const auto actions = sender_.takeBrowseActions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, LinkBrowseAction::kPick);
  EXPECT_EQ(actions[0].index, 2);
}

// The python peer reads the texts with its own JSON reader and acts back.
TEST_F(MixDisplayThreaded, APythonDisplayReadsTheTextsAndActsBack) {
  test::ProcessResult result;
  std::thread peer([&] {
    result = test::runProcess(
        {"python3", std::string(ZEL_SOURCE_DIR) + "/tests/library/share/share_peer.py", "display",
         "--port", std::to_string(server_.port()), "--action", writeLinkLoad(7, 1), "--action",
         "not json", "--action", writeLinkCommand(3, 0, 0.0)});
  });
  // A python start on a loaded machine can take seconds.
  const bool shown = server_.waitForMule(30000) && server_.waitForMixDisplay(30000);
  if (shown) {
    LinkBrowse listing;
    listing.rows.resize(2);
    listing.actions = true;
    sender_.publishBrowse(listing);
    const WaveformColumn columns[2]{};
    sender_.publishWaveform(2, 9, 1, columns, 2, 150.0);
    sender_.publishState(EngineSnapshot{}, 2, "Mix", nullptr, 0, 48000.0, 0, 3);
    advance();  // due even when the first pass came before the state
  }
  std::vector<LinkIntent> commands;
  std::vector<LinkBrowseAction> actions;
  for (auto until = Clock::now() + 30s;
       shown && (commands.empty() || actions.empty()) && Clock::now() < until;) {
    std::this_thread::sleep_for(2ms);
    for (const auto& command : sender_.takeCommands()) commands.push_back(command);
    for (const auto& action : sender_.takeBrowseActions()) actions.push_back(action);
  }
  // The server stops first, which ends the peer's display connection, and the join follows. The
  // assertion on shown comes after both, because returning with a joinable thread would end the
  // program.
  server_.stop();
  peer.join();
  ASSERT_TRUE(shown) << result.output;
  EXPECT_NE(result.output.find("state state 2\n"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("browse browse 2 True\n"), std::string::npos) << result.output;
  // Deck 2, track 9, 2 columns, kind 1: the order of the header fields on the wire.
  EXPECT_NE(result.output.find("wave 2 9 2 1 True\n"), std::string::npos) << result.output;
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].kind, 3);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].trackId, 7);
}

TEST(MixDisplayIntake, ActionTextsAreSortedOrDropped) {
  MixDisplaySender sender;
  // Three texts are kept, two browse actions and one command. Kind 65 is refused although the text
  // is well formed; the rest lack a type or are not complete JSON.
  const struct {
    std::string text;
    bool kept;
  } cases[] = {
      {writeLinkPick(0, 0), true},
      {writeLinkLoad(7, 3), true},
      {writeLinkCommand(3, 2, 0.5), true},
      {writeLinkCommand(65, 0, 0.0), false},
      {"{}", false},
      {"", false},
      {"{\"t\":\"cmd\"", false},
  };
  for (const auto& entry : cases) EXPECT_EQ(sender.takeInAction(entry.text), entry.kept) << entry.text;
  EXPECT_EQ(sender.takeBrowseActions().size(), 2u);
  EXPECT_EQ(sender.takeCommands().size(), 1u);
}

TEST(MixDisplayIntake, QueuesHoldAtMost64ActionsAnd256CommandsUntilTaken) {
  MixDisplaySender sender;
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(sender.takeInAction(writeLinkPick(i, 0)));
  // A full queue refuses the new entry and keeps the old ones. Each queue has its own limit, so
  // commands are still accepted while the actions are full, and taking the entries makes room
  // again.
  EXPECT_FALSE(sender.takeInAction(writeLinkPick(64, 0)));
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(sender.takeInAction(writeLinkCommand(3, 0, i)));
  EXPECT_FALSE(sender.takeInAction(writeLinkCommand(3, 0, 256)));
  EXPECT_EQ(sender.takeBrowseActions().size(), 64u);
  EXPECT_EQ(sender.takeCommands().size(), 256u);
  EXPECT_TRUE(sender.takeInAction(writeLinkPick(0, 0)));
  EXPECT_TRUE(sender.takeInAction(writeLinkCommand(3, 0, 0.0)));
}

}  // namespace
}  // namespace zel
