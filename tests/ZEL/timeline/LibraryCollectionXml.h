#pragma once

// A rekordbox XML collection for the timeline library's tests: `tracks`
// tracks (rekordbox's usual attributes) and a playlist tree under its root,
// flattened by the library as
//   1 Sets (folder) > 2 Three hundred (1..300), 3 Three hundred and one
//   (1..301), 4 Deep (folder) > 5 Inner (tracks 1, 2); 6 Empty; 7 a nameless
//   playlist (tracks 3, 4, 5); 8 Twice (tracks 5, 7, 5).
// Tracks 1, 2, … point at the files of `audio` instead of their missing ones.

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "library/rekordbox/RekordboxXmlFixtures.h"

namespace zel::test {

// largeRekordboxXml without tempo and position marks: a big collection that
// imports quickly, also under the sanitizers.
inline std::string plainRekordboxXml(int tracks, int playlists) {
  const std::string full = largeRekordboxXml(tracks, playlists);
  std::string text;
  text.reserve(full.size() / 2);
  size_t start = 0;
  while (start < full.size()) {
    const size_t end = std::min(full.find('\n', start), full.size() - 1) + 1;
    const std::string_view line(full.data() + start, end - start);
    if (line.find("<TEMPO ") == line.npos && line.find("<POSITION_MARK ") == line.npos)
      text.append(line);
    start = end;
  }
  return text;
}

inline std::string playlistXml(const std::string& name, std::initializer_list<int> ids) {
  std::string text = "<NODE Name=\"" + name + "\" Type=\"1\" KeyType=\"0\" Entries=\"" +
                     std::to_string(ids.size()) + "\">";
  for (int id : ids) text += "<TRACK Key=\"" + std::to_string(id) + "\"/>";
  return text + "</NODE>\n";
}

inline std::string rangeXml(const std::string& name, int count) {
  std::string text = "<NODE Name=\"" + name + "\" Type=\"1\" KeyType=\"0\">";
  for (int id = 1; id <= count; ++id) text += "<TRACK Key=\"" + std::to_string(id) + "\"/>";
  return text + "</NODE>\n";
}

inline std::string libraryCollectionXml(int tracks,
                                        const std::vector<std::filesystem::path>& audio = {}) {
  std::string text = largeRekordboxXml(tracks, 0);
  for (size_t i = 0; i < audio.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    const std::string missing = "/Users/dj/Music/Artist%20" + id + "/Track%20" + id + ".mp3\"";
    text.replace(text.find(missing), missing.size(), audio[i].string() + "\"");
  }
  const std::string tree =
      "<NODE Name=\"Sets\" Type=\"0\">\n" + rangeXml("Three hundred", 300) +
      rangeXml("Three hundred and one", 301) + "<NODE Name=\"Deep\" Type=\"0\">" +
      playlistXml("Inner", {1, 2}) + "</NODE></NODE>\n" + playlistXml("Empty", {}) +
      playlistXml("", {3, 4, 5}) + playlistXml("Twice", {5, 7, 5});
  const std::string root = "Count=\"0\">\n";
  text.insert(text.find(root) + root.size(), tree);
  return text;
}

inline std::filesystem::path writeLibraryCollection(const std::filesystem::path& file,
                                                    const std::string& xml) {
  std::ofstream(file, std::ios::binary) << xml;
  return file;
}

}  // namespace zel::test
