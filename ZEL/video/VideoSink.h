#pragma once

// Where the presentation puts the frames it wants shown: a small queue that
// the view empties on its frame timer, each frame leaving when the timebase
// reaches it, the last one left standing as the picture. The presentation
// asks to be called back (on its own thread) when the queue has room again.
//
// Threads: enqueue, isReadyForMoreMediaData, the request calls, the flushes
// and setLayout on the presentation thread; showDueFrame, picture and layout
// on the view's (GUI) thread. The picture is exchanged under the mutex.

#include <QImage>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "ZEL/video/FfmpegVideoGeometry.h"
#include "ZEL/video/VideoTimebase.h"
#include "platform/media/VideoFileReader.h"

namespace zel {

using SharedVideoFrame = std::shared_ptr<const platform::VideoFrame>;

class VideoSink {
 public:
  using Post = std::function<void(std::function<void()>)>;
  // Frames handed over ahead of the one on screen.
  static constexpr size_t kCapacity = 3;

  // `postToPresentation` runs a task on the presentation thread.
  VideoSink(const VideoTimebase& timebase, Post postToPresentation);

  void enqueue(SharedVideoFrame frame);
  bool isReadyForMoreMediaData() const;
  // Calls `block` on the presentation thread whenever the queue has room,
  // until stopRequestingMediaData.
  void requestMediaDataWhenReady(std::function<void()> block);
  void stopRequestingMediaData();
  // Drops the queued frames; the picture stays.
  void flush();
  // Drops the queued frames and the picture: black.
  void flushAndRemoveImage();
  void setLayout(const VideoLayerLayout& layout);

  // GUI thread: moves the newest due frame onto the picture; true when the
  // picture changed.
  bool showDueFrame();
  QImage picture() const;
  VideoLayerLayout layout() const;
  size_t queuedFrames() const;

 private:
  void callBackIfReadyLocked();

  const VideoTimebase& timebase_;
  const Post post_;
  mutable std::mutex mutex_;
  std::deque<SharedVideoFrame> queue_;
  std::function<void()> block_;
  bool callbackPending_ = false;
  QImage picture_;
  bool pictureRemoved_ = false;
  VideoLayerLayout layout_;
  // GUI thread only.
  platform::VideoFrameConverter converter_;
};

}  // namespace zel
