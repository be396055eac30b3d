#pragma once

// The library's side of loading: library tracks become loader jobs here, and
// the loader's pipeline reaches stick staging and the ANLZ reader through the
// steps made here (the engine below cannot include the library).

#include "engine/loader/LoadPipeline.h"
#include "engine/loader/TrackLoader.h"
#include "library/TrackInfo.h"
#include "library/rekordbox/AnlzAnalysis.h"

namespace zel {

// Main thread, under the bridge's library mutex (the track is copied). True
// when queued. The job takes the track's audio path, analysis path, share
// fields, grid, cues and key text.
bool loadTrack(TrackLoader& loader, int deck, const TrackInfo& track);

// As loadTrack, reading the audio from `fd`, labelled with the track's display
// name, without share fields. The descriptor is closed when not queued.
bool loadTrackDescriptor(TrackLoader& loader, int deck, int fd, const TrackInfo& track);

// As loadTrackDescriptor, with the .DAT and .EXT analysis read from their
// descriptors (-1 for none) instead of the analysis path.
bool loadTrackDescriptors(TrackLoader& loader, int deck, int fd, int anlzFd, int anlzExtFd,
                          const TrackInfo& track);
bool loadTrackDescriptors(TrackLoader& loader, int deck, int fd, int anlzFd,
                          const TrackInfo& track);

// `steps` with the library's steps added: removable volumes, stick staging and
// the ANLZ reader.
LoadSteps withLibraryLoadSteps(LoadSteps steps);

// One ANLZ reading as a load merges it.
LoadAnalysis loadAnalysisFrom(const AnlzAnalysis& analysis);

}  // namespace zel
