// The frame loop: one step per display refresh while audio runs, the 1/30 s
// browse pulse beside it, and the per-frame observers.

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/engine/EngineModelFrameProxy.h"

namespace zel {
namespace {

constexpr double kFallbackDisplayRate = 60.0;
constexpr double kSlowRefreshSeconds = 0.1;
constexpr double kPulsePollSeconds = 1.0 / 45.0;
constexpr int kBrowsePulseMs = 33;  // 1/30 s
const char* const kSessionName = "ZEL";

// The floor of 1 keeps the rate usable as a divisor when the frame timer's interval is worked out.
double mainScreenRate() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return kFallbackDisplayRate;
  return std::max(1.0, screen->refreshRate());
}

}  // namespace

// Counts the frames between two hardware updates, to keep them near 60 a second: 120 Hz gives 2,
// 144 Hz rounds 2.4 to 2. The floor of 1 matters for slow displays, as 24 Hz would round to 0.
int64_t hardwareFeedbackDivisorFor(double displayRate) {
  return std::max<int64_t>(1, std::llround(displayRate / 60.0));
}

// The screen's rate is read only when the proxy is made, so a changed rate takes effect after a
// stop and a new start. A frame counter of 0 makes the first running frame send feedback.
void EngineModel::startDisplayLink() {
  if (!frameProxy_) {
    const double rate = mainScreenRate();
    hardwareFeedbackDivisor_ = hardwareFeedbackDivisorFor(rate);
    hardwareFeedbackFrame_ = 0;
    frameProxy_ = std::make_unique<EngineModelFrameProxy>(*this, rate);
  }
  startBrowsePulse();
}

void EngineModel::stopDisplayLink() {
  browsePulse_.reset();
  frameProxy_.reset();
}

void EngineModel::startBrowsePulse() {
  if (browsePulse_) return;
  browsePulse_ = std::make_unique<QTimer>();
  browsePulse_->setInterval(kBrowsePulseMs);
  connect(browsePulse_.get(), &QTimer::timeout, this, &EngineModel::browsePulse);
  browsePulse_->start();
}

// A blanked deck still gets an entry, an empty one, so positions in the list keep matching the
// decks.
std::vector<std::string> EngineModel::deckTitles(bool blankPendingLoads) const {
  std::vector<std::string> titles;
  for (const DeckModel& deck : decks_) {
    const auto pending = pendingLoads_.find(deck.id);
    const bool loading = pending != pendingLoads_.end() && !pending->second.empty();
    titles.push_back(blankPendingLoads && loading ? std::string() : deck.title.toStdString());
  }
  return titles;
}

void EngineModel::sendLinkTick() {
  bridge_->linkTick(visibleDecks_, kSessionName, deckTitles(false));
}

// Reads into a fresh snapshot first, so a failed read leaves the last good one in place.
bool EngineModel::readSnapshot() {
  BridgeSnapshot fresh{};
  if (!bridge_->readInto(&fresh)) return false;
  snapshot_ = fresh;
  return true;
}

void EngineModel::frameTick() {
  if (!bridge_->isRunning()) {
    // Only the first frame after audio stops goes on from here: it publishes the change and sends
    // one last link tick.
    if (!running_) return;
    publish(running_, false, &EngineModel::runningChanged);
    publish(fxStateAvailable_, false, &EngineModel::fxStateAvailableChanged);
    if (linkPort_ > 0) sendLinkTick();
    return;
  }
  if (bridge_->audioLost()) {
    noticeAudioLoss();
    return;
  }
  publish(running_, true, &EngineModel::runningChanged);
  handleBrowseEvents();
  publishCdjBrowse();
  if (linkPort_ > 0) {
    handleLinkBrowseActions();
    publishLinkBrowse();
  }
  readSnapshot();
  // With a divisor of 2 the counter is set to 2 and drops to 1, then to 0, so every second frame
  // sends.
  if (hardwareFeedbackFrame_ == 0) {
    bridge_->sendMidiFeedbackWithDeckTitles(deckTitles(true));
    hardwareFeedbackFrame_ = hardwareFeedbackDivisor_;
  }
  --hardwareFeedbackFrame_;
  poll();
  // Walks a copy, because an observer may add or remove observers while it is called. The object
  // check skips one destroyed earlier in the same round.
  const std::vector<WeakObserver> current = observers_;
  for (const WeakObserver& entry : current) {
    if (entry.object) entry.value->frameDidAdvance();
  }
  if (linkPort_ > 0) {
    bridge_->setDeckSecondsAcross(
        std::vector<double>(deckSecondsAcross_.begin(), deckSecondsAcross_.end()));
    sendLinkTick();
  }
  const double now = clock_();
  if (now - lastSlowTick_ >= kSlowRefreshSeconds) {
    lastSlowTick_ = now;
    refreshPublishedState();
    publishReplayState();
  }
}

void EngineModel::browsePulse() {
  handleBrowseEvents();
  publishCdjBrowse();
  if (linkPort_ > 0) {
    handleLinkBrowseActions();
    publishLinkBrowse();
  }
  // Lets the pulse do the polling when the frame loop has not done so lately, but only while audio
  // runs and the library or a native set needs it.
  const bool wantsPoll = bridge_->isRunning() && (showingLibrary_ || bridge_->nativeSetActive() ||
                                                  bridge_->nativeSetHasVideo());
  if (wantsPoll && clock_() - lastControlPoll_ >= kPulsePollSeconds) {
    readSnapshot();
    poll();
    return;
  }
  advanceRecordingAndReplay();
}

void EngineModel::advanceRecordingAndReplay() {
  drainSetRecording();
  const double now = clock_();
  // The player advances by the time really passed since the last call, so uneven calls do not
  // change its speed.
  replayPlayer().tick(now - previousReplayTick_);
  previousReplayTick_ = now;
}

void EngineModel::addObserver(FrameObserver* observer) {
  // Dead entries go first: a new observer may sit at the address of a destroyed one and would be
  // taken for known.
  std::erase_if(observers_, [](const WeakObserver& entry) { return entry.object.isNull(); });
  const bool known =
      std::any_of(observers_.begin(), observers_.end(),
                  [observer](const WeakObserver& entry) { return entry.value == observer; });
  if (known) return;
  // An observer must also be a QObject. Otherwise the cast gives null, and the entry counts as
  // dead.
  observers_.push_back({dynamic_cast<QObject*>(observer), observer});
}

void EngineModel::removeObserver(FrameObserver* observer) {
  std::erase_if(observers_, [observer](const WeakObserver& entry) {
    return entry.object.isNull() || entry.value == observer;
  });
}

}  // namespace zel
