#pragma once

// The owner of the open native set: the document behind the edit gate, its
// whole-document undo, the autosave of every committed change as the engine's
// canonical text, the cursor, and the mirror of the automatic run with its
// hand-back to live control. The engine model creates it and keeps it for the
// life of the process; views observe its properties and call its operations.
//
// Threads: everything runs on the main thread. Autosave writes run on `io`,
// one worker thread that takes the jobs in order; a failure comes back to the
// main thread through the Qt event loop. Sources: TimelineStore.cpp (state,
// gate, undo, autosave), TimelineStoreEditing.cpp (edits and cursor),
// TimelineStoreRun.cpp (automatic playback), TimelineStoreRepair.cpp
// (media availability and the Repair Media jobs), TimelineStoreCalibration.cpp
// (the sync test's set in place of the user's), TimelineStoreCheck.cpp
// (Check Set jobs).

#include <QByteArray>
#include <QFileDialog>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <future>
#include <optional>
#include <stop_token>

#include "ZEL/engine/EngineModelBridge.h"
#include "ZEL/set/SetCheck.h"
#include "ZEL/set/SetDocumentModel.h"
#include "ZEL/set/SetMediaRepair.h"
#include "ZEL/video/VideoCalibrationMedia.h"
#include "platform/dispatch/SerialQueue.h"

namespace zel {

class TimelineStore : public QObject {
  Q_OBJECT
 public:
  // One row of the Repair Media sheet, identified by its media's id.
  struct MediaRepairRow {
    SetDocumentModel::Media media;  // as it was when the row was made
    int clipCount = 0;
    std::optional<SetMediaRepair::Replacement> replacement;  // the proposed relink
    QString message;
    friend bool operator==(const MediaRepairRow&, const MediaRepairRow&) = default;
  };

 private:
  // Published: every assignment notifies, also of an equal value.
  Q_PROPERTY(zel::SetDocumentModel document READ document NOTIFY documentChanged)
  Q_PROPERTY(QUuid documentSession READ documentSession NOTIFY documentSessionChanged)
  Q_PROPERTY(std::optional<double> gestureExtentBeats READ gestureExtentBeats NOTIFY
                 gestureExtentBeatsChanged)
  Q_PROPERTY(double cursorBeat READ cursorBeat NOTIFY cursorBeatChanged)
  Q_PROPERTY(
      std::optional<QString> selection READ selection WRITE setSelection NOTIFY selectionChanged)
  Q_PROPERTY(std::optional<QString> selectedLane READ selectedLane WRITE setSelectedLane NOTIFY
                 selectedLaneChanged)
  Q_PROPERTY(QString status READ status NOTIFY statusChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(bool calibrationSession READ calibrationSession NOTIFY calibrationSessionChanged)
  Q_PROPERTY(bool canUndo READ canUndo NOTIFY canUndoChanged)
  Q_PROPERTY(bool canRedo READ canRedo NOTIFY canRedoChanged)
  Q_PROPERTY(QUrl fileURL READ fileURL NOTIFY fileURLChanged)
  Q_PROPERTY(QSet<QString> missingMedia READ missingMedia NOTIFY missingMediaChanged)
  Q_PROPERTY(qint64 mediaAccessRevision READ mediaAccessRevision NOTIFY mediaAccessRevisionChanged)
  Q_PROPERTY(bool mediaRepairVisible READ mediaRepairVisible NOTIFY mediaRepairVisibleChanged)
  Q_PROPERTY(bool repairWorking READ repairWorking NOTIFY repairWorkingChanged)
  Q_PROPERTY(QString repairMessage READ repairMessage NOTIFY repairMessageChanged)
  Q_PROPERTY(
      QList<zel::TimelineStore::MediaRepairRow> repairRows READ repairRows NOTIFY repairRowsChanged)
  Q_PROPERTY(bool setCheckVisible READ setCheckVisible NOTIFY setCheckVisibleChanged)
  Q_PROPERTY(bool setCheckWorking READ setCheckWorking NOTIFY setCheckWorkingChanged)
  Q_PROPERTY(bool setCheckDeepScan READ setCheckDeepScan NOTIFY setCheckDeepScanChanged)
  Q_PROPERTY(std::optional<zel::SetCheck::Progress> setCheckProgress READ setCheckProgress NOTIFY
                 setCheckProgressChanged)
  Q_PROPERTY(QString setCheckMessage READ setCheckMessage NOTIFY setCheckMessageChanged)
  Q_PROPERTY(std::optional<zel::SetCheck::Result> setCheckResult READ setCheckResult NOTIFY
                 setCheckResultChanged)
  Q_PROPERTY(qint64 setCheckClipReveal READ setCheckClipReveal NOTIFY setCheckClipRevealChanged)
  // The automatic run: assigned only when the engine's value changes.
  Q_PROPERTY(bool active READ active NOTIFY activeChanged)
  Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
  Q_PROPERTY(bool paused READ paused NOTIFY pausedChanged)
  Q_PROPERTY(bool stopping READ stopping NOTIFY stoppingChanged)
  Q_PROPERTY(bool buffering READ buffering NOTIFY bufferingChanged)
  Q_PROPERTY(double positionSeconds READ positionSeconds NOTIFY positionSecondsChanged)
  Q_PROPERTY(
      std::optional<QString> videoLateLaneId READ videoLateLaneId NOTIFY videoLateLaneIdChanged)
  Q_PROPERTY(bool videoPlaying READ videoPlaying NOTIFY videoPlayingChanged)
  Q_PROPERTY(bool timelineVisible READ timelineVisible WRITE setTimelineVisible NOTIFY
                 timelineVisibleChanged)
  Q_PROPERTY(bool legacyGroups READ legacyGroups WRITE setLegacyGroups NOTIFY legacyGroupsChanged)

 public:
  static constexpr int kMaxUndoSteps = 64;

  // Reads "zel.setTimeline" from `settings`; reads no set file.
  TimelineStore(EngineModelBridge& bridge, QSettings& settings, QObject* parent = nullptr);
  // Cancels the availability, repair and check tasks; writes nothing.
  ~TimelineStore() override;

  EngineModelBridge& bridge() { return bridge_; }

  const SetDocumentModel& document() const { return document_; }
  QUuid documentSession() const { return documentSession_; }
  std::optional<double> gestureExtentBeats() const { return gestureExtentBeats_; }
  double cursorBeat() const { return cursorBeat_; }
  std::optional<QString> selection() const { return selection_; }
  std::optional<QString> selectedLane() const { return selectedLane_; }
  QString status() const { return status_; }
  bool busy() const { return busy_; }
  bool calibrationSession() const { return calibrationSession_; }
  bool canUndo() const { return canUndo_; }
  bool canRedo() const { return canRedo_; }
  QUrl fileURL() const { return fileURL_; }
  QSet<QString> missingMedia() const { return missingMedia_; }
  qint64 mediaAccessRevision() const { return mediaAccessRevision_; }
  bool mediaRepairVisible() const { return mediaRepairVisible_; }
  bool repairWorking() const { return repairWorking_; }
  QString repairMessage() const { return repairMessage_; }
  const QList<MediaRepairRow>& repairRows() const { return repairRows_; }
  // Rows that hold a proposed replacement.
  int proposedRepairCount() const;
  bool setCheckVisible() const { return setCheckVisible_; }
  bool setCheckWorking() const { return setCheckWorking_; }
  bool setCheckDeepScan() const { return setCheckDeepScan_; }
  std::optional<SetCheck::Progress> setCheckProgress() const { return setCheckProgress_; }
  QString setCheckMessage() const { return setCheckMessage_; }
  std::optional<SetCheck::Result> setCheckResult() const { return setCheckResult_; }
  qint64 setCheckClipReveal() const { return setCheckClipReveal_; }
  bool active() const { return active_; }
  bool playing() const { return playing_; }
  bool paused() const { return paused_; }
  bool stopping() const { return stopping_; }
  bool buffering() const { return buffering_; }
  double positionSeconds() const { return positionSeconds_; }
  std::optional<QString> videoLateLaneId() const { return videoLateLaneId_; }
  bool videoPlaying() const { return videoPlaying_; }
  bool timelineVisible() const { return timelineVisible_; }
  bool legacyGroups() const { return legacyGroups_; }

  // The editor's status line; the engine model writes its playback refusals
  // here too.
  void setStatus(const QString& status) { assign(status_, status, &TimelineStore::statusChanged); }
  void setSelection(const std::optional<QString>& id);
  void setSelectedLane(const std::optional<QString>& id);
  // Persisted under "zel.setTimeline".
  void setTimelineVisible(bool visible);
  void setLegacyGroups(bool on);
  // A long job holds the store while it runs; the edit gate closes.
  void setBusy(bool busy);

  // --- Undo, gestures and autosave (TimelineStore.cpp) ---
  void undo();
  void redo();
  // A drag is one undo step however many moves it makes.
  void beginGesture();
  void commitGesture();
  // Records `earlier` as one undo step; keeps at most 64.
  void pushUndo(const SetDocumentModel& earlier);
  // After every committed change: remembers the set and autosaves it.
  void documentDidChange();
  // The document's JSON; false with the encoder's sentence.
  bool encodeDocument(QByteArray& bytes) const;

  // --- Media availability and Repair Media (TimelineStoreRepair.cpp) ---
  // Restarts the quiet availability check; not while calibrating.
  void refreshMediaAvailability();
  // The sheet's recheck: holds `busy` and reports in `repairMessage`.
  void recheckSourceFiles();
  // Cancels the running jobs and returns the new job's generation.
  QUuid beginRepairWork(const QString& message);
  bool isCurrentRepairJob(const QUuid& generation, const SetDocumentModel& document,
                          const QUuid& session) const;
  void applyAvailability(const QList<SetMediaRepair::UnavailableMedia>& unavailable);
  void rebuildRepairRows();
  std::optional<MediaRepairRow> repairRow(const SetDocumentModel::Media& media,
                                          const QHash<QString, MediaRepairRow>& previous,
                                          const QHash<QString, int>& clipCounts) const;
  // For all sources, or for one that is then listed even while reachable.
  void openMediaRepair(const std::optional<QString>& mediaID);
  // Never refused: cancels the running job and frees `busy` at once.
  void closeMediaRepair();
  void searchRepairFolder();
  void locateReplacement(const QString& mediaID);
  void clearReplacement(const QString& mediaID);
  // Rechecks every proposal, then relinks all of them as one undo step or none.
  void applyReplacements();
  // The relink: only paths and durations of items still at their old path change.
  static void applyMediaReplacements(SetDocumentModel& document,
                                     const QList<SetMediaRepair::Replacement>& replacements);

  // --- Check Set (TimelineStoreCheck.cpp) ---
  // Shows the sheet and checks the set for `deckCount` decks; a running check
  // is cancelled and the new one waits for it to end.
  void checkSet(int deckCount, bool deepScan);
  // Never refused: cancels the running check and frees `busy` at once.
  void closeSetCheck(bool clearRepairAction);
  // Closes the sheet, selects the issue's clip and puts the cursor on it.
  void revealSetCheckIssue(const SetCheck::Issue& issue);
  // Closes the sheet; Repair Media opens for the issue's media once it has gone.
  void repairSetCheckIssue(const SetCheck::Issue& issue);
  void performSetCheckRepairAction();
  // Where the set `id` autosaves: $XDG_DATA_HOME/ZEL/NativeSets/<id>.rodudiv.
  static QString autosaveLocation(const QString& id);

  // --- Document edits and cursor (TimelineStoreEditing.cpp) ---
  // Each is one edit transaction: refused by the gate, dropped when nothing
  // changes, else one undo step and one autosave (none while a drag is open).
  void setName(const QString& name);
  void setLength(double minutes);
  void setBaseBpm(double bpm);
  void setPlaybackMode(SetDocumentModel::Mode mode);
  void updateClip(const QString& id, const std::function<void(SetDocumentModel::Clip&)>& change);
  void setMediaBpm(const QString& mediaId, double bpm);
  void setMediaDuration(const QString& mediaId, double seconds);
  void renameLane(const QString& id, const QString& name);
  void removeLane(const QString& id);
  // `clip` as it was when the drag began; edge 0 moves, negative trims the
  // start, positive the end.
  void dragClip(const SetDocumentModel::Clip& clip, int edge, double deltaBeats, double snap);
  void updateDocument(const std::function<void(SetDocumentModel&)>& change);

  void setCursor(double beat, double snap);
  void clampCursorToSetEnd();
  double cursorSeconds() const;
  bool canPlayFromCursor() const;

  // --- Automatic playback (TimelineStoreRun.cpp) ---
  // Copies the run's state from the bridge; every poll of the engine model.
  void refreshNativeRun();
  // Resumes a run that exists, else starts one at the set start or cursor.
  void startAutomaticPlayback(int64_t deckCount, bool fromCursor);
  // Hands the decks back to live control.
  void takeOver();
  // The video lane's name; "Video" when no video lane has the id.
  QString videoLaneName(const QString& id) const;

  // --- The sync test's set (TimelineStoreCalibration.cpp) ---
  // Parks the user's set and loads the flash and click test once its media
  // are ready; nothing while a run, a job or a test already holds the store.
  void prepareCalibration();
  // Brings the parked set back; false, changing nothing, while the test runs,
  // a job is busy or no test set is loaded.
  bool returnFromCalibration();

  // --- Lanes, clip removal and imported media (TimelineStoreImports.cpp) ---
  // Appends "Audio n" or "Video n" and selects it; 256 lanes at most.
  void addLane(bool video);
  // The selected clip and every media entry no clip uses any more.
  void removeSelectedClip();
  // Measures each track's file on a worker while `busy` holds the store; the
  // library's length stands in for one that cannot be measured.
  void addLibraryTracks(const std::vector<BridgeTrack>& tracks);
  // An open panel for audio or movie files, then measures each on a worker.
  void addMediaFiles(bool video);
  // Places measured media after the last clip of a lane of their kind, as one
  // edit within the 10,000 media and clip limits. False when the limits leave
  // no room (the status says so).
  bool insertImportedMedia(const QList<SetDocumentModel::Media>& items);

  // --- Exports (TimelineStoreExports.cpp) ---
  // A folder panel, then a new bundle folder in it with the set and a copy of
  // every source; each source must first read as media of its kind.
  void exportPortableBundle();
  // A save panel, then a rekordbox playlist XML of the set's audio clips.
  void exportRekordboxXml();
  // The set's name with "/", ":" and "\\" as "-", then "-" and 8 hex digits.
  static QString bundleFolderName(const QString& setName);

  // --- Set files (TimelineStoreFiles.cpp) ---
  // Once per store: the granted folders come back, then the last autosaved set.
  void restoreLastAutosavedSet();
  // Loads on `io` through the engine's reader; the set is installed on return.
  void openSetFile(const QString& path, bool restored);
  // The open panel: a .rodudiv file, or a bundle folder holding "Set.rodudiv".
  void openSet(bool autosaved);
  // Save writes to `fileURL`; Save As (or no file yet) asks first.
  void save(bool forceSaveAs);
  void saveSet(const QString& path);
  // Both ask first when the set holds unsaved edits.
  void newSet();
  void duplicateSet();
  // A folder the set's media live in, kept across launches.
  void grantMediaFolderAccess();
  // Keeps the chosen path in `grantedPaths` and in "zel.nativeSetMediaBookmarks".
  void rememberAccess(const QString& path);
  const QStringList& grantedPaths() const { return grantedPaths_; }

  // Panels: window-modal on a visible editor window without an open dialog,
  // else (or when `freeStanding`) application-modal. `done` gets the accepted
  // selection, or nothing.
  using PanelDone = std::function<void(std::optional<QStringList>)>;
  void presentPanel(QFileDialog* panel, PanelDone done, bool freeStanding = false);
  // Answers panels in place of the user (tests); none shows them.
  using PanelChooser = std::function<std::optional<QStringList>(QFileDialog&)>;
  void setPanelChooser(PanelChooser chooser) { panelChooser_ = std::move(chooser); }

  // Edits since the set was opened, made or last saved to its file.
  bool hasUnsavedEdits() const { return editCount_ != savedEditCount_; }
  // Before Open or New drops unsaved edits: save them, drop them, or stay.
  enum class UnsavedChoice { Save, Discard, Cancel };
  // Asks the user (the set's name given); tests answer in their place.
  using UnsavedQuestion = std::function<UnsavedChoice(const QString& setName)>;
  void setUnsavedQuestion(UnsavedQuestion question) { unsavedQuestion_ = std::move(question); }
  // The timeline editor registers each window that shows it.
  void editorShown(QWidget* window);

 signals:
  void documentChanged();
  void documentSessionChanged();
  void gestureExtentBeatsChanged();
  void cursorBeatChanged();
  void selectionChanged();
  void selectedLaneChanged();
  void statusChanged();
  void busyChanged();
  void calibrationSessionChanged();
  void canUndoChanged();
  void canRedoChanged();
  void fileURLChanged();
  void missingMediaChanged();
  void mediaAccessRevisionChanged();
  void mediaRepairVisibleChanged();
  void repairWorkingChanged();
  void repairMessageChanged();
  void repairRowsChanged();
  void setCheckVisibleChanged();
  void setCheckWorkingChanged();
  void setCheckDeepScanChanged();
  void setCheckProgressChanged();
  void setCheckMessageChanged();
  void setCheckResultChanged();
  void setCheckClipRevealChanged();
  void activeChanged();
  void playingChanged();
  void pausedChanged();
  void stoppingChanged();
  void bufferingChanged();
  void positionSecondsChanged();
  void videoLateLaneIdChanged();
  void videoPlayingChanged();
  void timelineVisibleChanged();
  void legacyGroupsChanged();

 private:
  friend class TimelineStoreTestAccess;
  using Signal = void (TimelineStore::*)();

  // Published: assigns and notifies.
  template <typename T>
  void assign(T& field, const T& value, Signal changed) {
    field = value;
    emit(this->*changed)();
  }
  // Run mirror: assigns and notifies only on a change.
  template <typename T>
  void publish(T& field, const T& value, Signal changed) {
    if (field == value) return;
    assign(field, value, changed);
  }
  bool gateClosed() const { return calibrationSession_ || active_ || busy_; }
  void publishStacks();
  // The transaction every document edit runs.
  void edit(const std::function<void(SetDocumentModel&)>& change);
  // The autosave job on `io`; hands a failure back to the main thread.
  static void writeSetFile(const SetDocumentModel& document, const QString& target,
                           const EngineModelBridge& bridge, const QPointer<TimelineStore>& store);
  void autosaveFailed(const QString& id, const QString& description);
  // The status when a run has just ended.
  void publishRunEnd(const QString& error, double position);
  void placeImportedMedia(SetDocumentModel& document, const QList<SetDocumentModel::Media>& items,
                          qsizetype limit);
  void finishTrackReading(const QList<SetDocumentModel::Media>& kept, qsizetype retained,
                          qsizetype handedIn);
  void finishFileReading(const QList<SetDocumentModel::Media>& kept, const QStringList& unreadable);
  // Clears `busy` when the export's result is back; false when the store has
  // moved into a calibration session meanwhile.
  bool finishExport();
  void clearHistory();
  void installCalibration(const Outcome<VideoCalibrationMedia>& media);
  // From `io`: runs `work` on the main thread if the store still exists.
  static void onMainThread(const QPointer<TimelineStore>& store,
                           std::function<void(TimelineStore&)> work);
  void finishOpen(const QString& path, bool restored, std::optional<SetDocumentModel> document,
                  const QString& error);
  void restoreMediaBookmarks();
  // Runs `work` on a utility worker under a new task's stop token and hands
  // its outcome to `finish` on the main thread unless the task was cancelled.
  template <typename T>
  std::stop_source startJob(std::function<Outcome<T>(std::stop_token)> work,
                            std::function<void(TimelineStore&, const Outcome<T>&)> finish);
  // Starts a sheet job; `finish` runs only while the job is still current,
  // after `busy` and `repairWorking` were released.
  template <typename T>
  void startRepairJob(const QString& message,
                      std::function<Outcome<T>(const SetDocumentModel&, std::stop_token)> work,
                      std::function<void(TimelineStore&, const Outcome<T>&)> finish);
  void finishRepairWork();
  void setRepairWorking(bool working);
  void setRepairMessage(const QString& message);
  void setRepairRows(const QList<MediaRepairRow>& rows);
  MediaRepairRow* firstRepairRow(const QString& mediaID);
  // Shows a repair panel; `chosen` runs only while the same sheet, the same
  // set and an open gate still stand.
  void presentRepairPanel(QFileDialog* panel, std::function<void(const QString&)> chosen);
  void publishSearch(const SetMediaRepair::ScanResult& found,
                     const QList<SetMediaRepair::UnavailableMedia>& unavailable);
  // What a check job started from.
  struct CheckContext {
    QUuid generation;
    SetDocumentModel document;
    QUuid session;
  };
  bool isCurrentCheckJob(const CheckContext& job) const;
  void finishCheckJob(const CheckContext& job, bool cancelled,
                      const Outcome<SetCheck::Result>& outcome);
  bool setCheckIssueActionsOpen() const;
  void publishApply(const SetDocumentModel& snapshot,
                    const QList<SetMediaRepair::Replacement>& fresh,
                    const QMap<QString, QString>& failures);
  QFileDialog* makePanel(QFileDialog::FileMode mode, const QString& message);
  QFileDialog* preparedPanel(QFileDialog* panel, QFileDialog::FileMode mode,
                             const QString& message);
  // The window a panel is attached to; null: it stands free.
  QWidget* panelHost() const;

  EngineModelBridge& bridge_;
  QSettings& settings_;

  SetDocumentModel document_;
  QUuid documentSession_ = QUuid::createUuid();
  std::optional<double> gestureExtentBeats_;
  double cursorBeat_ = 0;
  std::optional<QString> selection_;
  std::optional<QString> selectedLane_;
  QString status_ = QStringLiteral(
      "Create a set or add tracks. Video lanes play to the Video Output window during Automatic "
      "playback.");
  bool busy_ = false;
  bool calibrationSession_ = false;
  bool canUndo_ = false;
  bool canRedo_ = false;
  QUrl fileURL_;
  QSet<QString> missingMedia_;
  qint64 mediaAccessRevision_ = 0;
  bool mediaRepairVisible_ = false;
  bool repairWorking_ = false;
  QString repairMessage_;
  QList<MediaRepairRow> repairRows_;
  QSet<QString> repairIncludedIDs_;
  QUuid repairGeneration_ = QUuid::createUuid();
  QUuid repairPresentation_ = QUuid::createUuid();
  bool setCheckVisible_ = false;
  bool setCheckWorking_ = false;
  bool setCheckDeepScan_ = false;
  std::optional<SetCheck::Progress> setCheckProgress_;
  QString setCheckMessage_;
  std::optional<SetCheck::Result> setCheckResult_;
  qint64 setCheckClipReveal_ = 0;

  // Background tasks: cancelled through their stop sources.
  QHash<QString, QString> mediaProblems_;  // media id to reason
  std::optional<std::stop_source> mediaCheckTask_;
  QUuid mediaCheckGeneration_ = QUuid::createUuid();
  std::optional<std::stop_source> repairTask_;
  // A check job: cancelled through `stop`; `ended` is ready after its last step.
  struct SetCheckJob {
    std::stop_source stop;
    std::shared_future<void> ended;
  };
  std::optional<SetCheckJob> setCheckTask_;
  std::optional<QUuid> setCheckTaskToken_;
  QUuid setCheckGeneration_ = QUuid::createUuid();
  struct SetCheckRepairAction {
    QString mediaID;
    QUuid session;
  };
  std::optional<SetCheckRepairAction> setCheckRepairAction_;

  bool active_ = false;
  bool playing_ = false;
  bool paused_ = false;
  bool stopping_ = false;
  bool buffering_ = false;
  double positionSeconds_ = 0;
  std::optional<QString> videoLateLaneId_;
  bool videoPlaying_ = false;
  bool nativeRunHadVideo_ = false;
  QString lastTransportError_;
  QString lastVideoError_;

  bool timelineVisible_ = true;
  bool legacyGroups_ = false;

  QList<SetDocumentModel> undoStack_;  // oldest first
  QList<SetDocumentModel> redoStack_;  // most recently undone last
  std::optional<SetDocumentModel> gestureStart_;
  qint64 revision_ = 0;

  // Everything the user's set needs to come back after the sync test.
  struct CalibrationReturnState {
    SetDocumentModel document;
    QUuid documentSession;
    QUrl fileURL;
    std::optional<QString> selection;
    std::optional<QString> selectedLane;
    QList<SetDocumentModel> undoStack;
    QList<SetDocumentModel> redoStack;
    std::optional<SetDocumentModel> gestureStart;
    std::optional<double> gestureExtentBeats;
    double cursorBeat = 0;
    qint64 revision = 0;
    bool legacyGroups = false;
    QSet<QString> missingMedia;
    QString status;
  };
  // Runs `proceed` at once when nothing is unsaved; else asks, and on Save
  // runs it once the save has worked.
  void afterUnsavedEditsSettled(std::function<void()> proceed);
  UnsavedChoice askAboutUnsavedEdits() const;
  void showOpenPanel(bool autosaved);
  void startNewSet();
  void finishSave(const QString& path, const std::optional<QString>& failure, uint64_t editCount);

  std::optional<CalibrationReturnState> calibrationReturnState_;

  bool restored_ = false;
  QStringList grantedPaths_;
  QPointer<QWidget> editorWindow_;
  QList<QPointer<QWidget>> editorWindows_;
  PanelChooser panelChooser_;
  UnsavedQuestion unsavedQuestion_;
  // Every undo step and undo or redo counts one edit; the count at the last
  // open, new set or save tells whether the set holds unsaved edits.
  uint64_t editCount_ = 0;
  uint64_t savedEditCount_ = 0;
  // What waits for the save the user chose before Open or New; dropped when
  // that save fails or its panel is cancelled.
  std::function<void()> afterSave_;

  // Last member: it finishes its jobs while everything they use still exists.
  platform::SerialQueue io_{"zel.set-document.files"};
};

}  // namespace zel
