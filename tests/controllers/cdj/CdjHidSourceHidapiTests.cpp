/*
 * Runs CdjHidSource on the real hidapi backend, with a player that the Linux kernel creates
 * through uhid where the machine allows it. Owner holds the source and pumps the main-thread
 * queue, without which the source's queued work would not run. The end-to-end test follows one
 * player from its appearance through a button press to its removal, and skips itself when
 * /dev/uhid is absent or refuses a device.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "controllers/cdj/CdjHidSource.h"
#include "platform/hid/HidapiSystem.h"
#include "support/CapturedLog.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

struct Owner {
  test::CapturedLog log;
  platform::MainThreadQueue loop;
  platform::HidapiSystem hid;
  std::vector<CdjHidEvent> sunk;
  // Declared last so that it is destroyed first: the source refers to hid and loop, and its sink
  // writes to sunk.
  CdjHidSource source{hid, loop};

  bool start() {
    return source.start([this](int32_t, CdjHidModel, const CdjHidEvent& e) { sunk.push_back(e); });
  }
  // Runs the loop until `done` or the time is up.
  template <typename Done>
  bool runUntil(Done done, std::chrono::milliseconds limit = 2000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      loop.runMainThreadTasks();
      std::this_thread::sleep_for(2ms);
    }
    // Asks once more, so a condition that became true during the final pass still counts.
    return done();
  }
};

TEST(CdjHidSourceHidapi, StartsAndStopsOnThisMachine) {
  Owner o;
  ASSERT_TRUE(o.start()) << o.source.lastError();
  // The condition is never true, so this simply runs the loop for the full 300 ms to give
  // enumeration time to happen.
  o.runUntil([] { return false; }, 300ms);
  // Nothing but a kernel-made player could be found here.
  if (!std::filesystem::exists("/dev/uhid")) {
    EXPECT_TRUE(o.source.players().empty());
  }
  o.source.stop();
  EXPECT_TRUE(o.source.players().empty());
}

// A CDJ-3000's identity and 64-byte vendor reports, made by the kernel's uhid.
class UhidPlayer {
 public:
  UhidPlayer() : fd_(::open("/dev/uhid", O_RDWR | O_CLOEXEC)) {
    if (fd_ < 0) return;
    const uint8_t descriptor[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95,
                                  0x40, 0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02, 0xC0};
    uhid_event event{};
    event.type = UHID_CREATE2;
    std::strcpy(reinterpret_cast<char*>(event.u.create2.name), "CDJ-3000");
    event.u.create2.rd_size = sizeof descriptor;
    event.u.create2.bus = 0x05;  // Bluetooth: hidapi needs no USB parent then
    event.u.create2.vendor = 0x2B73;
    event.u.create2.product = 0x0011;
    std::memcpy(event.u.create2.rd_data, descriptor, sizeof descriptor);
    // The device counts as created only if the kernel took the whole event; otherwise created()
    // stays false and the test skips.
    created_ = ::write(fd_, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
  }
  ~UhidPlayer() {
    if (fd_ < 0) return;
    destroy();
    ::close(fd_);
  }
  bool created() const { return created_; }
  // Sends one input report as if the device had produced it. The report has to fit input2.data, as
  // its size is not checked here.
  bool play(const std::vector<uint8_t>& report) {
    uhid_event event{};
    event.type = UHID_INPUT2;
    event.u.input2.size = static_cast<uint16_t>(report.size());
    std::memcpy(event.u.input2.data, report.data(), report.size());
    return ::write(fd_, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
  }
  void destroy() {
    uhid_event event{};
    event.type = UHID_DESTROY;
    // The result is ignored because the destructor calls this again after a test has already
    // removed the device.
    [[maybe_unused]] const ssize_t ignored = ::write(fd_, &event, sizeof event);
  }

 private:
  int fd_;
  bool created_ = false;
};

TEST(CdjHidSourceHidapi, AKernelMadePlayerEndToEnd) {
  if (!std::filesystem::exists("/dev/uhid")) {
    GTEST_SKIP() << "no /dev/uhid: hidapi backend tested on the virtual backend only";
  }
  Owner o;
  UhidPlayer player;
  if (!player.created()) GTEST_SKIP() << "/dev/uhid refused a device: " << std::strerror(errno);
  ASSERT_TRUE(o.start()) << o.source.lastError();
  ASSERT_TRUE(o.runUntil([&] { return o.source.players().size() == 1; }));
  EXPECT_EQ(o.source.players()[0].name, "CDJ-3000");
  std::vector<uint8_t> report(64, 0);
  report[1] = 0x20;
  ASSERT_TRUE(player.play(report));
  // The first report primes the session with the button up. The second sets bit 7 of byte 2, and
  // that rising edge becomes CDJ_PLAY_PAUSE, the third event to arrive.
  report[2] = 0x80;
  ASSERT_TRUE(player.play(report));
  ASSERT_TRUE(o.runUntil([&] { return o.sunk.size() >= 3; }));
  EXPECT_EQ(o.sunk[2].kind, CDJ_PLAY_PAUSE);
  // Removes the device while the source is still running, so that its departure has to be noticed
  // by the source itself.
  player.destroy();
  EXPECT_TRUE(o.runUntil([&] { return o.source.players().empty(); }));
}

}  // namespace
}  // namespace zel
