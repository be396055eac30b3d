/*
 * Gives a track a list name that is never empty, trying artist with title, title alone, file name,
 * then a fixed word.
 */
#include "library/TrackInfo.h"

namespace zel {

std::string trackDisplayName(const TrackInfo& track) {
  if (!track.artist.empty() && !track.title.empty()) return track.artist + " - " + track.title;
  if (!track.title.empty()) return track.title;
  // Both separators count; a path ending in one leaves no file name.
  const auto slash = track.path.find_last_of("/\\");
  std::string fileName = slash == std::string::npos ? track.path : track.path.substr(slash + 1);
  if (!fileName.empty()) return fileName;
  return "(untitled)";
}

}  // namespace zel
