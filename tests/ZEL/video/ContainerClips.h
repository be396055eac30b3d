#pragma once

// The index clip (2 s at 25 fps, frame n has luma 16 + 4n, a key frame every
// tenth) in every container a video lane takes, once as FFmpeg writes it and
// once moved to start 3 s late, made once per test program. MPEG-TS starts
// 1.4 s late and MPEG-PS 0.5 s late of their own accord. AVI has no start
// time: FFmpeg's AVI muxer turns an offset into a gap after the first
// picture, so AVI comes only as written.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ZEL/video/VideoClips.h"

namespace zel::test {

struct ContainerClip {
  std::string name;  // e.g. "ts, 3 s late"
  std::filesystem::path path;
};

inline constexpr double kContainerClipSeconds = 2.0;
inline constexpr double kContainerClipFrame = 0.04;

// Empty when ffmpeg could not make one of them.
inline const std::vector<ContainerClip>& containerClips() {
  static TempDir folder;
  static const std::vector<ContainerClip> clips = [] {
    const std::string h264 = " -c:v libx264 -qp 0 -pix_fmt yuv420p -g 10";
    // AVI keeps no presentation times, so its pictures come in decoding order.
    const std::string h264InOrder = h264 + " -bf 0";
    const std::string mpeg2 = " -c:v mpeg2video -q:v 1 -g 10";
    const std::vector<std::pair<std::string, std::string>> containers = {
        {"mp4", h264}, {"mkv", h264}, {"avi", h264InOrder}, {"ts", h264}, {"mpg", mpeg2}};
    std::vector<ContainerClip> made;
    for (const auto& [extension, encoder] : containers) {
      for (const bool late : {false, true}) {
        if (late && extension == "avi") continue;
        const std::string stem = late ? "late." : "plain.";
        const std::filesystem::path path = folder / (stem + extension);
        const std::string offset = late ? " -output_ts_offset 3" : "";
        if (!runQuietly("ffmpeg -v error -y " + indexPictures(25, kContainerClipSeconds) + encoder +
                        offset + " " + path.string())) {
          return std::vector<ContainerClip>{};
        }
        made.push_back({extension + (late ? ", 3 s late" : ""), path});
      }
    }
    return made;
  }();
  return clips;
}

}  // namespace zel::test
