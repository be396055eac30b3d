// Any bytes as the file of a video clip under the timeline cursor: the still
// at 0.5 s of a [0, 1) trim is a frame inside the trim or a sentence, never a
// crash or a hang.

#include <cstddef>
#include <cstdint>

#include "MediaFuzzFile.h"
#include "ZEL/editor/PreviewFrameDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::SetDocumentModel::VideoPreviewCandidate candidate;
  candidate.path = zel::fuzz::mediaFile(data, size);
  if (candidate.path.isEmpty()) return 0;
  candidate.sourceSeconds = 0.5;
  candidate.sourceInSeconds = 0;
  candidate.sourceOutSeconds = 1;
  const zel::PreviewDecode got = zel::PreviewFrameDecoder::decode(candidate, {});
  if (got.cancelled) __builtin_trap();
  if (got.frame) {
    const auto& frame = *got.frame;
    if (frame.image.isNull() || frame.image.width() > zel::PreviewFrameDecoder::kMaxWidth ||
        frame.image.height() > zel::PreviewFrameDecoder::kMaxHeight ||
        !(frame.sourceSeconds >= 0 && frame.sourceSeconds < 1)) {
      __builtin_trap();
    }
  } else if (got.error.isEmpty()) {
    __builtin_trap();
  }
  return 0;
}
