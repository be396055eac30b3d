// Forwards to ZELMacEngine.

#include "ZEL/engine/DesktopMacEngineBridge.h"

namespace zel {

// The backends arrive by value and are moved on, so nothing is copied on the way in. The engine is
// built in the initialiser list and no method below resets or replaces it, which is why the
// forwards dereference bridge_ without a check. If building it throws, the exception leaves this
// constructor and no half-made object remains.
DesktopMacEngineBridge::DesktopMacEngineBridge(ZELMacEngineBackends backends)
    : bridge_(std::make_unique<ZELMacEngine>(std::move(backends))) {}

// As in the other const methods here, the const covers the pointer and not the engine behind it.
// The compiler would accept a state-changing engine call added here, so keeping queries free of
// side effects is up to the maintainer.
bool DesktopMacEngineBridge::isRunning() const {
  return bridge_->isRunning();
}
bool DesktopMacEngineBridge::audioLost() {
  return bridge_->audioLost();
}
// The engine's answer goes back untouched. Nothing is logged or thrown here on false, so the
// caller has to check it and can then ask lastError.
bool DesktopMacEngineBridge::start() {
  return bridge_->start();
}
// Stops the engine but keeps the object. bridge_ still points to it, so queries made after a stop
// have something to answer them.
void DesktopMacEngineBridge::stop() {
  bridge_->stop();
}
// Returned by value, so the text stays as it was for the caller even if the engine's own error
// changes later.
std::string DesktopMacEngineBridge::lastError() const {
  return bridge_->lastError();
}
ZELMacDeviceInfo DesktopMacEngineBridge::deviceInfo() const {
  return bridge_->deviceInfo();
}

// The pointer is handed straight on and not kept here, so the snapshot need live no longer than
// the call.
bool DesktopMacEngineBridge::readInto(ZELMacSnapshot* snapshot) const {
  return bridge_->readInto(snapshot);
}

int64_t DesktopMacEngineBridge::residentBytes() const {
  return bridge_->residentBytes();
}
double DesktopMacEngineBridge::recentWorstMillis() const {
  return bridge_->recentWorstMillis();
}
double DesktopMacEngineBridge::platterRpm() const {
  return bridge_->platterRpm();
}
int64_t DesktopMacEngineBridge::midiFocusDeck() const {
  return bridge_->midiFocusDeck();
}

// Nothing is kept or queued on this side. The returned vector is the caller's to handle in full,
// since this class has no second copy to offer.
std::vector<ZELMacLoadResult> DesktopMacEngineBridge::poll() {
  return bridge_->poll();
}
std::vector<ZELMacVideoIntent> DesktopMacEngineBridge::takeVideoIntents() {
  return bridge_->takeVideoIntents();
}
// The titles go on in the order given. This class neither matches their number against the decks
// nor fills gaps.
void DesktopMacEngineBridge::sendMidiFeedbackWithDeckTitles(
    const std::vector<std::string>& titles) {
  bridge_->sendMidiFeedbackWithDeckTitles(titles);
}
void DesktopMacEngineBridge::setDeckSecondsAcross(const std::vector<double>& seconds) {
  bridge_->setDeckSecondsAcross(seconds);
}
void DesktopMacEngineBridge::linkTick(int64_t visibleDecks, const std::string& sessionName,
                                      const std::vector<std::string>& deckTitles) {
  bridge_->linkTick(visibleDecks, sessionName, deckTitles);
}

bool DesktopMacEngineBridge::loadFile(const std::string& path, int64_t deck) {
  return bridge_->loadFile(path, deck);
}
bool DesktopMacEngineBridge::loadTrackId(int64_t trackId, int64_t deck) {
  return bridge_->loadTrackId(trackId, deck);
}

// The one forward that reshapes its result: the engine's pairs become plain vectors, the type the
// interface asks for. With no swaps waiting, the result is an empty vector.
std::vector<std::vector<int64_t>> DesktopMacEngineBridge::takeAppliedDeckSwaps() {
  std::vector<std::vector<int64_t>> swaps;
  // The take call in the loop header runs once, before the first pass, so the swaps are fetched a
  // single time. Order must be kept, because swaps build on each other: (0,1) then (1,2) carries
  // the track from deck 0 to deck 2, while the reverse order leaves it on deck 1.
  for (const auto& swap : bridge_->takeAppliedDeckSwaps()) swaps.push_back({swap[0], swap[1]});
  return swaps;
}

// An empty optional passes through as it is, so test the result before reading it.
std::optional<ZELMacWaveform> DesktopMacEngineBridge::waveformForDeck(int64_t deck) const {
  return bridge_->waveformForDeck(deck);
}
// A separate engine query from waveformForDeck, so test this result on its own and do not infer it
// from the other.
std::optional<ZELMacWaveform> DesktopMacEngineBridge::overviewWaveformForDeck(int64_t deck) const {
  return bridge_->overviewWaveformForDeck(deck);
}

// Stem results have their own queue call and do not come out of poll, so a tick that wants both
// has to make both calls.
std::vector<ZELMacStemResult> DesktopMacEngineBridge::pollStems() {
  return bridge_->pollStems();
}
double DesktopMacEngineBridge::stemProgressForDeck(int64_t deck) const {
  return bridge_->stemProgressForDeck(deck);
}
// The bool answers the request. The outcome of the separation is collected through pollStems, with
// stemProgressForDeck to follow it meanwhile.
bool DesktopMacEngineBridge::separateStemsOnDeck(int64_t deck) {
  return bridge_->separateStemsOnDeck(deck);
}

bool DesktopMacEngineBridge::togglePlayDeck(int64_t deck) {
  return bridge_->togglePlayDeck(deck);
}
// The fraction of a frame is kept, and the position is not clamped to the track here. Limits are
// the engine's business, and the bool carries its verdict.
bool DesktopMacEngineBridge::setPlayhead(double frames, int64_t deck) {
  return bridge_->setPlayhead(frames, deck);
}
// Returns nothing, as do reverse, keylock and the stem setters below, so a caller that needs to
// know the effect has to read the state back.
void DesktopMacEngineBridge::setSlip(bool on, int64_t deck) {
  bridge_->setSlip(on, deck);
}
void DesktopMacEngineBridge::setReverse(bool on, int64_t deck) {
  bridge_->setReverse(on, deck);
}
void DesktopMacEngineBridge::setKeylock(bool on, int64_t deck) {
  bridge_->setKeylock(on, deck);
}
void DesktopMacEngineBridge::setStems(bool fromStems, int64_t deck) {
  bridge_->setStems(fromStems, deck);
}
// Gain, stem and deck go on in the order received, with no range check on this side.
void DesktopMacEngineBridge::setStemGain(double gain, int64_t stem, int64_t deck) {
  bridge_->setStemGain(gain, stem, deck);
}
// No clamping takes place here, so a rate outside the deck's range reaches the engine as given.
bool DesktopMacEngineBridge::setRate(double rate, int64_t deck) {
  return bridge_->setRate(rate, deck);
}

bool DesktopMacEngineBridge::loopInOnDeck(int64_t deck) {
  return bridge_->loopInOnDeck(deck);
}

bool DesktopMacEngineBridge::loopOutOnDeck(int64_t deck) {
  return bridge_->loopOutOnDeck(deck);
}

bool DesktopMacEngineBridge::loopAdjustNudge(double amount, int64_t deck) {
  return bridge_->loopAdjustNudge(amount, deck);
}

// Beats are a double so that loops shorter than a beat survive: 0.5 arrives as 0.5 and not as 0.
bool DesktopMacEngineBridge::beatLoop(double beats, int64_t deck) {
  return bridge_->beatLoop(beats, deck);
}

bool DesktopMacEngineBridge::reloopExitOnDeck(int64_t deck) {
  return bridge_->reloopExitOnDeck(deck);
}

// The sign gives the direction and is passed on unchanged, so -4.0 and 4.0 are different requests.
bool DesktopMacEngineBridge::beatJump(double beats, int64_t deck) {
  return bridge_->beatJump(beats, deck);
}

bool DesktopMacEngineBridge::setSlipReverse(bool held, int64_t deck) {
  return bridge_->setSlipReverse(held, deck);
}

// Whole semitones only. A caller holding a fraction would lose it in the conversion to int64_t,
// 1.5 becoming 1, so round on purpose before calling.
bool DesktopMacEngineBridge::setKeyShift(int64_t semitones, int64_t deck) {
  return bridge_->setKeyShift(semitones, deck);
}

bool DesktopMacEngineBridge::keySyncOnDeck(int64_t deck) {
  return bridge_->keySyncOnDeck(deck);
}

bool DesktopMacEngineBridge::setSync(bool on, int64_t deck) {
  return bridge_->setSync(on, deck);
}

bool DesktopMacEngineBridge::setSyncMaster(bool master, int64_t deck) {
  return bridge_->setSyncMaster(master, deck);
}

void DesktopMacEngineBridge::setMidiFocusDeck(int64_t deck) {
  bridge_->setMidiFocusDeck(deck);
}
// Separate from setMidiFocusDeck. Neither forward calls the other, so a caller that wants both
// focuses to move has to set both.
void DesktopMacEngineBridge::setNxsHidFocusDeck(int64_t deck) {
  bridge_->setNxsHidFocusDeck(deck);
}

std::vector<int64_t> DesktopMacEngineBridge::groupCompanionsAfterOffset(int64_t offset,
                                                                        int64_t playlistIndex) {
  return bridge_->groupCompanionsAfterOffset(offset, playlistIndex);
}
std::vector<ZELMacDeckAssignment> DesktopMacEngineBridge::assignIdleDecks(
    const std::vector<int64_t>& trackIds, int64_t afterDeck, int64_t visibleDecks,
    const std::vector<int64_t>& states) {
  // Called on the class and not on bridge_, so this instance's engine is not consulted. The choice
  // rests on the arguments, and stale states would give an assignment for decks as they used to
  // be.
  return ZELMacEngine::assignIdleDecks(trackIds, afterDeck, visibleDecks, states);
}

bool DesktopMacEngineBridge::setQuantise(bool on) {
  return bridge_->setQuantise(on);
}
// The other FX calls below carry no target of their own, so when the target matters, select it
// before changing type, parameter or mix.
bool DesktopMacEngineBridge::selectFxTarget(int64_t target) {
  return bridge_->selectFxTarget(target);
}
bool DesktopMacEngineBridge::toggleFx() {
  return bridge_->toggleFx();
}
bool DesktopMacEngineBridge::killFx() {
  return bridge_->killFx();
}
bool DesktopMacEngineBridge::setFxMode(bool send) {
  return bridge_->setFxMode(send);
}
bool DesktopMacEngineBridge::setFxType(int64_t type) {
  return bridge_->setFxType(type);
}
// Like resonance and mix below, the value is forwarded without scaling or clamping. A control with
// another range must be converted by the caller.
bool DesktopMacEngineBridge::setFxParam(double param) {
  return bridge_->setFxParam(param);
}
bool DesktopMacEngineBridge::setFxResonance(double resonance) {
  return bridge_->setFxResonance(resonance);
}
bool DesktopMacEngineBridge::setFxMix(double mix) {
  return bridge_->setFxMix(mix);
}

std::vector<ZELMacMidiPlayer> DesktopMacEngineBridge::midiPlayers() const {
  return bridge_->midiPlayers();
}

std::vector<ZELMacMidiPort> DesktopMacEngineBridge::midiPorts() const {
  return bridge_->midiPorts();
}
void DesktopMacEngineBridge::setMidiMixerControl(bool enabled) {
  bridge_->setMidiMixerControl(enabled);
}
void DesktopMacEngineBridge::setMidiLibraryVisible(bool visible) {
  bridge_->setMidiLibraryVisible(visible);
}
std::vector<ZELMacHidPlayer> DesktopMacEngineBridge::hidPlayers() const {
  return bridge_->hidPlayers();
}

std::vector<ZELMacPlaylist> DesktopMacEngineBridge::playlists() {
  return bridge_->playlists();
}

int64_t DesktopMacEngineBridge::trackCount() {
  return bridge_->trackCount();
}

std::vector<ZELMacTrack> DesktopMacEngineBridge::playlistTracks(int64_t playlistIndex) {
  return bridge_->playlistTracks(playlistIndex);
}

// Neither start nor limit is compared with trackCount here, so a request past the end is left for
// the engine to answer.
std::vector<ZELMacTrack> DesktopMacEngineBridge::tracksFrom(int64_t start, int64_t limit) {
  return bridge_->tracksFrom(start, limit);
}

int64_t DesktopMacEngineBridge::trackIdOnDeck(int64_t deck) const {
  return bridge_->trackIdOnDeck(deck);
}

std::optional<ZELMacTrack> DesktopMacEngineBridge::adjacentTrackToTrackId(int64_t trackId,
                                                                          int64_t direction) {
  return bridge_->adjacentTrackToTrackId(trackId, direction);
}

std::vector<ZELMacBrowseEvent> DesktopMacEngineBridge::drainBrowseEvents(int64_t limit) {
  return bridge_->drainBrowseEvents(limit);
}

// The rows are borrowed for the length of the call, and this class stores none of them.
void DesktopMacEngineBridge::publishCdjBrowse(bool open, const std::string& path,
                                              int64_t targetDeck,
                                              const std::vector<ZELMacCdjBrowseRow>& rows) {
  bridge_->publishCdjBrowse(open, path, targetDeck, rows);
}

std::vector<ZELMacLinkBrowseAction> DesktopMacEngineBridge::takeLinkBrowseActions() {
  return bridge_->takeLinkBrowseActions();
}

void DesktopMacEngineBridge::publishLinkBrowseOpen(bool open, const std::string& path,
                                                   int64_t index, int64_t count,
                                                   int64_t windowStart, int64_t targetDeck,
                                                   const std::vector<ZELMacLinkBrowseRow>& rows) {
  // Keep the order index, count, windowStart, targetDeck. They share one type, so a reordered call
  // would build and publish a wrong position.
  bridge_->publishLinkBrowseOpen(open, path, index, count, windowStart, targetDeck, rows);
}

// No thread is started here. The caller waits for as long as the engine's import takes, and gets
// the summary as the return value.
ZELMacImportSummary DesktopMacEngineBridge::importRekordboxUsb(const std::string& stickRoot) {
  return bridge_->importRekordboxUsb(stickRoot);
}

ZELMacImportSummary DesktopMacEngineBridge::importRekordboxXml(const std::string& path) {
  return bridge_->importRekordboxXml(path);
}

std::vector<ZELMacTrack> DesktopMacEngineBridge::search(const std::string& query, int64_t limit) {
  return bridge_->search(query, limit);
}

void DesktopMacEngineBridge::addMusicRoot(const std::string& path) {
  bridge_->addMusicRoot(path);
}

int64_t DesktopMacEngineBridge::relinkBuildingIndex(bool buildIndex) {
  return bridge_->relinkBuildingIndex(buildIndex);
}

// The error pointer goes through as received and is not written here, so its text comes from the
// engine alone.
bool DesktopMacEngineBridge::groupOffsets(const std::vector<int64_t>& offsets,
                                          int64_t playlistIndex, std::string* error) {
  return bridge_->groupOffsets(offsets, playlistIndex, error);
}

void DesktopMacEngineBridge::ungroupOffsets(const std::vector<int64_t>& offsets,
                                            int64_t playlistIndex) {
  bridge_->ungroupOffsets(offsets, playlistIndex);
}

std::vector<ZELMacGroupMark> DesktopMacEngineBridge::groupMarksForPlaylist(int64_t playlistIndex) {
  return bridge_->groupMarksForPlaylist(playlistIndex);
}

std::string DesktopMacEngineBridge::setPlanText() {
  return bridge_->setPlanText();
}

std::string DesktopMacEngineBridge::setPlanUsbText() {
  return bridge_->setPlanUsbText();
}

bool DesktopMacEngineBridge::setPlanUsbDirty() {
  return bridge_->setPlanUsbDirty();
}

bool DesktopMacEngineBridge::setPlanCanUndo() {
  return bridge_->setPlanCanUndo();
}

bool DesktopMacEngineBridge::setPlanCanRedo() {
  return bridge_->setPlanCanRedo();
}

// Unlike readSetPlanUsbSidecar, this acts on the plan held by the engine. On false, the reason is
// to be found through error.
bool DesktopMacEngineBridge::loadSetPlanText(const std::string& text, std::string* error) {
  return bridge_->loadSetPlanText(text, error);
}

bool DesktopMacEngineBridge::mergeSetPlanText(const std::string& text, std::string* error) {
  return bridge_->mergeSetPlanText(text, error);
}

// setPlanCanUndo is not consulted first. The engine decides, and false reports that nothing was
// undone. redoSetPlan works the same way.
bool DesktopMacEngineBridge::undoSetPlan() {
  return bridge_->undoSetPlan();
}

bool DesktopMacEngineBridge::redoSetPlan() {
  return bridge_->redoSetPlan();
}

bool DesktopMacEngineBridge::writeSetPlanToUsbRoot(const std::string& stickRoot) {
  return bridge_->writeSetPlanToUsbRoot(stickRoot);
}

// A static engine function, so it reads from the given root without touching the plan this engine
// holds. Putting the text to use is a further step, through loadSetPlanText or mergeSetPlanText.
std::string DesktopMacEngineBridge::readSetPlanUsbSidecar(const std::string& stickRoot) {
  return ZELMacEngine::readSetPlanUsbSidecar(stickRoot);
}

// A step for the caller to take. The write forward above does not make this call itself.
void DesktopMacEngineBridge::markSetPlanUsbSaved() {
  bridge_->markSetPlanUsbSaved();
}

void DesktopMacEngineBridge::bindMidiPort(int64_t port) {
  bridge_->bindMidiPort(port);
}
std::string DesktopMacEngineBridge::midiEditingDevice() const {
  return bridge_->midiEditingDevice();
}
bool DesktopMacEngineBridge::midiLearning() const {
  return bridge_->midiLearning();
}
std::string DesktopMacEngineBridge::midiLastLearned() const {
  return bridge_->midiLastLearned();
}
std::vector<ZELMacMidiBinding> DesktopMacEngineBridge::midiBindings() const {
  return bridge_->midiBindings();
}
std::string DesktopMacEngineBridge::midiMappingText(const std::string& device) const {
  return bridge_->midiMappingText(device);
}
// Static as well, so parsing cannot alter this engine's bindings. They change when the result is
// given to applyMidiMapping or backfillMidiMapping.
ZELMacParsedMapping DesktopMacEngineBridge::parseMidiMappingText(const std::string& text) const {
  return ZELMacEngine::parseMidiMappingText(text);
}
ZELMacMappingLoad DesktopMacEngineBridge::applyMidiMapping(const std::string& device,
                                                           const ZELMacParsedMapping& parsed) {
  return bridge_->applyMidiMapping(device, parsed);
}
// Takes the same arguments as applyMidiMapping but returns a plain number instead of a load
// report, so the two are not interchangeable at the call.
int64_t DesktopMacEngineBridge::backfillMidiMapping(const std::string& device,
                                                    const ZELMacParsedMapping& parsed) {
  return bridge_->backfillMidiMapping(device, parsed);
}
bool DesktopMacEngineBridge::removeMidiBinding(const std::string& address, int64_t modifier) {
  return bridge_->removeMidiBinding(address, modifier);
}
// min comes before max, and their order is not checked or corrected here. A reversed pair reaches
// the engine reversed.
bool DesktopMacEngineBridge::setMidiBindingRange(const std::string& address, int64_t modifier,
                                                 double min, double max) {
  return bridge_->setMidiBindingRange(address, modifier, min, max);
}
ZELMacMidiStatus DesktopMacEngineBridge::midiStatus() const {
  return bridge_->midiStatus();
}
// Both lists have the same type, so swapping presets and mapped devices would compile. Keep the
// presets first.
void DesktopMacEngineBridge::setMidiPreferredDevices(
    const std::vector<std::string>& presetNames, const std::vector<std::string>& mappedDevices) {
  bridge_->setMidiPreferredDevices(presetNames, mappedDevices);
}
void DesktopMacEngineBridge::dropMidiDevice(const std::string& device) {
  bridge_->dropMidiDevice(device);
}
void DesktopMacEngineBridge::clearMidiBindings() {
  bridge_->clearMidiBindings();
}
// Returns as soon as the engine has taken the request. What was learned is read afterwards from
// midiLastLearned.
void DesktopMacEngineBridge::midiLearn(const std::string& action, int64_t slot,
                                       const std::string& mode, int64_t modifier, double param) {
  bridge_->midiLearn(action, slot, mode, modifier, param);
}
void DesktopMacEngineBridge::cancelMidiLearn() {
  bridge_->cancelMidiLearn();
}
std::vector<ZELMacMidiEvent> DesktopMacEngineBridge::drainMidiLog(int64_t limit) {
  return bridge_->drainMidiLog(limit);
}

// This and the next three forwards call static functions, so they do not go through the live
// engine and leave this instance's current set alone.
std::optional<std::string> DesktopMacEngineBridge::canonicalNativeSetText(
    const std::string& text, const std::string& directory, std::string* error) const {
  return ZELMacEngine::canonicalNativeSetText(text, directory, error);
}
std::optional<std::string> DesktopMacEngineBridge::loadNativeSetFile(const std::string& path,
                                                                     std::string* error) const {
  return ZELMacEngine::loadNativeSetFile(path, error);
}
// Three strings in a row: the text, the directory that goes with it, then the destination to
// write. Mixing up the last two would still compile.
bool DesktopMacEngineBridge::exportNativeSetText(const std::string& text,
                                                 const std::string& directory,
                                                 const std::string& destination,
                                                 std::string* error) const {
  return ZELMacEngine::exportNativeSetText(text, directory, destination, error);
}
bool DesktopMacEngineBridge::exportNativeSetXml(const std::string& text,
                                                const std::string& destination,
                                                std::string* error) const {
  return ZELMacEngine::exportNativeSetXml(text, destination, error);
}

// Unlike the four static calls above, this goes to the live engine. startSeconds lets playback
// begin partway in, so 90.0 asks for a start a minute and a half into the set.
bool DesktopMacEngineBridge::startNativeSetText(const std::string& text, int64_t deckCount,
                                                double startSeconds, std::string* error) {
  return bridge_->startNativeSetText(text, deckCount, startSeconds, error);
}
void DesktopMacEngineBridge::resumeNativeSet() {
  bridge_->resumeNativeSet();
}
void DesktopMacEngineBridge::takeOverNativeSet() {
  bridge_->takeOverNativeSet();
}
void DesktopMacEngineBridge::pauseNativeSet() {
  bridge_->pauseNativeSet();
}

// A return from here does not prove that the set has ended. Stopping is a state of its own, so ask
// nativeSetStopping and nativeSetActive before treating the decks as free.
void DesktopMacEngineBridge::stopNativeSet() {
  bridge_->stopNativeSet();
}
bool DesktopMacEngineBridge::nativeSetActive() const {
  return bridge_->nativeSetActive();
}
bool DesktopMacEngineBridge::nativeSetPlaying() const {
  return bridge_->nativeSetPlaying();
}
bool DesktopMacEngineBridge::nativeSetPaused() const {
  return bridge_->nativeSetPaused();
}
bool DesktopMacEngineBridge::nativeSetStopping() const {
  return bridge_->nativeSetStopping();
}
// Each state flag is a separate engine call and not part of one snapshot. Read the flags in a
// single pass if they are to be compared.
bool DesktopMacEngineBridge::nativeSetBuffering() const {
  return bridge_->nativeSetBuffering();
}
double DesktopMacEngineBridge::nativeSetPositionSeconds() const {
  return bridge_->nativeSetPositionSeconds();
}
std::string DesktopMacEngineBridge::nativeSetError() const {
  return bridge_->nativeSetError();
}
bool DesktopMacEngineBridge::nativeSetHasVideo() const {
  return bridge_->nativeSetHasVideo();
}
void DesktopMacEngineBridge::videoPrimedLane(int64_t lane, const std::string& clipId, bool ok,
                                             const std::optional<std::string>& error) {
  // The engine takes a plain string, so a missing error becomes an empty one. A failure without a
  // message and a success then carry the same text, and ok is what tells them apart.
  bridge_->videoPrimedLane(lane, clipId, ok, error.value_or(std::string()));
}
void DesktopMacEngineBridge::videoFailedLane(int64_t lane, const std::string& clipId,
                                             const std::string& error) {
  bridge_->videoFailedLane(lane, clipId, error);
}
// The sign is kept, so an offset can be given in either direction.
void DesktopMacEngineBridge::setVideoOffsetSeconds(double seconds) {
  bridge_->setVideoOffsetSeconds(seconds);
}
int64_t DesktopMacEngineBridge::nativeSetVideoLateLane() const {
  return bridge_->nativeSetVideoLateLane();
}
std::string DesktopMacEngineBridge::nativeSetVideoLaneId(int64_t lane) const {
  return bridge_->nativeSetVideoLaneId(lane);
}
std::string DesktopMacEngineBridge::nativeSetVideoError() const {
  return bridge_->nativeSetVideoError();
}
int64_t DesktopMacEngineBridge::startLinkOnPort(int64_t port, const std::string& pairingCode,
                                                int64_t updatesPerSecond) {
  return bridge_->startLinkOnPort(port, pairingCode, updatesPerSecond);
}
void DesktopMacEngineBridge::stopLink() {
  bridge_->stopLink();
}
int64_t DesktopMacEngineBridge::linkSurfaceCount() const {
  return bridge_->linkSurfaceCount();
}
int64_t DesktopMacEngineBridge::linkRejectedCount() const {
  return bridge_->linkRejectedCount();
}
std::vector<zel::LinkPairingLock> DesktopMacEngineBridge::linkPairingLocks() const {
  return bridge_->linkPairingLocks();
}

bool DesktopMacEngineBridge::configureShowOutput(bool enabled, int64_t paPair, int64_t boothPair,
                                                 double paDelayMilliseconds, std::string* error) {
  return bridge_->configureShowOutput(enabled, paPair, boothPair, paDelayMilliseconds, error);
}

// Changes the delay alone, without sending the output pairs again as configureShowOutput does.
void DesktopMacEngineBridge::setShowOutputDelayMilliseconds(double milliseconds) {
  bridge_->setShowOutputDelayMilliseconds(milliseconds);
}

// Sets the lock and nothing more. Capture is started and stopped by its own calls.
void DesktopMacEngineBridge::setReplayLocked(bool locked) {
  bridge_->setReplayLocked(locked);
}
void DesktopMacEngineBridge::stopReplayCapture() {
  bridge_->stopReplayCapture();
}

int64_t DesktopMacEngineBridge::startReplayCapture() {
  return bridge_->startReplayCapture();
}

// Events come in batches bounded by limit, so one call may not empty a long capture.
std::vector<ZELMacReplayEvent> DesktopMacEngineBridge::drainReplayGeneration(int64_t generation,
                                                                             int64_t limit) {
  return bridge_->drainReplayGeneration(generation, limit);
}

// A drained list does not show its own gaps. Check this count before treating a capture as
// complete.
int64_t DesktopMacEngineBridge::replayDroppedEvents() const {
  return bridge_->replayDroppedEvents();
}

// One entry point for many kinds of event: the code selects the kind and value carries its amount.
// None of the three is checked here.
bool DesktopMacEngineBridge::replayPost(int64_t code, int64_t deck, double value) {
  return bridge_->replayPost(code, deck, value);
}

// Goes to the engine's replay loader and not to loadFile, so keep the two routes apart when
// changing either.
bool DesktopMacEngineBridge::replayLoadFile(const std::string& path, int64_t deck) {
  return bridge_->replayLoadFile(path, deck);
}

bool DesktopMacEngineBridge::replayLoadTrackId(int64_t trackId, int64_t deck) {
  return bridge_->replayLoadTrackId(trackId, deck);
}

// Left comes first. Both are int64_t, so a swapped pair compiles and exchanges the two channels.
void DesktopMacEngineBridge::setTimecodeChannelsLeft(int64_t left, int64_t right) {
  bridge_->setTimecodeChannelsLeft(left, right);
}

void DesktopMacEngineBridge::setTimecodeDeck(int64_t deck) {
  bridge_->setTimecodeDeck(deck);
}
void DesktopMacEngineBridge::setTimecodeEnabled(bool enabled) {
  bridge_->setTimecodeEnabled(enabled);
}

// The hook is installed on the engine's main-thread queue and is not stored here. It is moved to
// spare a copy of its captures, and whatever it refers to must live for as long as it stays
// installed.
void DesktopMacEngineBridge::setWakeHook(std::function<void()> hook) {
  bridge_->mainThread().setWakeHook(std::move(hook));
}

// The other half of the wake hook: the owner's main loop calls this to run the work that was
// queued. Calling it from another thread would run that work off the main thread.
int DesktopMacEngineBridge::runMainThreadTasks() {
  return bridge_->runMainThreadTasks();
}

}  // namespace zel
