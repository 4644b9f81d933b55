#pragma once

// Real processes and a real socket for the host's tests and benchmark: the built host started
// with pipes on its standard input, output and error, and a scripted application that listens
// on "av.sock" in a data directory of the test's own and answers each connection from a list.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "base/unique_fd.hpp"
#include "core/protocol.hpp"

extern char** environ;

namespace ashvelins::host::testing {

using namespace std::chrono_literals;

// A 4-byte native-order length, then the body.
inline std::string frame(std::string_view body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string bytes(sizeof length, '\0');
  std::memcpy(bytes.data(), &length, sizeof length);
  bytes.append(body);
  return bytes;
}

// What the scripted application does on one connection, after reading its envelope.
struct Scripted {
  enum class Kind : std::uint8_t { write, close, hang };
  Kind kind = Kind::close;
  std::string bytes;  // written as they are, length prefix included
  std::chrono::milliseconds delay{0};

  static Scripted reply(std::string_view body, std::chrono::milliseconds delay = 0ms) {
    return {Kind::write, frame(body), delay};
  }
  static Scripted raw(std::string bytes) { return {Kind::write, std::move(bytes), 0ms}; }
  static Scripted close_without_reply() { return {Kind::close, {}, 0ms}; }
  static Scripted never_reply() { return {Kind::hang, {}, 0ms}; }
};

// Listens on `socket_path` from construction to destruction. Connections beyond the script
// are closed without a reply.
class ScriptedApp {
 public:
  ScriptedApp(const std::filesystem::path& socket_path, std::vector<Scripted> script)
      : script_(script.begin(), script.end()) {
    listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto& path = socket_path.native();
    if (!listener_.valid() || path.size() >= sizeof address.sun_path) fatal("test socket");
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 64) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
      fatal("test socket: bind, listen or pipe failed");
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedApp() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  ScriptedApp(const ScriptedApp&) = delete;
  ScriptedApp& operator=(const ScriptedApp&) = delete;

  // The envelope of every connection so far, in order ("<unreadable>" when none came).
  [[nodiscard]] std::vector<std::string> envelopes() const {
    std::lock_guard lock(mutex_);
    return envelopes_;
  }

 private:
  // Waits until `fd` is readable; false once the application is stopped.
  bool wait_readable(int fd) const {
    pollfd entries[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(entries, 2, -1) < 0) {
      if (errno != EINTR) return false;
    }
    return entries[1].revents == 0;
  }

  // Sleeps `delay` unless stopped first; false when stopped.
  bool pause(std::chrono::milliseconds delay) const {
    pollfd entry{stop_[0], POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(delay.count())) == 0;
  }

  void serve() {
    for (;;) {
      if (!wait_readable(listener_.get())) return;
      UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.valid()) continue;
      protocol::FdStream stream(connection.get(), std::chrono::steady_clock::now() + 10s);
      const auto envelope =
          protocol::FrameReader(stream, protocol::MessageFrame::envelope_limit).read();
      Scripted action;
      {
        std::lock_guard lock(mutex_);
        envelopes_.push_back(envelope ? std::string(as_text(*envelope)) : "<unreadable>");
        if (!script_.empty()) {
          action = std::move(script_.front());
          script_.pop_front();
        }
      }
      if (action.kind == Scripted::Kind::hang) {
        (void)pause(-1ms);
        return;
      }
      if (action.kind == Scripted::Kind::write && pause(action.delay)) {
        protocol::FdStream reply(connection.get(), std::chrono::steady_clock::now() + 10s);
        (void)reply.write_all(as_bytes(action.bytes));  // the host may have gone: no matter
      }
    }
  }

  UniqueFd listener_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::deque<Scripted> script_;
  std::vector<std::string> envelopes_;
};

// The host program running with pipes on 0, 1 and 2, and optionally an inherited descriptor 5
// (as a browser might leave one open).
class HostProcess {
 public:
  HostProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::filesystem::path& data_dir, int inherited_fd = -1) {
    // A host that has ended must make the test's writes fail, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    int err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      fatal("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (inherited_fd >= 0) ::posix_spawn_file_actions_adddup2(&actions, inherited_fd, 5);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with("ASHVELINS_DATA_DIR=")) {
        environment.emplace_back(*entry);
      }
    }
    environment.push_back("ASHVELINS_DATA_DIR=" + data_dir.string());
    std::vector<std::string> argv_texts{program.string()};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());

    const auto pointers = [](std::vector<std::string>& texts) {
      std::vector<char*> result;
      for (auto& text : texts) result.push_back(text.data());
      result.push_back(nullptr);
      return result;
    };
    auto argv = pointers(argv_texts);
    auto envp = pointers(environment);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
      fatal("posix_spawn of the host failed");
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = UniqueFd(in[1]);
    output_ = UniqueFd(out[0]);
    errors_ = UniqueFd(err[0]);
  }
  ~HostProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  [[nodiscard]] bool write(std::string_view bytes) {
    protocol::FdStream stream(input_.get());
    return stream.write_all(as_bytes(bytes)).has_value();
  }
  [[nodiscard]] bool send(std::string_view body) { return write(frame(body)); }
  void close_input() { input_.reset(); }
  void close_output() { output_.reset(); }

  // The next reply's body; nothing when the output ended, broke off or stayed silent for
  // `timeout`. A frame over 1 MiB (which the host must never write) also gives nothing.
  [[nodiscard]] std::optional<std::string> read_reply(std::chrono::milliseconds timeout = 30s) {
    protocol::FdStream stream(output_.get(), std::chrono::steady_clock::now() + timeout);
    const auto body = protocol::FrameReader(stream, 1u << 20).read();
    if (!body) return std::nullopt;
    return std::string(as_text(*body));
  }

  // Waits for the end: the exit status, 128 + the signal's number, or -1 after `timeout`.
  [[nodiscard]] int wait(std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(5ms);
    }
  }

  // Everything on standard error so far; call after wait().
  [[nodiscard]] std::string error_output() const { return drain(errors_.get()); }
  // What is left on standard output; call after wait().
  [[nodiscard]] std::string remaining_output() const { return drain(output_.get()); }

 private:
  static std::string drain(int fd) {
    std::string text;
    char chunk[4096];
    pollfd entry{fd, POLLIN, 0};
    while (::poll(&entry, 1, 0) > 0) {
      const ssize_t count = ::read(fd, chunk, sizeof chunk);
      if (count <= 0) break;
      text.append(chunk, static_cast<std::size_t>(count));
    }
    return text;
  }

  pid_t pid_ = -1;
  UniqueFd input_;
  UniqueFd output_;
  UniqueFd errors_;
};

}  // namespace ashvelins::host::testing
