#pragma once

// Keeps a stray Quit or window close from ending a live show: while `live`
// answers true, both raise one question and quit only on its Quit button;
// otherwise they quit at once. Main thread.

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace zel {

inline constexpr const char* kQuitWhilePlayingText = "Decks are playing. Quit ZEL?";

class QuitGuard : public QObject {
  Q_OBJECT

 public:
  // `window` is the main window, whose close the guard watches; `quit` ends
  // the program without asking.
  QuitGuard(QWidget& window, std::function<bool()> live, std::function<void()> quit);

  // Quits, or asks first while the show is live; a request while the
  // question is up changes nothing.
  void request();
  // Lets every later close through unasked: a confirmed quit or a
  // termination signal.
  void allow() { allowed_ = true; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ask();

  QWidget& window_;
  std::function<bool()> live_;
  std::function<void()> quit_;
  QPointer<QMessageBox> question_;
  bool allowed_ = false;
};

}  // namespace zel
