/*
 * Runs both ends of the mix display in one process: what a test publishes on sender_ crosses a
 * loopback connection and is read from receiver_, while browse actions and commands travel the
 * other way into the sender's queues. The share connection must stand before the display is
 * opened. Delivery is asynchronous, so arrivals are polled in real time, but the age of a state
 * comes from the hand-moved clock and stays exact.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <chrono>
#include <functional>
#include <thread>

#include "library/share/UsbShareClient.h"
#include "library/share/UsbShareServer.h"
#include "link/LinkWriters.h"
#include "link/MixDisplayReceiver.h"
#include "link/MixDisplaySender.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kCode[] = "4821";

// Polls for up to 5 seconds, then asks once more in case the last sleep overran the limit. The
// callback may empty a queue, so it is not called again once it has returned true.
bool eventually(const std::function<bool()>& done) {
  for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(2ms)) {
    if (done()) return true;
  }
  return done();
}

EngineSnapshot playingDeck(bool reverse) {
  EngineSnapshot snapshot;
  snapshot.decks[0].state = 2;
  snapshot.decks[0].playhead = 480000.0;
  snapshot.decks[0].rate = 1.0;
  snapshot.decks[0].reverse = reverse;
  return snapshot;
}

// The engine's server and sender and the mule's client and receiver, in one
// process on loopback; the receiver's clock is moved by hand.
class MixDisplayReceiverThreaded : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the start, so no connection can meet a server without its display. Port 0 takes
    // any free port, which clients read from port().
    server_.setMixDisplay(&sender_);
    ASSERT_TRUE(server_.start({0, kCode, "engine-id", "Engine"}));
  }
  void TearDown() override {
    client_.disconnect();
    server_.stop();
  }
  void connectMule() {
    ASSERT_TRUE(client_.connect({"127.0.0.1", server_.port(), kCode, "mule-id", "Mule"}, {}));
    // The client's connect returning does not show that the server has registered the mule. A
    // failed ASSERT here leaves only this helper; the test body goes on.
    ASSERT_TRUE(server_.waitForMule(5000));
  }
  void openDisplay() {
    connectMule();
    ASSERT_TRUE(receiver_.open()) << client_.lastError();
    ASSERT_TRUE(server_.waitForMixDisplay(5000));
  }
  void publishBrowse(bool actions) {
    LinkBrowse listing;
    listing.open = true;
    listing.count = 1;
    listing.rows.push_back({0, 7, 0, false, "Track", "Artist"});
    listing.actions = actions;
    sender_.publishBrowse(listing);
    ASSERT_TRUE(eventually([&] {
      LinkBrowse seen;
      // The flag is what tells the new listing from the one before, so publishing the same flag
      // twice would be satisfied by the old listing.
      return receiver_.browse(seen) && seen.actions == actions;
    }));
  }

  // Members are destroyed from the bottom up: the receiver goes before the client it refers to,
  // and the server before the sender whose address it was given.
  MixDisplaySender sender_;
  UsbShareServer server_;
  UsbShareClient client_;
  std::atomic<int64_t> offset_{0};
  const Clock::time_point start_ = Clock::now();
  MixDisplayReceiver receiver_{client_,
                               [this] { return start_ + std::chrono::milliseconds(offset_.load()); }};
};

TEST_F(MixDisplayReceiverThreaded, OpeningFailsWithItsTexts) {
  EXPECT_FALSE(receiver_.open());
  EXPECT_EQ(client_.lastError(), "share is not connected");

  UsbShareServer bare;  // an engine that serves no display
  ASSERT_TRUE(bare.start({0, kCode, "engine-id", "Engine"}));
  ASSERT_TRUE(client_.connect({"127.0.0.1", bare.port(), kCode, "mule-id", "Mule"}, {}));
  EXPECT_FALSE(receiver_.open());
  EXPECT_EQ(client_.lastError(), "engine refused the mix display");
  // The bare server is destroyed with the test body, before TearDown, so the client leaves it
  // here.
  client_.disconnect();
}

TEST_F(MixDisplayReceiverThreaded, TheStateMovesOnBySecondsSinceItArrived) {
  openDisplay();
  LinkState state;
  EXPECT_FALSE(receiver_.state(state));
  EXPECT_EQ(receiver_.focusDeck(), -1);
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "reverse" : "forward");
    sender_.publishState(playingDeck(reverse), 2, "Mix", nullptr, 0, 48000.0, 1, 3);
    ASSERT_TRUE(eventually([&] {
      return receiver_.state(state) && state.snapshot.decks[0].reverse == reverse;
    }));
    const double arrived = state.snapshot.decks[0].playhead;
    EXPECT_EQ(receiver_.focusDeck(), 1);
    // Half a second at 48000 frames a second and rate 1 is 24000 frames, counted backwards when
    // the deck plays in reverse.
    offset_ += 500;
    ASSERT_TRUE(receiver_.state(state));
    EXPECT_DOUBLE_EQ(state.snapshot.decks[0].playhead - arrived, reverse ? -24000.0 : 24000.0);
  }
}

// Numbers cross the display without the locale: a comma locale changes nothing.
TEST_F(MixDisplayReceiverThreaded, NumbersSurviveACommaLocale) {
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale (locales-all)";
  openDisplay();
  EngineSnapshot snapshot = playingDeck(false);
  // The fraction would be lost if either side used a decimal comma. The clock stands still here,
  // so the playhead comes back unmoved.
  snapshot.decks[0].playhead = 480000.25;
  sender_.publishState(snapshot, 2, "Mix", nullptr, 0, 44100.0, 0, 3);
  LinkState state;
  const bool arrived = eventually([&] { return receiver_.state(state); });
  std::setlocale(LC_ALL, "C");
  ASSERT_TRUE(arrived);
  EXPECT_EQ(state.sampleRate, 44100.0);
  EXPECT_EQ(state.snapshot.decks[0].playhead, 480000.25);
}

TEST_F(MixDisplayReceiverThreaded, WaveformsArriveAndAnEmptyOneClears) {
  openDisplay();
  const WaveformColumn columns[4]{{31, 1, 2, 3}, {}, {}, {}};
  sender_.publishWaveform(3, 42, 1, columns, 4, 150.0);
  ASSERT_TRUE(eventually([&] { return receiver_.waveform(3, 1) != nullptr; }));
  EXPECT_EQ(receiver_.waveform(3, 1)->columns.size(), 4u);
  EXPECT_EQ(receiver_.waveform(3, 1)->columns[0].height, 31);
  EXPECT_EQ(receiver_.waveformTrack(3, 1), 42);
  // The other kind on the same deck stays empty, and a deck or kind out of range answers null or
  // 0.
  EXPECT_EQ(receiver_.waveform(3, 0), nullptr);
  EXPECT_EQ(receiver_.waveform(16, 0), nullptr);
  EXPECT_EQ(receiver_.waveformTrack(3, 2), 0);

  sender_.publishWaveform(3, 0, 1, nullptr, 0, 150.0);
  EXPECT_TRUE(eventually([&] { return receiver_.waveform(3, 1) == nullptr; }));
}

TEST_F(MixDisplayReceiverThreaded, BrowseActionsGoOutOnlyWhenTheListingAllowsThem) {
  openDisplay();
  EXPECT_FALSE(receiver_.loadTrack(7, 0)) << "no listing yet";
  publishBrowse(false);
  EXPECT_FALSE(receiver_.loadTrack(7, 0));
  EXPECT_FALSE(receiver_.pickRow(0, 0));
  publishBrowse(true);
  // The refused calls come first: track 0, deck 16, row -1 and deck -1. The three accepted ones
  // run in order, so the queue must hold load, pick, select and nothing from the refused.
  const struct {
    std::function<bool()> send;
    bool sent;
  } cases[] = {
      {[&] { return receiver_.loadTrack(0, 0); }, false},
      {[&] { return receiver_.loadTrack(7, 16); }, false},
      {[&] { return receiver_.pickRow(-1, 0); }, false},
      {[&] { return receiver_.selectRow(0, -1); }, false},
      {[&] { return receiver_.loadTrack(7, 2); }, true},
      {[&] { return receiver_.pickRow(0, 1); }, true},
      {[&] { return receiver_.selectRow(0, 1); }, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].send(), cases[i].sent) << i;
  ASSERT_TRUE(receiver_.sendCommand(3, 1, 0.0));

  std::vector<LinkBrowseAction> actions;
  ASSERT_TRUE(eventually([&] {
    for (const auto& action : sender_.takeBrowseActions()) actions.push_back(action);
    return actions.size() >= 3;
  }));
  EXPECT_EQ(actions[0].kind, LinkBrowseAction::kLoad);
  EXPECT_EQ(actions[0].trackId, 7);
  EXPECT_EQ(actions[0].deck, 2);
  EXPECT_EQ(actions[1].kind, LinkBrowseAction::kPick);
  EXPECT_EQ(actions[2].kind, LinkBrowseAction::kSelect);
  std::vector<LinkIntent> commands;
  ASSERT_TRUE(eventually([&] { return !(commands = sender_.takeCommands()).empty(); }));
  EXPECT_EQ(commands[0].kind, 3);
}

TEST_F(MixDisplayReceiverThreaded, ClosingTheShareClosesTheDisplayAndForgetsTheListing) {
  openDisplay();
  publishBrowse(true);
  client_.disconnect();
  // The client's side ends at once, without polling; the engine learns of it over the network,
  // hence the wait at the end.
  EXPECT_FALSE(receiver_.connected());
  LinkBrowse seen;
  EXPECT_FALSE(receiver_.browse(seen));
  EXPECT_FALSE(receiver_.sendCommand(3, 0, 0.0));
  EXPECT_TRUE(eventually([&] { return !sender_.active(); }));
}

}  // namespace
}  // namespace zel
