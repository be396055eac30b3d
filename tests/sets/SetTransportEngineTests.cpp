// The set transport against the real engine: the virtual audio device stepped
// by hand, the real track loader decoding files made by ffmpeg whose samples
// encode their own frame index, so the output shows where each clip started.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "engine/DesktopSession.h"
#include "engine/device/VirtualAudioDevice.h"
#include "engine/decode/MediaTools.h"
#include "sets/SetTransport.h"
#include "support/SteppedSession.h"
#include "support/TestFolders.h"
#include "support/TestMedia.h"

namespace zel {
namespace {

constexpr double kRate = 48000.0;
constexpr int kPeriod = 8192;        // frame indexes repeat after this many frames
constexpr double kStep = 1.0 / 32768;  // one 16-bit step per frame
constexpr double kBase = 0.25;       // keeps every sample away from silence

// A stereo 16-bit WAV whose frame n holds sign * (kBase + (n mod kPeriod) * kStep).
bool makeIndexFile(const std::filesystem::path& out, int sign) {
  const std::string expr = std::string(sign < 0 ? "-" : "") + "(0.25+mod(n,8192)/32768)";
  return test::runQuietly("ffmpeg -nostdin -y -f lavfi -i \"aevalsrc=exprs='" + expr + "|" + expr +
                          "':s=48000:d=1\" -c:a pcm_s16le '" + out.string() + "'");
}

// How far a left-channel sample's frame index (mod kPeriod) is from the expected one.
double frameError(const std::vector<float>& left, size_t k, double expectedFrame) {
  const double index = (std::fabs(left[k]) - kBase) / kStep;
  const double expected = std::fmod(expectedFrame, kPeriod);
  const double error = std::fabs(index - expected);
  return std::min(error, kPeriod - error);
}

TEST(SetTransportEngineThreaded, ClipsStartWhereTheTimelineSays) {
  test::TempDir dir;
  if (!makeIndexFile(dir / "a.wav", 1) || !makeIndexFile(dir / "b.wav", -1)) {
    GTEST_SKIP() << "ffmpeg could not make test media";
  }
  test::SteppedSession rig(test::steppedConfig(kRate));
  VirtualAudioDevice* device = rig.device;
  DesktopSession* session = rig.session.get();
  ASSERT_TRUE(session->start());

  // Lane 1 plays a.wav 0.25-0.75 s at 0-0.5 s; lane 2 plays b.wav 0.1-0.6 s at 0.5-1 s.
  SetDocument set;
  set.id = "e2e";
  set.name = "End to end";
  set.durationSeconds = 1.0;
  set.playbackMode = kSetModeAutomatic;
  set.folder = dir.path().string();
  set.media = {{"a", "a.wav", "A", 1.0, 0.0, kSetKindAudio}, {"b", "b.wav", "B", 1.0, 0.0, kSetKindAudio}};
  set.lanes = {{"l1", "Audio 1", kSetKindAudio}, {"l2", "Audio 2", kSetKindAudio}};
  set.clips = {{"ca", "a", "l1", 0.0, 0.25, 0.75}, {"cb", "b", "l2", 1.0, 0.1, 0.6}};

  SetTransport::Callbacks hooks;
  int outstandingLoads = 0;
  hooks.load = [&](int32_t deck, const std::string& path) {
    const bool queued = session->loader().loadFile(deck, path);
    outstandingLoads += queued ? 1 : 0;
    return queued;
  };
  hooks.post = [&](const Command& command) {
    return session->engine().commands().post(session->userInterfaceProducer(), command);
  };
  // Key lock off: the samples must come out as they are in the file.
  for (int deck = 0; deck < 2; ++deck) ASSERT_TRUE(hooks.post(makeCommand(SET_KEYLOCK, deck, 0.0)));
  device->backend().step();

  EngineSnapshot snapshot;
  ASSERT_TRUE(session->engine().readSnapshot(snapshot));
  SetTransport transport;
  std::string error;
  ASSERT_TRUE(transport.start(set, "", 2, snapshot, hooks, kRate, 0.0, &error)) << error;
  const auto takeLoadResults = [&] {
    for (const TrackLoader::LoadResult& result : session->loader().poll()) {
      --outstandingLoads;
      transport.onDeckLoaded(result.deck, result.path, result.ok, snapshot.masterFrame, result.error,
                             result.sampleRate);
    }
  };
  std::vector<float> left;
  for (int cycle = 0; transport.active() && cycle < 4000; ++cycle) {
    takeLoadResults();
    // The audio waits for the decoder, so a slow machine cannot make the
    // timeline wait at a clip's start and shift the output being measured.
    for (int wait = 0; outstandingLoads > 0 && wait < 30000; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      takeLoadResults();
    }
    transport.update(snapshot, hooks);
    ASSERT_EQ(device->backend().step(), 1);
    const std::vector<float> out = device->backend().lastOutput();
    for (size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
    ASSERT_TRUE(session->engine().readSnapshot(snapshot));
  }
  EXPECT_FALSE(transport.active());
  EXPECT_EQ(transport.error(), "");

  const auto firstA = std::find_if(left.begin(), left.end(), [](float s) { return s > 0.0f; });
  const auto firstB = std::find_if(left.begin(), left.end(), [](float s) { return s < 0.0f; });
  ASSERT_NE(firstA, left.end());
  ASSERT_NE(firstB, left.end());
  const size_t a = size_t(firstA - left.begin());
  const size_t b = size_t(firstB - left.begin());
  // B starts half a second of timeline after A, to within one display step.
  EXPECT_NEAR(double(b - a), 0.5 * kRate, 256.0);
  for (size_t k = a + 1000; k < a + 20000; k += 997) {
    EXPECT_LE(frameError(left, k, 0.25 * kRate + double(k - a)), 0.5) << k - a;
  }
  for (size_t k = b + 1000; k < b + 20000; k += 997) {
    EXPECT_LE(frameError(left, k, 0.1 * kRate + double(k - a) - 0.5 * kRate), 0.5) << k - a;
  }
  session->stop();
}

// The bridge's part in native-set playback: prepare, arm and release go to the
// loader, and every kept token is read each frame until it settles.
class PreparedClipHost {
 public:
  struct Arm {
    int32_t deck = 0;
    double sourceSeconds = 0.0;
  };

  PreparedClipHost(DesktopSession& session, SetTransport& transport)
      : session_(session), transport_(transport) {
    hooks.load = [this](int32_t deck, const std::string& path) {
      return session_.loader().loadFile(deck, path);
    };
    hooks.post = [this](const Command& command) {
      return session_.engine().commands().post(session_.userInterfaceProducer(), command);
    };
    hooks.prepare = [this](int32_t deck, const std::string& path) {
      const uint64_t token = session_.loader().prepareClip(deck, path);
      if (token != 0) kept_.insert(token);
      return token;
    };
    hooks.arm = [this](uint64_t token, int32_t deck, double sourceSeconds, double rate) {
      if (!session_.loader().armPrepared(token, deck, session_.userInterfaceProducer(), true,
                                         sourceSeconds, rate)) {
        return false;
      }
      kept_.erase(token);
      arms.push_back({deck, sourceSeconds});
      return true;
    };
    hooks.release = [this](uint64_t token) {
      session_.loader().releasePrepared(token);
      kept_.erase(token);
    };
  }

  // One display frame: finished loads, then every settled preparation.
  void poll(int64_t masterFrame) {
    for (const TrackLoader::LoadResult& result : session_.loader().poll()) {
      transport_.onDeckLoaded(result.deck, result.path, result.ok, masterFrame, result.error,
                              result.sampleRate);
    }
    for (auto token = kept_.begin(); token != kept_.end();) {
      const TrackLoader::PreparedLoad load = session_.loader().preparedLoad(*token);
      if (load.state == TrackLoader::kPreparedPending) {
        ++token;
        continue;
      }
      ++settled;
      transport_.onClipPrepared(*token, load.state == TrackLoader::kPreparedReady, load.frames,
                                load.error, load.state == TrackLoader::kPreparedUnknown,
                                load.sampleRate);
      token = kept_.erase(token);
    }
  }

  SetTransport::Callbacks hooks;
  std::vector<Arm> arms;
  int settled = 0;

 private:
  DesktopSession& session_;
  SetTransport& transport_;
  std::set<uint64_t> kept_;
};

// A one-second set of `lanes` audio lanes over one-second sine files named after `ids`.
bool makeSineSet(const std::filesystem::path& folder, const std::vector<std::string>& ids,
                 int lanes, SetDocument& set) {
  set.id = "prepared";
  set.durationSeconds = 1.0;
  set.playbackMode = kSetModeAutomatic;
  set.folder = folder.string();
  for (const std::string& id : ids) {
    if (!test::makeSineFile(folder / (id + ".wav"), 1.0, 48000)) return false;
    set.media.push_back({id, id + ".wav", id, 1.0, 0.0, kSetKindAudio});
  }
  for (int lane = 1; lane <= lanes; ++lane) {
    set.lanes.push_back({"l" + std::to_string(lane), "Audio " + std::to_string(lane), kSetKindAudio});
  }
  return true;
}

// One display frame of the host, then one engine slice.
void runFrame(PreparedClipHost& host, SetTransport& transport, test::SteppedSession& rig,
              EngineSnapshot& snapshot) {
  host.poll(snapshot.masterFrame);
  transport.update(snapshot, host.hooks);
  ASSERT_EQ(rig.backend().step(), 1);
  ASSERT_TRUE(rig.session->engine().readSnapshot(snapshot));
}

TEST(SetTransportEngineThreaded, PreparedClipsAreArmedAtTheirStartsAndLeaveNothingBehind) {
  test::TempDir dir;
  // At 120 BPM a beat is half a second. Deck 0 plays a, c, e; deck 1 plays b, d.
  SetDocument set;
  if (!makeSineSet(dir.path(), {"a", "b", "c", "d", "e"}, 2, set)) {
    GTEST_SKIP() << "ffmpeg could not make test media";
  }
  set.clips = {{"ca", "a", "l1", 0.0, 0.0, 0.3},  {"cc", "c", "l1", 0.8, 0.1, 0.4},
               {"ce", "e", "l1", 1.6, 0.2, 0.4},  {"cb", "b", "l2", 0.4, 0.0, 0.3},
               {"cd", "d", "l2", 1.2, 0.05, 0.4}};
  test::SteppedSession rig(test::steppedConfig(kRate));
  DesktopSession* session = rig.session.get();
  ASSERT_TRUE(session->start());

  SetTransport transport;
  PreparedClipHost host(*session, transport);
  EngineSnapshot snapshot;
  ASSERT_TRUE(session->engine().readSnapshot(snapshot));
  std::string error;
  ASSERT_TRUE(transport.start(set, "", 2, snapshot, host.hooks, kRate, 0.0, &error)) << error;
  for (int cycle = 0; transport.active() && cycle < 4000; ++cycle) {
    const size_t armsBefore = host.arms.size();
    ASSERT_NO_FATAL_FAILURE(runFrame(host, transport, rig, snapshot));
    // The batch landed whole in this slice: the deck plays from where it was armed.
    for (size_t i = armsBefore; i < host.arms.size(); ++i) {
      const DeckSnapshot& deck = snapshot.decks[size_t(host.arms[i].deck)];
      EXPECT_EQ(deck.state, 2);
      EXPECT_NEAR(deck.playhead, host.arms[i].sourceSeconds * kRate, 512.0);
    }
    if (transport.buffering()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(transport.active());
  EXPECT_EQ(transport.error(), "");
  ASSERT_EQ(host.arms.size(), 3u);
  EXPECT_EQ(host.settled, 3);
  // Each clip was armed within a display step of its start: c and e on deck 0, d on deck 1.
  const struct {
    int32_t deck;
    double sourceIn;
  } expected[] = {{0, 0.1}, {1, 0.05}, {0, 0.2}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(host.arms[i].deck, expected[i].deck) << i;
    EXPECT_NEAR(host.arms[i].sourceSeconds, expected[i].sourceIn, 2 * 256.0 / kRate) << i;
  }
  EXPECT_EQ(session->loader().preparedBytes(), 0u);
  session->stop();
}

TEST(SetTransportEngineThreaded, StoppingWithPreparationsReleasesThem) {
  test::TempDir dir;
  SetDocument set;
  if (!makeSineSet(dir.path(), {"a", "b"}, 1, set)) GTEST_SKIP() << "ffmpeg could not make test media";
  set.clips = {{"ca", "a", "l1", 0.0, 0.0, 0.4}, {"cb", "b", "l1", 1.0, 0.0, 0.4}};
  test::SteppedSession rig(test::steppedConfig(kRate));
  DesktopSession* session = rig.session.get();
  ASSERT_TRUE(session->start());
  SetTransport transport;
  PreparedClipHost host(*session, transport);
  EngineSnapshot snapshot;
  ASSERT_TRUE(session->engine().readSnapshot(snapshot));
  ASSERT_TRUE(transport.start(set, "", 1, snapshot, host.hooks, kRate, 0.0));
  for (int cycle = 0; cycle < 4000 && session->loader().preparedBytes() == 0; ++cycle) {
    ASSERT_NO_FATAL_FAILURE(runFrame(host, transport, rig, snapshot));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(session->loader().preparedBytes(), 0u) << "b was prepared";
  transport.stop(host.hooks);
  for (int cycle = 0; cycle < 100 && transport.active(); ++cycle) {
    ASSERT_NO_FATAL_FAILURE(runFrame(host, transport, rig, snapshot));
  }
  EXPECT_EQ(session->loader().preparedBytes(), 0u);
  EXPECT_EQ(session->loader().pendingWork(), 0u);
  session->stop();
}

}  // namespace
}  // namespace zel
