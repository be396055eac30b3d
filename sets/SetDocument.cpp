/*
 * Decides whether a set document is valid and does the arithmetic between beats, seconds and
 * playback rate. validateSet checks the header, then media and lanes, then clips, whose references
 * need the other two. Edits to a clip go through editClip, which validates the whole document
 * afterwards and undoes the change if it fails. The timing functions do no checking of their own
 * and divide by the base BPM or a clip's rate, so they expect a document that has passed
 * validation. Ids and media paths have their own rules here, used both by validation and when a
 * path is resolved.
 */
#include "sets/SetDocument.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "engine/Utf8.h"

namespace zel {
namespace {

using IdSet = std::unordered_set<std::string_view>;

// The first record of each id, so clips find their media and lane in constant time.
template <typename Record>
class FirstById {
 public:
  explicit FirstById(const std::vector<Record>& records) {
    byId_.reserve(records.size());
    // emplace keeps the existing entry, so the first record wins on a repeated id.
    for (const Record& record : records) byId_.emplace(record.id, &record);
  }
  const Record* find(std::string_view id) const {
    const auto found = byId_.find(id);
    return found == byId_.end() ? nullptr : found->second;
  }

 private:
  // Keys and values point into the vector given to the constructor, so the index is good only
  // while that vector is unchanged.
  std::unordered_map<std::string_view, const Record*> byId_;
};

bool inRange(double value, double low, double high) {
  return std::isfinite(value) && value >= low && value <= high;
}

// Adds a new, valid id to the set of used ones; false for an invalid or repeated id.
bool claimId(IdSet& used, const std::string& id) {
  return isValidId(id) && used.insert(id).second;
}

bool validMedia(const SetDocument::Media& media, IdSet& used, std::string* error) {
  if (!claimId(used, media.id) || !isValidText(media.title, kMaxSetTextBytes, true) ||
      !isValidMediaPath(media.path)) {
    if (error) *error = "Invalid or duplicate media ID, title or path.";
    return false;
  }
  // Zero is let through as "unknown"; clipRate then plays the media at its own speed.
  const bool bpmValid = std::isfinite(media.bpm) && (media.bpm == 0.0 || inRange(media.bpm, 1.0, 1000.0));
  // inRange includes its lower end, hence the separate test that rejects a duration of zero.
  if (media.kind > kSetKindVideo || !inRange(media.durationSeconds, 0.0, kMaxSetSeconds) ||
      media.durationSeconds == 0.0 || !bpmValid) {
    if (error) *error = "Media needs a positive duration and a valid BPM (0 means unknown).";
    return false;
  }
  return true;
}

bool validLane(const SetDocument::Lane& lane, IdSet& used, std::string* error) {
  if (!claimId(used, lane.id) || !isValidText(lane.name, kMaxSetTextBytes, false) ||
      lane.kind > kSetKindVideo) {
    if (error) *error = "Invalid or duplicate lane.";
    return false;
  }
  return true;
}

bool validClip(const FirstById<SetDocument::Media>& mediaById,
               const FirstById<SetDocument::Lane>& lanesById, const SetDocument::Clip& clip,
               IdSet& used, std::string* error) {
  // Resolved through the indexes, not findMedia and findLane, so that a set with thousands of
  // clips is not searched from the start for each one.
  const SetDocument::Media* media = mediaById.find(clip.mediaId);
  const SetDocument::Lane* lane = lanesById.find(clip.laneId);
  if (!claimId(used, clip.id) || media == nullptr || lane == nullptr) {
    if (error) *error = "Clip has an invalid ID, media reference or lane reference.";
    return false;
  }
  if (media->kind != lane->kind) {
    if (error) *error = "Audio and video need matching lane types.";
    return false;
  }
  // The trim must satisfy 0 <= in < out <= media duration: for a 180 second file 30 to 180 passes,
  // 30 to 30 does not. Overlapping clips and clips that run past the end of the set are accepted.
  if (!inRange(clip.startBeat, 0.0, kMaxClipStartBeat) || !std::isfinite(clip.sourceOutSeconds) ||
      !inRange(clip.sourceInSeconds, 0.0, clip.sourceOutSeconds) ||
      clip.sourceInSeconds == clip.sourceOutSeconds || clip.sourceOutSeconds > media->durationSeconds) {
    if (error) *error = "Clip placement or source trim is outside its valid range.";
    return false;
  }
  return true;
}

// Also bounds the record counts, before validateSet reserves memory and walks the lists. Media and
// clips may be empty, but one lane is required.
bool validHeader(const SetDocument& document, std::string* error) {
  const char* failure = nullptr;
  if (!isValidId(document.id) || !isValidText(document.name, kMaxSetTextBytes, false)) {
    failure = "Set needs a valid ID and name.";
  } else if (!inRange(document.baseBpm, 20.0, 400.0)) {
    failure = "Base BPM must be between 20 and 400.";
  } else if (!inRange(document.durationSeconds, 1.0, kMaxSetSeconds)) {
    failure = "Set length must be between one second and seven days.";
  } else if (document.playbackMode > kSetModeAutomatic) {
    failure = "Unknown playback mode.";
  } else if (document.media.size() > kMaxSetMedia || document.lanes.empty() ||
             document.lanes.size() > kMaxSetLanes || document.clips.size() > kMaxSetClips) {
    failure = "A set needs 1\u2013256 lanes and at most 10,000 media items and clips.";
  }
  if (failure != nullptr && error) *error = failure;
  return failure == nullptr;
}

// A linear search; the pointer it returns is lost once the vector grows or shrinks.
template <typename Record>
const Record* findById(const std::vector<Record>& records, std::string_view id) {
  const auto found = std::find_if(records.begin(), records.end(),
                                  [&](const Record& record) { return record.id == id; });
  return found == records.end() ? nullptr : &*found;
}

// Applies an edit to one clip and keeps it only when the document still validates.
template <typename Edit>
bool editClip(SetDocument& document, std::string_view clipId, std::string* error, Edit edit) {
  if (error) error->clear();
  auto clip = std::find_if(document.clips.begin(), document.clips.end(),
                           [&](const SetDocument::Clip& c) { return c.id == clipId; });
  if (clip == document.clips.end()) {
    if (error) *error = "Clip not found.";
    return false;
  }
  const SetDocument::Clip before = *clip;
  edit(*clip);
  if (validateSet(document, error)) return true;
  *clip = before;
  return false;
}

void appendHex(std::string& out, uint64_t value) {
  // A 64-bit value has at most 16 hex digits, so the conversion always fits. Leading zeros are not
  // written.
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
  out.append(buffer, result.ptr);
}

uint64_t processSeed() {
  // Drawn once per process; the static's initialisation is thread-safe, and later calls return the
  // same seed.
  static const uint64_t seed = [] {
    std::random_device device;
    const uint64_t high = device();
    return (high << 32) | static_cast<uint32_t>(device());
  }();
  return seed;
}

}  // namespace

bool validateSet(const SetDocument& document, std::string* error) {
  if (error) error->clear();
  if (!validHeader(document, error)) return false;
  // One set of ids serves the document, media, lanes and clips, so an id may not be shared even
  // between different kinds of record. It holds views of the document's strings, not copies.
  IdSet used{document.id};
  used.reserve(1 + document.media.size() + document.lanes.size() + document.clips.size());
  for (const SetDocument::Media& media : document.media) {
    if (!validMedia(media, used, error)) return false;
  }
  for (const SetDocument::Lane& lane : document.lanes) {
    if (!validLane(lane, used, error)) return false;
  }
  const FirstById<SetDocument::Media> mediaById(document.media);
  const FirstById<SetDocument::Lane> lanesById(document.lanes);
  for (const SetDocument::Clip& clip : document.clips) {
    if (!validClip(mediaById, lanesById, clip, used, error)) return false;
  }
  return true;
}

const SetDocument::Media* findMedia(const SetDocument& document, std::string_view id) {
  return findById(document.media, id);
}

const SetDocument::Lane* findLane(const SetDocument& document, std::string_view id) {
  return findById(document.lanes, id);
}

const SetDocument::Clip* findClip(const SetDocument& document, std::string_view id) {
  return findById(document.clips, id);
}

// Audio is sped up or slowed down to the set's tempo: media at 120 BPM in a set at 150 has rate
// 1.25. Video, missing media and an unknown BPM give 1.
double clipRate(const SetDocument& document, const SetDocument::Clip& clip) {
  const SetDocument::Media* media = findMedia(document, clip.mediaId);
  if (media == nullptr || media->kind != kSetKindAudio || !(media->bpm > 0.0)) return 1.0;
  return document.baseBpm / media->bpm;
}

// Time taken on the timeline, not in the source: 60 source seconds at rate 1.25 last 48.
double clipSeconds(const SetDocument& document, const SetDocument::Clip& clip) {
  return (clip.sourceOutSeconds - clip.sourceInSeconds) / clipRate(document, clip);
}

// Those 48 seconds at 150 BPM are 120 beats, the same as 60 seconds at the media's own 120 BPM.
// For audio with a known BPM the length in beats therefore does not depend on the base BPM.
double clipLengthBeats(const SetDocument& document, const SetDocument::Clip& clip) {
  return clipSeconds(document, clip) * document.baseBpm / 60.0;
}

double setLengthBeats(const SetDocument& document) {
  return document.durationSeconds * document.baseBpm / 60.0;
}

double clipStartSeconds(const SetDocument& document, const SetDocument::Clip& clip) {
  return clip.startBeat * 60.0 / document.baseBpm;
}

// The running timeline is tested first, then validity, then the mode, so the message names the
// first obstacle. On success validateSet has left the message empty.
bool checkAutomaticStart(const SetDocument& document, bool running, std::string& message) {
  if (running) {
    message = "Stop or take over the current timeline first.";
    return false;
  }
  if (!validateSet(document, &message)) return false;
  if (document.playbackMode == kSetModeAutomatic) return true;
  message = "Select Automatic mode to play the timeline.";
  return false;
}

// The end is exclusive: in a set of 600 seconds, 600 itself is outside.
bool isInsideSet(const SetDocument& document, double seconds) {
  return std::isfinite(seconds) && seconds >= 0.0 && seconds < document.durationSeconds;
}

bool moveClip(SetDocument& document, std::string_view clipId, const std::string& laneId,
              double startBeat, std::string* error) {
  // Lane and beat change in a single edit, so they are accepted or undone together.
  return editClip(document, clipId, error, [&](SetDocument::Clip& clip) {
    clip.laneId = laneId;
    clip.startBeat = startBeat;
  });
}

bool trimClip(SetDocument& document, std::string_view clipId, double sourceInSeconds,
              double sourceOutSeconds, std::string* error) {
  // Both ends must change at once. Going from 0-10 to 20-30 one end at a time could pass through
  // 20-10, which validation rejects.
  return editClip(document, clipId, error, [&](SetDocument::Clip& clip) {
    clip.sourceInSeconds = sourceInSeconds;
    clip.sourceOutSeconds = sourceOutSeconds;
  });
}

SetDocument makeDefaultSet(const std::string& name) {
  SetDocument document;
  document.id = newSetId();
  // Only an empty name is replaced; any other is taken as given and left for validateSet to judge.
  document.name = name.empty() ? "Untitled Set" : name;
  document.lanes = {{newSetId(), "Audio 1", kSetKindAudio},
                    {newSetId(), "Audio 2", kSetKindAudio},
                    {newSetId(), "Video 1", kSetKindVideo}};
  return document;
}

// The seed tells processes apart, the clock separates moments, and the atomic counter keeps ids
// distinct even when two threads ask in the same nanosecond. The result is at most 50 characters
// of lower-case hex and dashes, all of which isValidId accepts.
std::string newSetId() {
  static std::atomic<uint64_t> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::string id;
  appendHex(id, processSeed());
  id.push_back('-');
  appendHex(id, static_cast<uint64_t>(std::chrono::nanoseconds(now).count()));
  id.push_back('-');
  appendHex(id, counter.fetch_add(1));
  return id;
}

bool isValidId(std::string_view text) {
  if (text.empty() || text.size() > kMaxSetIdBytes) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           c == '_' || c == '-';
  });
}

bool isValidText(std::string_view text, size_t maxBytes, bool allowEmpty) {
  if (text.empty()) return allowEmpty;
  // NUL needs its own test because it is valid UTF-8. The limit counts bytes, not characters.
  return text.size() <= maxBytes && text.find('\0') == std::string_view::npos && isValidUtf8(text);
}

// Expects forward slashes, so run slashedMediaPath first: a drive path with backslashes does not
// match.
bool isAbsoluteMediaPath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return true;
  const bool letter = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') ||
                                           (path[0] >= 'a' && path[0] <= 'z'));
  return letter && path.substr(1, 2) == ":/";
}

std::string slashedMediaPath(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool isValidMediaPath(std::string_view path) {
  if (!isValidText(path, kMaxMediaPathBytes, false)) return false;
  const std::string slashed = slashedMediaPath(path);
  // Turns away drive-relative forms such as C:song.mp3 and anything with a scheme in front.
  if (!isAbsoluteMediaPath(slashed) && slashed.find(':') != std::string::npos) return false;
  // A trailing slash names a folder, not a file. back() is fine because empty text was refused
  // above.
  if (slashed.back() == '/') return false;
  // Looks at whole components, the last one included: a/../b fails, while a..b passes as an
  // ordinary name.
  for (size_t begin = 0; begin <= slashed.size();) {
    const size_t end = std::min(slashed.find('/', begin), slashed.size());
    if (std::string_view(slashed).substr(begin, end - begin) == "..") return false;
    begin = end + 1;
  }
  return true;
}

// An empty result means the path is invalid, or relative in a document without a folder. With the
// folder /sets, ./audio/a.wav becomes /sets/audio/a.wav. The normalising works on the text alone:
// the disk is not consulted and links are not followed.
std::string resolveMediaPath(const SetDocument& document, const SetDocument::Media& media) {
  if (!isValidMediaPath(media.path)) return {};
  std::string slashed = slashedMediaPath(media.path);
  if (isAbsoluteMediaPath(slashed)) return slashed;
  if (document.folder.empty()) return {};
  return (std::filesystem::path(document.folder) / slashed).lexically_normal().string();
}

}  // namespace zel
