// Control vinyl over the real PortAudio input: a JACK server with the dummy
// driver, a second JACK client playing timecode into ZEL's input ports, and
// the desktop session's deck 0 following it in real time.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>

#include "engine/DesktopSession.h"
#include "engine/TrackAsset.h"
#include "engine/device/AudioDevice.h"
#include "engine/source/MemorySource.h"
#include "platform/audio/PortAudioSystem.h"
#include "support/JackServer.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// A turntable as a JACK client: sin on "left", cos on "right" of a 1 kHz
// carrier turning at `speed` (0: the needle is up, silence).
class TimecodeFeeder {
 public:
  TimecodeFeeder() {
    jack_status_t status{};
    client_ = jack_client_open("turntable", JackNoStartServer, &status);
    if (client_ == nullptr) return;
    left_ = jack_port_register(client_, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    right_ = jack_port_register(client_, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    rate_ = jack_get_sample_rate(client_);
    jack_set_process_callback(client_, &TimecodeFeeder::onProcess, this);
    jack_activate(client_);
  }
  ~TimecodeFeeder() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  bool ready() const { return client_ != nullptr && left_ != nullptr && right_ != nullptr; }

  // Connects to the first two audio inputs that are not the server's own.
  bool connectToZel() {
    const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    if (ports == nullptr) return false;
    std::vector<std::string> inputs;
    for (const char** port = ports; *port != nullptr; ++port) {
      if (std::string(*port).rfind("system:", 0) != 0) inputs.emplace_back(*port);
    }
    jack_free(ports);
    return inputs.size() >= 2 &&
           jack_connect(client_, jack_port_name(left_), inputs[0].c_str()) == 0 &&
           jack_connect(client_, jack_port_name(right_), inputs[1].c_str()) == 0;
  }
  void setSpeed(double speed) { speed_.store(speed); }

 private:
  static int onProcess(jack_nframes_t frames, void* self) {
    static_cast<TimecodeFeeder*>(self)->process(frames);
    return 0;
  }
  void process(jack_nframes_t frames) {
    auto* left = static_cast<float*>(jack_port_get_buffer(left_, frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(right_, frames));
    const double speed = speed_.load();
    const float level = speed == 0.0 ? 0.0f : 0.5f;
    for (jack_nframes_t f = 0; f < frames; ++f) {
      const double angle = 2.0 * std::numbers::pi * phaseCycles_;
      left[f] = level * static_cast<float>(std::sin(angle));
      right[f] = level * static_cast<float>(std::cos(angle));
      phaseCycles_ += speed * 1000.0 / rate_;
    }
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* left_ = nullptr;
  jack_port_t* right_ = nullptr;
  double rate_ = 48000.0;
  double phaseCycles_ = 0.0;  // the process thread's
  std::atomic<double> speed_{0.0};
};

struct Reading {
  double playhead;
  int64_t masterFrame;
  uint8_t state;
};

Reading read(const DesktopSession& session) {
  // A read can lose to the audio thread's publishing; try again a little later.
  EngineSnapshot snapshot;
  bool ok = false;
  for (int attempt = 0; attempt < 100 && !ok; ++attempt) {
    ok = session.engine().readSnapshot(snapshot);
    if (!ok) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(ok);
  return {snapshot.decks[0].playhead, snapshot.masterFrame, snapshot.decks[0].state};
}

// Waits until the engine has rendered `seconds` more (a loaded machine may be
// slow; the wait ends early once done).
Reading after(const DesktopSession& session, double seconds) {
  const int64_t until = read(session).masterFrame + static_cast<int64_t>(seconds * 48000);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  Reading now = read(session);
  while (now.masterFrame < until && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    now = read(session);
  }
  return now;
}

TEST(TimecodeJack, TurntableClientDrivesDeckZeroThroughThePortAudioInput) {
  test::JackServer server({.playbackPorts = 2, .capturePorts = 2});
  ZEL_REQUIRE_JACK(server);
  auto device = std::make_unique<AudioDevice>(
      std::make_unique<platform::PortAudioSystem>(platform::PortAudioHost::Jack));
  AudioDevice& audio = *device;
  auto track = std::make_unique<TrackAsset>();
  track->source = makeConstantSource(static_cast<uint64_t>(60 * 48000), 0.1f, 48000.0);
  std::unique_ptr<DesktopSession> session = DesktopSession::create(std::move(device));
  ASSERT_TRUE(session->start()) << audio.lastError();
  ASSERT_TRUE(audio.inputEnabled());
  Command load = makeCommand(LOAD, 0);
  load.asset = track.get();
  ASSERT_TRUE(session->engine().commands().post(session->userInterfaceProducer(), load));
  audio.setTimecodeEnabled(true);

  TimecodeFeeder turntable;
  ASSERT_TRUE(turntable.ready());
  ASSERT_TRUE(turntable.connectToZel());
  turntable.setSpeed(1.0);
  const Reading settled = after(*session, 0.3);
  const Reading forward = after(*session, 0.5);
  EXPECT_EQ(forward.state, 2);  // playing
  const double played = static_cast<double>(forward.masterFrame - settled.masterFrame);
  ASSERT_GT(played, 0.3 * 48000);
  EXPECT_NEAR((forward.playhead - settled.playhead) / played, 1.0, 0.02);

  turntable.setSpeed(-1.0);
  const Reading back = after(*session, 0.3);
  EXPECT_LT(back.playhead, forward.playhead - 0.1 * 48000);

  turntable.setSpeed(0.0);                   // needle up
  EXPECT_EQ(after(*session, 0.3).state, 3);  // paused
  session->stop();
}

}  // namespace
}  // namespace zel
