// Prepared loads for native sets: decoded ahead under a byte budget, armed at
// a clip's start as one batch of commands.

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/loader/TrackLoader.h"

namespace zel {
namespace {

constexpr double kMinArmRate = 0.25;
constexpr double kMaxArmRate = 4.0;

// What is left of `budget` once `used` is taken, never below 0.
uint64_t remaining(uint64_t budget, uint64_t used) {
  // Both numbers are unsigned, so a plain subtraction would wrap when more is used than the budget
  // allows: budget 512 and used 600 gives 0 here, not a huge number.
  return used >= budget ? 0 : budget - used;
}

// NaN and infinities fail here, before the seconds are turned into a frame; both rate limits are
// themselves allowed.
bool validArm(int deck, double seconds, double rate) {
  return deck >= 0 && deck < TrackLoader::kDeckCount && std::isfinite(seconds) && seconds >= 0.0 &&
         std::isfinite(rate) && rate >= kMinArmRate && rate <= kMaxArmRate;
}

}  // namespace

uint64_t TrackLoader::prepareClip(int deck, const std::string& path) {
  if (!isDeck(deck) || path.empty()) return 0;
  AssetList toFree;
  uint64_t token = 0;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return 0;
    cancelDeckPreparations(deck, toFree);
    // Counting starts at 1, which leaves 0 free to mean a refusal here and a live job in
    // produceStems.
    token = ++lastToken_;
    PreparedRecord& record = prepared_[token];
    record.deck = deck;
    record.path = path;
    Job job;
    job.deck = deck;
    job.path = path;
    job.generation = generations_[static_cast<size_t>(deck)];
    job.token = token;
    jobs_.push_back(std::move(job));  // behind every live load
  }
  // Freed outside the lock, so releasing large audio blocks holds up no thread waiting for the
  // mutex.
  toFree.clear();
  condition_.notify_all();  // workers take their own kind of job
  return token;
}

TrackLoader::PreparedLoad TrackLoader::preparedLoad(uint64_t token) const {
  PreparedLoad load;
  std::lock_guard lock(mutex_);
  const auto found = prepared_.find(token);
  if (found == prepared_.end()) return load;
  const PreparedRecord& record = found->second;
  load.state = record.state;
  load.deck = record.deck;
  load.path = record.path;
  if (!record.finished) return load;
  const LoadResult& result = record.load.result;
  // Copies the base part only, so state survives, but deck and path are overwritten and have to be
  // put right below.
  static_cast<TrackLoadResult&>(load) = result;
  load.deck = record.deck;
  if (result.path.empty()) load.path = record.path;
  return load;
}

void TrackLoader::releasePrepared(uint64_t token) {
  // Declared before the lock and so destroyed after it: the audio is freed with the mutex
  // released.
  AssetList toFree;
  std::lock_guard lock(mutex_);
  cancelPrepared(token, toFree);
}

// The asset is moved to the caller's list instead of being freed under the lock, and its bytes
// leave the prepared total with it. A decode that finishes later finds no record in filePrepared,
// and its result is dropped.
void TrackLoader::cancelPrepared(uint64_t token, AssetList& toFree) {
  const auto found = prepared_.find(token);
  if (found != prepared_.end()) {
    FinishedLoad& load = found->second.load;
    if (load.asset) {
      preparedBytes_ -= std::min(preparedBytes_, load.assetBytes);
      toFree.push_back(std::move(load.asset));
    }
    prepared_.erase(found);
  }
  std::erase_if(jobs_, [token](const Job& job) { return job.token == token; });
}

void TrackLoader::cancelDeckPreparations(int deck, AssetList& toFree) {
  // Tokens are collected first because cancelPrepared erases from prepared_, which would
  // invalidate the iterator of a loop running over it.
  std::vector<uint64_t> tokens;
  for (const auto& [token, record] : prepared_) {
    if (record.deck == deck) tokens.push_back(token);
  }
  for (uint64_t token : tokens) cancelPrepared(token, toFree);
}

bool TrackLoader::preparedExists(uint64_t token) const {
  return prepared_.count(token) != 0;
}

// A cap of 0 is no cap. With a prepared budget of 512 MiB and 500 held, 12 are left: 12 more fit,
// 13 do not. The memory budget is a second test, against prepared and resident bytes together.
bool TrackLoader::overPreparedBudget(uint64_t bytes) const {
  if (preparedBudget_ != 0 && bytes > remaining(preparedBudget_, preparedBytes_)) return true;
  return memoryBudget_ != 0 && bytes > remaining(memoryBudget_, preparedBytes_ + residentTotal_);
}

void TrackLoader::filePrepared(uint64_t token, FinishedLoad finished) {
  std::unique_ptr<TrackAsset> dropped;  // freed after the lock
  std::lock_guard lock(mutex_);
  const auto found = prepared_.find(token);
  if (found == prepared_.end()) return;  // released meanwhile; the asset goes with `finished`
  PreparedRecord& record = found->second;
  record.state = finished.result.ok ? kPreparedReady : kPreparedFailed;
  // A load over budget keeps its record without the audio, so preparedLoad can still report the
  // error while placePrepared refuses the token. Its bytes are not added to preparedBytes_.
  if (finished.asset && overPreparedBudget(finished.assetBytes)) {
    dropped = std::move(finished.asset);
    finished.assetBytes = 0;
    finished.waveform.reset();
    finished.result.hasWaveform = false;
    finished.result.ok = false;
    finished.result.error = kOverBudget;
    record.state = kPreparedOverBudget;
  } else if (finished.asset) {
    preparedBytes_ += finished.assetBytes;
  }
  record.load = std::move(finished);
  record.finished = true;
}

bool TrackLoader::armPrepared(uint64_t token, int deck, int producer, bool play, double seconds,
                              double rate) {
  if (!placePrepared(token, deck, producer, play, seconds, rate)) return false;
  // Called once placePrepared has let go of the mutex, because queuing stems locks it again.
  separateOnLoad(deck);
  return true;
}

bool TrackLoader::placePrepared(uint64_t token, int deck, int producer, bool play, double seconds,
                                double rate) {
  if (!validArm(deck, seconds, rate)) return false;
  AssetList toFree;
  std::lock_guard lock(mutex_);
  const auto found = prepared_.find(token);
  if (found == prepared_.end()) return false;
  PreparedRecord& record = found->second;
  if (record.deck != deck || record.state != kPreparedReady || !record.load.asset) return false;
  const double sampleRate = record.load.result.sampleRate;
  // 30 seconds at 44100 Hz is frame 1323000. A track of exactly 1323000 frames refuses it, as its
  // last frame is 1322999.
  const double frame = seconds * sampleRate;
  if (!std::isfinite(sampleRate) || sampleRate <= 0.0 || !std::isfinite(frame) ||
      frame >= static_cast<double>(record.load.result.frames)) {
    return false;
  }
  // LOAD comes first so that rate and playhead apply to the new track; PLAY comes last so that a
  // batch of 3 simply leaves it out.
  Command batch[4] = {makeCommand(LOAD, deck), makeCommand(SET_RATE, deck, rate),
                      makeCommand(SET_PLAYHEAD, deck, frame), makeCommand(PLAY, deck)};
  batch[0].asset = record.load.asset.get();
  // Nothing has been changed up to here, and the record still owns the asset, so after a full ring
  // the same token can be armed again.
  if (!rings_.postBatch(producer, batch, play ? 4 : 3)) return false;
  placeArmed(record, deck, toFree);
  // Erased only now, because placeArmed works on a reference into this map.
  prepared_.erase(found);
  return true;
}

// The batch is on its way: the asset now belongs to the engine.
void TrackLoader::placeArmed(PreparedRecord& record, int deck, AssetList& toFree) {
  FinishedLoad& load = record.load;
  // Outdates a stems job already running for the deck; cancelDeckJobs below reaches only the
  // queued ones.
  ++generations_[static_cast<size_t>(deck)];
  cancelDeckJobs(deck, toFree);
  TrackAsset* asset = load.asset.release();
  // The bytes move from the prepared total to the resident one, so the sum that overPreparedBudget
  // tests stays the same.
  resident_[asset] = load.assetBytes;
  residentTotal_ += load.assetBytes;
  preparedBytes_ -= std::min(preparedBytes_, load.assetBytes);
  DeckSlot& slot = slots_[static_cast<size_t>(deck)];  // main thread, as every slot write
  slot.waveform = load.waveform;
  slot.trackId = load.result.trackId;
  slot.waveformFromAnalysis = load.result.waveformFromAnalysis;
  slot.sampleRate = load.result.sampleRate;
  slot.asset = asset;
  // Moved last, since the slot is filled from this result.
  armedResults_.push_back(std::move(load.result));
}

void TrackLoader::setPreparedBudget(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // A lower budget drops nothing already held; it counts when the next decode is filed.
  preparedBudget_ = bytes;
}

uint64_t TrackLoader::preparedBudget() const {
  std::lock_guard lock(mutex_);
  return preparedBudget_;
}

uint64_t TrackLoader::preparedBytes() const {
  std::lock_guard lock(mutex_);
  return preparedBytes_;
}

}  // namespace zel
