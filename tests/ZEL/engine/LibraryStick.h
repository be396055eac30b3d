#pragma once

// Library sources for the model's tests: rekordbox sticks (an export of six
// tracks in the root playlist "Party", their files under Contents/ when
// asked) and plain music folders, in temporary folders.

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

}  // namespace zel::test
