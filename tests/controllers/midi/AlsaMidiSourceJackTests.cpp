#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controllers/midi/AlsaMidiSource.h"
#include "controllers/midi/MidiFeedback.h"
#include "platform/midi/JackMidiSystem.h"
#include "tests/support/JackMidiDump.h"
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
      test::writeMidiEvent(out, 0, pending_.front().data(), pending_.front().size());
      pending_.erase(pending_.begin());
    }
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* out_ = nullptr;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> pending_;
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
  test::JackMidiDump dump(peer.client(), "peer-in", "DDJ-FLX4 MIDI 1");
  ASSERT_TRUE(dump.ready());
  auto input = std::make_unique<MidiInput>();
  std::mutex sunkMutex;
  std::vector<MidiMessage> sunk;
  input->setSink([&](int32_t port, const MidiMessage& m) {
    std::lock_guard lock(sunkMutex);
    if (port == 0) sunk.push_back(m);
  });
  AlsaMidiSource source(std::make_shared<platform::JackMidiSystem>());
  ASSERT_TRUE(source.start(*input));
  EXPECT_STREQ(source.systemName(), "JACK");
  ASSERT_EQ(source.connected(), 1);
  EXPECT_STREQ(input->portName(0).c_str(), "DDJ-FLX4");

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

// A bridge such as a2jmidid: a JACK client whose MIDI output ports come and
// go with the devices it serves, restarting now and then. A batch of events
// queued for a port goes out in one cycle, once the port is connected.
class DeviceBridge {
 public:
  explicit DeviceBridge(std::string name) : name_(std::move(name)) { open(); }
  ~DeviceBridge() { close(); }
  DeviceBridge(const DeviceBridge&) = delete;
  DeviceBridge& operator=(const DeviceBridge&) = delete;

  bool ready() const { return client_ != nullptr; }
  void plug(const std::string& port) {
    jack_port_t* registered = jack_port_register(client_, port.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                                 JackPortIsOutput | JackPortIsPhysical, 0);
    std::lock_guard lock(mutex_);
    ports_[port] = Port{registered, {}};
  }
  void unplug(const std::string& port) {
    jack_port_t* gone = nullptr;
    {
      std::lock_guard lock(mutex_);
      gone = ports_[port].port;
      ports_.erase(port);
    }
    jack_port_unregister(client_, gone);
  }
  // The bridge quits and comes back with the same ports.
  void restart() {
    std::vector<std::string> names;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [name, port] : ports_) names.push_back(name);
      ports_.clear();
    }
    close();
    open();
    for (const std::string& name : names) plug(name);
  }
  void queue(const std::string& port, std::vector<std::vector<uint8_t>> events) {
    std::lock_guard lock(mutex_);
    ports_[port].batch = std::move(events);
  }
  // Events of the last batch that did not fit the port's buffer.
  size_t unwritten() const { return unwritten_; }

 private:
  struct Port {
    jack_port_t* port = nullptr;
    std::vector<std::vector<uint8_t>> batch;
  };

  void open() {
    jack_status_t status{};
    client_ = jack_client_open(name_.c_str(), JackNoStartServer, &status);
    if (client_ == nullptr) return;
    jack_set_process_callback(client_, &DeviceBridge::onProcess, this);
    jack_activate(client_);
  }
  void close() {
    if (client_ != nullptr) jack_client_close(client_);
    client_ = nullptr;
  }
  static int onProcess(jack_nframes_t frames, void* self) {
    static_cast<DeviceBridge*>(self)->send(frames);
    return 0;
  }
  void send(jack_nframes_t frames) {
    std::lock_guard lock(mutex_);
    for (auto& [name, port] : ports_) {
      void* buffer = jack_port_get_buffer(port.port, frames);
      jack_midi_clear_buffer(buffer);
      if (port.batch.empty() || jack_port_connected(port.port) == 0) continue;
      size_t unwritten = 0;
      for (const std::vector<uint8_t>& event : port.batch) {
        unwritten += test::writeMidiEvent(buffer, 0, event.data(), event.size()) ? 0 : 1;
      }
      unwritten_ = unwritten;
      port.batch.clear();
    }
  }

  std::string name_;
  jack_client_t* client_ = nullptr;
  std::mutex mutex_;
  std::map<std::string, Port> ports_;
  std::atomic<size_t> unwritten_{0};
};

// What reached the input, by port name.
struct Received {
  std::mutex mutex;
  std::vector<std::pair<std::string, MidiMessage>> messages;
  void sinkInto(MidiInput& input) {
    input.setSink([this, &input](int32_t port, const MidiMessage& message) {
      std::lock_guard lock(mutex);
      messages.emplace_back(input.portName(port).c_str(), message);
    });
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return messages.size();
  }
  bool has(const std::string& port, uint8_t note) {
    std::lock_guard lock(mutex);
    return std::any_of(messages.begin(), messages.end(), [&](const auto& entry) {
      return entry.first == port && entry.second.type == MIDI_NOTE_ON && entry.second.data1 == note;
    });
  }
};

struct JackSourceFixture {
  test::JackServer server{{.periodFrames = 2048}};
  std::unique_ptr<MidiInput> input = std::make_unique<MidiInput>();
  AlsaMidiSource source{std::make_shared<platform::JackMidiSystem>()};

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

// The source beside an a2jmidid-like bridge, and what reached its input.
struct BridgedFixture : JackSourceFixture {
  DeviceBridge a2j{"a2j"};
  Received received;
  BridgedFixture() { received.sinkInto(*input); }
  // The sink writes into `received`, which goes first.
  ~BridgedFixture() { source.stop(); }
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
  EXPECT_TRUE(f.eventuallyOpen({"DDJ-FLX4"}));
  a2j.remove(first);
  EXPECT_TRUE(f.eventuallyOpen({}));
  a2j.output("DDJ-FLX4 [31] (capture): DDJ-FLX4 MIDI 1");
  EXPECT_TRUE(f.eventuallyOpen({"DDJ-FLX4"}));

  JackPorts bridge("seq-bridge");
  jack_port_t* bridged = bridge.output("midi_capture_1");
  jack_port_set_alias(bridged, "alsa_pcm:DDJ-1000/midi_capture_1");
  jack_port_set_alias(bridged, "DDJ-1000:midi/capture_1");
  jack_port_t* pretty = bridge.output("out 1");
  ASSERT_EQ(jack_set_property(bridge.client(), jack_port_uuid(pretty), JACK_METADATA_PRETTY_NAME,
                              "DDJ-SX3 [24]", "text/plain"),
            0);
  EXPECT_TRUE(f.eventuallyOpen({"DDJ-FLX4", "DDJ-1000", "DDJ-SX3"}));

  // The same FLX4 through jackd's sequencer bridge (the ALSA client name,
  // maker first) and its raw bridge (the subdevice) keeps its one name.
  a2j.remove(jack_port_by_name(a2j.client(), "a2j:DDJ-FLX4 [31] (capture): DDJ-FLX4 MIDI 1"));
  jack_port_t* sequenced = bridge.output("midi_capture_7");
  jack_port_set_alias(sequenced, "alsa_pcm:PIONEER-DDJ-FLX4/midi_capture_1");
  EXPECT_TRUE(f.eventuallyOpen({"DDJ-FLX4", "DDJ-1000", "DDJ-SX3"}));
  bridge.remove(sequenced);
  jack_port_set_alias(bridge.output("midi_capture_8"), "in-hw-2-0-0-DDJ-FLX4-MIDI-1");
  EXPECT_TRUE(f.eventuallyOpen({"DDJ-FLX4", "DDJ-1000", "DDJ-SX3"}));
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
    return std::find(names.begin(), names.end(), "DDJ-FLX4") != names.end();
  }));
  EXPECT_EQ(f.source.connected(), 8);
  std::vector<std::string> left;
  for (const auto& out : f.source.leftOut()) left.push_back(out.name + " | " + out.reason);
  EXPECT_EQ(left,
            (std::vector<std::string>{"Midi-Through-Port-0 | a pass-through port, never connected",
                                      "track-1 | all 8 ports are taken"}));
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

// A storm of plugging and unplugging while ZEL polls at the frame rate:
// ports that go and come back between two polls (jackd hands them the freed
// id), another device taking a freed id, and the bridge restarting. After it
// every plugged controller is listed under its own name and its notes
// arrive, and no unplugged one is listed.
TEST(AlsaMidiSourceJack, EveryPluggedControllerWorksAfterAStormOfReplugs) {
  BridgedFixture f;
  ZEL_REQUIRE_JACK(f.server);
  ASSERT_TRUE(f.a2j.ready());
  ASSERT_TRUE(f.source.start(*f.input));
  DeviceBridge& a2j = f.a2j;
  Received& received = f.received;

  const std::vector<std::string> devices = {"DEV-A", "DEV-B", "DEV-C", "DEV-D", "DEV-E", "DEV-F"};
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::map<std::string, std::string> plugged;  // device -> its port
  const auto portOf = [&](const std::string& device) {
    const int client = std::uniform_int_distribution<int>(16, 128)(random);
    return device + " [" + std::to_string(client) + "] (capture): " + device + " MIDI 1";
  };
  const auto plug = [&](const std::string& device) {
    plugged[device] = portOf(device);
    a2j.plug(plugged[device]);
  };
  const auto unplug = [&](const std::string& device) {
    a2j.unplug(plugged[device]);
    plugged.erase(device);
  };
  const auto pick = [&](bool wantPlugged) -> std::optional<std::string> {
    std::vector<std::string> matching;
    for (const std::string& device : devices) {
      if (plugged.contains(device) == wantPlugged) matching.push_back(device);
    }
    if (matching.empty()) return std::nullopt;
    return matching[std::uniform_int_distribution<size_t>(0, matching.size() - 1)(random)];
  };
  for (int step = 0; step < 400; ++step) {
    const int roll = std::uniform_int_distribution<int>(0, 99)(random);
    const std::optional<std::string> in = pick(true);
    const std::optional<std::string> out = pick(false);
    if (roll < 5) {
      a2j.restart();
    } else if (roll < 20 && in) {
      const std::string port = plugged[*in];
      a2j.unplug(port);  // and back before ZEL polls
      a2j.plug(port);
    } else if (roll < 35 && in && out) {
      unplug(*in);  // another device takes the freed id
      plug(*out);
    } else if (out && (!in || roll < 70)) {
      plug(*out);
    } else if (in) {
      unplug(*in);
    }
    if (step % 3 == 2) {
      f.source.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
  }

  std::vector<std::string> wanted;
  for (const auto& [device, port] : plugged) wanted.push_back(device);
  ASSERT_TRUE(eventually([&] {
    f.source.poll();
    std::vector<std::string> names = f.openNames();
    std::sort(names.begin(), names.end());
    return names == wanted;
  })) << "listed: "
      << ::testing::PrintToString(f.openNames());
  for (size_t i = 0; i < devices.size(); ++i) {
    if (plugged.contains(devices[i]))
      a2j.queue(plugged[devices[i]], {{0x90, uint8_t(40 + i), 100}});
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    if (!plugged.contains(devices[i])) continue;
    EXPECT_TRUE(eventually([&] { return received.has(devices[i], uint8_t(40 + i)); }))
        << devices[i] << " is listed but silent";
  }
  f.source.stop();
}

// 1,100 controls in one cycle of one port (a controller's burst, a preset
// dump) all arrive, the final fader value last, and nothing counts as lost.
TEST(AlsaMidiSourceJack, ABurstOfElevenHundredControlsInOneCycleArrivesWhole) {
  BridgedFixture f;
  ZEL_REQUIRE_JACK(f.server);
  ASSERT_TRUE(f.a2j.ready());
  const std::string port = "DDJ-FLX4 [28] (capture): DDJ-FLX4 MIDI 1";
  f.a2j.plug(port);
  ASSERT_TRUE(f.source.start(*f.input));
  DeviceBridge& a2j = f.a2j;
  Received& received = f.received;
  ASSERT_EQ(f.source.connected(), 1);
  constexpr size_t kBurst = 1100;
  std::vector<std::vector<uint8_t>> burst;
  for (size_t i = 0; i + 1 < kBurst; ++i) burst.push_back({0xB0, 7, uint8_t(i % 128)});
  burst.push_back({0xB0, 19, 99});
  a2j.queue(port, burst);
  EXPECT_TRUE(eventually([&] { return received.count() >= kBurst; }))
      << received.count() << " of " << kBurst << " arrived";
  EXPECT_EQ(a2j.unwritten(), 0u) << "the burst did not fit one cycle";
  f.source.poll();
  EXPECT_EQ(received.count(), kBurst);
  EXPECT_EQ(f.input->lostCount(0), 0u);
  std::lock_guard lock(received.mutex);
  ASSERT_FALSE(received.messages.empty());
  EXPECT_EQ(received.messages.back().second, (MidiMessage{4, 0xB0, 0, 19, 99}));
  f.source.stop();
}

// Each unit's LED port answers its own input: a2jmidid names the two
// directions of a device alike, jackd's bridges alias them alike.
TEST(JackMidiAnsweringNames, TheOtherDirectionOfTheSameDevice) {
  struct Case {
    const char* fullName;
    std::vector<std::string> aliases;
    std::vector<std::string> answering;
  };
  const Case cases[] = {
      {"a2j:DDJ-FLX4 [28] (capture): DDJ-FLX4 MIDI 1",
       {},
       {"a2j:DDJ-FLX4 [28] (playback): DDJ-FLX4 MIDI 1"}},
      {"system:midi_capture_3",
       {"alsa_pcm:PIONEER-DDJ-FLX4/midi_capture_1", "PIONEER-DDJ-FLX4:midi/capture_1"},
       {"alsa_pcm:PIONEER-DDJ-FLX4/midi_playback_1", "PIONEER-DDJ-FLX4:midi/playback_1"}},
      {"system:midi_capture_1", {"in-hw-2-0-0-DDJ-FLX4-MIDI-1"}, {"out-hw-2-0-0-DDJ-FLX4-MIDI-1"}},
      {"peer-out:Keys", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fullName);
    EXPECT_EQ(platform::jackMidiAnsweringNames(c.fullName, c.aliases), c.answering);
  }
}

}  // namespace
}  // namespace zel
