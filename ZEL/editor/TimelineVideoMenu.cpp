/*
 * Mirrors the video output in a tool button and its menu. A click on an item writes to video_, and
 * refresh then reads video_ back to set the button's text and icon and the check marks, so the
 * output stays the one place that holds the state. listDisplays rebuilds the display entries when
 * the submenu opens or a screen comes or goes, and ends in refresh because new entries start
 * unchecked. Display number 0 stands for the window throughout.
 */
#include "ZEL/editor/TimelineVideoMenu.h"

#include <QGuiApplication>
#include <string_view>

#include "ZEL/editor/TimelineAxis.h"
#include "ZEL/timeline/TimelineSymbols.h"
#include "ZEL/video/VideoOutput.h"

namespace zel {

TimelineVideoMenu::TimelineVideoMenu(VideoOutput& video, QWidget* parent)
    : QToolButton(parent),
      video_(video),
      menu_(new QMenu(this)),
      showWindow_(menu_->addAction(QStringLiteral("Show Video Output Window"))),
      fullScreen_(menu_->addMenu(QStringLiteral("Full Screen On"))),
      displays_(new QActionGroup(this)),
      fill_(menu_->addAction(QStringLiteral("Fill Display (crop)"))) {
  // Menu items appear in the order they are created, so black_ is made here, after the separator,
  // and not in the initializer list.
  menu_->addSeparator();
  black_ = menu_->addAction(QStringLiteral("Black"));
  for (QAction* toggle : {showWindow_, fill_, black_}) toggle->setCheckable(true);
  displays_->setExclusive(true);
  setMenu(menu_);
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setToolTip(QStringLiteral(
      "Where the program video goes. Use an extended display, not mirroring. Black cuts to black "
      "at any time; Stop and Take Over hold the last frame."));

  // triggered fires on a user's choice but not on setChecked, so the checks that refresh sets do
  // not write back to the output.
  connect(showWindow_, &QAction::triggered, this, [this](bool on) { video_.setWindowVisible(on); });
  connect(fill_, &QAction::triggered, this, [this](bool on) { video_.setFillAspect(on); });
  connect(black_, &QAction::triggered, this, [this](bool on) { video_.setBlackout(on); });
  // The click has already moved the check to the chosen entry; refresh puts it where the output
  // really ended up.
  connect(displays_, &QActionGroup::triggered, this, [this](QAction* choice) {
    setFullScreenDisplay(video_, choice->data().toUInt());
    refresh();
  });
  connect(fullScreen_, &QMenu::aboutToShow, this, &TimelineVideoMenu::listDisplays);
  // Passing this as the context ends the connection with the button, which qApp outlives.
  connect(qApp, &QGuiApplication::screenAdded, this, &TimelineVideoMenu::listDisplays);
  connect(qApp, &QGuiApplication::screenRemoved, this, &TimelineVideoMenu::listDisplays);
  connect(&video_, &VideoOutput::changed, this, &TimelineVideoMenu::refresh);
  listDisplays();
}

uint32_t TimelineVideoMenu::fullScreenDisplay(const VideoOutput& video) {
  return video.fullScreen() ? video.displayNumber() : 0;
}

// The display is chosen before the switch, so full screen opens on it: 3 selects display 3 and
// then goes full screen, while 0 leaves the earlier selection alone.
void TimelineVideoMenu::setFullScreenDisplay(VideoOutput& video, uint32_t number) {
  if (number != 0) video.selectDisplay(number);
  video.setFullScreen(number != 0);
}

void TimelineVideoMenu::listDisplays() {
  // Deleting an action also takes it out of the menu and the group. actions() returns a list of
  // its own, so the loop is not disturbed.
  for (QAction* old : displays_->actions()) delete old;
  const auto add = [this](const QString& label, uint32_t number) {
    QAction* entry = fullScreen_->addAction(label);
    entry->setCheckable(true);
    entry->setData(number);
    displays_->addAction(entry);
  };
  add(QStringLiteral("Off (window)"), 0);
  for (const VideoOutput::Display& display : VideoOutput::availableDisplays())
    add(display.name, display.id);
  refresh();
}

void TimelineVideoMenu::refresh() {
  const axis::VideoMenuLabel label = axis::videoMenuLabel(video_.blackout(), video_.fullScreen());
  // The string_view makes this compare characters, not pointers.
  const bool slashed = std::string_view(label.symbol) == "rectangle.slash";
  setText(QString::fromUtf8(label.text));
  setIcon(timelineSymbolIcon(slashed ? TimelineSymbol::DisplaySlash : TimelineSymbol::Display,
                             palette().color(QPalette::ButtonText)));
  showWindow_->setChecked(video_.windowVisible());
  fill_->setChecked(video_.fillAspect());
  black_->setChecked(video_.blackout());
  const uint32_t chosen = fullScreenDisplay(video_);
  // If the chosen display is no longer listed, no entry matches and none is checked.
  for (QAction* entry : displays_->actions()) entry->setChecked(entry->data().toUInt() == chosen);
}

}  // namespace zel
