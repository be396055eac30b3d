#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controllers/midi/AlsaMidiSource.h"
#include "controllers/midi/MidiFeedback.h"
#include "platform/midi/JackMidiSystem.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/JackMidiPorts.h"
#include "tests/support/JackServer.h"

namespace zel {
namespace {

// A JACK client playing a controller's MIDI output, named as a bridge names a
// device's port.
class JackPeer {
 public:
  JackPeer() {
    jack_status_t status{};
    client_ = jack_client_open("peer-out", JackNoStartServer, &status);
    if (client_ == nullptr) return;
    jack_set_process_callback(client_, &JackPeer::onSend, this);
    out_ = jack_port_register(client_, "DDJ-FLX4 MIDI 1 (capture)", JACK_DEFAULT_MIDI_TYPE,
                              JackPortIsOutput, 0);
    jack_activate(client_);
  }
  ~JackPeer() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  bool ready() const { return out_ != nullptr; }
  jack_client_t* client() const { return client_; }

  // Each call goes out in a cycle of its own.
  void queue(std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(bytes));
  }

 private:
  static int onSend(jack_nframes_t frames, void* self) {
    static_cast<JackPeer*>(self)->send(frames);
    return 0;
  }
  void send(jack_nframes_t frames) {
    std::lock_guard lock(mutex_);
    void* out = jack_port_get_buffer(out_, frames);
    jack_midi_clear_buffer(out);
    // Bytes written before a new connection takes effect in the graph are
    // lost, as a device's would be: hold them until it has.
    if (!pending_.empty() && jack_port_connected(out_) > 0) {
      jack_midi_event_write(out, 0, pending_.front().data(), pending_.front().size());
      pending_.erase(pending_.begin());
    }
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* out_ = nullptr;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> pending_;
};

// The controller's MIDI input is jackd2's own jack_midi_dump, a process of its
// own: a JACK peer in this process would read ZEL's port buffer through
// shared memory that libjack orders by futexes ThreadSanitizer cannot see.
// Its port takes the device's name as its pretty-name.
class MidiDump {
 public:
  explicit MidiDump(jack_client_t* namer) : process_({"jack_midi_dump", "peer-in"}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (port_ == nullptr && std::chrono::steady_clock::now() < deadline) {
      port_ = jack_port_by_name(namer, "peer-in:input");
      if (port_ == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (port_ != nullptr) {
      jack_set_property(namer, jack_port_uuid(port_), JACK_METADATA_PRETTY_NAME, "DDJ-FLX4 MIDI 1",
                        "text/plain");
    }
  }
  bool ready() const { return process_.running() && port_ != nullptr; }

  // The bytes of every event printed so far ("  96: 90 3c 64 note on ...").
  std::vector<uint8_t> received() {
    std::vector<uint8_t> bytes;
    std::istringstream lines(process_.output());
    for (std::string line; std::getline(lines, line);) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::istringstream words(line.substr(colon + 1));
      for (std::string word;
           words >> word && word.size() == 2 && std::isxdigit(word[0]) && std::isxdigit(word[1]);) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
      }
    }
    return bytes;
  }

 private:
  test::BackgroundProcess process_;
  jack_port_t* port_ = nullptr;
};

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

TEST(AlsaMidiSourceJack, BytesInLedsOutAndHotPlug) {
  // Long periods: a server without real-time scheduling on a loaded machine
  // misses short ones, and JACK drops MIDI of a missed cycle.
  test::JackServer server({.periodFrames = 2048});
  if (!server.running()) GTEST_SKIP() << server.failure();
  JackPeer peer;
  ASSERT_TRUE(peer.ready());
  MidiDump dump(peer.client());
  ASSERT_TRUE(dump.ready());
  platform::JackMidiSystem system;
  ASSERT_TRUE(platform::JackMidiSystem::serverRuns());
  auto input = std::make_unique<MidiInput>();
  std::mutex sunkMutex;
  std::vector<MidiMessage> sunk;
  input->setSink([&](int32_t port, const MidiMessage& m) {
    std::lock_guard lock(sunkMutex);
    if (port == 0) sunk.push_back(m);
  });
  AlsaMidiSource source(system);
  ASSERT_TRUE(source.start(*input));
  EXPECT_STREQ(source.systemName(), "JACK");
  ASSERT_EQ(source.connected(), 1);
  EXPECT_STREQ(input->portName(0).c_str(), "DDJ-FLX4 MIDI 1");

  // A note on, then a second note under running status in a later cycle.
  peer.queue({0x90, 0x3C, 0x64});
  peer.queue({0x3C, 0x00});
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(sunkMutex);
    return sunk.size() == 2;
  }));
  EXPECT_EQ(sunk[0], (MidiMessage{2, 0x90, 0, 0x3C, 0x64}));
  EXPECT_EQ(sunk[1], (MidiMessage{2, 0x90, 0, 0x3C, 0x00}));

  // A FLX4 frame from a snapshot arrives byte-exact, though it is sent at
  // once after the first send connects the output port.
  EngineSnapshot snapshot;
  snapshot.decks[0].state = 2;
  snapshot.decks[0].peakL = 0.6f;
  snapshot.decks[1].hotCueMask = 0x3;
  MidiFeedback cache;
  std::vector<uint8_t> frame(96 * 3);
  const size_t messages = MidiFeedback::build(cache, "DDJ-FLX4 MIDI 1", snapshot, frame.data(), 96);
  frame.resize(messages * 3);
  ASSERT_EQ(messages, 32u);
  ASSERT_TRUE(source.send(0, frame.data(), messages));
  EXPECT_TRUE(eventually([&] { return dump.received() == frame; }));

  // A new port on the peer is a new source after the next poll.
  jack_port_register(peer.client(), "Keys (capture)", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  EXPECT_TRUE(eventually([&] {
    source.poll();
    return source.connected() == 2;
  }));
  EXPECT_STREQ(input->portName(1).c_str(), "Keys");
  source.stop();
  EXPECT_FALSE(input->isOpen(0));
}

TEST(JackMidiDeviceName, StableNamesFromPortsAliasesAndPrettyNames) {
  struct Case {
    const char* fullName;
    std::vector<std::string> aliases;
    const char* pretty;
    const char* name;
  };
  const Case cases[] = {
      {"peer-out:DDJ-FLX4 MIDI 1 (capture)", {}, "", "DDJ-FLX4 MIDI 1"},
      {"a2j:DDJ-FLX4 [28] (capture): DDJ-FLX4 MIDI 1", {}, "", "DDJ-FLX4 MIDI 1"},
      {"a2j:DDJ-FLX4 [32] (playback): DDJ-FLX4 MIDI 1", {}, "", "DDJ-FLX4 MIDI 1"},
      {"a2j:Midi Through [14] (capture): Midi Through Port-0", {}, "", "Midi Through Port-0"},
      {"system:midi_capture_3",
       {"alsa_pcm:DDJ-FLX4/midi_capture_1", "DDJ-FLX4:midi/capture_1"},
       "",
       "DDJ-FLX4"},
      {"system:midi_playback_2", {"DDJ-1000:midi/playback_1"}, "", "DDJ-1000"},
      {"system:midi_capture_1", {"in-hw-2-0-0-DDJ-FLX4-MIDI-1"}, "", "DDJ-FLX4-MIDI-1"},
      {"system:midi_capture_1", {"unrelated"}, "", "midi_capture_1"},
      {"system:midi_capture_1", {}, "", "midi_capture_1"},
      {"app:out 1", {}, "DDJ-SX3 [24]", "DDJ-SX3"},
      {"app:out 1", {"alsa_pcm:X/midi_capture_1"}, "", "out 1"},
      {"app:Deck [A]: pads", {}, "", "Deck [A]: pads"},
      {"no colon", {}, "", "no colon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fullName);
    EXPECT_EQ(platform::jackMidiDeviceName(c.fullName, c.aliases, c.pretty), c.name);
  }
}

using JackPorts = test::JackMidiPorts;

struct JackSourceFixture {
  test::JackServer server{{.periodFrames = 2048}};
  platform::JackMidiSystem system;
  std::unique_ptr<MidiInput> input = std::make_unique<MidiInput>();
  AlsaMidiSource source{system};

  std::vector<std::string> openNames() const {
    std::vector<std::string> names;
    for (int32_t port = 0; port < MidiInput::kPorts; ++port) {
      if (input->isOpen(port)) names.emplace_back(input->portName(port).c_str());
    }
    return names;
  }
  bool eventuallyOpen(const std::vector<std::string>& names) {
    return eventually([&] {
      source.poll();
      return openNames() == names;
    });
  }
};

// a2jmidid names a device with the ALSA client number, which changes with
// plug order: the device keeps one name across a replug, and jackd's own
// bridge ports are named by the device in their alias.
TEST(AlsaMidiSourceJack, DeviceNamesSurviveAReplug) {
  JackSourceFixture f;
  ZEL_REQUIRE_JACK(f.server);
  JackPorts a2j("a2j");
  ASSERT_TRUE(a2j.ready());
  jack_port_t* first = a2j.output("DDJ-FLX4 [28] (capture): DDJ-FLX4 MIDI 1");
  ASSERT_TRUE(f.source.start(*f.input));
  EXPECT_TRUE(f.eventuallyOpen({"DDJ-FLX4 MIDI 1"}));
  a2j.remove(first);
  EXPECT_TRUE(f.eventuallyOpen({}));
  a2j.output("DDJ-FLX4 [31] (capture): DDJ-FLX4 MIDI 1");
  EXPECT_TRUE(f.eventuallyOpen({"DDJ-FLX4 MIDI 1"}));

  JackPorts bridge("seq-bridge");
  jack_port_t* bridged = bridge.output("midi_capture_1");
  jack_port_set_alias(bridged, "alsa_pcm:DDJ-1000/midi_capture_1");
  jack_port_set_alias(bridged, "DDJ-1000:midi/capture_1");
  jack_port_t* pretty = bridge.output("out 1");
  ASSERT_EQ(jack_set_property(bridge.client(), jack_port_uuid(pretty), JACK_METADATA_PRETTY_NAME,
                              "DDJ-SX3 [24]", "text/plain"),
            0);
  EXPECT_TRUE(f.eventuallyOpen({"DDJ-FLX4 MIDI 1", "DDJ-1000", "DDJ-SX3"}));
  f.source.stop();
}

// A studio graph: a2j's Midi Through and eight DAW outputs are there before
// the controller. The controller a preset knows is connected, Midi Through
// never, and the ports left out are listed with the reason.
TEST(AlsaMidiSourceJack, ACrowdedGraphStillConnectsTheController) {
  JackSourceFixture f;
  ZEL_REQUIRE_JACK(f.server);
  JackPorts a2j("a2j");
  JackPorts daw("daw");
  ASSERT_TRUE(a2j.ready() && daw.ready());
  a2j.output("Midi Through [14] (capture): Midi Through Port-0");
  for (int i = 1; i <= 8; ++i) daw.output("track " + std::to_string(i));
  f.source.setPreference(
      [](std::string_view device) { return device.find("DDJ-FLX4") != std::string_view::npos; });
  ASSERT_TRUE(f.source.start(*f.input));
  ASSERT_EQ(f.source.connected(), 8);
  a2j.output("DDJ-FLX4 [28] (capture): DDJ-FLX4 MIDI 1");
  ASSERT_TRUE(eventually([&] {
    f.source.poll();
    const auto names = f.openNames();
    return std::find(names.begin(), names.end(), "DDJ-FLX4 MIDI 1") != names.end();
  }));
  EXPECT_EQ(f.source.connected(), 8);
  std::vector<std::string> left;
  for (const auto& out : f.source.leftOut()) left.push_back(out.name + " | " + out.reason);
  EXPECT_EQ(left,
            (std::vector<std::string>{"Midi Through Port-0 | a pass-through port, never connected",
                                      "track 1 | all 8 ports are taken"}));
  f.source.stop();
}

// The read thread sleeps until bytes arrive instead of waking every
// millisecond: idle, it hardly ever runs.
TEST(AlsaMidiSourceJack, TheReadThreadSleepsWhileNothingArrives) {
  JackSourceFixture f;
  ZEL_REQUIRE_JACK(f.server);
  ASSERT_TRUE(f.source.start(*f.input));
  const auto switches = [] {
    uint64_t total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name != "zel-jack-midi") continue;
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stoull(line.substr(24));
      }
    }
    return total;
  };
  const uint64_t before = switches();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Polling every millisecond would switch about 500 times.
  EXPECT_LT(switches() - before, 50u);
  f.source.stop();
}

}  // namespace
}  // namespace zel
