#pragma once

// The video output: applies the engine's video intents (prepare, release,
// anchor and program clips), decodes prepared clips ahead, presents the clip
// on program on its presentation thread and reports readiness and later
// failures to the bridge; and, for the engine model, the menus and the main
// window, whether its window shows and is full screen, its PA delay, the audio
// route it syncs to and the operator windows of its keyboard router. Main
// thread.

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZEL/engine/MacEngineBridge.h"
#include "ZEL/video/FfmpegVideoDecoder.h"
#include "ZEL/video/MacVideoPresentation.h"
#include "ZEL/video/MediaClock.h"

namespace zel {

struct MacVideoSyncSettings {
  double videoOffsetMilliseconds = 0;
  double paDelayMilliseconds = 0;
};

struct MacVideoSyncAudioRoute {
  QString uid;
  double sampleRate = 0;
  int64_t bufferFrames = 0;
  int64_t outputChannels = 0;
  QString routingSignature;
  bool operator==(const MacVideoSyncAudioRoute&) const = default;
};

// The windows in which a plain Escape leaves full-screen video; closed
// windows drop out by themselves.
class MacVideoEscapeRouter {
 public:
  void addOperator(QWidget* window);
  void removeOperator(QWidget* window);
  bool isOperator(const QWidget* window) const;
  int operatorCount() const;

 private:
  void prune();
  std::vector<QPointer<QWidget>> operators_;
};

class MacVideoOutput : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool windowVisible READ windowVisible NOTIFY changed)
  Q_PROPERTY(bool fullScreen READ fullScreen WRITE setFullScreen NOTIFY changed)
  Q_PROPERTY(double paDelayMilliseconds READ paDelayMilliseconds NOTIFY changed)
  Q_PROPERTY(qint64 programLane READ programLane NOTIFY changed)

 public:
  struct Anchor {
    double seconds = 0;
    double rate = 0;
    double hostTime = 0;
  };

  MacVideoOutput(MacEngineBridge& bridge, QSettings& settings, QObject* parent = nullptr,
                 MediaClock clock = steadyMediaSeconds);
  ~MacVideoOutput() override;

  bool windowVisible() const { return windowVisible_; }
  bool fullScreen() const { return fullScreen_; }
  void setFullScreen(bool on);
  double paDelayMilliseconds() const { return paDelayMilliseconds_; }
  std::optional<MacVideoSyncAudioRoute> audioSyncRoute;
  QString audioSyncName = QStringLiteral("Audio output unavailable");

  // Stores the callback and calls it at once with the current PA delay.
  void setOnPADelayChanged(std::function<void(double)> callback);
  // Video intents of the automatic set, in order, with one host time for the batch.
  void apply(const std::vector<ZELMacVideoIntent>& intents);
  void prepare(const ZELMacVideoIntent& intent);
  void release(int64_t lane, const std::string& clipId);
  void anchor(const ZELMacVideoIntent& intent, double hostTime);
  void setProgram(int64_t output);
  // The lane shown: -1 none, -2 the last picture held.
  int64_t programLane() const { return programLane_; }
  // The view's bounds, for the layout of the picture.
  void setViewport(const VideoRect& viewport);
  MacVideoPresentation& presentation() { return *presentation_; }
  MacVideoSyncSettings syncSettings(const QString& routingSignature) const;
  void refreshSyncProfile();
  // Stores the full-screen choice under "zel.videoOutput.fullScreen".
  void fullScreenChanged();
  void setWindowVisible(bool visible);
  MacVideoEscapeRouter& escapeRouter() { return escapeRouter_; }

 signals:
  void changed();

 private:
  std::shared_ptr<FfmpegVideoDecoder> decoderFor(const std::string& key) const;
  void clearProgram();
  void setProgramLane(int64_t lane);
  void readyReport(const std::string& key, const std::shared_ptr<FfmpegVideoDecoder>& decoder,
                   bool ok, const std::optional<std::string>& error);
  void laterFailure(const std::string& key, const std::shared_ptr<FfmpegVideoDecoder>& decoder,
                    const std::string& text);

  MacEngineBridge& bridge_;
  QSettings& settings_;
  const MediaClock clock_;
  int64_t programLane_ = -1;
  std::map<std::string, std::shared_ptr<FfmpegVideoDecoder>> decoders_;
  std::map<std::string, std::shared_ptr<PresentationFrames>> presentationFrames_;
  std::map<int64_t, std::string> laneClip_;
  std::map<std::string, Anchor> anchors_;
  std::optional<std::string> programKey_;
  std::unique_ptr<MacVideoPresentation> presentation_;
  std::shared_ptr<PresentationLink> link_;
  bool windowVisible_ = false;
  bool fullScreen_ = false;
  double paDelayMilliseconds_ = 0;
  std::function<void(double)> onPADelayChanged_;
  MacVideoEscapeRouter escapeRouter_;
};

}  // namespace zel
