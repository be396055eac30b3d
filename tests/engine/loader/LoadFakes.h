#pragma once

// Stand-ins for the steps a load runs through and for the engine that takes
// the LOAD commands: a decoder that can be held at its door, and an engine
// that keeps one asset per deck and retires the one it replaces.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/CommandRings.h"
#include "engine/loader/LoadPipeline.h"
#include "engine/loader/TrackLoader.h"

namespace zel::test {

constexpr int64_t kFakeFrames = 20000;
constexpr double kFakeRate = 1000.0;

// Paths starting "fail" fail to decode, "empty" decode to no frames; others
// give kFakeFrames frames: 20 s at a low rate, long enough for the cues the
// tests give their tracks while small and quick. Closing the gate holds every
// decode at its start.
class FakeDecoder {
 public:
  LoadSteps steps() {
    LoadSteps steps;
    steps.decode = [this](const std::string& path, int fd) { return decode(path, fd); };
    steps.buildWaveform = [](const int16_t*, uint64_t frames, double, double columnsPerSecond) {
      Waveform built;
      built.columns.resize(static_cast<size_t>(frames / 100));
      built.columnsPerSecond = columnsPerSecond;
      return built;
    };
    return steps;
  }

  void closeGate() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void openGate() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Waits until `count` decodes have started.
  void awaitEntered(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return static_cast<int>(decoded_.size()) >= count; });
  }
  std::vector<std::string> decoded() {
    std::lock_guard lock(mutex_);
    return decoded_;
  }

 private:
  DecodedAudio decode(const std::string& path, int fd) {
    std::unique_lock lock(mutex_);
    decoded_.push_back(fd >= 0 ? "fd:" + path : path);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    if (path.rfind("fail", 0) == 0) return DecodedAudio::failure("could not read " + path);
    DecodedAudio audio;
    audio.ok = true;
    audio.sampleRate = kFakeRate;
    if (path.rfind("empty", 0) != 0) audio.samples.assign(static_cast<size_t>(kFakeFrames * 2), 7);
    audio.frames = static_cast<int64_t>(audio.samples.size() / 2);
    return audio;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  std::vector<std::string> decoded_;
};

// The audio thread's side, run on the test thread: LOAD replaces a deck's asset
// and retires the old one, UNLOAD retires it, SWAP_DECKS exchanges two decks,
// ATTACH_STEMS takes stems of the deck's own track and hands back the rest.
class FakeEngine {
 public:
  CommandRings rings;
  std::array<TrackAsset*, 16> decks{};
  std::vector<Command> applied;

  void drain() {
    rings.drain([this](const Command& command) {
      applied.push_back(command);
      TrackAsset*& deck = decks[static_cast<size_t>(command.deck)];
      if (command.type == LOAD || command.type == UNLOAD) {
        if (deck) rings.retire(deck);
        deck = command.type == LOAD ? command.asset : nullptr;
      } else if (command.type == SWAP_DECKS) {
        std::swap(deck, decks[static_cast<size_t>(command.value)]);
      } else if (command.type == ATTACH_STEMS) {
        const bool fits = deck != nullptr && deck->path == command.asset->path;
        rings.retire(fits ? deck : command.asset);
        if (fits) deck = command.asset;
      }
    });
  }
};

// Polls until `count` results came back. The limit only ends a hung test: a
// long file under ThreadSanitizer on a loaded machine takes seconds to load.
inline std::vector<TrackLoader::LoadResult> pollFor(TrackLoader& loader, size_t count) {
  std::vector<TrackLoader::LoadResult> results;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (results.size() < count && std::chrono::steady_clock::now() < deadline) {
    for (auto& result : loader.poll()) results.push_back(std::move(result));
    if (results.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return results;
}

// Polls until `done` holds; the worker runs meanwhile.
template <typename Done>
// Generous: separations run at background priority and wait their turn on a
// loaded machine.
bool pollUntil(TrackLoader& loader, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    loader.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// A started loader on the fake decoder and engine.
class LoaderFixture : public testing::Test {
 protected:
  LoaderFixture() : loader_(engine_.rings) {
    loader_.setLoadSteps(decoder_.steps());
    loader_.start(1);
  }

  // Loads one file and lets the engine take it.
  TrackLoader::LoadResult loadAndApply(int deck, const std::string& path) {
    EXPECT_TRUE(loader_.loadFile(deck, path));
    auto results = pollFor(loader_, 1);
    engine_.drain();
    return results.empty() ? TrackLoader::LoadResult{} : results.front();
  }

  // Waits until the worker has let go of its last job (it counts as pending
  // until just after its result is filed) and `remaining` items are left.
  // The limit only ends a hung test: a loaded machine under ThreadSanitizer
  // may take seconds.
  bool settled(uint64_t remaining = 0) {
    for (int i = 0; i < 20000 && loader_.pendingWork() != remaining; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return loader_.pendingWork() == remaining;
  }

  // Waits until the preparation is no longer pending.
  TrackLoader::PreparedLoad settledPreparation(uint64_t token) {
    for (int i = 0; i < 5000; ++i) {
      TrackLoader::PreparedLoad load = loader_.preparedLoad(token);
      if (load.state != TrackLoader::kPreparedPending) return load;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return loader_.preparedLoad(token);
  }

  std::vector<std::string> loadedPaths() const {
    std::vector<std::string> paths;
    for (const Command& command : engine_.applied) {
      if (command.type == LOAD) paths.push_back(command.asset->path);
    }
    return paths;
  }

  FakeDecoder decoder_;
  FakeEngine engine_;
  TrackLoader loader_;
};

}  // namespace zel::test
