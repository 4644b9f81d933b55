#pragma once

// The application's side of the native-messaging host's socket "av.sock": the listener, which
// prepares the socket file and decides for every connection whether the peer is this
// application's own host running as the same user, and the connection task, which reads one
// envelope frame, has Core answer it (on the blocking pool when the answer may wait) and writes
// one reply frame.
//
// The socket is protected by the file system: the data directory is made 0700 before the
// socket is bound in it, so there is no moment at which another user can reach the socket,
// and the socket itself is then set to 0600.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/bytes.hpp"
#include "base/platform.hpp"
#include "base/secret.hpp"
#include "core/io_error.hpp"
#include "core/protocol.hpp"
#include "desktop/app/extension_requests.hpp"
#include "desktop/app/state_view.hpp"

namespace asio {
class io_context;
}

namespace ashvelins::desktop {
class Core;
}  // namespace ashvelins::desktop

namespace ashvelins::desktop::browser {

// Runs one job on a pool for blocking work; the application passes its run time's pool.
using BlockingExecutor = std::function<void(std::move_only_function<void()>)>;

// How long a connection may take to deliver its one frame, and to take its reply.
inline constexpr std::chrono::seconds frame_timeout{10};

// Where the native host must lie: native_host_path(), or another place in the tests.
using HostLocator = std::function<std::optional<std::filesystem::path>()>;

struct ServerOptions {
  std::filesystem::path socket_path;  // the application passes paths::ipc_socket_path()
  std::chrono::steady_clock::duration frame_timeout = browser::frame_timeout;
  HostLocator native_host = nullptr;  // nothing: native_host_path()
};

// What every connection task shares.
struct Services {
  std::shared_ptr<Core> core;
  StateNotifier notify;
  ClipboardFunction clipboard;
  BlockingExecutor blocking;
  std::chrono::steady_clock::duration frame_timeout = browser::frame_timeout;
};

// Prepares the socket file (directory 0700, an old file at the path removed, bound, 0600) and
// starts accepting on `context`, one task per connection. An error means no listener was
// started; the application drops it, and the host then reports the application as not
// running. Once started, the listener runs until `context` stops.
[[nodiscard]] std::expected<void, IoError> serve(asio::io_context& context, Services services,
                                                 const ServerOptions& options);

// ---- The one frame of a connection ----

// What a connection answers to its frame: an error reply at once, or an envelope for Core.
using FrameVerdict = std::variant<SecretString, protocol::Envelope>;

// An untrusted peer gets not_allowed without its frame being read further; an envelope that
// does not parse gets its refusal.
[[nodiscard]] FrameVerdict judge_frame(ByteView frame, bool trusted);

// ---- The peer (one platform function each) ----

using PeerCredentials = platform::PeerCredentials;

// The user and process at the other end of a connected Unix-domain socket.
[[nodiscard]] std::optional<PeerCredentials> peer_credentials(int socket_fd);

// The executable file of a running process, or nothing (no such process, a deleted file, a
// path that is not UTF-8).
[[nodiscard]] std::optional<std::string> peer_executable(pid_t pid);

// "ashvelins-native-host" beside this program's own executable, or nothing.
[[nodiscard]] std::optional<std::filesystem::path> native_host_path();

// The native host's file as the listener knows it: the host path resolved once, so that a
// connection resolves only its peer's executable. The resolution is used only while the host
// path still leads to the file at the resolved path; otherwise (the host missing at start,
// replaced, moved or re-linked since) the path is resolved again, and a peer is refused only
// on a fresh resolution. Not thread-safe: the listener owns it.
class NativeHostIdentity {
 public:
  explicit NativeHostIdentity(HostLocator locate = native_host_path);

  // True when `executable`, with its symbolic links resolved, is the host file now.
  [[nodiscard]] bool matches(const std::optional<std::string>& executable);

 private:
  struct Resolved {
    std::filesystem::path host_path;  // as located, unresolved
    std::string canonical;
  };
  [[nodiscard]] std::optional<Resolved> resolve() const;
  [[nodiscard]] bool still_current(const Resolved& resolved) const;

  HostLocator locate_;
  std::optional<Resolved> resolved_;
};

// Same user as `own_uid` and the native host beside the application.
[[nodiscard]] bool peer_is_trusted(int socket_fd, uid_t own_uid, NativeHostIdentity& host);

}  // namespace ashvelins::desktop::browser
