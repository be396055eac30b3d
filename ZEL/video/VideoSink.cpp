/*
 * Passes decoded frames from the presentation thread to the view's picture. Frames enter through
 * enqueue in display order, and showDueFrame takes out those the timebase has reached, then asks
 * for more through the posted callback. One mutex guards the queue, the callback state, the layout
 * and the picture.
 */
#include "ZEL/video/VideoSink.h"

#include <utility>

namespace zel {

VideoSink::VideoSink(const VideoTimebase& timebase, Post postToPresentation)
    : timebase_(timebase), post_(std::move(postToPresentation)) {}

// Does not check kCapacity; the caller asks isReadyForMoreMediaData first.
void VideoSink::enqueue(SharedVideoFrame frame) {
  std::lock_guard guard(mutex_);
  queue_.push_back(std::move(frame));
}

bool VideoSink::isReadyForMoreMediaData() const {
  std::lock_guard guard(mutex_);
  return queue_.size() < kCapacity;
}

void VideoSink::requestMediaDataWhenReady(std::function<void()> block) {
  std::lock_guard guard(mutex_);
  block_ = std::move(block);
  callBackIfReadyLocked();
}

void VideoSink::stopRequestingMediaData() {
  std::lock_guard guard(mutex_);
  block_ = nullptr;
}

// One callback at a time: the next one is posted when it has run and the
// queue has room again.
void VideoSink::callBackIfReadyLocked() {
  if (!block_ || callbackPending_ || queue_.size() >= kCapacity) return;
  callbackPending_ = true;
  post_([this] {
    std::function<void()> block;
    {
      std::lock_guard guard(mutex_);
      callbackPending_ = false;
      // Copied under the lock but run after it is released, since the block may call enqueue,
      // which takes the same non-recursive mutex.
      block = block_;
    }
    if (block) block();
  });
}

void VideoSink::flush() {
  std::lock_guard guard(mutex_);
  queue_.clear();
}

void VideoSink::flushAndRemoveImage() {
  std::lock_guard guard(mutex_);
  queue_.clear();
  pictureRemoved_ = true;
}

void VideoSink::setLayout(const VideoLayerLayout& layout) {
  std::lock_guard guard(mutex_);
  layout_ = layout;
}

bool VideoSink::showDueFrame() {
  SharedVideoFrame due;
  bool removed = false;
  {
    std::lock_guard guard(mutex_);
    const double now = timebase_.time();
    // Of several due frames only the newest is kept: with frames at 1.00, 1.04 and 1.08 and the
    // time at 1.05, 1.04 is shown and 1.00 is skipped.
    while (!queue_.empty() && queue_.front()->ptsSeconds <= now) {
      due = std::move(queue_.front());
      queue_.pop_front();
    }
    removed = std::exchange(pictureRemoved_, false);
    if (due || removed) callBackIfReadyLocked();
  }
  QImage image;
  if (due) {
    image = QImage(due->width(), due->height(), QImage::Format_RGB32);
    // A failed conversion leaves a null image, which still replaces the picture.
    if (!converter_.toRgb32(*due, image.bits(), int(image.bytesPerLine()))) image = QImage();
  }
  if (!due && !removed) return false;
  std::lock_guard guard(mutex_);
  picture_ = image;
  return true;
}

QImage VideoSink::picture() const {
  std::lock_guard guard(mutex_);
  return picture_;
}

VideoLayerLayout VideoSink::layout() const {
  std::lock_guard guard(mutex_);
  return layout_;
}

size_t VideoSink::queuedFrames() const {
  std::lock_guard guard(mutex_);
  return queue_.size();
}

}  // namespace zel
