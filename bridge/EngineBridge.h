#pragma once

// The one object through which the application reaches the engine. It owns
// the desktop session (engine, track loader, audio device) and the engine-side
// services beside it, starts and stops them in a fixed order, reads the engine
// state and posts every user-interface command. The operations are split over
// sources by topic: EngineBridge.cpp (lifecycle and locks),
// EngineBridgeSnapshot.cpp, EngineBridgeLive.cpp, EngineBridgeLoading.cpp,
// EngineBridgeReplay.cpp, EngineBridgeDevice.cpp, EngineBridgeLibrary.cpp,
// EngineBridgeSetPlan.cpp, EngineBridgeMidi.cpp, EngineBridgeSet.cpp (native
// sets and video intents), EngineBridgeStems.cpp, EngineBridgeLink.cpp,
// EngineBridgeCdj.cpp.
//
// Threads: every operation runs on the thread that made the object (its main
// thread; debug builds assert it) unless its comment says otherwise. Other
// threads hand work to it through mainThread(). Nothing here throws; failures
// are false, an empty optional, or a sentence in an `error` out-parameter that
// is written only on failure and only when given.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/BridgeSnapshot.h"
#include "bridge/BridgeValues.h"
#include "bridge/TempoTrace.h"
#include "controllers/cdj/CdjHidSource.h"
#include "controllers/midi/AlsaMidiSource.h"
#include "controllers/midi/MidiFeedback.h"
#include "controllers/midi/MidiInput.h"
#include "controllers/midi/MidiRig.h"
#include "engine/Command.h"
#include "engine/DesktopSession.h"
#include "engine/EngineSnapshot.h"
#include "engine/ReplayCapture.h"
#include "engine/SpscQueue.h"
#include "engine/device/AudioDevice.h"
#include "library/Library.h"
#include "library/MidiBrowseEvent.h"
#include "library/PathResolver.h"
#include "library/SetPlan.h"
#include "library/TrackInfo.h"
#include "link/LinkServer.h"
#include "link/LinkStatePublisher.h"
#include "platform/audio/AudioSystem.h"
#include "platform/dispatch/MainThreadQueue.h"
#include "platform/folders/UserFolders.h"
#include "platform/hid/HidSystem.h"
#include "platform/midi/MidiSystem.h"
#include "sets/SetTransport.h"
#include "sets/SetVideoScheduler.h"

// What the bridge runs on: the audio system its device opens, the MIDI system
// its controllers arrive through (none: a machine without MIDI), the HID
// system CDJ players arrive through (none: no players), the user's folders and
// the steady clock of its main-thread queue. Tests may keep the MIDI and HID
// systems beyond the bridge.
struct EngineBridgeBackends {
  std::unique_ptr<zel::platform::AudioSystem> audioSystem;
  std::shared_ptr<zel::platform::MidiSystem> midiSystem;
  std::shared_ptr<zel::platform::HidSystem> hidSystem;
  zel::platform::UserFolders folders;
  zel::platform::SteadyClock clock = zel::platform::steadyNow;
  // Tests: false leaves MIDI and CDJ input without command producers, as an
  // engine whose eight producers are taken would.
  bool inputProducers = true;

  // PortAudio (the virtual device when it finds no output), JACK MIDI or the
  // ALSA sequencer, hidapi, the XDG folders and the system clock.
  static EngineBridgeBackends desktop();
};

class EngineBridge {
 public:
  static constexpr int kUserInterfaceDecks = 8;
  static constexpr int16_t kNoDeck = -1;  // 0xFFFF on the wire: all decks or none

  // Registers the path decoder, sets the stick and stem caches under the
  // caches folder and the stem-model folder (created) under application support,
  // builds the device and the session, adds the library's load steps and takes
  // the MIDI and CDJ producers. Nothing runs yet.
  explicit EngineBridge(EngineBridgeBackends backends);
  // Stops everything and destroys the session before any other member dies.
  ~EngineBridge();
  EngineBridge(const EngineBridge&) = delete;
  EngineBridge& operator=(const EngineBridge&) = delete;
  EngineBridge(EngineBridge&&) = delete;
  EngineBridge& operator=(EngineBridge&&) = delete;

  // --- Lifecycle and locks (EngineBridge.cpp) ---
  // Opens and starts audio and the inputs; false, with lastError() from the
  // device, when the device does not start. True at once when running.
  bool start();
  // Stops every thread and source and closes the device; start may run again.
  void stop();
  // Any thread: the audio device is running.
  bool isRunning() const;
  // Main thread: the running device's stream died (its server went away,
  // the device was removed, or callbacks stopped coming).
  bool audioLost();
  // Any thread.
  bool replayLocked() const { return replayLocked_.load(); }
  bool controlsLocked() const { return replayLocked() || nativeSetLocked_.load(); }

  // Work from other threads: post there (any thread), run here.
  zel::platform::MainThreadQueue& mainThread() { return mainThread_; }
  int runMainThreadTasks() { return mainThread_.runMainThreadTasks(); }

  // --- Snapshot (EngineBridgeSnapshot.cpp) ---
  // Any thread. Copies a consistent engine state into `snapshot`; false for
  // null or when none could be read, leaving it untouched.
  bool readInto(BridgeSnapshot* snapshot) const;

  // --- Live commands (EngineBridgeLive.cpp) ---
  // Refused while controlsLocked. A deck swap (kind 51) goes to the track
  // loader; every other kind to the user-interface ring (false when full).
  bool postLive(const zel::Command& command);
  // Running session only; deck "none".
  bool postGlobal(int64_t kind, double value);
  // Decks 0..7 of a running session; the deck becomes the focus deck first,
  // even when the post is then refused.
  bool postDeck(int64_t kind, int64_t deck, double value);

  bool togglePlayDeck(int64_t deck);
  bool setPlayhead(double frames, int64_t deck);
  bool setRate(double rate, int64_t deck);
  bool setQuantise(bool on);
  bool setSyncMaster(bool master, int64_t deck);
  bool setSync(bool on, int64_t deck);
  bool setFxTarget(int64_t target);
  bool selectFxTarget(int64_t target);
  bool toggleFx();
  bool setFxType(int64_t type);
  bool setFxMode(bool send);
  bool setFxMix(double mix);
  bool setFxParam(double param);
  bool setFxResonance(double resonance);
  bool killFx();
  bool loopInOnDeck(int64_t deck);
  bool loopOutOnDeck(int64_t deck);
  bool reloopExitOnDeck(int64_t deck);
  bool beatLoop(double beats, int64_t deck);
  bool beatJump(double beats, int64_t deck);
  bool loopAdjustNudge(double amount, int64_t deck);
  bool setSlip(bool on, int64_t deck);
  bool setReverse(bool on, int64_t deck);
  bool setSlipReverse(bool held, int64_t deck);
  bool setKeyShift(int64_t semitones, int64_t deck);
  bool setKeylock(bool on, int64_t deck);
  bool keySyncOnDeck(int64_t deck);
  bool setStems(bool fromStems, int64_t deck);
  bool setStemGain(double gain, int64_t stem, int64_t deck);
  bool swapDeck(int64_t first, int64_t second);

  // The deck MIDI controls and surfaces act on when they name none. Any thread.
  void setMidiFocusDeck(int64_t deck);
  int64_t midiFocusDeck() const;

  // --- Loading and poll (EngineBridgeLoading.cpp) ---
  // Decks 0..7 of a running session, refused while controlsLocked; the deck
  // becomes the focus deck. True when the loader queued the load.
  bool loadFile(std::string_view path, int64_t deck);
  bool loadTrackId(int64_t trackId, int64_t deck);
  // Once per display frame: hands finished loads to the engine, settles the
  // automatic set's clip preparations, drives its transport and video side,
  // and reports the loads in the loader's order.
  std::vector<BridgeLoadResult> poll();
  // The swaps the loader applied since the last call, in order.
  std::vector<std::array<int64_t, 2>> takeAppliedDeckSwaps();
  // Decks 0..15; none without a waveform. The overview has at most 2048
  // columns (a reduced copy; the deck's own waveform is untouched).
  std::optional<BridgeWaveform> waveformForDeck(int64_t deck) const;
  std::optional<BridgeWaveform> overviewWaveformForDeck(int64_t deck) const;
  int64_t trackIdOnDeck(int64_t deck) const;
  // Any thread: bytes held by prepared loads and resident stems.
  int64_t residentBytes() const;

  // --- Stems (EngineBridgeStems.cpp) ---
  // The stem separations finished since the last call, in the loader's order.
  std::vector<BridgeStemResult> pollStems();
  // Decks 0..7 of a running session; false when the loader refuses (no plain
  // decoded track, memory short).
  bool separateStemsOnDeck(int64_t deck);
  // Decks 0..7; others are ignored.
  void cancelStemsOnDeck(int64_t deck);
  // Any thread. 0..1 while a separation runs, -1 when idle or above deck 7.
  float stemProgressForDeck(int64_t deck) const;
  // Any thread. The loader's stem policy byte (1 unless changed).
  uint8_t stemPolicy() const;
  void setStemPolicy(uint8_t policy);
  // Any thread. A neural separator is registered and a model is installed.
  bool neuralStemsAvailable() const;

  // --- Native sets and video intents (EngineBridgeSet.cpp) ---
  // The four text operations parse into a fresh document and touch no bridge
  // state: any thread. Failures carry the reader's or writer's sentence.
  // Relative media paths come back joined to `directory`.
  static std::optional<std::string> canonicalNativeSetText(std::string_view text,
                                                           std::string_view directory,
                                                           std::string* error = nullptr);
  static std::optional<std::string> loadNativeSetFile(std::string_view path,
                                                      std::string* error = nullptr);
  // A portable bundle (a new folder holding "Set.rodudiv" and the media).
  static bool exportNativeSetText(std::string_view text, std::string_view directory,
                                  std::string_view destination, std::string* error = nullptr);
  // rekordbox playlist XML of the set's audio (a new file).
  static bool exportNativeSetXml(std::string_view text, std::string_view destination,
                                 std::string* error = nullptr);

  // Plays the set's audio lanes on decks 0..deckCount-1 from `startSeconds`
  // and its video lanes as intents; the automatic set then holds the decks.
  // A failed start leaves no new intents, no lock and an inactive transport.
  bool startNativeSetText(std::string_view text, int64_t deckCount, double startSeconds,
                          std::string* error = nullptr);
  bool startNativeSetText(std::string_view text, int64_t deckCount, std::string* error = nullptr);
  void pauseNativeSet();
  // Skipped when the engine state cannot be read.
  void resumeNativeSet();
  // The transport may stay active until its stop completes in a later poll.
  void stopNativeSet();
  // Hands the decks to the user as they are.
  void takeOverNativeSet();
  bool nativeSetActive() const;
  bool nativeSetPlaying() const;
  bool nativeSetPaused() const;
  bool nativeSetStopping() const;
  bool nativeSetBuffering() const;
  double nativeSetPositionSeconds() const;
  std::string nativeSetError() const;

  // The video intents made since the last call, oldest first; empties the queue.
  std::vector<BridgeVideoIntent> takeVideoIntents();
  // The video output's answers to a kind-0 intent (`clip` is its clipId).
  void videoPrimedLane(int64_t lane, std::string_view clip, bool ok, std::string_view error);
  void videoFailedLane(int64_t lane, std::string_view clip, std::string_view error);
  // Video earlier when positive; clamped to -1..1, non-finite values ignored.
  // Kept across sets.
  void setVideoOffsetSeconds(double seconds);
  bool nativeSetHasVideo() const;
  // The first late video lane, -1 when none.
  int64_t nativeSetVideoLateLane() const;
  // The lane shown: -1 none, -2 hold the last frame.
  int64_t nativeSetVideoOutput() const;
  std::string nativeSetVideoError() const;
  // Empty when `lane` is out of range.
  std::string nativeSetVideoLaneId(int64_t lane) const;

  // Tests and benchmarks: the clip preparations not yet settled, and the
  // video scheduler.
  const std::vector<uint64_t>& nativeSetPreparations() const { return nativeSetPreparations_; }
  const zel::SetVideoScheduler& nativeSetVideo() const { return nativeSetVideo_; }

  // --- Replay capture and injection (EngineBridgeReplay.cpp) ---
  static constexpr int kReplayMidiSlots = 8192;
  static constexpr int64_t kMaxReplayDrain = 2048;

  // -1 while the automatic set holds the decks; else ends any replay lock and
  // starts a new capture, returning its generation.
  int64_t startReplayCapture();
  void stopReplayCapture();
  bool isReplayCapturing() const;
  // Up to `limit` (1..2048) commands, then up to `limit` MIDI events, of one
  // generation; records of other generations are discarded.
  std::vector<BridgeReplayEvent> drainReplayGeneration(int64_t generation, int64_t limit);
  // Any thread: events lost to full capture rings.
  int64_t replayDroppedEvents() const;
  // Takes or releases the replay lock; taking it is ignored while the
  // automatic set holds the decks.
  void setReplayLocked(bool locked);
  // Re-post captured commands and loads; they pass the replay lock.
  bool replayPost(int64_t kind, int64_t deck, double value);
  bool replayLoadFile(std::string_view path, int64_t deck);
  bool replayLoadTrackId(int64_t trackId, int64_t deck);
  // The MIDI input thread (the single producer): keeps one MIDI message for
  // the recording, or counts it as dropped when the ring is full.
  void captureReplayMidi(const zel::ReplayMidiEvent& event);

  // --- MIDI input (EngineBridgeMidi.cpp) ---
  static constexpr int kBrowseSlots = 1024;
  static constexpr int64_t kMaxBrowseDrain = 512;

  // The MIDI read thread (the input's sink): captures the message for a
  // recording, routes it through the rig and posts the commands, all under
  // the rig mutex. Does nothing outside start..stop.
  void routeMidi(int32_t port, const zel::MidiMessage& message);
  // Any thread, no lock: the open input ports in port order.
  std::vector<BridgeMidiPort> midiPorts() const;
  // Any thread: the devices that drive the focus deck.
  std::vector<BridgeMidiPlayer> midiPlayers() const;
  // Main thread: the backend, its error and the sources left out.
  BridgeMidiStatus midiStatus() const;
  // Main thread: sources whose name contains a preset name (ignoring case)
  // or equals a mapped device take ports first; rescans at once.
  void setMidiPreferredDevices(std::vector<std::string> presetNames,
                               std::vector<std::string> mappedDevices);
  // Main thread: forgets the router of a device that is gone.
  void dropMidiDevice(std::string_view device);
  // Up to `limit` (1..512) browse gestures, the MIDI ones first.
  std::vector<BridgeBrowseEvent> drainBrowseEvents(int64_t limit);
  // Every few display frames: picks up MIDI setup changes, ends a learn
  // whose 14-bit LSB did not come, and sends each supported controller the
  // LEDs that changed since its last send (each unit its own decks'). `titles`
  // name the decks whose track is not from the library (for CDJ screens).
  void sendMidiFeedbackWithDeckTitles(std::span<const std::string> titles);
  // --- CDJ players over USB HID (EngineBridgeCdj.cpp) ---
  // The HID source's sink, on the main thread: a player's event becomes
  // commands on the CDJ producer and browse gestures. Does nothing outside
  // start..stop, while controls are locked or for a deck beyond 15.
  void routeCdjHid(int32_t deck, zel::CdjHidModel model, const zel::CdjHidEvent& event);
  std::vector<BridgeHidPlayer> hidPlayers() const;
  // The first 10 rows go to the CDJ-3000 players on `targetDeck`; a closed
  // list drops what an earlier one left unsent.
  void publishCdjBrowse(bool open, std::string_view path, int64_t targetDeck,
                        std::span<const BridgeCdjBrowseRow> rows);
  // A diagnostic for a CDJ-2000NXS2 or CDJ-3000; a sweep blocks for about 25 s.
  void sendCdjNxs2WaveformProbe(int64_t action);
  // Decks 0..7, when exactly one CDJ-2000NXS is attached over HID.
  void setNxsHidFocusDeck(int64_t deck);
  // Tests: the HID source.
  const zel::CdjHidSource& hidSource() const { return *hidSource_; }

  // --- MIDI binding editing (EngineBridgeMidiEditing.cpp) ---
  // Each works on the router of the edited device (the device last seen on a
  // routed or bound port), or of the device it names, under the rig mutex,
  // and does nothing without one.
  static constexpr int64_t kMaxMidiLogDrain = 512;

  // Ports 0..7: the port's source becomes the edited device.
  void bindMidiPort(int64_t port);
  std::string midiEditingDevice() const;
  std::vector<BridgeMidiBinding> midiBindings() const;
  // Arms learn: the next control moved becomes a binding with these values.
  void midiLearn(std::string_view action, int64_t slot, std::string_view mode, int64_t modifier,
                 double param);
  void cancelMidiLearn();
  bool midiLearning() const;
  std::string midiLastLearned() const;
  // The first binding with this address text and modifier (low 8 bits).
  bool removeMidiBinding(std::string_view address, int64_t modifier);
  // Sets the span that binding's knob or slider covers; false without it,
  // for a span that is not two finite numbers, or for a tempo span that
  // never reaches rate 1.0.
  bool setMidiBindingRange(std::string_view address, int64_t modifier, double min, double max);
  void clearMidiBindings();
  // The device's mapping as text; empty without its router or without
  // bindings (nothing worth keeping).
  std::string midiMappingText(std::string_view device) const;
  // Any thread, no lock: a long text is read away from the main thread and
  // the rig mutex, then applied below.
  static BridgeParsedMapping parseMidiMappingText(std::string_view text);
  // The device's router takes the mapping; a failed read leaves the bindings
  // untouched.
  BridgeMappingLoad applyMidiMapping(std::string_view device, const BridgeParsedMapping& parsed);
  // Adds what the device's router lacks; returns how many bindings it took.
  int64_t backfillMidiMapping(std::string_view device, const BridgeParsedMapping& parsed);
  // No lock: up to `limit` (at most 512) monitor lines, one per port per round.
  std::vector<BridgeMidiEvent> drainMidiLog(int64_t limit);
  void setMidiMixerControl(bool on);
  void setMidiLibraryVisible(bool visible);
  int64_t midiOccupiedDeckMask() const;

  // Tests: the MIDI source, to read its state.
  const zel::AlsaMidiSource& midiSource() const { return *midiSource_; }
  // Tests and benchmarks: the rig under its mutex.
  template <typename Work>
  auto withMidiRig(Work&& work) {
    std::lock_guard lock(rigMutex_);
    return work(rig_);
  }

  // --- Link surfaces (EngineBridgeLink.cpp) ---
  // Starts (or restarts) the Link server with the bridge's sinks and the state
  // publisher; the bound port, 0 on any failure (session not running, a code
  // shorter than four characters, a key given that is not a pairing key, no
  // producer left, the port not opened). The key pairs the QR link's surfaces
  // without the code.
  int64_t startLinkOnPort(int64_t port, std::string_view pairingCode, int64_t updatesPerSecond,
                          std::string_view pairingKey = {});
  // Stops the publisher and the server and voids every surface lease.
  void stopLink();
  // Seconds of track time each deck's detail waveform shows across; missing
  // entries are 0.
  void setDeckSecondsAcross(std::span<const double> seconds);
  // Once per display frame: hands the publisher the decks' metadata and the
  // server the waveforms that changed. The server's handled message count, 0
  // when it is not running.
  int64_t linkTick(int64_t visibleDecks, std::string_view sessionName,
                   std::span<const std::string> deckTitles);
  int64_t linkSurfaceCount() const;
  int64_t linkRejectedCount() const;
  std::vector<zel::LinkPairingLock> linkPairingLocks() const;
  // The browse list the surfaces show; closed sends an empty one.
  void publishLinkBrowseOpen(bool open, std::string_view path, int64_t index, int64_t count,
                             int64_t windowStart, int64_t targetDeck,
                             std::span<const BridgeLinkBrowseRow> rows);
  std::vector<BridgeLinkBrowseAction> takeLinkBrowseActions();

  // The sinks the server calls on its thread (public so tests and the fuzzer
  // drive them directly). While controlsLocked, commands are ignored and
  // lease and tempo-control steps refused, except ends and cancels.
  void linkIntent(const zel::LinkIntent& intent);
  bool linkCueLease(const zel::LinkCueLease& lease);
  bool linkJogLease(const zel::LinkJogLease& lease);
  // With a trace, refusals are printed to it.
  bool linkTempoControl(const zel::LinkTempoControl& control, zel::TempoTrace* trace);
  void linkTempoCancel(int deck, uint64_t owner);
  // The publisher thread's callback: one state for the server, skipped when a
  // visible deck no longer plays what the metadata describes.
  void publishLinkState(const zel::LinkMetadata& metadata);
  // Tests: the Link server.
  const zel::LinkServer& linkServer() const { return link_; }

  // --- Device, show output, timecode (EngineBridgeDevice.cpp) ---
  BridgeDeviceInfo deviceInfo() const;
  // Requests a booth pair and a delayed PA pair (or the plain output); false
  // with the reason when anything holds the decks or the device refuses.
  bool configureShowOutput(bool enabled, int64_t paPair, int64_t boothPair,
                           double paDelayMilliseconds, std::string* error = nullptr);
  void setShowOutputDelayMilliseconds(double milliseconds);
  // Switched on only on a duplex device, and not while the automatic set
  // holds the decks.
  void setTimecodeEnabled(bool enabled);
  bool isTimecodeEnabled() const;
  void setTimecodeDeck(int64_t deck);
  void setTimecodeChannelsLeft(int64_t left, int64_t right);
  double platterRpm() const;
  // The device's last error sentence.
  std::string lastError() const;
  // Any thread: the render callback's worst time since start and recently.
  double worstCallbackMillis() const;
  double recentWorstMillis() const;

  // --- Library (EngineBridgeLibrary.cpp) ---
  // Any thread: each holds the library mutex for its whole work, so an import
  // blocks loadTrackId and the other library and set plan calls until it ends.
  // Playlists are named by their place in the tree listed in pre-order from
  // the root (index 0); the list is made afresh by every call that uses one.
  BridgeImportSummary importRekordboxUsb(std::string_view stickRoot);
  BridgeImportSummary importRekordboxXml(std::string_view path);
  void addMusicRoot(std::string_view path);
  // Relinks missing files; with `buildIndex`, walks the music folders once
  // (while the name index is empty) when tracks are still missing. Returns
  // the tracks still missing.
  int64_t relinkBuildingIndex(bool buildIndex);
  int64_t trackCount();
  int64_t unresolvedCount();
  std::vector<BridgeTrack> tracksFrom(int64_t start, int64_t limit);
  // Direction +1 or -1, no wrap; an unknown id going forward gives the first track.
  std::optional<BridgeTrack> adjacentTrackToTrackId(int64_t trackId, int64_t direction);
  // A limit of 0 or less still gives the first hit.
  std::vector<BridgeTrack> search(std::string_view query, int64_t limit);
  std::vector<BridgePlaylist> playlists();
  std::vector<BridgeTrack> playlistTracks(int64_t playlistIndex);

  // --- Set plan (EngineBridgeSetPlan.cpp) ---
  // Any thread, under the library mutex, except readSetPlanUsbSidecar and
  // assignIdleDecks. A failed load, merge or grouping changes nothing.
  bool loadSetPlanText(std::string_view text, std::string* error = nullptr);
  bool mergeSetPlanText(std::string_view text, std::string* error = nullptr);
  std::string setPlanText();
  std::string setPlanUsbText();
  bool setPlanUsbDirty();
  bool setPlanCanUndo();
  bool setPlanCanRedo();
  bool undoSetPlan();
  bool redoSetPlan();
  // False with the reason in `error` when the copy could not be written.
  bool writeSetPlanToUsbRoot(std::string_view stickRoot, std::string* error = nullptr);
  static std::string readSetPlanUsbSidecar(std::string_view stickRoot);
  void markSetPlanUsbSaved();
  // Offsets are rows of the playlist's track list; negative ones are dropped.
  bool groupOffsets(std::span<const int64_t> offsets, int64_t playlistIndex,
                    std::string* error = nullptr);
  void ungroupOffsets(std::span<const int64_t> offsets, int64_t playlistIndex);
  std::vector<BridgeGroupMark> groupMarksForPlaylist(int64_t playlistIndex);
  std::vector<int64_t> groupCompanionsAfterOffset(int64_t offset, int64_t playlistIndex);
  // Ids are taken as 32-bit, deck states (BridgeDeckState) by their low 8 bits.
  static std::vector<BridgeDeckAssignment> assignIdleDecks(std::span<const int64_t> trackIds,
                                                           int64_t afterDeck, int64_t visibleDecks,
                                                           std::span<const int64_t> states);

  // Tests and benchmarks: the session inside, and the library under its mutex.
  zel::DesktopSession& session() { return *session_; }
  template <typename Work>
  auto withLibrary(Work&& work) {
    std::lock_guard lock(libraryMutex_);
    return work(library_);
  }

 private:
  bool sessionRunning() const { return session_ && session_->running(); }
  static bool isUserInterfaceDeck(int64_t deck) { return deck >= 0 && deck < kUserInterfaceDecks; }
  bool postSwap(int64_t source, double targetValue);
  bool queueFileLoad(std::string_view path, int64_t deck);
  std::optional<zel::TrackInfo> copyLibraryTrack(int64_t trackId);
  std::optional<BridgeWaveform> deckWaveform(int64_t deck, uint64_t maxColumns) const;
  bool replayLoadAllowed(int64_t deck) const;
  // Caller holds rigMutex_: hands the timecode deck's platter speed to the device.
  void applyPlatterRpmLocked();
  zel::Engine& engine() { return session_->engine(); }
  // A flattened playlist's set plan key and the ids of its rows that still
  // exist; both empty for a bad index. Caller holds libraryMutex_.
  struct PlaylistRows {
    std::string key;
    std::vector<int32_t> trackIds;
  };
  PlaylistRows playlistRowsLocked(int64_t playlistIndex);

  // Link steps: the sinks run on the server thread.
  bool installLinkSinks();
  void stopLinkThreads();
  zel::LinkMetadata linkMetadata(int64_t visibleDecks, std::string_view sessionName,
                                 std::span<const std::string> deckTitles) const;
  void publishLinkWaveforms(const zel::LinkMetadata& metadata, const zel::EngineSnapshot& snapshot);

  // Lifecycle steps.
  void setEngineFolders(const zel::platform::UserFolders& folders);
  void refreshEngineLock();
  void invalidateLeases();
  void releaseAllDecksLocked();
  void stopMidi();
  void captureMidi(int32_t port, const zel::MidiMessage& message);
  void sendLeds(int32_t port, const zel::EngineSnapshot& snapshot);
  int64_t unitFirstDeck(std::string_view device) const;
  // CDJ steps of the per-frame feedback: track data, searches, publish.
  void sendCdjFeedback(const zel::EngineSnapshot& snapshot, std::span<const std::string> titles);
  void refreshHidTrack(int32_t deck, const zel::DeckSnapshot& snapshot,
                       std::span<const std::string> titles);
  void advanceHidSearch(int32_t deck, const zel::DeckSnapshot& snapshot, double sampleRate);
  bool hidEventGated(zel::CdjHidModel model, const zel::CdjHidEvent& event);
  void actOnCdjEvent(int32_t deck, zel::CdjHidModel model, const zel::CdjHidEvent& event,
                     const zel::EngineSnapshot& snapshot);
  void actOnCdjValue(int32_t deck, zel::CdjHidModel model, const zel::CdjHidEvent& event,
                     const zel::EngineSnapshot& snapshot);
  void hidSearch(int32_t deck, const zel::CdjHidEvent& event, const zel::DeckSnapshot& snapshot,
                 int32_t direction);
  void hidTrackSearch(int32_t deck, zel::CdjHidModel model, const zel::CdjHidEvent& event,
                      const zel::DeckSnapshot& snapshot, int32_t direction);
  void hidJogStep(int32_t deck, double value);
  void hidBeatJumpInterval(int32_t deck, double value, int32_t beats);
  void postHid(uint16_t kind, int32_t deck, double value);
  void pushHid(uint8_t action, int32_t deck, int32_t delta);
  // Caller holds rigMutex_; null when no router has the device's name (or
  // the edited device's).
  zel::MidiRouter* routerLocked(std::string_view device) const;
  zel::MidiRouter* editingRouterLocked() const;
  void assertMainThread() const;
  // The automatic set's hooks, made fresh for every call into the transport
  // or the video scheduler.
  zel::SetTransport::Callbacks nativeSetCallbacks();
  zel::SetVideoScheduler::Callbacks videoCallbacks();
  // poll's steps for the automatic set.
  void settleClipPreparations();
  int64_t lastMasterFrame() const;
  void reportNativeSetLoad(const zel::TrackLoadResult& load, int64_t masterFrame);
  void driveNativeSet(const zel::EngineSnapshot* snapshot);
  bool nativeSetStartAllowed() const;
  void takeNativeSetLock();
  void updateNativeSetLock();
  // stop's steps for the automatic set, before and after the session stops.
  void stopNativeSetTransport();
  void resetNativeSet();

  // Before any other member: its mutexes, rings and flags outlive the session.
  zel::platform::MainThreadQueue mainThread_;
  std::unique_ptr<zel::DesktopSession> session_;
  zel::AudioDevice* device_ = nullptr;  // owned by session_
  zel::Library library_;
  zel::PathResolver resolver_;
  zel::SetPlan setPlan_;
  std::mutex libraryMutex_;  // guards library_, resolver_ and setPlan_
  std::shared_ptr<zel::platform::MidiSystem> midiSystem_;
  zel::SpscQueue<zel::MidiBrowseEvent, kBrowseSlots> browseEvents_;
  zel::MidiInput midi_;
  std::unique_ptr<zel::AlsaMidiSource> midiSource_;
  std::array<zel::MidiFeedback, zel::MidiInput::kPorts> midiFeedback_;
  std::array<uint64_t, zel::MidiInput::kPorts> midiFeedbackGenerations_{};
  // guards rig_, editing_, lastSnapshot_, the timecode deck and its speed
  mutable std::mutex rigMutex_;
  zel::MidiRig rig_;
  zel::EngineSnapshot lastSnapshot_;
  std::string editing_;
  int32_t timecodeDeck_ = 0;
  double timecodePlatterRpm_ = 100.0 / 3.0;
  zel::SpscQueue<zel::ReplayMidiEvent, kReplayMidiSlots> replayMidi_;
  std::atomic<uint64_t> replayMidiDropped_{0};
  std::atomic<uint32_t> replayGeneration_{0};        // of the latest capture start
  std::vector<zel::ReplayEntry> replayDrainBuffer_;  // kMaxReplayDrain entries
  int32_t midiProducer_ = -1;
  int32_t hidProducer_ = -1;
  // After the rig: the publisher's callback reads the rig under its mutex.
  zel::LinkServer link_;
  zel::LinkStatePublisher linkStatePublisher_;
  int32_t linkProducer_ = -1;  // acquired on the first Link start, then kept
  // Per deck: the waveform last handed to the server (held, so a new one at a
  // reused address is still told apart), its track and whether one was sent.
  std::array<int32_t, zel::EngineSnapshot::kDeckCount> linkWaveTrack_{};
  std::array<std::shared_ptr<const zel::Waveform>, zel::EngineSnapshot::kDeckCount> linkWaveform_{};
  std::array<bool, zel::EngineSnapshot::kDeckCount> linkWavePublished_{};
  std::array<double, zel::EngineSnapshot::kDeckCount> publishedSecondsAcross_{};
  std::atomic<bool> replayLocked_{false};
  std::atomic<bool> nativeSetLocked_{false};
  std::atomic<bool> liveInputsEnabled_{false};
  std::array<int32_t, zel::TrackLoader::kDeckCount> hidSearchDirection_{};  // +1, -1, 0 none
  zel::SetTransport nativeSetTransport_;
  std::vector<uint64_t> nativeSetPreparations_;  // tokens not yet settled, in order
  zel::SetVideoScheduler nativeSetVideo_;
  std::vector<BridgeVideoIntent> videoIntents_;

  // CDJ players. The source runs on mainThread_ and dies before it.
  // A held search's direction is in hidSearchDirection_.
  struct HidSearch {
    std::chrono::steady_clock::time_point tick{};
    bool trackSearchHeld = false;
    bool trackSearchDidSkip = false;
    double trackSearchJogAccum = 0.0;
  };
  std::shared_ptr<zel::platform::HidSystem> hidSystem_;
  std::unique_ptr<zel::CdjHidSource> hidSource_;
  zel::SpscQueue<zel::MidiBrowseEvent, kBrowseSlots> hidBrowseEvents_;
  std::array<zel::CdjHidTrackData, zel::EngineSnapshot::kDeckCount> hidTrackCache_{};
  // What each entry was made for: the deck's live asset and library track.
  struct HidTrackKey {
    uint64_t sourceIdentity = 0;
    int32_t trackId = 0;
    bool operator==(const HidTrackKey&) const = default;
  };
  std::array<HidTrackKey, zel::EngineSnapshot::kDeckCount> hidTrackKeys_{};
  std::array<HidSearch, zel::EngineSnapshot::kDeckCount> hidSearches_{};
};
