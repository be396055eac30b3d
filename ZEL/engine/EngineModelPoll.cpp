// The poll (finished loads, swaps and stem jobs, then recording, replay, the
// automatic set and video) and the 0.1 s refresh of the published device,
// diagnostics, Link counts, decks, effects and MIDI ports.

#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "ZEL/engine/EngineModel.h"

namespace zel {
namespace {

constexpr int64_t kBytesPerMegabyte = 1024 * 1024;
constexpr double kDiagnosticsSeconds = 1.0;
// Readings are compared with the last published value, not the last reading, so slow drift still
// shows in the end. From 33.330, a reading of 33.335 is held back and 33.345 is published.
constexpr double kPlatterTolerance = 0.01;
constexpr double kWorstMillisTolerance = 0.005;
constexpr double kFxValueTolerance = 0.0005;
// A deck's message says what just went wrong with a load or a press: long
// enough to be read on a glance back from the other deck, and gone before
// it reads as a fault of the track that plays on.
constexpr double kDeckErrorSeconds = 10;
const char* const kUndecodable = "Unable to decode this track.";
// Compared with the error text of a stem result, so a job that ends with exactly this word shows
// no message on the deck.
const char* const kCancelledStems = "cancelled";

// The device fields a card or chip shows; a pending routing flag, latency or
// delay changing alone does not republish.
bool sameShownDevice(const BridgeDeviceInfo& a, const BridgeDeviceInfo& b) {
  return a.sampleRate == b.sampleRate && a.outputChannels == b.outputChannels &&
         a.inputChannels == b.inputChannels && a.duplex == b.duplex &&
         a.framesPerBuffer == b.framesPerBuffer && a.routeName == b.routeName &&
         a.routeUID == b.routeUID && a.showOutputEnabled == b.showOutputEnabled &&
         a.paOutputPair == b.paOutputPair && a.boothOutputPair == b.boothOutputPair;
}

QString fileTitle(const std::string& path) {
  return QFileInfo(QString::fromStdString(path)).completeBaseName();
}

// Copies what the card shows of one snapshot deck.
void copySnapshotDeck(const BridgeDeck& from, DeckModel& to) {
  // The title and the message are left alone, as the snapshot has neither, and the stem switch,
  // gains, progress and shown tempo are filled in by refreshDecks.
  to.state = DeckModel::stateFromSnapshot(from.state);
  to.bpm = from.bpm;
  to.userRate = from.userRate;
  to.hasBeatgrid = from.hasBeatgrid;
  to.looping = from.looping;
  to.loopAdjustIn = from.loopAdjustIn;
  to.loopAdjustOut = from.loopAdjustOut;
  to.slipEnabled = from.slipEnabled;
  to.slipActive = from.slipActive;
  to.reverse = from.reverse;
  to.slipReverse = from.slipReverse;
  to.keyShift = from.keyShift;
  to.keylock = from.keylock;
  to.keySync = from.keySync;
  to.hasKey = from.hasKey;
  to.syncEnabled = from.syncEnabled;
  to.isSyncMaster = from.isSyncMaster;
  to.stemsAvailable = from.stemsAvailable;
}

std::optional<double> masterBeatPosition(const BridgeSnapshot& snapshot) {
  for (const BridgeDeck& deck : snapshot.decks) {
    // A sync master without a beatgrid is passed over, so the result can be empty although a
    // master exists.
    if (deck.isSyncMaster && deck.hasBeatgrid) return deck.beatPosition;
  }
  return std::nullopt;
}

}  // namespace

// Load results are applied before swaps, so a title and waveform set by a load in this poll take
// part in a swap reported by the same poll.
void EngineModel::poll() {
  lastControlPoll_ = clock_();
  for (const BridgeLoadResult& result : bridge_->poll()) applyLoadResult(result);
  applyDeckSwaps(bridge_->takeAppliedDeckSwaps());
  for (const BridgeStemResult& result : bridge_->pollStems()) applyStemResult(result);
  advanceRecordingAndReplay();
  timeline().refreshNativeRun();
  videoOutput().apply(bridge_->takeVideoIntents());
}

// Removes one pending entry for each result, so the deck stops counting as loading once all
// results are in. With tracks 5 and 9 waiting, a result for 9 takes 9, while a result for 7 or
// without an id takes 5, the oldest.
std::optional<EngineModel::PendingLoad> EngineModel::takePendingLoad(int64_t deck,
                                                                     int64_t trackId) {
  const auto found = pendingLoads_.find(deck);
  if (found == pendingLoads_.end() || found->second.empty()) return std::nullopt;
  std::vector<PendingLoad>& loads = found->second;
  auto match = loads.begin();
  if (trackId != 0) {
    match = std::find_if(loads.begin(), loads.end(),
                         [trackId](const PendingLoad& load) { return load.trackId == trackId; });
    if (match == loads.end()) match = loads.begin();
  }
  // Copied out before the erase, which ends the life of the element. The deck's list may stay
  // behind empty, so a check for pending loads has to test for emptiness and not only for the key.
  PendingLoad taken = *match;
  loads.erase(match);
  return taken;
}

void EngineModel::applyLoadResult(const BridgeLoadResult& result) {
  const int64_t deck = result.deck;
  if (!validDeck(deck)) return;
  // Taken before the outcome is looked at, because a failed load uses up its entry too.
  const std::optional<PendingLoad> taken = takePendingLoad(deck, result.trackId);
  if (!result.ok) {
    const QString reason = result.error.empty() ? QString::fromUtf8(kUndecodable)
                                                : QString::fromStdString(result.error);
    // Which file: a deck's title still names the track it had before.
    const QString file = QFileInfo(QString::fromStdString(result.path)).fileName();
    // A file name goes in front when there is one, as in "song.mp3: Unable to decode this track."
    const QString error = file.isEmpty() ? reason : file + QStringLiteral(": ") + reason;
    const auto pending = pendingLoads_.find(deck);
    // While another load waits, the title already names that one and must stay. After the last one
    // it goes back to the track that last loaded, or to the deck's initial title if none has.
    const bool lastPending = pending == pendingLoads_.end() || pending->second.empty();
    editDeck(deck, [&](DeckModel& shown) {
      if (lastPending)
        shown.title = loadedTitles_[size_t(deck)].value_or(DeckModel::initial(deck).title);
      shown.error = error;
    });
    if (showingLibrary_) publish(browseLoadStatus_, {error}, &EngineModel::browseLoadStatusChanged);
    return;
  }
  // A load from a file or by bare id has no title in its entry. The file name without its last
  // suffix stands in then, so "a.b.mp3" becomes "a.b".
  const bool titled = taken && taken->title && !taken->title->isEmpty();
  const QString title = titled ? *taken->title : fileTitle(result.path);
  editDeck(deck, [&](DeckModel& shown) {
    shown.title = title;
    shown.error.reset();
  });
  // Kept apart from the shown title, which the next queued load overwrites, so that a failure can
  // bring it back.
  loadedTitles_[size_t(deck)] = title;
  waveforms_[size_t(deck)] = bridge_->waveformForDeck(deck);
  overviewWaveforms_[size_t(deck)] = bridge_->overviewWaveformForDeck(deck);
  ++waveformGenerations_[size_t(deck)];
  sourceSampleRates_[size_t(deck)] = result.sampleRate;
  // Only a load that worked closes the library. A failed one leaves it open with the reason shown.
  if (showingLibrary_) {
    publish(browseLoadStatus_, std::optional<QString>(), &EngineModel::browseLoadStatusChanged);
    setShowingLibrary(false);
  }
}

// Swaps are applied in the order given, each on the result of the one before. With titles A, B, C,
// the pairs 0-1 and 1-2 give B, A, C and then B, C, A.
void EngineModel::applyDeckSwaps(const std::vector<std::vector<int64_t>>& swaps) {
  const auto inside = [](int64_t index, size_t size) { return index >= 0 && size_t(index) < size; };
  for (const std::vector<int64_t>& pair : swaps) {
    if (pair.size() != 2 || pair[0] == pair[1]) continue;
    const int64_t a = pair[0];
    const int64_t b = pair[1];
    if (validDeck(a) && validDeck(b)) {
      std::vector<DeckModel> copy = decks_;
      // The snapshot copy brings no title, so it has to be exchanged here.
      std::swap(copy[size_t(a)].title, copy[size_t(b)].title);
      publish(decks_, copy, &EngineModel::decksChanged);
    }
    // Only the length of waveforms_ is tested, so the other per-deck lists indexed below must be
    // at least as long.
    if (inside(a, waveforms_.size()) && inside(b, waveforms_.size())) {
      std::swap(waveforms_[size_t(a)], waveforms_[size_t(b)]);
      std::swap(overviewWaveforms_[size_t(a)], overviewWaveforms_[size_t(b)]);
      std::swap(sourceSampleRates_[size_t(a)], sourceSampleRates_[size_t(b)]);
      std::swap(loadedTitles_[size_t(a)], loadedTitles_[size_t(b)]);
      ++waveformGenerations_[size_t(a)];
      ++waveformGenerations_[size_t(b)];
    }
  }
}

void EngineModel::applyStemResult(const BridgeStemResult& result) {
  const int64_t deck = result.deck;
  if (!validDeck(deck)) return;
  // A result counts as failed only when it has an error text other than the cancelled one. The
  // progress is cleared in either case.
  const bool failed = !result.ok && !result.error.empty() && result.error != kCancelledStems;
  editDeck(deck, [&](DeckModel& shown) {
    shown.stemProgress = -1;
    if (failed) shown.error = QStringLiteral("Stems: ") + QString::fromStdString(result.error);
  });
}

void EngineModel::refreshPublishedState() {
  refreshDevice();
  publish(residentMegabytes_, bridge_->residentBytes() / kBytesPerMegabyte,
          &EngineModel::residentMegabytesChanged);
  publish(midiFocusDeck_, bridge_->midiFocusDeck(), &EngineModel::midiFocusDeckChanged);
  const double rpm = bridge_->platterRpm();
  // Written as a negated comparison so that a reading that is not a number counts as a change.
  if (!(std::fabs(rpm - platterRpm_) <= kPlatterTolerance)) {
    platterRpm_ = rpm;
    emit platterRpmChanged();
  }
  // Has to come before refreshDecks, which labels the decks from hidPlayers_.
  refreshHidPlayers();
  refreshDiagnostics();
  if (linkPort_ > 0) refreshLinkCounts();
  refreshDecks();
  refreshEffects();
  refreshMidiPorts();
  if (monitoringMidi_) {
    // The drain refreshes the learn state itself, so it is done once in either branch.
    drainMidiLog();
  } else {
    refreshMidiLearnState();
  }
}

void EngineModel::refreshDevice() {
  const BridgeDeviceInfo fresh = bridge_->deviceInfo();
  if (!device_ || !sameShownDevice(*device_, fresh)) {
    device_ = fresh;
    emit deviceChanged();
  }
  // Gets the fresh reading on every refresh, because device_ stays as it was when only a field
  // outside sameShownDevice has changed, such as a pending routing flag.
  applyShowRouting(fresh);
}

void EngineModel::refreshDiagnostics() {
  const double now = clock_();
  if (now - lastDiagnosticsTick_ < kDiagnosticsSeconds) return;
  lastDiagnosticsTick_ = now;
  const double worst = bridge_->recentWorstMillis();
  if (!(std::fabs(worst - recentWorstMillis_) < kWorstMillisTolerance)) {
    recentWorstMillis_ = worst;
    emit recentWorstMillisChanged();
  }
}

// Edits a copy while decks_ still holds the previous refresh, which is how a start of play or a
// stem switch is noticed. The decks are published once, when all of them are done.
void EngineModel::refreshDecks() {
  std::vector<DeckModel> copy = decks_;
  const std::optional<double> masterPhase = masterBeatPosition(snapshot_);
  const double now = clock_();
  for (size_t index = 0; index < copy.size(); ++index) {
    const int64_t deck = int64_t(index);
    // A deck past the snapshot's range is filled from a default one instead of reading beyond the
    // array.
    const BridgeDeck from = index < kDecks ? snapshot_.decks[index] : BridgeDeck{};
    DeckModel& to = copy[index];
    copySnapshotDeck(from, to);
    // A deck that starts playing answers what its message complained of.
    const bool started =
        to.state == DeckModel::State::Playing && decks_[index].state != DeckModel::State::Playing;
    // A message set at 100 s is cleared by the first refresh at or after 110 s, or earlier if the
    // deck goes from another state to playing.
    if (started || (index < kDecks && now - errorSince_[index] >= kDeckErrorSeconds)) {
      to.error.reset();
    }
    const bool stemsSwitchedOn = from.stemsEnabled && !from.stemsAvailable;
    // Separation is asked for only on the refresh that first sees the switch on, since decks_
    // holds the earlier state. If it is refused, the deck's message stays.
    if (stemsSwitchedOn && !decks_[index].stemsEnabled && bridge_->separateStemsOnDeck(deck)) {
      to.error.reset();
    }
    to.stemsEnabled = from.stemsEnabled;
    to.stemQuality = from.stemQuality;
    std::copy(std::begin(from.stemGains), std::end(from.stemGains), to.stemGains.begin());
    to.stemProgress = bridge_->stemProgressForDeck(deck);
    const DeckTempo tempo = deckTempo(from, snapshot_.sessionBpm, masterPhase);
    to.displayBpm = tempo.displayBpm;
    to.syncFlamming = tempo.syncFlamming;
    // The copy still carries the labels of the last refresh, and those below are appended, so
    // without this the list would grow each time.
    to.midiPlayers.clear();
  }
  const auto label = [&copy](int64_t deck, const std::string& text) {
    // A player assigned to no deck in the list is skipped.
    if (deck >= 0 && size_t(deck) < copy.size())
      copy[size_t(deck)].midiPlayers << QString::fromStdString(text);
  };
  for (const BridgeMidiPlayer& player : bridge_->midiPlayers()) label(player.deck, player.label);
  for (const BridgeHidPlayer& player : hidPlayers_) {
    if (player.controlsActive) label(player.deck, player.label);
  }
  publish(decks_, copy, &EngineModel::decksChanged);
}

void EngineModel::refreshEffects() {
  const auto publishNear = [this](double& field, double value, void (EngineModel::*changed)()) {
    // The field moves only when it is published, so small steps add up. From 0.5, a value of
    // 0.5004 is ignored and 0.5006 is taken.
    if (std::fabs(value - field) <= kFxValueTolerance) return;
    field = value;
    emit(this->*changed)();
  };
  publish(quantise_, snapshot_.quantise, &EngineModel::quantiseChanged);
  publish(fxTarget_, int64_t(snapshot_.fxTarget), &EngineModel::fxTargetChanged);
  publish(fxSelectedTarget_, int64_t(snapshot_.fxSelectedTarget),
          &EngineModel::fxSelectedTargetChanged);
  publish(fxStateAvailable_, snapshot_.fxStateAvailable, &EngineModel::fxStateAvailableChanged);
  // Clamped before the cast, so a number outside the enum becomes its nearest end, as -1 becomes
  // 0.
  const auto type = BridgeFxType(std::clamp<int32_t>(snapshot_.fxType, 0, BridgeFxTypeMobiusTri));
  publish(fxType_, type, &EngineModel::fxTypeChanged);
  publish(fxSend_, snapshot_.fxSend, &EngineModel::fxSendChanged);
  publishNear(fxMix_, snapshot_.fxMix, &EngineModel::fxMixChanged);
  publishNear(fxParam_, snapshot_.fxParam, &EngineModel::fxParamChanged);
  publishNear(fxResonance_, snapshot_.fxResonance, &EngineModel::fxResonanceChanged);
  publish(beatJumpBeats_, publishedBeatJump(snapshot_.beatJumpBeats),
          &EngineModel::beatJumpBeatsChanged);
}

// The message counts change all the time; they are shown only while the
// monitor is open.
void EngineModel::refreshMidiPorts() {
  std::vector<BridgeMidiPort> ports = bridge_->midiPorts();
  // Comes before the early return below, so devices are bound and dropped whether or not the list
  // is published.
  followMidiPorts(ports);
  publish(midiStatus_, bridge_->midiStatus(), &EngineModel::midiStatusChanged);
  if (!monitoringMidi_ && ports.size() == midiPorts_.size()) return;
  publish(midiPorts_, ports, &EngineModel::midiPortsChanged);
}

// Mirrors the replay player into the published fields. Fast forwarding means a rate above 1, so
// normal speed does not count, and with no set loaded the last sample rate stays.
void EngineModel::publishReplayState() {
  const SetReplayPlayer& player = replayPlayer();
  publish(replayActive_, player.active, &EngineModel::replayActiveChanged);
  publish(replayPaused_, player.paused, &EngineModel::replayPausedChanged);
  publish(replayFastForwarding_, player.rate > 1, &EngineModel::replayFastForwardingChanged);
  publish(replayPositionFrames_, player.positionFrames, &EngineModel::replayPositionFramesChanged);
  // Also when either rate is not a number.
  if (player.set && !(replaySampleRate_ == player.set->sampleRate)) {
    replaySampleRate_ = player.set->sampleRate;
    emit replaySampleRateChanged();
  }
}

}  // namespace zel
