#pragma once

// A receiver's estimate of the publisher's clock, fitted from clock round
// trips, and the latest transport anchor it trusts: together they say where
// the set should be now and whether that answer may be shown. A plain value
// without threads or locks: the owner serialises every call. Fixed storage;
// nothing allocates after `reset`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "sets/visual/VisualAnchor.h"
#include "sets/visual/VisualMessages.h"

namespace zel {

struct VisualTarget {
  double positionSeconds = 0.0;
  bool playing = false;
  bool locked = false;
  bool stale = true;
  double uncertaintySeconds = 0.0;
  double publisherSeconds = 0.0;  // the publisher's clock now, estimated
  double skewPpm = 0.0;
};

class VisualClock {
 public:
  static constexpr size_t kSampleSlots = 32;

  // Follows a new publisher session; an id that is not an identifier leaves
  // the clock unusable.
  void reset(std::string_view sessionId, uint64_t revision);
  // True when the sample was taken into the fit.
  bool addSample(const VisualClockStamps& stamps);
  // The fitted publisher time and the plain local time plus the mean offset.
  std::pair<double, double> publisherTimeAt(double localSeconds) const;
  // True when the anchor became the current one.
  bool acceptAnchor(const VisualAnchor& anchor, double localSeconds);
  VisualTarget target(double localSeconds) const;
  // Freezes the picture at the current target until the next reset.
  void hold(double localSeconds);

  double skew() const { return skew_; }
  double errorBound() const { return errorBound_; }
  size_t sampleCount() const { return count_; }

 private:
  struct Sample {
    double midpoint = 0.0;
    double offset = 0.0;
    double delay = 0.0;
  };

  bool fitsLine(double midpoint, double offset, double delay) const;
  void refit();
  double fittedPublisherTime(double localSeconds) const;

  std::string sessionId_;
  uint64_t revision_ = 0;
  std::array<Sample, kSampleSlots> samples_{};
  size_t count_ = 0;
  size_t next_ = 0;
  double meanMidpoint_ = 0.0;
  double meanOffset_ = 0.0;
  double skew_ = 0.0;
  double errorBound_ = 0.0;
  double lastT3_ = -1.0;
  double lastT0_ = -1.0;
  double lastT2_ = -1.0;
  double anchorLocalTime_ = 0.0;
  double heldPosition_ = 0.0;
  VisualAnchor anchor_;
  bool hasAnchor_ = false;
  bool held_ = false;
};

}  // namespace zel
