#pragma once

// What the component's sources share and callers never see: the HTTPS transport and the
// operating-system differences.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/error.hpp"

namespace ashvelins::update::detail {

// libsodium must be initialised once before its first use; safe to call from any thread.
void initialize_sodium();

// ---- HTTPS (http.cpp) ----

// An absolute https:// address with a host, as libcurl reads it.
[[nodiscard]] bool is_https_url(const std::string& url);

// The slowest a download may go: below this many bytes a second for the whole time-out, or on
// average since it began once the time-out has passed, it ends as a failed transfer.
inline constexpr std::uint64_t minimum_download_rate = 1024;

struct RequestOptions {
  std::chrono::seconds timeout{30};
  std::vector<std::string> header_lines;  // "Name: value", checked when the updater is built
};

struct TextResponse {
  long status = 0;
  std::string body;
};

// One GET whose answer is kept in memory; a body past `max_size` bytes fails with
// ManifestInvalid. Any status is returned; transfer failures fail with Network.
[[nodiscard]] std::expected<TextResponse, UpdateError> fetch_text(const std::string& url,
                                                                  const RequestOptions& options,
                                                                  std::size_t max_size);

using ChunkCallback =
    std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;

// One GET streamed into `fd` (a status other than 200 fails with DownloadStatus and writes
// nothing); `on_chunk` runs once per piece written. A body past max_package_size (announced
// or sent) fails with PackageTooLarge, an announced length that the file system of `fd`
// cannot hold fails with Io, both before anything is written. Returns the number of bytes
// written.
[[nodiscard]] std::expected<std::uint64_t, UpdateError> download_to_file(
    int fd, const std::string& url, const RequestOptions& options, const ChunkCallback& on_chunk);

// ---- Operating system (platform.cpp) ----

// The manifest's name for the running platform, e.g. "linux-x86_64".
[[nodiscard]] std::string_view platform_target();

// The file name the system's libcurl is opened by (its ABI version, which the headers match).
[[nodiscard]] const char* curl_library_name();

// Swaps two directory entries in one atomic step. Returns 0 or the error number.
[[nodiscard]] int exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Flushes everything written under the folder open as `fd` to stable storage. Returns 0 or
// the error number.
[[nodiscard]] int sync_tree(int fd);

// Removes `path` and everything under it, never following a link. Folders are made writable
// first, so that a package's read-only folder cannot keep its owner from removing it.
// Returns 0 or the first error number met.
[[nodiscard]] int remove_tree(const std::filesystem::path& path);

// "<what>: <operating system text>" as an Io error.
[[nodiscard]] UpdateError file_system_error(std::string_view what, int error_number);

}  // namespace ashvelins::update::detail
