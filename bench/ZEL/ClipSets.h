#pragma once

// Large sets for the editor's benchmarks: every clip plays its own
// four-minute 124 BPM source whole.

#include <QString>
#include <functional>

#include "ZEL/set/SetDocumentModel.h"

namespace zel::bench {

// `clipCount` clips over `laneCount` audio lanes in turn; `startOf(i)` places clip i.
inline SetDocumentModel setOfClips(int laneCount, int clipCount,
                                   const std::function<double(int)>& startOf) {
  SetDocumentModel document;
  document.lanes.clear();
  for (int lane = 0; lane < laneCount; ++lane)
    document.lanes.append(SetDocumentModel::Lane(QStringLiteral("Audio %1").arg(lane + 1),
                                                 SetDocumentModel::Kind::audio));
  for (int i = 0; i < clipCount; ++i) {
    SetDocumentModel::Media media(QStringLiteral("/music/track %1.wav").arg(i),
                                  QStringLiteral("Track %1").arg(i), 240, 124,
                                  SetDocumentModel::Kind::audio);
    document.clips.append(
        SetDocumentModel::Clip(media.id, document.lanes[i % laneCount].id, startOf(i), 0, 240));
    document.media.append(media);
  }
  return document;
}

}  // namespace zel::bench
