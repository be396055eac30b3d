#pragma once

// Library records turned into the values the application sees.

#include "bridge/BridgeValues.h"
#include "library/ImportSummary.h"
#include "library/TrackInfo.h"

namespace zel {

// Any thread. The title falls back to the display name (file name or
// "(untitled)"); the path is the relinked one when there is one.
BridgeTrack makeBridgeTrack(const TrackInfo& track);
BridgeImportSummary makeImportSummary(const ImportSummary& summary);

}  // namespace zel
