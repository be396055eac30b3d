#pragma once

// Turns load requests into decoded tracks on a worker thread and hands them to
// the engine as LOAD commands from the main thread's poll, so the audio thread
// never waits for a file. A newer load on a deck always wins: older queued jobs
// are dropped and older results are never posted. Assets the engine gives back
// are freed here, on the main thread. It remembers per deck which track and
// waveform it put there, for the views, player screens and surfaces.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/CommandRings.h"
#include "engine/loader/LoadJob.h"
#include "engine/loader/LoadPipeline.h"

namespace zel {

class TrackLoader {
 public:
  static constexpr int kDeckCount = 16;
  static constexpr const char* kQueueFull = "engine command queue full";

  using Job = LoadJob;
  using LoadResult = TrackLoadResult;

  struct DeckSlot {
    std::shared_ptr<const Waveform> waveform;
    int32_t trackId = 0;
    bool waveformFromAnalysis = false;
    double sampleRate = 0.0;
    TrackAsset* asset = nullptr;  // for identity and reading; the engine owns it
  };

  struct DeckSwap {
    int32_t first = 0;
    int32_t second = 0;
    bool operator==(const DeckSwap&) const = default;
  };

  // Main thread. Takes a producer of the engine's command rings (-1 when none
  // is left: every load then ends with "engine command queue full").
  explicit TrackLoader(CommandRings& rings);
  // Main thread. With a producer index the owner acquired for the loader.
  TrackLoader(CommandRings& rings, int producer);
  // Main thread. Stops, then frees every asset still held, the engine's
  // included: the engine is destroyed with the loader.
  ~TrackLoader();
  TrackLoader(const TrackLoader&) = delete;
  TrackLoader& operator=(const TrackLoader&) = delete;

  // Main thread, before start. The engine's steps are set from the start; the
  // bridge adds the library's staging and analysis steps.
  void setLoadSteps(LoadSteps steps);

  // Main thread. Starts max(workers, 1) workers; nothing when running.
  void start(int workers);
  // Main thread. Drops the queued jobs and cancels a running stick copy
  // between chunks; a decode under way finishes, its result stays unpolled.
  void stop();

  // Any thread. True when queued; false when not running or for a deck outside
  // 0..15 (logged). A job that is not queued closes its descriptors.
  bool loadFile(int deck, std::string path);
  bool loadFileDescriptor(int deck, int fd, std::string path);
  // Any thread. Queues a job made elsewhere (library tracks, prepared loads).
  bool submit(Job job);

  // Main thread. Posts finished loads and swaps, frees retired assets.
  std::vector<LoadResult> poll();

  // Any thread. False unless both decks are 0..15 and differ.
  bool requestDeckSwap(int first, int second);
  // Main thread.
  std::vector<DeckSwap> takeAppliedDeckSwaps();

  // Main thread; neutral values for a deck above 15.
  std::shared_ptr<const Waveform> waveformOnDeck(int deck) const;
  int32_t trackIdOnDeck(int deck) const;
  const TrackAsset* assetOnDeck(int deck) const;
  bool waveformFromAnalysis(int deck) const;
  double sampleRateOnDeck(int deck) const;
  std::vector<double> memoryCuesOnDeck(int deck) const;
  const std::vector<Beat>* beatsOnDeck(int deck) const;

  // Any thread.
  uint64_t residentBytes() const;
  uint64_t pendingWork() const;
  void setMemoryBudget(uint64_t bytes);
  uint64_t memoryBudget() const;

 private:
  void workerLoop();
  void runJob(Job& job, std::stop_token stop);
  void publishResult(FinishedLoad finished);
  bool isCurrent(int deck, uint64_t generation) const;
  void handOver(FinishedLoad& finished);
  void applySwaps();
  void releaseAsset(TrackAsset* asset);
  const DeckSlot* slot(int deck) const;
  static bool isDeck(int deck) { return deck >= 0 && deck < kDeckCount; }

  CommandRings& rings_;
  const int producer_;

  mutable std::mutex mutex_;
  std::condition_variable condition_;
  bool running_ = false;
  std::stop_source stopSource_;  // replaced by each start
  std::deque<Job> jobs_;
  uint64_t active_ = 0;
  std::vector<FinishedLoad> results_;
  uint64_t memoryBudget_ = 0;
  std::unordered_map<TrackAsset*, uint64_t> resident_;
  uint64_t residentTotal_ = 0;
  std::vector<DeckSwap> pendingSwaps_;
  std::vector<DeckSwap> appliedSwaps_;
  std::array<uint64_t, kDeckCount> generations_{};
  std::vector<std::thread> workers_;

  LoadSteps steps_;  // written before start, read by the workers

  std::array<DeckSlot, kDeckCount> slots_;  // main thread only
};

}  // namespace zel
