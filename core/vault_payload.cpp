// The decrypted payload's JSON: written by the library's secret JSON writer, read with its
// secret-safe JSON cursor. A general JSON library would copy every decrypted text into plain
// strings; here every text goes from the decrypted buffer straight into a wiping buffer, and
// the output is written into one.

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "core/json_cursor.hpp"
#include "core/json_writer.hpp"
#include "core/utf8.hpp"
#include "core/vault.hpp"
#include "core/vault_internal.hpp"

namespace ashvelins::vault::detail {
namespace {

using json_cursor::Token;

// ---- Writer ----

// Where the payload writer puts its bytes: the first pass only counts them, so that the
// padded buffer is allocated once at its final size; the second copies them into it.
class PayloadSink {
 public:
  explicit PayloadSink(char* out) : out_(out) {}
  [[nodiscard]] std::size_t size() const { return size_; }
  void append(std::string_view text) {
    if (out_ != nullptr && !text.empty()) std::memcpy(out_ + size_, text.data(), text.size());
    size_ += text.size();
  }

 private:
  char* out_;
  std::size_t size_ = 0;
};

// The members in the order of VaultData and VaultEntry, compact. False when a text is not
// valid UTF-8 (unless told that a first pass checked them).
bool emit(PayloadSink& sink, const VaultData& data, json_writer::Utf8 utf8) {
  json_writer::JsonWriter out(sink, utf8);
  const auto member = [&out](std::string_view name, const SecretString& value) {
    out.key(name);
    out.string(value.view());
  };
  out.begin_object();
  out.key("entries");
  out.begin_array();
  for (const VaultEntry& entry : data.entries) {
    out.begin_object();
    member("id", entry.id);
    member("title", entry.title);
    out.key("websites");
    out.begin_array();
    for (const SecretString& site : entry.websites) out.string(site.view());
    out.end_array();
    member("username", entry.username);
    member("password", entry.password);
    member("notes", entry.notes);
    member("created", entry.created);
    member("modified", entry.modified);
    out.end_object();
  }
  out.end_array();
  member("saved", data.saved);
  out.end_object();
  return out.ok();
}

// ---- Reader ----

class PayloadReader {
 public:
  // Every object of the payload has a fixed set of members, so the reader refuses a name given
  // twice by the members it has read, sparing the cursor a list of names per object.
  explicit PayloadReader(std::string_view text)
      : text_(text),
        cursor_(text, json_cursor::Cursor::unlimited, json_cursor::Cursor::Names::may_repeat) {}

  std::optional<VaultData> read() {
    VaultData data;
    bool entries = false;
    bool saved = false;
    if (!take(Token::begin_object)) return std::nullopt;
    for (;;) {
      const auto token = cursor_.next();
      if (!token) return std::nullopt;
      if (*token == Token::end_object) break;
      if (cursor_.name() == "entries" && !entries) {
        entries = true;
        if (!entry_list(data)) return std::nullopt;
      } else if (cursor_.name() != "saved" || saved || !string(data.saved)) {
        return std::nullopt;
      } else {
        saved = true;
      }
    }
    if (!entries || !take(Token::end)) return std::nullopt;
    return data;
  }

 private:
  bool take(Token expected) {
    const auto token = cursor_.next();
    return token && *token == expected;
  }

  // A string decoded straight into `out`.
  bool string(SecretString& out) {
    const auto token = cursor_.next(&out);
    return token && *token == Token::string;
  }

  // "[" strings "]", each decoded into a new element of `list`.
  bool string_list(SecretList& list) {
    if (!take(Token::begin_array)) return false;
    for (;;) {
      list.emplace_back();
      const auto token = cursor_.next(&list.back());
      if (token && *token == Token::end_array) {
        list.pop_back();
        return true;
      }
      if (!token || *token != Token::string) return false;
    }
  }

  bool entry_list(VaultData& data) {
    if (!take(Token::begin_array)) return false;
    // Sized once: grown by doubling, ten thousand entries would be moved, wiped and freed
    // over and over, each time into fresh pages.
    data.entries.reserve(required_member_count());
    for (;;) {
      const auto token = cursor_.next();
      if (token && *token == Token::end_array) return true;
      if (!token || *token != Token::begin_object) return false;
      data.entries.emplace_back();
      if (!entry(data.entries.back())) return false;
    }
  }

  // The members after the entry's "{", up to and including its "}".
  bool entry(VaultEntry& entry) {
    static constexpr std::array<std::string_view, 8> names{
        "id", "title", "websites", "username", "password", "notes", "created", "modified"};
    std::uint32_t seen = 0;
    for (;;) {
      const auto token = cursor_.next();
      if (!token) return false;
      if (*token == Token::end_object) break;
      std::size_t index = 0;
      while (index < names.size() && names[index] != cursor_.name()) ++index;
      if (index == names.size() || (seen & 1u << index) != 0) return false;
      seen |= 1u << index;
      bool read = false;
      switch (index) {
        case 0:
          read = string(entry.id);
          break;
        case 1:
          read = string(entry.title);
          break;
        case 2:
          read = string_list(entry.websites);
          break;
        case 3:
          read = string(entry.username);
          break;
        case 4:
          read = string(entry.password);
          break;
        case 5:
          read = string(entry.notes);
          break;
        case 6:
          read = string(entry.created);
          break;
        default:
          read = string(entry.modified);
      }
      if (!read) return false;
    }
    constexpr std::uint32_t required = 1u << 0 | 1u << 1 | 1u << 6 | 1u << 7;
    return (seen & required) == required;
  }

  // How often the name of a member every entry must have occurs in the text: the number of
  // entries when the text is valid, and never more (inside a text a quotation mark is escaped).
  [[nodiscard]] std::size_t required_member_count() const {
    constexpr std::string_view name = R"("created":)";
    std::size_t count = 0;
    const char* at = text_.data();
    const char* const end = text_.data() + text_.size();
    // memmem skips ahead; the text's quotation marks would stop a search for the first byte.
    while (const void* found =
               ::memmem(at, static_cast<std::size_t>(end - at), name.data(), name.size())) {
      ++count;
      at = static_cast<const char*>(found) + name.size();
    }
    return count;
  }

  std::string_view text_;
  json_cursor::Cursor cursor_;
};

}  // namespace

std::optional<SecretBuffer> write_payload(const VaultData& data) {
  PayloadSink counter(nullptr);
  if (!emit(counter, data, json_writer::Utf8::check)) return std::nullopt;
  const std::size_t length = counter.size();
  const std::size_t blocks = std::max<std::size_t>(1, (length + padding_block - 1) / padding_block);
  const std::size_t padded = blocks * padding_block;

  // Written once, over what the JSON leaves, so nothing fills the megabytes first.
  SecretBuffer out;
  out.reserve(padded + tag_size);
  out.resize(padded);
  PayloadSink writer(reinterpret_cast<char*>(out.data()));
  (void)emit(writer, data, json_writer::Utf8::already_checked);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(length), out.end(), ' ');
  return out;
}

std::optional<VaultData> read_payload(std::string_view text) { return PayloadReader(text).read(); }

}  // namespace ashvelins::vault::detail
