#pragma once

// What differs between the operating systems the product runs on, for every library. Each
// difference is one small function here; what only one library needs is in that library's own
// platform file (update/platform.cpp, native-host/platform.cpp, desktop/browser/*_linux.cpp).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace ashvelins::platform {

// The platform as the product names it to the user and in update requests: "linux" or
// "macos".
[[nodiscard]] std::string_view name();

// The running program's own executable file with every symbolic link resolved (the target of
// /proc/self/exe on Linux), or nothing when the system cannot tell (a file replaced or removed
// since the start).
[[nodiscard]] std::optional<std::filesystem::path> executable_path();

// The per-user folder for application data: "Library/Application Support" in the home on
// macOS; $XDG_DATA_HOME (when absolute) or ~/.local/share on Linux. nullopt without a home.
[[nodiscard]] std::optional<std::filesystem::path> user_data_dir();

// Fills `out` from the operating system's secure random source (getrandom on Linux, getentropy
// in pieces of 256 bytes on macOS). False when the source failed.
[[nodiscard]] bool secure_random(std::span<std::uint8_t> out) noexcept;

// Flushes an open file or directory to stable storage, retrying when interrupted: the
// F_FULLFSYNC file control on macOS (a plain fsync there stops at the drive's cache), fsync
// on Linux. False with errno set on failure.
[[nodiscard]] bool full_sync(int fd) noexcept;

// send() on a socket whose peer may have gone away: the failure comes back as EPIPE instead
// of a SIGPIPE that ends the whole process.
[[nodiscard]] ssize_t send_without_sigpipe(int fd, const void* data, std::size_t size) noexcept;

// Asks the kernel to back the whole huge pages of a large buffer with huge pages, sparing a
// page fault per 4 KiB while the buffer is filled. Only a hint; a no-op where unsupported.
void advise_huge_pages(void* data, std::size_t size) noexcept;

// A file's modification time in whole seconds since 1970, as its status gives it.
[[nodiscard]] std::int64_t modification_seconds(const struct stat& status) noexcept;

// The user and process at the other end of a connected Unix-domain socket: SO_PEERCRED on
// Linux, getpeereid and LOCAL_PEERPID on macOS. The process id is 0 when the peer's process
// cannot be seen from here (another process namespace). Nothing when the system cannot tell.
struct PeerCredentials {
  uid_t uid = 0;
  pid_t pid = 0;
};
[[nodiscard]] std::optional<PeerCredentials> peer_credentials(int socket_fd) noexcept;

// What the user is told to check when an update could not be installed, a sentence ending
// before ", or download the new version": on macOS the Applications folder (an application
// run from its disk image cannot replace itself); on Linux, which has neither, the folder
// it was installed into, which the update replaces and so must be the user's to write.
[[nodiscard]] std::string_view update_location_advice();

// Leaves no core file when this process crashes, nor when a program it starts and that keeps
// the limit does: the core size limit (soft; the hard one stays for those programs to raise)
// becomes 0, on Linux and on macOS alike. False when the system refused.
[[nodiscard]] bool forbid_core_files() noexcept;

// Closes this process's memory to every other process of its user, a debugger included, and
// to any crash dump: on Linux it becomes non-dumpable (no core whatever the limit, no ptrace
// attach, and its /proc entries, "exe" included, owned by root); on macOS, PT_DENY_ATTACH. A
// process whose executable a peer must read from /proc cannot use it. False when the system
// refused.
[[nodiscard]] bool forbid_memory_inspection() noexcept;

}  // namespace ashvelins::platform
