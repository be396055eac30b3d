// The video output's window: windowed or full screen on the chosen display,
// reused while its mode stays, rebuilt when it changes, and a window with a
// notice when the chosen display is missing.

#include <QEvent>
#include <QGuiApplication>
#include <QVBoxLayout>
#include <QWindow>

#include "ZEL/video/VideoDisplays.h"
#include "ZEL/video/VideoFullScreenWindow.h"
#include "ZEL/video/VideoOutput.h"
#include "ZEL/video/VideoOutputSettingKeys.h"
#include "ZEL/video/VideoOutputView.h"

namespace zel {
namespace {

const QString kWindowKey = QStringLiteral("zel.videoOutput.window");
const QString kMissingDisplay =
    QStringLiteral("The chosen display is not connected; showing the video output in a window.");
const QString kActivityReason = QStringLiteral("ZEL video output");
const QRect kFirstFrame(120, 120, 640, 360);
const QSize kMinimumSize(320, 180);

QWidget* windowedWindow() {
  auto* window = new QWidget(nullptr, Qt::Window);
  window->setWindowTitle(QStringLiteral("ZEL Video Output"));
  window->setMinimumSize(kMinimumSize);
  QPalette black = window->palette();
  black.setColor(QPalette::Window, Qt::black);
  window->setPalette(black);
  window->setAutoFillBackground(true);
  // Shown without taking the keys from the operator's window.
  window->setAttribute(Qt::WA_ShowWithoutActivating);
  return window;
}

}  // namespace

// The flag is set before updateWindow, which reads it, so listeners of the signal run while the
// window is still in its old state.
void VideoOutput::setWindowVisible(bool visible) {
  if (windowVisible_ == visible) return;
  windowVisible_ = visible;
  emit changed();
  updateWindow();
}

void VideoOutput::leaveFullScreen() {
  if (fullScreen_) setFullScreen(false);
}

// Choosing the same display again still updates the window: once a missing display is back, this
// can take the output from the notice window to full screen.
void VideoOutput::selectDisplay(uint32_t number) {
  if (displayNumber_ != number) {
    displayNumber_ = number;
    emit changed();
  }
  settings_.setValue(videoOutputKeys::kDisplay, qlonglong(number));
  updateWindow();
}

std::vector<VideoOutput::Display> VideoOutput::availableDisplays() {
  std::vector<Display> displays;
  for (QScreen* screen : QGuiApplication::screens()) {
    displays.push_back({screenNumber(*screen), displayName(*screen)});
  }
  return displays;
}

void VideoOutput::setFillAspect(bool fill) {
  if (fillAspect_ != fill) {
    fillAspect_ = fill;
    emit changed();
  }
  settings_.setValue(videoOutputKeys::kFill, fill);
  // The layout is worked out on the presentation's queue; the value is copied into the job so that
  // it does not read this object there.
  presentation_->post([fill](VideoPresentation& p) { p.setFill(fill); });
  if (view_) view_->update();
}

// The presentation is not told: the view checks the flag as it paints, and playback goes on
// underneath.
void VideoOutput::setBlackout(bool black) {
  if (blackout_ != black) {
    blackout_ = black;
    emit changed();
  }
  settings_.setValue(videoOutputKeys::kBlack, black);
  if (view_) view_->update();
}

void VideoOutput::setStatus(const QString& text) {
  if (status_ == text) return;
  status_ = text;
  emit changed();
}

// Tests what the window was built as, not the fullScreen_ choice; the two differ while the chosen
// display is missing.
bool VideoOutput::isFullScreenVisible() const {
  return windowVisible_ && windowIsFullScreen_ && window_ && window_->isVisible();
}

void VideoOutput::beginActivity() {
  if (!activity_) activity_ = std::make_unique<ProcessActivity>(kActivityReason, activityBus_);
}

// A full-screen geometry is not stored, so going back to a window finds the earlier frame. The
// rectangle serves this object, the settings a later one.
void VideoOutput::saveWindowedFrame() {
  if (!window_ || windowIsFullScreen_) return;
  windowedFrame_ = window_->geometry();
  settings_.setValue(kWindowKey, window_->saveGeometry());
}

// Brings the window in line with windowVisible_, fullScreen_ and displayNumber_. A window already
// in the right mode is reused; a missing one or one in the other mode goes through buildWindow.
// When the chosen display is not found, fullScreen_ stays true while the window is built windowed,
// so a later call can still go full screen. Both paths end by refreshing the sync profile, which
// depends on the display.
void VideoOutput::updateWindow() {
  if (!windowVisible_) {
    if (window_) {
      if (!windowIsFullScreen_) windowedFrame_ = window_->geometry();
      if (view_) view_->unhideCursor();
      window_->hide();
    }
    activity_.reset();
  } else {
    QScreen* screen = fullScreen_ ? screenWithNumber(displayNumber_) : nullptr;
    const bool full = screen != nullptr;
    setStatus(fullScreen_ && !full ? kMissingDisplay : QString());
    if (window_ && windowIsFullScreen_ == full) {
      if (full) {
        // Screens of another X screen are not reached by geometry alone.
        window_->setScreen(screen);
        window_->setGeometry(screen->geometry());
        beginActivity();
        // Activated only when it comes up from hidden, so an update while it shows does not ask
        // for the keyboard again.
        if (!window_->isVisible()) {
          window_->show();
          window_->activateWindow();
        }
      } else {
        window_->show();
      }
      window_->raise();
    } else {
      buildWindow(screen);
    }
  }
  refreshSyncProfile();
}

// Closes the current window without hiding the output; a windowed one keeps
// its frame.
void VideoOutput::dropWindow() {
  if (!window_) return;
  // Must go first: the filter turns a close into hiding the output, which would clear
  // windowVisible_ in the middle of a rebuild.
  window_->removeEventFilter(this);
  if (view_) view_->unhideCursor();
  // Needs the window alive and windowIsFullScreen_ still describing it, so buildWindow sets the
  // new mode only after the drop.
  saveWindowedFrame();
  window_->close();
  delete window_.data();
}

// A null screen asks for the windowed form.
void VideoOutput::buildWindow(QScreen* screen) {
  dropWindow();
  const bool full = screen != nullptr;
  auto* view = new VideoOutputView(*this, full);
  QWidget* window = nullptr;
  if (full) {
    auto* fullScreenWindow = new VideoFullScreenWindow();
    // The callback is kept by the window, so it holds a guarded pointer and does nothing once the
    // output is gone.
    const QPointer<VideoOutput> self(this);
    fullScreenWindow->leaveFullScreen = [self] {
      if (self) self->leaveFullScreen();
    };
    fullScreenWindow->setScreen(screen);
    fullScreenWindow->setGeometry(screen->geometry());
    window = fullScreenWindow;
    beginActivity();
  } else {
    window = windowedWindow();
    window->setGeometry(kFirstFrame);
    // A frame remembered by this object wins over the saved one. If the settings hold nothing
    // usable, restoreGeometry changes nothing and the first frame set above stays.
    if (!windowedFrame_) {
      window->restoreGeometry(settings_.value(kWindowKey).toByteArray());
    } else {
      window->setGeometry(*windowedFrame_);
    }
    // Read back, as restoring may adjust the frame to the screens present.
    windowedFrame_ = window->geometry();
    activity_.reset();
  }
  // The main window alone keeps the application: closing or quitting it must
  // end the process even while an output window covers a display.
  window->setAttribute(Qt::WA_QuitOnClose, false);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  // The layout makes the view a child of the window, which deletes it from then on.
  layout->addWidget(view);
  window->installEventFilter(this);
  window_ = window;
  view_ = view;
  window->winId();  // the native window, for its screen changes
  // Dragging the window to another screen can so select another profile.
  connect(window->windowHandle(), &QWindow::screenChanged, this, &VideoOutput::refreshSyncProfile);
  windowIsFullScreen_ = full;
  window->show();
  if (full) window->activateWindow();
  window->raise();
}

// A close by the user takes the same path as the menu command: the flag is cleared and
// updateWindow hides the window. Returning true keeps the event from the widget itself.
bool VideoOutput::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.data() && event->type() == QEvent::Close) {
    setWindowVisible(false);
    event->ignore();  // kept, hidden, for the next show
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace zel
