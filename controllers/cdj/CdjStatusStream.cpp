/*
 * Writes a deck's status report to a player every 8 ms while active, however unevenly new state
 * arrives. deriveCdjStatus turns engine snapshots into a publication with a smoothed playhead and
 * its rates; publish stores one and starts the timer; each tick copies it, moves it forward with
 * extrapolateCdjStatus and writes the built report. The stored state, timer id and cadence
 * counters are shared between publisher and timer under mutex_. Times given to publish must come
 * from the same clock as queue_.now(), since tick subtracts one from the other.
 */
#include "controllers/cdj/CdjStatusStream.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/Log.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

constexpr auto kTickPeriod = 8ms;
constexpr auto kTickLeeway = 100us;
// With no new publication for longer than this, the extrapolated playhead stands still.
constexpr double kMaxExtrapolationSeconds = 1.0;
constexpr double kWindowSeconds = 1.0;
constexpr double kMaxSmoothStepSeconds = 0.05;
// Further off than this, the playhead jumped (a seek, a beat jump).
constexpr double kSnapSeconds = 0.03;
constexpr double kCorrectionShare = 0.02;
constexpr double kMaxCorrectionSeconds = 0.00025;

double seconds(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

void smoothPlayhead(const DeckSnapshot& d, const CdjTrackFacts& track, double direction,
                    double now, CdjSmoothing& s) {
  if (!s.valid || track.trackId != s.lastTrackId || !(s.lastSmoothTime > 0.0)) {
    s.smoothedFrames = d.playhead;
    return;
  }
  const double sr = track.sampleRate;
  const double dt = std::clamp(now - s.lastSmoothTime, 0.0, kMaxSmoothStepSeconds);
  const double predicted = s.smoothedFrames + dt * sr * d.rate * direction;
  // The engine playhead has not moved since the last call, so the prediction carries on instead of
  // being pulled back.
  if (d.playhead == s.lastRawFrames) {
    s.smoothedFrames = predicted;
  } else if (d.looping && !d.reverse && !d.slipReverse && d.playhead < s.lastRawFrames) {
    // A backward step while looping forwards is taken as the wrap to the loop start and followed
    // at once, even when shorter than kSnapSeconds.
    s.smoothedFrames = d.playhead;
  } else if (std::fabs(d.playhead - predicted) > kSnapSeconds * sr) {
    s.smoothedFrames = d.playhead;
  } else {
    // At 44100 Hz an error of 441 frames (10 ms) is corrected by 2 %, 8.8 frames; one of 882 would
    // get 17.6 and is held to 11.
    const double limit = kMaxCorrectionSeconds * sr;
    s.smoothedFrames =
        predicted + std::clamp(kCorrectionShare * (d.playhead - predicted), -limit, limit);
  }
  if (d.lengthFrames > 0) {
    s.smoothedFrames = std::clamp(s.smoothedFrames, 0.0, static_cast<double>(d.lengthFrames));
  }
}

void copyFlags(const EngineSnapshot& e, const DeckSnapshot& d, CdjDeckStatus& s) {
  s.loaded = d.state != 0;
  s.playing = d.state == 2;
  s.cuePreviewing = d.cuePreviewing;
  s.keylock = d.keylock;
  s.syncEnabled = d.syncEnabled;
  s.isSyncMaster = d.isSyncMaster;
  s.slipEnabled = d.slipEnabled;
  s.reverse = d.reverse;
  s.looping = d.looping;
  s.hotCueMask = d.hotCueMask;
  s.quantise = e.quantise;
  s.beatJumpBeats = e.beatJumpBeats;
  s.slipPosition = d.slipSeconds;
}

void deriveTimes(const DeckSnapshot& d, const CdjTrackFacts& track, double now,
                 CdjSmoothing& smoothing, CdjStatusPublication& p) {
  const double sr = track.sampleRate;
  const bool moving = (d.state == 2 || d.cuePreviewing) && !d.jogging;
  const double direction = d.reverse || d.slipReverse ? -1.0 : 1.0;
  if (moving) {
    p.positionRate = direction * d.rate;
    // While slip is active its position runs forwards even when the deck plays in reverse.
    p.slipRate = d.slipActive ? std::fabs(d.rate) : p.positionRate;
    smoothPlayhead(d, track, direction, now, smoothing);
  } else {
    smoothing.smoothedFrames = d.playhead;
  }
  // Set after smoothPlayhead, which compares against the previous values, and also at standstill,
  // so that motion resumes from the current playhead.
  smoothing.lastRawFrames = d.playhead;
  smoothing.lastSmoothTime = now;
  smoothing.lastTrackId = track.trackId;
  smoothing.valid = true;
  p.status.position = smoothing.smoothedFrames / sr;
  p.status.duration = static_cast<double>(d.lengthFrames) / sr;
  if (d.mainCue >= 0.0 && d.bpm > 0.0f) {
    // mainCue is in frames. At 120 BPM a cue 2 s ahead is 4 beats; one already passed comes out
    // negative.
    p.status.cueBeats = d.bpm * (d.mainCue / sr - smoothing.smoothedFrames / sr) / 60.0;
    p.status.hasCueBeats = true;
  }
}

// A position outside the loop comes back in by the loop's length.
double wrapIntoLoop(double position, double in, double out) {
  // The length must be above 0, which the caller checks. In a loop from 10 to 14 s, 15 becomes 11
  // and 9 becomes 13; 6 is a whole length back and gives 10, not 14.
  const double length = out - in;
  if (position >= out) return in + std::fmod(position - in, length);
  if (position < in) {
    const double back = std::fmod(in - position, length);
    return back == 0.0 ? in : out - back;
  }
  return position;
}

}  // namespace

double cdjBaseBpm(const DeckSnapshot& deck, double trackBpm) {
  if (deck.bpm > 0.0f) return deck.bpm;
  return trackBpm > 0.0 ? trackBpm : 0.0;
}

CdjStatusPublication deriveCdjStatus(const EngineSnapshot& engine, const DeckSnapshot& deck,
                                     const CdjTrackFacts& track, double now,
                                     CdjSmoothing& smoothing) {
  CdjStatusPublication p;
  copyFlags(engine, deck, p.status);
  if (track.sampleRate > 0.0) {
    deriveTimes(deck, track, now, smoothing, p);
  } else {
    // Without a sample rate frames cannot become seconds; the next call with one starts from the
    // raw playhead.
    smoothing.valid = false;
  }
  const double base = cdjBaseBpm(deck, track.bpm);
  p.status.tempo = deck.userRate;
  // A synced follower with a beatgrid shows the session BPM; otherwise it is base times user rate,
  // 120 at 1.05 giving 126.
  if (deck.syncEnabled && !deck.isSyncMaster && engine.sessionBpm > 0.0f && deck.hasBeatgrid) {
    p.status.bpm = engine.sessionBpm;
  } else {
    p.status.bpm = base > 0.0 ? base * deck.userRate : 0.0;
  }
  if (deck.bpm > 0.0f && deck.loopInSeconds >= 0.0f && deck.loopOutSeconds > deck.loopInSeconds) {
    p.status.loopBeats =
        deck.bpm * (static_cast<double>(deck.loopOutSeconds) - deck.loopInSeconds) / 60.0;
  }
  p.loopIn = deck.loopInSeconds;
  p.loopOut = deck.loopOutSeconds;
  return p;
}

CdjDeckStatus extrapolateCdjStatus(const CdjStatusPublication& stored, double elapsed) {
  const double e = std::clamp(elapsed, 0.0, kMaxExtrapolationSeconds);
  CdjDeckStatus s = stored.status;
  s.position += stored.positionRate * e;
  if (s.looping && stored.loopIn >= 0.0 && stored.loopOut > stored.loopIn) {
    s.position = wrapIntoLoop(s.position, stored.loopIn, stored.loopOut);
  }
  if (s.duration > 0.0) {
    s.position = std::clamp(s.position, 0.0, s.duration);
    // A negative slip position means none and must not be advanced; the clamp at 0 keeps a real
    // one from turning negative when it runs backwards.
    if (s.slipPosition >= 0.0) {
      s.slipPosition = std::clamp(s.slipPosition + stored.slipRate * e, 0.0, s.duration);
    }
  } else if (s.slipPosition >= 0.0) {
    s.slipPosition += stored.slipRate * e;
  }
  return s;
}

CdjStatusStream::CdjStatusStream(platform::SerialQueue& queue,
                                 std::shared_ptr<platform::HidDevice> device,
                                 std::shared_ptr<std::atomic<int32_t>> lastWriteResult,
                                 std::string name)
    : queue_(queue),
      device_(std::move(device)),
      lastWriteResult_(std::move(lastWriteResult)),
      name_(std::move(name)) {}

CdjStatusStream::~CdjStatusStream() {
  stop();
}

void CdjStatusStream::publish(CdjHidModel model, const CdjStatusPublication& publication,
                              bool active, double now) {
  Window closed;
  bool windowClosed = false;
  {
    std::lock_guard lock(mutex_);
    stored_ = publication;
    model_ = model;
    publishedAt_ = now;
    hasStatus_ = true;
    active_ = active;
    ++window_.publishes;
    if (!(windowStart_ > 0.0)) {
      windowStart_ = now;
    } else if (now - windowStart_ >= kWindowSeconds) {
      closed = window_;
      windowClosed = true;
      windowStart_ = now;
      window_ = {};
    }
  }
  armTimer();
  if (windowClosed) {
    logInfo("CDJ HID status cadence %s: %llu state publishes, %llu fixed 125 Hz writes, worst "
            "gap %.2f ms",
            name_.c_str(), static_cast<unsigned long long>(closed.publishes),
            static_cast<unsigned long long>(closed.fixedWrites), closed.worstGapMs);
  }
}

void CdjStatusStream::armTimer() {
  {
    std::lock_guard lock(mutex_);
    if (timer_ != 0) return;
  }
  // A weak pointer, so the timer does not keep the stream alive. The stream needs a shared_ptr
  // owner: without one, lock fails and tick never runs.
  std::weak_ptr<CdjStatusStream> weak = weak_from_this();
  const auto id = queue_.addTimer(queue_.now() + kTickPeriod, kTickPeriod, kTickLeeway, [weak] {
    if (auto stream = weak.lock()) stream->tick();
  });
  std::lock_guard lock(mutex_);
  timer_ = id;
}

void CdjStatusStream::pause() {
  std::lock_guard lock(mutex_);
  // The timer goes on running; ticks return without writing until a publish with active set.
  active_ = false;
}

void CdjStatusStream::stop() {
  platform::SerialQueue::TimerId id = 0;
  {
    std::lock_guard lock(mutex_);
    hasStatus_ = false;
    // Taking the id under the lock makes a second stop, such as the destructor's, find 0 and do
    // nothing. The cancel runs unlocked, since tick takes the same mutex.
    std::swap(id, timer_);
  }
  if (id != 0) queue_.cancelTimer(id);
}

bool CdjStatusStream::timerArmed() const {
  std::lock_guard lock(mutex_);
  return timer_ != 0;
}

void CdjStatusStream::tick() {
  CdjStatusPublication stored;
  CdjHidModel model = kCdjUnknown;
  double publishedAt = 0.0;
  {
    // Copying lets the device write run unlocked, so a slow write does not hold up publish.
    std::lock_guard lock(mutex_);
    if (!hasStatus_ || !active_) return;
    stored = stored_;
    model = model_;
    publishedAt = publishedAt_;
  }
  const double now = seconds(queue_.now());
  const CdjReport report = buildCdjStatusReport(model, extrapolateCdjStatus(stored, now - publishedAt));
  const platform::HidStatus code = device_->write(report.data(), cdjReportLength(model));
  // Logs the change from 0 to a failure, not each failed write in a row.
  if (lastWriteResult_->exchange(code) == 0 && code != 0) {
    logError("CDJ HID write to %s failed: 0x%x", name_.c_str(), static_cast<unsigned>(code));
  }
  std::lock_guard lock(mutex_);
  ++window_.fixedWrites;
  if (lastFixedWrite_ > 0.0) {
    // lastFixedWrite_ outlives the window, so a gap across two windows counts in the later one,
    // and a pause shows up as a gap.
    window_.worstGapMs = std::max(window_.worstGapMs, (now - lastFixedWrite_) * 1000.0);
  }
  lastFixedWrite_ = now;
}

}  // namespace zel
