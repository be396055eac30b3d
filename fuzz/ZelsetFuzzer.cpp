// The saved replay reader: any bytes give a replay or none; a replay read
// writes a file that reads back equal, with its events in frame order.

#include <cstddef>
#include <cstdint>

#include "ZEL/engine/SavedSetReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const auto replay = zel::SavedSetReplay::fromJsonData(bytes);
  if (!replay) return 0;
  if (!(replay->sampleRate >= 1) || replay->droppedEvents < 0) __builtin_trap();
  int64_t previous = 0;
  for (const zel::SetReplayEvent& event : replay->events) {
    const int64_t frame = zel::replayEventFrame(event);
    if (frame < previous) __builtin_trap();
    previous = frame;
  }
  const auto again = zel::SavedSetReplay::fromJsonData(replay->jsonData());
  if (!again || !(*again == *replay)) __builtin_trap();
  return 0;
}
