/*
 * Runs a CdjHidSource against a virtual HID system and checks which decks players get, which
 * events reach the sink, what is written back and what is logged. A test changes a device or plays
 * a report, the fixture drains the main-thread queue, and the sink appends to a vector that the
 * test compares. Keep-alive and silence timing follow a fake clock that moves when a test advances
 * it. Writes run on an output queue in real time, so tests that look at them stop the source or
 * poll first. Decks count from 0 in the code and from 1 in log messages.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "controllers/cdj/CdjHidSource.h"
#include "controllers/cdj/CdjTestReports.h"
#include "platform/hid/VirtualHidSystem.h"
#include "support/CapturedLog.h"

namespace zel {
namespace {

using platform::HidDeviceId;
using platform::HidDeviceInfo;
using test::statusInput;
using namespace std::chrono_literals;

using test::cdj3000;
using test::legacy;

// One call of the sink: the deck the source routed to, the player's model and the event reduced to
// comparable fields. The deck can differ from the event's own index, which is why both are kept.
struct Sunk {
  int32_t deck;
  CdjHidModel model;
  test::Ev event;
  bool operator==(const Sunk& o) const {
    return deck == o.deck && model == o.model && event == o.event;
  }
};

// Lets gtest print readable rows when two vectors of Sunk differ.
std::ostream& operator<<(std::ostream& os, const Sunk& s) {
  return os << "deck " << s.deck << " model " << int(s.model) << " " << s.event;
}

// Member order matters. The source is built from hid and loop, and its sink writes to sunk, so it
// is declared last and destroyed first, while those are still alive.
struct SourceFixture {
  test::CapturedLog log;
  std::chrono::steady_clock::time_point clock{100s};
  // The queue reads time through this lambda, so 250 ms pass when a test says so and not while it
  // sleeps.
  platform::MainThreadQueue loop{[this] { return clock; }};
  platform::VirtualHidSystem hid;
  std::vector<Sunk> sunk;
  CdjHidSource source{hid, loop};

  bool start() {
    return source.start([this](int32_t deck, CdjHidModel model, const CdjHidEvent& e) {
      sunk.push_back({deck, model, {e.kind, e.pressed, e.value, e.index}});
    });
  }
  void run() {
    // A task may post another one, so this repeats until a pass has run nothing.
    while (loop.runMainThreadTasks() > 0) {
    }
  }
  void advance(std::chrono::milliseconds step) {
    // Moves time in one jump before the tasks run. A test that needs several timer ticks therefore
    // advances in several steps.
    clock += step;
    run();
  }
  HidDeviceId attach(const HidDeviceInfo& info) {
    const HidDeviceId id = hid.addDevice(info);
    // The source learns of a new device through the queue; without this drain the player would not
    // be listed yet when the caller looks.
    run();
    return id;
  }
  void play(HidDeviceId id, const test::CdjReportBytes& report) {
    hid.playInput(id, report.bytes);
    run();
  }
  // Writes run on the output queue: waits until it has tried `n` in all.
  void awaitWrites(HidDeviceId id, size_t n) {
    // This deadline uses the real clock, since the output queue does not follow the fixture's fake
    // one. The count covers failed writes too and runs on across a stop and restart, so `n` is a
    // total for the device and not the number since the last call.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (hid.writeAttempts(id) < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(hid.writeAttempts(id), n);
  }
  std::vector<int32_t> decks() const {
    std::vector<int32_t> out;
    // Keeps the order of the source's list, which is not sorted by deck: a late player that takes
    // a freed deck 0 still comes last.
    for (const auto& row : source.players()) out.push_back(row.deck);
    return out;
  }
};

TEST(CdjHidSource, StartFailuresNameTheLinuxCall) {
  SourceFixture f;
  f.hid.failCreate(5);
  EXPECT_FALSE(f.start());
  // The code 5 is absent from this message, whereas the monitor failure below carries its 13.
  EXPECT_EQ(f.source.lastError(), "hid_init failed");
  f.hid.failCreate(0);
  f.hid.failManagerOpen(13);
  EXPECT_FALSE(f.start());
  EXPECT_EQ(f.source.lastError(), "udev_monitor_enable_receiving failed: 13");
  f.hid.failManagerOpen(0);
  // A failed start leaves the source able to start again, and success clears the earlier error
  // text.
  EXPECT_TRUE(f.start());
  EXPECT_EQ(f.source.lastError(), "");
  f.source.stop();
  // A second stop must be harmless.
  f.source.stop();
}

TEST(CdjHidSource, PlayersGetTheLowestFreeDeckAndDuplicatesAreIgnored) {
  SourceFixture f;
  // Plugged in before the start, so this checks that devices already present are found as well as
  // later arrivals.
  const HidDeviceId before = f.hid.addDevice(cdj3000("A", 0x01100000));
  ASSERT_TRUE(f.start());
  f.run();
  EXPECT_EQ(
      f.log.count("CDJ HID found Pioneer DJ CDJ-3000 on deck 1 (usage ff00, location 01100000)"),
      1u);
  f.attach(cdj3000("A"));              // same serial and model
  f.attach(cdj3000("B", 0x01100000));  // same location
  // Differs from the first player in both serial and location, so it counts as new and gets deck
  // 1. The older model below then gets deck 2, because an equal serial makes a duplicate just
  // within one model.
  const HidDeviceId second = f.attach(cdj3000("B", 0x01200000));
  f.attach(legacy(kCdj2000Nxs, "A"));  // same serial, another model
  EXPECT_EQ(f.decks(), (std::vector<int32_t>{0, 1, 2}));

  f.hid.removeDevice(before);
  f.run();
  EXPECT_EQ(f.log.count("CDJ HID removed Pioneer DJ CDJ-3000"), 1u);
  EXPECT_EQ(f.decks(), (std::vector<int32_t>{1, 2}));
  f.attach(cdj3000("C"));
  // Deck 0 was freed by the removal, and the new player takes it instead of deck 3. The others
  // keep their decks, and the newcomer is appended to the list.
  EXPECT_EQ(f.decks(), (std::vector<int32_t>{1, 2, 0}));
  // Six devices were added and one removed, but the two ignored duplicates must not be held open:
  // three remain.
  EXPECT_EQ(f.hid.openDevices(), 3u);
  f.hid.removeDevice(second);
  f.run();
  EXPECT_EQ(f.hid.openDevices(), 2u);
}

TEST(CdjHidSource, SixteenPlayersAtMostAndFailedOpensAreLogged) {
  SourceFixture f;
  ASSERT_TRUE(f.start());
  // Decks 0 to 15 go to S0 to S15; S16 finds none free and is logged once.
  for (int i = 0; i < 17; ++i) f.attach(cdj3000("S" + std::to_string(i)));
  EXPECT_EQ(f.source.players().size(), 16u);
  EXPECT_EQ(f.log.count("more CDJ HID players than ZEL decks; ignoring Pioneer DJ CDJ-3000"), 1u);
  f.source.stop();
  EXPECT_TRUE(f.source.players().empty());
  EXPECT_EQ(f.hid.openDevices(), 0u);

  SourceFixture g;
  const HidDeviceId id = g.hid.addDevice(cdj3000("X"));
  // Fails without an errno of its own, in contrast to the EACCES case in the next test: here the
  // player is logged but not listed.
  g.hid.failOpen(id, true);
  ASSERT_TRUE(g.start());
  g.run();
  EXPECT_EQ(g.log.count("could not open CDJ HID device Pioneer DJ CDJ-3000"), 1u);
  EXPECT_TRUE(g.source.players().empty());
}

// A player the user may not open is listed with the fix instead of being
// invisible, drives no deck and leaves the list when unplugged.
TEST(CdjHidSource, APlayerWithoutPermissionIsListedWithTheFix) {
  SourceFixture f;
  const HidDeviceId refused = f.hid.addDevice(cdj3000("P"));
  f.hid.failOpen(refused, true, EACCES);
  ASSERT_TRUE(f.start());
  f.run();
  f.attach(cdj3000("Q"));
  const auto rows = f.source.players();
  ASSERT_EQ(rows.size(), 2u);
  // The refused player was plugged in first, yet it takes no deck number, so the later one still
  // gets deck 0. Rows with a deck come before refused ones here.
  EXPECT_EQ(rows[0].deck, 0);
  EXPECT_EQ(rows[1].name, "Pioneer DJ CDJ-3000");
  EXPECT_EQ(rows[1].deck, -1);
  EXPECT_FALSE(rows[1].controlsActive);
  // The device id is part of the path in the message, so the text has to be built from the id the
  // virtual system handed out.
  EXPECT_EQ(rows[1].status, "no permission to open /dev/hidraw" + std::to_string(refused) +
                                ": install the udev rule");
  f.hid.removeDevice(refused);
  f.run();
  EXPECT_EQ(f.decks(), (std::vector<int32_t>{0}));
}

TEST(CdjHidSource, ModelNamesAnswerOnlyWhileAttached) {
  SourceFixture f;
  ASSERT_TRUE(f.start());
  // The name is known to the source but no such player is attached yet, so the answer is no.
  EXPECT_FALSE(f.source.hasModelNamed("CDJ-3000 MIDI"));
  const HidDeviceId id = f.attach(cdj3000("A"));
  f.attach(legacy(kCdj2000Nxs, "N"));
  EXPECT_TRUE(f.source.hasModelNamed("CDJ-3000 MIDI"));
  EXPECT_FALSE(f.source.hasModelNamed("CDJ-2000NXS MIDI"));  // no link of its own
  EXPECT_FALSE(f.source.hasModelNamed("DDJ-FLX4"));
  // A null name is a valid question and is answered with false.
  EXPECT_FALSE(f.source.hasModelNamed(nullptr));
  f.hid.removeDevice(id);
  f.run();
  EXPECT_FALSE(f.source.hasModelNamed("CDJ-3000 MIDI"));
}

TEST(CdjHidSource, StatusReportsAreRoutedByTheirDeckAndFocusMovesThePlayer) {
  SourceFixture f;
  ASSERT_TRUE(f.start());
  const HidDeviceId id = f.attach(cdj3000("A"));
  // The same report object is changed bit by bit below, because the source sends events for
  // differences between reports and not for the state of each one.
  auto r = statusInput();
  f.play(id, r);  // primes: tempo and jog on the player's deck
  EXPECT_EQ(f.sunk.size(), 2u);
  // Drops the two priming events so that the comparison below starts with the first button.
  f.sunk.clear();
  // The upper four bits hold the deck counted from 1, so 0x30 arrives as index 2. With 0x00 the
  // report names no deck, and the events go to the deck the player is on.
  r.bytes[0] = 0x30;  // deck 3 in the report
  r.set(2, 7);
  f.play(id, r);
  r.bytes[0] = 0x00;
  r.set(6, 2).set(15, 4);  // modifier and pad 3: focus deck 3
  f.play(id, r);
  // Both releases arrive after the move and carry no deck of their own, so they go to deck 3.
  // Letting go of the pad sends nothing.
  r.clear(15, 4).clear(6, 2).clear(2, 7);
  f.play(id, r);
  // The modifier comes before the pad: it still goes to the old deck.
  EXPECT_EQ(f.sunk, (std::vector<Sunk>{{2, kCdj3000, {CDJ_PLAY_PAUSE, true, 0, 2}},
                                       {0, kCdj3000, {CDJ_CALL_DELETE, true, 0}},
                                       {3, kCdj3000, {CDJ_FOCUS_DECK, true, 3}},
                                       {3, kCdj3000, {CDJ_PLAY_PAUSE, false, 0}},
                                       {3, kCdj3000, {CDJ_CALL_DELETE, false, 0}}}));
  EXPECT_EQ(f.log.count("CDJ HID moved Pioneer DJ CDJ-3000 from deck 1 to deck 4"), 1u);
  EXPECT_EQ(f.decks(), (std::vector<int32_t>{3}));
}

TEST(CdjHidSource, OddReportsAreIgnoredAndUnknownTypesLoggedOnce) {
  SourceFixture f;
  ASSERT_TRUE(f.start());
  const HidDeviceId cdj = f.attach(cdj3000("A"));
  const HidDeviceId nxs = f.attach(legacy(kCdj2000Nxs, "N"));
  test::CdjReportBytes odd{{0x01, 0x11, 2, 3}};
  f.play(cdj, odd);
  // Sent twice on purpose: the type is logged the first time and stays quiet after that. Type 12
  // is new and gets its own line.
  f.play(cdj, odd);
  odd.bytes[1] = 0x12;
  f.play(cdj, odd);
  // The message pads the four bytes to eight with zeros.
  EXPECT_EQ(f.log.count("CDJ HID input type 11, 4 bytes, prefix 01 11 02 03 00 00 00 00"), 1u);
  EXPECT_EQ(f.log.count("CDJ HID input type 12"), 1u);
  // These are a single byte, a shortened status report and an empty one. None may reach the sink
  // or be read past its end.
  f.play(cdj, test::CdjReportBytes{{0x00}});
  f.play(cdj, statusInput(28));
  f.hid.playInput(cdj, {});
  f.run();
  // A 21-byte report from a CDJ-2000NXS does not count as controls.
  f.play(nxs, test::CdjReportBytes{std::vector<uint8_t>(21, 0)});
  EXPECT_FALSE(f.source.players()[1].controlsActive);
  EXPECT_EQ(f.source.players()[1].status, "waiting for Control Mode");
  EXPECT_TRUE(f.sunk.empty());
}

TEST(CdjHidSource, ASilentNxsReleasesItsHeldCueAndPrimesAgain) {
  SourceFixture f;
  ASSERT_TRUE(f.start());
  const HidDeviceId id = f.attach(legacy(kCdj2000Nxs, "N"));
  // The first report of an older model primes without sending anything, unlike the CDJ-3000's, so
  // the cue press below is the first event.
  auto r = test::legacyInput();
  f.play(id, r);
  EXPECT_EQ(f.source.players()[0].status, "HID controls + feedback");
  r.set(0, 6);  // cue
  f.play(id, r);
  f.advance(250ms);
  f.advance(250ms);
  // After 0.5 s of silence the cue still counts as held, and just the press has been sent.
  EXPECT_EQ(f.sunk.size(), 1u);
  f.advance(250ms);  // 0.75 s silent at this tick
  EXPECT_EQ(f.sunk, (std::vector<Sunk>{{0, kCdj2000Nxs, {CDJ_CUE, true, 0}},
                                       {0, kCdj2000Nxs, {CDJ_CUE, false, 0}}}));
  EXPECT_FALSE(f.source.players()[0].controlsActive);
  // The cue is let go and another button is down, but this first report after the silence becomes
  // the new baseline. Without that the sink would get a press for a change nobody saw happen.
  r.clear(0, 6).set(0, 7);
  f.play(id, r);  // only primes
  EXPECT_EQ(f.sunk.size(), 2u);
  EXPECT_TRUE(f.hid.written(id).empty());  // no keep-alive for the older models
}

TEST(CdjHidSource, FocusDeckMovesTheOnlyNxs) {
  SourceFixture f;
  ASSERT_TRUE(f.start());
  const HidDeviceId id = f.attach(legacy(kCdj2000Nxs, "N"));
  auto r = test::legacyInput();
  f.play(id, r);
  r.set(5, 7);  // hot cue pad 0, held
  f.play(id, r);
  // Deck 8 is refused and leaves the player where it is, while deck 5 below is accepted.
  f.source.setFocusDeck(8);
  EXPECT_EQ(f.decks(), (std::vector<int32_t>{0}));
  f.source.setFocusDeck(5);
  EXPECT_EQ(f.decks(), (std::vector<int32_t>{5}));
  // The held pad is released on deck 0, before the move; otherwise that deck would keep a hot cue
  // held that no later report could end.
  EXPECT_EQ(f.sunk, (std::vector<Sunk>{{0, kCdj2000Nxs, {CDJ_HOT_CUE, true, 0}},
                                       {0, kCdj2000Nxs, {CDJ_HOT_CUE, false, 0}}}));
  EXPECT_EQ(f.log.count("CDJ HID moved Pioneer CDJ-2000NXS from deck 1 to deck 6"), 1u);
  // The pad's own release now finds no hold.
  r.clear(5, 7);
  f.play(id, r);
  EXPECT_EQ(f.sunk.size(), 2u);
  // Modifier and pad 2 pick deck 2 from the player itself.
  r.set(5, 0).set(5, 5);
  f.play(id, r);
  // The focus event already carries the new deck, 2, both as its target and as its value.
  EXPECT_EQ(f.sunk.back(), (Sunk{2, kCdj2000Nxs, {CDJ_FOCUS_DECK, true, 2}}));

  f.attach(legacy(kCdj2000Nxs, "M"));
  f.source.setFocusDeck(6);
  // The second player took deck 0, the lowest free one. With two players of this kind the focus
  // deck no longer says which to move, so both stay.
  EXPECT_EQ(f.decks(), (std::vector<int32_t>{2, 0}));
}

TEST(CdjHidSource, KeepAliveAndFailedWritesAreLoggedOncePerRun) {
  SourceFixture f;
  ASSERT_TRUE(f.start());
  const HidDeviceId id = f.attach(cdj3000("A"));
  f.advance(250ms);
  f.advance(250ms);
  f.source.stop();  // drains the queue
  // Two ticks of 250 ms give two keep-alives. Stopping first makes the count final, since the
  // output queue has then finished.
  ASSERT_EQ(f.hid.written(id).size(), 2u);
  EXPECT_EQ(f.hid.written(id)[0], std::vector<uint8_t>(64, 0));

  ASSERT_TRUE(f.start());
  // The restarted source has to find the attached player again before its keep-alives resume.
  f.run();
  f.hid.failWrites(id, 0x2C);
  for (int i = 0; i < 3; ++i) f.advance(250ms);
  // Two earlier writes plus three failing ones make five. Waiting here matters: if the failure
  // were switched off while a write was still queued, that write would succeed and change how many
  // runs of failures there are.
  f.awaitWrites(id, 5);
  f.hid.failWrites(id, 0);
  f.advance(250ms);
  f.awaitWrites(id, 6);
  f.hid.failWrites(id, 0x2C);
  f.advance(250ms);
  f.source.stop();
  // Three failures in a row give one line, the success at write 6 ends that run, and the failure
  // at write 7 starts a second one.
  EXPECT_EQ(f.log.count("CDJ HID write to Pioneer DJ CDJ-3000 failed: 0x2c"), 2u);
  EXPECT_EQ(f.log.errors, 2u);
}

TEST(CdjHidSource, TheCdj850GetsBlankDisplaysOfThirtySixBytes) {
  SourceFixture f;
  ASSERT_TRUE(f.start());
  const HidDeviceId id = f.attach(legacy(kCdj850, "E"));
  EXPECT_EQ(f.source.players()[0].status, "waiting for PC mode");
  f.play(id, test::legacyInput());
  f.source.stop();  // blanks the display of a player that sent controls
  const CdjReport blank = buildCdjStatusReport(kCdj850, kCdjBlankStatus);
  // A CdjReport has room for 64 bytes for any model, but this one is sent just the first 36.
  const std::vector<uint8_t> written(blank.begin(), blank.begin() + 36);
  // One write follows the first controls and one comes from the stop. They are equal because no
  // deck status was ever given to the source.
  EXPECT_EQ(f.hid.written(id), (std::vector<std::vector<uint8_t>>{written, written}));

  f.hid.failWrites(id, 5);
  ASSERT_TRUE(f.start());
  f.run();
  f.play(id, test::legacyInput());
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  // The write fails on the output queue at some later moment, so the status is polled in real
  // time. The loop also ends at the deadline, and the check below then reports the old text.
  while (f.source.players()[0].status == "HID controls + feedback" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  // The two escaped bytes are the UTF-8 form of a middle dot. The space after them ends the hex
  // escape, which would otherwise swallow any hex digit that follows.
  EXPECT_EQ(f.source.players()[0].status, "HID controls \xC2\xB7 feedback write failed");
}

TEST(CdjHidSourceThreaded, ReportsFromAnotherThreadReachTheSinkOnTheOwner) {
  SourceFixture f;
  ASSERT_TRUE(f.start());
  const HidDeviceId id = f.attach(cdj3000("A"));
  const auto owner = std::this_thread::get_id();
  // Atomic because the sink would write it from another thread in exactly the case the test looks
  // for.
  std::atomic<bool> offOwner{false};
  // A second start without a stop puts this sink in place of the fixture's.
  f.source.start([&](int32_t, CdjHidModel, const CdjHidEvent&) {
    offOwner = offOwner || std::this_thread::get_id() != owner;
    f.sunk.push_back({});
  });
  f.run();
  std::thread reader([&] {
    auto r = statusInput();
    for (int i = 0; i < 50; ++i) {
      // The first report primes and gives two events, and each of the other 49 flips the play bit
      // and gives one, which makes the 51 awaited below.
      r.set(2, 7, i % 2 == 1);
      f.hid.playInput(id, r.bytes);
    }
  });
  while (f.sunk.size() < 51) f.run();
  reader.join();
  EXPECT_FALSE(offOwner);
}

}  // namespace
}  // namespace zel
