// The real bridge as a Link host for the browser test: a paced virtual
// device, a tone on deck 0, Link on an ephemeral port with the code given as
// the argument. Prints "port N" once Link runs and "playing" once deck 0
// plays; ends when its standard input closes.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/EngineBridge.h"
#include "platform/audio/VirtualAudioBackend.h"

namespace {

// Two seconds of a 16-bit mono tone.
std::filesystem::path writeTone() {
  const uint32_t frames = 96000;
  std::string bytes = "RIFF";
  const auto u32 = [&](uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
  u32(36 + frames * 2);
  bytes += "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(48000), u32(96000), u16(2), u16(16);
  bytes += "data";
  u32(frames * 2);
  // Signed samples, written as their two's-complement bit pattern.
  for (uint32_t i = 0; i < frames; ++i) {
    u16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(0.057 * i))));
  }
  const auto path = std::filesystem::temp_directory_path() /
                    ("zel-bridge-peer-" + std::to_string(getpid()) + ".wav");
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

bool inputClosed() {
  pollfd entry{0, POLLIN, 0};
  if (poll(&entry, 1, 0) <= 0) return false;
  char buffer[256];
  return read(0, buffer, sizeof(buffer)) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  zel::platform::VirtualAudioConfig config;
  config.paced = true;
  config.sampleRate = 48000.0;
  config.bufferFrames = 256;
  EngineBridgeBackends backends;
  backends.audioSystem = std::make_unique<zel::platform::VirtualAudioBackend>(config);
  EngineBridge bridge(std::move(backends));
  const auto tone = writeTone();
  if (!bridge.start() || !bridge.loadFile(tone.string(), 0)) return 1;
  while (bridge.poll().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::filesystem::remove(tone);
  const int64_t port = bridge.startLinkOnPort(0, argv[1], 30);
  if (port <= 0) return 1;
  std::printf("port %lld\n", static_cast<long long>(port));
  std::fflush(stdout);
  const std::vector<std::string> titles = {"Tone", ""};
  bool playing = false;
  while (!inputClosed()) {
    bridge.poll();
    bridge.linkTick(2, "Bridge", titles);
    BridgeSnapshot snapshot;
    if (!playing && bridge.readInto(&snapshot) &&
        snapshot.decks[0].state == BridgeDeckStatePlaying) {
      playing = true;
      std::printf("playing\n");
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bridge.stop();
  return 0;
}
