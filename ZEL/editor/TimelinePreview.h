#pragma once

// The cursor preview: the still that the video output would show at a set
// time. It picks the visible clips there (top video lane first), waits for
// the cursor to rest (the debounce), decodes one still at a time on a
// low-priority worker, falls back to a lower lane when the upper clip cannot
// be decoded, and drops every result whose request is no longer the latest
// (a generation count). Main thread; the decoder runs on the worker.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "ZEL/editor/PreviewFrameDecoder.h"
#include "ZEL/set/SetDocumentModel.h"

namespace zel {

class TimelinePreview : public QObject {
  Q_OBJECT

 public:
  using Frame = PreviewFrame;
  using Candidate = SetDocumentModel::VideoPreviewCandidate;
  // Decodes one candidate; any thread; should end early once `stop` is requested.
  using Decoder = std::function<PreviewDecode(const Candidate&, std::stop_token stop)>;

  TimelinePreview(std::chrono::nanoseconds debounce, Decoder decoder, QObject* parent = nullptr);
  // Cancels the debounce and the running decode, and waits for the decode.
  ~TimelinePreview() override;

  // The workspace's decoder: FFmpeg over the clip's local file.
  static PreviewDecode defaultDecoder(const Candidate& candidate, std::stop_token stop);
  // "m:ss.mmm", or "h:mm:ss.mmm" from an hour on.
  static QString previewTimeText(double seconds);

  // Asks for the still of `document` at set time `seconds`; an equal request
  // leaves the pending or running one alone. The result arrives later.
  void request(const SetDocumentModel& document, double seconds);
  // Forgets the last request and clears the still.
  void reset();

  const QImage& image() const { return image_; }
  bool loading() const { return loading_; }
  const QString& status() const { return status_; }

 signals:
  void imageChanged();
  void loadingChanged();
  void statusChanged();

 private:
  struct Identity {
    SetDocumentModel document;
    double seconds = 0;
  };
  struct Request {
    uint64_t generation = 0;
    double seconds = 0;
    QList<Candidate> candidates;
  };
  struct Outcome {
    enum class Kind { frame, failed, cancelled } kind = Kind::cancelled;
    std::optional<Frame> frame;
    Candidate candidate;
    QStringList skipped;  // the frame's lower lanes' failures, or the failure texts
  };
  // The running decode's handle; its worker marks it done as its last step.
  struct Job;

  static Outcome decodeFirstAvailable(const QList<Candidate>& candidates, const Decoder& decoder,
                                      const std::stop_token& stop);
  void invalidate();
  void debounceElapsed();
  void startPendingIfReady();
  void finish(uint64_t generation, double seconds, const Outcome& outcome);
  void setImage(const QImage& image);
  void setLoading(bool loading);
  void setStatus(const QString& status);

  Decoder decoder_;
  QTimer debounce_;
  std::optional<Identity> identity_;
  uint64_t generation_ = 0;
  std::optional<Request> pending_;
  bool pendingReady_ = false;
  std::shared_ptr<Job> active_;
  std::optional<uint64_t> activeGeneration_;

  QImage image_;
  bool loading_ = false;
  QString status_;
};

}  // namespace zel
