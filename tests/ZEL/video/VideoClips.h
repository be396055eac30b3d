#pragma once

// Short, tiny clips made once per test run by FFmpeg's own encoders: pictures
// whose brightness encodes their frame index (read back exactly after
// decoding), a 60 fps clip, a clip with a marked corner stored rotated, the
// same with 4:3 pixels upright and rotated, cut files and an audio-only file. And a main-thread stand-in the test drains.

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "ZEL/video/FfmpegVideoDecoder.h"
#include "engine/decode/MediaTools.h"
#include "support/TestFolders.h"

namespace zel::test {

struct VideoClips {
  std::filesystem::path index25;    // 2 s at 25 fps, 64x36, frame n has luma 16 + 4n
  std::filesystem::path index60;    // 1 s at 60 fps
  std::filesystem::path rotated;    // white top-left corner, stored with rotate=90
  std::filesystem::path anamorphic;         // the upright corner clip with 4:3 pixels
  std::filesystem::path anamorphicRotated;  // and stored with rotate=90
  std::filesystem::path cutHeader;  // the first half of index25 (its header is at the end)
  std::filesystem::path
      cutData;  // index25 with its header first, cut to 80 % (about 1 s of frames)
  std::filesystem::path audioOnly;
  bool ok = false;
};

// Pictures whose luma encodes their frame index, before any encoder.
inline std::string indexPictures(int rate, double seconds) {
  return "-f lavfi -i \"nullsrc=s=64x36:r=" + std::to_string(rate) +
         ",geq=lum='16+4*mod(N\\,50)':cb=128:cr=128\" -t " + std::to_string(seconds);
}

inline std::string indexSource(int rate, double seconds) {
  return indexPictures(rate, seconds) + " -c:v libx264 -qp 0 -pix_fmt yuv420p -g 10";
}

inline bool cutFile(const std::filesystem::path& from, const std::filesystem::path& to,
                    double share) {
  std::error_code error;
  const auto size = std::filesystem::file_size(from, error);
  if (error) return false;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return false;
  std::filesystem::resize_file(to, static_cast<uintmax_t>(double(size) * share), error);
  return !error;
}

inline const VideoClips& videoClips() {
  static TempDir folder;
  static const VideoClips clips = [] {
    VideoClips c;
    const auto at = [](const char* name) { return folder / name; };
    c.index25 = at("index25.mp4");
    c.index60 = at("index60.mp4");
    c.rotated = at("rotated.mp4");
    c.anamorphic = at("anamorphic.mp4");
    c.anamorphicRotated = at("anamorphic-rotated.mp4");
    c.cutHeader = at("cut-header.mp4");
    c.cutData = at("cut-data.mp4");
    c.audioOnly = at("audio.m4a");
    const std::filesystem::path upright = at("upright.mp4");
    const std::filesystem::path faststart = at("faststart.mp4");
    const std::string ff = "ffmpeg -v error -y ";
    c.ok = runQuietly(ff + indexSource(25, 2) + " " + c.index25.string()) &&
           runQuietly(ff + indexSource(60, 1) + " " + c.index60.string()) &&
           runQuietly(ff +
                      "-f lavfi -i \"color=black:s=64x36:r=25:d=0.4,drawbox=x=0:y=0:w=16:"
                      "h=12:color=white:t=fill\" -c:v libx264 -pix_fmt yuv420p " +
                      upright.string()) &&
           runQuietly(ff + "-i " + upright.string() + " -c copy -metadata:s:v:0 rotate=90 " +
                      c.rotated.string()) &&
           runQuietly(ff + "-i " + upright.string() +
                      " -vf setsar=4/3 -c:v libx264 -pix_fmt yuv420p " + c.anamorphic.string()) &&
           runQuietly(ff + "-i " + c.anamorphic.string() + " -c copy -metadata:s:v:0 rotate=90 " +
                      c.anamorphicRotated.string()) &&
           runQuietly(ff + "-i " + c.index25.string() + " -c copy -movflags +faststart " +
                      faststart.string()) &&
           runQuietly(ff + "-f lavfi -i \"sine=frequency=440:duration=0.3\" " +
                      c.audioOnly.string()) &&
           cutFile(c.index25, c.cutHeader, 0.5) && cutFile(faststart, c.cutData, 0.8);
    return c;
  }();
  return clips;
}

// The frame index a decoded picture of an index clip encodes.
inline int frameIndexOf(const platform::VideoFrame& frame) {
  std::vector<uint32_t> pixels(size_t(frame.width()) * size_t(frame.height()));
  platform::VideoFrameConverter converter;
  if (!converter.toRgb32(frame, reinterpret_cast<uint8_t*>(pixels.data()), frame.width() * 4)) {
    return -1;
  }
  const double red = (pixels[pixels.size() / 2] >> 16) & 0xff;
  return static_cast<int>(std::lround(red * 219.0 / 255.0 / 4.0));
}

// Tasks posted to "the main thread", run when the test drains them.
class PostedTasks {
 public:
  FfmpegVideoDecoder::MainThreadPoster poster() {
    // Wakes the test under the lock: once the test has the task, the
    // poster no longer touches this object, which the test may then destroy.
    return [this](std::function<void()> task) {
      std::lock_guard guard(mutex_);
      tasks_.push_back(std::move(task));
      wake_.notify_one();
    };
  }
  // Runs posted tasks until `done` holds; false after `seconds` without it.
  bool runUntil(const std::function<bool()>& done, double seconds = 5) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::unique_lock lock(mutex_);
      const auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
      if (!wake_.wait_until(lock, std::min(slice, deadline), [this] { return !tasks_.empty(); })) {
        continue;
      }
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
    }
    return true;
  }
  // Runs whatever arrives within `seconds`.
  void runFor(double seconds) {
    runUntil([] { return false; }, seconds);
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace zel::test

