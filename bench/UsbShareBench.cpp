// A stick file fetched over the track share on loopback into the share cache:
// the mule streams it in 256 KiB chunks, the engine writes a private file and
// renames it into place. Aim: at least 200 MB/s, so the LAN sets the pace.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "library/share/UsbShareClient.h"
#include "library/share/UsbShareServer.h"
#include "tests/support/TestFolders.h"

namespace {

void BM_UsbShareFetch(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0)) << 20;
  zel::test::TempDir stick, cache;
  {
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 31);
    std::filesystem::create_directories(stick / "Contents");
    std::ofstream out(stick / "Contents/track.wav", std::ios::binary);
    for (size_t written = 0; written < bytes; written += block.size())
      out.write(block.data(), std::streamsize(block.size()));
  }
  zel::UsbShareServer server;
  zel::UsbShareClient mule;
  mule.stickReader = [&](const std::string&, const std::string& path,
                         const zel::ShareChunkSink& sink, std::string& error) {
    return zel::readStickFileForShare(stick.path().string(), path, sink, error);
  };
  if (!server.start({0, "4821", "engine", "Engine"}) ||
      !mule.connect({"127.0.0.1", server.port(), "4821", "mule", "Mule"}, {}) ||
      !server.waitForMule(2000)) {
    state.SkipWithError("the share did not connect");
    return;
  }
  std::string error;
  for (auto _ : state) {
    if (!server.fetch("stick", "/Contents/track.wav", (cache / "track.wav").string(), error)) {
      state.SkipWithError(error.c_str());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_UsbShareFetch)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
