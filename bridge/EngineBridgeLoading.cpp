// Tracks reaching the decks: loads by path and by library id, the per-frame
// hand-over of finished loads, applied swaps and the decks' waveforms.

#include "bridge/BridgeString.h"
#include "bridge/EngineBridge.h"
#include "engine/WaveformBuilder.h"
#include "library/TrackLoads.h"

namespace {

// Puts tracks on the decks and reports what became of them. A load request checks deck, session
// and controls lock on the main thread, then goes to the session's loader; its outcome comes back
// later through poll. There the order matters: clip preparations settle first, then each finished
// load is told to the native set, and the set advances last. Waveform queries read the loader's
// state for one deck and share its waveform unless it must be reduced.
constexpr uint64_t kOverviewColumns = 2048;

BridgeLoadResult loadResultFrom(const zel::TrackLoadResult& result) {
  BridgeLoadResult made;
  made.deck = result.deck;
  made.trackId = result.trackId;
  made.ok = result.ok;
  made.path = zel::bridgeString(result.path);
  made.error = zel::bridgeString(result.error);
  made.frames = result.frames;
  made.sampleRate = result.sampleRate;
  made.hasBeatgrid = result.hasBeatgrid;
  made.hasWaveform = result.hasWaveform;
  made.waveformFromAnalysis = result.waveformFromAnalysis;
  return made;
}

}  // namespace

bool EngineBridge::loadFile(std::string_view path, int64_t deck) {
  assertMainThread();
  if (!isUserInterfaceDeck(deck) || !sessionRunning()) return false;
  if (controlsLocked() || path.empty()) return false;
  // The focus moves before the load is queued, so it stays on this deck even if the loader refuses
  // the path.
  setMidiFocusDeck(deck);
  return queueFileLoad(path, deck);
}

// Does not test the controls lock: the native set and replay load through here while they hold it,
// so surface callers must test it first.
bool EngineBridge::queueFileLoad(std::string_view path, int64_t deck) {
  return session_->loader().loadFile(static_cast<int>(deck), std::string(path));
}

bool EngineBridge::loadTrackId(int64_t trackId, int64_t deck) {
  assertMainThread();
  if (!isUserInterfaceDeck(deck) || !sessionRunning() || controlsLocked()) return false;
  const std::optional<zel::TrackInfo> track = copyLibraryTrack(trackId);
  // An unknown id returns before the focus moves, so a failed lookup changes nothing.
  if (!track) return false;
  setMidiFocusDeck(deck);
  return zel::loadTrack(session_->loader(), static_cast<int>(deck), *track);
}

// The library mutex is held only for the copy, never while the loader runs.
std::optional<zel::TrackInfo> EngineBridge::copyLibraryTrack(int64_t trackId) {
  // Checked before narrowing: 4294967297 would otherwise become 1 and find a different track.
  if (trackId < INT32_MIN || trackId > INT32_MAX) return std::nullopt;
  std::lock_guard lock(libraryMutex_);
  const zel::TrackInfo* track = library_.findTrack(static_cast<int32_t>(trackId));
  if (track == nullptr) return std::nullopt;
  return *track;
}

std::vector<BridgeLoadResult> EngineBridge::poll() {
  assertMainThread();
  const std::vector<zel::TrackLoadResult> loads = session_->loader().poll();
  settleClipPreparations();
  zel::EngineSnapshot snapshot;
  const bool fresh = engine().readSnapshot(snapshot);
  // When the snapshot read fails, loads are reported against the frame of the last stored
  // snapshot.
  const int64_t masterFrame = fresh ? snapshot.masterFrame : lastMasterFrame();
  std::vector<BridgeLoadResult> results;
  for (const zel::TrackLoadResult& load : loads) {
    reportNativeSetLoad(load, masterFrame);
    results.push_back(loadResultFrom(load));
  }
  driveNativeSet(fresh ? &snapshot : nullptr);
  return results;
}

int64_t EngineBridge::lastMasterFrame() const {
  // routeMidi replaces lastSnapshot_ under this same mutex.
  std::lock_guard lock(rigMutex_);
  return lastSnapshot_.masterFrame;
}

std::vector<std::array<int64_t, 2>> EngineBridge::takeAppliedDeckSwaps() {
  assertMainThread();
  std::vector<std::array<int64_t, 2>> swaps;
  for (const auto& swap : session_->loader().takeAppliedDeckSwaps()) {
    swaps.push_back({swap.first, swap.second});
  }
  return swaps;
}

std::optional<BridgeWaveform> EngineBridge::waveformForDeck(int64_t deck) const {
  // No column count exceeds UINT64_MAX, so the full waveform is shared and never resampled.
  return deckWaveform(deck, UINT64_MAX);
}

std::optional<BridgeWaveform> EngineBridge::overviewWaveformForDeck(int64_t deck) const {
  return deckWaveform(deck, kOverviewColumns);
}

// A waveform wider than `maxColumns` is handed over as a reduced copy.
std::optional<BridgeWaveform> EngineBridge::deckWaveform(int64_t deck, uint64_t maxColumns) const {
  if (deck < 0 || deck >= zel::TrackLoader::kDeckCount) return std::nullopt;
  const zel::TrackLoader& loader = session_->loader();
  const int index = static_cast<int>(deck);
  std::shared_ptr<const zel::Waveform> waveform = loader.waveformOnDeck(index);
  if (!waveform || waveform->columns.empty()) return std::nullopt;
  // With a limit of 2048, a waveform of 5000 columns is resampled, while one of exactly 2048 is
  // shared as it is.
  if (waveform->columns.size() > maxColumns) {
    waveform =
        std::make_shared<const zel::Waveform>(zel::resampleWaveformColumns(*waveform, maxColumns));
  }
  return BridgeWaveform(std::move(waveform), loader.trackIdOnDeck(index),
                        loader.waveformFromAnalysis(index));
}

int64_t EngineBridge::trackIdOnDeck(int64_t deck) const {
  if (deck < 0 || deck >= zel::TrackLoader::kDeckCount) return 0;
  return session_->loader().trackIdOnDeck(static_cast<int>(deck));
}

int64_t EngineBridge::residentBytes() const {
  return static_cast<int64_t>(session_->loader().residentBytes());
}
