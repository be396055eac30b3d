#pragma once

// A JACK server with the dummy driver, started for one test and killed when
// the object dies. Each server gets a name unique to this process and
// instance, set as JACK_DEFAULT_SERVER, so tests running side by side never
// reach each other's server. The dummy driver runs its cycles in real time
// without a sound card.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace zel::test {

struct JackServerOptions {
  int sampleRate = 48000;
  int periodFrames = 256;
  int playbackPorts = 8;
  int capturePorts = 2;
  // Asks jackd for real-time scheduling (-R); whether it got it shows in the
  // scheduling policy of its threads.
  bool realtime = false;
};

class JackServer {
 public:
  explicit JackServer(const JackServerOptions& options = {}) {
    static std::atomic<int> counter{0};
    name_ = "zel-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    start(options);
  }

  ~JackServer() {
    // A killed server keeps its slot in JACK's server registry (eight slots
    // for the whole machine) until one of the same name starts: free it.
    if (killed_) start(options_);
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!waitFor(std::chrono::seconds(3))) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  // Kills the server without warning, as a crash would.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    running_ = false;
    killed_ = true;
  }

  // Starts the server again under the same name, as a user restarting it
  // after a crash would.
  void restart(const JackServerOptions& options) {
    kill();
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    start(options);
  }

  // Whether the server runs and accepts clients; else why not.
  bool running() const { return running_; }
  const std::string& failure() const { return failure_; }
  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }

 private:
  void start(const JackServerOptions& o) {
    options_ = o;
    killed_ = false;
    const std::vector<std::string> args = {"jackd", o.realtime ? "--realtime" : "--no-realtime",
                                           "-d",    "dummy",
                                           "-r",    std::to_string(o.sampleRate),
                                           "-p",    std::to_string(o.periodFrames),
                                           "-P",    std::to_string(o.playbackPorts),
                                           "-C",    std::to_string(o.capturePorts)};
    pid_ = fork();
    if (pid_ < 0) {
      failure_ = "fork failed";
      return;
    }
    if (pid_ == 0) runServer(args);
    running_ = waitUntilListening();
  }

  [[noreturn]] static void runServer(const std::vector<std::string>& args) {
    // Never outlive the test; SIGTERM lets jackd free its registry slot.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp("jackd", argv.data());
    _exit(127);
  }

  // jackd opens its socket once its driver runs.
  bool waitUntilListening() {
    const std::filesystem::path socket =
        "/dev/shm/jack_" + name_ + "_" + std::to_string(getuid()) + "_0";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        failure_ = WIFEXITED(status) && WEXITSTATUS(status) == 127
                       ? "jackd is not installed (Debian package jackd2)"
                       : "jackd exited at start (status " + std::to_string(status) + ")";
        return false;
      }
      std::error_code ignored;
      if (std::filesystem::exists(socket, ignored) && acceptsClients()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    failure_ = "jackd did not open its socket within 10 seconds";
    return false;
  }

  // The socket appears before the server takes clients; on a busy machine the
  // gap is long enough for a client to be refused. jack_lsp connects for real.
  bool acceptsClients() const {
    const std::string command = "jack_lsp -s '" + name_ + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  bool waitFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string name_;
  JackServerOptions options_;
  bool killed_ = false;
  pid_t pid_ = -1;
  bool running_ = false;
  std::string failure_;
};

#define ZEL_REQUIRE_JACK(server) \
  if (!(server).running())       \
  GTEST_SKIP() << "JACK test server could not start: " << (server).failure()

}  // namespace zel::test
