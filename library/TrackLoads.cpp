/*
 * Builds loader jobs from library tracks and plugs the library's readers into the load pipeline.
 * Path loads and descriptor loads both start from jobForTrack and differ in where audio and
 * analysis come from; the shorter descriptor calls pass -1 for what they lack and end in the
 * longest one. withLibraryLoadSteps routes ANLZ readings through loadAnalysisFrom, which turns
 * them into the engine's types.
 */
#include "library/TrackLoads.h"

#include <utility>

#include "engine/Log.h"
#include "library/StickStaging.h"

namespace zel {
namespace {

// Everything but where the audio comes from.
TrackLoader::Job jobForTrack(int deck, const TrackInfo& track) {
  TrackLoader::Job job;
  job.deck = deck;
  job.trackId = track.id;
  job.grid = track.grid;
  job.cues = track.cues;
  job.keyText = track.key;
  return job;
}

}  // namespace

bool loadTrack(TrackLoader& loader, int deck, const TrackInfo& track) {
  TrackLoader::Job job = jobForTrack(deck, track);
  job.path = track.audioPath();
  job.anlzPath = track.analysisPath;
  job.shareSource = track.shareSource;
  job.shareKey = track.shareKey;
  return loader.submit(std::move(job));
}

bool loadTrackDescriptor(TrackLoader& loader, int deck, int fd, const TrackInfo& track) {
  return loadTrackDescriptors(loader, deck, fd, -1, -1, track);
}

bool loadTrackDescriptors(TrackLoader& loader, int deck, int fd, int anlzFd, int anlzExtFd,
                          const TrackInfo& track) {
  TrackLoader::Job job = jobForTrack(deck, track);
  job.trackFd = fd;
  job.anlzFd = anlzFd;
  job.anlzExtFd = anlzExtFd;
  // The audio comes from `trackFd`, so the path holds just the display name; the analysis path and
  // share fields keep their defaults.
  job.path = trackDisplayName(track);
  return loader.submit(std::move(job));
}

bool loadTrackDescriptors(TrackLoader& loader, int deck, int fd, int anlzFd,
                          const TrackInfo& track) {
  return loadTrackDescriptors(loader, deck, fd, anlzFd, -1, track);
}

LoadAnalysis loadAnalysisFrom(const AnlzAnalysis& analysis) {
  // A notice does not clear ok: with a refused beat grid the cues and waveform are still passed
  // on. It is not copied into the result, so it is logged here.
  if (!analysis.notice.empty())
    logInfo("Track loader: an analysis file was read, but %s", analysis.notice.c_str());
  LoadAnalysis converted;
  converted.ok = analysis.ok;
  converted.grid = analysis.beatGrid;
  converted.cues.reserve(analysis.cues.size());
  for (const AnlzCue& cue : analysis.cues) {
    converted.cues.push_back(
        {cue.hotCueIndex, cue.isLoop, cue.startSeconds, cue.endSeconds, cue.extended});
  }
  converted.waveform.columns = analysis.waveform;
  converted.waveform.columnsPerSecond = analysis.columnsPerSecond;
  return converted;
}

// Replaces these five steps and leaves the others as given.
LoadSteps withLibraryLoadSteps(LoadSteps steps) {
  steps.isRemovable = isRemovableVolumePath;
  steps.stage = stageStickFile;
  steps.extPath = anlzExtPath;
  steps.readAnalysisFile = [](const std::string& path, bool wholeFile) {
    return loadAnalysisFrom(readAnlzFile(path, wholeFile));
  };
  steps.readAnalysisDescriptor = [](int fd, bool wholeFile) {
    return loadAnalysisFrom(readAnlzDescriptor(fd, wholeFile));
  };
  return steps;
}

}  // namespace zel
