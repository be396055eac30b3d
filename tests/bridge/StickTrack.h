#pragma once

// Track 1 of a fake stick added to the bridge's library as an import would
// add it, its audio file a 5 s sine made with ffmpeg.

#include <string>

#include "bridge/BridgeRig.h"
#include "bridge/FakeStick.h"
#include "library/rekordbox/PdbDatabase.h"
#include "support/TestMedia.h"

namespace zel::test {

// The track's library id: 0 when the stick has no track 1, -1 when ffmpeg
// could not make its file. `title`, when given, receives the track's title.
inline int64_t addStickTrack(BridgeRig& rig, const FakeStick& stick,
                             std::string* title = nullptr) {
  const PdbDatabase pdb =
      readPdbFile((stick.root / "PIONEER" / "rekordbox" / "export.pdb").string());
  const PdbTrack* row = pdb.findTrack(1);
  if (row == nullptr) return 0;
  TrackInfo track;
  track.title = row->title;
  track.path = stick.root.string() + row->filePath;
  track.analysisPath = stick.root.string() + row->analyzePath;
  if (title != nullptr) *title = row->title;
  if (!makeSineFile(track.path, 5.0)) return -1;
  return rig->withLibrary(
      [&](Library& library) { return library.addOrReplaceTrack(std::move(track)); });
}

}  // namespace zel::test
