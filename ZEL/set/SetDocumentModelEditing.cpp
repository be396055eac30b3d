// The editing arithmetic of SetDocumentModel: lengths, clamping, drags, labels,
// the still-frame preview and the save-path preparation.

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "ZEL/set/SetDocumentModel.h"

namespace zel {

namespace {

// The upper bound for the start of a clip that is moved as a whole; edge trims do not use it.
constexpr double kMaxDragStartBeat = 4032000.0;
// What an edge trim leaves of a clip, in seconds of source, unless the clip was shorter already.
constexpr double kMinTrimSeconds = 0.01;

// Halves away from zero; no snapping for a step that is not a finite positive.
double snapped(double value, double snap) {
  // Written as a negated test so that a NaN step also returns the value unchanged.
  if (!(std::isfinite(snap) && snap > 0)) return value;
  // For example 5.3 with a step of 0.25: 21.2 steps round to 21, which gives 5.25.
  return std::round(value / snap) * snap;
}

bool finitePositive(double value) {
  return std::isfinite(value) && value > 0;
}

}  // namespace

double mediaClipRate(const SetDocumentModel::Media* media, double baseBpm) {
  // A set at 120 with a source at 100 gives 1.2, so 1.2 source seconds pass in one second of the
  // set. A NaN tempo fails the comparison and counts as unknown.
  if (media && media->kind == SetDocumentModel::Kind::audio && media->bpm > 0)
    return baseBpm / media->bpm;
  return 1.0;
}

const SetDocumentModel::Media* SetDocumentModel::mediaFor(const Clip& clip) const {
  const auto found = std::find_if(media.cbegin(), media.cend(),
                                  [&](const Media& m) { return m.id == clip.mediaId; });
  // The pointer leads into `media` and must not be kept across a change of that list.
  return found == media.cend() ? nullptr : &*found;
}

namespace {

std::pair<double, double> lengthBeats(const SetDocumentModel::Clip& clip,
                                      const SetDocumentModel::Media* media, double baseBpm) {
  const double rate = mediaClipRate(media, baseBpm);
  // Source seconds become set seconds through the rate, then beats. 60 seconds of audio at 100 in
  // a set at 120 play in 50 seconds, which is 100 beats. For audio of known tempo the set tempo
  // cancels out, so changing it keeps the length in beats.
  return {(clip.sourceOutSeconds - clip.sourceInSeconds) / rate * baseBpm / 60.0, rate};
}

}  // namespace

QStringList SetDocumentModel::overlappingVideoClips() const {
  // Clips that merely touch may overlap by a rounding error; this margin keeps them apart.
  constexpr double kToleranceBeats = 1e-6;
  QStringList overlapping;
  if (playbackMode != Mode::automatic) return overlapping;
  const auto onVideoLane = [this](const Clip& clip) {
    return std::any_of(lanes.begin(), lanes.end(), [&](const Lane& lane) {
      return lane.id == clip.laneId && lane.kind == Kind::video;
    });
  };
  for (const Clip& clip : clips) {
    if (!onVideoLane(clip)) continue;
    const double end = clip.startBeat + clipLengthBeats(clip).first;
    // Both clips of a pair are listed, since each is compared with the others in turn. Clips at
    // beats 0 to 8 and 6 to 10 both appear, while 0 to 8 and 8 to 12 do not. Clips are told apart
    // by id, and the result follows the order of `clips`.
    const bool overlaps = std::any_of(clips.begin(), clips.end(), [&](const Clip& other) {
      return other.id != clip.id && other.laneId == clip.laneId &&
             other.startBeat < end - kToleranceBeats &&
             clip.startBeat < other.startBeat + clipLengthBeats(other).first - kToleranceBeats;
    });
    if (overlaps) overlapping.append(clip.id);
  }
  return overlapping;
}

std::pair<double, double> SetDocumentModel::clipLengthBeats(const Clip& clip) const {
  // Searches the media list on each call; loops over many clips do better with an index, as in
  // contentEndBeat().
  return lengthBeats(clip, mediaFor(clip), baseBpm);
}

double SetDocumentModel::contentEndBeat() const {
  // Without this the starting value of minus infinity would be returned.
  if (clips.isEmpty()) return 0.0;
  // Indexed once per call: a drag asks for the end several times a move.
  QHash<QString, const Media*> byId;
  byId.reserve(media.size());
  // Inserting replaces an earlier entry, so walking backwards leaves the first media of an id, the
  // same one mediaFor() finds.
  for (auto m = media.crbegin(); m != media.crend(); ++m)
    byId.insert(m->id, &*m);  // the first of an id wins
  double end = -std::numeric_limits<double>::infinity();
  for (const Clip& clip : clips) {
    // An unknown media gives a null pointer and so a rate of 1. An end that is NaN is passed over,
    // because std::max keeps its first argument when the comparison fails.
    end =
        std::max(end, clip.startBeat + lengthBeats(clip, byId.value(clip.mediaId), baseBpm).first);
  }
  return end;
}

std::optional<double> SetDocumentModel::clampedBeat(double beat, double snap) const {
  // The set's length in beats: 120 * 3600 / 60 = 7200 for a new document. The product is tested as
  // well, since two finite factors can still overflow.
  const double length = baseBpm * durationSeconds / 60.0;
  if (!std::isfinite(beat) || !finitePositive(baseBpm) || !finitePositive(durationSeconds) ||
      !finitePositive(length)) {
    return std::nullopt;
  }
  // The end is returned as it is, even when it does not lie on the grid.
  if (beat >= length) return length;
  const double clamped = std::max(beat, 0.0);
  const double rounded = snapped(clamped, snap);
  // Rounding can pass the end: in a set of 11 beats with a step of 4, beat 10.5 rounds to 12 and
  // is brought back to 11. A tiny step can overflow the division; the unsnapped beat is used then.
  return std::isfinite(rounded) ? std::clamp(rounded, 0.0, length) : clamped;
}

std::pair<QString, QString> SetDocumentModel::barAndTimeLabel(int64_t beat) const {
  // Beats before the start share the label of beat 0.
  const int64_t b = beat < 1 ? 0 : beat;
  // Whole seconds are cut, not rounded. Beat 9 at 120 is at 4.5 seconds and shows "0:04".
  const double exactSeconds = std::trunc(static_cast<double>(b) * 60.0 / baseBpm);
  // A tempo of 0 or below, or a time past 64 bits, has no place on the ruler.
  if (!(baseBpm > 0) || !(exactSeconds < 9223372036854775808.0)) {
    return {QStringLiteral("Bar 1"), QStringLiteral("0:00")};
  }
  // The conversion is defined because the test above has ruled out NaN and values too large for 64
  // bits.
  const auto seconds = static_cast<long long>(exactSeconds);
  char time[64];
  // Hours appear from 3600 seconds on: 3725 seconds are written as "1:02:05".
  if (seconds < 3600) {
    std::snprintf(time, sizeof time, "%lld:%02lld", seconds / 60, seconds % 60);
  } else {
    std::snprintf(time, sizeof time, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  }
  // A bar has four beats and counting starts at 1, so beats 8 to 11 are in bar 3.
  return {QStringLiteral("Bar %1").arg(b / 4 + 1), QString::fromLatin1(time)};
}

SetDocumentModel::Clip SetDocumentModel::draggedClip(const Clip& clip, int edge, double deltaBeats,
                                                     double snap) const {
  const Media* source = mediaFor(clip);
  if (!std::isfinite(deltaBeats) || !source) return clip;
  // Source seconds per beat of the set. At 120 with a source at 100 this is 0.5 * 1.2 = 0.6.
  const double secondsPerBeat = 60.0 / baseBpm * mediaClipRate(source, baseBpm);
  const double length = clip.sourceOutSeconds - clip.sourceInSeconds;
  // A clip already below the minimum keeps its own length as the limit, so a trim does not stretch
  // it.
  const double shortest = std::min(length, kMinTrimSeconds);
  Clip out = clip;
  if (edge == 0) {
    // The resulting start is snapped, not the distance: a clip at 1.1 dragged by 1 with a step of
    // 1 lands on 2.
    out.startBeat = std::clamp(snapped(clip.startBeat + deltaBeats, snap), 0.0, kMaxDragStartBeat);
  } else if (edge < 0) {
    double delta = snapped(clip.startBeat + deltaBeats, snap) - clip.startBeat;
    // Keeps the start from passing the point where just the shortest length is left. The bounds
    // come after snapping, so a clip stopped by one may sit off the grid.
    delta = std::min(delta, (length - shortest) / secondsPerBeat);
    // The start can move back neither before the set nor before the beginning of the source. With
    // the clip at beat 4 and In at 1.2 seconds, 0.6 seconds per beat leave two beats of source, so
    // `delta` is at least -2.
    delta = std::max(delta, -std::min(clip.startBeat, clip.sourceInSeconds / secondsPerBeat));
    out.startBeat += delta;
    // In moves along with the start, so the remaining material stays on its beats and the clip's
    // end stays in place.
    out.sourceInSeconds += delta * secondsPerBeat;
  } else {
    const double end = clip.startBeat + clipLengthBeats(clip).first;
    const double newEnd = snapped(end + deltaBeats, snap);
    // The snapped end is turned back into source time and held at least the shortest length behind
    // In.
    const double outPoint = std::max(clip.sourceOutSeconds + secondsPerBeat * (newEnd - end),
                                     clip.sourceInSeconds + shortest);
    // Applied last, so the source's stored duration has the final word over Out.
    out.sourceOutSeconds = std::min(outPoint, source->durationSeconds);
  }
  return out;
}

namespace {

struct Covering {
  // The other fields describe the clip seen last, so they are meaningful when the count is 1. The
  // pointers lead into the document's lists and one local call.
  int count = 0;
  const SetDocumentModel::Clip* clip = nullptr;
  const SetDocumentModel::Media* media = nullptr;
  double sourceSeconds = 0.0;
};

bool playableVideo(const SetDocumentModel::Clip& clip, const SetDocumentModel::Media* media) {
  // Clips that fail here are left out of the preview without a message, and they do not count as
  // overlapping either.
  return media && media->kind == SetDocumentModel::Kind::video && std::isfinite(clip.startBeat) &&
         clip.startBeat >= 0 && std::isfinite(clip.sourceInSeconds) && clip.sourceInSeconds >= 0 &&
         std::isfinite(clip.sourceOutSeconds) && clip.sourceInSeconds < clip.sourceOutSeconds;
}

}  // namespace

std::pair<QList<SetDocumentModel::VideoPreviewCandidate>, std::optional<QString>>
SetDocumentModel::videoPreviewCandidates(double seconds) const {
  // The end of the set is outside, as is a NaN time. The result is then empty and carries no
  // message.
  if (!std::isfinite(seconds) || seconds < 0 || !std::isfinite(durationSeconds) ||
      !(seconds < durationSeconds) || !finitePositive(baseBpm)) {
    return {};
  }
  // Here alone the last media of an id wins.
  QHash<QString, const Media*> mediaById;
  for (const Media& m : media) mediaById.insert(m.id, &m);
  QHash<QString, Covering> byLane;
  for (const Clip& clip : clips) {
    const Media* source = mediaById.value(clip.mediaId);
    if (!playableVideo(clip, source)) continue;
    const double start = clip.startBeat * 60.0 / baseBpm;
    // Video runs at rate 1, so its source length is also its length in the set. The end is
    // exclusive: of two clips that meet at 20 seconds, only the second covers second 20, and a
    // plain cut is no overlap.
    if (!(start <= seconds && seconds < start + (clip.sourceOutSeconds - clip.sourceInSeconds)))
      continue;
    Covering& covering = byLane[clip.laneId];
    ++covering.count;
    covering.clip = &clip;
    covering.media = source;
    // A clip at beat 20 in a set at 120 starts at 10 seconds; with In at 5, set time 12 shows
    // source second 7. The upper bound is the last double below Out, since Out itself is no longer
    // part of the clip.
    covering.sourceSeconds =
        std::clamp(seconds - start + clip.sourceInSeconds, clip.sourceInSeconds,
                   std::nextafter(clip.sourceOutSeconds, -std::numeric_limits<double>::infinity()));
  }
  QList<VideoPreviewCandidate> candidates;
  for (auto lane = lanes.crbegin(); lane != lanes.crend(); ++lane) {
    if (lane->kind != Kind::video) continue;
    const auto covering = byLane.constFind(lane->id);
    if (covering == byLane.cend()) continue;
    // One ambiguous lane empties the entire result, including candidates already gathered from
    // later lanes.
    if (covering->count > 1) {
      return {{},
              QStringLiteral("Resolve overlapping video clips in %1 to preview this position.")
                  .arg(lane->name)};
    }
    // The values follow the field order of VideoPreviewCandidate and must be changed together with
    // it.
    candidates.append({covering->clip->id, covering->media->path, covering->media->title,
                       lane->name, covering->sourceSeconds, covering->clip->sourceInSeconds,
                       covering->clip->sourceOutSeconds});
  }
  return {candidates, std::nullopt};
}

// Saving ---------------------------------------------------------------------

namespace {

QStringList components(const QString& path) {
  // Empty parts vanish, so doubled and trailing slashes make no difference. The leading slash is
  // lost too, so the lists suit comparisons between absolute paths.
  return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Whether `path` lies strictly below `folder`, both as component lists.
bool below(const QStringList& path, const QStringList& folder) {
  // Whole names are compared, so "/sets/live2" is not below "/sets/live". The size test also keeps
  // std::equal within `path`.
  return folder.size() < path.size() && std::equal(folder.cbegin(), folder.cend(), path.cbegin());
}

bool isDrivePath(const QString& path) {
  return path.size() >= 3 && path[0].isLetter() && path[0].unicode() < 0x80 &&
         path[1] == QLatin1Char(':') && path[2] == QLatin1Char('/');
}

bool failSave(SetDocumentModel::SavePathError* error, const char* sentence) {
  if (error) error->errorDescription = QString::fromUtf8(sentence);
  return false;
}

// The path to write for one absolute media path: relative when it lies in the
// set folder both as written and with links resolved.
QString savedPath(const QString& path, const QStringList& folder,
                  const std::optional<QStringList>& resolvedFolder) {
  // Cleaning resolves ".." first, so a path that leaves the folder again is not taken as inside
  // it.
  const QString standardized = QDir::cleanPath(path);
  const QStringList parts = components(standardized);
  if (!below(parts, folder)) return path;
  // With the folder "/sets/live", the file "/sets/live/audio/a.wav" becomes "audio/a.wav".
  const QString relative = parts.mid(folder.size()).join(QLatin1Char('/'));
  if (relative.contains(QLatin1Char(':')) || !resolvedFolder) return path;
  const std::optional<QString> resolved = SetDocumentModel::resolvedLocation(standardized);
  // A link in the folder that leads elsewhere fails here and keeps its path as written.
  if (!resolved || !below(components(*resolved), *resolvedFolder)) return path;
  return relative;
}

}  // namespace

std::optional<SetDocumentModel> SetDocumentModel::preparedForSaving(const QUrl& location,
                                                                    SavePathError* error) const {
  if (!location.isLocalFile()) {
    failSave(error, "Choose a local file for this set.");
    return std::nullopt;
  }
  const QString folderPath = QDir::cleanPath(QFileInfo(location.toLocalFile()).path());
  const QStringList folder = components(folderPath);
  std::optional<QStringList> resolvedFolder;
  // Resolved once for the whole list. If this fails, the media keep their absolute paths and
  // saving still goes on.
  if (const auto resolved = resolvedLocation(folderPath)) resolvedFolder = components(*resolved);
  SetDocumentModel prepared = *this;
  for (Media& m : prepared.media) {
    // A path such as "C:/a.wav" does not begin with a slash, so it must be let through before the
    // next test would refuse it.
    if (isDrivePath(m.path)) continue;
    // A relative or empty path has no known place on disk, so preparing stops and no partly
    // changed copy is returned.
    if (!m.path.startsWith(QLatin1Char('/'))) {
      failSave(error, "Reopen the set or locate its unresolved media before saving.");
      return std::nullopt;
    }
    m.path = savedPath(m.path, folder, resolvedFolder);
  }
  return prepared;
}

std::optional<QString> SetDocumentModel::resolvedLocation(const QString& path) {
  QString current = path;
  QStringList removed;
  struct stat attributes {};
  // Climbs until an existing item is found. If just "/sets" exists, "/sets/new/a.wav" leaves "new"
  // and "a.wav" in `removed` and "/sets" in `current`.
  while (::stat(QFile::encodeName(current).constData(), &attributes) != 0) {
    // Only a missing item is walked past; a path of the root alone has no parent.
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
    // Other errors, such as a denied access, give no answer, since the item may exist and be a
    // link. The test for components ends the climb at the root.
    if (!missing || slash < 0 || components(current).isEmpty()) return std::nullopt;
    // Added in front because the climb meets the last part first.
    removed.prepend(current.mid(slash + 1));
    current = slash == 0 ? QStringLiteral("/") : current.left(slash);
  }
  // Called with null, realpath allocates the text itself, and it must be released with free().
  const std::unique_ptr<char, decltype(&std::free)> real(
      ::realpath(QFile::encodeName(current).constData(), nullptr), &std::free);
  if (!real) return std::nullopt;
  QString result = QFile::decodeName(real.get());
  for (const QString& part : removed) {
    // Empty parts come from doubled or trailing slashes and are dropped. The root already ends in
    // a slash and gets no second one.
    if (!part.isEmpty())
      result += (result.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + part;
  }
  return result;
}

}  // namespace zel
