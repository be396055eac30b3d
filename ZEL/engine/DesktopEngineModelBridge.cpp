// Forwards to EngineBridge.

#include "ZEL/engine/DesktopEngineModelBridge.h"

namespace zel {

// The bridge is created here and owned by this object alone, so the methods below use bridge_
// without testing it. It exists before start() and after stop(), and calls made at those times
// still reach it.
DesktopEngineModelBridge::DesktopEngineModelBridge(EngineBridgeBackends backends)
    : bridge_(std::make_unique<EngineBridge>(std::move(backends))) {}

bool DesktopEngineModelBridge::isRunning() const {
  return bridge_->isRunning();
}
// Not const, unlike isRunning, so it cannot be asked through a const reference.
bool DesktopEngineModelBridge::audioLost() {
  return bridge_->audioLost();
}
bool DesktopEngineModelBridge::start() {
  return bridge_->start();
}
void DesktopEngineModelBridge::stop() {
  bridge_->stop();
}
// Read from the bridge at each call. This layer keeps no copy, so the text is the one that holds
// at that moment, not the one from an earlier failure.
std::string DesktopEngineModelBridge::lastError() const {
  return bridge_->lastError();
}
BridgeDeviceInfo DesktopEngineModelBridge::deviceInfo() const {
  return bridge_->deviceInfo();
}

// Writes into storage the caller owns. The pointer goes on as given, and the bool comes back apart
// from the snapshot's contents.
bool DesktopEngineModelBridge::readInto(BridgeSnapshot* snapshot) const {
  return bridge_->readInto(snapshot);
}

int64_t DesktopEngineModelBridge::residentBytes() const {
  return bridge_->residentBytes();
}
double DesktopEngineModelBridge::recentWorstMillis() const {
  return bridge_->recentWorstMillis();
}
double DesktopEngineModelBridge::platterRpm() const {
  return bridge_->platterRpm();
}
int64_t DesktopEngineModelBridge::midiFocusDeck() const {
  return bridge_->midiFocusDeck();
}

// The results go straight to the caller. Nothing is held back in this layer, so results the caller
// ignores cannot be fetched here again.
std::vector<BridgeLoadResult> DesktopEngineModelBridge::poll() {
  return bridge_->poll();
}
std::vector<BridgeVideoIntent> DesktopEngineModelBridge::takeVideoIntents() {
  return bridge_->takeVideoIntents();
}
void DesktopEngineModelBridge::sendMidiFeedbackWithDeckTitles(
    const std::vector<std::string>& titles) {
  bridge_->sendMidiFeedbackWithDeckTitles(titles);
}
void DesktopEngineModelBridge::setDeckSecondsAcross(const std::vector<double>& seconds) {
  bridge_->setDeckSecondsAcross(seconds);
}
// The deck count and the titles travel separately, and whether the list has as many titles as
// there are visible decks is not checked here.
void DesktopEngineModelBridge::linkTick(int64_t visibleDecks, const std::string& sessionName,
                                        const std::vector<std::string>& deckTitles) {
  bridge_->linkTick(visibleDecks, sessionName, deckTitles);
}

// Path and deck go on as given. The bool is the bridge's answer to this call, while load results
// have their own way back through poll().
bool DesktopEngineModelBridge::loadFile(const std::string& path, int64_t deck) {
  return bridge_->loadFile(path, deck);
}
// Track id first, then deck. Both are int64_t, so a swapped call compiles: (5, 2) means track 5 on
// deck 2.
bool DesktopEngineModelBridge::loadTrackId(int64_t trackId, int64_t deck) {
  return bridge_->loadTrackId(trackId, deck);
}

std::vector<std::vector<int64_t>> DesktopEngineModelBridge::takeAppliedDeckSwaps() {
  std::vector<std::vector<int64_t>> swaps;
  // Rebuilds each swap as a vector of exactly two deck numbers in the bridge's order, so decks 2
  // and 5 become {2, 5}. Swaps keep their order too, which matters when one deck takes part in
  // several. No swaps gives an empty list.
  for (const auto& swap : bridge_->takeAppliedDeckSwaps()) swaps.push_back({swap[0], swap[1]});
  return swaps;
}

// An empty optional passes through unchanged, so the caller must test for it before reading the
// waveform.
std::optional<BridgeWaveform> DesktopEngineModelBridge::waveformForDeck(int64_t deck) const {
  return bridge_->waveformForDeck(deck);
}
std::optional<BridgeWaveform> DesktopEngineModelBridge::overviewWaveformForDeck(
    int64_t deck) const {
  return bridge_->overviewWaveformForDeck(deck);
}

// Separate from poll(): stem results have their own type and must be fetched by their own call.
std::vector<BridgeStemResult> DesktopEngineModelBridge::pollStems() {
  return bridge_->pollStems();
}
double DesktopEngineModelBridge::stemProgressForDeck(int64_t deck) const {
  return bridge_->stemProgressForDeck(deck);
}
bool DesktopEngineModelBridge::separateStemsOnDeck(int64_t deck) {
  return bridge_->separateStemsOnDeck(deck);
}

bool DesktopEngineModelBridge::togglePlayDeck(int64_t deck) {
  return bridge_->togglePlayDeck(deck);
}
bool DesktopEngineModelBridge::setPlayhead(double frames, int64_t deck) {
  return bridge_->setPlayhead(frames, deck);
}
// In the deck setters the value comes first and the deck last. bool and int64_t convert silently,
// so setSlip(2, true) would compile and mean slip on for deck 1.
void DesktopEngineModelBridge::setSlip(bool on, int64_t deck) {
  bridge_->setSlip(on, deck);
}
void DesktopEngineModelBridge::setReverse(bool on, int64_t deck) {
  bridge_->setReverse(on, deck);
}
void DesktopEngineModelBridge::setKeylock(bool on, int64_t deck) {
  bridge_->setKeylock(on, deck);
}
void DesktopEngineModelBridge::setStems(bool fromStems, int64_t deck) {
  bridge_->setStems(fromStems, deck);
}
// Stem and deck are neighbours of the same type: (0.5, 3, 1) sets stem 3 of deck 1 to half gain,
// not stem 1 of deck 3.
void DesktopEngineModelBridge::setStemGain(double gain, int64_t stem, int64_t deck) {
  bridge_->setStemGain(gain, stem, deck);
}
// Returns a result where the switches above return nothing, so a refused rate can be noticed by
// the caller.
bool DesktopEngineModelBridge::setRate(double rate, int64_t deck) {
  return bridge_->setRate(rate, deck);
}

bool DesktopEngineModelBridge::loopInOnDeck(int64_t deck) {
  return bridge_->loopInOnDeck(deck);
}

bool DesktopEngineModelBridge::loopOutOnDeck(int64_t deck) {
  return bridge_->loopOutOnDeck(deck);
}

// The amount is a double and its sign is kept, so one call serves both directions.
bool DesktopEngineModelBridge::loopAdjustNudge(double amount, int64_t deck) {
  return bridge_->loopAdjustNudge(amount, deck);
}

// Beats are a double here and in beatJump, so fractions such as 0.5 reach the bridge without
// rounding.
bool DesktopEngineModelBridge::beatLoop(double beats, int64_t deck) {
  return bridge_->beatLoop(beats, deck);
}

bool DesktopEngineModelBridge::reloopExitOnDeck(int64_t deck) {
  return bridge_->reloopExitOnDeck(deck);
}

bool DesktopEngineModelBridge::beatJump(double beats, int64_t deck) {
  return bridge_->beatJump(beats, deck);
}

// The flag is named held, unlike the on of setReverse: it follows a press, so a caller passes true
// on press and false on release.
bool DesktopEngineModelBridge::setSlipReverse(bool held, int64_t deck) {
  return bridge_->setSlipReverse(held, deck);
}

bool DesktopEngineModelBridge::setKeyShift(int64_t semitones, int64_t deck) {
  return bridge_->setKeyShift(semitones, deck);
}

bool DesktopEngineModelBridge::keySyncOnDeck(int64_t deck) {
  return bridge_->keySyncOnDeck(deck);
}

bool DesktopEngineModelBridge::setSync(bool on, int64_t deck) {
  return bridge_->setSync(on, deck);
}

bool DesktopEngineModelBridge::setSyncMaster(bool master, int64_t deck) {
  return bridge_->setSyncMaster(master, deck);
}

void DesktopEngineModelBridge::setMidiFocusDeck(int64_t deck) {
  bridge_->setMidiFocusDeck(deck);
}
void DesktopEngineModelBridge::setNxsHidFocusDeck(int64_t deck) {
  bridge_->setNxsHidFocusDeck(deck);
}

// Takes a row offset and a playlist index, not track ids. All of these are int64_t, so the
// compiler cannot tell them apart.
std::vector<int64_t> DesktopEngineModelBridge::groupCompanionsAfterOffset(int64_t offset,
                                                                          int64_t playlistIndex) {
  return bridge_->groupCompanionsAfterOffset(offset, playlistIndex);
}
// Calls the class and not bridge_, so what the choice needs to know about the decks must come in
// as arguments, the current states included.
std::vector<BridgeDeckAssignment> DesktopEngineModelBridge::assignIdleDecks(
    const std::vector<int64_t>& trackIds, int64_t afterDeck, int64_t visibleDecks,
    const std::vector<int64_t>& states) {
  return EngineBridge::assignIdleDecks(trackIds, afterDeck, visibleDecks, states);
}

bool DesktopEngineModelBridge::setQuantise(bool on) {
  return bridge_->setQuantise(on);
}
bool DesktopEngineModelBridge::selectFxTarget(int64_t target) {
  return bridge_->selectFxTarget(target);
}
bool DesktopEngineModelBridge::toggleFx() {
  return bridge_->toggleFx();
}
bool DesktopEngineModelBridge::killFx() {
  return bridge_->killFx();
}
// The parameter names the true side: true asks for send mode.
bool DesktopEngineModelBridge::setFxMode(bool send) {
  return bridge_->setFxMode(send);
}
// The type is a plain number, not an enum, and goes on without a range check in this layer.
bool DesktopEngineModelBridge::setFxType(int64_t type) {
  return bridge_->setFxType(type);
}
bool DesktopEngineModelBridge::setFxParam(double param) {
  return bridge_->setFxParam(param);
}
bool DesktopEngineModelBridge::setFxResonance(double resonance) {
  return bridge_->setFxResonance(resonance);
}
bool DesktopEngineModelBridge::setFxMix(double mix) {
  return bridge_->setFxMix(mix);
}

std::vector<BridgeMidiPlayer> DesktopEngineModelBridge::midiPlayers() const {
  return bridge_->midiPlayers();
}

// The counters in these records take part in the equality operator for BridgeMidiPort, so a list
// fetched after new traffic compares as changed.
std::vector<BridgeMidiPort> DesktopEngineModelBridge::midiPorts() const {
  return bridge_->midiPorts();
}
void DesktopEngineModelBridge::setMidiMixerControl(bool enabled) {
  bridge_->setMidiMixerControl(enabled);
}
void DesktopEngineModelBridge::setMidiLibraryVisible(bool visible) {
  bridge_->setMidiLibraryVisible(visible);
}
std::vector<BridgeHidPlayer> DesktopEngineModelBridge::hidPlayers() const {
  return bridge_->hidPlayers();
}

std::vector<BridgePlaylist> DesktopEngineModelBridge::playlists() {
  return bridge_->playlists();
}

int64_t DesktopEngineModelBridge::trackCount() {
  return bridge_->trackCount();
}

// Has no limit, so the whole playlist comes back by value. tracksFrom is the call for reading the
// library in pieces.
std::vector<BridgeTrack> DesktopEngineModelBridge::playlistTracks(int64_t playlistIndex) {
  return bridge_->playlistTracks(playlistIndex);
}

// Start comes before limit: (200, 100) asks for up to 100 tracks from position 200.
std::vector<BridgeTrack> DesktopEngineModelBridge::tracksFrom(int64_t start, int64_t limit) {
  return bridge_->tracksFrom(start, limit);
}

int64_t DesktopEngineModelBridge::trackIdOnDeck(int64_t deck) const {
  return bridge_->trackIdOnDeck(deck);
}

// An empty optional means there is no track to give, so test it before use.
std::optional<BridgeTrack> DesktopEngineModelBridge::adjacentTrackToTrackId(int64_t trackId,
                                                                            int64_t direction) {
  return bridge_->adjacentTrackToTrackId(trackId, direction);
}

std::vector<BridgeBrowseEvent> DesktopEngineModelBridge::drainBrowseEvents(int64_t limit) {
  return bridge_->drainBrowseEvents(limit);
}

void DesktopEngineModelBridge::publishCdjBrowse(bool open, const std::string& path,
                                                int64_t targetDeck,
                                                const std::vector<BridgeCdjBrowseRow>& rows) {
  bridge_->publishCdjBrowse(open, path, targetDeck, rows);
}

std::vector<BridgeLinkBrowseAction> DesktopEngineModelBridge::takeLinkBrowseActions() {
  return bridge_->takeLinkBrowseActions();
}

// rows can be a window on a longer list: count and windowStart are passed on their own and are not
// compared with rows here. Index, count, window start and target deck are four int64_t in a row,
// so their order needs care in a call.
void DesktopEngineModelBridge::publishLinkBrowseOpen(bool open, const std::string& path,
                                                     int64_t index, int64_t count,
                                                     int64_t windowStart, int64_t targetDeck,
                                                     const std::vector<BridgeLinkBrowseRow>& rows) {
  bridge_->publishLinkBrowseOpen(open, path, index, count, windowStart, targetDeck, rows);
}

// Expects the root of the stick, while importRekordboxXml expects the path of one file. Both are
// plain strings and return the same summary type.
BridgeImportSummary DesktopEngineModelBridge::importRekordboxUsb(const std::string& stickRoot) {
  return bridge_->importRekordboxUsb(stickRoot);
}

BridgeImportSummary DesktopEngineModelBridge::importRekordboxXml(const std::string& path) {
  return bridge_->importRekordboxXml(path);
}

std::vector<BridgeTrack> DesktopEngineModelBridge::search(const std::string& query, int64_t limit) {
  return bridge_->search(query, limit);
}

void DesktopEngineModelBridge::addMusicRoot(const std::string& path) {
  bridge_->addMusicRoot(path);
}

int64_t DesktopEngineModelBridge::relinkBuildingIndex(bool buildIndex) {
  return bridge_->relinkBuildingIndex(buildIndex);
}

// Offsets are positions in the given playlist and not track ids, so they go stale when its order
// changes. A refusal comes back as false with the text in error, while ungroupOffsets reports
// nothing.
bool DesktopEngineModelBridge::groupOffsets(const std::vector<int64_t>& offsets,
                                            int64_t playlistIndex, std::string* error) {
  return bridge_->groupOffsets(offsets, playlistIndex, error);
}

void DesktopEngineModelBridge::ungroupOffsets(const std::vector<int64_t>& offsets,
                                              int64_t playlistIndex) {
  bridge_->ungroupOffsets(offsets, playlistIndex);
}

std::vector<BridgeGroupMark> DesktopEngineModelBridge::groupMarksForPlaylist(
    int64_t playlistIndex) {
  return bridge_->groupMarksForPlaylist(playlistIndex);
}

// The set plan getters from here to setPlanCanRedo are not const, so they need a non-const object
// even though they return values.
std::string DesktopEngineModelBridge::setPlanText() {
  return bridge_->setPlanText();
}

std::string DesktopEngineModelBridge::setPlanUsbText() {
  return bridge_->setPlanUsbText();
}

bool DesktopEngineModelBridge::setPlanUsbDirty() {
  return bridge_->setPlanUsbDirty();
}

bool DesktopEngineModelBridge::setPlanCanUndo() {
  return bridge_->setPlanCanUndo();
}

bool DesktopEngineModelBridge::setPlanCanRedo() {
  return bridge_->setPlanCanRedo();
}

// Same signature as mergeSetPlanText, so exchanging the two compiles; the choice between loading
// and merging lies in the name alone.
bool DesktopEngineModelBridge::loadSetPlanText(const std::string& text, std::string* error) {
  return bridge_->loadSetPlanText(text, error);
}

bool DesktopEngineModelBridge::mergeSetPlanText(const std::string& text, std::string* error) {
  return bridge_->mergeSetPlanText(text, error);
}

bool DesktopEngineModelBridge::undoSetPlan() {
  return bridge_->undoSetPlan();
}

bool DesktopEngineModelBridge::redoSetPlan() {
  return bridge_->redoSetPlan();
}

// Uses this bridge's own plan, which is why no plan text is passed. It does not call
// markSetPlanUsbSaved; that remains a separate step for the caller.
bool DesktopEngineModelBridge::writeSetPlanToUsbRoot(const std::string& stickRoot,
                                                     std::string* error) {
  return bridge_->writeSetPlanToUsbRoot(stickRoot, error);
}

// Needs just the stick's root, so it is called on the class. There is no error parameter, and the
// returned string is all the caller learns.
std::string DesktopEngineModelBridge::readSetPlanUsbSidecar(const std::string& stickRoot) {
  return EngineBridge::readSetPlanUsbSidecar(stickRoot);
}

void DesktopEngineModelBridge::markSetPlanUsbSaved() {
  bridge_->markSetPlanUsbSaved();
}

void DesktopEngineModelBridge::bindMidiPort(int64_t port) {
  bridge_->bindMidiPort(port);
}
std::string DesktopEngineModelBridge::midiEditingDevice() const {
  return bridge_->midiEditingDevice();
}
bool DesktopEngineModelBridge::midiLearning() const {
  return bridge_->midiLearning();
}
std::string DesktopEngineModelBridge::midiLastLearned() const {
  return bridge_->midiLastLearned();
}
std::vector<BridgeMidiBinding> DesktopEngineModelBridge::midiBindings() const {
  return bridge_->midiBindings();
}
std::string DesktopEngineModelBridge::midiMappingText(const std::string& device) const {
  return bridge_->midiMappingText(device);
}
// First of two steps: the text is parsed without touching this bridge's bindings, and the result
// can then go to applyMidiMapping or backfillMidiMapping.
BridgeParsedMapping DesktopEngineModelBridge::parseMidiMappingText(const std::string& text) const {
  return EngineBridge::parseMidiMappingText(text);
}
BridgeMappingLoad DesktopEngineModelBridge::applyMidiMapping(const std::string& device,
                                                             const BridgeParsedMapping& parsed) {
  return bridge_->applyMidiMapping(device, parsed);
}
// Takes the same parsed mapping as applyMidiMapping but answers with a number instead of a
// BridgeMappingLoad.
int64_t DesktopEngineModelBridge::backfillMidiMapping(const std::string& device,
                                                      const BridgeParsedMapping& parsed) {
  return bridge_->backfillMidiMapping(device, parsed);
}
// Address and modifier together name the binding, as they do in setMidiBindingRange, so the
// address alone is not enough when a control is bound under several modifiers.
bool DesktopEngineModelBridge::removeMidiBinding(const std::string& address, int64_t modifier) {
  return bridge_->removeMidiBinding(address, modifier);
}
// min and max go on in the order given; this layer does not sort or clamp them.
bool DesktopEngineModelBridge::setMidiBindingRange(const std::string& address, int64_t modifier,
                                                   double min, double max) {
  return bridge_->setMidiBindingRange(address, modifier, min, max);
}
BridgeMidiStatus DesktopEngineModelBridge::midiStatus() const {
  return bridge_->midiStatus();
}
// Two lists of the same type: preset names first, mapped devices second.
void DesktopEngineModelBridge::setMidiPreferredDevices(
    const std::vector<std::string>& presetNames, const std::vector<std::string>& mappedDevices) {
  bridge_->setMidiPreferredDevices(presetNames, mappedDevices);
}
void DesktopEngineModelBridge::dropMidiDevice(const std::string& device) {
  bridge_->dropMidiDevice(device);
}
void DesktopEngineModelBridge::clearMidiBindings() {
  bridge_->clearMidiBindings();
}
// The slot stands between the two strings, and param comes last as a double.
void DesktopEngineModelBridge::midiLearn(const std::string& action, int64_t slot,
                                         const std::string& mode, int64_t modifier, double param) {
  bridge_->midiLearn(action, slot, mode, modifier, param);
}
void DesktopEngineModelBridge::cancelMidiLearn() {
  bridge_->cancelMidiLearn();
}
std::vector<BridgeMidiEvent> DesktopEngineModelBridge::drainMidiLog(int64_t limit) {
  return bridge_->drainMidiLog(limit);
}

// This call and the three after it go to the class and not to bridge_, so they work on the text or
// file passed in and leave the set this bridge is playing out of it. They are members so that
// callers reach them through this object.
std::optional<std::string> DesktopEngineModelBridge::canonicalNativeSetText(
    const std::string& text, const std::string& directory, std::string* error) const {
  return EngineBridge::canonicalNativeSetText(text, directory, error);
}
std::optional<std::string> DesktopEngineModelBridge::loadNativeSetFile(const std::string& path,
                                                                       std::string* error) const {
  return EngineBridge::loadNativeSetFile(path, error);
}
bool DesktopEngineModelBridge::exportNativeSetText(const std::string& text,
                                                   const std::string& directory,
                                                   const std::string& destination,
                                                   std::string* error) const {
  return EngineBridge::exportNativeSetText(text, directory, destination, error);
}
bool DesktopEngineModelBridge::exportNativeSetXml(const std::string& text,
                                                  const std::string& destination,
                                                  std::string* error) const {
  return EngineBridge::exportNativeSetXml(text, destination, error);
}

// Unlike the text and file calls above, this one goes to the bridge itself. The start is in
// seconds and may have a fraction; a failure returns false and can leave its reason in error.
bool DesktopEngineModelBridge::startNativeSetText(const std::string& text, int64_t deckCount,
                                                  double startSeconds, std::string* error) {
  return bridge_->startNativeSetText(text, deckCount, startSeconds, error);
}
// Resume, take over, pause and stop return nothing, so what they led to has to be read from the
// state getters below.
void DesktopEngineModelBridge::resumeNativeSet() {
  bridge_->resumeNativeSet();
}
void DesktopEngineModelBridge::takeOverNativeSet() {
  bridge_->takeOverNativeSet();
}
void DesktopEngineModelBridge::pauseNativeSet() {
  bridge_->pauseNativeSet();
}

void DesktopEngineModelBridge::stopNativeSet() {
  bridge_->stopNativeSet();
}
// Each getter asks the bridge afresh, so two of them read in turn are not one snapshot of the same
// moment.
bool DesktopEngineModelBridge::nativeSetActive() const {
  return bridge_->nativeSetActive();
}
bool DesktopEngineModelBridge::nativeSetPlaying() const {
  return bridge_->nativeSetPlaying();
}
bool DesktopEngineModelBridge::nativeSetPaused() const {
  return bridge_->nativeSetPaused();
}
bool DesktopEngineModelBridge::nativeSetStopping() const {
  return bridge_->nativeSetStopping();
}
bool DesktopEngineModelBridge::nativeSetBuffering() const {
  return bridge_->nativeSetBuffering();
}
double DesktopEngineModelBridge::nativeSetPositionSeconds() const {
  return bridge_->nativeSetPositionSeconds();
}
std::string DesktopEngineModelBridge::nativeSetError() const {
  return bridge_->nativeSetError();
}
bool DesktopEngineModelBridge::nativeSetHasVideo() const {
  return bridge_->nativeSetHasVideo();
}
// The bridge takes a plain string, so no error and an empty error both arrive as empty text.
// Success is told by ok, never by the text.
void DesktopEngineModelBridge::videoPrimedLane(int64_t lane, const std::string& clipId, bool ok,
                                               const std::optional<std::string>& error) {
  bridge_->videoPrimedLane(lane, clipId, ok, error.value_or(std::string()));
}
void DesktopEngineModelBridge::videoFailedLane(int64_t lane, const std::string& clipId,
                                               const std::string& error) {
  bridge_->videoFailedLane(lane, clipId, error);
}
// In seconds, while the show output delay is in milliseconds: 40 ms is 0.04 here and 40 there.
void DesktopEngineModelBridge::setVideoOffsetSeconds(double seconds) {
  bridge_->setVideoOffsetSeconds(seconds);
}
int64_t DesktopEngineModelBridge::nativeSetVideoLateLane() const {
  return bridge_->nativeSetVideoLateLane();
}
std::string DesktopEngineModelBridge::nativeSetVideoLaneId(int64_t lane) const {
  return bridge_->nativeSetVideoLaneId(lane);
}
std::string DesktopEngineModelBridge::nativeSetVideoError() const {
  return bridge_->nativeSetVideoError();
}
// Port and update rate are both int64_t, and code and key are both strings, so each pair can be
// swapped without a compile error. The returned number is not interpreted here.
int64_t DesktopEngineModelBridge::startLinkOnPort(int64_t port, const std::string& pairingCode,
                                                  int64_t updatesPerSecond,
                                                  const std::string& pairingKey) {
  return bridge_->startLinkOnPort(port, pairingCode, updatesPerSecond, pairingKey);
}
void DesktopEngineModelBridge::stopLink() {
  bridge_->stopLink();
}
int64_t DesktopEngineModelBridge::linkSurfaceCount() const {
  return bridge_->linkSurfaceCount();
}
int64_t DesktopEngineModelBridge::linkRejectedCount() const {
  return bridge_->linkRejectedCount();
}
std::vector<zel::LinkPairingLock> DesktopEngineModelBridge::linkPairingLocks() const {
  return bridge_->linkPairingLocks();
}

// The PA pair comes before the booth pair. This sets the whole configuration and can report an
// error; setShowOutputDelayMilliseconds changes the delay alone and reports nothing.
bool DesktopEngineModelBridge::configureShowOutput(bool enabled, int64_t paPair, int64_t boothPair,
                                                   double paDelayMilliseconds, std::string* error) {
  return bridge_->configureShowOutput(enabled, paPair, boothPair, paDelayMilliseconds, error);
}

void DesktopEngineModelBridge::setShowOutputDelayMilliseconds(double milliseconds) {
  bridge_->setShowOutputDelayMilliseconds(milliseconds);
}

void DesktopEngineModelBridge::setReplayLocked(bool locked) {
  bridge_->setReplayLocked(locked);
}
void DesktopEngineModelBridge::stopReplayCapture() {
  bridge_->stopReplayCapture();
}

int64_t DesktopEngineModelBridge::startReplayCapture() {
  return bridge_->startReplayCapture();
}

// The generation says which capture's events are wanted, so events of another capture do not end
// up in a recording. What comes back are bridge events; they need replayEventFromCapture before
// ActiveSetRecording::append can take them.
std::vector<BridgeReplayEvent> DesktopEngineModelBridge::drainReplayGeneration(int64_t generation,
                                                                               int64_t limit) {
  return bridge_->drainReplayGeneration(generation, limit);
}

// Handed on as it stands. Taking off the count from the start of a recording is done in
// ActiveSetRecording::finish.
int64_t DesktopEngineModelBridge::replayDroppedEvents() const {
  return bridge_->replayDroppedEvents();
}

// The deck comes before the value here, the reverse of the live setters such as setRate.
bool DesktopEngineModelBridge::replayPost(int64_t code, int64_t deck, double value) {
  return bridge_->replayPost(code, deck, value);
}

bool DesktopEngineModelBridge::replayLoadFile(const std::string& path, int64_t deck) {
  return bridge_->replayLoadFile(path, deck);
}

bool DesktopEngineModelBridge::replayLoadTrackId(int64_t trackId, int64_t deck) {
  return bridge_->replayLoadTrackId(trackId, deck);
}

void DesktopEngineModelBridge::setTimecodeChannelsLeft(int64_t left, int64_t right) {
  bridge_->setTimecodeChannelsLeft(left, right);
}

void DesktopEngineModelBridge::setTimecodeDeck(int64_t deck) {
  bridge_->setTimecodeDeck(deck);
}
void DesktopEngineModelBridge::setTimecodeEnabled(bool enabled) {
  bridge_->setTimecodeEnabled(enabled);
}

// The hook goes to the bridge's mainThread() object, not to the bridge. It is moved along the way,
// so what it captured is not copied and must stay valid for as long as the hook is set.
void DesktopEngineModelBridge::setWakeHook(std::function<void()> hook) {
  bridge_->mainThread().setWakeHook(std::move(hook));
}

// Runs tasks on the calling thread, so it belongs on the main thread. The count comes from the
// bridge unchanged.
int DesktopEngineModelBridge::runMainThreadTasks() {
  return bridge_->runMainThreadTasks();
}

}  // namespace zel
