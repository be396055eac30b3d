#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace zel {

namespace {

constexpr double kCueLeaseMs = 350.0;
constexpr double kJogLeaseMs = 350.0;
constexpr double kJogSampleMs = 120.0;
constexpr double kTempoLeaseMs = 350.0;
constexpr double kMaxLeaseRate = 1.0e9;

// Worst case one drain can hand back: every slot of every command ring.
constexpr int kMostAssetsPerDrain =
    CommandRings::kProducerCount * (CommandRings::kRingCapacity - 1);

LeaseDurations leaseDurationsFor(double sampleRate) {
  if (!std::isfinite(sampleRate) || sampleRate <= 0.0 || sampleRate >= kMaxLeaseRate) return {};
  auto frames = [sampleRate](double ms) {
    return static_cast<int64_t>(std::ceil(ms * sampleRate / 1000.0));
  };
  return {frames(kCueLeaseMs), frames(kJogLeaseMs), frames(kJogSampleMs), frames(kTempoLeaseMs)};
}

}  // namespace

void Engine::prepare(double sampleRate, int32_t maxFrames) {
  sampleRate_ = sampleRate;
  maxSlice_ = std::clamp(maxFrames, 1, kMaxSliceFrames);
  rings_.generations().bumpAll();
  leaseDurations_ = leaseDurationsFor(sampleRate);
  const std::size_t samples = 2 * static_cast<std::size_t>(maxSlice_);
  deckBuffer_.assign(samples, 0.0f);
  cueBuffer_.assign(samples, 0.0f);
  fxReturnBuffer_.assign(samples, 0.0f);
  for (DeckFilter& filter : filters_) {
    filter.sampleRate = sampleRate > 0.0 ? sampleRate : 48000.0;
    filter.state = {};
  }
  masterFrame_ = 0;
  prepared_ = true;
  publishSnapshot();
}

void Engine::renderStereo(float* out, int32_t frames) {
  render(out, nullptr, 0, nullptr, frames);
}

void Engine::renderChannels(float* out, float* channels, int32_t channelCount, int32_t frames) {
  render(out, channels, channelCount, nullptr, frames);
}

void Engine::renderWithCue(float* out, float* cueOut, int32_t frames) {
  render(out, nullptr, 0, cueOut, frames);
}

void Engine::renderChannelsWithCue(float* out, float* channels, int32_t channelCount, float* cueOut,
                                   int32_t frames) {
  render(out, channels, channelCount, cueOut, frames);
}

void Engine::render(float* out, float* channels, int32_t channelCount, float* cueOut,
                    int32_t frames) {
  if (frames <= 0 || !prepared_ || out == nullptr) return;
  if (channels == nullptr || channelCount <= 0) {
    channels = nullptr;
    channelCount = 0;
  }
  // A long request is rendered whole, slice by slice, so no output frame is
  // left holding stale samples.
  for (int32_t done = 0; done < frames;) {
    const int32_t n = std::min(frames - done, maxSlice_);
    renderSlice(out + 2 * done, channels ? channels + channelCount * done : nullptr, channelCount,
                cueOut ? cueOut + 2 * done : nullptr, n);
    done += n;
  }
}

void Engine::renderSlice(float* out, float* channels, int32_t channelCount, float* cueOut,
                         int32_t n) {
  if (channels != nullptr) std::fill_n(channels, static_cast<std::size_t>(n) * channelCount, 0.0f);
  replay_.beginBlock(masterFrame_);
  flushRetiredBacklog();
  leaseUpkeep();
  const int heldBefore = hold_.activeCount();
  const int drained = drainCommands();
  syncStep();
  fireQuantiseHold();
  mixSlice(out, channels, channelCount, cueOut, n);
  masterFrame_ += n;
  publishSnapshot();
  rings_.subtractPending(drained + heldBefore - hold_.activeCount());
}

void Engine::mixSlice(float* out, float* channels, int32_t channelCount, float* cueOut, int32_t n) {
  (void)channels;
  (void)channelCount;
  const std::size_t samples = 2 * static_cast<std::size_t>(n);
  std::fill_n(out, samples, 0.0f);
  if (cueOut != nullptr) std::fill_n(cueOut, samples, 0.0f);
}

// Leases keep their own tables; until they exist there is nothing to expire.
void Engine::leaseUpkeep() {}

void Engine::syncStep() {
  std::array<SyncInput, kDeckCount> inputs{};
  for (int deck = 0; deck < kDeckCount; ++deck) inputs[deck].synced = sync_.isSynced(deck);
  sync_.update(inputs.data(), kDeckCount);
}

int Engine::drainCommands() {
  // Commands wait in their rings while the backlog could not take every asset
  // a drain might hand back.
  if (kRetiredBacklog - retiredBacklogCount_ < kMostAssetsPerDrain) return 0;
  return rings_.drain([this](const Command& command) { applyCommand(command); });
}

void Engine::fireQuantiseHold() {
  const bool masterPlaying = sync_.master() >= 0 && sync_.masterPlaying();
  hold_.fire(masterPlaying, sync_.masterBeat(), [this](const Command& command, double lateness) {
    applyHeldCommand(command, lateness);
  });
}

void Engine::publishSnapshot() {
  EngineSnapshot snapshot;
  snapshot.masterFrame = masterFrame_;
  snapshot.sessionBpm = static_cast<float>(sync_.sessionTempo());
  snapshot.syncMaster = sync_.master();
  snapshot.quantise = quantise_;
  snapshot.fxTarget = fx_.target();
  snapshot.fxType = fx_.type();
  snapshot.fxSend = fx_.send();
  snapshot.fxMix = fx_.mix();
  snapshot.fxParam = fx_.reportedParam();
  snapshot.fxResonance = fx_.reportedResonance();
  snapshot.fxSelectedTarget = selectedFxTarget_;
  snapshot.fxStateAvailable = true;
  snapshot.beatJumpBeats = beatJumpBeats_;
  for (int deck = 0; deck < kDeckCount; ++deck) {
    DeckSnapshot& out = snapshot.decks[deck];
    fillDeckSnapshot(deck, out);
    if (out.state != 0) ++snapshot.activeDecks;
  }
  snapshot_.publish(snapshot);
}

void Engine::fillDeckSnapshot(int deck, DeckSnapshot& out) const {
  out.filter = filters_[deck].amount;
  out.filterResonance = filters_[deck].resonance;
  out.syncEnabled = sync_.isSynced(deck);
  out.isSyncMaster = sync_.master() == deck;
}

void Engine::stopAndReleaseAll() {
  replay_.stop();
  replay_.beginBlock(masterFrame_);
  rings_.generations().bumpAll();
  leaseUpkeep();
  flushRetiredBacklog();
  drainCommands();
  hold_.clear();
  fx_.kill();
  syncStep();
  publishSnapshot();
  rings_.resetPending();
}

bool Engine::isIdleForRouting() const {
  return rings_.pending() == 0 && fx_.target() == FxSettings::kOff;
}

void Engine::retire(TrackAsset* asset) {
  if (asset == nullptr) return;
  if (retiredBacklogCount_ == 0 && rings_.retire(asset)) return;
  if (retiredBacklogCount_ < kRetiredBacklog) retiredBacklog_[retiredBacklogCount_++] = asset;
}

void Engine::flushRetiredBacklog() {
  int32_t sent = 0;
  while (sent < retiredBacklogCount_ && rings_.retire(retiredBacklog_[sent])) ++sent;
  if (sent == 0) return;
  std::copy(retiredBacklog_.begin() + sent, retiredBacklog_.begin() + retiredBacklogCount_,
            retiredBacklog_.begin());
  retiredBacklogCount_ -= sent;
}

}  // namespace zel
