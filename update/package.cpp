// Package files and the signature check over them.

#include "update/package.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "update/internal.hpp"

namespace ashvelins::update {
namespace {

namespace fs = std::filesystem;
using detail::file_system_error;

// Streams the file through unkeyed 64-byte BLAKE2b in 1 MiB pieces, using pread from offset 0. The
// hash therefore covers the whole file whatever the descriptor's position, and the file never has
// to fit in memory.
std::expected<std::array<std::uint8_t, 64>, UpdateError> blake2b_512_of(int fd) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 64);
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  for (off_t offset = 0;;) {
    const ssize_t length = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (length < 0) {
      // An interrupted read is retried at the same offset.
      if (errno == EINTR) continue;
      return std::unexpected(file_system_error("cannot read the package", errno));
    }
    if (length == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(length));
    offset += length;
  }
  std::array<std::uint8_t, 64> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

// The legacy form signs the file itself: map it rather than read it into memory.
std::expected<void, UpdateError> verify_whole_file(int fd, const PublicKey& key,
                                                   const Signature& signature) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    return std::unexpected(file_system_error("cannot read the package", errno));
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  // A zero-length mmap fails, so an empty file is verified against an empty message instead.
  if (size == 0) return verify_signature(key, signature, {});
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) {
    return std::unexpected(file_system_error("cannot read the package", errno));
  }
  // The mapping is removed whichever way the check went, and the result is returned afterwards.
  auto result =
      verify_signature(key, signature, std::span(static_cast<const std::uint8_t*>(mapped), size));
  ::munmap(mapped, size);
  return result;
}

// Followed by the six characters mkostemp fills in, which is the exact name length
// remove_named_downloads looks for.
constexpr std::string_view download_name_prefix = ".update-download-";

// Clears what the named fallback in create_in left behind. Every error is ignored, and only
// regular files with exactly six characters after the prefix are removed.
void remove_named_downloads(const fs::path& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().native();
    if (name.starts_with(download_name_prefix) && name.size() == download_name_prefix.size() + 6 &&
        entry.is_regular_file(error)) {
      fs::remove(entry.path(), error);
    }
  }
}

}  // namespace

std::expected<DownloadedPackage, UpdateError> DownloadedPackage::create_in(const fs::path& folder) {
  remove_named_downloads(folder);
#if defined(O_TMPFILE)
  // A file that never has a name: no crash can leave it behind.
  if (const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0) {
    return DownloadedPackage(fd);
  }
#endif
  // Where the file system cannot, a name that lives only until the next line; a crash just
  // then leaves it to the next download.
  std::string name = (folder / download_name_prefix).native() + "XXXXXX";
  // mkostemp replaces the six X characters in `name` in place, so the unlink below removes the
  // very file it made. The open descriptor keeps the data until it is closed.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(
        file_system_error("cannot create the download file in " + folder.native(), errno));
  }
  ::unlink(name.c_str());
  return DownloadedPackage(fd);
}

std::expected<DownloadedPackage, UpdateError> DownloadedPackage::open(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(file_system_error("cannot open " + file.native(), errno));
  return DownloadedPackage(fd);
}

DownloadedPackage::DownloadedPackage(DownloadedPackage&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

// Closes what this object held before taking over the other's descriptor. The self check keeps it
// from closing its own descriptor.
DownloadedPackage& DownloadedPackage::operator=(DownloadedPackage&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// A moved-from object holds -1 and closes nothing.
DownloadedPackage::~DownloadedPackage() {
  if (fd_ >= 0) ::close(fd_);
}

// `package` is moved only on success, so after any failure the caller's object still owns its
// descriptor.
std::expected<VerifiedPackage, UpdateError> verify_package(DownloadedPackage&& package,
                                                           const PublicKey& key,
                                                           std::string_view signature_text,
                                                           std::string_view version,
                                                           bool require_signed_version) {
  detail::initialize_sodium();
  const auto signature = parse_signature(signature_text);
  if (!signature) return std::unexpected(signature.error());
  // The key id is compared before any hashing, so a package signed by another key is refused
  // without reading the file.
  if (signature->key_id != key.key_id) {
    return std::unexpected(UpdateError{UpdateError::Kind::SignatureKeyMismatch});
  }
  // The signed message is the file's BLAKE2b-512 hash for "ED" and the file itself for "Ed".
  if (signature->prehashed) {
    const auto hash = blake2b_512_of(package.fd());
    if (!hash) return std::unexpected(hash.error());
    if (auto verified = verify_signature(key, *signature, *hash); !verified) {
      return std::unexpected(verified.error());
    }
  } else if (auto verified = verify_whole_file(package.fd(), key, *signature); !verified) {
    return std::unexpected(verified.error());
  }
  // The version is read from the comment only after the global signature has verified that
  // comment.
  if (auto named = check_signed_version(*signature, version, require_signed_version); !named) {
    return std::unexpected(named.error());
  }
  return VerifiedPackage(std::move(package));
}

}  // namespace ashvelins::update
