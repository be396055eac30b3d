#pragma once

// The records a load travels in: the job a request queues, what a worker makes
// of it, and the public result the main thread's poll returns.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/BeatGrid.h"
#include "engine/TrackAsset.h"
#include "engine/TrackCue.h"
#include "engine/Waveform.h"

namespace zel {

// One request. Owns its descriptors and closes them when it dies; moved
// through the queue, never copied.
struct LoadJob {
  enum Kind : uint8_t { kLoad = 0, kStems = 1 };

  LoadJob() = default;
  LoadJob(LoadJob&& other) noexcept;
  LoadJob& operator=(LoadJob&& other) noexcept;
  LoadJob(const LoadJob&) = delete;
  LoadJob& operator=(const LoadJob&) = delete;
  ~LoadJob() { closeDescriptors(); }

  void closeDescriptors();
  static void closeDescriptor(int32_t& fd);

  uint8_t kind = kLoad;
  TrackAsset* sourceAsset = nullptr;  // stems jobs: the asset whose audio is separated
  int32_t deck = 0;
  int32_t trackId = 0;  // 0 for a file
  uint64_t generation = 0;
  uint64_t token = 0;  // prepared load; 0 for a live load
  std::string path;
  std::string anlzPath;
  std::string anlzExtPath;
  std::string shareSource;
  std::string shareKey;
  int32_t trackFd = -1;
  int32_t anlzFd = -1;
  int32_t anlzExtFd = -1;
  BeatGrid grid;
  std::vector<TrackCue> cues;
  std::string keyText;
};

// What poll returns for each finished load.
struct TrackLoadResult {
  int32_t deck = 0;
  int32_t trackId = 0;
  std::string path;
  bool ok = false;
  std::string error;
  int64_t frames = 0;
  double sampleRate = 0.0;
  bool hasBeatgrid = false;
  bool hasWaveform = false;
  bool waveformFromAnalysis = false;
};

// What a stems job, or a separation during a load, reports.
struct TrackStemResult {
  int32_t deck = 0;
  int32_t trackId = 0;
  bool ok = false;
  bool fromCache = false;  // the stems came from the stem cache
  uint8_t quality = 0;     // 0 spectral, 1 neural
  std::string error;
};

// A finished load inside the loader: the public result plus what it owns.
struct FinishedLoad {
  TrackLoadResult result;
  uint64_t generation = 0;
  std::unique_ptr<TrackAsset> asset;
  uint64_t assetBytes = 0;
  std::shared_ptr<const Waveform> waveform;
};

// A finished stems job inside the loader. `source` is the asset whose audio
// was separated, still held until poll ends the hold; null for jobs cancelled
// while queued.
struct FinishedStems {
  TrackStemResult result;
  std::unique_ptr<TrackAsset> asset;
  uint64_t assetBytes = 0;
  TrackAsset* source = nullptr;
};

}  // namespace zel
