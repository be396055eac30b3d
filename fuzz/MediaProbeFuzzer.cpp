// Any bytes as a candidate source: the probe for an audio and a video track
// gives timing it accepts or a sentence, never a crash.

#include <cmath>

#include "ZEL/set/SetMediaRepair.h"
#include "fuzz/MediaFuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = zel::fuzz::mediaFile(data, size);
  if (path.isEmpty()) return 0;
  for (const auto kind : {zel::SetDocumentModel::Kind::audio, zel::SetDocumentModel::Kind::video}) {
    const zel::SetDocumentModel::Media media(path, "Fuzz", 0, 0, kind, "M");
    const auto info = zel::SetMediaRepair::sourceInfo(media, QUrl::fromLocalFile(path), {});
    if (!info.ok()) {
      if (info.error().errorDescription().isEmpty()) __builtin_trap();
      continue;
    }
    const auto& v = info.value();
    if (!(v.trackStartSeconds < v.trackEndSeconds) || !(v.durationSeconds > 0) || !std::isfinite(v.durationSeconds)) {
      __builtin_trap();
    }
  }
  return 0;
}
