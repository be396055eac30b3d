#pragma once

// A deck's waveform as the application reads it: a shared, read-only
// reference to the engine's waveform, so the columns stay readable for as long
// as this value lives, whatever the deck loads next.

#include <cstdint>
#include <memory>

#include "engine/Waveform.h"

class BridgeWaveform {
 public:
  BridgeWaveform() = default;
  // The only way to set the waveform; an empty reference has no columns.
  BridgeWaveform(std::shared_ptr<const zel::Waveform> waveform, int32_t trackId, bool fromAnalysis)
      : trackId(trackId), fromAnalysis(fromAnalysis), waveform_(std::move(waveform)) {}

  int64_t trackId = 0;
  bool fromAnalysis = false;

  // Any thread.
  int64_t columnCount() const {
    return waveform_ ? static_cast<int64_t>(waveform_->columns.size()) : 0;
  }
  double columnsPerSecond() const {
    return waveform_ ? waveform_->columnsPerSecond : zel::Waveform::kDefaultColumnsPerSecond;
  }
  // Four bytes per column (height, low, mid, high) in time order; null without
  // a waveform.
  const uint8_t* columns() const {
    if (!waveform_ || waveform_->columns.empty()) return nullptr;
    return reinterpret_cast<const uint8_t*>(waveform_->columns.data());
  }

 private:
  std::shared_ptr<const zel::Waveform> waveform_;
};
