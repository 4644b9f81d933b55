// Compound files through libgsf, over bytes in memory.

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/ascii.hpp"
#include "core/library_messages_internal.hpp"
#include "core/offcrypto_internal.hpp"

namespace ashvelins::offcrypto {
namespace {

void start_libgsf() {
  static std::once_flag once;
  std::call_once(once, [] { gsf_init(); });
  library_messages::silence();
}

struct ObjectRelease {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <class T>
using GsfObject = std::unique_ptr<T, ObjectRelease>;

// The storage path split at "/", empty parts (the leading "/") left out.
std::vector<std::string> path_parts(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto part = path.substr(0, slash);
    if (!part.empty()) parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// The first child whose name equals `name` without regard to case, as the container format
// compares names. The names looked for are ASCII, so ASCII case folding is exact for them.
GsfObject<GsfInput> child_named(GsfInfile* storage, std::string_view name) {
  const int count = gsf_infile_num_children(storage);
  for (int i = 0; i < count; ++i) {
    const char* child = gsf_infile_name_by_index(storage, i);
    if (child != nullptr && ascii::equal_ignoring_case(child, name)) {
      return GsfObject<GsfInput>(gsf_infile_child_by_index(storage, i));
    }
  }
  return nullptr;
}

}  // namespace

struct CompoundFile::Handle {
  ByteView bytes;  // the compound file's, which libgsf reads in place
  GsfObject<GsfInfile> root;

  // The stream at `path`, or null when a part of the path is missing or is a storage.
  [[nodiscard]] GsfObject<GsfInput> find(std::string_view path) const {
    const auto parts = path_parts(path);
    if (parts.empty()) return nullptr;
    GsfObject<GsfInput> current;
    GsfInfile* storage = root.get();
    for (std::size_t i = 0; i < parts.size(); ++i) {
      GsfObject<GsfInput> child = child_named(storage, parts[i]);
      if (!child) return nullptr;
      current = std::move(child);
      if (i + 1 == parts.size()) break;
      if (!GSF_IS_INFILE(current.get())) return nullptr;
      storage = GSF_INFILE(current.get());
    }
    // A storage is not a stream.
    if (GSF_IS_INFILE(current.get()) && gsf_infile_num_children(GSF_INFILE(current.get())) >= 0) {
      return nullptr;
    }
    return current;
  }

  // The stream at `path` and its size, refused when missing or longer than `limit`.
  [[nodiscard]] std::expected<std::pair<GsfObject<GsfInput>, std::size_t>, OffcryptoError>
  find_within(std::string_view path, std::size_t limit) const {
    auto stream = find(path);
    if (!stream)
      return std::unexpected(OffcryptoError{OffcryptoError::Kind::Damaged, "missing stream"});
    const gsf_off_t size = gsf_input_size(stream.get());
    if (size < 0)
      return std::unexpected(OffcryptoError{OffcryptoError::Kind::Damaged, "unreadable stream"});
    if (static_cast<std::uint64_t>(size) > limit) {
      return std::unexpected(OffcryptoError{OffcryptoError::Kind::Damaged, "stream too large"});
    }
    return std::pair{std::move(stream), static_cast<std::size_t>(size)};
  }
};

std::optional<CompoundFile> CompoundFile::open(ByteView bytes) {
  start_libgsf();
  if (bytes.empty()) return std::nullopt;
  GsfObject<GsfInput> input(
      gsf_input_memory_new(bytes.data(), static_cast<gsf_off_t>(bytes.size()), FALSE));
  if (!input) return std::nullopt;
  GError* error = nullptr;
  GsfInfile* root = gsf_infile_msole_new(input.get(), &error);
  if (error != nullptr) g_error_free(error);
  if (root == nullptr) return std::nullopt;
  auto handle = std::make_shared<Handle>();
  handle->bytes = bytes;
  handle->root.reset(root);
  return CompoundFile(std::move(handle));
}

bool CompoundFile::has_stream(std::string_view path) const {
  return handle_->find(path) != nullptr;
}

std::expected<StreamBytes, OffcryptoError> StreamBytes::read(const CompoundFile& file,
                                                             std::string_view path,
                                                             std::size_t limit) {
  auto found = file.handle_->find_within(path, limit);
  if (!found) return std::unexpected(found.error());
  const auto& [stream, size] = *found;
  StreamBytes result;
  if (size == 0) return result;
  // Without a buffer of ours libgsf hands out its own data: a pointer into the file's bytes
  // when the stream's sectors are contiguous, else a buffer it assembled.
  const guint8* data = gsf_input_read(stream.get(), size, nullptr);
  if (data == nullptr) {
    return std::unexpected(OffcryptoError{OffcryptoError::Kind::Damaged, "unreadable stream"});
  }
  const ByteView bytes = file.handle_->bytes;
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  if (address >= begin && address - begin <= bytes.size() &&
      size <= bytes.size() - (address - begin)) {
    result.in_place_ = ByteView(data, size);
    return result;
  }
  // libgsf's buffer is plain heap memory: the stream's text must not stay behind in it.
  result.copied_.assign(data, data + size);
  secure_zero(const_cast<guint8*>(data), size);
  return result;
}

std::expected<Bytes, OffcryptoError> read_stream(const CompoundFile& file, std::string_view path,
                                                 std::size_t limit) {
  const auto found = file.handle_->find_within(path, limit);
  if (!found) return std::unexpected(found.error());
  const auto& [stream, size] = *found;
  Bytes bytes(size);
  constexpr std::size_t piece = 65536;
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t count = std::min(piece, bytes.size() - done);
    if (gsf_input_read(stream.get(), count, bytes.data() + done) == nullptr) {
      return std::unexpected(OffcryptoError{OffcryptoError::Kind::Damaged, "unreadable stream"});
    }
    done += count;
  }
  return bytes;
}

}  // namespace ashvelins::offcrypto
