#pragma once

// The self-update component: looks for a newer release on an HTTPS update server, downloads
// its package, checks its minisign signature, installs it in place of the running
// installation and starts the new program. It knows nothing of the application that uses it.
//
// In the order a caller uses it:
//   CheckerBuilder   the settings (endpoint, public key, current version, installation,
//                    request time-out and headers); build() checks them
//   Checker::check   fetches the manifest (manifest.hpp): an Update, or none
//   Update           the release found, with the settings it was found with (copyable)
//     download       streams the package to an unnamed file beside the installation
//     verify         checks the signature and the signed version
//     install        extracts and swaps in the new installation (package.hpp)
//   restart          replaces the running process with the new program
//
// Every call blocks; none keeps state between calls, so separate calls may run on separate
// threads. The transfer trusts the system's certificate store only, speaks HTTPS only (also
// after redirects) and takes proxies from the environment.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "update/error.hpp"
#include "update/minisign.hpp"
#include "update/package.hpp"

namespace ashvelins::update {

struct Settings {
  std::string endpoint;  // https:// address of the manifest
  PublicKey public_key;
  bool require_signed_version = true;
  std::string current_version;
  std::string target;  // the manifest's platform key, e.g. "linux-x86_64"
  std::filesystem::path installation;
  std::chrono::seconds timeout{30};
  std::vector<std::pair<std::string, std::string>> headers;
};

// Called once per piece of the package written to disk, on the downloading thread:
// the piece's length, and the length the server announced (absent when it announced none).
using ChunkCallback =
    std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;

class Update {
 public:
  Update(std::shared_ptr<const Settings> settings, std::string version,
         std::optional<std::string> notes, std::optional<std::string> pub_date, std::string url,
         std::string signature);

  [[nodiscard]] const std::string& version() const noexcept { return version_; }
  // The manifest's notes exactly as written (white space included); absent when missing or
  // null.
  [[nodiscard]] const std::optional<std::string>& notes() const noexcept { return notes_; }
  [[nodiscard]] const std::optional<std::string>& pub_date() const noexcept { return pub_date_; }
  [[nodiscard]] const std::string& url() const noexcept { return url_; }
  // The base64 .minisig text from the manifest.
  [[nodiscard]] const std::string& signature() const noexcept { return signature_; }
  [[nodiscard]] const Settings& settings() const noexcept { return *settings_; }

  // Streams the package into an unnamed file beside the installation, never holding it in
  // memory, with the same headers and time-out as the check. The time-out bounds connecting
  // and any stretch below 1024 bytes a second, and once it has passed the download must have
  // kept that rate on average; it does not cut off a large package that keeps it. Fails with
  // Network (also too slow), DownloadStatus, DownloadIncomplete (cut off before the announced
  // length), DownloadOversized, PackageTooLarge (above max_package_size, announced or sent)
  // or Io (also: the announced length does not fit on the disk). A body without an
  // announced length is accepted as it comes up to the bound; the signature check decides
  // about it.
  [[nodiscard]] std::expected<DownloadedPackage, UpdateError> download(
      const ChunkCallback& on_chunk) const;

  // verify_package with the configured key, this update's signature and version.
  [[nodiscard]] std::expected<VerifiedPackage, UpdateError> verify(
      DownloadedPackage&& package) const;

  // install_package into the configured installation; `program` is relative to it.
  [[nodiscard]] std::expected<void, UpdateError> install(
      VerifiedPackage&& package, const std::filesystem::path& program) const;

 private:
  std::shared_ptr<const Settings> settings_;
  std::string version_;
  std::optional<std::string> notes_;
  std::optional<std::string> pub_date_;
  std::string url_;
  std::string signature_;
};

// The configured update server, asked for a release newer than the running one.
class Checker {
 public:
  // 204 No Content or a manifest version not newer than the current one: none.
  // A newer version without an entry for this platform: NoPlatformEntry.
  // A status other than 200 or 204: ServerStatus (detail: the status code).
  // Also Network and ManifestInvalid.
  [[nodiscard]] std::expected<std::optional<Update>, UpdateError> check() const;

  [[nodiscard]] const Settings& settings() const noexcept { return *settings_; }

 private:
  friend class CheckerBuilder;
  explicit Checker(std::shared_ptr<const Settings> settings) : settings_(std::move(settings)) {}
  std::shared_ptr<const Settings> settings_;
};

class CheckerBuilder {
 public:
  // `endpoint`: the manifest's https:// address; `public_key`: the base64 text of the
  // minisign public-key file; `current_version`: the running version; `installation`: the
  // absolute path of the folder that an update replaces.
  CheckerBuilder(std::string endpoint, std::string public_key, std::string current_version,
                 std::filesystem::path installation);

  CheckerBuilder& require_signed_version(bool required);  // default true
  CheckerBuilder& timeout(std::chrono::seconds timeout);  // default 30 seconds
  CheckerBuilder& header(std::string name, std::string value);
  CheckerBuilder& target(std::string target);  // default: this platform's, e.g. "linux-x86_64"

  // Fails with InvalidEndpoint, InvalidPublicKey, InvalidVersion, InvalidHeader (a name that
  // is not an HTTP token, a value with control characters), InvalidInstallation (not
  // absolute) or InvalidTimeout (below one second).
  [[nodiscard]] std::expected<Checker, UpdateError> build() const;

 private:
  Settings settings_;
  std::string public_key_text_;
};

// Replaces the running process with `program` started with `arguments` (argv[0] is
// `program`), keeping the process id and environment. Callers lock their data first.
// Returns only when the program could not be started (RestartFailed).
[[nodiscard]] UpdateError restart(const std::filesystem::path& program,
                                  std::span<const std::string> arguments);

}  // namespace ashvelins::update
