/*
 * Stands between the engine model and the one live engine object, so the model can be written
 * against an abstract interface. A call enters through a virtual method, goes to the EngineBridge
 * held in bridge_, and its answer comes back by return value or through an out pointer. Work that
 * finishes later is collected by asking: the owner's regular tick calls poll, pollStems and the
 * take and drain methods. The exception is the wake hook, a callback that goes together with
 * runMainThreadTasks. The shared state is the bridge itself, so callers of bridge() and callers of
 * the interface act on the same decks.
 */
#pragma once

// The real engine bridge behind the engine model's interface. It owns the one
// EngineBridge of the process. Main thread only.

#include <memory>

#include "ZEL/engine/EngineModelBridge.h"
#include "bridge/EngineBridge.h"

namespace zel {

// Holds the bridge through a unique_ptr, so this object cannot be copied and the bridge is
// destroyed with it. Decks, lanes and offsets are plain int64_t values, which means the compiler
// cannot catch two of them passed in the wrong order.
class DesktopEngineModelBridge final : public EngineModelBridge {
 public:
  // Takes the backends by value so a caller can move them in. Being explicit, it keeps a backends
  // value from turning silently into a whole engine where a bridge is expected.
  explicit DesktopEngineModelBridge(EngineBridgeBackends backends);

  // The bridge itself, for operations the model does not route through here.
  EngineBridge& bridge() { return *bridge_; }

  bool isRunning() const override;
  // Not const, unlike isRunning, so it cannot be asked through a const reference.
  bool audioLost() override;
  bool start() override;
  void stop() override;
  std::string lastError() const override;
  BridgeDeviceInfo deviceInfo() const override;
  // The caller owns the snapshot and passes its address, so one object can be reused from read to
  // read. Check the result before relying on the contents.
  bool readInto(BridgeSnapshot* snapshot) const override;
  int64_t residentBytes() const override;
  double recentWorstMillis() const override;
  double platterRpm() const override;
  int64_t midiFocusDeck() const override;

  std::vector<BridgeLoadResult> poll() override;
  std::vector<BridgeVideoIntent> takeVideoIntents() override;
  void sendMidiFeedbackWithDeckTitles(const std::vector<std::string>& titles) override;
  void setDeckSecondsAcross(const std::vector<double>& seconds) override;
  void linkTick(int64_t visibleDecks, const std::string& sessionName,
                const std::vector<std::string>& deckTitles) override;

  bool loadFile(const std::string& path, int64_t deck) override;
  bool loadTrackId(int64_t trackId, int64_t deck) override;
  // Each inner vector is a pair of deck numbers, and the outer order is the order in which to
  // follow the swaps.
  std::vector<std::vector<int64_t>> takeAppliedDeckSwaps() override;
  // An empty optional means there is no waveform to give, which is a different answer from a
  // waveform without content.
  std::optional<BridgeWaveform> waveformForDeck(int64_t deck) const override;
  std::optional<BridgeWaveform> overviewWaveformForDeck(int64_t deck) const override;
  std::vector<BridgeStemResult> pollStems() override;
  double stemProgressForDeck(int64_t deck) const override;
  bool separateStemsOnDeck(int64_t deck) override;
  bool togglePlayDeck(int64_t deck) override;
  // The position is in frames, not seconds, unlike setDeckSecondsAcross and the native set calls.
  bool setPlayhead(double frames, int64_t deck) override;
  void setSlip(bool on, int64_t deck) override;
  void setReverse(bool on, int64_t deck) override;
  void setKeylock(bool on, int64_t deck) override;
  void setStems(bool fromStems, int64_t deck) override;
  // The gain comes first, then stem, then deck. The last two share a type, so swapping them
  // compiles and addresses the wrong stem on the wrong deck.
  void setStemGain(double gain, int64_t stem, int64_t deck) override;
  bool setRate(double rate, int64_t deck) override;
  bool loopInOnDeck(int64_t deck) override;
  bool loopOutOnDeck(int64_t deck) override;
  bool loopAdjustNudge(double amount, int64_t deck) override;
  bool beatLoop(double beats, int64_t deck) override;
  bool reloopExitOnDeck(int64_t deck) override;
  bool beatJump(double beats, int64_t deck) override;
  bool setSlipReverse(bool held, int64_t deck) override;
  bool setKeyShift(int64_t semitones, int64_t deck) override;
  bool keySyncOnDeck(int64_t deck) override;
  bool setSync(bool on, int64_t deck) override;
  bool setSyncMaster(bool master, int64_t deck) override;
  void setMidiFocusDeck(int64_t deck) override;
  void setNxsHidFocusDeck(int64_t deck) override;
  std::vector<int64_t> groupCompanionsAfterOffset(int64_t offset, int64_t playlistIndex) override;
  // The caller supplies the deck states, so they must be fresh when this is called.
  std::vector<BridgeDeckAssignment> assignIdleDecks(const std::vector<int64_t>& trackIds,
                                                    int64_t afterDeck, int64_t visibleDecks,
                                                    const std::vector<int64_t>& states) override;

  bool setQuantise(bool on) override;
  bool selectFxTarget(int64_t target) override;
  bool toggleFx() override;
  bool killFx() override;
  bool setFxMode(bool send) override;
  bool setFxType(int64_t type) override;
  bool setFxParam(double param) override;
  bool setFxResonance(double resonance) override;
  bool setFxMix(double mix) override;

  std::vector<BridgeMidiPlayer> midiPlayers() const override;
  std::vector<BridgeMidiPort> midiPorts() const override;
  void setMidiMixerControl(bool enabled) override;
  void setMidiLibraryVisible(bool visible) override;
  std::vector<BridgeHidPlayer> hidPlayers() const override;

  std::vector<BridgePlaylist> playlists() override;
  int64_t trackCount() override;
  std::vector<BridgeTrack> playlistTracks(int64_t playlistIndex) override;
  std::vector<BridgeTrack> tracksFrom(int64_t start, int64_t limit) override;
  std::vector<BridgeTrack> search(const std::string& query, int64_t limit) override;
  int64_t trackIdOnDeck(int64_t deck) const override;
  std::optional<BridgeTrack> adjacentTrackToTrackId(int64_t trackId, int64_t direction) override;
  std::vector<BridgeBrowseEvent> drainBrowseEvents(int64_t limit) override;
  void publishCdjBrowse(bool open, const std::string& path, int64_t targetDeck,
                        const std::vector<BridgeCdjBrowseRow>& rows) override;
  std::vector<BridgeLinkBrowseAction> takeLinkBrowseActions() override;
  // Four int64_t values stand in a row here: index, count, windowStart, targetDeck. Keep that
  // order at the call, since a mix-up still compiles.
  void publishLinkBrowseOpen(bool open, const std::string& path, int64_t index, int64_t count,
                             int64_t windowStart, int64_t targetDeck,
                             const std::vector<BridgeLinkBrowseRow>& rows) override;

  BridgeImportSummary importRekordboxUsb(const std::string& stickRoot) override;
  BridgeImportSummary importRekordboxXml(const std::string& path) override;
  void addMusicRoot(const std::string& path) override;
  int64_t relinkBuildingIndex(bool buildIndex) override;
  bool groupOffsets(const std::vector<int64_t>& offsets, int64_t playlistIndex,
                    std::string* error) override;
  void ungroupOffsets(const std::vector<int64_t>& offsets, int64_t playlistIndex) override;
  std::vector<BridgeGroupMark> groupMarksForPlaylist(int64_t playlistIndex) override;
  // A getter in spite of its first three letters: the "set" is the noun in "set plan". The same
  // goes for setPlanUsbText, setPlanUsbDirty, setPlanCanUndo and setPlanCanRedo.
  std::string setPlanText() override;
  std::string setPlanUsbText() override;
  bool setPlanUsbDirty() override;
  bool setPlanCanUndo() override;
  bool setPlanCanRedo() override;
  bool loadSetPlanText(const std::string& text, std::string* error) override;
  bool mergeSetPlanText(const std::string& text, std::string* error) override;
  bool undoSetPlan() override;
  bool redoSetPlan() override;
  bool writeSetPlanToUsbRoot(const std::string& stickRoot, std::string* error) override;
  std::string readSetPlanUsbSidecar(const std::string& stickRoot) override;
  void markSetPlanUsbSaved() override;

  void bindMidiPort(int64_t port) override;
  std::string midiEditingDevice() const override;
  bool midiLearning() const override;
  std::string midiLastLearned() const override;
  std::vector<BridgeMidiBinding> midiBindings() const override;
  std::string midiMappingText(const std::string& device) const override;
  // First half of a two-step load. Parsing is const and yields a value, which the caller can
  // inspect before giving it to applyMidiMapping or backfillMidiMapping.
  BridgeParsedMapping parseMidiMappingText(const std::string& text) const override;
  BridgeMappingLoad applyMidiMapping(const std::string& device,
                                     const BridgeParsedMapping& parsed) override;
  int64_t backfillMidiMapping(const std::string& device,
                              const BridgeParsedMapping& parsed) override;
  // Address and modifier together pick out a binding, as they do in setMidiBindingRange, so both
  // have to match.
  bool removeMidiBinding(const std::string& address, int64_t modifier) override;
  bool setMidiBindingRange(const std::string& address, int64_t modifier, double min,
                           double max) override;
  BridgeMidiStatus midiStatus() const override;
  void setMidiPreferredDevices(const std::vector<std::string>& presetNames,
                               const std::vector<std::string>& mappedDevices) override;
  void dropMidiDevice(const std::string& device) override;
  void clearMidiBindings() override;
  // Begins a learn and returns nothing. Its progress is read from midiLearning and
  // midiLastLearned, and cancelMidiLearn calls it off.
  void midiLearn(const std::string& action, int64_t slot, const std::string& mode, int64_t modifier,
                 double param) override;
  void cancelMidiLearn() override;
  std::vector<BridgeMidiEvent> drainMidiLog(int64_t limit) override;

  // The const methods from here to exportNativeSetXml work on text and files handed in. Failure is
  // an empty optional or false, with the reason written through error.
  std::optional<std::string> canonicalNativeSetText(const std::string& text,
                                                    const std::string& directory,
                                                    std::string* error) const override;
  std::optional<std::string> loadNativeSetFile(const std::string& path,
                                               std::string* error) const override;
  bool exportNativeSetText(const std::string& text, const std::string& directory,
                           const std::string& destination, std::string* error) const override;
  bool exportNativeSetXml(const std::string& text, const std::string& destination,
                          std::string* error) const override;
  bool startNativeSetText(const std::string& text, int64_t deckCount, double startSeconds,
                          std::string* error) override;
  void resumeNativeSet() override;
  void takeOverNativeSet() override;
  void pauseNativeSet() override;
  void stopNativeSet() override;
  // The error is optional because this reports success as well as failure, whereas videoFailedLane
  // requires one.
  void videoPrimedLane(int64_t lane, const std::string& clipId, bool ok,
                       const std::optional<std::string>& error) override;
  void videoFailedLane(int64_t lane, const std::string& clipId, const std::string& error) override;
  void setVideoOffsetSeconds(double seconds) override;
  bool nativeSetActive() const override;
  bool nativeSetPlaying() const override;
  bool nativeSetPaused() const override;
  bool nativeSetStopping() const override;
  bool nativeSetBuffering() const override;
  double nativeSetPositionSeconds() const override;
  std::string nativeSetError() const override;
  bool nativeSetHasVideo() const override;
  int64_t nativeSetVideoLateLane() const override;
  std::string nativeSetVideoLaneId(int64_t lane) const override;
  std::string nativeSetVideoError() const override;
  int64_t startLinkOnPort(int64_t port, const std::string& pairingCode, int64_t updatesPerSecond,
                          const std::string& pairingKey) override;
  void stopLink() override;
  int64_t linkSurfaceCount() const override;
  int64_t linkRejectedCount() const override;
  std::vector<zel::LinkPairingLock> linkPairingLocks() const override;
  // The delay is in milliseconds, while the native set and video offset calls use seconds.
  bool configureShowOutput(bool enabled, int64_t paPair, int64_t boothPair,
                           double paDelayMilliseconds, std::string* error) override;
  void setShowOutputDelayMilliseconds(double milliseconds) override;
  void setReplayLocked(bool locked) override;
  void stopReplayCapture() override;

  int64_t startReplayCapture() override;
  std::vector<BridgeReplayEvent> drainReplayGeneration(int64_t generation, int64_t limit) override;
  int64_t replayDroppedEvents() const override;
  bool replayPost(int64_t code, int64_t deck, double value) override;
  // Takes the same arguments as loadFile but has its own entry point, so a replayed load can be
  // told apart from a live one.
  bool replayLoadFile(const std::string& path, int64_t deck) override;
  bool replayLoadTrackId(int64_t trackId, int64_t deck) override;

  void setTimecodeChannelsLeft(int64_t left, int64_t right) override;
  void setTimecodeDeck(int64_t deck) override;
  void setTimecodeEnabled(bool enabled) override;

  // The hook signals that main-thread work is waiting. The work itself runs when the owner calls
  // runMainThreadTasks.
  void setWakeHook(std::function<void()> hook) override;
  int runMainThreadTasks() override;

 private:
  // A unique_ptr does not pass its constness on, so const methods here can still call non-const
  // ones on the bridge. References handed out by bridge() end with this object.
  std::unique_ptr<EngineBridge> bridge_;
};

}  // namespace zel
