/*
 * Collects captured events during a recording and turns them into a saved replay. append numbers
 * the events in arrival order, and finish sorts a copy by frame, so the recording itself stays as
 * it was. The free functions convert one bridge event and write a length as text.
 */
#include "ZEL/engine/ActiveSetRecording.h"

#include <algorithm>
#include <cmath>

namespace zel {

void ActiveSetRecording::append(const std::vector<SetReplayEvent>& events) {
  for (const SetReplayEvent& event : events) captured.emplace_back(nextSequence++, event);
}

SavedSetReplay ActiveSetRecording::finish(int64_t droppedEvents) const {
  std::vector<std::pair<int64_t, SetReplayEvent>> ordered = captured;
  // std::sort does not keep equal elements in order, so the sequence number decides between events
  // on the same frame.
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    const int64_t frameA = replayEventFrame(a.second);
    const int64_t frameB = replayEventFrame(b.second);
    return frameA != frameB ? frameA < frameB : a.first < b.first;
  });
  SavedSetReplay replay;
  replay.name =
      QStringLiteral("Set ") + localTimeText(startedAtMillis, QStringLiteral("yyyy-MM-dd HH:mm"));
  replay.createdAtMillis = startedAtMillis;
  replay.sampleRate = sampleRate;
  replay.events.reserve(ordered.size());
  for (auto& entry : ordered) replay.events.push_back(std::move(entry.second));
  // The count runs on from before this recording: 12 now and 10 at the start gives 2. A count
  // below the start gives 0.
  replay.droppedEvents = std::max<int64_t>(0, droppedEvents - droppedAtStart);
  return replay;
}

std::optional<SetReplayEvent> replayEventFromCapture(const BridgeReplayEvent& event) {
  if (event.frame < 0) return std::nullopt;
  // Kind 1 is a MIDI message and kind 0 a deck command.
  if (event.kind == 1) {
    return SetReplayMidi{event.frame, event.port, event.status, event.data1, event.data2};
  }
  if (event.kind != 0) return std::nullopt;
  return SetReplayCommand{event.frame, event.command, event.deck,
                          event.value, event.trackId, QString::fromStdString(event.path)};
}

QString replayDurationText(int64_t frames, double sampleRate) {
  // Part seconds are cut, not rounded: 4,363,200 frames at 48,000 are 90.9 s and read 1:30. A rate
  // of 0 reads 0:00.
  const double seconds = sampleRate > 0 ? std::trunc(double(frames) / sampleRate) : 0;
  // Beyond 64 bits reads as nothing rather than an undefined conversion.
  const auto whole = std::abs(seconds) < 0x1p63 ? static_cast<int64_t>(seconds) : 0;
  return QString::asprintf("%lld:%02lld", static_cast<long long>(whole / 60),
                           static_cast<long long>(whole % 60));
}

}  // namespace zel
