// The visual link's bulk paths: the publisher's immutable copy with its
// digest (once per file at start), serving a copy on loopback, the receiver's
// proof of its cached files (again at every reconnect) and its downloads.
// Aim: at least 400 MB/s each from the page cache on one core.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "sets/visual/VisualMessages.h"
#include "sets/visual/VisualSessionImpl.h"
#include "tests/sets/visual/RawVisualReceiver.h"
#include "tests/support/TestFolders.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMiB = 1024 * 1024;
constexpr char kCode[] = "13572468";

void writeFileOfSize(const fs::path& path, size_t bytes) {
  std::vector<char> block(kMiB);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
  std::ofstream out(path, std::ios::binary);
  for (size_t written = 0; written < bytes; written += block.size()) {
    out.write(block.data(), std::streamsize(std::min(block.size(), bytes - written)));
  }
}

void BM_VisualCopyAndHash(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0)) * kMiB;
  zel::test::TempDir dir;
  writeFileOfSize(dir / "video.mp4", bytes);
  zel::VisualSession session;
  const std::string copy = (dir / "copy").string();
  std::string digest;
  for (auto _ : state) {
    // Passing the address of `copy` asks for the file as well as the digest; the cache check below
    // passes null and gets the digest alone. Later passes reuse the same destination path.
    if (!session.impl().copyAndHash((dir / "video.mp4").string(), bytes, digest, &copy)) {
      state.SkipWithError("the copy failed");
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
// Rates use wall time, so waiting on file I/O counts against the throughput.
BENCHMARK(BM_VisualCopyAndHash)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VisualCacheVerify(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0)) * kMiB;
  zel::test::TempDir dir;
  writeFileOfSize(dir / "cached.mp4", bytes);
  zel::VisualSession session;
  std::string digest;
  for (auto _ : state) {
    if (!session.impl().copyAndHash((dir / "cached.mp4").string(), bytes, digest, nullptr)) {
      state.SkipWithError("the check failed");
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_VisualCacheVerify)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// A publisher of one video asset of `bytes`; its listening port.
uint16_t startPublisher(zel::VisualSession& session, const zel::test::TempDir& dir, size_t bytes) {
  // The file must exist under this name in `dir` before the session starts, because the set's
  // media entry refers to it relative to the set folder. The ids tie the set together: the clip
  // names media "m" and lane "v1". Callers declare `dir` before their session, so the folder
  // outlives it.
  writeFileOfSize(dir / "video.mp4", bytes);
  zel::SetDocument set;
  set.id = "bench";
  set.name = "Bench";
  set.folder = dir.path().string();
  set.lanes = {{"v1", "Video", zel::kSetKindVideo}};
  set.media = {{"m", "video.mp4", "Video", 10.0, 0.0, zel::kSetKindVideo}};
  set.clips = {{"c", "m", "v1", 0.0, 0.0, 10.0}};
  session.setPublishRoot(dir.path().string());
  std::string error;
  session.startPublisher(set, "", 0, kCode, error);
  // Start-up finishes in the background, so this polls every 5 ms. The text has to match the
  // session's status wording exactly, and the port is read only after it appears.
  while (session.status().text != "Ready to pair a visual receiver.") {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return session.status().port;
}

// A raw receiver that fetches the publisher's asset again and again.
void BM_VisualServeMedia(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0)) * kMiB;
  zel::test::TempDir dir;
  zel::VisualSession session;
  const uint16_t port = startPublisher(session, dir, bytes);
  // Two connections are needed: the first pairs with the code and receives a session id and token,
  // and the second presents these to carry the asset.
  zel::test::RawVisualReceiver control(port), media(port);
  zel::VisualHello hello;
  hello.code = kCode;
  hello.receiverId = "bench";
  zel::VisualPacket packet;
  zel::VisualPairingReply reply;
  control.send(zel::encodeVisualHello(hello));
  // The pairing reply comes first and the manifest second. Both reads fill the same packet, so the
  // reply is decoded before the next read overwrites it.
  control.read(packet);
  zel::decodeVisualPairingReply(packet, reply);
  zel::VisualManifest manifest;
  control.read(packet);
  zel::decodeVisualManifest(packet.payload.data(), packet.payload.size(), manifest);
  hello.kind = 1;
  hello.sessionId = reply.sessionId;
  hello.token = reply.token;
  media.send(zel::encodeVisualHello(hello));
  media.read(packet);
  // Skipping before the loop keeps its body from running, so `assets[0]` is reached only when
  // exactly one asset was listed.
  if (manifest.assets.size() != 1) state.SkipWithError("the publisher did not pair");
  for (auto _ : state) {
    // The control connection ends after 3 s of silence; a status keeps it.
    control.send(zel::encodeVisualReceiverStatus({false, true, 0, 1, 0.0, 0.0, "bench"}));
    // Assets are requested by digest, not by file name.
    media.send(
        zel::makeVisualTextPacket(zel::VisualMessageType::AssetRequest, manifest.assets[0].sha256));
    // Discards packets up to the end marker, or until a read fails, so that the next pass's
    // request does not meet leftovers of this one.
    while (media.read(packet) && packet.type != uint16_t(zel::VisualMessageType::AssetEnd)) {
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
// The publisher works on other threads, so this thread's CPU time would miss most of the cost;
// wall time covers both ends.
BENCHMARK(BM_VisualServeMedia)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// A receiver with an empty cache pairs and downloads the asset.
void BM_VisualReceiverDownload(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0)) * kMiB;
  zel::test::TempDir dir;
  zel::VisualSession publisher;
  const uint16_t port = startPublisher(publisher, dir, bytes);
  zel::VisualSession receiver;
  for (auto _ : state) {
    // A new folder each pass keeps the cache empty; with a shared one, later passes would find the
    // file already there. The receiver is stopped before the folder goes out of scope.
    zel::test::TempDir cache;
    std::string error;
    receiver.startReceiver("127.0.0.1", port, kCode, cache.path().string(), error);
    // Pairing, download and verification all fall inside the timed pass, and the 1 ms poll can add
    // about that much. At 400 MB/s the 64 MiB asset takes about 168 ms, so the poll hardly shows.
    while (receiver.status().text != "Media verified; synchronizing visuals.") {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    receiver.stop();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_VisualReceiverDownload)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
