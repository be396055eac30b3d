#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "controllers/midi/AlsaMidiSource.h"
#include "controllers/midi/MidiFeedback.h"
#include "platform/midi/JackMidiSystem.h"
#include "tests/support/JackServer.h"

namespace zel {
namespace {

// Two JACK clients playing a controller: a MIDI output and a MIDI input named
// as a bridge names a device's ports. Two clients rather than one, so that the
// graph runs peer out -> ZEL -> peer in in order each cycle: one client with
// both ports would form a loop with ZEL, and JACK then hands the loop's late
// side the previous cycle's buffer, twice over when a cycle is missed.
class JackPeer {
 public:
  JackPeer() {
    sender_ = open("peer-out", &JackPeer::onSend);
    receiver_ = open("peer-in", &JackPeer::onReceive);
    if (sender_ == nullptr || receiver_ == nullptr) return;
    out_ = jack_port_register(sender_, "DDJ-FLX4 MIDI 1 (capture)", JACK_DEFAULT_MIDI_TYPE,
                              JackPortIsOutput, 0);
    in_ = jack_port_register(receiver_, "DDJ-FLX4 MIDI 1 (playback)", JACK_DEFAULT_MIDI_TYPE,
                             JackPortIsInput, 0);
    jack_activate(sender_);
    jack_activate(receiver_);
  }
  ~JackPeer() {
    for (jack_client_t* client : {sender_, receiver_}) {
      if (client != nullptr) jack_client_close(client);
    }
  }
  bool ready() const { return out_ != nullptr && in_ != nullptr; }
  jack_client_t* client() const { return sender_; }

  // Each call goes out in a cycle of its own.
  void queue(std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(bytes));
  }
  std::vector<uint8_t> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  jack_client_t* open(const char* name, JackProcessCallback process) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name, JackNoStartServer, &status);
    if (client != nullptr) jack_set_process_callback(client, process, this);
    return client;
  }
  static int onSend(jack_nframes_t frames, void* self) {
    static_cast<JackPeer*>(self)->send(frames);
    return 0;
  }
  static int onReceive(jack_nframes_t frames, void* self) {
    static_cast<JackPeer*>(self)->receive(frames);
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
  void receive(jack_nframes_t frames) {
    std::lock_guard lock(mutex_);
    void* in = jack_port_get_buffer(in_, frames);
    for (uint32_t i = 0; i < jack_midi_get_event_count(in); ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, in, i) == 0) {
        received_.insert(received_.end(), event.buffer, event.buffer + event.size);
      }
    }
  }

  jack_client_t* sender_ = nullptr;
  jack_client_t* receiver_ = nullptr;
  jack_port_t* out_ = nullptr;
  jack_port_t* in_ = nullptr;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> pending_;
  std::vector<uint8_t> received_;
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
  EXPECT_TRUE(eventually([&] { return peer.received() == frame; }));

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

}  // namespace
}  // namespace zel
