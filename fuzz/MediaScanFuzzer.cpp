// Any bytes as a set's source: the decode scan of its audio and its video
// track passes or fails with a position and a sentence, never crashes.

#include "ZEL/set/SetMediaScan.h"
#include "fuzz/MediaFuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = zel::fuzz::mediaFile(data, size);
  if (path.isEmpty()) return 0;
  for (const auto kind : {zel::SetDocumentModel::Kind::audio, zel::SetDocumentModel::Kind::video}) {
    const zel::SetDocumentModel::Media media(path, "Fuzz", 0, 0, kind, "M");
    const zel::Done done = zel::SetMediaScan::scan(media, {}, {});
    if (!done.ok() && (done.error().kind != zel::TaskError::Kind::scanFailed || done.error().message.isEmpty())) {
      __builtin_trap();
    }
  }
  return 0;
}
