#pragma once

// A downloaded update package on its way to becoming the installation.
//
// The package is a gzip-compressed tar archive of the installation folder's contents (the
// folder itself is not an entry; "./" prefixes are allowed). It lives in an unnamed file
// beside the installation (made without a name where the file system can, otherwise named
// and unlinked at once, and such names left by a crash are removed by the next download), so
// that an interrupted download leaves nothing behind and nothing else can change the bytes
// between the signature check and the extraction: both read the same open file.
//
// DownloadedPackage --verify_package--> VerifiedPackage --install_package--> installed
//
// Installing, and what a crash at any point leaves on disk:
//   1. the archive is extracted into a new staging folder ".<name>.update-staging-XXXXXX"
//      beside the installation; a crash leaves the old installation and that folder, which
//      the next installation removes first;
//   2. the staged files are flushed to stable storage, then the staging folder and the
//      installation swap places in one atomic rename: a crash leaves either the whole old or
//      the whole new installation under the installation's name;
//   3. the old installation, now under the staging name, is removed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "update/error.hpp"
#include "update/minisign.hpp"

namespace ashvelins::update {

class VerifiedPackage;

// The largest package accepted: one announced larger, or sent past it, is refused.
inline constexpr std::uint64_t max_package_size = std::uint64_t{512} << 20;  // 512 MiB

class DownloadedPackage {
 public:
  // An empty unnamed file in `folder` (the installation's parent), ready to be written; first
  // removes what a crash left of earlier ones.
  [[nodiscard]] static std::expected<DownloadedPackage, UpdateError> create_in(
      const std::filesystem::path& folder);
  // A package already on disk, opened for reading (its name is kept; nothing is removed).
  [[nodiscard]] static std::expected<DownloadedPackage, UpdateError> open(
      const std::filesystem::path& file);

  DownloadedPackage(DownloadedPackage&& other) noexcept;
  DownloadedPackage& operator=(DownloadedPackage&& other) noexcept;
  DownloadedPackage(const DownloadedPackage&) = delete;
  DownloadedPackage& operator=(const DownloadedPackage&) = delete;
  ~DownloadedPackage();

  [[nodiscard]] int fd() const noexcept { return fd_; }

 private:
  explicit DownloadedPackage(int fd) noexcept : fd_(fd) {}
  friend class VerifiedPackage;
  int fd_ = -1;
};

// A package whose signature verified; only verify_package makes one.
class VerifiedPackage {
 public:
  VerifiedPackage(VerifiedPackage&&) noexcept = default;
  VerifiedPackage& operator=(VerifiedPackage&&) noexcept = default;

 private:
  explicit VerifiedPackage(DownloadedPackage&& package) noexcept : package_(std::move(package)) {}
  friend std::expected<VerifiedPackage, UpdateError> verify_package(DownloadedPackage&&,
                                                                    const PublicKey&,
                                                                    std::string_view,
                                                                    std::string_view, bool);
  friend std::expected<void, UpdateError> install_package(VerifiedPackage&&,
                                                          const std::filesystem::path&,
                                                          const std::filesystem::path&);
  DownloadedPackage package_;
};

// Decodes `signature` (the manifest's base64 .minisig text), checks it against the package
// with `key`, then checks that the trusted comment names `version` (see minisign.hpp).
[[nodiscard]] std::expected<VerifiedPackage, UpdateError> verify_package(
    DownloadedPackage&& package, const PublicKey& key, std::string_view signature,
    std::string_view version, bool require_signed_version);

// Replaces the folder `installation` (absolute, existing) with the package's contents.
// `program` is the path, relative to the installation, of the program that will be started
// afterwards: a package without it as an executable regular file is refused before anything
// changes. Entries that would land outside the folder (absolute names, "..", links that lead
// out) and entries other than files, folders and links fail with ArchiveUnsafe or
// ArchiveInvalid, and the installation stays as it was. Set-user-id, set-group-id and sticky
// bits are dropped; owners are not restored.
[[nodiscard]] std::expected<void, UpdateError> install_package(
    VerifiedPackage&& package, const std::filesystem::path& installation,
    const std::filesystem::path& program);

}  // namespace ashvelins::update
