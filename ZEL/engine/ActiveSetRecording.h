#pragma once

// A set recording in progress: the events drained from the bridge's capture
// rings, in drain order, until the recording is finished into a saved replay.
// Main thread.

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ZEL/engine/SavedSetReplay.h"
#include "ZEL/engine/SetRecordingJournal.h"
#include "bridge/BridgeValues.h"

namespace zel {

struct ActiveSetRecording {
  int64_t generation = 0;  // the capture's; only its events are drained
  int64_t startedAtMillis = 0;
  double sampleRate = 48000;
  int64_t droppedAtStart = 0;
  // 0 while recording; 1 once stopped, then one more per drain.
  int64_t stoppingFrames = 0;
  std::vector<std::pair<int64_t, SetReplayEvent>> captured;  // (sequence, event)
  int64_t nextSequence = 0;
  // The events on disk as they come; null when the disk refused them.
  std::shared_ptr<SetRecordingJournal> journal;

  void append(const std::vector<SetReplayEvent>& events);
  // The replay of the recording, sorted by frame then sequence.
  SavedSetReplay finish(int64_t droppedEvents) const;
};

// A captured event as the replay keeps it; none for a negative frame or an
// unknown kind.
std::optional<SetReplayEvent> replayEventFromCapture(const BridgeReplayEvent& event);

// "m:ss" of whole seconds: 0:00, 1:30, 75:03.
QString replayDurationText(int64_t frames, double sampleRate);

}  // namespace zel
