#pragma once

// The engine-side value form of a native set: lanes of clips placed in beats
// and cut from media files, the arithmetic that turns beats and trims into
// seconds and rates, the rules every document must pass before anything reads,
// saves, exports or plays it, and the rules for media paths.
//
// Plain values owned by their caller; every function runs on its caller's
// thread. `newSetId` alone is safe from any thread at once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

inline constexpr size_t kMaxSetIdBytes = 128;
inline constexpr size_t kMaxSetTextBytes = 4096;
inline constexpr size_t kMaxMediaPathBytes = 32768;
inline constexpr size_t kMaxSetMedia = 10000;
inline constexpr size_t kMaxSetLanes = 256;
inline constexpr size_t kMaxSetClips = 10000;
inline constexpr double kMaxSetSeconds = 604800.0;  // seven days
inline constexpr double kMaxClipStartBeat = 4032000.0;

inline constexpr uint32_t kSetModeManual = 0;
inline constexpr uint32_t kSetModeAutomatic = 1;
inline constexpr uint32_t kSetKindAudio = 0;
inline constexpr uint32_t kSetKindVideo = 1;

struct SetDocument {
  struct Media {
    std::string id;
    std::string path;  // absolute, or relative to `folder`; backslashes read as '/'
    std::string title;
    double durationSeconds = 0.0;
    double bpm = 0.0;  // 0 = unknown
    uint32_t kind = kSetKindAudio;
    bool operator==(const Media&) const = default;
  };

  struct Lane {
    std::string id;
    std::string name;
    uint32_t kind = kSetKindAudio;
    bool operator==(const Lane&) const = default;
  };

  struct Clip {
    std::string id;
    std::string mediaId;
    std::string laneId;
    double startBeat = 0.0;  // in beats of `baseBpm` from the set start
    double sourceInSeconds = 0.0;
    double sourceOutSeconds = 0.0;
    bool operator==(const Clip&) const = default;
  };

  std::string id;
  std::string name = "Untitled Set";
  double baseBpm = 120.0;
  double durationSeconds = 3600.0;
  uint32_t playbackMode = kSetModeManual;
  std::vector<Media> media;
  std::vector<Lane> lanes;  // this order gives audio lanes their decks
  std::vector<Clip> clips;
  std::string folder;  // where relative media resolve; never written to a set file
  bool operator==(const SetDocument&) const = default;
};

// Checks the document's rules in order and writes the first failure's sentence.
bool validateSet(const SetDocument& document, std::string* error = nullptr);

// The first record with that id, or null.
const SetDocument::Media* findMedia(const SetDocument& document, std::string_view id);
const SetDocument::Lane* findLane(const SetDocument& document, std::string_view id);
const SetDocument::Clip* findClip(const SetDocument& document, std::string_view id);

// The deck tempo ratio of a clip: base BPM over the media's BPM for audio of
// known tempo, else 1.
double clipRate(const SetDocument& document, const SetDocument::Clip& clip);
double clipSeconds(const SetDocument& document, const SetDocument::Clip& clip);
double clipLengthBeats(const SetDocument& document, const SetDocument::Clip& clip);
double setLengthBeats(const SetDocument& document);
double clipStartSeconds(const SetDocument& document, const SetDocument::Clip& clip);

// The first checks of starting automatic playback (transport and video alike):
// nothing running yet, a valid document, Automatic mode. False with the sentence.
bool checkAutomaticStart(const SetDocument& document, bool running, std::string& message);
// A play position the set can start from.
bool isInsideSet(const SetDocument& document, double seconds);

// One-clip edits: a document that no longer validates gets the clip back as it was.
bool moveClip(SetDocument& document, std::string_view clipId, const std::string& laneId,
              double startBeat, std::string* error = nullptr);
bool trimClip(SetDocument& document, std::string_view clipId, double sourceInSeconds,
              double sourceOutSeconds, std::string* error = nullptr);

// A new set: two audio lanes and a video lane, manual mode, 120 BPM, one hour.
SetDocument makeDefaultSet(const std::string& name);

// "<seed>-<clock>-<counter>" in lower-case hex: unique within the process,
// practically unique across processes. Any thread.
std::string newSetId();

bool isValidId(std::string_view text);
bool isValidText(std::string_view text, size_t maxBytes, bool allowEmpty);
bool isAbsoluteMediaPath(std::string_view path);
bool isValidMediaPath(std::string_view path);
// The path with '/' for every backslash.
std::string slashedMediaPath(std::string_view path);
// An absolute path for the media, lexically normal when relative; empty when
// the path is invalid or relative to a document without a folder. No file access.
std::string resolveMediaPath(const SetDocument& document, const SetDocument::Media& media);

}  // namespace zel
