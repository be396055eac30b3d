#pragma once

// Lets a plain Escape pressed in an operator window leave full-screen video:
// an application event filter that takes the key only without Shift,
// Control, Alt or Meta, not auto-repeated, with no modal widget, menu or
// popup open, from the active window when it is an operator window (not a
// dialog or tool window, with no dialog of its own open), focus not in a
// text editor or spin box, and full screen visible. Closed windows drop out
// of the operators by themselves. Main thread.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

namespace zel {

class VideoEscapeRouter : public QObject {
  Q_OBJECT

 public:
  VideoEscapeRouter(std::function<bool()> isFullScreenVisible,
                    std::function<void()> exitFullScreen);
  ~VideoEscapeRouter() override;

  void addOperator(QWidget* window);
  void removeOperator(QWidget* window);
  bool isOperator(const QWidget* window) const;
  int operatorCount() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void prune();
  bool takesEscape(const QWidget* target) const;

  std::function<bool()> isFullScreenVisible_;
  std::function<void()> exitFullScreen_;
  std::vector<QPointer<QWidget>> operators_;
};

}  // namespace zel
