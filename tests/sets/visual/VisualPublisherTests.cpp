/*
 * Exercises the publishing side of a visual session at three depths: preparing media copies and a
 * manifest straight through the session's impl, feeding transport samples with no connection, and
 * running a real publisher that raw receivers drive over loopback sockets. In the threaded tests a
 * control connection has to pair first, because its reply carries the session id and token that a
 * media connection must present before it can fetch assets. The tests that need video share one
 * VisualMedia folder and are skipped when it is not ready. Errors and status changes are matched
 * by their text, so rewording a message in the session also means changing it here.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "engine/stems/Sha256.h"
#include "platform/files/PartFiles.h"
#include "sets/visual/VisualMessages.h"
#include "sets/visual/VisualSessionImpl.h"
#include "support/ChildProcess.h"
#include "support/LoopbackConnection.h"
#include "support/TestFolders.h"
#include "tests/sets/visual/RawVisualReceiver.h"
#include "tests/sets/visual/VisualSessionFixtures.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::addClip;
using test::emptySet;
using test::RawVisualReceiver;
using test::sha256sum;
using test::VisualMedia;

// Eight digits, inside the 6 to 12 that the refusal text of startPublisher asks for. The wrong
// code 999999 used further down also has an allowed length, so it can only fail on its value.
constexpr char kCode[] = "24681357";
constexpr char kReceiverId[] = "receiver-one";
constexpr char kSessionId[] = "0123456789abcdef0123456789abcdef";
constexpr char kOneVideoLane[] = "LAN visual output requires one video lane with clips.";

// Calls preparePublication directly with no publisher running, so the outcome can be read from
// manifest_, assets_ and the work folder as soon as the call returns.
class VisualPublication : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once and keeps the test body from running, so no test here
    // has to check for the videos again.
    if (!VisualMedia::get().ready()) GTEST_SKIP() << "ffmpeg could not make the test videos";
    // The session id is set by hand under statusLock, since these tests never go through
    // startPublisher.
    std::lock_guard lock(impl().statusLock);
    impl().sessionId = kSessionId;
  }
  VisualSession::Impl& impl() { return session_.impl(); }
  const VisualMedia& media() const { return VisualMedia::get(); }
  // Clip paths in this document are relative to the set folder: intro.mp4 means set/intro.mp4,
  // while elsewhere.mp4 lies one level up, outside the set.
  SetDocument set() const { return emptySet(media() / "set"); }

  // Calls within one test share work_, manifest_ and assets_, so a later call meets whatever an
  // earlier one left behind. The manifest is therefore read only after a call that is expected to
  // succeed.
  bool prepare(const SetDocument& document, std::string& error) {
    return impl().preparePublication(document, "", work_.path().string(), manifest_, assets_,
                                     error);
  }

  VisualSession session_;
  test::TempDir work_;
  VisualManifest manifest_;
  VisualSession::Impl::AssetMap assets_;
};

TEST_F(VisualPublication, RefusesSetsWithoutExactlyOneVideoLaneOfClips) {
  struct Case {
    const char* name;
    std::function<void(SetDocument&)> build;
  };
  // These sets last 60 seconds, the duration the threaded tests read back from the status, so a
  // clip that starts at 120 never plays and its lane does not count as one with clips.
  const Case cases[] = {
      {"no clips", [](SetDocument&) {}},
      {"audio only", [](SetDocument& s) { addClip(s, "a", "intro.mp4", "a1", 0.0); }},
      {"video after the end", [](SetDocument& s) { addClip(s, "v", "intro.mp4", "v1", 120.0); }},
      {"two video lanes",
       [](SetDocument& s) {
         addClip(s, "v", "intro.mp4", "v1", 0.0);
         addClip(s, "w", "outro.mp4", "v2", 8.0);
       }},
  };
  for (const Case& c : cases) {
    // A fresh document for each case, because build adds its clips in place.
    SetDocument document = set();
    c.build(document);
    std::string error;
    EXPECT_FALSE(prepare(document, error)) << c.name;
    EXPECT_EQ(error, kOneVideoLane) << c.name;
  }
}

TEST_F(VisualPublication, RefusesMediaItCannotPublish) {
  struct Case {
    const char* name;
    std::string path;
    std::string error;
  };
  // The text after the colon is the media id passed to addClip, here v, not the path. The empty
  // file gets the budget message, so size zero is refused by the same check as too many bytes. The
  // path "." names the set folder itself, which exists, and shows that existing is not enough.
  const Case cases[] = {
      {"empty file", "empty.mp4", "The selected videos exceed the visual cache budget."},
      {"missing file", "gone.mp4", "Video media is unavailable: v"},
      {"a parent step, refused by the set rules first", "../elsewhere.mp4",
       "Invalid or duplicate media ID, title or path."},
      {"a folder", ".", "Video media is unavailable: v"},
  };
  for (const Case& c : cases) {
    SetDocument document = set();
    addClip(document, "v", c.path, "v1", 0.0);
    std::string error;
    EXPECT_FALSE(prepare(document, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST_F(VisualPublication, ALinkOutOfTheFolderIsRefusedAndAnAbsolutePathAnywhereIsTaken) {
  // Both links lead to the same outside file. The path up/elsewhere.mp4 has no parent step in its
  // text, so the escape shows only once the links are resolved.
  fs::create_symlink(media() / "elsewhere.mp4", media() / "set/link.mp4");
  fs::create_directory_symlink(media().folder(), media() / "set/up");
  for (const char* path : {"link.mp4", "up/elsewhere.mp4"}) {
    SetDocument linked = set();
    addClip(linked, "v", path, "v1", 0.0);
    std::string error;
    EXPECT_FALSE(prepare(linked, error)) << path;
    EXPECT_EQ(error, "Relative video media leaves the selected set folder.") << path;
  }
  // The links were made in the media folder that other tests use, and create_symlink throws if the
  // name is already there. The loop above uses EXPECT rather than ASSERT, so a failure still
  // reaches these two removals.
  fs::remove(media() / "set/link.mp4");
  fs::remove(media() / "set/up");

  std::string error;
  SetDocument absolute = set();
  // The very file refused through the links is accepted when named by its absolute path: the
  // folder rule covers relative paths only.
  addClip(absolute, "v", (media() / "elsewhere.mp4").string(), "v1", 0.0);
  EXPECT_TRUE(prepare(absolute, error)) << error;
  ASSERT_EQ(manifest_.assets.size(), 1u);
  EXPECT_EQ(manifest_.assets[0].size, 5000u);
}

TEST_F(VisualPublication, CopiesEachFileOnceByPathAndByContent) {
  SetDocument document = set();
  // The first three clips come down to one asset, the second by its path and the third by its
  // content. With the outro that makes two assets for four media entries.
  addClip(document, "intro", "intro.mp4", "v1", 0.0);
  addClip(document, "again", "./intro.mp4", "v1", 8.0);     // the same file
  addClip(document, "copy", "intro-copy.mp4", "v1", 16.0);  // the same bytes
  addClip(document, "outro", "outro.mp4", "v1", 24.0);
  addClip(document, "audio", "large.mp4", "a1", 0.0);  // not on the video lane: not copied
  std::string error;
  ASSERT_TRUE(prepare(document, error)) << error;

  ASSERT_EQ(manifest_.assets.size(), 2u);
  ASSERT_EQ(manifest_.set.media.size(), 4u);
  // In the published set a media path holds the digest of the copy instead of a file location, so
  // comparing paths compares contents.
  const auto digestOf = [&](const char* id) { return findMedia(manifest_.set, id)->path; };
  EXPECT_EQ(digestOf("intro"), digestOf("again"));
  EXPECT_EQ(digestOf("intro"), digestOf("copy"));
  EXPECT_NE(digestOf("intro"), digestOf("outro"));
  // Five clips went in and four come out: the audio clip is dropped together with its lane.
  EXPECT_EQ(manifest_.set.lanes.size(), 1u);
  EXPECT_EQ(manifest_.set.clips.size(), 4u);
  EXPECT_EQ(manifest_.set.playbackMode, kSetModeAutomatic);
  EXPECT_TRUE(manifest_.set.folder.empty());

  // The work folder holds exactly the published copies, each named by its digest.
  size_t files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(work_.path())) {
    ++files;
    EXPECT_EQ(sha256sum(entry.path()), entry.path().filename().string());
    // The asset map leads from digest to the full path of the copy. A stray file in the folder
    // makes at() throw, which fails the test.
    EXPECT_EQ(assets_.at(entry.path().filename().string()), entry.path().string());
  }
  EXPECT_EQ(files, 2u);
  // Hashes the original rather than the copy, which ties the published name to the source bytes.
  EXPECT_EQ(digestOf("intro"), sha256sum(media() / "set/intro.mp4"));
}

TEST_F(VisualPublication, KeepsTheBudgetAndTheSafetyReserve) {
  SetDocument document = set();
  addClip(document, "intro", "intro.mp4", "v1", 0.0);
  addClip(document, "outro", "outro.mp4", "v1", 8.0);
  std::string error;
  // The budget covers intro.mp4 to the byte, so that file alone would fit and it is the sum with
  // outro.mp4 that goes over.
  impl().cacheBudget = fs::file_size(media() / "set/intro.mp4");
  EXPECT_FALSE(prepare(document, error));
  EXPECT_EQ(error, "The selected videos exceed the visual cache budget.");

  // Lifting the budget to 4 GiB gets the set past the first check, so the next refusal can only
  // come from the free space.
  impl().cacheBudget = 4294967296;
  // 2 to the power 62 is about 4.6e18 bytes, more than a disk has free, yet low enough that adding
  // the asset sizes does not overflow 64 bits.
  impl().safetyReserve = uint64_t(1) << 62;
  EXPECT_FALSE(prepare(document, error));
  EXPECT_EQ(error, "Not enough free space for the visual cache and safety reserve.");
}

TEST_F(VisualPublication, CopyAndHashChecksTheExpectedSize) {
  const fs::path source = media() / "set/outro.mp4";
  const uint64_t size = fs::file_size(source);
  std::string digest;
  EXPECT_TRUE(impl().copyAndHash(source.string(), size, digest, nullptr));
  EXPECT_EQ(digest, sha256sum(source));
  // One byte less and one byte more: a source longer than expected is refused just like a shorter
  // one. The digest argument must keep its old value on failure, hence the recognisable word in
  // it.
  for (const uint64_t wrong : {size - 1, size + 1}) {
    std::string unchanged = "before";
    EXPECT_FALSE(impl().copyAndHash(source.string(), wrong, unchanged, nullptr)) << wrong;
    EXPECT_EQ(unchanged, "before");
  }
}

// The transport samples the host feeds, without any connection.
class VisualTransport : public ::testing::Test {
 protected:
  // Publisher mode is set by hand because samples are ignored when the mode is Off, as the end of
  // StatesAndIgnoredSamples shows. The epoch starts at 1, so the first jump gives 2.
  void SetUp() override {
    std::lock_guard lock(impl().statusLock);
    impl().status.mode = VisualMode::Publisher;
    impl().transport.epoch = 1;
    impl().transportRevision = 1;
  }
  VisualSession::Impl& impl() { return session_.impl(); }
  // Returns a copy taken under statusLock, so an anchor kept in a variable stays as it was while
  // later samples arrive.
  VisualAnchor anchor() {
    std::lock_guard lock(impl().statusLock);
    return impl().transport;
  }
  // The two arguments fixed to false are the ones StatesAndIgnoredSamples switches on to reach
  // Buffering and Stopped.
  void sample(bool active, bool playing, uint64_t frame, double position, double rate = 48000.0) {
    session_.publishTransport(active, playing, false, false, frame, position, rate);
  }
  VisualSession session_;
};

TEST_F(VisualTransport, EpochsStartOnJumpsOnly) {
  struct Step {
    bool active;
    uint64_t frame;
    double position;
    double rate;
    uint64_t epoch;
    uint8_t state;
  };
  // The rows run in order on one session, and each is judged against what the row before left.
  // Going from 10.50 to 10.46 is 0.04 s back and keeps epoch 2, while 10.46 to 10.40 is 0.06 s
  // back and opens epoch 3, so the tolerance lies between the two. In the next row the position
  // moves forward but the frame falls from 400 to 350, and that alone opens epoch 4. Reordering or
  // inserting rows shifts the epochs below them.
  const Step steps[] = {
      {false, 0, 5.0, 48000.0, 1, 0},      // idle: position taken as 0
      {true, 100, 10.0, 48000.0, 2, 1},    // active rising
      {true, 200, 10.5, 48000.0, 2, 1},    // forward
      {true, 300, 10.46, 48000.0, 2, 1},   // back 0.04 s
      {true, 400, 10.40, 48000.0, 3, 1},   // back 0.06 s
      {true, 350, 10.45, 48000.0, 4, 1},   // master frame went back
      {true, 500, 10.50, 44100.0, 5, 1},   // rate changed
      {false, 600, 10.60, 44100.0, 5, 4},  // stopped after playing
  };
  for (const Step& step : steps) {
    sample(step.active, true, step.frame, step.position, step.rate);
    EXPECT_EQ(anchor().epoch, step.epoch) << step.position;
    EXPECT_EQ(anchor().state, step.state) << step.position;
  }
  // Stopping after playback keeps the reported position, unlike the idle first row. The exact
  // comparison holds because the value is passed on without rounding.
  EXPECT_EQ(anchor().positionSeconds, 10.60);
}

TEST_F(VisualTransport, StatesAndIgnoredSamples) {
  session_.publishTransport(true, false, true, false, 1, 1.0, 48000.0);
  EXPECT_EQ(anchor().state, uint8_t(VisualTransportState::Buffering));
  session_.publishTransport(true, false, false, false, 2, 1.0, 48000.0);
  EXPECT_EQ(anchor().state, uint8_t(VisualTransportState::Paused));
  // Playing is true here as well, so the fourth flag has to win over it.
  session_.publishTransport(true, true, false, true, 3, 1.0, 48000.0);
  EXPECT_EQ(anchor().state, uint8_t(VisualTransportState::Stopped));
  // The anchor holds a signed frame, so a value beyond its range is clamped to the largest one
  // instead of wrapping to a negative number.
  session_.publishTransport(true, true, false, false, UINT64_MAX, 1.0, 48000.0);
  EXPECT_EQ(anchor().masterFrame, INT64_MAX);

  // Comparing the whole anchor shows that a refused sample changes nothing, neither position nor
  // epoch nor state.
  const VisualAnchor before = anchor();
  for (const double position : {-1.0, std::nan(""), double(INFINITY)})
    sample(true, true, 1, position);
  // Position 2.0 differs from the 1.0 already held, so a sample with a bad rate that was let
  // through would show in the comparison.
  for (const double rate : {0.0, -48000.0, std::nan("")}) sample(true, true, 1, 2.0, rate);
  EXPECT_EQ(anchor(), before);
  {
    std::lock_guard lock(impl().statusLock);
    impl().status.mode = VisualMode::Off;
  }
  // A valid sample this time, so only the Off mode can be the reason it is ignored.
  sample(true, true, 1, 2.0);
  EXPECT_EQ(anchor(), before);
}

TEST(VisualSessionTests, HostSideCallsOnAnIdleSession) {
  VisualSession session;
  session.poll();
  EXPECT_TRUE(session.takeVideoEvents().empty());
  session.videoPrimed(0, "7", true, "");  // not a "lan/" request: ignored
  session.videoFailed(0, "7", "broken");
  EXPECT_TRUE(session.takeVideoEvents().empty());

  // Held by reference, so the checks below read the scheduler's current policy after each setter
  // call.
  SetVideoScheduler::Policy& policy = session.impl().scheduler.policy();
  EXPECT_EQ(policy.maxLanes, 1);
  // A finite offset that is too large is cut to 1.0, whereas infinity further down is dropped and
  // leaves the earlier -0.25 in place.
  session.setVideoOffsetSeconds(2.5);
  EXPECT_EQ(policy.offsetSeconds, 1.0);
  session.setVideoOffsetSeconds(-0.25);
  EXPECT_EQ(policy.offsetSeconds, -0.25);
  session.setVideoOffsetSeconds(INFINITY);
  EXPECT_EQ(policy.offsetSeconds, -0.25);

  const VisualStatus off = session.status();
  EXPECT_EQ(off.mode, VisualMode::Off);
  EXPECT_EQ(off.port, 18002);
  EXPECT_EQ(off.text, "Visual output is off.");
  // Stopping a session that never started, and stopping it twice, must both leave the status as it
  // was.
  session.stop();
  session.stop();
  EXPECT_EQ(session.status().text, "Visual output is off.");

  std::string error = "unchanged";
  // Five digits, one short of the minimum. The call must replace the old error text and leave the
  // session outside publisher mode.
  EXPECT_FALSE(session.startPublisher(SetDocument{}, "", 0, "12345", error));
  // The literal is split after the last hex escape, because a hex escape takes in every hex digit
  // that follows and would swallow the 12.
  EXPECT_EQ(error,
            "Use a pairing code of 6\xE2\x80\x93"
            "12 digits.");
  EXPECT_FALSE(session.isPublisher());
}

// A running publisher on a loopback port of the system's choice, driven by raw receivers.
class VisualPublisherThreaded : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VisualMedia::get().ready()) GTEST_SKIP() << "ffmpeg could not make the test videos";
    document_ = emptySet(VisualMedia::get() / "set");
    addClip(document_, "intro", "intro.mp4", "v1", 0.0);
    addClip(document_, "outro", "outro.mp4", "v1", 8.0);
    addClip(document_, "large", "large.mp4", "v1", 16.0);
    // A fatal failure inside start during SetUp keeps the test body from running against a
    // publisher that never became ready.
    start(kCode);
  }

  // The root has to be set before startPublisher, since it is ignored while publishing. Port 0
  // lets the system choose, so the real port is read from the status, and only after the ready
  // text: startPublisher returns before the preparation is done.
  void start(const std::string& code) {
    session_.setPublishRoot(root_.path().string());
    std::string error;
    ASSERT_TRUE(session_.startPublisher(document_, "", 0, code, error)) << error;
    ASSERT_TRUE(waitForText("Ready to pair a visual receiver.")) << session_.status().text;
    port_ = session_.status().port;
  }

  // Polls every 2 ms for up to 10 seconds and needs the exact text. A text that is replaced
  // between two polls is missed, so wait only for one that stays.
  bool waitForText(const std::string& text) {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(2ms)) {
      if (session_.status().text == text) return true;
    }
    return false;
  }

  // Kind 0 opens the control connection and kind 1 the media connection. Both carry the same
  // receiver id, which links them.
  static VisualHello hello(uint8_t kind, const std::string& code = kCode) {
    VisualHello hello;
    hello.kind = kind;
    hello.code = code;
    hello.receiverId = kReceiverId;
    return hello;
  }

  // Pairs the control connection: the reply and the manifest.
  VisualPairingReply pair(RawVisualReceiver& control, VisualManifest& manifest,
                          const std::string& code = kCode) {
    // The order is fixed: first the pairing reply, then the manifest. EXPECT is used because
    // ASSERT returns without a value and cannot compile in a function that returns one.
    VisualPairingReply reply;
    VisualPacket packet;
    EXPECT_TRUE(control.send(encodeVisualHello(hello(0, code))));
    EXPECT_TRUE(control.read(packet));
    EXPECT_TRUE(decodeVisualPairingReply(packet, reply)) << decodeVisualErrorText(packet);
    EXPECT_TRUE(control.read(packet));
    EXPECT_EQ(packet.type, uint16_t(VisualMessageType::Manifest));
    EXPECT_TRUE(decodeVisualManifest(packet.payload.data(), packet.payload.size(), manifest));
    return reply;
  }

  // Ties the media connection to the pairing. RefusesWrongCodesSecondReceiversAndStrangers changes
  // the receiver id and the token one at a time, and either change gets it refused.
  VisualHello mediaHello(const VisualPairingReply& reply) {
    VisualHello media = hello(1);
    media.sessionId = reply.sessionId;
    media.token = reply.token;
    return media;
  }

  // What the publisher answers first on a new connection that sends `packet`.
  std::string firstAnswer(const VisualPacket& packet) {
    RawVisualReceiver receiver(port_);
    VisualPacket answer;
    // The placeholder keeps a connection that closed without a word apart from one whose answer
    // had an empty text.
    if (!receiver.send(packet) || !receiver.read(answer)) return "(nothing)";
    return decodeVisualErrorText(answer);
  }

  // One asset through the media connection: its bytes, or empty when it did not end.
  std::string fetch(RawVisualReceiver& media, const std::string& digest, uint64_t& total) {
    std::string bytes;
    VisualPacket packet;
    if (!media.send(makeVisualTextPacket(VisualMessageType::AssetRequest, digest))) return "";
    while (media.read(packet)) {
      VisualAssetChunk chunk;
      if (decodeVisualAssetChunk(packet, chunk)) {
        EXPECT_EQ(chunk.sha256, digest);
        // Chunks must come in order and without gaps: after one full chunk of 65536 bytes the next
        // has to start at offset 65536.
        EXPECT_EQ(chunk.offset, bytes.size());
        EXPECT_LE(chunk.size, 65536u);
        bytes.append(reinterpret_cast<const char*>(chunk.data), chunk.size);
        continue;
      }
      VisualAssetEnd end;
      // A packet that is neither chunk nor end, such as an error text, counts as a failed fetch.
      // In that case total is left untouched.
      if (!decodeVisualAssetEnd(packet, end)) break;
      total = end.totalBytes;
      return bytes;
    }
    return "";
  }

  // Declared before session_, so it is destroyed after it: the publish root outlives the publisher
  // that works in it.
  test::TempDir root_;
  SetDocument document_;
  VisualSession session_;
  uint16_t port_ = 0;
};

TEST_F(VisualPublisherThreaded, PairsThenServesAnchorsClockStatusAndMedia) {
  const VisualStatus listening = session_.status();
  EXPECT_NE(port_, 0);
  EXPECT_EQ(listening.assetsTotal, 3u);
  EXPECT_EQ(listening.setName, "Show");
  EXPECT_EQ(listening.durationSeconds, 60.0);
  // A receiver on another machine could not reach the loopback address, so it must not be offered.
  for (const std::string& address : listening.addresses) EXPECT_NE(address, "127.0.0.1");

  RawVisualReceiver control(port_);
  VisualManifest manifest;
  const VisualPairingReply reply = pair(control, manifest);
  EXPECT_EQ(reply.sessionId, manifest.sessionId);
  EXPECT_EQ(reply.revision, 1u);
  EXPECT_EQ(reply.token.size(), 32u);
  ASSERT_EQ(manifest.assets.size(), 3u);

  // One anchor at once although the host never published a transport.
  VisualPacket packet;
  ASSERT_TRUE(control.read(packet));
  VisualAnchor anchor;
  ASSERT_TRUE(decodeVisualAnchor(packet.payload.data(), packet.payload.size(), anchor));
  EXPECT_EQ(anchor.sequence, 1u);
  EXPECT_EQ(anchor.epoch, 1u);
  EXPECT_EQ(anchor.state, uint8_t(VisualTransportState::Idle));
  EXPECT_EQ(anchor.positionSeconds, 0.0);
  EXPECT_TRUE(waitForText("Receiver connected; preparing visuals."));
  EXPECT_TRUE(session_.status().connected);

  std::vector<uint8_t> stamps;
  // Only t0 is filled in. The reply has to return it unchanged, add t1 and a t2 no earlier than
  // t1, and leave t3 at 0.
  ASSERT_TRUE(encodeVisualClock({5.0, 0.0, 0.0, 0.0}, stamps));
  ASSERT_TRUE(control.send({uint16_t(VisualMessageType::ClockRequest), stamps}));
  // Other packets, such as anchors, may come before the reply, so this skips ahead to the wanted
  // type.
  ASSERT_TRUE(control.readUntil(VisualMessageType::ClockReply, packet));
  VisualClockStamps replied;
  ASSERT_TRUE(decodeVisualClock(packet.payload.data(), packet.payload.size(), replied));
  EXPECT_EQ(replied.t0, 5.0);
  EXPECT_GT(replied.t1, 0.0);
  EXPECT_GE(replied.t2, replied.t1);
  EXPECT_EQ(replied.t3, 0.0);

  // One of three assets verified. The 3 has to agree with the manifest: the same message with 2 at
  // the end of this test closes the connection.
  ASSERT_TRUE(
      control.send(encodeVisualReceiverStatus({false, true, 1, 3, 2.5, 4.0, "Fetching media"})));
  EXPECT_TRUE(waitForText("Fetching media"));
  EXPECT_EQ(session_.status().assetsVerified, 1u);
  EXPECT_TRUE(session_.status().holding);

  RawVisualReceiver media(port_);
  ASSERT_TRUE(media.send(encodeVisualHello(mediaHello(reply))));
  ASSERT_TRUE(media.read(packet));
  // The publisher accepts a media connection by sending the token back. The error decoder serves
  // here as a plain text reader.
  EXPECT_EQ(decodeVisualErrorText(packet), reply.token);
  for (const VisualAsset& asset : manifest.assets) {
    uint64_t total = 0;
    const std::string bytes = fetch(media, asset.sha256, total);
    EXPECT_EQ(bytes.size(), asset.size);
    EXPECT_EQ(total, asset.size);
    EXPECT_EQ(sha256Hex(bytes.data(), bytes.size()), asset.sha256);
  }

  // A status that disagrees with the manifest ends the control connection.
  ASSERT_TRUE(control.send(encodeVisualReceiverStatus({false, true, 1, 2, 2.5, 4.0, "wrong"})));
  EXPECT_TRUE(control.closedByPeer());
  EXPECT_TRUE(waitForText("Receiver disconnected; ready to pair."));
  EXPECT_FALSE(session_.status().connected);
}

TEST_F(VisualPublisherThreaded, RefusesWrongCodesSecondReceiversAndStrangers) {
  // A well-formed packet type with a payload too short for a hello. It gets the same answer as a
  // wrong code or a cut header, so the sender cannot tell which check failed.
  VisualPacket garbage{uint16_t(VisualMessageType::Hello), {1, 2, 3}};
  EXPECT_EQ(firstAnswer(garbage), "Pairing code or visual capabilities do not match.");
  {
    RawVisualReceiver cut(port_);
    // Nothing follows these six bytes, so the answer comes once the publisher gives up waiting for
    // the rest of the header.
    const uint8_t halfHeader[] = {'Z', 'E', 'L', 'V', 0, 1};
    VisualPacket answer;
    ASSERT_TRUE(cut.sendBytes(halfHeader, sizeof halfHeader));
    ASSERT_TRUE(cut.read(answer));
    EXPECT_EQ(decodeVisualErrorText(answer), "Pairing code or visual capabilities do not match.");
  }

  // After a wrong code the next connection waits its 100 ms.
  const auto refused = std::chrono::steady_clock::now();
  EXPECT_EQ(firstAnswer(encodeVisualHello(hello(0, "999999"))),
            "Pairing code or visual capabilities do not match.");
  RawVisualReceiver control(port_);
  VisualManifest manifest;
  const VisualPairingReply reply = pair(control, manifest);
  // The clock was started before the wrong code was sent, so the measured time includes the whole
  // wait and cannot come out shorter than it.
  EXPECT_GE(std::chrono::steady_clock::now() - refused, 100ms);

  // This is the same receiver id with the right code, and it is still refused: an open control
  // connection is not replaced by a new one.
  EXPECT_EQ(firstAnswer(encodeVisualHello(hello(0))), "A visual receiver is already connected.");
  VisualHello stranger = mediaHello(reply);
  stranger.receiverId = "someone-else";
  EXPECT_EQ(firstAnswer(encodeVisualHello(stranger)), "Pair the control connection first.");
  VisualHello guessed = mediaHello(reply);
  // As long as a real token, so its length alone does not give it away.
  guessed.token = std::string(32, 'a');
  EXPECT_EQ(firstAnswer(encodeVisualHello(guessed)), "Pair the control connection first.");

  RawVisualReceiver media(port_);
  VisualPacket packet;
  ASSERT_TRUE(media.send(encodeVisualHello(mediaHello(reply))));
  ASSERT_TRUE(media.read(packet));
  // The credentials are valid this time; the refusal comes from the media connection that is
  // already open.
  EXPECT_EQ(firstAnswer(encodeVisualHello(mediaHello(reply))),
            "A visual receiver is already connected.");
  ASSERT_TRUE(
      media.send(makeVisualTextPacket(VisualMessageType::AssetRequest, std::string(64, 'a'))));
  ASSERT_TRUE(media.read(packet));
  EXPECT_EQ(decodeVisualErrorText(packet), "Asset is not in this visual set.");
  EXPECT_TRUE(media.closedByPeer());

  // The control connection takes clock requests and status only.
  ASSERT_TRUE(control.send(encodeVisualHello(hello(0))));
  EXPECT_TRUE(control.closedByPeer());
}

TEST_F(VisualPublisherThreaded, ASilentReceiverIsDroppedAfterThreeSeconds) {
  // The read timeout of 5 seconds must be longer than the 3 seconds under test, or the read would
  // give up before the publisher closes.
  RawVisualReceiver control(port_, 5000);
  VisualManifest manifest;
  const VisualPairingReply first = pair(control, manifest);
  const auto paired = std::chrono::steady_clock::now();
  EXPECT_TRUE(control.closedByPeer());
  // The publisher may start counting a little before this side notes the time, so 100 ms of slack
  // is allowed.
  EXPECT_GE(std::chrono::steady_clock::now() - paired, 2900ms);
  EXPECT_TRUE(waitForText("Receiver disconnected; ready to pair."));

  RawVisualReceiver again(port_);
  const VisualPairingReply second = pair(again, manifest);
  EXPECT_NE(second.token, first.token);
}

TEST_F(VisualPublisherThreaded, AnchorsFollowTheTransportAtMostThirtyTimesASecond) {
  RawVisualReceiver control(port_);
  VisualManifest manifest;
  pair(control, manifest);
  VisualPacket packet;
  // Taking the first anchor out of the way is what lets the count below start from sequence 1.
  ASSERT_TRUE(control.readUntil(VisualMessageType::Anchor, packet));  // the first one

  // A hundred samples 10 ms apart, about one second in all and over three times the permitted
  // anchor rate. At 48000 Hz, 480 frames are those same 10 ms, so frame and position advance
  // together and no jump opens a new epoch.
  std::thread host([this] {
    for (int i = 1; i <= 100; ++i) {
      session_.publishTransport(true, true, false, false, uint64_t(i) * 480, i * 0.01, 48000.0);
      std::this_thread::sleep_for(10ms);
    }
  });
  uint64_t lastSequence = 1;
  int anchors = 0;
  // Silence for 400 ms ends the read loop. That wait is subtracted again as 0.4 when the rate is
  // worked out, so the two numbers must change together.
  control.setReadTimeout(400);
  const auto began = std::chrono::steady_clock::now();
  VisualAnchor anchor;
  while (control.read(packet)) {
    ASSERT_TRUE(decodeVisualAnchor(packet.payload.data(), packet.payload.size(), anchor));
    // Samples may be merged, but the anchors that are sent are numbered without gaps.
    EXPECT_EQ(anchor.sequence, ++lastSequence);
    ++anchors;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() - 0.4;
  host.join();
  // For one second of samples this allows 32 anchors: 30 for the rate and two for the edges of the
  // interval. The lower bound of 3 is loose so that a slow machine still passes.
  EXPECT_LE(anchors, int(seconds * 30.0) + 2);
  EXPECT_GE(anchors, 3);
  EXPECT_EQ(anchor.positionSeconds, 1.0);  // the last sample arrived
  EXPECT_EQ(anchor.epoch, 2u);             // one epoch since active rose
}

TEST_F(VisualPublisherThreaded, StopCutsATransferAndCleansUpAndStartsAgain) {
  RawVisualReceiver control(port_);
  VisualManifest manifest;
  const VisualPairingReply reply = pair(control, manifest);
  RawVisualReceiver media(port_);
  VisualPacket packet;
  ASSERT_TRUE(media.send(encodeVisualHello(mediaHello(reply))));
  ASSERT_TRUE(media.read(packet));
  const auto large = std::max_element(manifest.assets.begin(), manifest.assets.end(),
                                      [](auto& a, auto& b) { return a.size < b.size; });
  // At no more than 65536 bytes a chunk this asset needs at least 46 of them, so after the first
  // one most of the transfer is still to be read when stop is called.
  ASSERT_EQ(large->size, 3000000u);
  ASSERT_TRUE(media.send(makeVisualTextPacket(VisualMessageType::AssetRequest, large->sha256)));
  ASSERT_TRUE(media.read(packet));
  EXPECT_EQ(packet.type, uint16_t(VisualMessageType::AssetChunk));

  session_.setPublishRoot("/elsewhere");  // ignored while publishing
  EXPECT_EQ(session_.impl().publishRoot, root_.path().string());
  session_.stop();
  EXPECT_FALSE(media.readUntil(VisualMessageType::AssetEnd, packet));
  // Checked right after stop without waiting, so stop must have removed the work folder and closed
  // the sockets before it returns.
  EXPECT_TRUE(fs::is_empty(root_.path()));
  EXPECT_TRUE(session_.impl().sockets.empty());
  EXPECT_EQ(session_.status().text, "Visual output is off.");
  session_.stop();
  EXPECT_FALSE(session_.isPublisher());

  start("");  // a new code of eight digits
  const std::string code = session_.status().code;
  EXPECT_EQ(code.size(), 8u);
  RawVisualReceiver again(port_);
  pair(again, manifest, code);
  // One entry means that only the new run's work folder is there, with nothing left from the run
  // that was stopped.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_.path()), fs::directory_iterator()), 1);
}

// Idle connections fill every place for a hello, from one address and from
// four; the receiver takes the place of the oldest and pairs.
TEST_F(VisualPublisherThreaded, AReceiverPairsPastIdleConnectionsFromAnyHost) {
  std::vector<int> idle;
  for (int i = 0; i < 12; ++i) idle.push_back(test::connectFromLoopback("127.0.0.2", port_));
  for (int i = 0; i < 8; ++i) {
    // The last number runs 1, 2, 3, 4 and round again, so four addresses open two connections
    // each. With the twelve above that makes twenty idle ones.
    const std::string from = "127.0.5." + std::to_string(i % 4 + 1);
    idle.push_back(test::connectFromLoopback(from.c_str(), port_));
  }
  std::this_thread::sleep_for(50ms);  // all accepted, their hellos awaited
  const auto began = std::chrono::steady_clock::now();
  RawVisualReceiver control(port_);
  VisualManifest manifest;
  const VisualPairingReply reply = pair(control, manifest);
  // Refusing the newest would have closed the receiver at once; hellos read
  // one after another would have held it many deadlines.
  EXPECT_EQ(reply.token.size(), 32u);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s) << "the idle hellos were read in turn";
  // Each idle connection is answered and closed by its own deadline.
  for (int fd : idle) {
    ASSERT_GE(fd, 0);
    test::setReadTimeout(fd, 3000);
    uint8_t byte = 0;
    // Reads away the answer until recv gives 0 at the close or -1 at the timeout, so one
    // connection cannot hang the test.
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
    ::close(fd);
  }
}

TEST_F(VisualPublisherThreaded, ASlowReaderGetsTheWholeAssetWhileBytesKeepMoving) {
  RawVisualReceiver control(port_);
  VisualManifest manifest;
  const VisualPairingReply reply = pair(control, manifest);
  std::atomic<bool> reading{true};
  // The slow read lasts for seconds, and a control connection silent for three seconds is dropped.
  // A status every 300 ms keeps the pairing alive meanwhile.
  std::thread keepAlive([&] {
    while (reading) {
      control.send(encodeVisualReceiverStatus({false, true, 0, 3, 0.0, 4.0, "Fetching media"}));
      std::this_thread::sleep_for(300ms);
    }
  });
  RawVisualReceiver media(port_, 5000, 4096);
  VisualPacket packet;
  ASSERT_TRUE(media.send(encodeVisualHello(mediaHello(reply))));
  ASSERT_TRUE(media.read(packet));
  const auto large = std::max_element(manifest.assets.begin(), manifest.assets.end(),
                                      [](auto& a, auto& b) { return a.size < b.size; });
  ASSERT_TRUE(media.send(makeVisualTextPacket(VisualMessageType::AssetRequest, large->sha256)));
  // About 200 KB/s at first: each 64 KiB chunk takes far longer than a quarter second.
  std::string slow;
  // 8192 bytes every 40 ms means eight reads, or at least 320 ms, for 64 KiB. Collecting 512 KiB
  // takes 64 such reads, over 2.5 seconds.
  for (uint8_t buffer[8192]; slow.size() < 512 * 1024;) {
    const ssize_t n = ::recv(media.fd(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    slow.append(reinterpret_cast<const char*>(buffer), size_t(n));
    std::this_thread::sleep_for(40ms);
  }
  // Then the rest at full speed, after the bytes already taken.
  std::string bytes;
  size_t at = 0;
  // The slow phase stops at an arbitrary byte, often inside a packet, so parsing has to run across
  // the seam. With 5 bytes left over and 8 wanted, this copies 5 and reads 3 from the socket. Once
  // the leftovers are used up, fromSlow is 0 and everything comes from the socket.
  const auto take = [&](void* out, size_t count) {
    const size_t fromSlow = std::min(count, slow.size() - at);
    std::memcpy(out, slow.data() + at, fromSlow);
    at += fromSlow;
    return fromSlow == count || test::readExactly(media.fd(), static_cast<uint8_t*>(out) + fromSlow,
                                                  count - fromSlow);
  };
  bool ended = false;
  for (;;) {
    uint8_t header[kVisualHeaderBytes];
    uint16_t type = 0;
    uint32_t length = 0;
    if (!take(header, sizeof header) || !decodeVisualHeader(header, sizeof header, type, length)) {
      break;
    }
    packet = {type, std::vector<uint8_t>(length)};
    if (!take(packet.payload.data(), length)) break;
    VisualAssetChunk chunk;
    if (decodeVisualAssetChunk(packet, chunk)) {
      bytes.append(reinterpret_cast<const char*>(chunk.data), chunk.size);
      continue;
    }
    VisualAssetEnd end;
    // The first packet that is not a chunk ends the loop, and only a real end packet counts as
    // success.
    ended = decodeVisualAssetEnd(packet, end);
    break;
  }
  // Must be cleared before the join, or the keep-alive thread would never finish.
  reading = false;
  keepAlive.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(bytes.size(), large->size);
  EXPECT_EQ(sha256Hex(bytes.data(), bytes.size()), large->sha256);
}

TEST_F(VisualPublisherThreaded, AWorkFolderThatCannotBeMadeIsTheStatus) {
  // SetUp has already started a publisher, and the publish root cannot be changed while one runs.
  session_.stop();
  const fs::path notAFolder = root_ / "file";
  // A plain file stands where the root should be, so no folder can be made beneath it.
  std::ofstream(notAFolder) << "x";
  session_.setPublishRoot(notAFolder.string());
  std::string error;
  // The call still succeeds, because the work folder is made only afterwards. The failure appears
  // in the status alone.
  ASSERT_TRUE(session_.startPublisher(document_, "", 0, kCode, error));
  // The message ends in a reason that can vary, so waitForText, which wants the whole text, does
  // not fit. Calling rfind with position 0 tests just the beginning.
  for (int i = 0; i < 2000 && session_.status().text.rfind("Could not make", 0) != 0; ++i) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(session_.status().text.rfind("Could not make the visual work folder: ", 0), 0u);
  // The failure does not end publisher mode by itself.
  EXPECT_TRUE(session_.isPublisher());
}

// A killed publisher's work folder goes when the next one starts, once a
// minute old; a running publisher's folder stays, however old.
TEST_F(VisualPublisherThreaded, WorkFoldersOfKilledPublishersAreSwept) {
  session_.stop();
  const auto longAgo = fs::file_time_type::clock::now() - 2min;
  fs::create_directory(root_ / "zel-visual-publish-killed");
  std::ofstream(root_ / "zel-visual-publish-killed" / "intro.mp4") << "half a copy";
  // Set after the file is written, because adding an entry to a folder renews its modification
  // time and would make it look fresh.
  fs::last_write_time(root_ / "zel-visual-publish-killed", longAgo);
  fs::create_directory(root_ / "zel-visual-publish-busy");
  fs::last_write_time(root_ / "zel-visual-publish-busy", longAgo);
  // Both folders are two minutes old, so this lock is the only thing that marks one as in use. It
  // is held until the test ends, past the sweep.
  const platform::FolderLock busy((root_ / "zel-visual-publish-busy").string());
  // Returns once the publisher reports ready, so the sweep is over when the folders are checked.
  start(kCode);
  EXPECT_FALSE(fs::exists(root_ / "zel-visual-publish-killed"));
  EXPECT_TRUE(fs::exists(root_ / "zel-visual-publish-busy"));
}

}  // namespace
}  // namespace zel
