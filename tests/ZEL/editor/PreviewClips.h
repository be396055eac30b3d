#pragma once

// Clips for the cursor preview beside the shared index clips, made once per
// test run by FFmpeg: the index clip moved to start at 2 s, a rotated
// 1080p clip with a white corner, a 1 fps clip, a 4:3 clip and a long clip
// with one key frame that takes a while to decode to its end.

#include <QImage>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include "ZEL/editor/PreviewFrameDecoder.h"
#include "ZEL/video/VideoClips.h"

namespace zel::test {

// Each clip is made on first use, so a test process makes only what it reads;
// an empty path when ffmpeg failed.
class PreviewClips {
 public:
  // index25 starting at 2 s
  const std::filesystem::path& offset2() {
    return made("offset2.mp4", "-i " + videoClips().index25.string() +
                                   " -c copy -output_ts_offset 2");
  }
  // 1920x1080, white top-left quarter, stored with rotate=90
  const std::filesystem::path& rotated1080() {
    const std::filesystem::path& upright = made(
        "upright1080.mp4",
        "-f lavfi -i \"color=gray:s=1920x1080:r=25:d=0.2,drawbox=x=0:y=0:w=480:h=270:"
        "color=white:t=fill\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
    if (upright.empty()) return upright;
    return made("rotated1080.mp4", "-i " + upright.string() + " -c copy -metadata:s:v:0 rotate=90");
  }
  // 3 s at 1 fps
  const std::filesystem::path& oneFps() { return made("fps1.mp4", indexSource(1, 3)); }
  // 64x48, red
  const std::filesystem::path& fourByThree() {
    return made("four-by-three.mp4",
                "-f lavfi -i color=red:s=64x48:r=25:d=0.4 -c:v libx264 -pix_fmt yuv420p");
  }
  // 4 s of 1280x720 with a single key frame: slow to decode to its end
  const std::filesystem::path& longKeyFrame() {
    return made("long.mp4",
                "-f lavfi -i testsrc2=s=1280x720:r=25:d=4 -c:v libx264 -preset ultrafast -qp 0 "
                "-g 1000 -pix_fmt yuv420p");
  }

 private:
  const std::filesystem::path& made(const std::string& name, const std::string& arguments) {
    auto [at, fresh] = paths_.try_emplace(name);
    if (fresh && runQuietly("ffmpeg -v error -y " + arguments + " " + (folder_ / name).string())) {
      at->second = folder_ / name;
    }
    return at->second;
  }

  TempDir folder_;
  std::map<std::string, std::filesystem::path> paths_;
};

// Main thread.
inline PreviewClips& previewClips() {
  static PreviewClips clips;
  return clips;
}

// The frame index an index clip's still encodes in its centre.
inline int stillIndex(const QImage& image) {
  if (image.isNull()) return -1;
  const double red = qRed(image.pixel(image.width() / 2, image.height() / 2));
  return static_cast<int>(std::lround(red * 219.0 / 255.0 / 4.0));
}

inline SetDocumentModel::VideoPreviewCandidate candidate(const std::filesystem::path& path,
                                                         double at, double in, double out,
                                                         const QString& title = "clip") {
  SetDocumentModel::VideoPreviewCandidate c;
  c.clipId = "C1";
  c.path = QString::fromStdString(path.string());
  c.title = title;
  c.laneName = "Video 1";
  c.sourceSeconds = at;
  c.sourceInSeconds = in;
  c.sourceOutSeconds = out;
  return c;
}

}  // namespace zel::test
