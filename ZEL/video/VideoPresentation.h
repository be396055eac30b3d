#pragma once

// The half of the video output that runs on its presentation thread
// ("zel.video.present"): the clip on program, its window of decoded frames,
// the timebase and the sink the view shows. The main thread hands work over
// only by posting jobs that carry the values they need.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "ZEL/video/FfmpegVideoDecoder.h"
#include "ZEL/video/MediaClock.h"
#include "ZEL/video/VideoSink.h"
#include "ZEL/video/VideoTimebase.h"
#include "platform/dispatch/SerialQueue.h"

namespace zel {

// A small window of decoded frames around the timebase time, one per
// prepared clip. Made on the main thread, then used on the presentation
// thread only.
struct PresentationFrames {
  static constexpr size_t kMaxFrames = 12;
  // A frame stays until its successor is this far past due.
  static constexpr double kDueSlackSeconds = 0.01;

  std::deque<SharedVideoFrame> frames;
  size_t nextIndex = 0;
  bool waitingForCapacity = false;

  // Drops leading frames whose successor is already due.
  void trim(double now);
  // Takes frames from the decoder up to the window's size, trimming as it goes.
  void fill(FfmpegVideoDecoder& decoder, double now);
  // The next frame to hand over; a stale last frame is held back until a newer
  // one arrives or the decoder has ended.
  SharedVideoFrame next(bool decoderEnded, double now);
};

class VideoPresentation {
 public:
  using Job = std::function<void(VideoPresentation&)>;

  explicit VideoPresentation(MediaClock clock);
  ~VideoPresentation();

  // Any thread.
  void post(Job job);
  // Tests: waits until every job posted so far has run. Not on the presentation thread.
  void drain();

  // Presentation thread.
  void switchTo(std::shared_ptr<FfmpegVideoDecoder> decoder,
                std::shared_ptr<PresentationFrames> frames, double seconds, double rate,
                double hostTime);
  void stop(bool removeImage);
  void reanchor(const std::shared_ptr<FfmpegVideoDecoder>& decoder,
                const std::shared_ptr<PresentationFrames>& frames, double seconds, double rate,
                double hostTime);
  void dropProgram();
  void feed();
  void frameArrived(const FfmpegVideoDecoder* decoder);
  void setViewport(const VideoRect& viewport);
  void setFill(bool fill);

  const VideoTimebase& timebase() const { return timebase_; }
  VideoSink& sink() { return sink_; }
  // Presentation thread (or after drain()).
  bool requesting() const { return requesting_; }
  const FfmpegVideoDecoder* programDecoder() const { return programDecoder_.get(); }

 private:
  void startRequesting();
  void stopRequesting();
  void lay();

  const MediaClock clock_;
  VideoTimebase timebase_;
  VideoSink sink_;
  std::shared_ptr<FfmpegVideoDecoder> programDecoder_;
  std::shared_ptr<PresentationFrames> programFrames_;
  bool requesting_ = false;
  FfmpegVideoGeometry videoGeometry_;
  VideoRect videoViewport_;
  bool presentationFill_ = false;
  // Last: its thread ends, after the jobs left, before the fields above go.
  platform::SerialQueue queue_;
};

// Lets decoder threads reach the presentation for as long as it exists.
class PresentationLink {
 public:
  explicit PresentationLink(VideoPresentation* target) : target_(target) {}
  void post(VideoPresentation::Job job);
  void detach();

 private:
  std::mutex mutex_;
  VideoPresentation* target_;
};

}  // namespace zel
