/*
 * Carries MIDI between one ALSA sequencer client and a byte-based interface. Incoming, a read
 * thread polls the sequencer, matches an event's source address to a slot and passes the decoded
 * bytes to the callback; outgoing, bytes are encoded into events and sent at once on the caller's
 * thread. Ports travel as single endpoint numbers that pack client and port. The slot table is
 * filled by connectSource and searched by the read thread. createInputPort must come before
 * connectSource, and createOutputPort before send, which otherwise return -1.
 */
#include "platform/midi/AlsaSequencerSystem.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/log/SystemLog.h"

namespace zel::platform {

namespace {

constexpr int32_t kSlots = 8;
constexpr size_t kDecodeBytes = 256;
constexpr int kPollMillis = 50;

// Packs an address into one number and adds 1, so that 0 stays free for an empty slot or no
// destination. Client 20, port 1 gives 1 + (5120 | 1) = 5122; clientOf takes 5121 >> 8 = 20 and
// portOf 5121 & 0xFF = 1.
MidiEndpoint endpointOf(int client, int port) {
  return 1 + ((static_cast<MidiEndpoint>(client) << 8) | static_cast<MidiEndpoint>(port));
}
int clientOf(MidiEndpoint endpoint) {
  return static_cast<int>((endpoint - 1) >> 8);
}
int portOf(MidiEndpoint endpoint) {
  return static_cast<int>((endpoint - 1) & 0xFF);
}

// alsa-lib prints why an open failed to standard error; the status is in
// the caller's error text, the line goes to the log.
void logAlsaLine(const char* file, int line, const char* function, int, const char* format, ...) {
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  char where[384];
  std::snprintf(where, sizeof where, "%s:%d (%s) %s", file, line, function, text);
  systemLog().write(LogLevel::Info, "com.zel.platform", "alsa", where);
}

int32_t steadyMillis() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<int32_t>(
      static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
}

class AlsaSequencerClient : public MidiClient {
 public:
  explicit AlsaSequencerClient(snd_seq_t* seq) : seq_(seq), own_(snd_seq_client_id(seq)) {}
  // The input port goes first because that joins the read thread, which uses seq_ until it ends.
  ~AlsaSequencerClient() override {
    disposeInputPort();
    disposeOutputPort();
    snd_seq_close(seq_);
  }

  MidiStatus createInputPort(MidiReadCallback callback, void* context) override {
    const int port = snd_seq_create_simple_port(
        seq_, "ZEL in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) return port;
    // Stored before the steps that can still fail, so disposeInputPort deletes the port after a
    // failed call too.
    inPort_ = port;
    // Setup announcements arrive at the same port as MIDI; handle() tells them apart by event
    // type.
    snd_seq_connect_from(seq_, inPort_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    if (snd_midi_event_new(kDecodeBytes, &decoder_) < 0) return -1;
    // Turns running status off, so that each decoded channel message starts with its status byte
    // and can be read without the one before.
    snd_midi_event_no_status(decoder_, 1);
    callback_ = callback;
    context_ = context;
    // The callback, its context and this flag are set before the thread starts: readLoop ends at
    // once when it finds the flag false.
    reading_ = true;
    reader_ = std::thread([this] { readLoop(); });
    return kMidiOk;
  }

  MidiStatus createOutputPort() override {
    const int port = snd_seq_create_simple_port(
        seq_, "ZEL out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) return port;
    if (snd_midi_event_new(kDecodeBytes, &encoder_) < 0) return -1;
    outPort_ = port;
    return kMidiOk;
  }

  void disposeInputPort() override {
    // The thread is joined before the decoder it uses is freed. With no input it notices the flag
    // within one poll timeout, 50 ms. A second call finds nothing left to do.
    reading_ = false;
    if (reader_.joinable()) reader_.join();
    if (inPort_ >= 0) snd_seq_delete_simple_port(seq_, inPort_);
    inPort_ = -1;
    if (decoder_ != nullptr) snd_midi_event_free(decoder_);
    decoder_ = nullptr;
    for (auto& slot : slotSources_) slot = 0;
  }

  void disposeOutputPort() override {
    if (outPort_ >= 0) snd_seq_delete_simple_port(seq_, outPort_);
    outPort_ = -1;
    if (encoder_ != nullptr) snd_midi_event_free(encoder_);
    encoder_ = nullptr;
  }

  std::vector<MidiEndpoint> sources() override {
    return list(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
  }
  std::vector<MidiEndpoint> destinations() override {
    return list(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
  }

  bool displayName(MidiEndpoint endpoint, char (&name)[kMidiNameBytes]) override {
    snd_seq_port_info_t* info;
    snd_seq_port_info_alloca(&info);
    if (snd_seq_get_any_port_info(seq_, clientOf(endpoint), portOf(endpoint), info) < 0) {
      return false;
    }
    std::strncpy(name, snd_seq_port_info_get_name(info), kMidiNameBytes - 1);
    name[kMidiNameBytes - 1] = 0;
    return true;
  }

  // A kernel client is one device: its first writable port answers its sources.
  bool deviceDestination(MidiEndpoint source, MidiEndpoint& destination) override {
    snd_seq_client_info_t* client;
    snd_seq_client_info_alloca(&client);
    if (snd_seq_get_any_client_info(seq_, clientOf(source), client) < 0 ||
        snd_seq_client_info_get_type(client) != SND_SEQ_KERNEL_CLIENT) {
      return false;
    }
    // True with destination 0 means a device without a writable port; false means the source's
    // client is no kernel client or cannot be queried.
    destination = 0;
    for (const MidiEndpoint candidate : destinations()) {
      if (clientOf(candidate) == clientOf(source)) {
        destination = candidate;
        break;
      }
    }
    return true;
  }

  // Ports a bridge would count as hardware: a device's own ports.
  bool isHardware(MidiEndpoint source) override {
    snd_seq_port_info_t* info;
    snd_seq_port_info_alloca(&info);
    if (snd_seq_get_any_port_info(seq_, clientOf(source), portOf(source), info) < 0) return false;
    constexpr unsigned kDeviceTypes =
        SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT | SND_SEQ_PORT_TYPE_SPECIFIC;
    return (snd_seq_port_info_get_type(info) & kDeviceTypes) != 0;
  }

  // An existing subscription answers -EBUSY.
  MidiStatus connectSource(MidiEndpoint source, int32_t slot) override {
    if (inPort_ < 0 || slot < 0 || slot >= kSlots) return -1;
    const int status = snd_seq_connect_from(seq_, inPort_, clientOf(source), portOf(source));
    if (status < 0 && status != -EBUSY) return status;
    slotSources_[slot] = source;
    return kMidiOk;
  }

  void disconnectSource(MidiEndpoint source) override {
    if (inPort_ >= 0) snd_seq_disconnect_from(seq_, inPort_, clientOf(source), portOf(source));
    for (auto& slot : slotSources_) {
      if (slot == source) slot = 0;
    }
  }

  MidiStatus send(MidiEndpoint destination, const uint8_t* bytes, size_t length) override {
    if (outPort_ < 0 || encoder_ == nullptr) return -1;
    // Drops a message left unfinished by an earlier call, whose bytes would otherwise join this
    // one.
    snd_midi_event_reset_encode(encoder_);
    for (size_t i = 0; i < length; ++i) {
      snd_seq_event_t event;
      snd_seq_ev_clear(&event);
      // The encoder answers 1 once a byte completes an event: for 90 3C 64 it returns 0, 0, then
      // 1, and one note-on goes out.
      if (snd_midi_event_encode_byte(encoder_, bytes[i], &event) != 1) continue;
      snd_seq_ev_set_source(&event, outPort_);
      snd_seq_ev_set_dest(&event, clientOf(destination), portOf(destination));
      snd_seq_ev_set_direct(&event);
      const int status = snd_seq_event_output_direct(seq_, &event);
      if (status < 0) return status;
    }
    return kMidiOk;
  }

  // Reads and clears in one step, so a change flagged by the read thread in between is not lost;
  // several changes since the last call count as one.
  bool takeSetupChanged() override { return setupChanged_.exchange(false); }

 private:
  std::vector<MidiEndpoint> list(unsigned int caps) {
    std::vector<MidiEndpoint> endpoints;
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq_, client) >= 0) {
      const int id = snd_seq_client_info_get_client(client);
      if (id == own_ || id == SND_SEQ_CLIENT_SYSTEM) continue;
      snd_seq_port_info_set_client(port, id);
      snd_seq_port_info_set_port(port, -1);
      while (snd_seq_query_next_port(seq_, port) >= 0) {
        if ((snd_seq_port_info_get_capability(port) & caps) == caps) {
          endpoints.push_back(endpointOf(id, snd_seq_port_info_get_port(port)));
        }
      }
    }
    return endpoints;
  }

  // Empty slots hold 0, which endpointOf does not produce for a real address, so they match no
  // event.
  int32_t slotOf(const snd_seq_addr_t& address) const {
    const MidiEndpoint source = endpointOf(address.client, address.port);
    for (int32_t slot = 0; slot < kSlots; ++slot) {
      if (slotSources_[slot] == source) return slot;
    }
    return -1;
  }

  void readLoop() {
    const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
    std::array<pollfd, 4> fds{};
    const int used = snd_seq_poll_descriptors(seq_, fds.data(), std::min<int>(count, 4), POLLIN);
    std::array<uint8_t, kDecodeBytes> bytes{};
    while (reading_) {
      if (poll(fds.data(), used, kPollMillis) <= 0) continue;
      snd_seq_event_t* event = nullptr;
      while (snd_seq_event_input(seq_, &event) >= 0 && event != nullptr) {
        handle(*event, bytes);
        // One read can fetch several events into alsa-lib's buffer, where poll does not see them,
        // so they are drained before the next poll.
        if (snd_seq_event_input_pending(seq_, 0) <= 0) break;
      }
    }
  }

  void handle(const snd_seq_event_t& event, std::array<uint8_t, kDecodeBytes>& bytes) {
    switch (event.type) {
      case SND_SEQ_EVENT_CLIENT_START:
      case SND_SEQ_EVENT_CLIENT_EXIT:
      case SND_SEQ_EVENT_PORT_START:
      case SND_SEQ_EVENT_PORT_EXIT:
      case SND_SEQ_EVENT_PORT_CHANGE:
        setupChanged_ = true;
        return;
      default:
        break;
    }
    const int32_t slot = slotOf(event.source);
    if (slot < 0) return;
    const long length = snd_midi_event_decode(decoder_, bytes.data(), bytes.size(), &event);
    if (length > 0) {
      // Runs on the read thread, and the next event overwrites the buffer, so the callback must
      // use or copy the bytes before it returns. The time is that of decoding, not the event's own
      // stamp.
      callback_(context_, slot, bytes.data(), static_cast<size_t>(length), steadyMillis());
    }
  }

  snd_seq_t* seq_;
  int own_;
  int inPort_ = -1;
  int outPort_ = -1;
  snd_midi_event_t* decoder_ = nullptr;
  snd_midi_event_t* encoder_ = nullptr;
  MidiReadCallback callback_ = nullptr;
  void* context_ = nullptr;
  // Written on the owner's thread, read on the read thread.
  std::array<std::atomic<MidiEndpoint>, kSlots> slotSources_{};
  std::atomic<bool> setupChanged_{false};
  std::atomic<bool> reading_{false};
  std::thread reader_;
};

}  // namespace

std::unique_ptr<MidiClient> AlsaSequencerSystem::createClient(const char* name,
                                                              MidiStatus& status) {
  snd_seq_t* seq = nullptr;
  // The handler applies to the whole process and is set first so that a failed open is logged
  // through it.
  snd_lib_error_set_handler(&logAlsaLine);
  // Non-blocking, so snd_seq_event_input returns an error instead of waiting when nothing is
  // there, and readLoop gets back to its poll.
  status = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
  if (status < 0) return nullptr;
  snd_seq_set_client_name(seq, name);
  status = kMidiOk;
  return std::make_unique<AlsaSequencerClient>(seq);
}

}  // namespace zel::platform
