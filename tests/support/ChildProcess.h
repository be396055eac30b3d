#pragma once

// Runs another program as a real peer (python3's json module, a WebSocket
// client): its standard input given, its standard output captured. No shell.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace zel::test {

struct ProcessResult {
  int exitCode = -1;  // -1 when it could not run or was killed
  std::string output;
};

inline ProcessResult runProcess(std::vector<std::string> args, const std::string& input = {}) {
  ProcessResult result;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return result;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const bool spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]), close(out[1]);
  if (spawned) {
    for (size_t sent = 0; sent < input.size();) {
      const ssize_t n = write(in[1], input.data() + sent, input.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
  close(in[1]);
  char buffer[4096];
  for (ssize_t n; spawned && (n = read(out[0], buffer, sizeof(buffer))) > 0;) {
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  if (spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

// A peer left running while the test talks to it (oscdump listening for
// datagrams): its standard output is read as it comes; the destructor ends
// it by its process id and waits for it.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(std::vector<std::string> args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    output_ = out[0];
  }
  ~BackgroundProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
  }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool running() const { return pid_ > 0; }
  // Everything printed so far.
  const std::string& output() {
    char buffer[4096];
    for (ssize_t n; output_ >= 0 && (n = read(output_, buffer, sizeof buffer)) > 0;) {
      text_.append(buffer, static_cast<size_t>(n));
    }
    return text_;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string text_;
};

// Debian's own python3, which has the python3-* packages the tests use.
inline const char* systemPython() {
  return "/usr/bin/python3";
}

// Parses text with python's json module (strict UTF-8) and prints the given
// expression of the parsed value m; the exit code is not 0 when it does not parse.
inline ProcessResult pythonJson(const std::string& text, const std::string& expression) {
  const std::string script =
      "import json,sys\n"
      "m=json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
      "sys.stdout.write(str((" +
      expression + ")))\n";
  return runProcess({systemPython(), "-c", script}, text);
}

}  // namespace zel::test
