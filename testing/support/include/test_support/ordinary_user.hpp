#pragma once

// Runs a piece of a test in a child process as an ordinary user under a chosen umask. Root may
// write where the mode forbids it, so a fault in the modes the program gives its own files
// shows only to an ordinary user; as root the child becomes "nobody" first.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

namespace ashvelins::testing {

// The user and group the child runs as: "nobody" under root, the caller itself otherwise.
struct OrdinaryUser {
  uid_t uid;
  gid_t gid;
};

inline OrdinaryUser ordinary_user() {
  if (::geteuid() != 0) return {::geteuid(), ::getegid()};
  return {65534, 65534};
}

// Gives `path` to the ordinary user, so that the child may work in it.
inline bool hand_over(const std::filesystem::path& path) {
  const OrdinaryUser user = ordinary_user();
  return ::chown(path.c_str(), user.uid, user.gid) == 0;
}

// Runs `work` in a child process as the ordinary user with the file-creation mask `mask` and
// returns the text it gives back: empty when it found nothing wrong, else what was wrong.
inline std::string run_as_ordinary_user(mode_t mask, const std::function<std::string()>& work) {
  int channel[2];
  if (::pipe(channel) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(channel[0]);
    const OrdinaryUser user = ordinary_user();
    std::string report;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)) {
      report = "could not become an ordinary user";
    } else if (::geteuid() == 0) {
      report = "still root";
    } else {
      ::umask(mask);
      report = work();
    }
    for (std::size_t at = 0; at < report.size();) {
      const ssize_t written = ::write(channel[1], report.data() + at, report.size() - at);
      if (written <= 0) break;
      at += static_cast<std::size_t>(written);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string report;
  char chunk[4096];
  for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    report.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    report += "the child ended abnormally (status " + std::to_string(status) + ")";
  }
  return report;
}

}  // namespace ashvelins::testing
