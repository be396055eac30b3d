#pragma once

// Turns load requests into decoded tracks on a worker thread and hands them to
// the engine as LOAD commands from the main thread's poll, so the audio thread
// never waits for a file. A newer load on a deck always wins: older queued jobs
// are dropped and older results are never posted. Assets the engine gives back
// are freed here, on the main thread. It remembers per deck which track and
// waveform it put there, for the views, player screens and surfaces.
//
// Native sets prepare a clip ahead (decoded and held aside under a byte
// budget, named by a token) and arm it at its start as one batch of commands.
// Stems for a loaded track are separated on a worker of their own, or read
// from the stem cache, and attached to whichever deck holds the track,
// without a reload; with stems on every load, each load that reaches a deck
// asks for them the same way, so no load waits for a separation.

#include <array>
#include <atomic>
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
#include "engine/stems/StemBuffers.h"

namespace zel {

class TrackLoader {
 public:
  static constexpr int kDeckCount = 16;
  static constexpr const char* kQueueFull = "engine command queue full";
  static constexpr uint64_t kDefaultPreparedBudget = uint64_t{512} << 20;
  static constexpr const char* kOverBudget = "prepared audio exceeds the available memory budget";
  static constexpr const char* kNoStemMemory = "not enough memory for stems on this track";
  static constexpr const char* kNoSeparableAudio = "that track has no separable audio";
  static constexpr const char* kNothingToSeparate = "nothing to separate";
  static constexpr const char* kStemsCancelled = "cancelled";
  static constexpr const char* kSeparationFailed = "separation failed";
  static constexpr uint8_t kStemsOff = 0;
  static constexpr uint8_t kStemsOnRequest = 1;
  static constexpr uint8_t kStemsOnEveryLoad = 2;

  using Job = LoadJob;
  using LoadResult = TrackLoadResult;
  using StemResult = TrackStemResult;

  enum PreparedState : int32_t {
    kPreparedUnknown = 0,
    kPreparedPending = 1,  // queued or being decoded
    kPreparedReady = 2,    // decoded, asset held
    kPreparedFailed = 3,
    kPreparedOverBudget = 4,  // decoded but dropped for memory
  };

  // What preparedLoad reports of one token: its state, and the load's result
  // once it has finished.
  struct PreparedLoad : TrackLoadResult {
    PreparedLoad() { deck = -1; }
    int32_t state = kPreparedUnknown;
  };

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

  // Main thread. Starts max(workers, 1) load workers, which also prepare
  // clips, and one stems worker at background priority, so loads and
  // preparations never wait for a separation; nothing when running.
  void start(int workers);
  // Main thread. Drops the queued jobs, cancels every preparation and stems
  // job (a running separation ends at its next progress report) and a running
  // stick copy between chunks; a decode under way finishes, its result stays
  // unpolled.
  void stop();

  // Any thread. True when queued; false when not running or for a deck outside
  // 0..15 (logged). A job that is not queued closes its descriptors.
  bool loadFile(int deck, std::string path);
  bool loadFileDescriptor(int deck, int fd, std::string path);
  // Any thread. Queues a job made elsewhere (library tracks, prepared loads).
  bool submit(Job job);

  // Main thread. Posts finished loads, stems and swaps, frees retired assets.
  // Armed preparations come first.
  std::vector<LoadResult> poll();

  // Main thread. Decodes `path` for `deck` in the background, behind every
  // live load; the deck's earlier preparations are cancelled. 0 when refused.
  uint64_t prepareClip(int deck, const std::string& path);
  // Any thread. An unknown token gives state 0 and deck -1.
  PreparedLoad preparedLoad(uint64_t token) const;
  // Main thread. Forgets the token and frees its audio; unknown tokens are ignored.
  void releasePrepared(uint64_t token);
  // Main thread. Puts a ready preparation on `deck`, sets its rate and its
  // position (`seconds` of the track) and, with `play`, starts it: one batch
  // on `producer`, applied by the engine within one slice. False changes
  // nothing (a full ring leaves the preparation ready).
  bool armPrepared(uint64_t token, int deck, int producer, bool play, double seconds, double rate);
  // Any thread. 0 means no cap.
  void setPreparedBudget(uint64_t bytes);
  uint64_t preparedBudget() const;
  uint64_t preparedBytes() const;

  // Main thread. Queues stems for the track on `deck`; false when refused
  // (only the memory refusal files a result).
  bool separateStems(int deck);
  // Main thread. Ends the deck's queued and running stems jobs.
  void cancelStems(int deck);
  // Any thread. The fraction done, -1 when no separation runs for the deck.
  float stemProgress(int deck) const;
  void setStemProgress(int deck, float fraction);
  // Main thread. The stem results that poll has reported since the last call.
  std::vector<StemResult> takeStemResults();
  // Any thread. 0 stems off, 1 on request, 2 also on every load.
  void setStemPolicy(uint8_t policy);
  uint8_t stemPolicy() const;
  // Any thread. Handed to makeStemSeparator for each separation.
  void setSeparatorPreference(uint8_t preference);
  uint8_t separatorPreference() const;
  // Main thread. Four times the bytes of the deck's track; 0 without one.
  uint64_t stemBytesEstimate(int deck) const;
  // Any thread. False once the deck's job was cancelled or outdated.
  bool isStemJobCurrent(int deck, uint64_t generation) const;
  // Worker thread. Stems from the cache, else from a separator; a non-zero
  // token (a prepared load) stays wanted while its preparation exists.
  bool produceStems(const int16_t* samples, int64_t frames, double sampleRate,
                    const std::string& sourceKey, int deck, uint64_t generation, StemBuffers& out,
                    bool& fromCache, std::string& error, uint64_t token);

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
  using AssetList = std::vector<std::unique_ptr<TrackAsset>>;

  struct PreparedRecord {
    int32_t deck = 0;
    int32_t state = kPreparedPending;
    std::string path;
    bool finished = false;
    FinishedLoad load;
  };

  void workerLoop(uint8_t kind);
  void runJob(Job& job, std::stop_token stop);
  void runLoadJob(Job& job, std::stop_token stop);
  void separateOnLoad(int deck);
  bool placePrepared(uint64_t token, int deck, int producer, bool play, double seconds,
                     double rate);
  void runStemJob(Job& job);
  void publishResult(FinishedLoad finished);
  void filePrepared(uint64_t token, FinishedLoad finished);
  void placeArmed(PreparedRecord& record, int deck, AssetList& toFree);
  bool isCurrent(int deck, uint64_t generation) const;
  bool handOver(FinishedLoad& finished);
  void applyStemResults();
  void attachStems(FinishedStems& finished);
  void applySwaps();
  void releaseAsset(TrackAsset* asset);
  const DeckSlot* slot(int deck) const;
  static bool isDeck(int deck) { return deck >= 0 && deck < kDeckCount; }

  // Mutex held.
  void cancelPrepared(uint64_t token, AssetList& toFree);
  void cancelDeckPreparations(int deck, AssetList& toFree);
  bool preparedExists(uint64_t token) const;
  bool overPreparedBudget(uint64_t bytes) const;
  void cancelDeckJobs(int deck, AssetList& toFree);
  void releaseStemSource(TrackAsset* asset, AssetList& toFree);
  void cancelEveryDeckJob(AssetList& toFree);

  // Any thread.
  bool stemsWanted(int deck, uint64_t generation, uint64_t token) const;
  void showProgress(int deck, uint64_t token, float fraction);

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

  std::unordered_map<uint64_t, PreparedRecord> prepared_;
  uint64_t lastToken_ = 0;
  uint64_t preparedBudget_ = kDefaultPreparedBudget;
  uint64_t preparedBytes_ = 0;
  std::vector<LoadResult> armedResults_;

  uint8_t stemPolicy_ = kStemsOnRequest;
  uint8_t separatorPreference_ = 1;
  std::unordered_map<const TrackAsset*, uint32_t> heldSources_;
  std::vector<TrackAsset*> deferredAssets_;      // given back by the engine while held
  std::vector<FinishedStems> stemResults_;       // waiting for poll
  std::vector<StemResult> finishedStemResults_;  // waiting for takeStemResults
  std::array<std::atomic<float>, kDeckCount> stemProgress_;
  std::array<std::atomic<bool>, kDeckCount> stemCancelled_{};

  LoadSteps steps_;  // written before start, read by the workers

  std::array<DeckSlot, kDeckCount> slots_;  // main thread only
};

}  // namespace zel
