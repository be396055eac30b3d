/*
 * Judges a set document by its own values and turns what it finds into a list of issues. Each
 * quick check builds one short-lived QuickCheck, which tests the document, then sources, lanes and
 * clips, and appends issues as it goes. Clips that pass their reference, kind and trim tests are
 * placed in set time and grouped by lane; the closing lane pass reads those groups for deck,
 * video-lane and overlap limits, so it has to run after the clips. Finishing is a separate step
 * that reorders, renames and caps the collected list.
 */
#include "ZEL/set/SetCheck.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "sets/SetDocument.h"

namespace zel::SetCheck {

namespace {

using Doc = SetDocumentModel;

constexpr qsizetype kMaxCheckedMedia = 10000;
constexpr qsizetype kMaxCheckedClips = 10000;
constexpr qsizetype kMaxCheckedLanes = 256;
constexpr int kMaxDecks = 8;
constexpr int kMaxVideoLanes = 4;
constexpr double kMinRate = 0.25;
constexpr double kMaxRate = 4.0;
// Rounding slack in seconds: a clip starting at 9.999999995 after one that ends at 10 is early by
// 5e-9, which still counts as touching.
constexpr double kOverlapTolerance = 1e-8;

const QString kIdentifierAdvice = QStringLiteral(
    "Each identifier must be unique and contain 1\u2013128 ASCII letters, digits, underscores or "
    "hyphens.");

// The engine's text rules over the UTF-8 form, read in place.
template <typename Rule>
bool utf8Passes(const QString& text, Rule rule) {
  // The view passed to the rule points into this array, so the array must stay alive during the
  // call and a rule must not keep the view.
  const QByteArray utf8 = text.toUtf8();
  return rule(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

bool validName(const QString& name) {
  return utf8Passes(
      name, [](std::string_view text) { return isValidText(text, kMaxSetTextBytes, false); });
}

bool validTitle(const QString& title) {
  return utf8Passes(
      title, [](std::string_view text) { return isValidText(text, kMaxSetTextBytes, true); });
}

bool validSetBpm(double bpm) {
  return bpm >= 20 && bpm <= 400;  // NaN fails both
}

bool validSeconds(double seconds) {
  return seconds >= 1 && seconds <= kMaxSetSeconds;
}

bool validSourceMetadata(const Doc::Media& media) {
  const bool duration = media.durationSeconds > 0 && media.durationSeconds <= kMaxSetSeconds;
  // Zero stands for an unknown tempo and is accepted, while 0.5 is refused. NaN fails every
  // comparison here.
  const bool bpm = media.bpm == 0 || (media.bpm >= 1 && media.bpm <= 1000);
  return duration && bpm;
}

// The Out point may equal the saved duration but not pass it, with no tolerance: for a 10 s
// source, In 2 and Out 10 is valid, Out 10.01 is not.
bool validSavedTrim(const Doc::Clip& clip, const Doc::Media& media) {
  return clip.startBeat >= 0 && clip.startBeat <= kMaxClipStartBeat && clip.sourceInSeconds >= 0 &&
         std::isfinite(clip.sourceInSeconds) && std::isfinite(clip.sourceOutSeconds) &&
         clip.sourceOutSeconds > clip.sourceInSeconds &&
         clip.sourceOutSeconds <= media.durationSeconds;
}

// When ids repeat, the first item wins and later ones cannot be reached through the table. The
// values point into `items`, so the list must outlive the table unchanged.
template <typename T>
QHash<QString, const T*> firstById(const QList<T>& items, qsizetype count) {
  QHash<QString, const T*> table;
  table.reserve(count);
  for (qsizetype i = 0; i < count; ++i) {
    if (!table.contains(items[i].id)) table.insert(items[i].id, &items[i]);
  }
  return table;
}

// The three empty values are the clip, source and lane references, which callers fill in where
// they apply.
Issue issue(QString id, Severity severity, QString title, QString message) {
  return Issue{std::move(id), severity, std::move(title), std::move(message), {}, {}, {}};
}

// One quick check over the document's limited view.
class QuickCheck {
 public:
  // Members are initialized in the order they are declared, not as listed here. The counts must
  // stay declared before the two tables, which are built from them.
  QuickCheck(const Doc& document, int deckCount)
      : doc_(document),
        deckCount_(deckCount),
        mediaCount_(std::min(document.media.size(), kMaxCheckedMedia)),
        laneCount_(std::min(document.lanes.size(), kMaxCheckedLanes)),
        clipCount_(std::min(document.clips.size(), kMaxCheckedClips)),
        mediaById_(firstById(document.media, mediaCount_)),
        laneById_(firstById(document.lanes, laneCount_)) {
    // Reserved up front, so a source, lane or clip that reuses the set's own id is refused. The
    // set's id is therefore tested with isValidSetIdentifier, because `accept` would find it
    // already taken.
    usedIds_.insert(document.id);
  }

  // Meant for one call per object, since the issues are moved out at the end and the used ids and
  // positions stay filled.
  QList<Issue> run() {
    checkDocument();
    for (qsizetype i = 0; i < mediaCount_; ++i) checkSource(i, doc_.media[i]);
    for (qsizetype i = 0; i < laneCount_; ++i) checkLane(i, doc_.lanes[i]);
    for (qsizetype i = 0; i < clipCount_; ++i) checkClip(i, doc_.clips[i]);
    const bool audioInside = lanePass();
    if (!audioInside) {
      add(issue(
          QStringLiteral("document:no-audio"), Severity::problem,
          QStringLiteral("No audio clips inside the set length"),
          QStringLiteral("Automatic playback needs at least one audio clip before the set ends. "
                         "Video-only sets cannot start yet.")));
    }
    return std::move(issues_);
  }

 private:
  void add(Issue found) { issues_.append(std::move(found)); }

  // A problem that names one source or lane through `reference`.
  void addProblem(std::optional<QString> Issue::*reference, const QString& itemId, QString id,
                  QString title, QString message) {
    Issue found = issue(std::move(id), Severity::problem, std::move(title), std::move(message));
    // The caller picks the member, `&Issue::mediaID` for a source or `&Issue::laneID` for a lane,
    // so one body serves both.
    found.*reference = itemId;
    issues_.append(std::move(found));
  }

  // The rules are independent and none returns early, so one document can collect several of these
  // findings and its items are still checked afterwards.
  void checkDocument() {
    const auto problem = [&](const char* id, const QString& title, const QString& message) {
      add(issue(QString::fromLatin1(id), Severity::problem, title, message));
    };
    if (doc_.format != QStringLiteral("RODUDIV") || doc_.version != 1) {
      problem("document:format", QStringLiteral("Unsupported set format"),
              QStringLiteral("This editor expects a version 1 RODUDIV document."));
    }
    if (!isValidSetIdentifier(doc_.id)) {
      problem(
          "document:id", QStringLiteral("Invalid set identifier"),
          QStringLiteral(
              "Set identifiers need 1\u2013128 ASCII letters, digits, underscores or hyphens."));
    }
    if (!validName(doc_.name)) {
      problem("document:name", QStringLiteral("Set name is empty or invalid"),
              QStringLiteral(
                  "Enter a set name of at most 4,096 UTF-8 bytes without a null character."));
    }
    // A set without sources or clips is within the limits, but one without lanes is not.
    if (doc_.media.size() > kMaxCheckedMedia || doc_.clips.size() > kMaxCheckedClips ||
        doc_.lanes.isEmpty() || doc_.lanes.size() > kMaxCheckedLanes) {
      problem("document:limits", QStringLiteral("Unsupported set size"),
              QStringLiteral("A set needs 1\u2013256 lanes and at most 10,000 sources and clips. "
                             "Only those first items are checked."));
    }
    if (!validSetBpm(doc_.baseBpm)) {
      problem("document:bpm", QStringLiteral("Invalid set tempo"),
              QStringLiteral("Set BPM must be between 20 and 400."));
    }
    if (!validSeconds(doc_.durationSeconds)) {
      problem("document:duration", QStringLiteral("Invalid set length"),
              QStringLiteral("Set length must be between one second and seven days."));
    }
    if (doc_.playbackMode == Doc::Mode::manual) {
      add(issue(QStringLiteral("document:manual"), Severity::notice,
                QStringLiteral("Manual audio mode"),
                QStringLiteral("Select Automatic to rehearse the timeline. "
                               "This check reviews the whole set from its beginning.")));
    }
    // The checks go on with a count of zero or less; the lane pass then reports every audio lane
    // that has a placed clip.
    if (deckCount_ < 1 || deckCount_ > kMaxDecks) {
      problem("document:decks", QStringLiteral("Audio decks unavailable"),
              QStringLiteral("Automatic playback needs 1\u20138 available decks."));
    }
  }

  // Ids are unique across the set, its sources, lanes and clips together.
  bool accept(const QString& id) {
    // The first user of a valid id keeps it and later ones are reported. Sources come before
    // lanes, so if both use "a1" the lane gets the finding. Invalid ids are not recorded, as they
    // fail on each use anyway.
    if (!isValidSetIdentifier(id) || usedIds_.contains(id)) return false;
    usedIds_.insert(id);
    return true;
  }

  void checkSource(qsizetype index, const Doc::Media& media) {
    // Hides the member `add` inside this method, so every finding below carries the source's id.
    const auto add = [&](QString id, QString title, QString message) {
      addProblem(&Issue::mediaID, media.id, std::move(id), std::move(title), std::move(message));
    };
    if (!accept(media.id)) {
      // Named by index, such as "media:3:id", because the source's own id is invalid or already
      // belongs to another item. The later findings use the id, and `finalize` separates any that
      // coincide.
      add(QStringLiteral("media:%1:id").arg(index), QStringLiteral("Invalid source identifier"),
          kIdentifierAdvice);
    }
    if (!validTitle(media.title) || !isValidSourcePath(media.path)) {
      add(QStringLiteral("media:") + media.id + QStringLiteral(":text"),
          QStringLiteral("Invalid source title or path"),
          QStringLiteral("Titles allow up to 4,096 UTF-8 bytes. Source paths must be nonempty, "
                         "contain no null "
                         "character or parent traversal, and fit 32,768 bytes."));
    }
    if (!validSourceMetadata(media)) {
      add(QStringLiteral("media:") + media.id + QStringLiteral(":metadata"),
          QStringLiteral("Invalid source metadata"),
          media.title + QStringLiteral(" needs a positive duration of at most seven days and BPM "
                                       "of 0 (unknown) or 1\u20131000."));
    }
  }

  void checkLane(qsizetype index, const Doc::Lane& lane) {
    const auto add = [&](QString id, QString title, QString message) {
      addProblem(&Issue::laneID, lane.id, std::move(id), std::move(title), std::move(message));
    };
    if (!accept(lane.id)) {
      add(QStringLiteral("lane:%1:id").arg(index), QStringLiteral("Invalid lane identifier"),
          kIdentifierAdvice);
    }
    if (!validName(lane.name)) {
      add(QStringLiteral("lane:") + lane.id + QStringLiteral(":name"),
          QStringLiteral("Lane name is empty or invalid"),
          QStringLiteral(
              "Enter a lane name of at most 4,096 UTF-8 bytes without a null character."));
    }
  }

  // The clip and lane ids are attached even if the lane does not exist. The source id is attached
  // only when a caller passes `media`, which the trim finding does.
  void addClipIssue(const Doc::Clip& clip, QString id, Severity severity, QString title,
                    QString message, const Doc::Media* media = nullptr) {
    Issue found = issue(std::move(id), severity, std::move(title), std::move(message));
    found.clipID = clip.id;
    if (media) found.mediaID = media->id;
    found.laneID = clip.laneId;
    issues_.append(std::move(found));
  }

  QString clipId(const Doc::Clip& clip, const char* suffix) const {
    return QStringLiteral("clip:") + clip.id + QLatin1String(suffix);
  }

  // A bad identifier does not stop the check, but a missing reference, a kind mismatch or a bad
  // trim does, because each later step relies on the earlier ones. Such a clip is never placed and
  // so cannot count toward decks, video lanes or overlaps.
  void checkClip(qsizetype index, const Doc::Clip& clip) {
    if (!accept(clip.id)) {
      addClipIssue(clip, QStringLiteral("clip:%1:id").arg(index), Severity::problem,
                   QStringLiteral("Invalid clip identifier"), kIdentifierAdvice);
    }
    // The tables cover the checked range only, so a clip on the 257th lane is reported as having a
    // missing lane.
    const Doc::Media* media = mediaById_.value(clip.mediaId);
    const Doc::Lane* lane = laneById_.value(clip.laneId);
    if (!media || !lane) {
      addClipIssue(
          clip, clipId(clip, ":reference"), Severity::problem,
          QStringLiteral("Clip source or lane missing"),
          QStringLiteral("This clip refers to a source or lane that is not in the document."));
      return;
    }
    if (lane->kind != media->kind) {
      addClipIssue(clip, clipId(clip, ":kind"), Severity::problem,
                   QStringLiteral("Clip and lane types differ"),
                   QStringLiteral("Audio and video clips need matching lane types."));
      return;
    }
    if (!validSavedTrim(clip, *media)) {
      addClipIssue(
          clip, clipId(clip, ":saved-trim"), Severity::problem,
          QStringLiteral("Invalid saved placement or trim"),
          QStringLiteral(
              "The source In/Out must fit the saved source duration, and placement must be a "
              "valid nonnegative beat. This also applies outside the set length."),
          media);
      return;
    }
    placeClip(clip, *media, *lane);
  }

  void placeClip(const Doc::Clip& clip, const Doc::Media& media, const Doc::Lane& lane) {
    std::optional<Position> placed = position(clip, media, doc_);
    if (!placed) {
      // `position` also returns nothing for an unusable tempo or set length, which the document
      // checks report. Only a start at or after the end earns this notice: at 120 BPM, beat 240 is
      // 120 s, which is outside a 120 s set.
      const bool tempo = std::isfinite(doc_.baseBpm) && doc_.baseBpm > 0;
      if (tempo && doc_.durationSeconds <= clip.startBeat * 60.0 / doc_.baseBpm) {
        addClipIssue(
            clip, clipId(clip, ":outside"), Severity::notice,
            QStringLiteral("Clip is outside the set length"),
            QStringLiteral(
                "This clip is retained in the document but is not played from the beginning at "
                "the current set length."));
      }
      return;
    }
    // Read before the move below, so the range test does not depend on a moved-from value.
    const double rate = placed->rate;
    // Stored before the rate is judged, so a clip with an unplayable tempo still occupies its lane
    // in the deck and overlap checks.
    positionsByLane_[clip.laneId].append(std::move(*placed));
    // Both bounds are allowed: a rate of exactly 4.0 passes and 4.8 is reported. Video clips have
    // no such limit.
    if (lane.kind == Doc::Kind::audio && (rate < kMinRate || rate > kMaxRate)) {
      addClipIssue(
          clip, clipId(clip, ":rate"), Severity::problem,
          QStringLiteral("Audio tempo exceeds the playback range"),
          QStringLiteral(
              "Set BPM divided by source BPM must be between 0.25 and 4. Unknown source BPM "
              "plays at its original speed."));
    }
  }

  // Decks, video lanes and overlaps; true when an audio lane plays a clip.
  bool lanePass() {
    QSet<QString> seen;
    int audioLanes = 0;
    int videoLanesWithClips = 0;
    int audioLanesWithClips = 0;
    for (qsizetype i = 0; i < laneCount_; ++i) {
      const Doc::Lane& lane = doc_.lanes[i];
      // Lanes that repeat an id share one group of positions. Visiting it twice would repeat its
      // overlap findings and shift the deck numbers of the lanes that follow.
      if (seen.contains(lane.id)) continue;
      seen.insert(lane.id);
      const bool audio = lane.kind == Doc::Kind::audio;
      // Numbered before the empty test, because an audio lane without clips still takes a deck.
      // With lanes audio (empty), audio, video, audio the audio indexes are 0, 1 and 2, so on two
      // decks the last lane is reported as needing deck 3.
      const int audioIndex = audio ? audioLanes++ : -1;
      const auto found = positionsByLane_.constFind(lane.id);
      if (found == positionsByLane_.cend() || found->isEmpty()) continue;
      const QList<Position>& positions = *found;
      if (audio) {
        ++audioLanesWithClips;
        // Audio lane n plays on deck n.
        if (audioIndex >= deckCount_)
          addLaneLimit(lane, positions.first(), decks(lane, audioIndex));
      } else if (++videoLanesWithClips > kMaxVideoLanes) {
        // Video lanes count only when they have a placed clip, unlike audio lanes. The fifth and
        // each later one gets its own finding.
        addLaneLimit(lane, positions.first(), videoLimit());
      }
      checkOverlaps(lane, positions);
    }
    // A lane beyond the available decks still counts, so its deck finding is not joined by the one
    // about missing audio.
    return audioLanesWithClips > 0;
  }

  static Issue videoLimit() {
    return issue(
        QString(), Severity::problem, QStringLiteral("More than four video lanes are used"),
        QStringLiteral(
            "This computer's output supports at most four video lanes with clips inside the set "
            "length, even when they play at different times."));
  }

  Issue decks(const Doc::Lane& lane, int audioIndex) const {
    // The id is left empty here, as in `videoLimit`, until `addLaneLimit` sets it.
    return issue(
        QString(), Severity::problem,
        lane.name + QStringLiteral(" needs deck %1").arg(audioIndex + 1),
        QStringLiteral(
            "There are %1 decks available. Empty audio lanes still occupy their deck positions; "
            "remove unused earlier lanes or increase the deck count.")
            .arg(std::max(deckCount_, 0)));
  }

  // Completes an issue that arrives with an empty id. `first` is the lane's first placed clip in
  // document order, which need not be the earliest in time.
  void addLaneLimit(const Doc::Lane& lane, const Position& first, Issue found) {
    const bool video = lane.kind == Doc::Kind::video;
    found.id = QStringLiteral("lane:") + lane.id +
               (video ? QStringLiteral(":video-limit") : QStringLiteral(":decks"));
    found.clipID = first.clip.id;
    found.laneID = lane.id;
    issues_.append(std::move(found));
  }

  // Sweeps the clips by start time and compares each with the latest end so far, not just with the
  // clip before it. For 0–10, 2–4 and 5–6 s, the third clears the second but still overlaps the
  // first, and both later clips are reported.
  void checkOverlaps(const Doc::Lane& lane, const QList<Position>& positions) {
    // Sorting pointers avoids moving whole positions, which carry copies of their clip and source.
    std::vector<const Position*> sorted;
    sorted.reserve(static_cast<size_t>(positions.size()));
    for (const Position& placed : positions) sorted.push_back(&placed);
    std::sort(sorted.begin(), sorted.end(), [](const Position* a, const Position* b) {
      // Equal starts are ordered by clip id, so which clip is reported does not depend on the
      // order in the document.
      return a->start != b->start ? a->start < b->start : a->clip.id < b->clip.id;
    });
    const QString kind =
        lane.kind == Doc::Kind::audio ? QStringLiteral("audio") : QStringLiteral("video");
    // Lets the first clip pass, whatever its start.
    double runningEnd = -std::numeric_limits<double>::infinity();
    for (const Position* placed : sorted) {
      if (placed->start < runningEnd - kOverlapTolerance) {
        addClipIssue(
            placed->clip, clipId(placed->clip, ":overlap"), Severity::problem,
            QStringLiteral("Overlap in ") + lane.name,
            QStringLiteral("Overlapping ") + kind +
                QStringLiteral(
                    " clips need separate lanes for Automatic playback. Touching clip edges are "
                    "allowed."));
      }
      runningEnd = std::max(runningEnd, placed->end);
    }
  }

  // Held by reference, and both tables point into it, so the document must outlive this object and
  // stay unchanged while it runs.
  const Doc& doc_;
  const int deckCount_;
  const qsizetype mediaCount_;
  const qsizetype laneCount_;
  const qsizetype clipCount_;
  const QHash<QString, const Doc::Media*> mediaById_;
  const QHash<QString, const Doc::Lane*> laneById_;
  QSet<QString> usedIds_;
  // Keyed by lane id, in document order within a lane. A lane without a placed clip has no entry.
  QHash<QString, QList<Position>> positionsByLane_;
  QList<Issue> issues_;
};

// Gives each issue the first free id of its own: "x", then "x#2", "x#3".
void makeIdsUnique(QList<Issue>& issues) {
  // Remembers the last number used for each base, so a long run of equal ids does not count up
  // from 1 every time.
  QHash<QString, int> lastNumber;
  QSet<QString> given;
  for (Issue& found : issues) {
    const QString base = found.id;
    const auto last = lastNumber.constFind(base);
    int number = last == lastNumber.cend() ? 1 : *last + 1;
    auto candidate = [&] { return number == 1 ? base : base + QStringLiteral("#%1").arg(number); };
    QString id = candidate();
    // A suffixed id may already exist as another issue's own id. The input "x#2", "x", "x" becomes
    // "x#2", "x", "x#3": the second "x" tries "x#2", finds it taken and moves on.
    while (given.contains(id)) {
      ++number;
      id = candidate();
    }
    lastNumber.insert(base, number);
    given.insert(id);
    found.id = id;
  }
}

}  // namespace

std::optional<Severity> severityFromRawValue(const QString& raw) {
  if (raw == QStringLiteral("problem")) return Severity::problem;
  if (raw == QStringLiteral("notice")) return Severity::notice;
  return std::nullopt;
}

QString rawValue(Severity severity) {
  return severity == Severity::problem ? QStringLiteral("problem") : QStringLiteral("notice");
}

bool isValidSetIdentifier(const QString& text) {
  return utf8Passes(text, isValidId);
}

bool isValidSourcePath(const QString& path) {
  return utf8Passes(path, isValidMediaPath);
}

QList<Issue> quickCheck(const SetDocumentModel& document, int deckCount) {
  // The checker is a temporary that lives until `run` has handed over its list.
  return QuickCheck(document, deckCount).run();
}

QList<Issue> finalize(QList<Issue> issues) {
  // The stable form keeps the order of the rules within problems and within notices. Ids are
  // numbered afterwards, so the suffixes follow the final order.
  std::stable_partition(issues.begin(), issues.end(),
                        [](const Issue& found) { return found.severity == Severity::problem; });
  makeIdsUnique(issues);
  if (issues.size() > kMaxFinishedIssues) {
    // One place is kept for the closing notice. With 620 issues, 499 stay and 121 are counted as
    // hidden; exactly 500 pass untouched. Because problems come first, notices are the first to be
    // cut.
    const qsizetype hidden = issues.size() - (kMaxFinishedIssues - 1);
    issues.resize(kMaxFinishedIssues - 1);
    issues.append(issue(
        QStringLiteral("check:more"), Severity::notice, QStringLiteral("More issues remain"),
        QStringLiteral("%1 additional findings are hidden. Fix the listed issues and check again.")
            .arg(hidden)));
  }
  return issues;
}

std::optional<Position> position(const SetDocumentModel::Clip& clip,
                                 const SetDocumentModel::Media& media,
                                 const SetDocumentModel& document) {
  const double bpm = document.baseBpm;
  const double length = document.durationSeconds;
  // Tests what the arithmetic below needs, not the stricter document rules, because clips are
  // placed even after the tempo or length has been reported as out of range.
  const bool valid =
      bpm > 0 && std::isfinite(bpm) && length > 0 && std::isfinite(length) && clip.startBeat >= 0 &&
      std::isfinite(clip.startBeat) && std::isfinite(clip.sourceInSeconds) &&
      clip.sourceInSeconds >= 0 && std::isfinite(clip.sourceOutSeconds) &&
      clip.sourceOutSeconds > clip.sourceInSeconds && media.bpm >= 0 && std::isfinite(media.bpm);
  if (!valid) return std::nullopt;
  // Beats to seconds: beat 32 at 120 BPM starts at 16 s.
  const double start = clip.startBeat * 60.0 / bpm;
  const double rate = mediaClipRate(&media, bpm);
  // A tiny tempo can push the start to infinity even though each input is finite. The negated
  // comparisons also refuse NaN, which a plain `start >= length` would let through.
  if (!std::isfinite(start) || !(rate > 0 && std::isfinite(rate)) || !(start < length))
    return std::nullopt;
  // A faster rate shortens the clip: 30 s of source at rate 1.5 lasts 20 s, so from 16 s it ends
  // at 36 s, or at 30 s in a 30 s set.
  const double end =
      std::min(start + (clip.sourceOutSeconds - clip.sourceInSeconds) / rate, length);
  if (!(end > 0 && std::isfinite(end))) return std::nullopt;
  return Position{clip, media, start, end, rate};
}

}  // namespace zel::SetCheck
