/*
 * Writes the audio clips of a set as an XML collection followed by one playlist. The document is
 * validated first, then reduced to a list of distinct tracks and a list of entries that refer to
 * them by number, and the text is built from those two lists. The file is written last, so a bad
 * set, a set without audio or a failed media check ends the export before the destination is
 * touched. Titles, the set's name and locations go through xmlEscape on the way into the text.
 */
#include "sets/RekordboxXmlExport.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/Utf8.h"
#include "sets/JsonWriter.h"
#include "sets/SetFiles.h"

namespace zel {
namespace {

// With 15 digits a tempo of 120.1 is written as 120.1; 17 would show the rounding of the double.
constexpr int kBpmDigits = 15;

// Holds pointers into the document, which must outlive it and stay unchanged meanwhile.
struct Playlist {
  std::vector<const SetDocument::Media*> tracks;  // order of first entry; TrackID = index + 1
  std::vector<size_t> entryKeys;                  // TrackID per entry, timeline order
};

Playlist buildPlaylist(const SetDocument& document) {
  std::vector<const SetDocument::Clip*> entries;
  for (const SetDocument::Clip& clip : document.clips) {
    const SetDocument::Media* media = findMedia(document, clip.mediaId);
    if (media != nullptr && media->kind == kSetKindAudio) entries.push_back(&clip);
  }
  // Stable, so clips that start on the same beat keep their order in the document.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return a->startBeat < b->startBeat; });
  Playlist playlist;
  for (const SetDocument::Clip* clip : entries) {
    const SetDocument::Media* media = findMedia(document, clip->mediaId);
    // Compares addresses, so a media item used by several clips is listed once. Clips of A, B and
    // A again give the tracks A, B and the keys 1, 2, 1.
    auto found = std::find(playlist.tracks.begin(), playlist.tracks.end(), media);
    if (found == playlist.tracks.end()) found = playlist.tracks.insert(found, media);
    playlist.entryKeys.push_back(size_t(found - playlist.tracks.begin()) + 1);
  }
  return playlist;
}

std::string trackLine(size_t trackId, const SetDocument::Media& media, const std::string& path) {
  // The length is rounded up to whole seconds: 200.2 becomes 201. A BPM of 0, meaning unknown, is
  // written as 0.
  return "    <TRACK TrackID=\"" + std::to_string(trackId) + "\" Name=\"" + xmlEscape(media.title) +
         "\" TotalTime=\"" + std::to_string(static_cast<int64_t>(std::ceil(media.durationSeconds))) +
         "\" AverageBpm=\"" + formatNumber(media.bpm, kBpmDigits) + "\" Location=\"" +
         xmlEscape(rekordboxLocation(path)) + "\"/>\n";
}

bool buildText(const SetDocument& document, const Playlist& playlist, std::string& text,
               std::string* error) {
  text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\">\n"
         "  <PRODUCT Name=\"ZEL\" Version=\"1\" Company=\"Tessaly Inc.\"/>\n"
         "  <COLLECTION Entries=\"" + std::to_string(playlist.tracks.size()) + "\">\n";
  // One media file that fails its check fails the whole export, so the collection's count matches
  // its lines.
  for (size_t i = 0; i < playlist.tracks.size(); ++i) {
    std::string canonical;
    if (!checkMediaFile(document, *playlist.tracks[i], canonical, error)) return false;
    text += trackLine(i + 1, *playlist.tracks[i], canonical);
  }
  // Entries counts playlist lines, repeats included, and so may exceed the collection's count.
  text += "  </COLLECTION>\n  <PLAYLISTS><NODE Type=\"0\" Name=\"ROOT\" Count=\"1\">\n"
          "    <NODE Type=\"1\" Name=\"" + xmlEscape(document.name) + "\" KeyType=\"0\" Entries=\"" +
          std::to_string(playlist.entryKeys.size()) + "\">\n";
  for (const size_t key : playlist.entryKeys) {
    text += "      <TRACK Key=\"" + std::to_string(key) + "\"/>\n";
  }
  text += "    </NODE>\n  </NODE></PLAYLISTS>\n</DJ_PLAYLISTS>\n";
  return true;
}

}  // namespace

bool exportRekordboxXml(const SetDocument& document, const std::string& destination,
                        std::string* error) {
  // Must come before the sort: it rules out a NaN start beat, which would break the ordering.
  if (!validateSet(document, error)) return false;
  const Playlist playlist = buildPlaylist(document);
  // A set with only video clips, or none, is valid and gets this far.
  if (playlist.entryKeys.empty()) {
    if (error) *error = "Add at least one audio clip before exporting a rekordbox playlist.";
    return false;
  }
  std::string text;
  if (!buildText(document, playlist, text, error)) return false;
  return replaceFileSafely(destination, text, false, error);
}

namespace {

// XML 1.0 allows neither U+FFFE nor U+FFFF (EF BF BE, EF BF BF).
bool isXmlNonCharacter(std::string_view sequence) {
  return sequence == "\xEF\xBF\xBE" || sequence == "\xEF\xBF\xBF";
}

}  // namespace

std::string xmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    const size_t length = validUtf8SequenceLength(text, at);
    // Invalid bytes are dropped one at a time, so reading picks up again at the next valid
    // character.
    if (length == 0) {  // a byte that starts no character
      ++at;
      continue;
    }
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: {
        const std::string_view sequence = text.substr(at, length);
        if (static_cast<unsigned char>(c) >= 0x20 && !isXmlNonCharacter(sequence)) out += sequence;
      }
    }
    at += length;
  }
  return out;
}

std::string rekordboxLocation(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string slashed = slashedMediaPath(path);
  std::string out = "file://localhost";
  // A drive path needs the extra slash: C:/a b.mp3 ends up as /C:/a%20b.mp3 after the host.
  if (slashed.empty() || slashed[0] != '/') out.push_back('/');
  for (const char c : slashed) {
    const auto byte = static_cast<unsigned char>(c);
    // The percent sign is not in this list and becomes %25, so decoding gives back the exact path.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '/' || c == ':' || c == '_' || c == '~';
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

}  // namespace zel
