/*
 * Runs a receiving VisualSession against publishers on loopback and checks the cache folder, the
 * status text, the video events and the retry pauses. The fixture starts a publisher with a
 * two-video set; a test then starts the receiver, and runUntil plays both hosts by publishing the
 * transport, polling and answering loads. Tests of bad or stalled transfers script the answers of
 * a raw publisher instead. The sessions work in the background, so tests poll for a result, and
 * values shared with callbacks sit behind a mutex or an atomic.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "engine/stems/Sha256.h"
#include "sets/visual/VisualSessionImpl.h"
#include "tests/sets/visual/RawVisualPublisher.h"
#include "tests/sets/visual/VisualFixtures.h"
#include "tests/sets/visual/VisualSessionFixtures.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::VisualMedia;

constexpr char kCode[] = "11223344";
// These texts are compared whole with the session's status, so a change of wording there must be
// made here too. The escape in kLost is a UTF-8 ellipsis.
constexpr char kSynchronized[] = "Visuals synchronized.";
constexpr char kMediaVerified[] = "Media verified; synchronizing visuals.";
constexpr char kLost[] = "Visual connection lost; holding image and reconnecting\xE2\x80\xA6";
constexpr char kTransferFailed[] = "Visual media transfer failed size or SHA-256 verification.";

// Marks every cached file by its permissions: a download makes a new file
// (mode 0600), while a file proven again keeps the mark.
void markCachedFiles(const fs::path& folder) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    // Replaces the whole mode, giving 0640. The group-read bit is the mark, since a new 0600 file
    // lacks it.
    fs::permissions(entry.path(),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
}

bool isMarked(const fs::path& file) {
  return (fs::status(file).permissions() & fs::perms::group_read) != fs::perms::none;
}

size_t countFiles(const fs::path& folder) {
  // Counts every entry, names starting with a dot included, so a result of 0 also rules out
  // leftover partial files.
  return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Where the receiver's connections went, through the session's endpoint seam.
class Routes {
 public:
  void route(const std::string& address, uint16_t port) {
    std::lock_guard lock(lock_);
    ports_[address] = port;
  }
  void install(VisualSession& session) {
    session.impl().endpointFor = [this](const std::string& address, uint16_t port) {
      std::lock_guard lock(lock_);
      asked_.push_back(address);
      const auto routed = ports_.find(address);
      return routed == ports_.end() ? std::pair{address, port}
                                    : std::pair{std::string("127.0.0.1"), routed->second};
    };
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(lock_);
    // Returns a copy, so a test can compare it while further connections are being recorded.
    return asked_;
  }

 private:
  std::mutex lock_;
  std::map<std::string, uint16_t> ports_;
  std::vector<std::string> asked_;
};

class VisualReceiverThreaded : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, so no publisher is started and the test body does not
    // run.
    if (!VisualMedia::get().ready()) GTEST_SKIP() << "ffmpeg could not make the test videos";
    set_ = test::emptySet(VisualMedia::get() / "set");
    // One-second clips back to back for the first 20 s, so a clip shows
    // whenever the receiver comes into step, however loaded the machine.
    for (int second = 0; second < 20; ++second) {
      const bool intro = second % 2 == 0;
      // At the set's 120 BPM a beat lasts 0.5 s, so 2 beats step one second: second 3 is odd and
      // puts the outro at beat 6, which is 3.0 s. The 20 clips share two media entries, because
      // addClip adds a medium just the first time its id is used.
      test::addClip(set_, intro ? "intro" : "outro", intro ? "intro.mp4" : "outro.mp4", "v1",
                    2.0 * second);
    }
    startPublisher(kCode);
    routes_.install(receiver_);
  }

  void startPublisher(const std::string& code) {
    publisher_.setPublishRoot(publishRoot_.path().string());
    std::string error;
    ASSERT_TRUE(publisher_.startPublisher(set_, "", 0, code, error)) << error;
    // Waits at least 5 s for the ready text before giving up. The port is read after this wait, as
    // tests need the one the publisher reports.
    for (int i = 0; i < 5000 && publisher_.status().text != "Ready to pair a visual receiver.";
         ++i) {
      std::this_thread::sleep_for(1ms);
    }
    publisherPort_ = publisher_.status().port;
  }

  void startReceiver(const std::string& addresses, uint16_t port, const std::string& code = kCode) {
    std::string error;
    // Every start within a test uses the same cache folder, so a second start finds what the first
    // one left.
    ASSERT_TRUE(receiver_.startReceiver(addresses, port, code, cache_.path().string(), error))
        << error;
  }

  // Plays the publisher's transport and polls the receiver, as two hosts
  // would each frame, until `done` holds or `limit` passes.
  bool runUntil(const std::function<bool(const VisualStatus&)>& done,
                std::chrono::milliseconds limit = 10000ms) {
    for (const auto until = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
      // The position counts from the fixture's creation, not from this call, so the transport runs
      // on across several calls in one test. At 1.5 s the sample count is 72000.
      const double position =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
      publisher_.publishTransport(true, true, false, false, uint64_t(position * 48000.0), position,
                                  48000.0);
      receiver_.poll();
      for (VisualVideoEvent& event : receiver_.takeVideoEvents()) {
        // There is no video player here, so each load is reported as primed successfully straight
        // away.
        if (event.kind == VisualVideoEvent::Load) {
          receiver_.videoPrimed(event.lane, event.requestId, true, "");
        }
        // The move comes last because the answer above still reads the event's request id. Events
        // stay in events_ until a test clears them.
        events_.push_back(std::move(event));
      }
      // Checked after a full round of publishing and polling, so the condition sees the status
      // that this round produced.
      if (done(receiver_.status())) return true;
    }
    return false;
  }

  bool runUntilText(const std::string& text, std::chrono::milliseconds limit = 10000ms) {
    return runUntil([&](const VisualStatus& status) { return status.text == text; }, limit);
  }

  fs::path cachedFile(const SetDocument::Media& media) const {
    return cache_ / (media.path + ".mp4");
  }

  const std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
  SetDocument set_;
  test::TempDir publishRoot_;
  test::TempDir cache_;
  // The sessions are declared after the folders, so they are destroyed before the folder objects
  // they work in.
  VisualSession publisher_;
  VisualSession receiver_;
  uint16_t publisherPort_ = 0;
  Routes routes_;
  std::vector<VisualVideoEvent> events_;
};

TEST_F(VisualReceiverThreaded, DownloadsProvesAndFollowsThenAWarmCacheNeedsNoDownload) {
  startReceiver("127.0.0.1", publisherPort_);
  ASSERT_TRUE(runUntilText(kSynchronized)) << receiver_.status().text;
  VisualStatus status = receiver_.status();
  EXPECT_TRUE(status.ready);
  EXPECT_TRUE(status.connected);
  // Two assets, not twenty: the clips repeat the same two videos.
  EXPECT_EQ(status.assetsVerified, 2u);
  EXPECT_EQ(status.setName, "Show");
  EXPECT_EQ(routes_.asked().size(), 2u);  // control and media

  ASSERT_EQ(countFiles(cache_.path()), 2u);
  for (const fs::directory_entry& entry : fs::directory_iterator(cache_.path())) {
    // The name must be the digest of the content. The digest comes from the sha256sum program,
    // independently of the session's own hashing; if that program fails, the empty result cannot
    // match a name.
    EXPECT_EQ(test::sha256sum(entry.path()) + ".mp4", entry.path().filename().string());
  }
  const auto load = std::find_if(events_.begin(), events_.end(),
                                 [](const auto& e) { return e.kind == VisualVideoEvent::Load; });
  ASSERT_NE(load, events_.end());
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(load->requestId.rfind("lan/", 0), 0u);
  // The load path is expected in resolved form, so the folder is resolved too before the two are
  // compared.
  EXPECT_EQ(fs::path(load->path).parent_path(), fs::canonical(cache_.path()));
  EXPECT_TRUE(std::any_of(events_.begin(), events_.end(), [](const auto& e) {
    return e.kind == VisualVideoEvent::Output && e.outputLane == 0;
  }));
  // The publisher sees the receiver's reports.
  EXPECT_TRUE(runUntil([&](const VisualStatus&) { return publisher_.status().ready; }));

  // Warm: the files are proven again and nothing is fetched. Until the host
  // polls, the cache thread's line stands.
  markCachedFiles(cache_.path());
  receiver_.stop();
  startReceiver("127.0.0.1", publisherPort_);
  // Waits by sleeping instead of runUntil, which would poll the receiver and let the status move
  // on.
  for (int i = 0; i < 5000 && receiver_.status().text != kMediaVerified; ++i) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(receiver_.status().text, kMediaVerified);
  ASSERT_TRUE(runUntilText(kSynchronized)) << receiver_.status().text;
  for (const fs::directory_entry& entry : fs::directory_iterator(cache_.path())) {
    EXPECT_TRUE(isMarked(entry.path())) << entry.path();  // not fetched again
  }
}

TEST_F(VisualReceiverThreaded, RepairsAndCleansTheCacheFolder) {
  startReceiver("127.0.0.1", publisherPort_);
  ASSERT_TRUE(runUntilText(kSynchronized)) << receiver_.status().text;
  receiver_.stop();

  markCachedFiles(cache_.path());
  // Either of the two cached videos will do, so the first one listed is damaged.
  const fs::path damaged = *fs::directory_iterator(cache_.path());
  const std::string digest = damaged.filename().string().substr(0, 64);
  {
    // Opening for both reading and writing keeps the file from being truncated. Its size and its
    // mark stay as they were, so the damage shows in the digest alone, and a lost mark later
    // proves that a new file took its place.
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(100);
    file.put('\x5a');
  }
  const std::string other = test::fakeDigest(1);
  // Four strays go in: a partial download, a digest name without extension, an unrelated file, and
  // a symlink with a proper cache name. All but the unrelated file must be gone after the next
  // start.
  std::ofstream(cache_ / ".zel-visual-0123456789abcdef0123456789abcdef.part") << "left over";
  std::ofstream(cache_ / other) << "bare digest";
  std::ofstream(cache_ / "notes.txt") << "not ours";
  fs::create_symlink(VisualMedia::get() / "elsewhere.mp4", cache_ / (test::fakeDigest(2) + ".mp4"));

  startReceiver("127.0.0.1", publisherPort_);
  ASSERT_TRUE(runUntilText(kSynchronized)) << receiver_.status().text;
  EXPECT_EQ(test::sha256sum(damaged), digest);
  for (const fs::directory_entry& entry : fs::directory_iterator(cache_.path())) {
    // Skips notes.txt, which was written after the marking and so carries no mark.
    if (entry.path().extension() != ".mp4") continue;
    EXPECT_EQ(isMarked(entry.path()), entry.path() != damaged)
        << entry.path();  // only it came again
  }
  EXPECT_FALSE(fs::exists(cache_ / ".zel-visual-0123456789abcdef0123456789abcdef.part"));
  EXPECT_FALSE(fs::exists(cache_ / other));
  // symlink_status looks at the link itself. A plain exists follows it, and would miss a link left
  // dangling if its target had been deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache_ / (test::fakeDigest(2) + ".mp4"))));
  EXPECT_TRUE(fs::exists(VisualMedia::get() / "elsewhere.mp4"));
  EXPECT_TRUE(fs::exists(cache_ / "notes.txt"));
}

TEST_F(VisualReceiverThreaded, EvictsTheOldestUnneededFilesToFitTheBudget) {
  uint64_t setBytes = 0;
  for (const char* name : {"intro.mp4", "outro.mp4"})
    setBytes += fs::file_size(VisualMedia::get() / "set" / name);
  // The three old files take 6000 bytes, 3000 over the budget. Removing the oldest leaves an
  // excess of 1000, removing the next leaves 1000 to spare, so the newest must stay.
  receiver_.impl().cacheBudget = setBytes + 3000;
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 3; ++i) {
    const fs::path old = cache_ / (test::fakeDigest(10 + i) + ".mp4");
    test::writeBytes(old, 2000, i);
    // The ages are 30, 20 and 10 minutes for i = 0, 1 and 2, which makes fakeDigest(10) the
    // oldest.
    fs::last_write_time(old, now - std::chrono::minutes(30 - 10 * i));
  }
  startReceiver("127.0.0.1", publisherPort_);
  ASSERT_TRUE(runUntilText(kSynchronized)) << receiver_.status().text;
  EXPECT_FALSE(fs::exists(cache_ / (test::fakeDigest(10) + ".mp4")));
  EXPECT_FALSE(fs::exists(cache_ / (test::fakeDigest(11) + ".mp4")));
  EXPECT_TRUE(fs::exists(cache_ / (test::fakeDigest(12) + ".mp4")));

  receiver_.stop();
  // Ten bytes cannot hold the set itself, so no eviction helps and the receiver has to report it.
  // The budget is changed between stop and start, not under a running receiver.
  receiver_.impl().cacheBudget = 10;
  startReceiver("127.0.0.1", publisherPort_);
  EXPECT_TRUE(runUntilText("This visual set exceeds the cache budget."));
}

// A manifest of one asset whose bytes are `content`, as a raw publisher sends it.
VisualManifest manifestOf(const std::string& content) {
  VisualManifest manifest = test::visualManifest(1);
  const std::string digest = sha256Hex(content.data(), content.size());
  manifest.assets[0] = {digest, content.size()};
  // The medium names its asset by digest, so both entries must change together.
  manifest.set.media[0].path = digest;
  return manifest;
}

// Digest and offset are sent as given, unchecked against the bytes, which lets a test send chunks
// that lie about either.
void sendChunk(int fd, const std::string& digest, uint64_t offset, const std::string& bytes) {
  test::sendVisualPacket(
      fd, encodeVisualAssetChunk(digest, offset, reinterpret_cast<const uint8_t*>(bytes.data()),
                                 bytes.size()));
}

TEST_F(VisualReceiverThreaded, TwoSessionsOfOneProcessDoNotShareACacheFolder) {
  // The first session holds the folder while it opens its media connection.
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  int calls = 0;
  receiver_.impl().endpointFor = [&](const std::string& address, uint16_t port) {
    std::unique_lock held(lock);
    // The first call is for the control connection and the second for media. Waiting gives up the
    // mutex, so the loop below can still read calls.
    if (++calls == 2) released.wait(held, [&] { return release; });
    return std::pair{address, port};
  };
  startReceiver("127.0.0.1", publisherPort_);
  while (true) {
    std::this_thread::sleep_for(1ms);
    std::lock_guard held(lock);
    if (calls == 2) break;
  }

  // The second pairs with a publisher of its own and finds the folder taken.
  const std::string content(5000, 'x');
  // This publisher ignores asset requests; the second session is expected to be stopped by the
  // folder before it needs any.
  test::RawVisualPublisher other(manifestOf(content), [](int, const VisualAsset&) {});
  VisualSession second;
  std::vector<int> pauses;
  std::mutex pauseLock;
  // Records the pause and returns at once, so the retries follow each other without the real
  // delays.
  second.impl().pauseFor = [&](int milliseconds) {
    std::lock_guard held(pauseLock);
    pauses.push_back(milliseconds);
    return true;
  };
  std::string error;
  ASSERT_TRUE(
      second.startReceiver("127.0.0.1", other.port(), kCode, cache_.path().string(), error));
  for (int i = 0; i < 5000; ++i) {
    std::this_thread::sleep_for(1ms);
    std::lock_guard held(pauseLock);
    if (pauses.size() >= 4) break;
  }
  EXPECT_EQ(second.status().text, "The visual cache is already preparing another receiver.");
  {
    std::lock_guard held(pauseLock);
    ASSERT_GE(pauses.size(), 4u);
    // While the folder is taken, the pause starts at 250 ms and doubles with each attempt.
    EXPECT_EQ(std::vector<int>(pauses.begin(), pauses.begin() + 4),
              (std::vector<int>{250, 500, 1000, 2000}));
  }
  // The second session stops before the folder is released, so the first one alone goes on to use
  // it.
  second.stop();
  {
    std::lock_guard held(lock);
    // Set under the mutex, so the change cannot slip in between the waiter's check and its sleep
    // and leave the notification unheard.
    release = true;
  }
  released.notify_all();
  EXPECT_TRUE(runUntilText(kSynchronized)) << receiver_.status().text;
}

TEST_F(VisualReceiverThreaded, HostileTransfersLeaveOnlyVerifiedFiles) {
  const std::string content(100000, 'v');
  const std::string wrong(100000, 'w');
  struct Case {
    const char* name;
    std::function<void(int fd, const VisualAsset& asset)> answer;
  };
  // Each answer breaks one rule against a manifest that promises 100000 bytes of 'v'.
  const Case cases[] = {
      {"chunk at a wrong offset",
       [&](int fd, const VisualAsset& a) { sendChunk(fd, a.sha256, 1, content.substr(0, 1000)); }},
      {"end announcing fewer bytes",
       [&](int fd, const VisualAsset& a) {
         sendChunk(fd, a.sha256, 0, content.substr(0, 60000));
         // The announced 60000 agrees with the bytes sent but not with the manifest, so counting
         // received bytes against the end packet is not enough.
         test::sendVisualPacket(fd, encodeVisualAssetEnd({a.sha256, 60000}));
       }},
      {"chunk of another asset",
       [&](int fd, const VisualAsset&) {
         sendChunk(fd, test::fakeDigest(3), 0, content.substr(0, 100));
       }},
      {"bytes that are not the digest's",
       [&](int fd, const VisualAsset& a) {
         sendChunk(fd, a.sha256, 0, wrong.substr(0, 65536));
         sendChunk(fd, a.sha256, 65536, wrong.substr(65536));
         // The length is right here, so the digest is what gives these bytes away.
         test::sendVisualPacket(fd, encodeVisualAssetEnd({a.sha256, wrong.size()}));
       }},
      {"more bytes than the asset",
       [&](int fd, const VisualAsset& a) {
         sendChunk(fd, a.sha256, 0, content.substr(0, 65536));
         // 65536 + 34464 + 5 bytes make 100005, so the second chunk runs 5 bytes past the promised
         // size. No end packet follows; the chunk itself must cause the failure.
         sendChunk(fd, a.sha256, 65536, content.substr(65536) + "extra");
       }},
  };
  for (const Case& c : cases) {
    test::RawVisualPublisher hostile(manifestOf(content), c.answer);
    // Publisher and session are new for each case while the cache folder is shared, so a file left
    // by one case would also fail the count of the next.
    VisualSession session;
    std::string error;
    ASSERT_TRUE(
        session.startReceiver("127.0.0.1", hostile.port(), kCode, cache_.path().string(), error));
    for (int i = 0; i < 5000 && session.status().text != kTransferFailed; ++i) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(session.status().text, kTransferFailed) << c.name;
    session.stop();
    EXPECT_EQ(countFiles(cache_.path()), 0u) << c.name;
  }
}

TEST_F(VisualReceiverThreaded, StopInTheMiddleOfADownloadLeavesNothing) {
  const std::string content(300000, 's');
  std::atomic<bool> sent{false};
  // Sends 65536 of 300000 bytes and no end packet, so the download is still unfinished whenever
  // the stop arrives.
  test::RawVisualPublisher stalling(manifestOf(content), [&](int fd, const VisualAsset& a) {
    sendChunk(fd, a.sha256, 0, content.substr(0, 65536));
    sent = true;
  });
  startReceiver("127.0.0.1", stalling.port());
  for (int i = 0; i < 5000 && !sent.load(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(sent.load());
  receiver_.stop();
  EXPECT_EQ(countFiles(cache_.path()), 0u);
  EXPECT_TRUE(receiver_.impl().sockets.empty());
  EXPECT_EQ(receiver_.status().text, "Visual output is off.");
  // A single media connection shows that the stop did not lead to another attempt.
  EXPECT_EQ(stalling.mediaConnections(), 1);
}

TEST_F(VisualReceiverThreaded, TriesTheLastGoodAddressFirst) {
  uint16_t closedPort = 0;
  ::close(test::listenOnLoopback(closedPort));
  test::LoopbackServer silent([](int) {});
  routes_.route("10.0.0.1", closedPort);
  routes_.route("10.0.0.2", publisherPort_);
  routes_.route("10.0.0.3", silent.port());
  // All three addresses are routed to loopback, so port 18002 is not the one dialled.
  startReceiver("10.0.0.1,10.0.0.2,10.0.0.3", 18002);
  ASSERT_TRUE(runUntilText(kSynchronized)) << receiver_.status().text;
  const std::vector<std::string> firstRound = routes_.asked();
  // Just the first two entries are compared, because the media connection adds its own entry after
  // the pairing.
  EXPECT_EQ(std::vector<std::string>(firstRound.begin(), firstRound.begin() + 2),
            (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));

  publisher_.stop();  // the connection ends; the next round starts with B
  ASSERT_TRUE(
      runUntil([&](const VisualStatus&) { return routes_.asked().size() > firstRound.size(); }));
  // The index is the old length, so this is the first address asked for after the publisher
  // stopped.
  EXPECT_EQ(routes_.asked()[firstRound.size()], "10.0.0.2");
}

TEST_F(VisualReceiverThreaded, AWrongCodeBacksOffUpToTwoSeconds) {
  std::vector<int> pauses;
  std::mutex pauseLock;
  receiver_.impl().pauseFor = [&](int milliseconds) {
    std::lock_guard held(pauseLock);
    pauses.push_back(milliseconds);
    return true;
  };
  startReceiver("127.0.0.1", publisherPort_, "99999999");
  for (int i = 0; i < 10000; ++i) {
    std::this_thread::sleep_for(1ms);
    std::lock_guard held(pauseLock);
    if (pauses.size() >= 7) break;
  }
  // The checks below read pauses without its mutex, so they must come after the stop.
  receiver_.stop();
  ASSERT_GE(pauses.size(), 7u);
  // The pause doubles from 100 ms up to 1600; the next doubling would give 3200 and is held at
  // 2000.
  EXPECT_EQ(std::vector<int>(pauses.begin(), pauses.begin() + 7),
            (std::vector<int>{100, 200, 400, 800, 1600, 2000, 2000}));
}

TEST_F(VisualReceiverThreaded, APulledCableHoldsThePictureAndPairingResumes) {
  test::FreezableRelay relay(publisherPort_);
  startReceiver("127.0.0.1", relay.port());
  ASSERT_TRUE(runUntilText(kSynchronized)) << receiver_.status().text;
  // Drops the events of the first synchronization, so the search below finds only what came after
  // the freeze.
  events_.clear();
  relay.freeze(true);
  const auto frozen = std::chrono::steady_clock::now();
  ASSERT_TRUE(runUntilText(kLost, 6000ms)) << receiver_.status().text;
  // Together with the 6 s limit above, this brackets the time to detect the loss: a short stall
  // must not count as a lost connection.
  EXPECT_GE(std::chrono::steady_clock::now() - frozen, 2900ms);
  EXPECT_TRUE(receiver_.status().holding);
  EXPECT_FALSE(receiver_.status().ready);
  // Goes on until the status moves past the loss message, collecting events on the way for the
  // check of the held image.
  ASSERT_TRUE(runUntil([](const VisualStatus& s) { return s.text != kLost; }));
  EXPECT_TRUE(std::any_of(events_.begin(), events_.end(), [](const auto& e) {
    return e.kind == VisualVideoEvent::Output && e.outputLane == -2;  // the last image held
  }));
  relay.freeze(false);
  EXPECT_TRUE(runUntilText(kSynchronized)) << receiver_.status().text;
}

TEST(VisualReceiverTests, RefusesStartArguments) {
  struct Case {
    const char* addresses;
    uint16_t port;
    const char* code;
    const char* folder;
  };
  // Each row spoils one argument: port 0, no address, a leading zero, nine addresses, 5 digits, 13
  // digits, no folder. No publisher is needed, as every start must be refused.
  const Case cases[] = {
      {"127.0.0.1", 0, kCode, "/tmp/cache"},
      {"", 18002, kCode, "/tmp/cache"},
      {"127.0.0.01", 18002, kCode, "/tmp/cache"},
      {"1.1.1.1,2.2.2.2,3.3.3.3,4.4.4.4,5.5.5.5,6.6.6.6,7.7.7.7,8.8.8.8,9.9.9.9", 18002, kCode,
       "/tmp/cache"},
      {"127.0.0.1", 18002, "12345", "/tmp/cache"},
      {"127.0.0.1", 18002, "1234567890123", "/tmp/cache"},
      {"127.0.0.1", 18002, kCode, ""},
  };
  VisualSession session;
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(session.startReceiver(c.addresses, c.port, c.code, c.folder, error))
        << c.addresses;
    // The literal is split after each dash because a hex escape takes in all hex digits that
    // follow; joined up, the 8 and the 1 would become part of \x93.
    EXPECT_EQ(error,
              "Enter 1\xE2\x80\x93"
              "8 canonical IPv4 addresses, a port and a 6\xE2\x80\x93"
              "12 digit pairing code.");
    EXPECT_FALSE(session.isReceiver());
  }
}

}  // namespace
}  // namespace zel
