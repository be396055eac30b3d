#pragma once

// The application's engine model: the one object that owns the engine bridge,
// publishes what the views show about the engine, the device, controllers,
// browsing, set plan, Link and recording, and turns user actions into bridge
// calls. Every published value is a property whose change signal fires only
// when it is assigned a different value. One per process; main thread only.
// The operations are split over sources by topic: EngineModel.cpp (state,
// start and stop), EngineModelFrameLoop.cpp (frame step, browse pulse,
// observers), EngineModelPoll.cpp (poll and published state),
// EngineModelDecks.cpp (deck operations), EngineModelLoading.cpp (track loads),
// EngineModelReplay.cpp (set recording and replay), EngineModelRouting.cpp
// (output routing, control vinyl input, automatic playback gate),
// EngineModelMidi.cpp (controller mappings, presets, learn, monitor, players),
// EngineModelLink.cpp (the Link server), EngineModelBrowser.cpp (the library
// browser), EngineModelBrowsing.cpp (browsing from controllers, players and
// surfaces), EngineModelCollection.cpp (imports, relinks, library sources),
// EngineModelSetPlan.cpp (set plan groups).

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

#include "ZEL/ProcessActivity.h"
#include "ZEL/engine/ActiveSetRecording.h"
#include "ZEL/engine/BridgeRecordEquality.h"
#include "ZEL/engine/BrowseRow.h"
#include "ZEL/engine/BugReport.h"
#include "ZEL/engine/DeckModel.h"
#include "ZEL/engine/EngineModelBridge.h"
#include "ZEL/engine/SavedSetReplay.h"
#include "ZEL/engine/SetReplayPlayer.h"
#include "ZEL/engine/ShowRoute.h"
#include "ZEL/timeline/TimelineStore.h"
#include "ZEL/video/MediaClock.h"
#include "ZEL/video/VideoOutput.h"

class QNetworkAccessManager;

namespace zel {

// A view redrawn once per display frame while audio runs; it must also be a
// QObject, which the engine model holds weakly.
class FrameObserver {
 public:
  virtual ~FrameObserver() = default;
  virtual void frameDidAdvance() = 0;
};

class EngineModelFrameProxy;

// Two device records say the same.
bool sameDevice(const std::optional<BridgeDeviceInfo>& a, const std::optional<BridgeDeviceInfo>& b);

// The status line of a finished stick or XML import.
QString importSummaryText(const BridgeImportSummary& summary);

// What reopening the saved library sources at start came to: the tracks
// read, the music folders found, and each source that failed in its own words
// ("<name>: <reason>").
struct ReopenedSources {
  int64_t tracks = 0;
  int64_t musicFolders = 0;
  QStringList failures;
};
QString reopenedSourcesText(const ReopenedSources& reopened);
// setplan.txt in the ZEL folder of the user's data folder (made if missing).
QString savedSetPlanPath();

// What reading the saved plan into the bridge came to: a sentence for the
// user when it did not load, and whether the file could not be set aside.
struct SavedSetPlanLoad {
  std::optional<QString> status;
  bool stillInPlace = false;
};
// Loads the saved plan into the bridge; a plan that does not load is moved
// aside as setplan.txt.<time>.bad. Any thread: it touches no model state.
SavedSetPlanLoad readSavedSetPlan(EngineModelBridge& bridge);
// Moves the plan at `path` aside, keeping the newest few; the new file name,
// or nothing when it could not be moved.
std::optional<QString> setAsideUnloadedSetPlan(const QString& path);

// Four decimal digits, leading zeros kept, uniform over 0000..9999.
QString drawPairingCode();

// Display frames between hardware feedback sends: about 60 sends a second
// whatever the display rate.
int64_t hardwareFeedbackDivisorFor(double displayRate);

class EngineModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)
  Q_PROPERTY(bool showRoutingPending READ showRoutingPending NOTIFY showRoutingPendingChanged)
  Q_PROPERTY(QString showRoutingStatus READ showRoutingStatus NOTIFY showRoutingStatusChanged)
  Q_PROPERTY(qint64 residentMegabytes READ residentMegabytes NOTIFY residentMegabytesChanged)
  Q_PROPERTY(double recentWorstMillis READ recentWorstMillis NOTIFY recentWorstMillisChanged)
  Q_PROPERTY(qint64 visibleDecks READ visibleDecks NOTIFY visibleDecksChanged)
  Q_PROPERTY(qint64 linkedWaveformEpoch READ linkedWaveformEpoch NOTIFY linkedWaveformEpochChanged)
  Q_PROPERTY(bool quantise READ quantise NOTIFY quantiseChanged)
  Q_PROPERTY(qint64 beatJumpBeats READ beatJumpBeats NOTIFY beatJumpBeatsChanged)
  Q_PROPERTY(qint64 midiFocusDeck READ midiFocusDeck NOTIFY midiFocusDeckChanged)
  Q_PROPERTY(double platterRpm READ platterRpm NOTIFY platterRpmChanged)
  Q_PROPERTY(qint64 fxTarget READ fxTarget NOTIFY fxTargetChanged)
  Q_PROPERTY(qint64 fxSelectedTarget READ fxSelectedTarget NOTIFY fxSelectedTargetChanged)
  Q_PROPERTY(bool fxStateAvailable READ fxStateAvailable NOTIFY fxStateAvailableChanged)
  Q_PROPERTY(bool fxSend READ fxSend NOTIFY fxSendChanged)
  Q_PROPERTY(double fxMix READ fxMix NOTIFY fxMixChanged)
  Q_PROPERTY(double fxParam READ fxParam NOTIFY fxParamChanged)
  Q_PROPERTY(double fxResonance READ fxResonance NOTIFY fxResonanceChanged)
  Q_PROPERTY(QString midiEditingDevice READ midiEditingDevice NOTIFY midiEditingDeviceChanged)
  Q_PROPERTY(bool midiLearning READ midiLearning NOTIFY midiLearningChanged)
  Q_PROPERTY(QString midiLastLearned READ midiLastLearned NOTIFY midiLastLearnedChanged)
  Q_PROPERTY(bool mixerControlEnabled READ mixerControlEnabled NOTIFY mixerControlEnabledChanged)
  Q_PROPERTY(bool showingLibrary READ showingLibrary NOTIFY showingLibraryChanged)
  Q_PROPERTY(bool showingMidi READ showingMidi NOTIFY showingMidiChanged)
  Q_PROPERTY(bool showingLink READ showingLink NOTIFY showingLinkChanged)
  Q_PROPERTY(bool showingFeedback READ showingFeedback NOTIFY showingFeedbackChanged)
  Q_PROPERTY(bool showingSetPlan READ showingSetPlan NOTIFY showingSetPlanChanged)
  Q_PROPERTY(qint64 linkPort READ linkPort NOTIFY linkPortChanged)
  Q_PROPERTY(qint64 linkSurfaces READ linkSurfaces NOTIFY linkSurfacesChanged)
  Q_PROPERTY(qint64 linkRejected READ linkRejected NOTIFY linkRejectedChanged)
  Q_PROPERTY(QStringList linkLocks READ linkLocks NOTIFY linkLocksChanged)
  Q_PROPERTY(QString linkPairingCode READ linkPairingCode NOTIFY linkPairingCodeChanged)
  Q_PROPERTY(qint64 browseIndex READ browseIndex NOTIFY browseIndexChanged)
  Q_PROPERTY(qint64 browseCount READ browseCount NOTIFY browseCountChanged)
  Q_PROPERTY(QString browsePathTitle READ browsePathTitle NOTIFY browsePathTitleChanged)
  Q_PROPERTY(qint64 browseTargetDeck READ browseTargetDeck NOTIFY browseTargetDeckChanged)
  Q_PROPERTY(qint64 libraryTrackCount READ libraryTrackCount NOTIFY libraryTrackCountChanged)
  Q_PROPERTY(quint64 libraryRevision READ libraryRevision NOTIFY libraryRevisionChanged)
  Q_PROPERTY(qint64 libraryUnresolvedCount READ libraryUnresolvedCount NOTIFY
                 libraryUnresolvedCountChanged)
  Q_PROPERTY(bool restoringCollection READ restoringCollection NOTIFY restoringCollectionChanged)
  Q_PROPERTY(bool setPlanUsbDirty READ setPlanUsbDirty NOTIFY setPlanUsbDirtyChanged)
  Q_PROPERTY(bool setPlanCanUndo READ setPlanCanUndo NOTIFY setPlanCanUndoChanged)
  Q_PROPERTY(bool setPlanCanRedo READ setPlanCanRedo NOTIFY setPlanCanRedoChanged)
  Q_PROPERTY(bool replayRecording READ replayRecording NOTIFY replayRecordingChanged)
  Q_PROPERTY(bool replaySaving READ replaySaving NOTIFY replaySavingChanged)
  Q_PROPERTY(bool replayActive READ replayActive NOTIFY replayActiveChanged)
  Q_PROPERTY(bool replayPaused READ replayPaused NOTIFY replayPausedChanged)
  Q_PROPERTY(bool replayFastForwarding READ replayFastForwarding NOTIFY replayFastForwardingChanged)
  Q_PROPERTY(
      qint64 replayPositionFrames READ replayPositionFrames NOTIFY replayPositionFramesChanged)
  Q_PROPERTY(double replaySampleRate READ replaySampleRate NOTIFY replaySampleRateChanged)

 public:
  using ShowRoute = zel::ShowRoute;
  struct PendingShowRoute {
    QString uid;
    ShowRoute route;
    double deadline = 0;
  };
  struct PendingLoad {
    int64_t trackId = 0;
    std::optional<QString> title;
  };
  // One level of the browse path.
  struct BrowsePlace {
    enum class Kind { Root, Folder, Playlist, AllTracks };
    Kind kind = Kind::Root;
    int64_t index = 0;  // the playlist tree index of a folder or playlist
    bool operator==(const BrowsePlace&) const = default;
  };
  struct WeakObserver {
    QPointer<QObject> object;
    FrameObserver* value = nullptr;
  };

  // Picks one audio file to load; `acceptLabel` names the deck ("Load Deck
  // 1"). None when the user cancels.
  using FileChooser = std::function<std::optional<QString>(const QString& acceptLabel)>;

  static constexpr int kDecks = 8;
  static constexpr const char* kMixerControlKey = "zel.midi.mixerControl";
  static constexpr const char* kMidiMappingsKey = "zel.midiMappings.byDevice";

  // Builds every field; starts nothing. `settings` is the user's settings
  // store and outlives the model; `clock` is media time.
  EngineModel(std::unique_ptr<EngineModelBridge> bridge, QSettings& settings,
              MediaClock clock = steadyMediaSeconds, QObject* parent = nullptr);
  ~EngineModel() override;

  EngineModelBridge& bridge() { return *bridge_; }
  QSettings& settings() { return settings_; }
  double mediaNow() const { return clock_(); }

  // Starts audio and what depends on it; a failure is published in
  // startupError.
  void start();
  // Stops what start began, and the automatic set, Link, replay and
  // recording. Safe in any state.
  void stop();
  int64_t defaultDeckCount() const;
  QString audioSummary() const;
  QString midiSummary() const;
  QString boothSummary() const;
  // Opens the bug-report sheet in place of any other sheet.
  void showFeedback();
  // The bug report (EngineModelBugReport.cpp): checks the input, posts the
  // report over HTTPS and judges the reply; `done` gets the outcome on the
  // main thread, at once when the input is refused. Nothing here is logged.
  using BugReportDone = std::function<void(const BugReportResult&)>;
  void sendBugReport(const QString& email, const QString& message, BugReportDone done);
  void setBugReportSettings(BugReportSettings settings) {
    bugReportSettings_ = std::move(settings);
  }
  const BugReportSettings& bugReportSettings() const { return bugReportSettings_; }
  // Tests: certificates trusted beside the system's; verification stays on.
  void trustBugReportCertificates(QList<QSslCertificate> certificates) {
    bugReportTrust_ = std::move(certificates);
  }

  // Owned objects, each made on first use.
  TimelineStore& timeline();
  VideoOutput& videoOutput();
  SetReplayPlayer& replayPlayer();

  // The sheets and the set plan workspace; the library and mixer control
  // setters also tell the bridge.
  void setShowingLibrary(bool showing);
  void setShowingMidi(bool showing);
  void setShowingLink(bool showing);
  void setShowingFeedback(bool showing);
  void setShowingSetPlan(bool showing);
  void setMixerControlEnabled(bool enabled);

  // The bus the process activity is asked on (tests give a private one).
  void setActivityBus(const QDBusConnection& bus) { activityBus_ = bus; }
  bool holdsProcessActivity() const { return sleepAssertion_ != nullptr; }

  // Frame loop (EngineModelFrameLoop.cpp).
  void startDisplayLink();
  void stopDisplayLink();
  void frameTick();
  void startBrowsePulse();
  void browsePulse();
  // `observer` must be a QObject; it is held weakly and never twice.
  void addObserver(FrameObserver* observer);
  void removeObserver(FrameObserver* observer);
  const BridgeSnapshot& snapshot() const { return snapshot_; }
  bool displayLinkRunning() const { return frameProxy_ != nullptr; }
  bool browsePulseRunning() const { return browsePulse_ != nullptr; }
  int64_t hardwareFeedbackDivisor() const { return hardwareFeedbackDivisor_; }

  // Poll and published state (EngineModelPoll.cpp).
  void poll();
  void applyLoadResult(const BridgeLoadResult& result);
  void applyDeckSwaps(const std::vector<std::vector<int64_t>>& swaps);
  void applyStemResult(const BridgeStemResult& result);
  void refreshPublishedState();
  void publishReplayState();

  // Deck operations (EngineModelDecks.cpp). Deck indexes are 0-based.
  void focusDeck(int64_t deck);
  bool hasPhysicalOutputPair(int64_t deck) const;
  void togglePlay(int64_t deck);
  void toggleSlip(int64_t deck);
  void toggleReverse(int64_t deck);
  void toggleKeylock(int64_t deck);
  void toggleStems(int64_t deck);
  void toggleStemKill(int64_t stem, int64_t deck);
  bool keySyncAvailable(const DeckModel& deck) const;
  bool fxIsOn() const;
  QString fxTargetLabel() const;
  QString fxStatusText() const;
  double trackDuration(int64_t deck) const;
  void setSecondsAcross(double seconds, int64_t deck);
  void zoomLinkedWaveforms(int64_t steps);
  // The user's deck count, limited to 1..8; later starts keep it.
  void chooseVisibleDecks(int64_t count);
  bool userChoseDeckCount() const { return userChoseDeckCount_; }

  // Track loading (EngineModelLoading.cpp).
  void openFile(int64_t deck);
  bool loadTrack(const BridgeTrack& track, int64_t deck, std::optional<int64_t> offset = {});
  bool loadTrack(int64_t trackId, int64_t deck);
  void loadGroupCompanions(int64_t offset, int64_t deck);
  bool hasPendingLoads(int64_t deck) const;
  bool anyPendingLoads() const;
  // Tests give a chooser that answers without a dialog.
  void setFileChooser(FileChooser chooser) { fileChooser_ = std::move(chooser); }

  // Output routing, control vinyl and the automatic playback gate
  // (EngineModelRouting.cpp).
  // Running, nothing pending, loading, playing, replaying or recording, and
  // the timeline store neither running a set nor busy.
  bool canChangeOutputRouting();
  // Asks the engine for a routing; the outcome is in showRoutingStatus.
  void setShowOutput(bool enabled, int64_t paPair, int64_t boothPair);
  // With the device as the bridge reports it, after start and every refresh:
  // follows a pending change, tells the video output the route, restores the
  // route's saved routing once per appearance and keeps the PA delay.
  void applyShowRouting(const BridgeDeviceInfo& device);
  // "PA + BOOTH", "OUT 5/6", "NO OUTPUT" or "MASTER".
  QString outputLabel(int64_t deck) const;
  // Inputs 9/10 drive `deck`; on only while audio runs duplex and no routing
  // change waits.
  void configureTimecode(bool enabled, int64_t deck);
  // Refusals go to the timeline store's status; else the store starts or
  // resumes the set.
  void startAutomaticPlayback(bool fromCursor);

  // Controller mappings, presets, learn and the monitor
  // (EngineModelMidi.cpp). Each device's mapping is stored under
  // kMidiMappingsKey whenever it changes; one without bindings is not kept.
  // Mapping texts are read on a worker and applied from the event loop.
  void saveMidiMapping();
  // Loads the device's stored mapping and tops it up from the preset it names;
  // with `presetWhenEmpty`, a device left without bindings gets its preset.
  // Nothing starts while a read for the device is under way.
  void restoreStoredMidiMapping(const QString& device, bool presetWhenEmpty = false);
  // Binds every port; a device still without bindings gets its preset.
  void restoreMidiMappings();
  // Binds the ports of devices that appeared since the last call (stored
  // mapping, else preset) and forgets the devices that went.
  void followMidiPorts(const std::vector<BridgeMidiPort>& ports);
  // The span a binding of the edited device covers; saved when it changed.
  bool setMidiBindingRange(const QString& address, int64_t modifier, double min, double max);
  void refreshMidiLearnState();
  void cancelMidiLearn();
  bool removeMidiBinding(const QString& address, int64_t modifier);
  // The edited device takes the preset; the status line the MIDI panel shows
  // comes as midiPresetLoaded, at once or when the read is done. A later load
  // for the device replaces one still being read.
  void loadMidiPreset(const QString& name);
  // Tests: a mapping read is under way.
  bool readingMidiMappings() const { return !midiMappingReads_.empty(); }
  // Set by the MIDI panel while its monitor shows; it clears the log on opening.
  void setMonitoringMidi(bool monitoring);
  // The MIDI panel mirrors the bridge's learn flag and bindings at once.
  void setMidiLearning(bool learning);
  void setMidiBindings(const std::vector<BridgeMidiBinding>& bindings);
  bool monitoringMidi() const { return monitoringMidi_; }
  void clearMidiLog();
  void drainMidiLog();
  void refreshHidPlayers();

  // The Link server (EngineModelLink.cpp): started on request, never at start.
  static constexpr int64_t kDefaultLinkPort = 17999;
  bool startLink();
  void stopLink();
  void renewPairingCode();
  void raiseVisibleDecksForLink();
  // "pairing locked for <address> until hh:mm:ss" (local time), or "every
  // address" for the ceiling over all addresses.
  static QString linkLockText(const LinkPairingLock& lock);
  void refreshLinkCounts();
  void clearLinkCounts();

  // The library browser (EngineModelBrowser.cpp): one browse position over the
  // bridge's collection, shared by the panels, controllers, players and
  // surfaces. Rows are identified by their offset in the current place.
  static constexpr int64_t kTrackPageRows = 300;
  void reloadBrowser();
  std::vector<BridgePlaylist> rootPlaylists() const;
  std::vector<BridgePlaylist> childPlaylists(int64_t folder) const;
  void rebuildBrowseRows();
  void refreshTrackPage();
  // The row at any offset of the current place, fetched alone when it is off
  // the loaded page; none outside the place.
  std::optional<BrowseRow> browseRowKind(int64_t offset);
  int64_t browseRowOffset(const BrowsePlace& place) const;
  std::optional<int64_t> currentPlaylistIndex() const;
  bool browsingAllTracks() const;
  std::vector<BrowsePlace> browsePath(const BridgePlaylist& playlist) const;
  // `offset`: the track's 0-based position in the open playlist, which lets
  // the loader queue the rest of its set plan group.
  void activateBrowseRow(const BrowseRow& row, int64_t deck, bool revealLibrary,
                         std::optional<int64_t> offset);
  void selectBrowseRow(int64_t offset);
  void setBrowseTargetDeck(int64_t deck);
  // The panels move the position directly; a rebuild follows.
  void setBrowseStack(std::vector<BrowsePlace> stack) { browseStack_ = std::move(stack); }
  void setBrowseIndex(int64_t index);
  const std::vector<BrowsePlace>& browseStack() const { return browseStack_; }
  bool browseLibraryReady() const { return browseLibraryReady_; }
  const std::vector<BridgeTrack>& cachedTracks() const { return cachedTracks_; }
  int64_t cachedTrackOrigin() const { return cachedTrackOrigin_; }

  // Browsing from controllers, CDJ players and Link surfaces
  // (EngineModelBrowsing.cpp), run every frame and browse pulse.
  static constexpr int64_t kBrowseEventsPerCall = 128;
  static constexpr int64_t kCdjBrowseRows = 10;
  static constexpr int64_t kLinkBrowseRows = 48;
  void handleBrowseEvents();
  void publishCdjBrowse();
  void handleLinkBrowseActions();
  void publishLinkBrowse();
  void scrollBrowse(int64_t steps);
  void moveBrowseTrack(int64_t steps);
  void loadNeighbourTrack(int64_t direction, int64_t deck);
  BridgeLinkBrowseRow browseRowFields(const BrowseRow& row) const;
  static std::string browseRowSignature(const BridgeCdjBrowseRow& row);
  std::optional<int64_t> selectedPlaylistOffset() const;

  // The collection's imports and relinks and the saved library sources
  // (EngineModelCollection.cpp). The jobs run on a worker thread; each ends on
  // the main thread, reloading the browser and raising libraryRevision.
  void relinkLibrary();
  void finishRelink(int64_t missing);
  void finishImport(const BridgeImportSummary& summary);
  void reopenSavedDrives();
  // Collection worker: imports the drives, then finishes on the main thread.
  void reimportDrives(const QStringList& roots, const std::stop_token& stop);
  // A rekordbox stick (the drive's root) or XML export read on the worker;
  // the stick also becomes a music folder and its set plan is reconciled.
  // Each is remembered as a library source once it has imported.
  void importStick(const QString& root);
  void importXml(const QString& path);
  void setCollectionStatus(const QString& status);

  // Set plan groups of the open playlist (EngineModelSetPlan.cpp); positions
  // are 0-based rows of its track list.
  void groupPlaylistTracks(const std::vector<int64_t>& positions);
  void ungroupPlaylistTracks(const std::vector<int64_t>& positions);
  std::optional<BrowseGroupMark> groupMark(int64_t position) const;
  // The open place's index when it is a playlist (not a folder).
  std::optional<int64_t> openPlaylistIndex() const;
  void refreshGroupMarks();
  void refreshSetPlanFlags();
  void persistSetPlan();
  void finishSavedSetPlanLoad(const SavedSetPlanLoad& load);
  void savePlaylistGroupsToUsb();
  // A plan with no stick groups adopts the sticks' groups; otherwise the
  // sticks holding the same plan mark it saved.
  void syncSetPlanWithUsb(const QStringList& roots);
  void undoPlanEdit();
  void redoPlanEdit();

  // Set recording and replay (EngineModelReplay.cpp); outcomes in
  // replayMessage.
  void startSetRecording();
  void stopSetRecording();
  void drainSetRecording();
  void startReplay();
  void rewindReplay();
  // Releases the decks to the live controls, leaving the mix sounding.
  void takeOverReplay();
  // Replay loads skip the user's checks of running audio and output pairs.
  bool replayLoad(const QString& path, int64_t deck);
  bool replayLoad(int64_t trackId, int64_t deck);
  void resetReplayDeck(int64_t deck);

  const std::optional<BridgeDeviceInfo>& device() const { return device_; }
  bool running() const { return running_; }
  const std::optional<QString>& startupError() const { return startupError_; }
  // The startup error is about audio that ran and stopped, not a start that
  // failed; set before startupError changes.
  bool audioStopped() const { return audioStopped_; }
  bool showRoutingPending() const { return showRoutingPending_; }
  const QString& showRoutingStatus() const { return showRoutingStatus_; }
  int64_t residentMegabytes() const { return residentMegabytes_; }
  double recentWorstMillis() const { return recentWorstMillis_; }
  const std::vector<DeckModel>& decks() const { return decks_; }
  const std::optional<BridgeWaveform>& waveform(int64_t deck) const { return waveforms_.at(deck); }
  // Changes whenever the deck's waveforms are replaced (each load, a swap, a
  // replay reset): pictures key on it, since files have no library track id.
  uint64_t waveformGeneration(int64_t deck) const { return waveformGenerations_.at(deck); }
  const std::optional<BridgeWaveform>& overviewWaveform(int64_t deck) const {
    return overviewWaveforms_.at(deck);
  }
  double sourceSampleRate(int64_t deck) const { return sourceSampleRates_.at(deck); }
  double linkedWaveformSeconds() const { return linkedWaveformSeconds_; }
  double deckSecondsAcross(int64_t deck) const { return deckSecondsAcross_.at(deck); }
  int64_t visibleDecks() const { return visibleDecks_; }
  int64_t linkedWaveformEpoch() const { return linkedWaveformEpoch_; }
  bool quantise() const { return quantise_; }
  int64_t beatJumpBeats() const { return beatJumpBeats_; }
  int64_t midiFocusDeck() const { return midiFocusDeck_; }
  double platterRpm() const { return platterRpm_; }
  int64_t fxTarget() const { return fxTarget_; }
  int64_t fxSelectedTarget() const { return fxSelectedTarget_; }
  bool fxStateAvailable() const { return fxStateAvailable_; }
  BridgeFxType fxType() const { return fxType_; }
  bool fxSend() const { return fxSend_; }
  double fxMix() const { return fxMix_; }
  double fxParam() const { return fxParam_; }
  double fxResonance() const { return fxResonance_; }
  const std::vector<BridgeMidiPort>& midiPorts() const { return midiPorts_; }
  const BridgeMidiStatus& midiStatus() const { return midiStatus_; }
  const std::vector<BridgeHidPlayer>& hidPlayers() const { return hidPlayers_; }
  const std::vector<BridgeMidiEvent>& midiLog() const { return midiLog_; }
  const std::vector<BridgeMidiBinding>& midiBindings() const { return midiBindings_; }
  const QString& midiEditingDevice() const { return midiEditingDevice_; }
  bool midiLearning() const { return midiLearning_; }
  const QString& midiLastLearned() const { return midiLastLearned_; }
  bool mixerControlEnabled() const { return mixerControlEnabled_; }
  bool showingLibrary() const { return showingLibrary_; }
  bool showingMidi() const { return showingMidi_; }
  bool showingLink() const { return showingLink_; }
  bool showingFeedback() const { return showingFeedback_; }
  bool showingSetPlan() const { return showingSetPlan_; }
  int64_t linkPort() const { return linkPort_; }
  int64_t linkListenPort() const { return linkListenPort_; }
  int64_t linkSurfaces() const { return linkSurfaces_; }
  int64_t linkRejected() const { return linkRejected_; }
  const QStringList& linkLocks() const { return linkLocks_; }
  const std::optional<QString>& linkError() const { return linkError_; }
  const QString& linkPairingCode() const { return linkPairingCode_; }
  // The QR link's long key, drawn with each code: pairs without the code.
  const QString& linkPairingKey() const { return linkPairingKey_; }
  const std::vector<BridgePlaylist>& libraryPlaylists() const { return libraryPlaylists_; }
  int64_t browseIndex() const { return browseIndex_; }
  int64_t browseCount() const { return browseCount_; }
  const QString& browsePathTitle() const { return browsePathTitle_; }
  int64_t browseTargetDeck() const { return browseTargetDeck_; }
  const std::optional<QString>& browseLoadStatus() const { return browseLoadStatus_; }
  const std::optional<QString>& collectionStatus() const { return collectionStatus_; }
  int64_t libraryTrackCount() const { return libraryTrackCount_; }
  uint64_t libraryRevision() const { return libraryRevision_; }
  int64_t libraryUnresolvedCount() const { return libraryUnresolvedCount_; }
  bool restoringCollection() const { return restoringCollection_; }
  const std::vector<BrowseRow>& browseRows() const { return browseRows_; }
  const std::vector<BrowseGroupMark>& playlistGroupMarks() const { return playlistGroupMarks_; }
  const std::optional<QString>& setPlanStatus() const { return setPlanStatus_; }
  bool setPlanUsbDirty() const { return setPlanUsbDirty_; }
  bool setPlanCanUndo() const { return setPlanCanUndo_; }
  bool setPlanCanRedo() const { return setPlanCanRedo_; }
  bool replayRecording() const { return replayRecording_; }
  bool replaySaving() const { return replaySaving_; }
  const std::optional<SavedSetReplay>& savedReplay() const { return savedReplay_; }
  bool replayActive() const { return replayActive_; }
  bool replayPaused() const { return replayPaused_; }
  bool replayFastForwarding() const { return replayFastForwarding_; }
  int64_t replayPositionFrames() const { return replayPositionFrames_; }
  double replaySampleRate() const { return replaySampleRate_; }
  const std::optional<QString>& replayMessage() const { return replayMessage_; }

 signals:
  void deviceChanged();
  void runningChanged();
  void startupErrorChanged();
  void showRoutingPendingChanged();
  void showRoutingStatusChanged();
  void residentMegabytesChanged();
  void recentWorstMillisChanged();
  void decksChanged();
  void visibleDecksChanged();
  void linkedWaveformEpochChanged();
  void quantiseChanged();
  void beatJumpBeatsChanged();
  void midiFocusDeckChanged();
  void platterRpmChanged();
  void fxTargetChanged();
  void fxSelectedTargetChanged();
  void fxStateAvailableChanged();
  void fxTypeChanged();
  void fxSendChanged();
  void fxMixChanged();
  void fxParamChanged();
  void fxResonanceChanged();
  void midiPortsChanged();
  void midiStatusChanged();
  void hidPlayersChanged();
  void midiLogChanged();
  void midiBindingsChanged();
  void midiEditingDeviceChanged();
  void midiLearningChanged();
  void midiLastLearnedChanged();
  void midiPresetLoaded(const QString& status);
  void mixerControlEnabledChanged();
  void showingLibraryChanged();
  void showingMidiChanged();
  void showingLinkChanged();
  void showingFeedbackChanged();
  void showingSetPlanChanged();
  void linkPortChanged();
  void linkSurfacesChanged();
  void linkRejectedChanged();
  void linkLocksChanged();
  void linkErrorChanged();
  void linkPairingCodeChanged();
  void libraryPlaylistsChanged();
  void browseIndexChanged();
  void browseCountChanged();
  void browsePathTitleChanged();
  void browseTargetDeckChanged();
  void browseLoadStatusChanged();
  void collectionStatusChanged();
  void libraryTrackCountChanged();
  void libraryRevisionChanged();
  void libraryUnresolvedCountChanged();
  void restoringCollectionChanged();
  void browseRowsChanged();
  void playlistGroupMarksChanged();
  void setPlanStatusChanged();
  void setPlanUsbDirtyChanged();
  void setPlanCanUndoChanged();
  void setPlanCanRedoChanged();
  void replayRecordingChanged();
  void replaySavingChanged();
  void savedReplayChanged();
  void replayActiveChanged();
  void replayPausedChanged();
  void replayFastForwardingChanged();
  void replayPositionFramesChanged();
  void replaySampleRateChanged();
  void replayMessageChanged();

 private:
  friend class EngineModelTestAccess;

  template <typename T>
  void publish(T& field, const T& value, void (EngineModel::*changed)());
  void startAudio();
  void failStart();
  void noticeAudioLoss();
  void loseAudio();
  void beginProcessActivity();
  bool readSnapshot();
  std::vector<std::string> deckTitles(bool blankPendingLoads) const;
  void sendLinkTick();
  void advanceRecordingAndReplay();
  void refreshDevice();
  void refreshDiagnostics();
  void refreshEffects();
  void refreshMidiPorts();
  void restoreMidiDevice(const BridgeMidiPort& port);
  void preferMappedMidiDevices();
  // The device's mapping in the settings; none with no bindings.
  void saveMidiMapping(const std::string& device);
  using ParsedMappings = std::vector<std::optional<BridgeParsedMapping>>;
  // Reads the texts (none: none) on the mapping reader, then hands them to
  // `finish` on this thread unless a newer read for the device started or it
  // went meanwhile.
  void readMidiMappings(const std::string& device, std::vector<std::optional<std::string>> texts,
                        std::function<void(const ParsedMappings&)> finish);
  void finishStoredMidiMapping(const std::string& device, const ParsedMappings& parsed);
  QString finishMidiPreset(const std::string& device, const QString& name,
                           const BridgeParsedMapping& parsed);
  void refreshDecks();
  // Changes one deck and republishes the decks when that changed anything.
  template <typename Edit>
  void editDeck(int64_t deck, Edit&& edit);
  void setDeckError(int64_t deck, std::optional<QString> error);
  std::optional<PendingLoad> takePendingLoad(int64_t deck, int64_t trackId);
  void queuedLoad(int64_t deck, PendingLoad load, const QString& loadingTitle);
  bool validDeck(int64_t deck) const { return deck >= 0 && deck < int64_t(decks_.size()); }
  void finishSetRecording();
  // Adds drained events to the recording and to its journal on disk.
  void keepRecorded(const std::vector<SetReplayEvent>& events);
  // At start: recordings a crash cut short are saved and offered.
  void recoverSetRecordings();
  bool queueReplayLoad(bool accepted, int64_t trackId, int64_t deck);
  void followPendingShowRoute(const BridgeDeviceInfo& device);
  void endPendingShowRoute(const QString& status);
  void handOverAudioSyncRoute(const BridgeDeviceInfo& device);
  void restoreShowRoute(const BridgeDeviceInfo& device);
  void setShowRoutingStatus(const QString& status);
  std::optional<int64_t> unheardAudioLane(const SetDocumentModel& document,
                                          double startSeconds) const;
  // Browsing.
  struct PendingBrowse {
    int64_t scroll = 0;
    int64_t zoom = 0;
    int64_t move = 0;
    int64_t moveDeck = 0;
  };
  const BrowsePlace& currentPlace() const;
  void setBrowseRows(std::vector<BrowseRow> rows);
  void clampBrowseIndex();
  void browseBack();
  void enterBrowsePlace(const BrowsePlace& place, int64_t index, bool revealLibrary);
  void handleBrowseEvent(const BridgeBrowseEvent& event, PendingBrowse& pending);
  void applyPendingMove(PendingBrowse& pending);
  void flushPendingBrowse(PendingBrowse& pending);
  void activateHighlightedRow();
  int64_t clampToVisibleDeck(int64_t deck) const;
  std::vector<BrowseRow> browseWindow(int64_t start, int64_t size);
  // Collection jobs and set plan.
  void finishCollectionJob();
  void bumpLibraryRevision();
  void runCollectionJob(std::function<void(std::stop_token)> work);
  void finishReimport(const QStringList& roots, const ReopenedSources& reopened);
  void setSetPlanStatus(const QString& status);
  void stepPlanHistory(void (TimelineStore::*timelineStep)(),
                       const std::function<bool()>& engineStep, const QString& status);
  void wakeMainThread();

  std::unique_ptr<EngineModelBridge> bridge_;
  // One worker reads mapping texts in order; it goes before the bridge.
  QThreadPool midiMappingReader_;
  QSettings& settings_;
  MediaClock clock_;
  QDBusConnection activityBus_;
  std::unique_ptr<TimelineStore> timeline_;
  std::unique_ptr<VideoOutput> videoOutput_;
  std::unique_ptr<SetReplayPlayer> replayPlayer_;
  std::atomic<bool> wakeQueued_{false};
  FileChooser fileChooser_;
  BugReportSettings bugReportSettings_ = BugReportSettings::fromBuild();
  QList<QSslCertificate> bugReportTrust_;
  std::unique_ptr<QNetworkAccessManager> network_;

  // Plain state.
  std::optional<QString> restoredShowRouteUID_;
  std::optional<PendingShowRoute> pendingShowRoute_;
  std::unique_ptr<ProcessActivity> sleepAssertion_;
  bool userChoseDeckCount_ = false;
  BridgeSnapshot snapshot_{};
  std::array<std::optional<BridgeWaveform>, kDecks> waveforms_;
  std::array<uint64_t, kDecks> waveformGenerations_{};
  // The title of what each deck holds (none: empty), shown again when a load
  // meant to replace it fails.
  std::array<std::optional<QString>, kDecks> loadedTitles_;
  std::array<std::optional<BridgeWaveform>, kDecks> overviewWaveforms_;
  std::array<double, kDecks> sourceSampleRates_{};
  // Media time at which each deck's message appeared.
  std::array<double, kDecks> errorSince_{};
  std::array<double, kDecks> deckSecondsAcross_{8, 8, 8, 8, 8, 8, 8, 8};
  double linkedWaveformSeconds_ = 8.0;
  std::map<int64_t, std::vector<PendingLoad>> pendingLoads_;
  bool monitoringMidi_ = false;
  bool lastPushedLibraryVisible_ = false;
  std::string lastCdjBrowsePublish_;
  std::string lastLinkBrowsePublish_;
  bool browseLibraryReady_ = false;
  std::vector<BrowsePlace> browseStack_{BrowsePlace{}};
  std::vector<BridgeTrack> cachedTracks_;
  int64_t cachedTrackOrigin_ = 0;
  std::optional<ActiveSetRecording> activeReplayRecording_;
  double previousReplayTick_ = 0;
  // The saved plan file did not load and could not be moved aside: it is
  // moved aside before the first write, or not written over.
  bool keepUnloadedSetPlan_ = false;
  std::jthread collectionJob_;

  // Frame loop.
  std::vector<WeakObserver> observers_;
  double lastSlowTick_ = 0;
  double lastDiagnosticsTick_ = 0;
  int64_t hardwareFeedbackDivisor_ = 1;
  int64_t hardwareFeedbackFrame_ = 0;
  std::unique_ptr<EngineModelFrameProxy> frameProxy_;
  std::unique_ptr<QTimer> browsePulse_;
  double lastControlPoll_ = 0;

  // Published.
  std::optional<BridgeDeviceInfo> device_;
  bool running_ = false;
  bool audioLossQueued_ = false;
  std::optional<QString> startupError_;
  bool audioStopped_ = false;
  // Link ran when the audio stopped: Try Again starts it again.
  bool linkRanBeforeLoss_ = false;
  bool showRoutingPending_ = false;
  QString showRoutingStatus_;
  int64_t residentMegabytes_ = 0;
  double recentWorstMillis_ = 0;
  std::vector<DeckModel> decks_;
  int64_t visibleDecks_ = 4;
  int64_t linkedWaveformEpoch_ = 0;
  bool quantise_ = false;
  int64_t beatJumpBeats_ = 16;
  int64_t midiFocusDeck_ = 0;
  double platterRpm_ = 100.0 / 3.0;
  int64_t fxTarget_ = -2;
  int64_t fxSelectedTarget_ = -2;
  bool fxStateAvailable_ = false;
  BridgeFxType fxType_ = BridgeFxTypeFilter;
  bool fxSend_ = false;
  double fxMix_ = 1.0;
  double fxParam_ = 0;
  double fxResonance_ = 0;
  std::vector<BridgeMidiPort> midiPorts_;
  BridgeMidiStatus midiStatus_;
  std::set<std::string> followedMidiDevices_;
  // Device → the mapping read whose result it is waiting for.
  std::map<std::string, uint64_t> midiMappingReads_;
  uint64_t lastMidiMappingRead_ = 0;
  std::vector<BridgeHidPlayer> hidPlayers_;
  std::vector<BridgeMidiEvent> midiLog_;
  std::vector<BridgeMidiBinding> midiBindings_;
  QString midiEditingDevice_;
  bool midiLearning_ = false;
  QString midiLastLearned_;
  bool mixerControlEnabled_ = false;
  bool showingLibrary_ = false;
  bool showingMidi_ = false;
  bool showingLink_ = false;
  bool showingFeedback_ = false;
  bool showingSetPlan_ = false;
  int64_t linkPort_ = 0;
  // The port startLink asks for; tests move it off the product's port.
  int64_t linkListenPort_ = kDefaultLinkPort;
  int64_t linkSurfaces_ = 0;
  int64_t linkRejected_ = 0;
  QStringList linkLocks_;
  std::optional<QString> linkError_;
  QString linkPairingCode_;
  QString linkPairingKey_;
  std::vector<BridgePlaylist> libraryPlaylists_;
  int64_t browseIndex_ = 0;
  int64_t browseCount_ = 0;
  QString browsePathTitle_ = QStringLiteral("Playlists");
  int64_t browseTargetDeck_ = 0;
  std::optional<QString> browseLoadStatus_;
  std::optional<QString> collectionStatus_;
  int64_t libraryTrackCount_ = 0;
  uint64_t libraryRevision_ = 0;
  int64_t libraryUnresolvedCount_ = 0;
  bool restoringCollection_ = false;
  std::vector<BrowseRow> browseRows_;
  std::vector<BrowseGroupMark> playlistGroupMarks_;
  std::optional<QString> setPlanStatus_;
  bool setPlanUsbDirty_ = false;
  bool setPlanCanUndo_ = false;
  bool setPlanCanRedo_ = false;
  bool replayRecording_ = false;
  bool replaySaving_ = false;
  std::optional<SavedSetReplay> savedReplay_;
  bool replayActive_ = false;
  bool replayPaused_ = false;
  bool replayFastForwarding_ = false;
  int64_t replayPositionFrames_ = 0;
  double replaySampleRate_ = 48000;
  std::optional<QString> replayMessage_;
};

template <typename T>
void EngineModel::publish(T& field, const T& value, void (EngineModel::*changed)()) {
  if constexpr (std::is_same_v<T, std::optional<BridgeDeviceInfo>>) {
    if (sameDevice(field, value)) return;
  } else {
    if (field == value) return;
  }
  field = value;
  emit(this->*changed)();
}

template <typename Edit>
void EngineModel::editDeck(int64_t deck, Edit&& edit) {
  if (!validDeck(deck)) return;
  std::vector<DeckModel> copy = decks_;
  edit(copy[size_t(deck)]);
  const std::optional<QString>& error = copy[size_t(deck)].error;
  if (deck < kDecks && error && error != decks_[size_t(deck)].error)
    errorSince_[size_t(deck)] = clock_();
  publish(decks_, copy, &EngineModel::decksChanged);
}

}  // namespace zel
