/*
 * Builds an engine model, or the whole application shell, around a bridge the test controls. The
 * base rig holds the temporary folder, the settings and the time. A derived rig creates a bridge,
 * keeps its raw address and moves the bridge into the model or shell, so the pointer is good only
 * while that owner lives. The test scripts the fake's public fields or steps the virtual device,
 * drives the model, then reads the recorded calls or the model's state. A separate access class
 * writes model members directly, which skips the model's own handling of a change.
 */
#pragma once

// The engine model over the real bridge on the virtual audio device (stepped
// by hand), or over a recording fake for states the real one cannot reach;
// settings in a temporary INI file; media time on a clock the test moves.

#include <QSettings>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZEL/engine/DesktopEngineModelBridge.h"
#include "ZEL/engine/EngineModel.h"
#include "platform/audio/VirtualAudioBackend.h"
#include "platform/hid/VirtualHidSystem.h"
#include "platform/midi/VirtualMidiSystem.h"
#include "support/TestFolders.h"

namespace zel {

// Reaches state that later parts of the model set.
class EngineModelTestAccess {
 public:
  // Changes the value without emitting a signal; setCounts writes the same member and does emit
  // linkPortChanged.
  static void setLinkPort(EngineModel& engine, int64_t port) { engine.linkPort_ = port; }
  // 0: the system picks a free port, so no test needs the product's port.
  static void setLinkListenPort(EngineModel& engine, int64_t port) {
    // This is the port to ask for, kept apart from linkPort_, which setLinkPort and setCounts
    // write.
    engine.linkListenPort_ = port;
  }
  static void setVisibleDecks(EngineModel& engine, int64_t decks) {
    engine.visibleDecks_ = decks;
    // Listeners learn of the new count here; chooseDeckCount writes the same member silently.
    emit engine.visibleDecksChanged();
  }
  static void chooseDeckCount(EngineModel& engine, int64_t decks) {
    // Marks the count as the user's own choice as well as setting it. No signal goes out, so
    // anything that has already read the old count keeps it until it reads again.
    engine.userChoseDeckCount_ = true;
    engine.visibleDecks_ = decks;
  }
  static void addPendingLoad(EngineModel& engine, int64_t deck,
                             EngineModel::PendingLoad load = EngineModel::PendingLoad{}) {
    // The index operator creates the deck's list on first use, so no setup is needed. Repeated
    // calls queue several loads on one deck in call order.
    engine.pendingLoads_[deck].push_back(std::move(load));
  }
  static size_t pendingLoadCount(const EngineModel& engine, int64_t deck) {
    // Looks up with find because the model is const here and the index operator would insert an
    // entry. A deck that never had a load and one whose list is empty both count 0.
    const auto found = engine.pendingLoads_.find(deck);
    return found == engine.pendingLoads_.end() ? 0 : found->second.size();
  }
  // The browser stands in a playlist showing these tracks.
  static void browsePlaylist(EngineModel& engine, int64_t playlist,
                             std::vector<BridgeTrack> tracks) {
    // Pushes on top of whatever places are already on the stack, so going back from the playlist
    // returns to the earlier place. The track cache is filled by hand, since this path never asks
    // the bridge for the playlist's tracks.
    engine.browseStack_.push_back({EngineModel::BrowsePlace::Kind::Playlist, playlist});
    engine.cachedTracks_ = std::move(tracks);
  }
  // Replaces the whole deck list and emits nothing. Helpers that index a deck, such as
  // setDeckError, need the list to be long enough first.
  static void setDecks(EngineModel& engine, std::vector<DeckModel> decks) { engine.decks_ = decks; }
  static void setSnapshot(EngineModel& engine, const BridgeSnapshot& snapshot) {
    // Stores a snapshot straight into the model, without a poll. A later successful read from the
    // bridge may replace it, so a test that polls should script nextSnapshot on the fake too.
    engine.snapshot_ = snapshot;
  }
  static void setFx(EngineModel& engine, int64_t target, int64_t selected, bool available) {
    // Target and selected target are set separately, so a test can put the model in a state where
    // the two differ. No signal is emitted.
    engine.fxTarget_ = target;
    engine.fxSelectedTarget_ = selected;
    engine.fxStateAvailable_ = available;
  }
  // The effect's type and values as the strip reads them.
  static void setFxValues(EngineModel& engine, BridgeFxType type, double param, double resonance,
                          double mix) {
    engine.fxType_ = type;
    engine.fxParam_ = param;
    engine.fxResonance_ = resonance;
    engine.fxMix_ = mix;
    // One signal stands for all four values. Whatever shows the parameter, resonance or mix is
    // told of this change only if it listens to fxTypeChanged.
    emit engine.fxTypeChanged();
  }
  // What the chrome row's panel buttons and meters count.
  static void setCounts(EngineModel& engine, int64_t tracks, size_t midiPorts, int64_t linkPort,
                        int64_t linkSurfaces) {
    engine.libraryTrackCount_ = tracks;
    // Fills the list with default ports; only their number means anything. A count of 3 gives
    // three identical entries.
    engine.midiPorts_.assign(midiPorts, BridgeMidiPort{});
    engine.linkPort_ = linkPort;
    engine.linkSurfaces_ = linkSurfaces;
    // The only signal sent for the four counts, so a reader of the track, port or surface count
    // must be bound to it to refresh.
    emit engine.linkPortChanged();
  }
  // An import as the library sheet runs it: on the collection worker, with
  // restoringCollection raised until its result is back on the main thread.
  static void importOnWorker(EngineModel& engine, std::function<BridgeImportSummary()> import) {
    // Raised before the job starts, so that the flag is already visible to the caller when the
    // worker may still be waiting to run. publish takes the flag's change signal along with the
    // new value.
    engine.publish(engine.restoringCollection_, true, &EngineModel::restoringCollectionChanged);
    // The job ignores its stop token, so an import that has begun runs to its end. The import
    // function runs off the main thread and must not touch objects that belong to it.
    engine.runCollectionJob([&engine, import = std::move(import)](std::stop_token) {
      const BridgeImportSummary summary = import();
      // A queued call runs in the engine's thread, and only once that thread's event loop turns.
      // The summary is captured by value because the worker's local is gone by then. The engine is
      // the call's context object, so Qt drops the call if the engine is destroyed first.
      QMetaObject::invokeMethod(
          &engine, [&engine, summary] { engine.finishImport(summary); }, Qt::QueuedConnection);
    });
  }
  static void joinCollectionJob(EngineModel& engine) {
    // Joining a thread that was never started or is already joined would throw, hence the check.
    // After importOnWorker a join alone is not enough: the queued finishImport still needs the
    // event loop to run before the result is applied.
    if (engine.collectionJob_.joinable()) engine.collectionJob_.join();
  }
  static void setWorstMillis(EngineModel& engine, double millis) {
    engine.recentWorstMillis_ = millis;
    // Emitted on each call, even when the value is the same as before.
    emit engine.recentWorstMillisChanged();
  }
  static void setSourceSampleRate(EngineModel& engine, int64_t deck, double rate) {
    // The deck is used as a plain index, so it must be a real deck number; a negative one would
    // turn into a huge index.
    engine.sourceSampleRates_[size_t(deck)] = rate;
  }
  static void setWaveform(EngineModel& engine, int64_t deck,
                          std::optional<BridgeWaveform> waveform) {
    engine.waveforms_[size_t(deck)] = std::move(waveform);
    // The generation rises with each call, also when the waveform is cleared with an empty
    // optional, so that a reader comparing generations sees a change even if the data looks the
    // same.
    ++engine.waveformGenerations_[size_t(deck)];
  }
  static void setLinkedSeconds(EngineModel& engine, double seconds) {
    engine.linkedWaveformSeconds_ = seconds;
  }
  static const std::map<int64_t, std::vector<EngineModel::PendingLoad>>& pendingLoads(
      const EngineModel& engine) {
    // Returns the model's own map by reference. It shows later changes as they happen and must not
    // be used after the model is gone, for instance after a rig's make().
    return engine.pendingLoads_;
  }
  static void setDeckError(EngineModel& engine, int64_t deck, const QString& error) {
    // The deck must already exist in the list, since the index is not checked. The fixed title
    // gives the test a known old value to compare with after the next load or reset.
    engine.decks_[deck].error = error;
    engine.decks_[deck].title = "Old";
  }
  // The published replay values as the bar reads them.
  struct ReplayView {
    // The defaults describe an idle bar: nothing saved, nothing running, position 0 and no
    // message. A test names only the fields that differ.
    std::optional<SavedSetReplay> saved{};
    bool recording = false;
    bool saving = false;
    bool active = false;
    bool paused = false;
    bool fast = false;
    // Counted in frames, not seconds. With the fallback rate of 48000, a position of 96000 stands
    // for 2 seconds.
    int64_t position = 0;
    std::optional<QString> message{};
  };
  static void setReplayView(EngineModel& engine, const ReplayView& view) {
    engine.savedReplay_ = view.saved;
    engine.replayRecording_ = view.recording;
    engine.replaySaving_ = view.saving;
    engine.replayActive_ = view.active;
    engine.replayPaused_ = view.paused;
    engine.replayFastForwarding_ = view.fast;
    engine.replayPositionFrames_ = view.position;
    // The rate comes from the saved replay when there is one. Without it 48000 is used, so that
    // turning frames into seconds has a usable divisor.
    engine.replaySampleRate_ = view.saved ? view.saved->sampleRate : 48000;
    engine.replayMessage_ = view.message;
    // The one signal for all nine members written here. It goes out last, so a listener that reads
    // the others in response finds the new values.
    emit engine.replayMessageChanged();
  }
  static void setPendingShowRoute(EngineModel& engine) {
    // A default route is enough to make one pending; the test cannot choose its contents here.
    engine.pendingShowRoute_ = EngineModel::PendingShowRoute{};
  }
  static void setSetPlanFlags(EngineModel& engine, bool canUndo, bool canRedo, bool usbDirty) {
    engine.setPlanCanUndo_ = canUndo;
    engine.setPlanCanRedo_ = canRedo;
    engine.setPlanUsbDirty_ = usbDirty;
    // Only the undo signal is sent, after all three flags are in place. A listener to the redo or
    // unsaved signals is not told.
    emit engine.setPlanCanUndoChanged();
  }
};

}  // namespace zel

namespace zel::test {

// Scripted answers; every call that changes something is written to `calls`.
class RecordingBridge final : public EngineModelBridge {
 public:
  bool running = false;
  // What start() returns and also what `running` becomes. To script a failed start, set this to
  // false and put the message in `error`; start() does not fill the message in.
  bool startResult = true;
  std::string error;
  // When false, readInto reports failure and leaves the caller's snapshot as it was, so the model
  // must cope with its earlier values.
  bool readResult = true;
  BridgeSnapshot nextSnapshot{};
  BridgeDeviceInfo device;
  // The automatic run as the engine would report it.
  struct NativeRun {
    // The test moves these flags by hand. Of the run commands only a start and a successful
    // take-over change `active`; pause, resume and stop are recorded and leave the state alone, so
    // the test can hold the engine in between request and effect.
    bool active = false, playing = false, paused = false, stopping = false, buffering = false;
    double position = 0;
    // Four separate messages: `error` and `videoError` are what the model reads back, `startError`
    // makes a start fail, and `takeOverError` makes a take-over fail and is then copied into
    // `error`.
    std::string error{}, videoError{}, startError{}, takeOverError{};
    bool hasVideo = false;
    int64_t lateLane = -1;
    std::vector<std::string> videoLaneIds{};
  } run;
  // With this false and `run.startError` empty, a set start fails without a message. With a
  // message set, the start fails whatever this says.
  bool startSucceeds = true;
  bool lost = false;  // the stream dies while running
  std::string startedText;
  int64_t focusDeck = 0;
  double rpm = 100.0 / 3.0;
  int polls = 0;
  // Handed out once: the next poll() returns these and leaves the list empty. To deliver a result
  // over several frames the test refills it between polls.
  std::vector<BridgeLoadResult> loadResults;
  std::vector<std::vector<int64_t>> swaps;
  std::vector<BridgeStemResult> stemResults;
  // Answers loadFile and loadTrackId only. Loads made by a replay are answered by loadsAccepted,
  // so a test can refuse one kind and accept the other.
  bool acceptLoads = true;
  bool acceptToggle = true;
  bool acceptStems = true;
  double stemProgress = -1;
  std::vector<BridgeMidiPlayer> players;
  std::vector<int64_t> companions;
  std::vector<int64_t> assignedStates;
  std::vector<std::pair<double, int64_t>> playheads;
  std::vector<std::vector<std::string>> feedbackTitles;
  std::vector<std::vector<std::string>> linkTitles;
  // One line for each recorded call, in call order, so tests can check order as well as content.
  // The text is part of the tests' contract. Doubles go through std::to_string and have six
  // decimals: setRate(1.5, 0) leaves "rate 1.500000 0".
  std::vector<std::string> calls;
  int64_t captureGeneration = 1;
  std::vector<BridgeReplayEvent> captured;
  int64_t dropped = 0;
  bool loadsAccepted = true;
  struct Post {
    int64_t code;
    int64_t deck;
    double value;
    // Lets a test compare the whole list of posts with an expected one. The value is compared
    // exactly, without a tolerance.
    bool operator==(const Post&) const = default;
  };
  std::vector<Post> posts;
  std::vector<std::string> videoReports;
  std::vector<double> videoOffsets;
  bool acceptShowOutput = true;
  std::string showOutputError;
  // Controllers: the edited mapping as scripted state.
  std::vector<BridgeMidiPort> ports;
  std::vector<BridgeHidPlayer> hid;
  std::string editingDevice;
  bool learning = false;
  std::string lastLearned;
  std::vector<BridgeMidiBinding> bindings;
  std::string mappingText;  // with bindings only
  BridgeMappingLoad mappingLoad;
  // The threads mapping texts were read on (the reader is not the main
  // thread's); under parseMutex.
  mutable std::mutex parseMutex;
  // Mutable because parsing is a const call. It is filled from the reader's thread, so a test must
  // hold parseMutex while it looks at the list.
  mutable std::vector<std::thread::id> parseThreads;
  int64_t backfillAdds = 0;
  std::vector<BridgeMidiEvent> midiLog;
  BridgeMidiStatus midi;
  // Link: the port a start binds (0: refused) and the counts.
  int64_t linkPort = 17999;
  int64_t surfaces = 0;
  int64_t rejected = 0;
  std::vector<LinkPairingLock> pairingLocks;
  // The collection in collection order, the playlist tree with each
  // playlist's tracks, the tracks on the decks; browse input queued for the
  // model and what it published.
  std::vector<BridgeTrack> tracks;
  std::vector<BridgePlaylist> tree;
  std::map<int64_t, std::vector<BridgeTrack>> playlistContents;
  // Maps a deck to the id of its track. A deck with no entry answers 0.
  std::map<int64_t, int64_t> deckTrackIds;
  std::vector<BridgeBrowseEvent> browseEvents;
  std::vector<BridgeLinkBrowseAction> linkActions;
  // Counts tracksFrom calls with a limit of exactly 1, so a test can tell single fetches from
  // paged ones.
  int64_t singleTrackFetches = 0;
  struct CdjPublish {
    bool open;
    std::string path;
    int64_t targetDeck;
    std::vector<BridgeCdjBrowseRow> rows;
  };
  std::vector<CdjPublish> cdjPublishes;
  struct LinkPublish {
    std::string path;
    int64_t index, count, windowStart, targetDeck;
    std::vector<BridgeLinkBrowseRow> rows;
  };
  std::vector<LinkPublish> linkPublishes;

  bool isRunning() const override { return running; }
  // A loss shows only while running. After stop() the answer is false even if `lost` is still set,
  // and after a new start it is true again unless the test clears it.
  bool audioLost() override { return running && lost; }
  bool start() override {
    calls.push_back("start");
    running = startResult;
    return startResult;
  }
  void stop() override {
    calls.push_back("stop");
    running = false;
  }
  std::string lastError() const override { return error; }
  BridgeDeviceInfo deviceInfo() const override { return device; }
  bool readInto(BridgeSnapshot* snapshot) const override {
    if (readResult) *snapshot = nextSnapshot;
    return readResult;
  }
  int64_t residentBytes() const override { return 0; }
  double recentWorstMillis() const override { return 0; }
  double platterRpm() const override { return rpm; }
  int64_t midiFocusDeck() const override { return focusDeck; }
  std::vector<BridgeLoadResult> poll() override {
    ++polls;
    // The exchange returns the scripted results and leaves an empty list in one step, so no result
    // is delivered twice. The count in `polls` rises even when there is nothing to hand out.
    return std::exchange(loadResults, {});
  }
  bool loadFile(const std::string& path, int64_t deck) override {
    calls.push_back("loadFile " + path + " " + std::to_string(deck));
    return acceptLoads;
  }
  bool loadTrackId(int64_t trackId, int64_t deck) override {
    calls.push_back("loadTrackId " + std::to_string(trackId) + " " + std::to_string(deck));
    return acceptLoads;
  }
  std::vector<std::vector<int64_t>> takeAppliedDeckSwaps() override {
    // Swaps are taken, not read: a second call gives an empty list, so the model has to apply them
    // on the first.
    return std::exchange(swaps, {});
  }
  std::optional<BridgeWaveform> waveformForDeck(int64_t) const override { return std::nullopt; }
  std::optional<BridgeWaveform> overviewWaveformForDeck(int64_t) const override {
    return std::nullopt;
  }
  std::vector<BridgeStemResult> pollStems() override { return std::exchange(stemResults, {}); }
  double stemProgressForDeck(int64_t) const override { return stemProgress; }
  bool separateStemsOnDeck(int64_t deck) override {
    calls.push_back("separateStems " + std::to_string(deck));
    return acceptStems;
  }
  bool togglePlayDeck(int64_t deck) override {
    calls.push_back("togglePlay " + std::to_string(deck));
    return acceptToggle;
  }
  bool setPlayhead(double frames, int64_t deck) override {
    // Playheads go to a list of their own as numbers, not to `calls`, so they can be compared
    // without the rounding of the text form.
    playheads.push_back({frames, deck});
    return true;
  }
  // The per-deck switches share record(), which gives lines such as "slip on 0" and "slip off 0".
  // They are recorded whether or not the bridge runs.
  void setSlip(bool on, int64_t deck) override { record("slip", on, deck); }
  void setReverse(bool on, int64_t deck) override { record("reverse", on, deck); }
  void setKeylock(bool on, int64_t deck) override { record("keylock", on, deck); }
  void setStems(bool on, int64_t deck) override { record("stems", on, deck); }
  void setStemGain(double gain, int64_t stem, int64_t deck) override {
    calls.push_back("stemGain " + std::to_string(gain) + " " + std::to_string(stem) + " " +
                    std::to_string(deck));
  }
  bool setRate(double rate, int64_t deck) override {
    calls.push_back("rate " + std::to_string(rate) + " " + std::to_string(deck));
    return true;
  }
  bool loopInOnDeck(int64_t deck) override {
    calls.push_back("loopIn " + std::to_string(deck));
    return true;
  }
  bool loopOutOnDeck(int64_t deck) override {
    calls.push_back("loopOut " + std::to_string(deck));
    return true;
  }
  bool loopAdjustNudge(double amount, int64_t deck) override {
    calls.push_back("nudge " + std::to_string(amount) + " " + std::to_string(deck));
    return true;
  }
  bool beatLoop(double beats, int64_t deck) override {
    calls.push_back("beatLoop " + std::to_string(beats) + " " + std::to_string(deck));
    return true;
  }
  bool reloopExitOnDeck(int64_t deck) override {
    calls.push_back("reloop " + std::to_string(deck));
    return true;
  }
  bool beatJump(double beats, int64_t deck) override {
    calls.push_back("beatJump " + std::to_string(beats) + " " + std::to_string(deck));
    return true;
  }
  bool setSlipReverse(bool held, int64_t deck) override {
    record("slipReverse", held, deck);
    return true;
  }
  bool setKeyShift(int64_t semitones, int64_t deck) override {
    calls.push_back("keyShift " + std::to_string(semitones) + " " + std::to_string(deck));
    return true;
  }
  bool keySyncOnDeck(int64_t deck) override {
    calls.push_back("keySync " + std::to_string(deck));
    return true;
  }
  bool setSync(bool on, int64_t deck) override {
    record("sync", on, deck);
    return true;
  }
  bool setSyncMaster(bool master, int64_t deck) override {
    record("master", master, deck);
    return true;
  }
  void setMidiFocusDeck(int64_t deck) override {
    calls.push_back("midiFocus " + std::to_string(deck));
  }
  void setNxsHidFocusDeck(int64_t deck) override {
    calls.push_back("hidFocus " + std::to_string(deck));
  }
  std::vector<int64_t> groupCompanionsAfterOffset(int64_t offset, int64_t playlist) override {
    calls.push_back("companions " + std::to_string(offset) + " " + std::to_string(playlist));
    return companions;
  }
  // The bridge's own rule: it needs no engine.
  std::vector<BridgeDeckAssignment> assignIdleDecks(const std::vector<int64_t>& ids, int64_t deck,
                                                    int64_t visible,
                                                    const std::vector<int64_t>& states) override {
    // Keeps the deck states the model passed in, so a test can check the input as well as the
    // result. The choice itself is made by the real static rule; a change to that rule changes
    // this fake too.
    assignedStates = states;
    return EngineBridge::assignIdleDecks(ids, deck, visible, states);
  }
  bool setQuantise(bool on) override { return global(on ? "quantise on" : "quantise off"); }
  bool selectFxTarget(int64_t target) override {
    return global("fxTarget " + std::to_string(target));
  }
  bool toggleFx() override { return global("toggleFx"); }
  bool killFx() override { return global("killFx"); }
  bool setFxMode(bool send) override { return global(send ? "fxMode send" : "fxMode insert"); }
  bool setFxType(int64_t type) override { return global("fxType " + std::to_string(type)); }
  bool setFxParam(double param) override { return global("fxParam " + std::to_string(param)); }
  bool setFxResonance(double resonance) override {
    return global("fxResonance " + std::to_string(resonance));
  }
  bool setFxMix(double mix) override { return global("fxMix " + std::to_string(mix)); }
  bool global(const std::string& call) {
    // Recorded first, then answered with `running`. With the engine stopped the attempt is still
    // in `calls` while the caller gets false, and callers can be tested on how they treat a
    // refusal.
    calls.push_back(call);
    return running;
  }
  std::vector<BridgeMidiPlayer> midiPlayers() const override { return players; }
  int64_t linkSurfaceCount() const override { return surfaces; }
  int64_t linkRejectedCount() const override { return rejected; }
  std::vector<LinkPairingLock> linkPairingLocks() const override { return pairingLocks; }
  void record(const std::string& what, bool on, int64_t deck) {
    calls.push_back(what + (on ? " on " : " off ") + std::to_string(deck));
  }
  std::vector<BridgeVideoIntent> takeVideoIntents() override { return {}; }
  void sendMidiFeedbackWithDeckTitles(const std::vector<std::string>& titles) override {
    feedbackTitles.push_back(titles);
  }
  void setDeckSecondsAcross(const std::vector<double>&) override {
    calls.push_back("secondsAcross");
  }
  void linkTick(int64_t, const std::string&, const std::vector<std::string>& titles) override {
    // Only the titles are kept; the other arguments are dropped. Each tick adds an entry, so the
    // list grows with the number of ticks.
    linkTitles.push_back(titles);
  }
  std::vector<BridgeMidiPort> midiPorts() const override { return ports; }
  std::vector<BridgeHidPlayer> hidPlayers() const override { return hid; }
  std::vector<BridgePlaylist> playlists() override { return tree; }
  int64_t trackCount() override { return int64_t(tracks.size()); }
  std::vector<BridgeTrack> playlistTracks(int64_t index) override {
    const auto found = playlistContents.find(index);
    // An index with no contents gives an empty list, the same answer as for an empty playlist.
    return found == playlistContents.end() ? std::vector<BridgeTrack>{} : found->second;
  }
  std::vector<BridgeTrack> tracksFrom(int64_t start, int64_t limit) override {
    if (limit == 1) ++singleTrackFetches;
    // The start is held between 0 and the number of tracks, then the count between 0 and what is
    // left. With five tracks, start 3 and limit 10 give the last two; start 9 becomes 5 and gives
    // none. The order matters, since the subtraction for the count must not go below zero.
    const auto from = std::min<size_t>(size_t(std::max<int64_t>(start, 0)), tracks.size());
    const auto count = std::min<size_t>(size_t(std::max<int64_t>(limit, 0)), tracks.size() - from);
    return {tracks.begin() + long(from), tracks.begin() + long(from + count)};
  }
  int64_t trackIdOnDeck(int64_t deck) const override {
    const auto found = deckTrackIds.find(deck);
    return found == deckTrackIds.end() ? 0 : found->second;
  }
  // As the bridge: no wrap; an unknown id going forward gives the first track.
  std::optional<BridgeTrack> adjacentTrackToTrackId(int64_t id, int64_t direction) override {
    const auto found = std::find_if(tracks.begin(), tracks.end(),
                                    [id](const BridgeTrack& track) { return track.trackId == id; });
    if (found == tracks.end()) {
      // Only a forward step has an answer for an unknown id. Going back, or on an empty
      // collection, there is nothing to return.
      if (direction > 0 && !tracks.empty()) return tracks.front();
      return std::nullopt;
    }
    // Signed arithmetic, so that a step before the first track becomes -1 and is caught below.
    // With ids 10, 20, 30, a step of 1 from 20 gives 30, and the same step from 30 gives nothing.
    const long next = long(found - tracks.begin()) + long(direction);
    if (next < 0 || next >= long(tracks.size())) return std::nullopt;
    return tracks[size_t(next)];
  }
  std::vector<BridgeBrowseEvent> drainBrowseEvents(int64_t limit) override {
    // A negative limit counts as 0, and one above the queue's length takes the whole queue. The
    // events are copied out before they are erased, and the rest keep their order for the next
    // call.
    const auto count = std::min<size_t>(size_t(std::max<int64_t>(limit, 0)), browseEvents.size());
    std::vector<BridgeBrowseEvent> taken(browseEvents.begin(), browseEvents.begin() + long(count));
    browseEvents.erase(browseEvents.begin(), browseEvents.begin() + long(count));
    return taken;
  }
  void publishCdjBrowse(bool open, const std::string& path, int64_t target,
                        const std::vector<BridgeCdjBrowseRow>& rows) override {
    // Each publish is kept as its own entry with a copy of the rows, so a test can see repeated or
    // needless publishes and not just the last state.
    cdjPublishes.push_back({open, path, target, rows});
  }
  std::vector<BridgeLinkBrowseAction> takeLinkBrowseActions() override {
    return std::exchange(linkActions, {});
  }
  void publishLinkBrowseOpen(bool, const std::string& path, int64_t index, int64_t count,
                             int64_t start, int64_t target,
                             const std::vector<BridgeLinkBrowseRow>& rows) override {
    // The open flag is not stored, so an entry here does not say whether the browser was published
    // as open or closed.
    linkPublishes.push_back({path, index, count, start, target, rows});
  }
  // The collection's jobs and the set plan: the model's tests of those run
  // on the real bridge; here they are only recorded.
  BridgeImportSummary importRekordboxUsb(const std::string& root) override {
    calls.push_back("import " + root);
    return {};
  }
  BridgeImportSummary importRekordboxXml(const std::string& path) override {
    calls.push_back("xml " + path);
    return {};
  }
  std::vector<BridgeTrack> search(const std::string& query, int64_t limit) override {
    calls.push_back("search " + query + " " + std::to_string(limit));
    return {};
  }
  void addMusicRoot(const std::string& path) override { calls.push_back("musicRoot " + path); }
  int64_t relinkBuildingIndex(bool) override { return 0; }
  bool groupOffsets(const std::vector<int64_t>&, int64_t playlist, std::string*) override {
    calls.push_back("group " + std::to_string(playlist));
    // Grouping is always refused and the error text is left unfilled.
    return false;
  }
  void ungroupOffsets(const std::vector<int64_t>&, int64_t playlist) override {
    calls.push_back("ungroup " + std::to_string(playlist));
  }
  std::vector<BridgeGroupMark> groupMarksForPlaylist(int64_t) override { return {}; }
  // A constant text: loading or merging a plan reports success but does not change what is read
  // back here.
  std::string setPlanText() override { return "ZELSETPLAN 1\n"; }
  std::string setPlanUsbText() override { return "ZELSETPLAN 1\n"; }
  bool setPlanUsbDirty() override { return false; }
  bool setPlanCanUndo() override { return false; }
  bool setPlanCanRedo() override { return false; }
  bool loadSetPlanText(const std::string&, std::string*) override { return true; }
  bool mergeSetPlanText(const std::string&, std::string*) override { return true; }
  bool undoSetPlan() override { return false; }
  bool redoSetPlan() override { return false; }
  bool writeSetPlanToUsbRoot(const std::string&, std::string*) override { return false; }
  std::string readSetPlanUsbSidecar(const std::string&) override { return "ZELSETPLAN 1\n"; }
  void markSetPlanUsbSaved() override {}
  void bindMidiPort(int64_t port) override { calls.push_back("bind " + std::to_string(port)); }
  std::string midiEditingDevice() const override { return editingDevice; }
  bool midiLearning() const override { return learning; }
  std::string midiLastLearned() const override { return lastLearned; }
  std::vector<BridgeMidiBinding> midiBindings() const override { return bindings; }
  std::string midiMappingText(const std::string&) const override {
    // With no bindings the text is empty even if mappingText is set, so clearMidiBindings also
    // empties the text that would be saved.
    return bindings.empty() ? std::string() : mappingText;
  }
  BridgeParsedMapping parseMidiMappingText(const std::string&) const override {
    std::lock_guard lock(parseMutex);
    // Notes the calling thread instead of reading the text, and answers with an empty mapping. The
    // lock is needed because this call may come from another thread than the test's.
    parseThreads.push_back(std::this_thread::get_id());
    return {};
  }
  BridgeMappingLoad applyMidiMapping(const std::string& device,
                                     const BridgeParsedMapping&) override {
    calls.push_back("applyMapping " + device);
    return mappingLoad;
  }
  int64_t backfillMidiMapping(const std::string& device, const BridgeParsedMapping&) override {
    calls.push_back("backfill " + device);
    return backfillAdds;
  }
  bool removeMidiBinding(const std::string& address, int64_t modifier) override {
    calls.push_back("remove " + address + " " + std::to_string(modifier));
    // Removes every binding with this address and modifier, and returns true if at least one went.
    // The same address under another modifier stays.
    return std::erase_if(bindings, [&](const BridgeMidiBinding& binding) {
             return binding.address == address && binding.modifier == modifier;
           }) > 0;
  }
  bool setMidiBindingRange(const std::string& address, int64_t modifier, double min,
                           double max) override {
    for (BridgeMidiBinding& binding : bindings) {
      // Both address and modifier must match. The first match is changed in place and the search
      // ends there; with no match nothing changes and the answer is false. The limits are stored
      // as given, without checking that min is below max.
      if (binding.address != address || binding.modifier != modifier) continue;
      binding.min = min;
      binding.max = max;
      return true;
    }
    return false;
  }
  BridgeMidiStatus midiStatus() const override { return midi; }
  void setMidiPreferredDevices(const std::vector<std::string>&,
                               const std::vector<std::string>&) override {}
  void dropMidiDevice(const std::string& device) override { calls.push_back("drop " + device); }
  void clearMidiBindings() override {
    calls.push_back("clearBindings");
    bindings.clear();
  }
  // Arms only with an edited device, as the real router does.
  void midiLearn(const std::string& action, int64_t slot, const std::string& mode, int64_t modifier,
                 double param) override {
    calls.push_back("learn " + action + " " + std::to_string(slot) + " " + mode + " " +
                    std::to_string(modifier) + " " + std::to_string(param));
    // Assigned, not just raised: a learn request without an edited device also ends one that was
    // running. The request is in `calls` either way.
    learning = !editingDevice.empty();
  }
  void cancelMidiLearn() override {
    calls.push_back("cancelLearn");
    learning = false;
  }
  // The oldest `limit` lines first, as the bridge's ring hands them out.
  std::vector<BridgeMidiEvent> drainMidiLog(int64_t limit) override {
    const auto count = std::min<size_t>(size_t(std::max<int64_t>(limit, 0)), midiLog.size());
    std::vector<BridgeMidiEvent> taken(midiLog.begin(), midiLog.begin() + long(count));
    midiLog.erase(midiLog.begin(), midiLog.begin() + long(count));
    return taken;
  }
  int64_t startLinkOnPort(int64_t port, const std::string& code, int64_t rate,
                          const std::string&) override {
    calls.push_back("startLink " + std::to_string(port) + " " + code + " " + std::to_string(rate));
    // The answer is the scripted port, not the requested one. A request for port 0 with the
    // default script returns 17999, while the line in `calls` shows 0.
    return linkPort;
  }
  void setMidiMixerControl(bool on) override { calls.push_back(on ? "mixer on" : "mixer off"); }
  void setMidiLibraryVisible(bool on) override {
    calls.push_back(on ? "library shown" : "library hidden");
  }
  std::optional<std::string> canonicalNativeSetText(const std::string& text, const std::string&,
                                                    std::string*) const override {
    // The text comes back unchanged, so it counts as valid and already canonical whatever it
    // holds.
    return text;
  }
  std::optional<std::string> loadNativeSetFile(const std::string&, std::string*) const override {
    return std::nullopt;
  }
  bool exportNativeSetText(const std::string&, const std::string&, const std::string&,
                           std::string*) const override {
    return false;
  }
  bool exportNativeSetXml(const std::string&, const std::string&, std::string*) const override {
    return false;
  }
  bool startNativeSetText(const std::string& text, int64_t decks, double seconds,
                          std::string* startError) override {
    calls.push_back("start set " + std::to_string(decks) + " " + std::to_string(seconds));
    // Kept even when the start is refused below, so a test can check what was sent in either case.
    startedText = text;
    if (!run.startError.empty() && startError) *startError = run.startError;
    // Both conditions must hold. A refused start also clears `active` if a run was going on. The
    // playing, paused and position values are left for the test to set.
    run.active = run.startError.empty() && startSucceeds;
    return run.active;
  }
  void resumeNativeSet() override { calls.push_back("resumeNativeSet"); }
  void takeOverNativeSet() override {
    calls.push_back("takeOverNativeSet");
    // Success ends the run at once. On failure the run stays active and the message appears
    // through nativeSetError, so the model can still show a live run together with an error.
    if (run.takeOverError.empty()) {
      run.active = false;
    } else {
      run.error = run.takeOverError;
    }
  }
  void pauseNativeSet() override { calls.push_back("pauseNativeSet"); }
  void stopNativeSet() override { calls.push_back("stopNativeSet"); }
  void videoPrimedLane(int64_t lane, const std::string& clipId, bool ok,
                       const std::optional<std::string>& error) override {
    // Gives lines such as "primed 0/clip ok" or "primed 1/clip failed: no file". The error is
    // added whenever there is one, even beside "ok".
    videoReports.push_back("primed " + std::to_string(lane) + "/" + clipId + " " +
                           (ok ? "ok" : "failed") + (error ? ": " + *error : ""));
  }
  void videoFailedLane(int64_t lane, const std::string& clipId, const std::string& error) override {
    videoReports.push_back("failed " + std::to_string(lane) + "/" + clipId + ": " + error);
  }
  void setVideoOffsetSeconds(double seconds) override { videoOffsets.push_back(seconds); }
  bool nativeSetActive() const override { return run.active; }
  bool nativeSetPlaying() const override { return run.playing; }
  bool nativeSetPaused() const override { return run.paused; }
  bool nativeSetStopping() const override { return run.stopping; }
  bool nativeSetBuffering() const override { return run.buffering; }
  double nativeSetPositionSeconds() const override { return run.position; }
  std::string nativeSetError() const override { return run.error; }
  bool nativeSetHasVideo() const override { return run.hasVideo; }
  int64_t nativeSetVideoLateLane() const override { return run.lateLane; }
  std::string nativeSetVideoLaneId(int64_t lane) const override {
    // A lane below 0 or past the list gives an empty string. The sign is tested first, since the
    // cast for the index would turn a negative lane into a huge one.
    return lane >= 0 && lane < static_cast<int64_t>(run.videoLaneIds.size())
               ? run.videoLaneIds[static_cast<size_t>(lane)]
               : std::string();
  }
  std::string nativeSetVideoError() const override { return run.videoError; }
  void stopLink() override { calls.push_back("stopLink"); }
  bool configureShowOutput(bool enabled, int64_t paPair, int64_t boothPair, double delay,
                           std::string* error) override {
    calls.push_back("showOutput " + std::string(enabled ? "on " : "off ") + std::to_string(paPair) +
                    " " + std::to_string(boothPair) + " " + std::to_string(delay));
    // Message and result are scripted separately: setting showOutputError alone does not refuse
    // the output; acceptShowOutput must be false as well.
    if (!showOutputError.empty() && error) *error = showOutputError;
    return acceptShowOutput;
  }
  void setShowOutputDelayMilliseconds(double) override { calls.push_back("delay"); }
  void setReplayLocked(bool on) override { calls.push_back(on ? "lock" : "unlock"); }
  void stopReplayCapture() override { calls.push_back("stopReplayCapture"); }
  int64_t startReplayCapture() override {
    calls.push_back("startReplayCapture");
    // The number is fixed by the test and does not rise by itself. To imitate a new capture the
    // test changes captureGeneration between starts.
    return captureGeneration;
  }
  // Hands out up to `limit` commands, then up to `limit` MIDI messages, as
  // the two rings would.
  std::vector<BridgeReplayEvent> drainReplayGeneration(int64_t, int64_t limit) override {
    std::vector<BridgeReplayEvent> taken;
    // Two passes, first the events of kind 0, then all the other kinds, each with its own count.
    // With kinds 1, 0, 0, 1 and limit 1 the result is the first 0 and then the first 1, and one of
    // each stays for the next call.
    for (const uint8_t kind : {uint8_t(0), uint8_t(1)}) {
      int64_t count = 0;
      std::erase_if(captured, [&](const BridgeReplayEvent& event) {
        // Keeps an event that belongs to the other pass, or that comes after the limit is reached.
        // The generation argument is ignored, so a test decides by what it puts in `captured`.
        if ((event.kind == 0) != (kind == 0) || count == limit) return false;
        taken.push_back(event);
        // Counts the event and returns true, which removes it from `captured`. The copy into
        // `taken` has to come before this.
        return ++count > 0;
      });
    }
    return taken;
  }
  int64_t replayDroppedEvents() const override { return dropped; }
  bool replayPost(int64_t code, int64_t deck, double value) override {
    posts.push_back({code, deck, value});
    return true;
  }
  bool replayLoadFile(const std::string& path, int64_t deck) override {
    calls.push_back("replayLoadFile " + path + " " + std::to_string(deck));
    // Answered by loadsAccepted, apart from the acceptLoads of ordinary loads, and recorded under
    // its own name so the two kinds of load can be told apart.
    return loadsAccepted;
  }
  bool replayLoadTrackId(int64_t trackId, int64_t deck) override {
    calls.push_back("replayLoadTrackId " + std::to_string(trackId) + " " + std::to_string(deck));
    return loadsAccepted;
  }
  void setTimecodeChannelsLeft(int64_t left, int64_t right) override {
    calls.push_back("timecode inputs " + std::to_string(left) + " " + std::to_string(right));
  }
  void setTimecodeDeck(int64_t deck) override {
    calls.push_back("timecode deck " + std::to_string(deck));
  }
  void setTimecodeEnabled(bool on) override {
    calls.push_back(on ? "timecode on" : "timecode off");
  }
  // The hook is dropped and never called, so the fake never wakes the model by itself.
  void setWakeHook(std::function<void()>) override {}
  int runMainThreadTasks() override { return 0; }
};

inline platform::VirtualAudioConfig steppedDevice(uint32_t outputs = 2) {
  platform::VirtualAudioConfig config;
  // Without pacing the device does not follow real time; it moves when the test steps it, which
  // makes the number of rendered buffers exact.
  config.paced = false;
  // The buffer size for a step: ten buffers are 2560 frames. Tests that count steps depend on this
  // number.
  config.bufferFrames = 256;
  config.outputChannels = outputs;
  return config;
}

// Settings in a fresh INI file and a media clock at 100 s.
struct AppRigBase {
  // Declared before the settings, because their file lies in this folder. Members are destroyed in
  // reverse order, so the settings are finished with the file before the folder goes.
  TempDir dir;
  QSettings settings{QString::fromStdString((dir / "ZEL.ini").string()), QSettings::IniFormat};
  double now = 100.0;
  MediaClock clock() {
    // The closure holds the rig's address and reads `now` on each call, so changing the member
    // moves the model's time at once. The rig must therefore outlive the model, which holds when
    // the model is a member of a derived rig.
    return [this] { return now; };
  }
};

// The real bridge on a virtual device the test steps through `backend`;
// controllers arrive through `midi` and `hid` when given.
inline std::unique_ptr<DesktopEngineModelBridge> realBridge(
    const platform::VirtualAudioConfig& config, platform::VirtualAudioBackend*& backend,
    std::shared_ptr<platform::MidiSystem> midi = nullptr,
    std::shared_ptr<platform::HidSystem> hid = nullptr) {
  auto system = std::make_unique<platform::VirtualAudioBackend>(config);
  // The address is taken before ownership moves into the bridge; moving a unique_ptr does not move
  // the object. The pointer is valid only as long as the bridge returned below.
  backend = system.get();
  EngineBridgeBackends backends;
  backends.audioSystem = std::move(system);
  // The MIDI and HID systems are shared, so the caller can keep its own reference and the devices
  // live on after the bridge. The audio backend is not shared and ends with its owner.
  backends.midiSystem = std::move(midi);
  backends.hidSystem = std::move(hid);
  backends.folders = platform::userFolders();
  return std::make_unique<DesktopEngineModelBridge>(std::move(backends));
}

// The model over the real bridge, with scripted MIDI and HID devices that
// outlive it: make() builds a new bridge and model on the same settings, as
// the next run of the program would.
// Runs the event loop until the model's mapping reads are applied; false
// when they are not within a generous time.
inline bool settleMidiMappings(const EngineModel& engine) {
  // Waiting processes events, which results posted to the main thread need in order to arrive. It
  // returns as soon as the model is done; 60000 ms is only the upper limit. Call it from the
  // thread that owns the model.
  return QTest::qWaitFor([&engine] { return !engine.readingMidiMappings(); }, 60000);
}

struct RealApp : AppRigBase {
  explicit RealApp(platform::VirtualAudioConfig config = steppedDevice()) : config(config) {
    // Runs in the constructor body, after the device systems declared below have been created by
    // their member initialisers; make() hands them to the bridge.
    make();
  }
  void make() {
    // The old model goes first, and its bridge with it, so two bridges never use the same scripted
    // devices and settings at once. On the first call there is nothing to end. Copies of `backend`
    // or `bridge` taken before this are invalid afterwards.
    engine.reset();
    auto owned = realBridge(config, backend, midi, hid);
    // Taken before the move into the model, which then owns the bridge. The member always points
    // at the newest one.
    bridge = owned.get();
    engine = std::make_unique<EngineModel>(std::move(owned), settings, clock());
  }
  platform::VirtualAudioConfig config;
  std::shared_ptr<platform::VirtualMidiSystem> midi =
      std::make_shared<platform::VirtualMidiSystem>();
  std::shared_ptr<platform::VirtualHidSystem> hid = std::make_shared<platform::VirtualHidSystem>();
  platform::VirtualAudioBackend* backend = nullptr;
  DesktopEngineModelBridge* bridge = nullptr;
  // Declared last so that it is destroyed first, while the scripted devices and the base's
  // settings and clock still exist.
  std::unique_ptr<EngineModel> engine;
};

// "Load…" of `file` on deck 0 (the file chooser answers with it), then the
// stepped device and the model run until the load has finished.
inline void openFileOnDeck0(RealApp& app, const std::filesystem::path& file) {
  app.engine->setFileChooser(
      [file](const QString&) { return std::optional<QString>(QString::fromStdString(file.string())); });
  // Asks the chooser set above, which answers without a dialog, and leaves the load pending for
  // the loop below.
  app.engine->openFile(0);
  // Stops when no load is pending, or after 2000 rounds, about 4 seconds of sleeping at least.
  // Reaching the limit is not reported, so the caller should check that the track is really on the
  // deck.
  for (int frame = 0; frame < 2000 && app.engine->hasPendingLoads(0); ++frame) {
    // A step runs the audio side and the poll lets the model collect what has finished; a load
    // needs both. The short sleep gives worker threads time to read the file.
    app.backend->step();
    app.engine->poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The model over the recording fake.
struct FakeApp : AppRigBase {
  FakeApp() { make(); }
  void make() {
    auto owned = std::make_unique<RecordingBridge>();
    bridge = owned.get();
    // On a repeated make() the new model is built before this assignment destroys the old one.
    // `bridge` already points at the new fake, whose recorded calls start empty.
    engine = std::make_unique<EngineModel>(std::move(owned), settings, clock());
  }
  RecordingBridge* bridge = nullptr;
  std::unique_ptr<EngineModel> engine;
};

}  // namespace zel::test

#include "ZEL/App.h"

namespace zel::test {

// The whole shell (window, menus, engine model) over the recording fake.
struct FakeShell : AppRigBase {
  // `ini`: the settings file's text before the shell reads it.
  explicit FakeShell(const std::string& ini = {}) {
    if (!ini.empty()) {
      // The stream is a temporary, closed at the end of this statement, so the text is in the file
      // before the settings look at it.
      std::ofstream(settings.fileName().toStdString()) << ini;
      // Makes the already open settings object read the file again. It has to come before the App
      // is built, which would otherwise start from empty settings.
      settings.sync();
    }
    auto owned = std::make_unique<RecordingBridge>();
    bridge = owned.get();
    // The shell takes the fake and passes on the same settings and clock as the other rigs; the
    // model is then reached through engine().
    app = std::make_unique<App>(std::move(owned), settings, clock());
  }
  EngineModel& engine() { return app->engine(); }
  RecordingBridge* bridge = nullptr;
  // The last member, so the shell and the fake it owns are destroyed before the settings and the
  // clock's rig.
  std::unique_ptr<App> app;
};

}  // namespace zel::test
