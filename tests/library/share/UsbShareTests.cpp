/*
 * Runs the USB share over real loopback sockets: the server is the engine, which admits a mule by
 * its code, takes its catalogue and asks for files, and the client is the mule, which reads them
 * from a stick folder. The fixture starts a server for each of its tests and leaves connecting to
 * them. A connect returns before the engine has taken the mule, so tests wait for the server
 * before they fetch. RawMule sends frames by hand to misbehave in ways the client does not, and a
 * python script plays either side in three tests. The pairing throttle runs on the fixture's own
 * clock, while the other time limits are real and shared by both ends.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine/loader/LoadFakes.h"
#include "engine/loader/LoadPipeline.h"
#include "engine/stems/Sha256.h"
#include "library/StickStaging.h"
#include "library/TrackLoads.h"
#include "library/rekordbox/AnlzAnalysis.h"
#include "library/share/UsbShareClient.h"
#include "library/share/UsbShareServer.h"
#include "support/ChildProcess.h"
#include "support/LoopbackConnection.h"
#include "support/TestFolders.h"
#include "support/TestMedia.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr char kCode[] = "4821";

// A file that cannot be opened gives an empty string, so callers check first that the fetch
// succeeded; two missing files would compare equal.
std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the file is complete when this
// returns.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string patterned(size_t size, char seed) {
  std::string bytes(size, 0);
  // i * 7 alone repeats every 256 bytes; i / 1000 shifts the pattern as it goes, so a chunk
  // written twice or in the wrong place shows up. With seed 1, byte 1 is 8 and byte 1000 is 7002 %
  // 256 = 90.
  for (size_t i = 0; i < size; ++i) bytes[i] = char(seed + i * 7 + i / 1000);
  return bytes;
}

fs::path sharePeer() {
  return fs::path(ZEL_SOURCE_DIR) / "tests/library/share/share_peer.py";
}

// An engine's server and a mule's client on loopback, the mule serving a
// stick folder through the confined reader.
class RawMule;

class UsbShareThreaded : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache gets a subfolder of its own, so files that tests fetch straight into cache_ do not
    // mix with what the cache counts and trims.
    setStickCacheDirectory((cache_ / "share").string());
    writeFile(stick_ / "Contents/track.bin", patterned(600 * 1024, 1));
    // Port 0 lets the system pick a free one, which server_.port() then reports.
    ASSERT_TRUE(server_.start({0, kCode, "engine-id", "Engine"}));
    client_.stickReader = [this](const std::string&, const std::string& path,
                                 const ShareChunkSink& sink, std::string& error) {
      // Counts requests, not successes: a path the reader refuses adds one too. Tests use the
      // count to tell a fetch over the wire from one met by the cache or refused by the engine.
      ++reads_;
      return readStickFileForShare(stick_.path().string(), path, sink, error);
    };
  }
  void TearDown() override {
    client_.disconnect();
    server_.stop();
    setStickCacheDirectory({});
    // The limits are one shared object that outlives the fixture, so a test that shortens them
    // would affect the ones after it without this.
    shareTimeouts() = ShareTimeouts{};
  }

  // Moves the clock of the pairing throttle.
  void advance(std::chrono::nanoseconds step) { clockNs_ += step.count(); }

  // The defaults are the right code and one fixed device ID. Calling it again therefore means the
  // same mule coming back, not a second one.
  bool connectMule(const std::string& code = kCode, const std::string& deviceId = "mule-id") {
    return client_.connect({"127.0.0.1", server_.port(), code, deviceId, "Mule"}, catalogue_);
  }

  // A mule's connect ends once its catalogue is sent, before the engine has
  // read it and taken the mule: waits until the engine holds `deviceId` ("":
  // none) or 5 s pass.
  bool waitForMuleId(const std::string& deviceId) {
    for (int i = 0; i < 5000 && server_.muleDeviceId() != deviceId; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return server_.muleDeviceId() == deviceId;
  }

  // Pairs `hung`, starts a fetch on a thread of its own and reads the GetFile
  // that `hung` never answers.
  std::thread fetchFromHungMule(RawMule& hung, std::string& error);

  test::TempDir stick_;
  test::TempDir cache_;
  // Declared ahead of server_, whose clock function reads it: members are built in this order and
  // destroyed in reverse, so the function has a clock for as long as the server exists. It is
  // atomic because advance() changes it while the server runs.
  std::atomic<int64_t> clockNs_{1'000'000'000'000};
  UsbShareServer server_{[this] {
    return UsbShareServer::TimePoint(std::chrono::nanoseconds(clockNs_.load()));
  }};
  UsbShareClient client_;
  std::atomic<int> reads_{0};
  std::vector<StickCatalogueEntry> catalogue_ = {{"stick", "Stick", {1, 2, 3}},
                                                 {"empty", "None", {}}};
};

TEST_F(UsbShareThreaded, AMuleConnectsPublishesAndServesFetches) {
  ASSERT_TRUE(connectMule()) << client_.lastError();
  ASSERT_TRUE(server_.waitForMule(2000));
  EXPECT_EQ(server_.muleDeviceId(), "mule-id");
  EXPECT_EQ(server_.muleName(), "Mule");
  const std::vector<StickCatalogueEntry> catalogue = server_.takeCatalogue();
  ASSERT_EQ(catalogue.size(), 2u);
  EXPECT_EQ(catalogue[0].data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(catalogue[1].name, "None");
  // Taking the catalogue empties it, so a second call without a new catalogue gives nothing.
  EXPECT_TRUE(server_.takeCatalogue().empty());

  std::string local, error;
  ASSERT_TRUE(server_.fetchToCache("mule", "stick", "/Contents/track.bin", local, error)) << error;
  EXPECT_EQ(fileBytes(local), fileBytes(stick_ / "Contents/track.bin"));
  EXPECT_EQ(reads_.load(), 1);
  std::string again;
  ASSERT_TRUE(server_.fetchToCache("mule", "stick", "/Contents/track.bin", again, error));
  // The same source, key and path lead to the same local file.
  EXPECT_EQ(again, local);
  EXPECT_EQ(reads_.load(), 1);  // served from the cache: no GetFile

  // An analysis file comes without its waveform sections.
  const fs::path ext = fs::path(ZEL_TESTDATA_DIR) /
                       "rekordbox-small/stick/PIONEER/USBANLZ/P021/00006D2B/ANLZ0000.EXT";
  // Real analysis files may be absent; the rest of the test does not depend on them.
  if (fs::exists(ext)) {
    fs::create_directories(stick_ / "PIONEER/USBANLZ");
    fs::copy_file(ext, stick_ / "PIONEER/USBANLZ/ANLZ0000.EXT");
    std::vector<uint8_t> expected;
    ASSERT_TRUE(copyAnlzWithoutWaveforms(ext.string(), expected));
    // The path uses backslashes, with the file under forward slashes on the stick, so the
    // separators must be converted on the way.
    ASSERT_TRUE(server_.fetch("stick", "\\PIONEER\\USBANLZ\\ANLZ0000.EXT",
                              (cache_ / "a.ext").string(), error))
        << error;
    EXPECT_EQ(fileBytes(cache_ / "a.ext"), std::string(expected.begin(), expected.end()));
    // Shows that the comparison above had something to find: if nothing was cut, a plain copy
    // would pass it as well.
    EXPECT_LT(expected.size(), fs::file_size(ext));
  }
}

TEST_F(UsbShareThreaded, ALibraryTrackLoadsThroughTheHook) {
  const fs::path audio = stick_ / "Contents/tone.wav";
  fs::create_directories(audio.parent_path());
  if (!test::makeSineFile(audio, 1.0)) GTEST_SKIP() << "ffmpeg could not make test media";
  ASSERT_TRUE(connectMule()) << client_.lastError();
  ASSERT_TRUE(server_.waitForMule(2000));
  // The loader knows nothing of the server; a track with a share source gets its local file
  // through this hook. The hook is shared by the whole program and captures the fixture.
  setUsbShareFetchHook([this](const std::string& source, const std::string& key,
                              const std::string& path, std::string& local, std::string& error) {
    return server_.fetchToCache(source, key, path, local, error);
  });
  test::FakeEngine engine;
  TrackLoader loader(engine.rings);
  loader.start(1);
  TrackInfo track;
  track.id = 7;
  track.title = "Tone";
  // This is the path on the stick, not on this computer. shareSource and shareKey say which mule
  // and which stick it belongs to.
  track.path = "/Contents/tone.wav";
  track.shareSource = "mule";
  track.shareKey = "stick";
  ASSERT_TRUE(loadTrack(loader, 0, track));
  const auto results = test::pollFor(loader, 1);
  // Taken out before the fixture goes away, since the hook holds a pointer to it.
  setUsbShareFetchHook(nullptr);
  engine.drain();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok) << results[0].error;
  // One second at 44.1 kHz is 44100 frames, so the bound asks for nearly the whole tone without
  // fixing an exact length.
  EXPECT_GT(results[0].frames, 40000);
}

TEST_F(UsbShareThreaded, RefusalsReachTheMuleWithTheirTexts) {
  EXPECT_FALSE(connectMule("0000"));
  EXPECT_EQ(client_.lastError(), "pairing code refused");
  // The code is right here; the refusal comes from using the engine's own device ID.
  EXPECT_FALSE(connectMule(kCode, "engine-id"));
  EXPECT_EQ(client_.lastError(), "engine and mule must be different devices");
  ASSERT_TRUE(connectMule());
  // The second mule can be turned away only once the engine holds the first.
  ASSERT_TRUE(server_.waitForMule(2000)) << "the mule's catalogue is still being read";
  UsbShareClient second;
  EXPECT_FALSE(second.connect({"127.0.0.1", server_.port(), kCode, "other", "Other"}, {}));
  EXPECT_EQ(second.lastError(), "engine already has a mule");
  EXPECT_TRUE(server_.waitForRejections(3, 1000));
  // The three are the wrong code, the engine's own ID and the second mule.
  EXPECT_EQ(server_.rejectedCount(), 3u);

  UsbShareClient nowhere;
  // The address does not parse, so the connect fails with a text of its own and not with the one
  // for an engine out of reach.
  EXPECT_FALSE(nowhere.connect({",,", 1, kCode, "x", "x"}, {}));
  EXPECT_EQ(nowhere.lastError(), "bad engine address");
  uint16_t closed = 0;
  {
    // Finds a port that nobody listens on: bind to port 0, ask which number was given, then close
    // the socket.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    closed = ntohs(address.sin_port);
    ::close(fd);
  }
  EXPECT_FALSE(nowhere.connect({"127.0.0.1", closed, kCode, "x", "x"}, {}));
  EXPECT_EQ(nowhere.lastError(), "could not reach the engine");
}

TEST_F(UsbShareThreaded, TheSixthWrongCodeFromOneAddressIsRefusedAtOnce) {
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(connectMule("1111"));
  // The refusal has the same text as a wrong code, so the mule cannot tell from it that the code
  // was right.
  EXPECT_FALSE(connectMule());  // the right code, but locked out now
  EXPECT_EQ(client_.lastError(), "pairing code refused");
  // The attempt with the right code counts as a rejection as well.
  EXPECT_EQ(server_.rejectedCount(), 6u);
}

TEST_F(UsbShareThreaded, PathsOutsideTheStickAreNotServed) {
  ASSERT_TRUE(connectMule());
  ASSERT_TRUE(server_.waitForMule(2000));
  const test::TempDir outside;
  writeFile(outside / "secret", "secret");
  fs::create_symlink(outside / "secret", stick_ / "Contents/link.bin");
  fs::create_directory_symlink(outside.path(), stick_ / "Up");
  // Opening a FIFO for reading waits for a writer by default, so a reader that did not look at the
  // file type could hang here.
  ASSERT_EQ(::mkfifo((stick_ / "Contents/fifo.bin").c_str(), 0600), 0);
  std::string error;
  // These paths are well formed, so the engine sends them on and the mule's reader refuses them: a
  // link to a file, a folder that is a link, a FIFO and a missing file. One text for all of them
  // keeps the cause from the engine.
  for (const char* path : {"/Contents/link.bin", "/Up/secret", "/Contents/fifo.bin", "/missing"}) {
    EXPECT_FALSE(server_.fetch("stick", path, (cache_ / "out").string(), error)) << path;
    EXPECT_EQ(error, "could not read stick file") << path;
    EXPECT_FALSE(fs::exists(cache_ / "out")) << path;
  }
  // The engine refuses these itself: a step upwards, no leading slash, 1025 characters, and
  // nothing at all.
  for (const std::string& path :
       std::vector<std::string>{"/a/../b", "relative", "/" + std::string(1024, 'x'), ""}) {
    EXPECT_FALSE(server_.fetch("stick", path, (cache_ / "out").string(), error));
    EXPECT_EQ(error, "bad path");
  }
  // Still the four reads of the first loop, so none of the bad paths reached the mule.
  EXPECT_EQ(reads_.load(), 4);
  // A stick file still comes after all that.
  EXPECT_TRUE(server_.fetch("stick", "/Contents/track.bin", (cache_ / "out").string(), error))
      << error;
}

// The share cache holds no file over its limit and trims its folder to the
// limit after each fetch, the least recently used first.
TEST_F(UsbShareThreaded, TheShareCacheKeepsItsLimitPerFileAndForTheFolder) {
  // SetUp() started the server with the default cache limit, so it is started again with a small
  // one.
  server_.stop();
  UsbShareConfig config{0, kCode, "engine-id", "Engine"};
  config.cacheMaxBytes = 1 << 20;
  ASSERT_TRUE(server_.start(config));
  // One byte over the limit of 1 MiB, which is enough for the file to be refused.
  writeFile(stick_ / "Contents/large.bin", patterned((1 << 20) + 1, 2));
  // 700 KiB fits by itself, but together with the 600 KiB of track.bin it makes 1300 KiB, over the
  // limit of 1024.
  writeFile(stick_ / "Contents/older.bin", patterned(700 * 1024, 3));
  ASSERT_TRUE(connectMule()) << client_.lastError();
  ASSERT_TRUE(server_.waitForMule(2000));
  std::string local, error;
  EXPECT_FALSE(server_.fetchToCache("mule", "stick", "/Contents/large.bin", local, error));
  EXPECT_EQ(error, "the file is larger than the share cache (1 MiB)");
  // A refused file leaves nothing behind, not even a part of it.
  EXPECT_TRUE(fs::is_empty(cache_ / "share"));

  std::string older, newer;
  ASSERT_TRUE(server_.fetchToCache("mule", "stick", "/Contents/older.bin", older, error)) << error;
  // Age goes by the file's write time. Setting it back an hour makes this the oldest file without
  // a wait.
  fs::last_write_time(older, fs::file_time_type::clock::now() - 1h);
  ASSERT_TRUE(server_.fetchToCache("mule", "stick", "/Contents/track.bin", newer, error)) << error;
  EXPECT_FALSE(fs::exists(older));
  EXPECT_EQ(fileBytes(newer), fileBytes(stick_ / "Contents/track.bin"));
}

// The first hidden entry of the folder, waiting for one to appear; empty when none does.
std::string firstHiddenEntry(const fs::path& folder) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(5ms)) {
    // The folder may not exist yet. With an error code the iterator becomes the end iterator
    // instead of throwing, and the loop tries again.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".")) return name;
    }
  }
  return {};
}

TEST_F(UsbShareThreaded, APartFileAKilledFetchLeftIsSweptByALaterFetch) {
  const fs::path folder = cache_ / "share";
  // The reader does not run on the test's thread, so the name passes between them under a lock.
  std::mutex partLock;
  std::string part;
  client_.stickReader = [&](const std::string&, const std::string& path, const ShareChunkSink& sink,
                            std::string& error) {
    if (path == "/Contents/track.bin") {
      // Looks while the request is still unanswered, so the engine must create its part file
      // before the first bytes arrive. The search can take 10 s and is done before the lock is
      // taken.
      std::string seen = firstHiddenEntry(folder);
      std::lock_guard lock(partLock);
      part = std::move(seen);
    }
    return readStickFileForShare(stick_.path().string(), path, sink, error);
  };
  ASSERT_TRUE(connectMule());
  ASSERT_TRUE(server_.waitForMule(2000));
  std::string local, error;
  ASSERT_TRUE(server_.fetchToCache("mule", "stick", "/Contents/track.bin", local, error)) << error;
  std::string left;
  {
    std::lock_guard lock(partLock);
    // Copied under the lock so that the checks below need not hold it.
    left = part;
  }
  EXPECT_TRUE(left.starts_with(".zel-part-")) << left;
  // The same name as a fetch killed midway would have left, minutes ago.
  if (left.empty()) left = ".zel-part-killed";
  writeFile(folder / left, "torn");
  // A part file may belong to a fetch still running, so a fresh one is left alone. Two minutes
  // back makes this one old enough to be swept.
  fs::last_write_time(folder / left, fs::file_time_type::clock::now() - 2min);
  writeFile(stick_ / "Contents/other.bin", patterned(1000, 6));
  ASSERT_TRUE(server_.fetchToCache("mule", "stick", "/Contents/other.bin", local, error)) << error;
  EXPECT_FALSE(fs::exists(folder / left));
}

TEST_F(UsbShareThreaded, ALateAnswerNeverCompletesALaterFetch) {
  // Half of the 600 ms that the reader sleeps below, so the fetch gives up while the mule is still
  // at work.
  shareTimeouts().fetchMs = 300;
  ASSERT_TRUE(connectMule());
  ASSERT_TRUE(server_.waitForMule(2000));
  writeFile(stick_ / "Contents/slow.bin", patterned(1000, 5));
  client_.stickReader = [this](const std::string&, const std::string& path,
                               const ShareChunkSink& sink, std::string& error) {
    if (path == "/Contents/slow.bin") std::this_thread::sleep_for(600ms);
    return readStickFileForShare(stick_.path().string(), path, sink, error);
  };
  std::string error;
  EXPECT_FALSE(server_.fetch("stick", "/Contents/slow.bin", (cache_ / "slow").string(), error));
  EXPECT_EQ(error, "USB share fetch timed out");
  // The next request waits behind the sleeping one, so its limit has to cover the rest of that
  // sleep. The late answer for slow.bin arrives first and must be passed over.
  shareTimeouts().fetchMs = 5000;
  ASSERT_TRUE(server_.fetch("stick", "/Contents/track.bin", (cache_ / "track").string(), error))
      << error;
  // slow.bin has 1000 bytes and track.bin 614400, so a mixed-up answer could not pass.
  EXPECT_EQ(fileBytes(cache_ / "track"), fileBytes(stick_ / "Contents/track.bin"));
}

// A fetched track this computer cannot keep says why in the system's words.
TEST_F(UsbShareThreaded, AFetchThatCannotBeKeptSaysWhy) {
  ASSERT_TRUE(connectMule());
  ASSERT_TRUE(server_.waitForMule(2000));
  // A plain file where a parent folder is needed makes the system answer Not a directory, which
  // the error text must carry.
  writeFile(cache_ / "blocked", {'x'});  // a file where the folder should be
  std::string error;
  EXPECT_FALSE(
      server_.fetch("stick", "/Contents/track.bin", (cache_ / "blocked/track").string(), error));
  EXPECT_EQ(error, "could not keep the shared track on this computer: Not a directory");
  // A failure to write on this side must not cost the mule its connection.
  ASSERT_TRUE(server_.fetch("stick", "/Contents/track.bin", (cache_ / "track").string(), error))
      << "the connection holds: " << error;
}

TEST_F(UsbShareThreaded, ASilentConnectionDelaysFetchesOnlyByTheHelloLimit) {
  // Shortened so that waiting out the silent connection fits well within the 2 s allowed below.
  shareTimeouts().helloMs = 400;
  ASSERT_TRUE(connectMule());
  ASSERT_TRUE(server_.waitForMule(2000));
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server_.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  std::this_thread::sleep_for(50ms);  // accepted, its hello awaited
  const auto began = std::chrono::steady_clock::now();
  std::string error;
  EXPECT_TRUE(server_.fetch("stick", "/Contents/track.bin", (cache_ / "t").string(), error))
      << error;
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  uint8_t byte = 0;
  // recv() gives 0 when the other end has closed and 1 if a byte had come. It blocks until then,
  // so it also waits for the hello limit to run out.
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);  // closed without an answer
  ::close(silent);
}

TEST_F(UsbShareThreaded, APythonMuleServesAndDropsMidFile) {
  // runProcess() returns when the script ends, so it needs a thread while the test plays the
  // engine.
  std::thread mule([this] {
    test::runProcess({"python3", sharePeer().string(), "mule", "--port",
                      std::to_string(server_.port()), "--root", stick_.path().string(),
                      "--drop-after", "300000"});
  });
  // A python start on a loaded machine can take seconds.
  const bool connected = server_.waitForMule(30000);
  std::string error;
  // The checks in this block are EXPECTs: an ASSERT would return with the thread still joinable,
  // and destroying such a thread ends the program. For the same reason the ASSERT on connected
  // waits until after the join.
  if (connected) {
    writeFile(stick_ / "Contents/small.bin", patterned(1000, 9));
    EXPECT_TRUE(server_.fetch("stick", "/Contents/small.bin", (cache_ / "small").string(), error))
        << error;
    EXPECT_EQ(fileBytes(cache_ / "small"), patterned(1000, 9));
    EXPECT_EQ(server_.takeCatalogue().at(0).data, (std::vector<uint8_t>{'p', 'd', 'b'}));
    // track.bin has 614400 bytes and the script drops the line after 300000, so this fetch breaks
    // midway, whereas the 1000 bytes of small.bin got through.
    EXPECT_FALSE(server_.fetch("stick", "/Contents/track.bin", (cache_ / "cut").string(), error));
    EXPECT_EQ(error, "mule disconnected");
    EXPECT_FALSE(fs::exists(cache_ / "cut"));
  }
  // Stopping first closes a connection the script may still be holding, so that the join can
  // return.
  server_.stop();
  mule.join();
  ASSERT_TRUE(connected) << "the python mule did not connect";
}

TEST_F(UsbShareThreaded, APythonEngineGetsChunksOfAtMost256KiB) {
  const fs::path portFile = cache_ / "port";
  std::string output;
  std::thread engine([&] {
    output = test::runProcess({"python3", sharePeer().string(), "engine", "--port-file",
                               portFile.string(), "--get", "/Contents/track.bin"})
                 .output;
  });
  // The script picks the port and writes it to the file, so the file's appearance is the sign to
  // connect, with about 30 s allowed for it.
  for (int i = 0; i < 30000 && !fs::exists(portFile); ++i) std::this_thread::sleep_for(1ms);
  const uint16_t port = uint16_t(std::stoi(fileBytes(portFile)));
  ASSERT_TRUE(client_.connect({"127.0.0.1", port, kCode, "mule-id", "Mule"}, catalogue_))
      << client_.lastError();
  // The thread writes output, so it may be read only after the join.
  engine.join();
  const std::string expected = fileBytes(stick_ / "Contents/track.bin");
  // 614400 bytes split into two chunks of 262144 and a rest of 90112.
  EXPECT_NE(output.find("chunks: 262144,262144,90112"), std::string::npos) << output;
  EXPECT_NE(output.find("sha256: " + sha256Hex(expected.data(), expected.size())),
            std::string::npos);
}

TEST_F(UsbShareThreaded, AnEngineThatNeverAcceptsGetsNothing) {
  const fs::path portFile = cache_ / "port";
  std::string output;
  std::thread engine([&] {
    output = test::runProcess({"python3", sharePeer().string(), "engine", "--port-file",
                               portFile.string(), "--no-accept"})
                 .output;
  });
  for (int i = 0; i < 30000 && !fs::exists(portFile); ++i) std::this_thread::sleep_for(1ms);
  const uint16_t port = uint16_t(std::stoi(fileBytes(portFile)));
  // The client waits for Accept before it sends its catalogue, so without one the connect fails at
  // this step.
  EXPECT_FALSE(client_.connect({"127.0.0.1", port, kCode, "mule-id", "Mule"}, catalogue_));
  EXPECT_EQ(client_.lastError(), "could not publish the stick catalogue");
  engine.join();
  EXPECT_NE(output.find("after no accept: "), std::string::npos) << output;
  // The script reports what it received after withholding its Accept. No mention of bytes means
  // that no catalogue was sent.
  EXPECT_EQ(output.find("bytes"), std::string::npos) << output;
  EXPECT_EQ(reads_.load(), 0);
}

// A mule on a raw socket from a chosen loopback address, speaking the frames by hand.
class RawMule {
 public:
  explicit RawMule(uint16_t port, const char* from = "127.0.0.1")
      : fd_(test::connectFromLoopback(from, port)) {}
  ~RawMule() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  RawMule(const RawMule&) = delete;
  RawMule& operator=(const RawMule&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(UsbShareMessage type, const std::vector<uint8_t>& payload) {
    return writeShareFrame(fd_, type, payload);
  }
  // The next frame's type, or 0 when none comes (closed or silent) within the wait.
  uint8_t next(std::vector<uint8_t>& payload, int waitMs = 3000) {
    uint8_t type = 0;
    // The deadline is a fixed moment, so a frame arriving in small pieces gets no extra time.
    const ShareReadLimits limits{nullptr, kMaxShareFrameLength,
                                 std::chrono::steady_clock::now() + milliseconds(waitMs)};
    return readShareFrame(fd_, type, payload, limits) ? type : 0;
  }
  // Hello with this code: the reply's type (Accept or Refuse), 0 when none.
  uint8_t hello(const std::string& code, const std::string& deviceId = "mule-id") {
    send(UsbShareMessage::Hello, shareHelloPayload({1, code, deviceId, "Raw", 0}));
    std::vector<uint8_t> payload;
    // The payload is dropped: callers need just the type, as the reason for a refusal is checked
    // through the client elsewhere.
    return next(payload);
  }
  // Hello, then a catalogue of these entries.
  bool pair(const std::vector<StickCatalogueEntry>& entries = {}) {
    if (hello(kCode) != uint8_t(UsbShareMessage::Accept)) return false;
    // The count goes out in two bytes, the low one first: 300 entries would be 2C 01.
    std::vector<uint8_t> names = {uint8_t(entries.size()), uint8_t(entries.size() >> 8)};
    for (const auto& entry : entries) {
      appendShareString(names, entry.key);
      appendShareString(names, entry.name);
    }
    bool sent = send(UsbShareMessage::Catalogue, names);
    for (const auto& entry : entries) {
      std::vector<uint8_t> data;
      // Each entry's data has a frame of its own with the key, a 32-bit length and the bytes, in
      // the order the names were listed.
      appendShareString(data, entry.key);
      appendU32(data, uint32_t(entry.data.size()));
      data.insert(data.end(), entry.data.begin(), entry.data.end());
      // Sending stops at the first failure, as the engine may refuse the catalogue and close
      // before all of it is out. The result is then false.
      sent = sent && send(UsbShareMessage::CatalogueData, data);
    }
    return sent;
  }
  // True once the engine has closed the connection.
  bool closedByEngine(int waitMs = 3000) {
    pollfd entry{fd_, POLLIN, 0};
    uint8_t byte = 0;
    for (auto end = std::chrono::steady_clock::now() + milliseconds(waitMs);
         std::chrono::steady_clock::now() < end;) {
      // Bytes still queued are read and dropped one at a time, so a frame sent ahead of the close
      // does not hide it. A reset connection counts as closed too.
      if (::poll(&entry, 1, 20) > 0 && ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
};

// The thread writes to error by reference, so the caller must keep the string alive and join
// before reading it. hung pairs under the same device ID that connectMule() uses.
std::thread UsbShareThreaded::fetchFromHungMule(RawMule& hung, std::string& error) {
  EXPECT_TRUE(hung.pair());
  EXPECT_TRUE(server_.waitForMule(2000));
  std::thread stuck([this, &error] {
    server_.fetch("stick", "/Contents/track.bin", (cache_ / "hung").string(), error);
  });
  std::vector<uint8_t> request;
  // Seeing the request here proves that the fetch is under way by the time the thread is handed
  // back.
  EXPECT_EQ(hung.next(request), uint8_t(UsbShareMessage::GetFile));
  return stuck;
}

std::string errorText(const std::vector<uint8_t>& payload) {
  std::string text;
  parseShareText(payload, text);
  return text;
}

TEST_F(UsbShareThreaded, ALockEndsAMinuteAfterTheLastWrongCodeHoweverOftenItIsTried) {
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(connectMule("1111"));
  // The tries come at 0, 20 and 40 s after the last wrong code, and the one after the loop at 60
  // s. If a try during the lock extended it, that one would still be refused.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(connectMule()) << "the right code, tried while locked";
    EXPECT_EQ(client_.lastError(), "pairing code refused");
    advance(20s);
  }
  EXPECT_TRUE(connectMule()) << client_.lastError();
}

TEST_F(UsbShareThreaded, RotatingAddressesMeetsACeilingThatEndsByItself) {
  const int ceiling = UsbShareLimits{}.pairing.wrongOverall;
  for (int i = 0; i < ceiling; ++i) {
    const std::string from = "127.0.1." + std::to_string(i + 1);
    RawMule guesser(server_.port(), from.c_str());
    EXPECT_EQ(guesser.hello("1111"), uint8_t(UsbShareMessage::Refuse)) << from;
  }
  EXPECT_FALSE(connectMule()) << "a fresh address waits out the ceiling too";
  // Nothing but time lifts the ceiling: there was no successful pairing or restart in between.
  advance(60s);
  EXPECT_TRUE(connectMule()) << client_.lastError();
}

TEST_F(UsbShareThreaded, SilentConnectionsKeepNeitherAMuleNorAFetchWaiting) {
  std::vector<std::unique_ptr<RawMule>> silent;
  for (int i = 0; i < 6; ++i) {
    // Separate addresses keep these six clear of the limit per address, which is tried out further
    // down.
    const std::string from = "127.0.2." + std::to_string(i + 1);
    silent.push_back(std::make_unique<RawMule>(server_.port(), from.c_str()));
  }
  std::this_thread::sleep_for(50ms);  // accepted, their hellos awaited
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(connectMule()) << client_.lastError();
  ASSERT_TRUE(server_.waitForMule(2000));
  std::string error;
  EXPECT_TRUE(server_.fetch("stick", "/Contents/track.bin", (cache_ / "t").string(), error))
      << error;
  // A wait for even one of the silent connections would take 5 s and miss this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 4s) << "the hello limit is 5 s each";
  // One address holds only so many connections that have not said hello:
  // its oldest gives way.
  RawMule third(server_.port(), "127.0.2.1");
  // With silent[0], third and fourth, this address has opened three connections that said nothing,
  // and the first of them has to go. silent[1] comes from another address and is untouched.
  RawMule fourth(server_.port(), "127.0.2.1");
  EXPECT_TRUE(silent[0]->closedByEngine(2000));
  EXPECT_FALSE(fourth.closedByEngine(100));
  EXPECT_FALSE(silent[1]->closedByEngine(100)) << "still within its own deadline";
}

// Goes where the typed code goes in a connect; the server tells the two apart.
constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

// Wrong codes from twenty addresses lock every typed code out; the mule that
// holds the key pairs all the same, each time it tries, and a new code ends
// the lock.
TEST_F(UsbShareThreaded, TheKeyAdmitsAMulePastTheCeilingAndANewCodeEndsIt) {
  UsbShareConfig config{0, kCode, "engine-id", "Engine"};
  config.pairingKey = kKey;
  // Starts the server again with the key added, without a stop() before it.
  ASSERT_TRUE(server_.start(config));
  for (int i = 0; i < 20; ++i) {
    const std::string from = "127.0.1." + std::to_string(i + 1);
    RawMule guesser(server_.port(), from.c_str());
    EXPECT_EQ(guesser.hello("1111"), uint8_t(UsbShareMessage::Refuse)) << from;
  }
  ASSERT_FALSE(server_.pairingLocks().empty());
  // The lock covers every address, not just one of the twenty guessers.
  EXPECT_TRUE(server_.pairingLocks().front().everyone);
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Each round tries the typed code before the key, so a refused code must not stand in the way
    // of the key right after it.
    EXPECT_FALSE(connectMule()) << "a typed code waits out the ceiling";
    ASSERT_TRUE(connectMule(kKey)) << client_.lastError() << " at +" << attempt * 20 << " s";
    // Leaves the place free for the next round.
    client_.disconnect();
    advance(20s);
  }
  config.pairingCode = "9753";
  ASSERT_TRUE(server_.start(config));
  EXPECT_TRUE(server_.pairingLocks().empty());
  EXPECT_TRUE(connectMule("9753")) << client_.lastError();
}

// Four addresses hold every place for a hello with silent connections; each
// new connection takes the place of the oldest, so the mule gets through.
TEST_F(UsbShareThreaded, SilentConnectionsGiveWayToAMule) {
  // Owns the sockets, so those the engine has not closed stay open and silent until the test ends.
  std::vector<std::unique_ptr<RawMule>> silent;
  for (int round = 0; round < 3; ++round) {
    for (int a = 1; a <= 4; ++a) {
      const std::string from = "127.0.3." + std::to_string(a);
      // Fills each address to its own limit, so that places run out by the total as well.
      for (size_t i = 0; i < UsbShareLimits{}.mostUnpairedPerAddress; ++i) {
        silent.push_back(std::make_unique<RawMule>(server_.port(), from.c_str()));
      }
    }
    std::this_thread::sleep_for(50ms);  // accepted, their hellos awaited
    ASSERT_TRUE(connectMule()) << client_.lastError() << " round " << round;
    client_.disconnect();
  }
}

// Only one mule at a time: one that answers keeps its place, a hung one (its
// fetch unanswered, its connection open) gives way within a few seconds.
TEST_F(UsbShareThreaded, AHungMuleGivesWayToAnotherWhileOneThatAnswersKeepsItsPlace) {
  ASSERT_TRUE(connectMule()) << client_.lastError();
  ASSERT_TRUE(waitForMuleId("mule-id"));
  UsbShareClient other;
  EXPECT_FALSE(other.connect({"127.0.0.1", server_.port(), kCode, "other", "Other"}, {}));
  EXPECT_EQ(other.lastError(), "engine already has a mule");
  client_.disconnect();
  // The engine notices the departure a little later; the hung mule should meet an empty place.
  ASSERT_TRUE(waitForMuleId(""));

  // How long a mule may leave a request unanswered before another device can have its place, cut
  // down to keep the test short.
  shareTimeouts().muleAnswerMs = 1000;
  RawMule hung(server_.port());
  std::string hungError;
  std::thread stuck = fetchFromHungMule(hung, hungError);
  UsbShareClient second;
  // A new client has no reader of its own and could not serve the fetch at the end.
  second.stickReader = client_.stickReader;
  // hung still holds the place when this begins, so the connect succeeds only after the engine has
  // given up on it.
  EXPECT_TRUE(second.connect({"127.0.0.1", server_.port(), kCode, "other", "Other"}, catalogue_))
      << second.lastError();
  stuck.join();
  // The waiting fetch ends because its mule was dropped and not by its own timeout, which has
  // another text.
  EXPECT_EQ(hungError, "mule disconnected");
  EXPECT_TRUE(hung.closedByEngine());
  EXPECT_TRUE(waitForMuleId("other"));
  std::string error;
  EXPECT_TRUE(server_.fetch("stick", "/Contents/track.bin", (cache_ / "t").string(), error))
      << error;
  second.disconnect();
}

TEST_F(UsbShareThreaded, AnAnswerForAnotherRequestIsRefusedAndTheMuleDropped) {
  struct Case {
    const char* name;
    std::string headerKey, headerPath, endKey, endPath;
  };
  // The first two name another file from the header on. The third starts correctly and names
  // another path only at the end, so the end frame must be compared as well, after the bytes have
  // arrived.
  const Case cases[] = {
      {"another path", "stick", "/Contents/other.bin", "stick", "/Contents/other.bin"},
      {"another key", "other", "/Contents/track.bin", "other", "/Contents/track.bin"},
      {"the end names another path", "stick", "/Contents/track.bin", "stick", "/x"},
  };
  for (const Case& c : cases) {
    RawMule mule(server_.port());
    ASSERT_TRUE(mule.pair()) << c.name;
    ASSERT_TRUE(server_.waitForMule(2000)) << c.name;
    // fetchToCache() blocks this thread until the answer is in, so the mule has to answer from
    // another.
    std::thread answer([&] {
      std::vector<uint8_t> request;
      if (mule.next(request) != uint8_t(UsbShareMessage::GetFile)) return;
      std::vector<uint8_t> header = shareKeyAndPath(c.headerKey, c.headerPath);
      header.resize(header.size() + 8, 0);
      std::vector<uint8_t> chunk;
      // A chunk is a 32-bit length followed by that many bytes, here the six of \"forged\".
      appendU32(chunk, 6);
      for (char b : std::string("forged")) chunk.push_back(uint8_t(b));
      mule.send(UsbShareMessage::FileHeader, header);
      mule.send(UsbShareMessage::FileChunk, chunk);
      mule.send(UsbShareMessage::FileEnd, shareKeyAndPath(c.endKey, c.endPath));
    });
    std::string local, error;
    EXPECT_FALSE(server_.fetchToCache("mule", "stick", "/Contents/track.bin", local, error))
        << c.name;
    answer.join();
    EXPECT_EQ(error, "mule answered another request") << c.name;
    EXPECT_TRUE(mule.closedByEngine()) << c.name;
    EXPECT_EQ(server_.muleDeviceId(), "") << c.name;
    // Anything kept here would be served as the real track by the next fetch of the same path.
    EXPECT_FALSE(fs::exists(shareCachePath("mule", "stick", "/Contents/track.bin"))) << c.name;
  }
}

TEST_F(UsbShareThreaded, ACatalogueBeyondItsBoundsIsRefusedWithAText) {
  UsbShareLimits limits;
  // Small bounds let the refusals be reached with a handful of bytes.
  limits.mostCatalogueEntries = 3;
  limits.mostCatalogueBytes = 1000;
  // Limits are given when a server is built, so this test uses one of its own beside the
  // fixture's.
  UsbShareServer bounded({}, limits);
  ASSERT_TRUE(bounded.start({0, kCode, "engine-id", "Engine"}));
  const auto entries = [](size_t count, size_t bytes) {
    std::vector<StickCatalogueEntry> out;
    for (size_t i = 0; i < count; ++i) {
      // The bytes are shared out evenly: 2 entries with 1002 bytes get 501 each, so no single
      // entry passes the bound of 1000, but their sum does.
      out.push_back({"k" + std::to_string(i), "Stick", std::vector<uint8_t>(bytes / count, 7)});
    }
    return out;
  };
  struct Case {
    size_t count, bytes;
    bool accepted;
  };
  // Four entries exceed the three allowed, 1002 bytes exceed 1000, and 65535 is the largest count
  // that two bytes can carry. The last case meets the byte bound exactly and must pass, so the
  // bound itself is allowed.
  const Case cases[] = {{4, 8, false}, {2, 1002, false}, {65535, 0, false}, {2, 1000, true}};
  uint64_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " entries, " + std::to_string(c.bytes) + " bytes");
    RawMule mule(bounded.port());
    // A refused mule may find the connection closed before it has sent everything, so a false
    // result counts as a failure just for the accepted case.
    ASSERT_TRUE(mule.pair(entries(c.count, c.bytes)) || !c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(bounded.waitForMule(2000));
      EXPECT_EQ(bounded.takeCatalogue().size(), c.count);
      continue;
    }
    std::vector<uint8_t> payload;
    EXPECT_EQ(mule.next(payload), uint8_t(UsbShareMessage::Error));
    EXPECT_EQ(errorText(payload), "stick catalogue too large");
    EXPECT_TRUE(mule.closedByEngine());
    // The count rises by one with each refused case, which shows that none is counted twice or
    // missed.
    EXPECT_TRUE(bounded.waitForRejections(++refused, 2000));
    EXPECT_FALSE(bounded.waitForMule(50));
  }
}

TEST_F(UsbShareThreaded, AMuleThatPairsAgainReplacesItsHungSession) {
  RawMule hung(server_.port());
  std::string hungError;
  std::thread stuck = fetchFromHungMule(hung, hungError);
  // The same device ID as hung, so the engine takes it as that mule coming back and drops the old
  // session. muleAnswerMs is left alone here, as the change does not depend on it being short.
  ASSERT_TRUE(connectMule()) << client_.lastError();
  stuck.join();
  EXPECT_EQ(hungError, "mule disconnected");
  EXPECT_TRUE(hung.closedByEngine());
  std::string error;
  EXPECT_TRUE(server_.fetch("stick", "/Contents/track.bin", (cache_ / "t").string(), error))
      << error;
  EXPECT_EQ(fileBytes(cache_ / "t"), fileBytes(stick_ / "Contents/track.bin"));
  UsbShareClient other;
  // Once a mule that answers is back in place, a different device is refused again.
  EXPECT_FALSE(other.connect({"127.0.0.1", server_.port(), kCode, "other", "Other"}, {}));
  EXPECT_EQ(other.lastError(), "engine already has a mule") << "another device still waits";
}

TEST(UsbShareTests, StartNeedsACodeAndAFreePort) {
  UsbShareServer first, second;
  // Without a code the server does not start at all, so it cannot run open to everyone.
  EXPECT_FALSE(first.start({0, "", "", ""}));
  ASSERT_TRUE(first.start({0, kCode, "", ""}));
  // The port is held by the first server, and a taken port makes start() return false.
  EXPECT_FALSE(second.start({first.port(), kCode, "", ""}));
  std::string error;
  EXPECT_FALSE(first.fetch("k", "/a", "/tmp/x", error));
  EXPECT_EQ(error, "no mule connected");
  first.stop();
  // A second stop() has nothing left to end and must return quietly.
  first.stop();
}

TEST(UsbShareTests, ReadStickFileRefusesBadArguments) {
  std::string error;
  EXPECT_FALSE(readStickFileForShare(
      "/", "", [](const uint8_t*, size_t) { return true; }, error));
  EXPECT_EQ(error, "bad stick path");
  // A missing sink is refused up front with the same text as a bad path, before there is any data
  // to pass to it.
  EXPECT_FALSE(readStickFileForShare("/", "/etc/hostname", nullptr, error));
  EXPECT_EQ(error, "bad stick path");
}

}  // namespace
}  // namespace zel
