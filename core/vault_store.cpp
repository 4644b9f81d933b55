// The vault file on disk.
//
// What a crash leaves: save writes and flushes ".new" completely before anything else
// changes, gives the current file the name ".previous" as well (or copies it there) atomically
// and then renames ".new" over the vault file, so at every moment the vault file is wholly old or
// wholly new (or missing before the first save, with ".new" complete or damaged); unlock recovers
// from ".new" and then
// ".previous" whenever the vault file does not open. Restore and recovery write atomically.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/clock.hpp"
#include "core/fsutil.hpp"
#include "core/vault.hpp"
#include "core/vault_internal.hpp"
#include "core/whole_file.hpp"

namespace ashvelins::vault {
namespace {

namespace fs = std::filesystem;

using detail::Step;

bool file_exists(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

fs::path directory_of(const fs::path& path) {
  const fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// The test seam's verdict on the step about to run: 0, or the error number it fails with.
int step_failure(Step step) { return detail::step_hook != nullptr ? detail::step_hook(step) : 0; }

std::unexpected<VaultError> io_error(int code) {
  return std::unexpected(
      VaultError{.kind = VaultError::Kind::Io, .io = IoError{IoError::Kind::Os, code}});
}

std::expected<void, VaultError> io(std::expected<void, IoError> result) {
  if (!result)
    return std::unexpected(VaultError{.kind = VaultError::Kind::Io, .io = result.error()});
  return {};
}

// The whole file, nullopt when it does not exist; more than `limit` bytes is an error. The
// file holds no secret, but the buffer it is read into is used as it is: copying megabytes
// into another would cost more than wiping them.
std::expected<std::optional<SecretBuffer>, VaultError> read_whole(const fs::path& path,
                                                                  std::size_t limit) {
  auto contents = whole_file::read(path, limit);
  if (contents) return std::optional<SecretBuffer>(std::move(contents->bytes));
  if (contents.error().kind == whole_file::ReadError::Kind::TooLarge) {
    return std::unexpected(VaultError{VaultError::Kind::Invalid, "file is too large"});
  }
  if (contents.error().os_error == ENOENT) return std::optional<SecretBuffer>();
  return io_error(contents.error().os_error);
}

// read_vault_file, into the buffer the file was read into.
std::expected<std::optional<SecretBuffer>, VaultError> read_vault_buffer(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 &&
      static_cast<std::uint64_t>(status.st_size) > max_file_size) {
    return std::unexpected(VaultError{VaultError::Kind::Invalid, "file is too large"});
  }
  return read_whole(path, max_file_size);
}

// The key derived for the last file opened, with the salt and costs it was derived for.
struct DerivedKey {
  Bytes salt;
  KdfParams kdf;
  SecretBytes key;
};

// The key for `header`'s salt and costs: the one derived for the file opened before when they
// are the same, as they are for the vault file and its siblings until the password changes
// (each derivation costs a tenth of a second or more).
std::expected<const SecretBytes*, VaultError> key_for(const VaultHeader& header,
                                                      std::string_view password,
                                                      std::optional<DerivedKey>& last) {
  if (!last || last->salt != header.salt || last->kdf != header.kdf) {
    last.reset();
    auto key = derive_key(password, header.salt, header.kdf);
    if (!key) return std::unexpected(key.error());
    last = DerivedKey{header.salt, header.kdf, std::move(*key)};
  }
  return &last->key;
}

// UnlockedVault::open, but with the key of key_for.
std::expected<UnlockedVault, VaultError> open_reusing_key(ByteView file, std::string_view password,
                                                          std::optional<DerivedKey>& last) {
  const auto parsed = parse_file(file);
  if (!parsed) return std::unexpected(parsed.error());
  const auto key = key_for(parsed->header, password, last);
  if (!key) return std::unexpected(key.error());
  return detail::open_with_key(*parsed, **key);
}

// open_reusing_key for a file whose bytes are not needed afterwards: its payload is decoded and
// decrypted inside its own buffer, which wipes itself. The key is derived while the payload is
// decoded; a payload that does not decode is still reported first.
std::expected<UnlockedVault, VaultError> open_in_place_reusing_key(
    SecretBuffer& file, std::string_view password, std::optional<DerivedKey>& last) {
  std::optional<std::expected<const SecretBytes*, VaultError>> key;
  const auto parsed = detail::parse_file_in_place(
      file, [&](const VaultHeader& header) { key = key_for(header, password, last); });
  if (!parsed) return open_reusing_key(file, password, last);
  if (!*parsed) return std::unexpected(parsed->error());
  if (!key) key = key_for((*parsed)->file.header, password, last);
  if (!*key) return std::unexpected(key->error());
  return detail::open_in_place_with_key(**parsed, ***key);
}

// The first name of the form prefix + stamp [+ "-" + n] for which no file with any of the
// suffixes exists, so that a copy never replaces an earlier one.
std::expected<fs::path, VaultError> first_free_base(
    const fs::path& directory, std::string_view prefix,
    std::initializer_list<std::string_view> suffixes) {
  const std::string stamp = clock::format_stamp(clock::now_unix());
  for (std::uint64_t n = 0; n <= std::numeric_limits<std::uint32_t>::max(); ++n) {
    std::string base(prefix);
    base += stamp;
    if (n > 0) {
      base += '-';
      base += std::to_string(n);
    }
    const auto taken = [&](std::string_view suffix) {
      return file_exists(directory / (base + std::string(suffix)));
    };
    if (std::none_of(suffixes.begin(), suffixes.end(), taken)) return directory / base;
  }
  return io_error(EEXIST);
}

}  // namespace

fs::path sibling_path(const fs::path& path, std::string_view suffix) {
  if (!path.has_filename()) return path / suffix;
  fs::path result = path;
  result.replace_filename(path.filename().native() + std::string(suffix));
  return result;
}

std::expected<std::optional<Bytes>, VaultError> read_vault_file(const fs::path& path) {
  auto buffer = read_vault_buffer(path);
  if (!buffer) return std::unexpected(buffer.error());
  if (!*buffer) return std::optional<Bytes>();
  return std::optional<Bytes>(std::in_place, (*buffer)->begin(), (*buffer)->end());
}

namespace {

// A sibling counts only when it holds a vault: a save killed before its ".new" was written
// leaves an empty or cut file there, which is no vault. One that cannot be read counts, so
// that nothing is ever written over it.
bool sibling_holds_vault(const fs::path& sibling) {
  const auto bytes = read_vault_buffer(sibling);
  return !bytes || (*bytes && looks_like_vault(**bytes));
}

// Keeps the vault file as ".previous": the vault file is only ever replaced by a rename, never
// written in place, so the file itself can take the second name (a link made under a fresh
// temporary name, then renamed over ".previous") instead of being read and written again. A
// file that is not plainly the user's own private file alone (another name, another mode or
// owner) or a file system without links gets a copy, as a fresh 0600 file.
std::expected<void, VaultError> keep_previous(const fs::path& vault, const fs::path& previous) {
  struct stat status {};
  if (::lstat(vault.c_str(), &status) != 0) return io_error(errno);
  if (S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_uid == ::geteuid() &&
      (status.st_mode & 07777) == 0600) {
    const fs::path temp = directory_of(previous) / fsutil::temp_name(previous.filename());
    if (::link(vault.c_str(), temp.c_str()) == 0) {
      auto renamed = io(fsutil::rename_file(temp, previous));
      if (!renamed) {
        ::unlink(temp.c_str());
        return renamed;
      }
      fsutil::sync_dir(directory_of(previous));
      return {};
    }
  }
  const auto current = read_whole(vault, std::numeric_limits<std::size_t>::max());
  if (!current) return std::unexpected(current.error());
  if (!*current) return io_error(ENOENT);
  return io(fsutil::atomic_write(previous, **current));
}

}  // namespace

bool VaultStore::exists() const {
  return file_exists(path_) || sibling_holds_vault(sibling_path(path_, ".new")) ||
         sibling_holds_vault(sibling_path(path_, ".previous"));
}

bool VaultStore::is_own_file(const fs::path& path) const {
  const auto place = fsutil::resolve_entry(path);
  const auto vault = fsutil::resolve_entry(path_);
  if (!place || !vault || !place->shares_directory_with(*vault)) return false;
  const std::string name = place->name.native();
  const std::string vault_name = vault->name.native();
  const auto kept_copy = [&](std::string_view prefix) {
    return name.starts_with(prefix) && name.ends_with(".ashvelins");
  };
  return name == vault_name || name == vault_name + ".new" || name == vault_name + ".previous" ||
         name.starts_with("." + vault_name + ".") || kept_copy("vault.set-aside-") ||
         kept_copy("vault.before-restore-");
}

std::expected<void, VaultError> VaultStore::save(UnlockedVault& vault) const {
  const auto bytes = vault.file_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  const fs::path new_path = sibling_path(path_, ".new");

  if (const int failure = step_failure(Step::SaveCreateDirectory)) return io_error(failure);
  if (auto created = io(fsutil::create_private_directories(path_.parent_path())); !created) {
    return created;
  }

  if (const int failure = step_failure(Step::SaveWriteNew)) return io_error(failure);
  if (auto written = io(fsutil::write_and_sync(new_path, *bytes)); !written) return written;

  if (const int failure = step_failure(Step::SaveWritePrevious)) return io_error(failure);
  if (file_exists(path_)) {
    if (auto kept = keep_previous(path_, sibling_path(path_, ".previous")); !kept) return kept;
  }

  if (const int failure = step_failure(Step::SaveRename)) return io_error(failure);
  if (auto renamed = io(fsutil::rename_file(new_path, path_)); !renamed) return renamed;

  (void)step_failure(Step::SaveSyncDirectory);  // a failed flush is not reported
  fsutil::sync_dir(directory_of(path_));
  (void)step_failure(Step::SaveDone);
  return {};
}

std::expected<Unlocked, VaultError> VaultStore::unlock(std::string_view password) const {
  const fs::path new_path = sibling_path(path_, ".new");
  auto current = read_vault_buffer(path_);
  if (!current) return std::unexpected(current.error());

  VaultError main_error = VaultError{VaultError::Kind::NotFound};
  std::optional<DerivedKey> derived;
  if (*current) {
    auto opened = open_in_place_reusing_key(**current, password, derived);
    if (opened) {
      ::unlink(new_path.c_str());  // a save that never finished; the vault file is newer
      return Unlocked{std::move(*opened), std::nullopt};
    }
    const auto kind = opened.error().kind;
    if (kind == VaultError::Kind::WrongPassword || kind == VaultError::Kind::NewerVersion) {
      return std::unexpected(opened.error());
    }
    main_error = opened.error();
  }

  bool sibling_present = false;
  const std::pair<fs::path, RecoveredFrom> siblings[] = {
      {new_path, RecoveredFrom::New}, {sibling_path(path_, ".previous"), RecoveredFrom::Previous}};
  for (const auto& [sibling, from] : siblings) {
    const auto bytes = read_vault_buffer(sibling);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes || !looks_like_vault(**bytes)) continue;  // no vault, as if absent
    sibling_present = true;
    auto opened = open_reusing_key(**bytes, password, derived);
    if (!opened) continue;
    if (auto restored = io(fsutil::atomic_write(path_, **bytes)); !restored) {
      return std::unexpected(restored.error());
    }
    ::unlink(new_path.c_str());
    return Unlocked{std::move(*opened), from};
  }
  if (sibling_present && main_error.kind == VaultError::Kind::NotFound) {
    return std::unexpected(VaultError{VaultError::Kind::WrongPassword});
  }
  return std::unexpected(main_error);
}

std::expected<void, VaultError> VaultStore::write_backup(UnlockedVault& vault,
                                                         const fs::path& target) {
  const auto bytes = vault.file_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  if (auto written = io(fsutil::atomic_write(target, *bytes)); !written) return written;
  const auto read_back = read_whole(target, std::numeric_limits<std::size_t>::max());
  if (!read_back) return std::unexpected(read_back.error());
  if (!*read_back) return io_error(ENOENT);
  if (!looks_like_vault(**read_back)) return std::unexpected(VaultError{VaultError::Kind::Damaged});
  return {};
}

std::expected<Restored, VaultError> VaultStore::restore_backup(const fs::path& backup,
                                                               std::string_view password) const {
  const auto backup_bytes = read_vault_buffer(backup);
  if (!backup_bytes) return std::unexpected(backup_bytes.error());
  if (!*backup_bytes) return std::unexpected(VaultError{VaultError::Kind::NotFound});
  auto opened = UnlockedVault::open(**backup_bytes, password);
  if (!opened) return std::unexpected(opened.error());
  const auto current = read_vault_buffer(path_);
  if (!current) return std::unexpected(current.error());

  std::optional<fs::path> before_restore;
  if (*current) {
    if (const int failure = step_failure(Step::RestoreWriteBeforeRestore)) return io_error(failure);
    const auto base = first_free_base(path_.parent_path(), "vault.before-restore-", {".ashvelins"});
    if (!base) return std::unexpected(base.error());
    const fs::path copy = sibling_path(*base, ".ashvelins");
    if (auto kept = io(fsutil::atomic_write(copy, **current)); !kept) {
      return std::unexpected(kept.error());
    }
    before_restore = copy;
  }

  if (const int failure = step_failure(Step::RestoreWriteVault)) return io_error(failure);
  if (auto written = io(fsutil::atomic_write(path_, **backup_bytes)); !written) {
    return std::unexpected(written.error());
  }
  (void)step_failure(Step::RestoreRemoveNew);
  ::unlink(sibling_path(path_, ".new").c_str());
  (void)step_failure(Step::RestoreDone);
  return Restored{std::move(*opened), std::move(before_restore)};
}

std::expected<std::optional<fs::path>, VaultError> VaultStore::set_aside() const {
  const fs::path directory = path_.parent_path();
  const auto base = first_free_base(directory, "vault.set-aside-",
                                    {".ashvelins", ".previous.ashvelins", ".new.ashvelins"});
  if (!base) return std::unexpected(base.error());

  std::optional<fs::path> first_moved;
  const std::pair<fs::path, std::string_view> moves[] = {
      {path_, ".ashvelins"},
      {sibling_path(path_, ".previous"), ".previous.ashvelins"},
      {sibling_path(path_, ".new"), ".new.ashvelins"}};
  for (const auto& [source, suffix] : moves) {
    if (!file_exists(source)) continue;
    const fs::path target = sibling_path(*base, suffix);
    if (auto renamed = io(fsutil::rename_file(source, target)); !renamed) {
      return std::unexpected(renamed.error());
    }
    if (!first_moved) first_moved = target;
  }
  fsutil::sync_dir(directory_of(path_));
  return first_moved;
}

}  // namespace ashvelins::vault
