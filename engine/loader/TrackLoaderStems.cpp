// Stem jobs: the audio of a loaded track separated on the worker (or read
// from the stem cache) and attached to whichever deck holds the track.

#include <algorithm>
#include <utility>

#include "engine/loader/TrackLoader.h"
#include "engine/stems/StemCache.h"
#include "engine/stems/StemSeparatorFactory.h"
#include "engine/stems/StemSource.h"

namespace zel {
namespace {

// Shared by the memory check in separateStems and by stemBytesEstimate, so the estimate shown
// matches what is checked.
constexpr uint64_t kStemCopies = 4;

// The copy of `source` that plays from the stems.
std::unique_ptr<TrackAsset> stemAsset(const TrackAsset& source, StemBuffers&& stems,
                                      uint64_t& bytes) {
  auto made = std::make_unique<TrackAsset>();
  made->trackId = source.trackId;
  made->path = source.path;
  made->grid = source.grid;
  made->cues = source.cues;
  made->keyIndex = source.keyIndex;
  made->keyMinor = source.keyMinor;
  made->stemsAttached = true;
  auto stemSource = std::make_unique<StemSource>(std::move(stems));
  // Quality and size are read before the source moves into the asset, which leaves stemSource
  // null.
  made->stemQuality = stemSource->quality();
  bytes = stemSource->residentBytes();
  made->source = std::move(stemSource);
  return made;
}

}  // namespace

bool TrackLoader::separateStems(int deck) {
  if (!isDeck(deck)) return false;
  TrackAsset* asset = slots_[static_cast<size_t>(deck)].asset;
  if (asset == nullptr) return false;
  {
    std::lock_guard lock(mutex_);
    const auto resident = resident_.find(asset);
    // A held source still has a job that is queued, running or waiting for applyStemResults, so a
    // second request for the same asset is refused until that one is settled.
    if (!running_ || stemPolicy_ == kStemsOff || resident == resident_.end() ||
        heldSources_.count(asset) != 0 || !asset->source) {
      return false;
    }
    // The track itself is already in residentTotal_, so only the stems are added. With a budget of
    // 500 MB and 380 in use, a 40 MB track needs 160 more: 540 is over, and the request is refused
    // with a result.
    if (memoryBudget_ != 0 &&
        preparedBytes_ + residentTotal_ + kStemCopies * resident->second > memoryBudget_) {
      FinishedStems refused;
      refused.result.deck = deck;
      refused.result.trackId = asset->trackId;
      refused.result.error = kNoStemMemory;
      stemResults_.push_back(std::move(refused));
      return false;
    }
    // The track already plays from stems, or has no 16-bit block for a separator to read.
    if (asset->source->stemCount() > 0 || asset->source->int16Data() == nullptr) return false;
    Job job;
    job.kind = Job::kStems;
    job.sourceAsset = asset;
    job.deck = deck;
    job.trackId = asset->trackId;
    job.path = asset->path;
    job.generation = generations_[static_cast<size_t>(deck)];
    jobs_.push_back(std::move(job));
    // Holds the source for the worker, which reads its samples without the mutex. If the engine
    // gives the asset back meanwhile, it waits in deferredAssets_ until releaseStemSource lets it
    // go.
    heldSources_[asset] = 1;
    // Clears the mark of an earlier cancelStems; left set, it would make isStemJobCurrent reject
    // the new job at once.
    stemCancelled_[static_cast<size_t>(deck)].store(false);
    stemProgress_[static_cast<size_t>(deck)].store(0.0f);
  }
  condition_.notify_all();  // workers take their own kind of job
  return true;
}

void TrackLoader::runStemJob(Job& job) {
  FinishedStems finished;
  // Filled in before anything can fail, because applyStemResults needs the source to release the
  // hold, for errors as well.
  finished.source = job.sourceAsset;
  TrackStemResult& result = finished.result;
  result.deck = job.deck;
  result.trackId = job.trackId;
  const SampleSource* source = job.sourceAsset ? job.sourceAsset->source.get() : nullptr;
  if (source == nullptr || source->int16Data() == nullptr) {
    result.error = kNoSeparableAudio;
  } else {
    // The engine plays the same block meanwhile; both sides only read it.
    StemBuffers stems;
    if (produceStems(source->int16Data(), source->frameCount(), source->sampleRate(), job.path,
                     job.deck, job.generation, stems, result.fromCache, result.error, 0)) {
      result.ok = true;
      // Read before stemAsset moves the buffers away.
      result.quality = stems.quality;
      finished.asset = stemAsset(*job.sourceAsset, std::move(stems), finished.assetBytes);
    }
  }
  std::unique_ptr<TrackAsset> outdated;  // freed after the lock
  std::lock_guard lock(mutex_);
  // The generation is compared again under the lock, since a newer load may have taken the deck
  // after the last progress report. Such stems are reported as cancelled, not attached.
  if (finished.asset && isDeck(job.deck) &&
      generations_[static_cast<size_t>(job.deck)] != job.generation) {
    outdated = std::move(finished.asset);
    result.ok = false;
    result.error = kStemsCancelled;
  }
  stemResults_.push_back(std::move(finished));
}

bool TrackLoader::produceStems(const int16_t* samples, int64_t frames, double sampleRate,
                               const std::string& sourceKey, int deck, uint64_t generation,
                               StemBuffers& out, bool& fromCache, std::string& error,
                               uint64_t token) {
  // Must be called without the mutex: separatorPreference and stemsWanted lock it themselves.
  fromCache = false;
  error.clear();
  // Written as a negated comparison so that a NaN sample rate is refused too.
  if (samples == nullptr || frames < 1 || !(sampleRate > 0.0)) {
    error = kNothingToSeparate;
    return false;
  }
  const std::unique_ptr<IStemSeparator> separator = makeStemSeparator(separatorPreference());
  const uint8_t quality = separator->quality();
  const std::string label = separator->modelLabel();
  // The path depends on the separator's quality and label, so the separator is made even when the
  // stems then come from the cache. An empty path skips both reading and writing.
  const std::string cachePath = stemCachePath(sourceKey, frames, quality, label, sampleRate);
  if (!stemsWanted(deck, generation, token)) {
    error = kStemsCancelled;
    return false;
  }
  // Progress is shown for live jobs only; a preparation's deck plays something else.
  const bool live = token == 0 && isDeck(deck);
  if (live) setStemProgress(deck, 0.0f);
  if (!cachePath.empty() && readStemCache(cachePath, samples, frames, out, sampleRate)) {
    fromCache = true;
    if (live) setStemProgress(deck, -1.0f);
    return true;
  }
  const StemProgress progress = [&](float fraction) {
    // Returning false tells the separator to stop. The test comes before the progress update, so a
    // cancelled job does not put a fraction back on the deck.
    if (!stemsWanted(deck, generation, token)) return false;
    if (live) setStemProgress(deck, fraction);
    return true;
  };
  const bool separated = separator->separate(samples, frames, sampleRate, out, progress);
  if (live) setStemProgress(deck, -1.0f);
  if (!separated) {
    // The separator reports only that it did not finish, so asking again whether the stems are
    // wanted tells a cancellation from a real failure.
    error = stemsWanted(deck, generation, token) ? kSeparationFailed : kStemsCancelled;
    return false;
  }
  // Both are set before the cache is written, so that writeStemCache gets the complete buffers.
  out.quality = quality;
  out.label = label;
  if (!cachePath.empty()) writeStemCache(cachePath, out);
  return true;
}

bool TrackLoader::stemsWanted(int deck, uint64_t generation, uint64_t token) const {
  // Token 0 is a live job, judged by its deck and generation. A prepared load has not reached its
  // deck yet, so only the existence of its record counts.
  if (token == 0) return isStemJobCurrent(deck, generation);
  std::lock_guard lock(mutex_);
  return preparedExists(token);
}

bool TrackLoader::isStemJobCurrent(int deck, uint64_t generation) const {
  if (!isDeck(deck)) return true;
  // cancelStems leaves the generation as it is, so a cancelled job can only be told by this flag.
  if (stemCancelled_[static_cast<size_t>(deck)].load()) return false;
  return isCurrent(deck, generation);
}

void TrackLoader::applyStemResults() {
  std::vector<FinishedStems> finished;
  {
    std::lock_guard lock(mutex_);
    // Taken out in one swap and handled with the mutex released, because attachStems locks it
    // again.
    finished.swap(stemResults_);
  }
  for (FinishedStems& stems : finished) {
    // After a deck swap the stems follow the track.
    int target = -1;
    for (int deck = 0; stems.source != nullptr && deck < kDeckCount && target < 0; ++deck) {
      // Searched by asset, not by the deck in the job, and before the hold is released, since the
      // release may free the source.
      if (slots_[static_cast<size_t>(deck)].asset == stems.source) target = deck;
    }
    // Refused requests and jobs cancelled in the queue carry no source: they hold nothing and go
    // straight to the finished results.
    if (stems.source != nullptr) {
      AssetList toFree;
      std::lock_guard lock(mutex_);
      releaseStemSource(stems.source, toFree);
    }
    // No deck plays the source any more, so the stems are freed and the result turns into a
    // cancellation.
    if (stems.asset && target < 0) {
      stems.asset.reset();
      stems.result.ok = false;
      stems.result.error = kStemsCancelled;
    } else if (stems.asset) {
      stems.result.deck = target;
      attachStems(stems);
    }
    std::lock_guard lock(mutex_);
    finishedStemResults_.push_back(std::move(stems.result));
  }
}

void TrackLoader::attachStems(FinishedStems& stems) {
  const int deck = stems.result.deck;
  Command command = makeCommand(ATTACH_STEMS, deck);
  command.asset = stems.asset.get();
  // The command carries a bare pointer. Ownership is given up only after the post succeeds; on a
  // full ring the stems are freed here and the deck keeps its present asset.
  if (!rings_.post(producer_, command)) {
    stems.asset.reset();
    stems.result.ok = false;
    stems.result.error = kQueueFull;
    return;
  }
  TrackAsset* asset = stems.asset.release();
  {
    std::lock_guard lock(mutex_);
    resident_[asset] = stems.assetBytes;
    residentTotal_ += stems.assetBytes;
  }
  // Only the asset changes: waveform, track id and sample rate in the slot stay valid, as it is
  // still the same track.
  slots_[static_cast<size_t>(deck)].asset = asset;
}

void TrackLoader::releaseStemSource(TrackAsset* asset, AssetList& toFree) {
  const auto held = heldSources_.find(asset);
  if (held == heldSources_.end()) return;
  // With two holds the first release only counts down to 1; the last one removes the entry and
  // frees the asset if the engine has already given it back.
  if (held->second > 1) {
    --held->second;
    return;
  }
  heldSources_.erase(held);
  const auto deferred = std::find(deferredAssets_.begin(), deferredAssets_.end(), asset);
  if (deferred == deferredAssets_.end()) return;
  toFree.emplace_back(*deferred);
  deferredAssets_.erase(deferred);
}

void TrackLoader::cancelDeckJobs(int deck, AssetList& toFree) {
  for (auto job = jobs_.begin(); job != jobs_.end();) {
    if (job->kind != Job::kStems || job->deck != deck) {
      ++job;
      continue;
    }
    // The hold ends here, so the result filed below names no source; otherwise applyStemResults
    // would release it a second time.
    releaseStemSource(job->sourceAsset, toFree);
    FinishedStems cancelled;
    cancelled.result.deck = deck;
    cancelled.result.trackId = job->trackId;
    cancelled.result.error = kStemsCancelled;
    stemResults_.push_back(std::move(cancelled));
    stemProgress_[static_cast<size_t>(deck)].store(-1.0f);
    // erase returns the next job, which is why the loop header does not advance.
    job = jobs_.erase(job);
  }
}

void TrackLoader::cancelEveryDeckJob(AssetList& toFree) {
  for (int deck = 0; deck < kDeckCount; ++deck) cancelDeckJobs(deck, toFree);
}

void TrackLoader::cancelStems(int deck) {
  if (!isDeck(deck)) return;
  // The flag ends a running separation at its next progress report, while cancelDeckJobs removes
  // queued jobs. A running job keeps its source held until its result is applied.
  stemCancelled_[static_cast<size_t>(deck)].store(true);
  AssetList toFree;
  {
    std::lock_guard lock(mutex_);
    cancelDeckJobs(deck, toFree);
  }
  toFree.clear();
  setStemProgress(deck, -1.0f);
}

float TrackLoader::stemProgress(int deck) const {
  return isDeck(deck) ? stemProgress_[static_cast<size_t>(deck)].load() : -1.0f;
}

void TrackLoader::setStemProgress(int deck, float fraction) {
  if (isDeck(deck)) stemProgress_[static_cast<size_t>(deck)].store(fraction);
}

std::vector<TrackLoader::StemResult> TrackLoader::takeStemResults() {
  std::lock_guard lock(mutex_);
  // Leaves an empty list behind, so each result is handed out once.
  return std::exchange(finishedStemResults_, {});
}

void TrackLoader::setStemPolicy(uint8_t policy) {
  std::lock_guard lock(mutex_);
  stemPolicy_ = policy;
}

uint8_t TrackLoader::stemPolicy() const {
  std::lock_guard lock(mutex_);
  return stemPolicy_;
}

void TrackLoader::setSeparatorPreference(uint8_t preference) {
  std::lock_guard lock(mutex_);
  separatorPreference_ = preference;
}

uint8_t TrackLoader::separatorPreference() const {
  std::lock_guard lock(mutex_);
  return separatorPreference_;
}

uint64_t TrackLoader::stemBytesEstimate(int deck) const {
  const TrackAsset* asset = assetOnDeck(deck);
  if (asset == nullptr) return 0;
  std::lock_guard lock(mutex_);
  // The map is keyed by non-const pointers; the cast serves the lookup alone. A 40 MB track gives
  // 160 MB.
  const auto resident = resident_.find(const_cast<TrackAsset*>(asset));
  return resident == resident_.end() ? 0 : kStemCopies * resident->second;
}

}  // namespace zel
