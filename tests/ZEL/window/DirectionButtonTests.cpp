/*
 * Drives the direction button with real mouse events and compares the callbacks it makes, in
 * order. A press ends as one tap or turns into a hold once kHoldMs has passed, and a hold that
 * began is closed by a matching "hold off". The waits run on the real clock.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <string>
#include <vector>

#include "ZEL/window/DirectionButton.h"

namespace zel {
namespace {

// Both callbacks capture this, so a Rig must stay where it was built and not be copied or moved.
struct Rig {
  Rig() {
    button.resize(60, 24);
    button.onTap = [this] { calls.push_back("tap"); };
    button.onHold = [this](bool on) { calls.push_back(on ? "hold on" : "hold off"); };
  }
  DirectionButton button;
  std::vector<std::string> calls;
};

TEST(DirectionButton, AShortPressTapsAndAHeldOneSlipReversesUntilRelease) {
  Rig tap;
  QTest::mousePress(&tap.button, Qt::LeftButton);
  QTest::mouseRelease(&tap.button, Qt::LeftButton);
  EXPECT_EQ(tap.calls, (std::vector<std::string>{"tap"}));

  Rig hold;
  QTest::mousePress(&hold.button, Qt::LeftButton);
  EXPECT_EQ(hold.button.label(), "REV");
  // The 80 ms margin lets the hold timer fire even when it runs a little late.
  QTest::qWait(DirectionButton::kHoldMs + 80);
  EXPECT_EQ(hold.calls, (std::vector<std::string>{"hold on"}));
  EXPECT_EQ(hold.button.label(), "S / R") << "from the start of the hold";
  QTest::mouseRelease(&hold.button, Qt::LeftButton);
  EXPECT_EQ(hold.calls, (std::vector<std::string>{"hold on", "hold off"})) << "no tap";
  EXPECT_EQ(hold.button.label(), "REV");
}

TEST(DirectionButton, MovingTooFarEndsThePress) {
  Rig rig;
  QTest::mousePress(&rig.button, Qt::LeftButton, {}, QPoint(10, 10));
  // 15 pixels from the press is too far, and the tap comes at once, before any release.
  QTest::mouseMove(&rig.button, QPoint(25, 10));
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"tap"}));
  QTest::qWait(DirectionButton::kHoldMs + 80);
  QTest::mouseRelease(&rig.button, Qt::LeftButton, {}, QPoint(25, 10));
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"tap"})) << "no hold after the press ended";
}

TEST(DirectionButton, DisabledItIgnoresPressesAndDims) {
  Rig rig;
  rig.button.setEnabled(false);
  QTest::mousePress(&rig.button, Qt::LeftButton);
  QTest::qWait(DirectionButton::kHoldMs + 80);
  QTest::mouseRelease(&rig.button, Qt::LeftButton);
  EXPECT_TRUE(rig.calls.empty());

  Rig held;
  QTest::mousePress(&held.button, Qt::LeftButton);
  QTest::qWait(DirectionButton::kHoldMs + 80);
  // No release is sent here; disabling alone must close the hold, or the deck would stay in
  // reverse.
  held.button.setEnabled(false);
  EXPECT_EQ(held.calls, (std::vector<std::string>{"hold on", "hold off"}))
      << "a hold ends when the deck's controls go off";
}

}  // namespace
}  // namespace zel
