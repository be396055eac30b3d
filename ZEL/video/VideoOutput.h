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
#include <QScreen>
#include <QSettings>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZEL/ProcessActivity.h"
#include "ZEL/engine/EngineModelBridge.h"
#include "ZEL/video/FfmpegVideoDecoder.h"
#include "ZEL/video/MediaClock.h"
#include "ZEL/video/VideoEscapeRouter.h"
#include "ZEL/video/VideoPresentation.h"
#include "ZEL/video/VideoSyncProfiles.h"

namespace zel {

class VideoOutput : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool windowVisible READ windowVisible NOTIFY changed)
  Q_PROPERTY(bool fullScreen READ fullScreen WRITE setFullScreen NOTIFY changed)
  Q_PROPERTY(
      double offsetMilliseconds READ offsetMilliseconds WRITE setOffsetMilliseconds NOTIFY changed)
  Q_PROPERTY(double paDelayMilliseconds READ paDelayMilliseconds WRITE setPaDelayMilliseconds NOTIFY
                 changed)
  Q_PROPERTY(QString syncProfileName READ syncProfileName NOTIFY changed)
  Q_PROPERTY(bool syncProfileIsSaved READ syncProfileIsSaved NOTIFY changed)
  Q_PROPERTY(qint64 programLane READ programLane NOTIFY changed)
  Q_PROPERTY(bool fillAspect READ fillAspect WRITE setFillAspect NOTIFY changed)
  Q_PROPERTY(bool blackout READ blackout WRITE setBlackout NOTIFY changed)
  Q_PROPERTY(QString status READ status NOTIFY changed)

 public:
  // A display for the display menu.
  struct Display {
    uint32_t id = 0;
    QString name;
  };

  struct Anchor {
    double seconds = 0;
    double rate = 0;
    double hostTime = 0;
  };

  VideoOutput(EngineModelBridge& bridge, QSettings& settings, QObject* parent = nullptr,
              MediaClock clock = steadyMediaSeconds);
  ~VideoOutput() override;

  bool windowVisible() const { return windowVisible_; }
  // Shows or hides the output; the window follows only on a change.
  void setWindowVisible(bool visible);
  bool fullScreen() const { return fullScreen_; }
  // Stores the choice and updates the window, always.
  void setFullScreen(bool on);
  void leaveFullScreen();
  uint32_t displayNumber() const { return displayNumber_; }
  // Chooses the display for full screen and updates the window, always.
  void selectDisplay(uint32_t number);
  static std::vector<Display> availableDisplays();
  bool fillAspect() const { return fillAspect_; }
  void setFillAspect(bool fill);
  bool blackout() const { return blackout_; }
  void setBlackout(bool black);
  const QString& status() const { return status_; }
  // Shows, hides, moves or rebuilds the output window as the settings want.
  void updateWindow();
  QWidget* window() const { return window_; }
  bool windowIsFullScreen() const { return windowIsFullScreen_; }
  const std::optional<QRect>& windowedFrame() const { return windowedFrame_; }
  bool holdsActivity() const { return activity_ != nullptr; }
  // The bus the display is kept awake on (tests give a private one).
  void setActivityBus(const QDBusConnection& bus) { activityBus_ = bus; }
  bool isFullScreenVisible() const;
  double paDelayMilliseconds() const { return paDelayMilliseconds_; }
  double offsetMilliseconds() const { return offsetMilliseconds_; }
  // The panel's edits: clamped, saved to the current profile and passed on.
  void setOffsetMilliseconds(double milliseconds);
  void setPaDelayMilliseconds(double milliseconds);
  const QString& syncProfileName() const { return syncProfileName_; }
  bool syncProfileIsSaved() const { return syncProfileIsSaved_; }
  VideoSyncProfiles& syncProfiles() { return syncProfiles_; }
  std::optional<VideoSyncAudioRoute> audioSyncRoute;
  QString audioSyncName = QStringLiteral("Audio output unavailable");

  // Stores the callback and calls it at once with the current PA delay.
  void setOnPADelayChanged(std::function<void(double)> callback);
  // Copies the current profile's values in without saving them back.
  void applySyncProfile();
  // Video intents of the automatic set, in order, with one host time for the batch.
  void apply(const std::vector<BridgeVideoIntent>& intents);
  void prepare(const BridgeVideoIntent& intent);
  void release(int64_t lane, const std::string& clipId);
  void anchor(const BridgeVideoIntent& intent, double hostTime);
  void setProgram(int64_t output);
  // The lane shown: -1 none, -2 the last picture held.
  int64_t programLane() const { return programLane_; }
  // The view's bounds, for the layout of the picture.
  void setViewport(const VideoRect& viewport);
  VideoPresentation& presentation() { return *presentation_; }
  // What a routing with this signature would get; changes nothing.
  VideoSyncSettings syncSettings(const QString& routingSignature) const;
  // Selects the profile of the current display and audio route.
  void refreshSyncProfile();
  // Stores the full-screen choice under "zel.videoOutput.fullScreen" and
  // updates the window.
  void fullScreenChanged();
  VideoEscapeRouter& escapeRouter() { return *escapeRouter_; }

 signals:
  void changed();

 protected:
  // The windowed window's close button hides the output.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildWindow(QScreen* screen);
  void dropWindow();
  void saveWindowedFrame();
  void beginActivity();
  void setStatus(const QString& text);
  std::shared_ptr<FfmpegVideoDecoder> decoderFor(const std::string& key) const;
  // The output window's screen while the output shows, else none.
  QScreen* windowScreen() const;
  QScreen* syncScreen() const;
  std::optional<QString> keyFor(QScreen* screen,
                                const std::optional<VideoSyncAudioRoute>& route) const;
  void offsetMillisecondsChanged();
  void paDelayMillisecondsChanged(double old);
  void saveSync();
  void clearProgram();
  void setProgramLane(int64_t lane);
  void readyReport(const std::string& key, const std::shared_ptr<FfmpegVideoDecoder>& decoder,
                   bool ok, const std::optional<std::string>& error);
  void laterFailure(const std::string& key, const std::shared_ptr<FfmpegVideoDecoder>& decoder,
                    const std::string& text);

  EngineModelBridge& bridge_;
  QSettings& settings_;
  const MediaClock clock_;
  int64_t programLane_ = -1;
  std::map<std::string, std::shared_ptr<FfmpegVideoDecoder>> decoders_;
  std::map<std::string, std::shared_ptr<PresentationFrames>> presentationFrames_;
  std::map<int64_t, std::string> laneClip_;
  std::map<std::string, Anchor> anchors_;
  std::optional<std::string> programKey_;
  std::unique_ptr<VideoPresentation> presentation_;
  std::shared_ptr<PresentationLink> link_;
  bool windowVisible_ = false;
  bool fullScreen_ = false;
  uint32_t displayNumber_ = 0;
  VideoSyncProfiles syncProfiles_;
  double offsetMilliseconds_ = 0;
  double paDelayMilliseconds_ = 0;
  QString syncProfileName_ = QStringLiteral("Default sync settings");
  bool syncProfileIsSaved_ = false;
  bool applyingSyncProfile_ = false;
  std::optional<QString> lastDisplayUUID_;
  std::function<void(double)> onPADelayChanged_;
  bool fillAspect_ = false;
  bool blackout_ = false;
  QString status_;
  QPointer<QWidget> window_;
  QPointer<class VideoOutputView> view_;
  bool windowIsFullScreen_ = false;
  std::optional<QRect> windowedFrame_;
  QDBusConnection activityBus_ = QDBusConnection::sessionBus();
  std::unique_ptr<ProcessActivity> activity_;
  std::unique_ptr<VideoEscapeRouter> escapeRouter_;
};

}  // namespace zel
