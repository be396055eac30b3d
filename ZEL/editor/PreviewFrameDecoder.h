#pragma once

// The cursor preview's still: the picture a video clip shows at one source
// time, decoded exactly (the frame whose time span holds it), turned upright
// by the file's display matrix and scaled down to fit 960 x 540. Opens local
// files only, through the platform's FFmpeg reader. Any thread; no state
// between calls. A stop requested through the token (from any thread) ends
// opening, probing and decoding between packets.

#include <QImage>
#include <QString>
#include <optional>
#include <stop_token>

#include "ZEL/set/SetDocumentModel.h"

namespace zel {

struct PreviewFrame {
  QImage image;
  double sourceSeconds = 0;  // the time the picture really shows
};

// A frame, or the sentence why there is none, or the stop.
struct PreviewDecode {
  std::optional<PreviewFrame> frame;
  QString error;
  bool cancelled = false;
};

class PreviewFrameDecoder {
 public:
  static constexpr int kMaxWidth = 960;
  static constexpr int kMaxHeight = 540;

  static PreviewDecode decode(const SetDocumentModel::VideoPreviewCandidate& candidate,
                              std::stop_token stop);
};

}  // namespace zel
