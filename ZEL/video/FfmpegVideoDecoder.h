#pragma once

// One video clip of a set (a file, a source In and Out point) decoded ahead
// into a short queue of YUV frames that the video output's presentation
// takes one at a time. The file is opened and checked on the decoder's own
// serial queue ("zel.video.decode.<lane>"), which then decodes ahead: at most
// 12 frames, and less than a quarter second once two are queued. It reports
// once that it is ready (or why not), a later failure at most once, nothing
// after cancel(), and signals each queued frame.
//
// Threads: start() and cancel() on the main thread, where the ready report and
// onFailure also arrive (through the poster given at creation);
// requestMoreFrames(), takeNextFrame(), geometry() and hasEnded() from the
// presentation thread; onFrame on the decoder's queue.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ZEL/video/FfmpegVideoGeometry.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/media/VideoFileReader.h"

namespace zel {

// The decoder's own failure, its text shown as it is.
struct FfmpegVideoError {
  std::string message;
};

class FfmpegVideoDecoder : public std::enable_shared_from_this<FfmpegVideoDecoder> {
 public:
  // Runs a task on the main thread later; the application posts to Qt's loop.
  using MainThreadPoster = std::function<void(std::function<void()>)>;
  using ReadyHandler = std::function<void(bool ok, std::optional<std::string> error)>;

  static constexpr size_t kMaxQueuedFrames = 12;
  static constexpr double kMaxQueuedSeconds = 0.25;

  static std::shared_ptr<FfmpegVideoDecoder> create(int64_t lane, std::string clipId,
                                                    std::string path, double sourceSeconds,
                                                    double sourceOutSeconds,
                                                    std::optional<int64_t> maximumPixelCount,
                                                    MainThreadPoster mainThread);
  ~FfmpegVideoDecoder();

  const int64_t lane;
  const std::string clipId;
  const std::string path;
  const double sourceSeconds;
  const double sourceOutSeconds;
  const std::optional<int64_t> maximumPixelCount;

  // Set once before start(); read without the lock.
  std::function<void()> onFrame;
  std::function<void(const std::string&)> onFailure;

  // Main thread, once: opens and checks the clip, fills the queue, then
  // reports readiness to `ready` on the main thread.
  void start(ReadyHandler ready);
  // Any thread: one more run of the fill loop on the decoder's queue.
  void requestMoreFrames();
  // The oldest queued frame, if any.
  std::optional<platform::VideoFrame> takeNextFrame();
  // Main thread: no report of any kind follows; the reader is dropped on the queue.
  void cancel();

  FfmpegVideoGeometry geometry() const;
  // Reading ended cleanly and every queued frame has been taken.
  bool hasEnded() const;

 private:
  FfmpegVideoDecoder(int64_t lane, std::string clipId, std::string path, double sourceSeconds,
                     double sourceOutSeconds, std::optional<int64_t> maximumPixelCount,
                     MainThreadPoster mainThread);

  void onQueue(std::function<void(FfmpegVideoDecoder&)> job);
  void onMainThread(std::function<void(FfmpegVideoDecoder&)> job);

  std::optional<FfmpegVideoError> open(platform::VideoFileReader& reader);
  std::optional<FfmpegVideoError> checkTrim(const platform::VideoStreamInfo& info) const;
  void openAndFill();
  bool fill();
  bool admitFrame(platform::VideoFrame& frame);
  void inputExhausted();
  std::optional<std::string> endCheckLocked();
  void recordFailure(const std::string& text);
  void deliverReady(bool ok, std::optional<std::string> error);
  void deliverFailure(const std::string& text);
  // "<file name>: " and the sentence.
  std::string aboutTheFile(const std::string& text) const;

  MainThreadPoster mainThread_;
  ReadyHandler ready_;
  // Touched on the queue only.
  std::unique_ptr<platform::VideoFileReader> reader_;
  double readStart_ = 0;
  int readError_ = 0;

  mutable std::mutex lock_;
  std::deque<platform::VideoFrame> frames_;
  bool finished_ = false;
  bool cancelled_ = false;
  double frameDuration_ = 1.0 / 30.0;
  double readEnd_ = 0;
  std::optional<double> lastSamplePTS_;
  double lastSampleDuration_ = 0;
  double previousFrameInterval_ = 0;
  bool prepareDelivered_ = false;
  bool prepared_ = false;
  std::optional<std::string> terminalError_;
  bool failureDelivered_ = false;
  FfmpegVideoGeometry geometry_;

  std::atomic<std::thread::id> queueThread_{};
  // Last: its thread ends before the fields above go.
  std::unique_ptr<platform::SerialQueue> queue_;
};

}  // namespace zel
