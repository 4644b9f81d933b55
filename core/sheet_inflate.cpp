// Deflated package entries expanded through ISA-L instead of libzip's zlib: expanding is a
// third of reading a large workbook, and ISA-L does it in about a third of the time.

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <limits>
#include <new>

#include "core/sheet_internal.hpp"

namespace ashvelins::sheet {
namespace {

// Deflated bytes read from the package at a time.
constexpr std::size_t input_piece_size = 65'536;

inflate_state& state_in(SecretBytes& storage) {
  return *std::launder(reinterpret_cast<inflate_state*>(storage.data()));
}

}  // namespace

std::unique_ptr<EntryInflater> EntryInflater::open(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return nullptr;
  constexpr zip_uint64_t needed =
      ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  if ((stat.valid & needed) != needed || stat.comp_method != ZIP_CM_DEFLATE ||
      stat.encryption_method != ZIP_EM_NONE || stat.size == 0) {
    return nullptr;
  }
  ZipFile raw(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED));
  if (!raw) return nullptr;  // libzip tells why
  return std::unique_ptr<EntryInflater>(new EntryInflater(std::move(raw), stat.size, stat.crc));
}

EntryInflater::EntryInflater(ZipFile raw, std::uint64_t size, std::uint32_t crc)
    : raw_(std::move(raw)), state_(sizeof(inflate_state)), size_(size), crc_(crc) {
  // The state's buffers are filled by isal_inflate_init and the stream alone.
  inflate_state& state = *new (state_.data()) inflate_state;
  isal_inflate_init(&state);
  state.crc_flag = ISAL_GZIP_NO_HDR;  // a raw stream, with the CRC-32 of what it expands to
  input_.resize(input_piece_size);
}

std::expected<std::size_t, std::string> EntryInflater::read(std::span<std::uint8_t> into) {
  // The bytes expanded before a failure come first, and the failure with the next call, as
  // libzip answers a wrong CRC-32 after the whole entry.
  std::size_t count = 0;
  if (!failure_) count = expand(into);
  if (count > 0 || !failure_) return count;
  return std::unexpected(*failure_);
}

std::size_t EntryInflater::expand(std::span<std::uint8_t> into) {
  inflate_state& state = state_in(state_);
  std::size_t count = 0;
  const auto fail = [&](const char* what) {
    failure_ = what;
    return count;
  };
  while (state.block_state != ISAL_BLOCK_FINISH && count < into.size()) {
    if (state.avail_in == 0 && !input_ended_) {
      const zip_int64_t got = zip_fread(raw_.get(), input_.data(), input_.size());
      if (got < 0) return fail(zip_file_strerror(raw_.get()));
      input_ended_ = got == 0;
      state.next_in = input_.data();
      state.avail_in = static_cast<std::uint32_t>(got);
    }
    const std::size_t room =
        std::min<std::size_t>(into.size() - count, std::numeric_limits<std::uint32_t>::max());
    state.next_out = into.data() + count;
    state.avail_out = static_cast<std::uint32_t>(room);
    const std::uint32_t input_before = state.avail_in;
    if (isal_inflate(&state) != ISAL_DECOMP_OK) return fail("data error");
    const std::size_t made = room - state.avail_out;
    count += made;
    expanded_ += made;
    if (expanded_ > size_) return fail("longer than stated");
    if (state.block_state == ISAL_BLOCK_FINISH) {
      if (expanded_ != size_) return fail("shorter than stated");
      if (state.crc != crc_) return fail("CRC error");
    } else if (made == 0 && state.avail_in == input_before && (input_ended_ || input_before != 0)) {
      // Nothing expanded and nothing taken: the stream ends early, or stalls on its bytes.
      return fail(input_ended_ ? "unexpected end of data" : "data error");
    }
  }
  return count;
}

}  // namespace ashvelins::sheet
