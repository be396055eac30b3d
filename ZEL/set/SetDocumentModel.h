#pragma once

// The application's value of one native set: lanes of clips placed in beats of
// the set's tempo and cut from media files. The timeline store copies it whole
// for every undo step, save and job, so copies share their lists until one side
// changes. The value enforces none of the format's limits: the engine's reader
// and the set check do. Plain value; every function runs on its caller's thread.

#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zel {

struct SetDocumentModel {
  enum class Kind { audio, video };
  enum class Mode { manual, automatic };

  struct Media {
    Media() = default;
    Media(QString path, QString title, double durationSeconds, double bpm, Kind kind,
          QString id = newId());
    QString id;
    QString path;  // absolute; relative to the set file's folder only once prepared for saving
    QString title;
    double durationSeconds = 0.0;
    double bpm = 0.0;  // 0 = unknown
    Kind kind = Kind::audio;
    friend bool operator==(const Media&, const Media&) = default;
  };

  struct Lane {
    Lane() = default;
    Lane(QString name, Kind kind, QString id = newId());
    QString id;
    QString name;
    Kind kind = Kind::audio;
    friend bool operator==(const Lane&, const Lane&) = default;
  };

  struct Clip {
    Clip() = default;
    Clip(QString mediaId, QString laneId, double startBeat, double sourceInSeconds,
         double sourceOutSeconds, QString id = newId());
    QString id;
    QString mediaId;
    QString laneId;
    double startBeat = 0.0;  // beats of `baseBpm` from the set start
    double sourceInSeconds = 0.0;
    double sourceOutSeconds = 0.0;  // exclusive
    friend bool operator==(const Clip&, const Clip&) = default;
  };

  // One source the still-frame preview shows at a set time.
  struct VideoPreviewCandidate {
    QString clipId;
    QString path;
    QString title;
    QString laneName;
    double sourceSeconds = 0.0;
    double sourceInSeconds = 0.0;
    double sourceOutSeconds = 0.0;
    friend bool operator==(const VideoPreviewCandidate&, const VideoPreviewCandidate&) = default;
  };

  // The timeline editor's zoom; held by the editor's view state.
  struct TimelineZoom {
    std::optional<double> manualScale;  // none: fitted to the window
  };

  // Why a document could not be prepared for saving; the sentence is shown.
  struct SavePathError {
    std::optional<QString> errorDescription;
  };

  // A new document: "Untitled Set" at 120 BPM for an hour, fresh ids.
  SetDocumentModel();

  // The 36-character upper-case text of a fresh random UUID.
  static QString newId();

  QString format = QStringLiteral("RODUDIV");
  int64_t version = 1;
  QString id;
  QString name = QStringLiteral("Untitled Set");
  double baseBpm = 120.0;
  double durationSeconds = 3600.0;
  Mode playbackMode = Mode::manual;
  QList<Media> media;
  QList<Lane> lanes;  // display order; also the audio lanes' deck order
  QList<Clip> clips;  // insertion order

  // Numbers compare as floating values: 0 equals -0, NaN equals nothing.
  friend bool operator==(const SetDocumentModel& a, const SetDocumentModel& b);

  // Reads one JSON object; every key is required, unknown keys are ignored.
  // On failure `out` is untouched and `error` holds one sentence.
  static bool readJson(std::string_view text, SetDocumentModel& out, QString* error = nullptr);
  // The stored form: every key, sorted, pretty printed, "/" unescaped, numbers
  // the same whatever the locale. Fails as a whole on a NaN or an infinity.
  bool writeJson(std::string& out, QString* error = nullptr) const;

  // Editing arithmetic: pure functions of the value.
  // The first media of the clip's `mediaId`, or null.
  const Media* mediaFor(const Clip& clip) const;
  // The clip's length in beats and its rate (set tempo over source tempo for
  // audio of known tempo, else 1).
  std::pair<double, double> clipLengthBeats(const Clip& clip) const;
  // In Automatic mode, the video clips that overlap another clip on their
  // lane (playback refuses them); empty in Manual mode.
  QStringList overlappingVideoClips() const;
  // The largest clip end beat; 0 without clips.
  double contentEndBeat() const;
  // The beat inside the set, snapped unless at its end; none when the beat or
  // the document cannot be placed.
  std::optional<double> clampedBeat(double beat, double snap) const;
  // The ruler's labels of a whole beat: "Bar 3" and "0:04".
  std::pair<QString, QString> barAndTimeLabel(int64_t beat) const;
  // The clip after a drag by `deltaBeats` from where it began; edge 0 moves,
  // a negative edge trims the start, a positive one the end.
  Clip draggedClip(const Clip& clip, int edge, double deltaBeats, double snap) const;
  // The frames the preview shows at set time `seconds`, last video lane first,
  // or a message when one lane holds overlapping clips there.
  std::pair<QList<VideoPreviewCandidate>, std::optional<QString>> videoPreviewCandidates(
      double seconds) const;
  // A copy whose media inside the set file's folder (by written path and after
  // resolving links) hold paths relative to it. Reads the file system.
  std::optional<SetDocumentModel> preparedForSaving(const QUrl& location,
                                                    SavePathError* error = nullptr) const;

  // The absolute location with symbolic links resolved, for a file that may
  // not exist yet: missing trailing components are carried over unresolved.
  static std::optional<QString> resolvedLocation(const QString& path);
};

// A clip's rate on its source: set tempo over source tempo for audio of known
// tempo, else 1 (video, unknown tempo, missing source).
double mediaClipRate(const SetDocumentModel::Media* media, double baseBpm);

}  // namespace zel
