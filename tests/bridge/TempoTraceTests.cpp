/*
 * Checks the tempo trace, which prints one line of text per event to a file descriptor and limits
 * how many lines go out. The trace writes into a pipe that the test drains, and takes its time
 * from a clock that moves only when the test moves it. Whole lines can therefore be compared,
 * timestamp included, and the limit's window is crossed without waiting.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/TempoTrace.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// Reads what the trace wrote into a pipe, line by line.
class TracePipe {
 public:
  // O_NONBLOCK is what ends the read loop in lines(): this object keeps the write end open, so a
  // blocking read on the drained pipe would wait forever.
  TracePipe() { EXPECT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0); }
  ~TracePipe() { close(fds_[0]), close(fds_[1]); }
  int writeEnd() const { return fds_[1]; }
  // Drains the pipe, so each call returns just the lines written since the previous one.
  std::vector<std::string> lines() {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds_[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) out.push_back(line);
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
};

struct TraceClock {
  std::chrono::steady_clock::time_point now{std::chrono::seconds(50)};
  // The returned function points at this object, so the clock must outlive the trace, and later
  // changes to now reach it.
  platform::SteadyClock function() {
    return [this] { return now; };
  }
};

// Most values differ from the defaults and from each other, so a swapped or dropped field shows in
// the line. The owner, 9000000000, does not fit in 32 bits.
LinkTempoControl sampleStep() {
  LinkTempoControl control;
  control.kind = TEMPO_CONTROL_UPDATE;
  control.deck = 2;
  control.owner = 9'000'000'000ull;
  control.trackId = -7;
  control.loadGeneration = 4;
  control.sequence = 12;
  control.sample.position = -0.25;
  control.sample.rate = 1.0625;
  control.sample.tolerance = 0.000001;
  control.sample.mapping = 1;
  control.sample.reset = true;
  return control;
}

// Restores the variable when the test ends.
class TraceVariable {
 public:
  TraceVariable() {
    // Copied, because a later setenv may invalidate the pointer. An empty optional means the
    // variable was unset, which the destructor keeps apart from an empty value.
    if (const char* value = std::getenv(TempoTrace::kVariable)) saved_ = value;
  }
  ~TraceVariable() {
    if (saved_)
      setenv(TempoTrace::kVariable, saved_->c_str(), 1);
    else
      unsetenv(TempoTrace::kVariable);
  }

 private:
  std::optional<std::string> saved_;
};

TEST(TempoTrace, OnlyExactlyOneTurnsItOn) {
  TraceVariable restore;
  struct Case {
    const char* value;  // null: unset
    bool on;
  };
  const Case cases[] = {{"1", true}, {"11", false}, {"1 ", false},   {" 1", false},
                        {"", false}, {"0", false},  {nullptr, false}};
  for (const Case& c : cases) {
    if (c.value)
      setenv(TempoTrace::kVariable, c.value, 1);
    else
      unsetenv(TempoTrace::kVariable);
    EXPECT_EQ(TempoTrace::enabledByEnvironment(), c.on) << (c.value ? c.value : "unset");
  }
}

TEST(TempoTrace, WritesTheWholeLineAndLeavesErrnoAlone) {
  TracePipe pipe;
  TraceClock clock;
  TempoTrace trace(clock.function(), pipe.writeEnd());
  TempoAdmission admission;
  admission.code = kTempoEpochChanged;
  // Above the signed 32-bit range: printed as a signed int it would read -294967296.
  admission.epoch = 4'000'000'000u;
  admission.observedEpoch = 3;
  admission.duration = 16800;
  admission.masterFrame = -5'000'000'000ll;
  admission.snapshotAttempted = true;
  admission.frameClockRead = true;
  errno = ENOENT;
  trace.print("admission-refused", "epoch-changed", 0, sampleStep(), &admission);
  EXPECT_EQ(errno, ENOENT);
  // With no admission given, its fields print as zeros, and the default control shows its own
  // defaults, such as deck=-1 and rate=1.
  trace.print("begin-accepted", "admitted", 3, LinkTempoControl{}, nullptr);
  EXPECT_EQ(pipe.lines(),
            (std::vector<std::string>{
                "ZEL host tempo trace: event=admission-refused reason=epoch-changed "
                "now_ns=50000000000 context=0 owner=9000000000 phase=70 deck=2 track=-7 lg=4 "
                "seq=12 position=-0.25 rate=1.0625 tolerance=1e-06 mapping=1 reset=1 "
                "continuous=0 admission=1 epoch=4000000000 observed_epoch=3 "
                "master_frame=-5000000000 duration=16800 snapshot_attempted=1 "
                "snapshot_available=0 frame_clock_read=1 suppressed=0",
                "ZEL host tempo trace: event=begin-accepted reason=admitted now_ns=50000000000 "
                "context=3 owner=0 phase=71 deck=-1 track=0 lg=0 seq=0 position=0 rate=1 "
                "tolerance=1e-06 mapping=0 reset=0 continuous=0 admission=0 epoch=0 "
                "observed_epoch=0 master_frame=0 duration=0 snapshot_attempted=0 "
                "snapshot_available=0 frame_clock_read=0 suppressed=0"}));
}

TEST(TempoTrace, SixteenLinesAWindowAndTheNextLineCountsTheRest) {
  TracePipe pipe;
  TraceClock clock;
  TempoTrace trace(clock.function(), pipe.writeEnd());
  // Prints fall at 50.00 s, 50.05 s and so on up to 50.80 s. The first 16 are written and the 17th
  // is only counted. The clock then stands at 50.85 s, and the 200 ms below take it to 51.05 s,
  // where a new window opens: its first line reports suppressed=1 and the count starts again from
  // 0.
  for (int i = 0; i < 17; ++i) {
    trace.print("sample-accepted", "admitted", 0, sampleStep(), nullptr);
    clock.now += 50ms;  // all 17 within one second of the first
  }
  EXPECT_EQ(pipe.lines().size(), 16u);
  clock.now += 200ms;  // 1.05 s after the window's first line
  trace.print("end", "closing", 0, sampleStep(), nullptr);
  trace.print("end", "closing", 0, sampleStep(), nullptr);
  const auto lines = pipe.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" suppressed=1")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" suppressed=0")) << lines[1];
}

}  // namespace
}  // namespace zel
