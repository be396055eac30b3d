/*
 * Queues track loads, runs them on worker threads and hands the finished assets to the engine
 * through the command rings. submit gives each live load a new generation for its deck, and a
 * result whose generation is no longer the deck's is discarded, both when a worker files it and
 * when poll collects it. poll is where results leave: it posts the loads, then the deck swaps, and
 * then frees the assets the engine has retired. mutex_ guards the queues and byte counts shared
 * with the workers. slots_, the record of what each deck holds, is used without it, so poll and
 * the deck getters belong on one thread.
 */
#include "engine/loader/TrackLoader.h"

#include <algorithm>
#include <utility>

#include "engine/Log.h"
#include "platform/dispatch/BackgroundThread.h"

namespace zel {

TrackLoader::TrackLoader(CommandRings& rings) : TrackLoader(rings, rings.acquireProducer()) {}

TrackLoader::TrackLoader(CommandRings& rings, int producer)
    : rings_(rings), producer_(producer), steps_(engineLoadSteps()) {
  for (std::atomic<float>& progress : stemProgress_) progress.store(-1.0f);
}

TrackLoader::~TrackLoader() {
  // Joins the workers first, so none of them can still use the containers emptied below.
  stop();
  // Declared outside the locked block, so the assets are destroyed after the mutex is released. An
  // asset is in resident_ or deferredAssets_ but not both, because releaseAsset moves it across,
  // so none is freed twice.
  AssetList toFree;
  {
    std::lock_guard lock(mutex_);
    jobs_.clear();
    results_.clear();
    prepared_.clear();
    preparedBytes_ = 0;
    stemResults_.clear();
    heldSources_.clear();
    for (TrackAsset* asset : deferredAssets_) toFree.emplace_back(asset);
    deferredAssets_.clear();
    for (const auto& [asset, bytes] : resident_) toFree.emplace_back(asset);
    resident_.clear();
    residentTotal_ = 0;
    active_ = 0;
  }
}

// Call before start: the workers read steps_ by reference and without a lock.
void TrackLoader::setLoadSteps(LoadSteps steps) {
  steps_ = std::move(steps);
}

void TrackLoader::start(int workers) {
  std::lock_guard lock(mutex_);
  if (running_) return;
  running_ = true;
  // A stop source stays stopped once requested, so a restart after stop needs a new one; with the
  // old one, stick copies would be cancelled at once.
  stopSource_ = std::stop_source();
  for (int i = 0; i < std::max(workers, 1); ++i)
    workers_.emplace_back([this] { workerLoop(Job::kLoad); });
  // Separations take seconds to minutes: on a worker of their own, behind
  // every load and preparation in the scheduler's eyes, so none waits for one.
  workers_.emplace_back([this] {
    platform::makeCurrentThreadBackground("zel-stems");
    workerLoop(Job::kStems);
  });
}

void TrackLoader::stop() {
  AssetList toFree;
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
    while (!prepared_.empty()) cancelPrepared(prepared_.begin()->first, toFree);
    // Quitting must not wait minutes for a separation.
    for (std::atomic<bool>& cancelled : stemCancelled_) cancelled.store(true);
    cancelEveryDeckJob(toFree);
    // Emptying the queue is what lets the workers leave: workerLoop returns only when it finds no
    // job of its kind.
    dropped.swap(jobs_);
    stopSource_.request_stop();
  }
  dropped.clear();  // closes their descriptors outside the lock
  toFree.clear();
  condition_.notify_all();
  // Joined without the lock, since a worker finishing its job needs mutex_ to publish and to lower
  // active_.
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

bool TrackLoader::loadFile(int deck, std::string path) {
  Job job;
  job.deck = deck;
  job.path = std::move(path);
  return submit(std::move(job));
}

// The job takes over `fd`, so it is closed even when submit refuses the load; the caller must not
// close it again.
bool TrackLoader::loadFileDescriptor(int deck, int fd, std::string path) {
  Job job;
  job.deck = deck;
  job.trackFd = fd;
  job.path = std::move(path);
  return submit(std::move(job));
}

bool TrackLoader::submit(Job job) {
  if (!isDeck(job.deck)) {
    logError("Track loader: refused a load for deck %d; the engine has decks 0 to %d", job.deck,
             kDeckCount - 1);
    return false;
  }
  std::deque<Job> superseded;
  AssetList toFree;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return false;
    const int deck = job.deck;
    cancelDeckPreparations(deck, toFree);
    // If the deck is at 4, this load gets 5, and a job still decoding with 4 no longer matches
    // when publishResult compares them.
    job.generation = ++generations_[static_cast<size_t>(deck)];
    cancelDeckJobs(deck, toFree);
    // A cancel of the previous track's stems must not refuse the new track's.
    stemCancelled_[static_cast<size_t>(deck)].store(false);
    std::deque<Job> kept;
    for (Job& queued : jobs_) {
      // A token of 0 marks live work, so other decks' jobs and prepared loads stay queued in their
      // old order.
      const bool liveOnDeck = queued.deck == deck && queued.token == 0;
      (liveOnDeck ? superseded : kept).push_back(std::move(queued));
    }
    jobs_.swap(kept);
    auto firstPrepared = std::find_if(jobs_.begin(), jobs_.end(),
                                      [](const Job& queued) { return queued.token != 0; });
    // Live loads go ahead of preparations but behind earlier live ones: with deck 0's load and two
    // preparations queued, a load for deck 1 goes in second place. With no preparation queued it
    // goes to the end.
    jobs_.insert(firstPrepared, std::move(job));
  }
  superseded.clear();  // closes their descriptors outside the lock
  toFree.clear();
  condition_.notify_all();  // only a load worker takes it
  return true;
}

// Takes the first queued job of `kind`: loads and preparations, or stems.
void TrackLoader::workerLoop(uint8_t kind) {
  const auto ofKind = [kind](const Job& queued) { return queued.kind == kind; };
  for (;;) {
    Job job;
    std::stop_token stop;
    {
      std::unique_lock lock(mutex_);
      auto next = jobs_.end();
      condition_.wait(lock, [&] {
        // Set inside the predicate, which runs with the lock held. The lock is still held when
        // wait returns, so the iterator stays valid until the erase.
        next = std::find_if(jobs_.begin(), jobs_.end(), ofKind);
        return !running_ || next != jobs_.end();
      });
      if (next == jobs_.end()) return;
      job = std::move(*next);
      jobs_.erase(next);
      // Copied under the lock because start replaces stopSource_.
      stop = stopSource_.get_token();
      // Raised under the same lock that takes the job off the queue, so pendingWork cannot see a
      // moment when the job is in neither count.
      ++active_;
    }
    runJob(job, std::move(stop));
    std::lock_guard lock(mutex_);
    --active_;
  }
}

void TrackLoader::runJob(Job& job, std::stop_token stop) {
  if (job.kind == Job::kStems) {
    runStemJob(job);
    return;
  }
  if (job.token != 0) {
    std::lock_guard lock(mutex_);
    if (!preparedExists(job.token)) return;  // released or cancelled meanwhile
  }
  runLoadJob(job, std::move(stop));
}

void TrackLoader::runLoadJob(Job& job, std::stop_token stop) {
  const uint64_t token = job.token;
  FinishedLoad finished = LoadPipeline(steps_, job, std::move(stop)).run();
  if (token != 0) {
    filePrepared(token, std::move(finished));
    return;
  }
  publishResult(std::move(finished));
}

// Failed loads are filed too, without an asset, so that poll can report their error.
void TrackLoader::publishResult(FinishedLoad finished) {
  std::lock_guard lock(mutex_);
  const int deck = finished.result.deck;
  // A superseded load is not filed; its asset goes with `finished`, after the lock.
  if (isDeck(deck) && generations_[static_cast<size_t>(deck)] != finished.generation) return;
  results_.push_back(std::move(finished));
}

bool TrackLoader::isCurrent(int deck, uint64_t generation) const {
  if (!isDeck(deck)) return true;
  std::lock_guard lock(mutex_);
  return generations_[static_cast<size_t>(deck)] == generation;
}

std::vector<TrackLoader::LoadResult> TrackLoader::poll() {
  std::vector<FinishedLoad> finished;
  std::vector<LoadResult> returned;
  {
    // Only the swap needs the lock. The work below runs without it, because handOver, isCurrent
    // and releaseAsset lock mutex_ themselves.
    std::lock_guard lock(mutex_);
    finished.swap(results_);
    returned.swap(armedResults_);
  }
  for (FinishedLoad& load : finished) {
    // Checked again because a newer submit may have come after the worker filed this result.
    if (!isCurrent(load.result.deck, load.generation)) continue;  // its asset goes with `finished`
    if (load.asset && handOver(load)) separateOnLoad(load.result.deck);
    returned.push_back(std::move(load.result));
  }
  finished.clear();
  applyStemResults();
  applySwaps();
  // Last, after this poll's loads and swaps have brought the slots up to date.
  for (TrackAsset* asset : rings_.takeRetired()) releaseAsset(asset);
  return returned;
}

// With stems on every load, a track that reached its deck is separated as a
// stem job: the deck plays it meanwhile and the stems join when ready.
void TrackLoader::separateOnLoad(int deck) {
  if (stemPolicy() == kStemsOnEveryLoad) separateStems(deck);
}

bool TrackLoader::handOver(FinishedLoad& load) {
  const int deck = load.result.deck;
  Command command = makeCommand(LOAD, deck);
  command.asset = load.asset.get();
  // The command carries a bare pointer, so the load keeps ownership until the post succeeds. On a
  // refused post the asset is freed here and the result turns into a failure.
  if (!rings_.post(producer_, command)) {
    load.asset.reset();
    load.result.ok = false;
    load.result.error = kQueueFull;
    return false;
  }
  TrackAsset* asset = load.asset.release();
  {
    std::lock_guard lock(mutex_);
    // Recorded after the post without a race, since retired assets are released later, by the same
    // poll.
    resident_[asset] = load.assetBytes;
    residentTotal_ += load.assetBytes;
  }
  if (!isDeck(deck)) return true;
  DeckSlot& slot = slots_[static_cast<size_t>(deck)];
  slot.waveform = load.waveform;
  slot.trackId = load.result.trackId;
  slot.waveformFromAnalysis = load.result.waveformFromAnalysis;
  slot.sampleRate = load.result.sampleRate;
  slot.asset = asset;
  return true;
}

void TrackLoader::applySwaps() {
  std::vector<DeckSwap> swaps;
  {
    std::lock_guard lock(mutex_);
    swaps.swap(pendingSwaps_);
  }
  for (const DeckSwap& swap : swaps) {
    if (!rings_.post(producer_, makeCommand(SWAP_DECKS, swap.first, swap.second))) continue;
    // The slots change only after the command is posted, so they follow the order of the ring: a
    // load for deck 0 followed by a swap of 0 and 1 leaves the track in slot 1. A refused post
    // leaves them alone and is not reported as applied.
    std::swap(slots_[static_cast<size_t>(swap.first)], slots_[static_cast<size_t>(swap.second)]);
    std::lock_guard lock(mutex_);
    appliedSwaps_.push_back(swap);
  }
}

void TrackLoader::releaseAsset(TrackAsset* asset) {
  bool held = false;
  {
    std::lock_guard lock(mutex_);
    auto found = resident_.find(asset);
    // An asset that is not resident is ignored, so releasing the same one twice does not delete it
    // twice.
    if (found == resident_.end()) return;
    // The min keeps the unsigned total from wrapping below zero.
    residentTotal_ -= std::min(residentTotal_, found->second);
    resident_.erase(found);
    // A stems job still reads its audio: freed when the hold ends.
    held = heldSources_.count(asset) != 0;
    if (held) deferredAssets_.push_back(asset);
  }
  // Cleared before the delete, so the deck getters do not return a dangling pointer. The slot's
  // waveform and track id remain.
  for (DeckSlot& slot : slots_) {
    if (slot.asset == asset) slot.asset = nullptr;
  }
  if (!held) delete asset;
}

bool TrackLoader::requestDeckSwap(int first, int second) {
  if (!isDeck(first) || !isDeck(second) || first == second) return false;
  // Only queued here; the next poll posts it, after the loads that have finished by then.
  std::lock_guard lock(mutex_);
  pendingSwaps_.push_back({first, second});
  return true;
}

std::vector<TrackLoader::DeckSwap> TrackLoader::takeAppliedDeckSwaps() {
  std::lock_guard lock(mutex_);
  // Empties the list as it reads it, so an applied swap is reported once.
  return std::exchange(appliedSwaps_, {});
}

const TrackLoader::DeckSlot* TrackLoader::slot(int deck) const {
  return isDeck(deck) ? &slots_[static_cast<size_t>(deck)] : nullptr;
}

std::shared_ptr<const Waveform> TrackLoader::waveformOnDeck(int deck) const {
  const DeckSlot* found = slot(deck);
  return found ? found->waveform : nullptr;
}

int32_t TrackLoader::trackIdOnDeck(int deck) const {
  const DeckSlot* found = slot(deck);
  return found ? found->trackId : 0;
}

// Borrowed: a later poll may free the asset once the engine retires it, so do not keep the pointer
// across polls. waveformOnDeck, in contrast, shares ownership.
const TrackAsset* TrackLoader::assetOnDeck(int deck) const {
  const DeckSlot* found = slot(deck);
  return found ? found->asset : nullptr;
}

bool TrackLoader::waveformFromAnalysis(int deck) const {
  const DeckSlot* found = slot(deck);
  return found && found->waveformFromAnalysis;
}

double TrackLoader::sampleRateOnDeck(int deck) const {
  const DeckSlot* found = slot(deck);
  return found ? found->sampleRate : 0.0;
}

std::vector<double> TrackLoader::memoryCuesOnDeck(int deck) const {
  std::vector<double> starts;
  const TrackAsset* asset = assetOnDeck(deck);
  if (!asset) return starts;
  for (const TrackCue& cue : asset->cues) {
    const bool memoryOrLoop = cue.kind == kMemoryCue || cue.kind == kLoopCue;
    // Loops count only without a hot cue slot. The sort is needed because merged analysis cues are
    // appended in file order, not by time.
    if (cue.hotCue < 0 && memoryOrLoop && cue.start >= 0.0) starts.push_back(cue.start);
  }
  std::sort(starts.begin(), starts.end());
  return starts;
}

// Points into the deck's asset and lives no longer than it; null means no asset or an empty beat
// list.
const std::vector<Beat>* TrackLoader::beatsOnDeck(int deck) const {
  const TrackAsset* asset = assetOnDeck(deck);
  return asset && !asset->grid.beats.empty() ? &asset->grid.beats : nullptr;
}

uint64_t TrackLoader::residentBytes() const {
  std::lock_guard lock(mutex_);
  // Prepared loads plus assets handed to the engine; finished loads still waiting for poll are in
  // neither sum.
  return preparedBytes_ + residentTotal_;
}

uint64_t TrackLoader::pendingWork() const {
  std::lock_guard lock(mutex_);
  // Meant for comparison with zero, not as an exact count: a load just published is in results_
  // while its worker is still in active_.
  return active_ + jobs_.size() + results_.size() + stemResults_.size() + prepared_.size() +
         armedResults_.size() + pendingSwaps_.size();
}

void TrackLoader::setMemoryBudget(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // Only stores the figure; lowering it frees nothing by itself.
  memoryBudget_ = bytes;
}

uint64_t TrackLoader::memoryBudget() const {
  std::lock_guard lock(mutex_);
  return memoryBudget_;
}

}  // namespace zel
