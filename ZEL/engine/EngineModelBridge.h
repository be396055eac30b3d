#pragma once

// What the engine model asks of the engine bridge: the bridge's operations
// that the application uses, so a recording fake can stand beside the real
// EngineBridge for states that one cannot reach. Main thread only, unless an
// operation says otherwise.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/BridgeSnapshot.h"
#include "bridge/BridgeValues.h"
#include "link/LinkRecords.h"

namespace zel {

class EngineModelBridge {
 public:
  virtual ~EngineModelBridge() = default;

  // Life cycle and state.
  virtual bool isRunning() const = 0;
  // The running audio stream died; stop, then start again to reopen it.
  virtual bool audioLost() = 0;
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual std::string lastError() const = 0;
  virtual BridgeDeviceInfo deviceInfo() const = 0;
  virtual bool readInto(BridgeSnapshot* snapshot) const = 0;
  virtual int64_t residentBytes() const = 0;
  virtual double recentWorstMillis() const = 0;
  virtual double platterRpm() const = 0;
  virtual int64_t midiFocusDeck() const = 0;

  // Per frame.
  virtual std::vector<BridgeLoadResult> poll() = 0;
  virtual std::vector<BridgeVideoIntent> takeVideoIntents() = 0;
  virtual void sendMidiFeedbackWithDeckTitles(const std::vector<std::string>& titles) = 0;
  virtual void setDeckSecondsAcross(const std::vector<double>& seconds) = 0;
  virtual void linkTick(int64_t visibleDecks, const std::string& sessionName,
                        const std::vector<std::string>& deckTitles) = 0;

  // Decks: loads, swaps, waveforms, stems and deck commands.
  virtual bool loadFile(const std::string& path, int64_t deck) = 0;
  virtual bool loadTrackId(int64_t trackId, int64_t deck) = 0;
  // Each element should be a pair [a, b]; the model checks.
  virtual std::vector<std::vector<int64_t>> takeAppliedDeckSwaps() = 0;
  virtual std::optional<BridgeWaveform> waveformForDeck(int64_t deck) const = 0;
  virtual std::optional<BridgeWaveform> overviewWaveformForDeck(int64_t deck) const = 0;
  virtual std::vector<BridgeStemResult> pollStems() = 0;
  virtual double stemProgressForDeck(int64_t deck) const = 0;
  virtual bool separateStemsOnDeck(int64_t deck) = 0;
  virtual bool togglePlayDeck(int64_t deck) = 0;
  virtual bool setPlayhead(double frames, int64_t deck) = 0;
  virtual void setSlip(bool on, int64_t deck) = 0;
  virtual void setReverse(bool on, int64_t deck) = 0;
  virtual void setKeylock(bool on, int64_t deck) = 0;
  virtual void setStems(bool fromStems, int64_t deck) = 0;
  virtual void setStemGain(double gain, int64_t stem, int64_t deck) = 0;
  // Deck commands the deck cards send directly; each answers whether it was
  // queued.
  virtual bool setRate(double rate, int64_t deck) = 0;
  virtual bool loopInOnDeck(int64_t deck) = 0;
  virtual bool loopOutOnDeck(int64_t deck) = 0;
  virtual bool loopAdjustNudge(double amount, int64_t deck) = 0;
  virtual bool beatLoop(double beats, int64_t deck) = 0;
  virtual bool reloopExitOnDeck(int64_t deck) = 0;
  virtual bool beatJump(double beats, int64_t deck) = 0;
  virtual bool setSlipReverse(bool held, int64_t deck) = 0;
  virtual bool setKeyShift(int64_t semitones, int64_t deck) = 0;
  virtual bool keySyncOnDeck(int64_t deck) = 0;
  virtual bool setSync(bool on, int64_t deck) = 0;
  virtual bool setSyncMaster(bool master, int64_t deck) = 0;
  virtual void setMidiFocusDeck(int64_t deck) = 0;
  virtual void setNxsHidFocusDeck(int64_t deck) = 0;
  virtual std::vector<int64_t> groupCompanionsAfterOffset(int64_t offset,
                                                          int64_t playlistIndex) = 0;
  virtual std::vector<BridgeDeckAssignment> assignIdleDecks(const std::vector<int64_t>& trackIds,
                                                            int64_t afterDeck, int64_t visibleDecks,
                                                            const std::vector<int64_t>& states) = 0;

  // Global commands: quantise and the effects unit. Targets are -1 (master)
  // or a deck; types are BridgeFxType raw values.
  virtual bool setQuantise(bool on) = 0;
  virtual bool selectFxTarget(int64_t target) = 0;
  virtual bool toggleFx() = 0;
  virtual bool killFx() = 0;
  virtual bool setFxMode(bool send) = 0;
  virtual bool setFxType(int64_t type) = 0;
  virtual bool setFxParam(double param) = 0;
  virtual bool setFxResonance(double resonance) = 0;
  virtual bool setFxMix(double mix) = 0;

  // Controllers.
  virtual std::vector<BridgeMidiPlayer> midiPlayers() const = 0;
  virtual std::vector<BridgeMidiPort> midiPorts() const = 0;
  virtual void setMidiMixerControl(bool enabled) = 0;
  virtual void setMidiLibraryVisible(bool visible) = 0;
  virtual std::vector<BridgeHidPlayer> hidPlayers() const = 0;

  // The collection and browsing from controllers, players and surfaces.
  virtual std::vector<BridgePlaylist> playlists() = 0;
  virtual int64_t trackCount() = 0;
  virtual std::vector<BridgeTrack> playlistTracks(int64_t playlistIndex) = 0;
  virtual std::vector<BridgeTrack> tracksFrom(int64_t start, int64_t limit) = 0;
  // At most `limit` tracks whose title, artist, album or genre holds `query`.
  virtual std::vector<BridgeTrack> search(const std::string& query, int64_t limit) = 0;
  virtual int64_t trackIdOnDeck(int64_t deck) const = 0;
  virtual std::optional<BridgeTrack> adjacentTrackToTrackId(int64_t trackId, int64_t direction) = 0;
  virtual std::vector<BridgeBrowseEvent> drainBrowseEvents(int64_t limit) = 0;
  virtual void publishCdjBrowse(bool open, const std::string& path, int64_t targetDeck,
                                const std::vector<BridgeCdjBrowseRow>& rows) = 0;
  virtual std::vector<BridgeLinkBrowseAction> takeLinkBrowseActions() = 0;
  virtual void publishLinkBrowseOpen(bool open, const std::string& path, int64_t index,
                                     int64_t count, int64_t windowStart, int64_t targetDeck,
                                     const std::vector<BridgeLinkBrowseRow>& rows) = 0;

  // Imports and relinks: any thread (the bridge serialises collection work).
  virtual BridgeImportSummary importRekordboxUsb(const std::string& stickRoot) = 0;
  virtual BridgeImportSummary importRekordboxXml(const std::string& path) = 0;
  virtual void addMusicRoot(const std::string& path) = 0;
  // The tracks still missing.
  virtual int64_t relinkBuildingIndex(bool buildIndex) = 0;

  // The set plan; a failed load, merge or grouping changes nothing.
  virtual bool groupOffsets(const std::vector<int64_t>& offsets, int64_t playlistIndex,
                            std::string* error) = 0;
  virtual void ungroupOffsets(const std::vector<int64_t>& offsets, int64_t playlistIndex) = 0;
  virtual std::vector<BridgeGroupMark> groupMarksForPlaylist(int64_t playlistIndex) = 0;
  virtual std::string setPlanText() = 0;
  virtual std::string setPlanUsbText() = 0;
  virtual bool setPlanUsbDirty() = 0;
  virtual bool setPlanCanUndo() = 0;
  virtual bool setPlanCanRedo() = 0;
  virtual bool loadSetPlanText(const std::string& text, std::string* error) = 0;
  virtual bool mergeSetPlanText(const std::string& text, std::string* error) = 0;
  virtual bool undoSetPlan() = 0;
  virtual bool redoSetPlan() = 0;
  virtual bool writeSetPlanToUsbRoot(const std::string& stickRoot, std::string* error) = 0;
  virtual std::string readSetPlanUsbSidecar(const std::string& stickRoot) = 0;
  virtual void markSetPlanUsbSaved() = 0;

  // Mapping editing on the edited device (the one last bound or heard).
  virtual void bindMidiPort(int64_t port) = 0;
  virtual std::string midiEditingDevice() const = 0;
  virtual bool midiLearning() const = 0;
  virtual std::string midiLastLearned() const = 0;
  virtual std::vector<BridgeMidiBinding> midiBindings() const = 0;
  // The device's mapping; empty without its router or without bindings.
  virtual std::string midiMappingText(const std::string& device) const = 0;
  // Any thread: reading a long text keeps off the main thread. The device's
  // router takes what was read on the main thread.
  virtual BridgeParsedMapping parseMidiMappingText(const std::string& text) const = 0;
  virtual BridgeMappingLoad applyMidiMapping(const std::string& device,
                                             const BridgeParsedMapping& parsed) = 0;
  // How many of the parsed bindings the device's mapping lacked and took.
  virtual int64_t backfillMidiMapping(const std::string& device,
                                      const BridgeParsedMapping& parsed) = 0;
  virtual bool removeMidiBinding(const std::string& address, int64_t modifier) = 0;
  virtual bool setMidiBindingRange(const std::string& address, int64_t modifier, double min,
                                   double max) = 0;
  virtual BridgeMidiStatus midiStatus() const = 0;
  virtual void setMidiPreferredDevices(const std::vector<std::string>& presetNames,
                                       const std::vector<std::string>& mappedDevices) = 0;
  virtual void dropMidiDevice(const std::string& device) = 0;
  virtual void clearMidiBindings() = 0;
  // Arms learn: the next control moved on the edited device becomes a binding
  // with these values. An unknown action binds nothing; an unknown mode is
  // trigger.
  virtual void midiLearn(const std::string& action, int64_t slot, const std::string& mode,
                         int64_t modifier, double param) = 0;
  virtual void cancelMidiLearn() = 0;
  virtual std::vector<BridgeMidiEvent> drainMidiLog(int64_t limit) = 0;

  // Set texts: parsed, checked and written by the engine's set reader and
  // writer; they touch no engine state, so any thread may call them.
  virtual std::optional<std::string> canonicalNativeSetText(const std::string& text,
                                                            const std::string& directory,
                                                            std::string* error) const = 0;
  virtual std::optional<std::string> loadNativeSetFile(const std::string& path,
                                                       std::string* error) const = 0;
  virtual bool exportNativeSetText(const std::string& text, const std::string& directory,
                                   const std::string& destination, std::string* error) const = 0;
  virtual bool exportNativeSetXml(const std::string& text, const std::string& destination,
                                  std::string* error) const = 0;

  // Automatic set.
  virtual bool startNativeSetText(const std::string& text, int64_t deckCount, double startSeconds,
                                  std::string* error) = 0;
  virtual void resumeNativeSet() = 0;
  virtual void pauseNativeSet() = 0;
  virtual void takeOverNativeSet() = 0;
  virtual void stopNativeSet() = 0;
  // A prepared video clip is ready (or why not), or a ready one failed later.
  virtual void videoPrimedLane(int64_t lane, const std::string& clipId, bool ok,
                               const std::optional<std::string>& error) = 0;
  virtual void videoFailedLane(int64_t lane, const std::string& clipId,
                               const std::string& error) = 0;
  virtual void setVideoOffsetSeconds(double seconds) = 0;
  virtual bool nativeSetActive() const = 0;
  virtual bool nativeSetPlaying() const = 0;
  virtual bool nativeSetPaused() const = 0;
  virtual bool nativeSetStopping() const = 0;
  virtual bool nativeSetBuffering() const = 0;
  virtual double nativeSetPositionSeconds() const = 0;
  virtual std::string nativeSetError() const = 0;
  virtual bool nativeSetHasVideo() const = 0;
  virtual int64_t nativeSetVideoLateLane() const = 0;
  virtual std::string nativeSetVideoLaneId(int64_t lane) const = 0;
  virtual std::string nativeSetVideoError() const = 0;

  // Link, routing, replay.
  // The bound port, 0 when the server could not start. The key pairs the QR
  // link's surfaces without the code.
  virtual int64_t startLinkOnPort(int64_t port, const std::string& pairingCode,
                                  int64_t updatesPerSecond, const std::string& pairingKey) = 0;
  virtual void stopLink() = 0;
  virtual int64_t linkSurfaceCount() const = 0;
  virtual int64_t linkRejectedCount() const = 0;
  virtual std::vector<zel::LinkPairingLock> linkPairingLocks() const = 0;
  // A routing change the engine applies once its decks are idle; false with
  // the reason (the error may stay empty).
  virtual bool configureShowOutput(bool enabled, int64_t paPair, int64_t boothPair,
                                   double paDelayMilliseconds, std::string* error) = 0;
  virtual void setShowOutputDelayMilliseconds(double milliseconds) = 0;
  virtual void setReplayLocked(bool locked) = 0;
  virtual void stopReplayCapture() = 0;

  // Set recording and replay.
  virtual int64_t startReplayCapture() = 0;
  virtual std::vector<BridgeReplayEvent> drainReplayGeneration(int64_t generation,
                                                               int64_t limit) = 0;
  virtual int64_t replayDroppedEvents() const = 0;
  virtual bool replayPost(int64_t code, int64_t deck, double value) = 0;
  virtual bool replayLoadFile(const std::string& path, int64_t deck) = 0;
  virtual bool replayLoadTrackId(int64_t trackId, int64_t deck) = 0;

  // Control vinyl input.
  virtual void setTimecodeChannelsLeft(int64_t left, int64_t right) = 0;
  virtual void setTimecodeDeck(int64_t deck) = 0;
  virtual void setTimecodeEnabled(bool enabled) = 0;

  // Work other threads hand to the main thread: the hook is rung on the
  // posting thread; the owner then runs the tasks from its event loop.
  virtual void setWakeHook(std::function<void()> hook) = 0;
  virtual int runMainThreadTasks() = 0;
};

}  // namespace zel
