/*
 * Copies library track records and import summaries into bridge values, converting text with
 * bridgeString and deriving a few flags on the way.
 */
#include "bridge/LibraryValues.h"

#include "bridge/BridgeString.h"

namespace zel {

BridgeTrack makeBridgeTrack(const TrackInfo& track) {
  BridgeTrack made;
  made.trackId = track.id;
  made.title = bridgeString(track.title.empty() ? trackDisplayName(track) : track.title);
  made.artist = bridgeString(track.artist);
  made.album = bridgeString(track.album);
  made.key = bridgeString(track.key);
  made.filePath = bridgeString(track.audioPath());
  made.bpm = track.bpm;
  made.durationSeconds = track.durationSeconds;
  // The grid counts only if it has at least one beat. Having one also implies analysis, so a track
  // with beats but an empty analysisPath still reports hasAnalysis as true.
  made.hasBeatgrid = track.grid.beatCount() > 0;
  made.hasAnalysis = made.hasBeatgrid || !track.analysisPath.empty();
  made.resolved = !track.resolvedPath.empty();
  return made;
}

BridgeImportSummary makeImportSummary(const ImportSummary& summary) {
  BridgeImportSummary made;
  made.ok = summary.ok;
  made.error = bridgeString(summary.error);
  made.tracksImported = summary.tracksImported;
  made.tracksWithBeatgrid = summary.tracksWithBeatgrid;
  made.playlistsImported = summary.playlistsImported;
  made.tracksMissingFiles = summary.tracksMissingFiles;
  made.notice = bridgeString(summary.notice);
  return made;
}

}  // namespace zel
