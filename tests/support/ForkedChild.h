#pragma once

// Runs a piece of a test in a forked child, so it may switch to another user,
// lower a resource limit or mount a file system of its own without touching
// the test process. The child reports one text back through a pipe.

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace zel::test {

// The text `body` returns in the child, or a sentence saying how the child died.
inline std::string runInChild(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "no pipe for the child";
  const pid_t pid = fork();
  if (pid < 0) return "could not fork";
  if (pid == 0) {
    close(pipeFds[0]);
    const std::string text = body();
    for (size_t done = 0; done < text.size();) {
      const ssize_t wrote = write(pipeFds[1], text.data() + done, text.size() - done);
      if (wrote <= 0) break;
      done += static_cast<size_t>(wrote);
    }
    _exit(0);  // no test-framework exit handlers in the child
  }
  close(pipeFds[1]);
  std::string text;
  char piece[512];
  for (;;) {
    const ssize_t got = read(pipeFds[0], piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(piece, static_cast<size_t>(got));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the child died with status " + std::to_string(status);
  }
  return text;
}

// Child only. Makes a root process the unprivileged user "nobody"; a process
// that is not root already is one. Empty on success, else why not.
inline std::string becomeOtherUser() {
  if (geteuid() != 0) return {};
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return "there is no user \"nobody\" to run as";
  if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
    return std::string("could not switch to the user \"nobody\": ") + std::strerror(errno);
  }
  return {};
}

// Child only. A mount namespace of its own (inside a user namespace when not
// root), so mounts vanish with the child. Empty on success, else why not.
inline std::string enterPrivateMounts() {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string("no user namespace: ") + std::strerror(errno);
    }
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  } else if (unshare(CLONE_NEWNS) != 0) {
    return std::string("no mount namespace: ") + std::strerror(errno);
  }
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("could not make the mounts private: ") + std::strerror(errno);
  }
  return {};
}

// Child only, after enterPrivateMounts: a small tmpfs on `folder`.
inline std::string mountSmallTmpfs(const std::string& folder, const char* size) {
  const std::string options = std::string("size=") + size + ",mode=0700";
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return std::string("could not mount a tmpfs: ") + std::strerror(errno);
  }
  return {};
}

}  // namespace zel::test
