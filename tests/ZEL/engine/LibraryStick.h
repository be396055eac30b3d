#pragma once

// Library sources for the model's tests: rekordbox sticks (an export of six
// tracks in the root playlist "Party", their files under Contents/ when
// asked; or a browsing collection of 1000 tracks) and plain music folders, in
// temporary folders.

#include <filesystem>
#include <string>

#include "bridge/FakeStick.h"
#include "library/rekordbox/PdbFixtures.h"
#include "support/TestMedia.h"

namespace zel::test {

inline Bytes partyExportPdb() {
  PdbFileBuilder file;
  std::vector<Bytes> tracks, entries;
  for (uint32_t id = 1; id <= 6; ++id) {
    tracks.push_back(trackRow(id, "Song" + std::to_string(id)));
    entries.push_back(entryRow(id, id, 1));
  }
  file.addTable(0, {tracks});
  file.addTable(7, {{playlistRow(1, 0, 1, false, shortAscii("Party"))}});
  file.addTable(8, {entries});
  return file.build();
}

// `export` false: a music folder; `broken`: an export that does not read.
inline void makeLibrarySource(const std::filesystem::path& root, bool stick, bool broken = false) {
  std::filesystem::create_directories(root / "Contents");
  if (!stick) return;
  writeBytes(root / "PIONEER" / "rekordbox" / "export.pdb",
             broken ? Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'd', 'b'} : partyExportPdb());
}

// A stick whose export is `pdb`.
inline void makeStick(const std::filesystem::path& root, const Bytes& pdb) {
  writeBytes(root / "PIONEER" / "rekordbox" / "export.pdb", pdb);
}

// Songs 1..1000 and a tree: Sets (folder) > Early (songs 11-13), Late (songs
// 21-30); Big (songs 101-500).
inline Bytes browseExportPdb() {
  std::vector<Bytes> tracks, entries;
  for (uint32_t id = 1; id <= 1000; ++id) tracks.push_back(trackRow(id, "Song" + std::to_string(id)));
  const auto addEntries = [&](uint32_t playlist, uint32_t first, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) entries.push_back(entryRow(i + 1, first + i, playlist));
  };
  addEntries(2, 11, 3);
  addEntries(3, 21, 10);
  addEntries(4, 101, 400);
  PdbFileBuilder file;
  file.addPackedTable(0, tracks);
  file.addTable(7, {{playlistRow(1, 0, 1, true, shortAscii("Sets")),
                     playlistRow(2, 1, 1, false, shortAscii("Early")),
                     playlistRow(3, 1, 2, false, shortAscii("Late")),
                     playlistRow(4, 0, 2, false, shortAscii("Big"))}});
  file.addPackedTable(8, entries);
  return file.build();
}

// The browsing stick with every song's file: one short MP3 made by ffmpeg,
// linked under each name. False when ffmpeg could not make it.
inline bool makeBrowseStick(const std::filesystem::path& root) {
  writeBytes(root / "PIONEER" / "rekordbox" / "export.pdb", browseExportPdb());
  std::filesystem::create_directories(root / "Contents");
  const std::filesystem::path first = root / "Contents" / "Song1.mp3";
  if (!makeSineFile(first, 0.3)) return false;
  for (int id = 2; id <= 1000; ++id) {
    std::filesystem::create_hard_link(first,
                                      root / "Contents" / ("Song" + std::to_string(id) + ".mp3"));
  }
  return true;
}

}  // namespace zel::test
