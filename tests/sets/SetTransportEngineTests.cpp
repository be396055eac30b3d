// The set transport against the real engine: the virtual audio device stepped
// by hand, the real track loader decoding files made by ffmpeg whose samples
// encode their own frame index, so the output shows where each clip started.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine/DesktopSession.h"
#include "engine/device/VirtualAudioDevice.h"
#include "engine/decode/MediaTools.h"
#include "sets/SetTransport.h"
#include "support/SteppedSession.h"
#include "support/TestFolders.h"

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
  hooks.load = [&](int32_t deck, const std::string& path) {
    return session->loader().loadFile(deck, path);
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
  std::vector<float> left;
  for (int cycle = 0; transport.active() && cycle < 4000; ++cycle) {
    for (const TrackLoader::LoadResult& result : session->loader().poll()) {
      transport.onDeckLoaded(result.deck, result.path, result.ok, snapshot.masterFrame, result.error,
                             result.sampleRate);
    }
    transport.update(snapshot, hooks);
    ASSERT_EQ(device->backend().step(), 1);
    const std::vector<float> out = device->backend().lastOutput();
    for (size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
    ASSERT_TRUE(session->engine().readSnapshot(snapshot));
    // The loader decodes on its own thread; give it time while the timeline waits.
    if (transport.buffering()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

}  // namespace
}  // namespace zel
