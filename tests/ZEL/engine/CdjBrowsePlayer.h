#pragma once

// A CDJ-3000 on the virtual HID system of a real app, driving the engine
// model's browser with scripted status reports: its browse encoder is a
// counter at byte 19, its browse knob press bit 3 of byte 5. Each report is
// taken in by the bridge's main-thread tasks; the model moves on its next
// frame.

#include "ZEL/AppRig.h"
#include "controllers/cdj/CdjTestReports.h"

namespace zel::test {

class CdjBrowsePlayer {
 public:
  // Attaches the player; it drives the first deck.
  explicit CdjBrowsePlayer(RealApp& app) : app_(app), id_(app.hid->addDevice(cdj3000("A"))) {
    app_.bridge->runMainThreadTasks();
    app_.engine->refreshPublishedState();
  }
  platform::HidDeviceId id() const { return id_; }
  // The first report only primes the player's parser.
  void prime() { play(); }
  void turn(int steps) {
    counter_ += steps;
    report_.u16(19, counter_ & 0xFFFF);
    play();
  }
  void pressBrowse() {
    report_.set(5, 3);
    play();
    report_.clear(5, 3);
  }

 private:
  void play() {
    app_.hid->playInput(id_, report_.bytes);
    app_.bridge->runMainThreadTasks();
  }

  RealApp& app_;
  platform::HidDeviceId id_;
  CdjReportBytes report_ = statusInput();
  int counter_ = 0;
};

}  // namespace zel::test
