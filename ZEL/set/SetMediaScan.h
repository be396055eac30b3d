#pragma once

// The decode scan: proves that one source of a set decodes from its first to
// its last sample. The first track of the source's kind is decoded completely
// through FFmpeg, every frame is checked, and the decoded frames must reach
// the end the file declares. A failure carries the position up to which
// decoding succeeded. Scans pass one at a time through the shared ScanGate,
// and each runs on a utility worker that its caller's cancellation reaches.
// Called from a background worker (the set check's deep scan), never the
// main thread; the progress callback runs on the scan's worker.

#include <functional>
#include <stop_token>

#include "ZEL/set/SetDocumentModel.h"
#include "ZEL/set/TaskOutcome.h"

namespace zel::SetMediaScan {

// (decoded seconds, total seconds) of the track being scanned.
using Progress = std::function<void(double decodedSeconds, double totalSeconds)>;
// Seconds on a steady clock; the progress is paced by it.
using Clock = std::function<double()>;

inline constexpr double kProgressIntervalSeconds = 0.2;

// The last decoded frame of a track, for the end check.
struct LastFrame {
  double presentationSeconds = 0.0;
  double statedDurationSeconds = 0.0;  // NaN or 0 when the file states none
  double stepSeconds = 0.0;            // the last positive step between two frames' times
};

// Whether the decoded frames reach the track's declared end: the last frame's
// own duration within 1/60000 s, else a duration guessed from the frame steps
// (for video at least the nominal frame duration) within half of it.
bool reachesDeclaredEnd(SetDocumentModel::Kind kind, double endSeconds, const LastFrame& last,
                        double nominalFrameSeconds);

// Success, a scan failure (TaskError::Kind::scanFailed) or the cancellation
// when `stop` was requested, whatever else went wrong.
Done scan(const SetDocumentModel::Media& media, const Progress& progress,
          const std::stop_token& stop, const Clock& clock = {});

}  // namespace zel::SetMediaScan
