// Set recording (capture drained into a recording, finished into a saved
// replay) and the replay operations: start, rewind, take over and replay
// loads.

#include <QDateTime>

#include "ZEL/engine/EngineModel.h"

namespace zel {
namespace {

// The count passed to each drain call; finishSetRecording repeats the call until nothing comes
// back, while drainSetRecording makes one call and leaves the rest for its next run.
constexpr int64_t kDrainLimit = 2048;
constexpr int64_t kFinishingDrain = 3;  // the second drain after the stop
constexpr double kNoDeviceSampleRate = 48000;

// Captured events that replayEventFromCapture turns down are skipped, so the result can be shorter
// than the input, or empty for a batch that was not.
std::vector<SetReplayEvent> convertCaptured(const std::vector<BridgeReplayEvent>& drained) {
  std::vector<SetReplayEvent> events;
  events.reserve(drained.size());
  for (const BridgeReplayEvent& event : drained) {
    if (auto converted = replayEventFromCapture(event)) events.push_back(std::move(*converted));
  }
  return events;
}

}  // namespace

void EngineModel::startSetRecording() {
  using Message = std::optional<QString>;
  if (!running_) {
    publish(replayMessage_, Message(QStringLiteral("audio is not running")),
            &EngineModel::replayMessageChanged);
    return;
  }
  // A paused replay blocks recording too, until takeOverReplay clears both flags. A recording that
  // is still finishing also counts, because it stays set until finishSetRecording resets it.
  if (activeReplayRecording_ || replayPlayer().active || replayPlayer().paused) {
    publish(replayMessage_, Message(QStringLiteral("take over the replay before recording")),
            &EngineModel::replayMessageChanged);
    return;
  }
  // The generation ties the later drains to this capture; a value below 1 means that none was
  // started.
  const int64_t generation = bridge_->startReplayCapture();
  if (generation < 1) {
    publish(replayMessage_, Message(QStringLiteral("could not start set recording")),
            &EngineModel::replayMessageChanged);
    return;
  }
  ActiveSetRecording recording;
  recording.generation = generation;
  // Without a device the rate is 48000, and a reported rate below 1, such as 0, is raised to 1.
  recording.sampleRate = std::max(1.0, device_ ? device_->sampleRate : kNoDeviceSampleRate);
  recording.startedAtMillis = QDateTime::currentMSecsSinceEpoch();
  // The dropped-event counter is read at the start here and again at the end, when
  // finishSetRecording passes the later reading to finish().
  recording.droppedAtStart = bridge_->replayDroppedEvents();
  QString error;
  // A journal that cannot be opened does not stop the recording: the take is then held in memory
  // alone and the message below says so.
  recording.journal =
      SetRecordingJournal::open(recording.startedAtMillis, recording.sampleRate, error);
  activeReplayRecording_ = std::move(recording);
  publish(replayRecording_, true, &EngineModel::replayRecordingChanged);
  publish(replaySaving_, false, &EngineModel::replaySavingChanged);
  publish(replayMessage_,
          Message(error.isEmpty() ? QStringLiteral("recording commands and MIDI")
                                  : QStringLiteral("recording, but only in memory: ") + error),
          &EngineModel::replayMessageChanged);
}

// Needs an active recording, as it dereferences the optional unchecked. Events go into memory
// before the journal, so a failed disk write takes nothing from the running take.
void EngineModel::keepRecorded(const std::vector<SetReplayEvent>& events) {
  ActiveSetRecording& recording = *activeReplayRecording_;
  recording.append(events);
  QString error;
  // Only a failed append gets past this line. The journal is then dropped, so later batches return
  // here at once and the message is published a single time.
  if (!recording.journal || events.empty() || recording.journal->append(events, error)) return;
  recording.journal.reset();  // what reached the disk stays for the next start
  publish(replayMessage_,
          std::optional<QString>(QStringLiteral("recording, but only in memory: ") + error),
          &EngineModel::replayMessageChanged);
}

void EngineModel::stopSetRecording() {
  // A second stop is ignored, since setting stoppingFrames back to 1 would start the countdown
  // again.
  if (!activeReplayRecording_ || activeReplayRecording_->stoppingFrames > 0) return;
  bridge_->stopReplayCapture();
  // Zero means still recording, so the countdown starts at 1. The recording itself stays active,
  // which lets drainSetRecording go on collecting what was captured before the stop.
  activeReplayRecording_->stoppingFrames = 1;
  publish(replaySaving_, true, &EngineModel::replaySavingChanged);
  publish(replayMessage_, std::optional<QString>(QStringLiteral("finishing set…")),
          &EngineModel::replayMessageChanged);
}

void EngineModel::drainSetRecording() {
  if (!activeReplayRecording_) return;
  ActiveSetRecording& recording = *activeReplayRecording_;
  keepRecorded(convertCaptured(bridge_->drainReplayGeneration(recording.generation, kDrainLimit)));
  if (recording.stoppingFrames == 0) return;
  // After a stop the counter is 1: the first drain makes it 2 and the second makes it 3, which
  // equals kFinishingDrain and finishes the set.
  if (++recording.stoppingFrames >= kFinishingDrain) finishSetRecording();
}

// The capture has stopped, so the rings only shrink: everything of the
// generation still in them is taken, rather than saved as lost.
void EngineModel::finishSetRecording() {
  ActiveSetRecording& recording = *activeReplayRecording_;
  for (;;) {
    const std::vector<BridgeReplayEvent> drained =
        bridge_->drainReplayGeneration(recording.generation, kDrainLimit);
    // The raw batch is tested, not the converted one: a batch in which no event converts would
    // otherwise end the loop with events still waiting.
    if (drained.empty()) break;
    keepRecorded(convertCaptured(drained));
  }
  // Finish the take and move the journal out before the reset below, because `recording` refers
  // into the optional that the reset empties.
  const SavedSetReplay replay = recording.finish(bridge_->replayDroppedEvents());
  const std::shared_ptr<SetRecordingJournal> journal = std::move(recording.journal);
  activeReplayRecording_.reset();
  publish(replayRecording_, false, &EngineModel::replayRecordingChanged);
  publish(replaySaving_, false, &EngineModel::replaySavingChanged);
  // The take is shown whether or not it saved: the one before it is not this one.
  publish(savedReplay_, std::optional<SavedSetReplay>(replay), &EngineModel::savedReplayChanged);
  publish(replaySampleRate_, replay.sampleRate, &EngineModel::replaySampleRateChanged);
  QString location;
  QString error;
  if (!replay.save(location, error)) {
    // Its journal, if the disk took it, stays and is saved at the next start.
    publish(replayMessage_,
            std::optional<QString>(QStringLiteral("could not save set replay: ") + error),
            &EngineModel::replayMessageChanged);
    return;
  }
  // The journal is discarded only once the replay is saved; until then it is the copy on disk that
  // recoverSetRecordings can find.
  if (journal) journal->discard();
  const QString message =
      QStringLiteral("saved %1 (%2)")
          .arg(replay.name, replayDurationText(replay.lastFrame(), replay.sampleRate));
  publish(replayMessage_, std::optional<QString>(message), &EngineModel::replayMessageChanged);
}

// Assigns the members directly instead of publishing them, so no change signal tells a view that
// is already showing them.
void EngineModel::recoverSetRecordings() {
  QStringList problems;
  const std::vector<SavedSetReplay> recovered = SetRecordingJournal::recoverLeftovers(problems);
  // The latest saved replay is the fallback; a recovered take replaces it below.
  savedReplay_ = latestSavedSetReplay();
  if (recovered.empty()) {
    if (savedReplay_) replaySampleRate_ = savedReplay_->sampleRate;
    return;
  }
  // The newest take a crash cut short is the one offered, saved or not.
  const SavedSetReplay& newest = recovered.back();
  savedReplay_ = newest;
  replaySampleRate_ = newest.sampleRate;
  QString message =
      QStringLiteral("recovered %1 (%2), cut short when ZEL last stopped")
          .arg(newest.name, replayDurationText(newest.lastFrame(), newest.sampleRate));
  if (!problems.isEmpty()) {
    message += QStringLiteral(" — could not save it: ") + problems.join(QStringLiteral("; "));
  }
  replayMessage_ = message;
}

void EngineModel::startReplay() {
  if (bridge_->nativeSetActive()) {
    publish(replayMessage_,
            std::optional<QString>(
                QStringLiteral("Stop automatic set playback before auditioning a replay.")),
            &EngineModel::replayMessageChanged);
    return;
  }
  // Unlike the refusal above, this one is silent: a set still being recorded or saved, or no
  // replay at all, leaves everything as it was.
  if (replayRecording_ || replaySaving_ || !savedReplay_) return;
  replayPlayer().start(*savedReplay_);
  previousReplayTick_ = clock_();
  publish(replayMessage_, std::optional<QString>(QStringLiteral("replay controls own the mix")),
          &EngineModel::replayMessageChanged);
  publishReplayState();
}

// Also brings back a replay that was paused or taken over: it takes the lock again, which
// takeOverReplay releases, and sets the player active from the start. With no set in the player,
// only the tick and the published state are renewed.
void EngineModel::rewindReplay() {
  SetReplayPlayer& player = replayPlayer();
  if (player.set) {
    bridge_->setReplayLocked(true);
    player.reset();
    player.paused = false;
    player.active = true;
    player.advance(0);
  }
  previousReplayTick_ = clock_();
  publishReplayState();
}

// The set stays in the player, so rewindReplay can pick it up again after the live controls have
// had the mix.
void EngineModel::takeOverReplay() {
  replayPlayer().paused = false;
  replayPlayer().active = false;
  bridge_->setReplayLocked(false);
  publish(replayMessage_,
          std::optional<QString>(QStringLiteral("replay released — live controls have taken over")),
          &EngineModel::replayMessageChanged);
  publishReplayState();
}

// Only an accepted load becomes pending, because a pending load blocks routing changes and
// automatic playback. The callers check the deck before it is used as an index here.
bool EngineModel::queueReplayLoad(bool accepted, int64_t trackId, int64_t deck) {
  if (!accepted) return false;
  setDeckError(deck, std::nullopt);
  pendingLoads_[deck].push_back({trackId, std::nullopt});
  return true;
}

bool EngineModel::replayLoad(const QString& path, int64_t deck) {
  if (!validDeck(deck)) return false;
  // A file load has no library track id, so 0 is queued in its place.
  return queueReplayLoad(bridge_->replayLoadFile(path.toStdString(), deck), 0, deck);
}

bool EngineModel::replayLoad(int64_t trackId, int64_t deck) {
  if (!validDeck(deck)) return false;
  return queueReplayLoad(bridge_->replayLoadTrackId(trackId, deck), trackId, deck);
}

void EngineModel::resetReplayDeck(int64_t deck) {
  if (!validDeck(deck)) return;
  editDeck(deck, [deck](DeckModel& shown) {
    shown.title = QStringLiteral("Deck %1").arg(deck + 1);
    shown.error.reset();
  });
  waveforms_[deck].reset();
  overviewWaveforms_[deck].reset();
  loadedTitles_[deck].reset();
  // Raised rather than reset, so the deck does not return to a number that an earlier waveform
  // had.
  ++waveformGenerations_[deck];
  sourceSampleRates_[deck] = 0;
  pendingLoads_.erase(deck);
}

}  // namespace zel
