// The decrypted payload's JSON: written by the library's secret JSON writer, read with its
// secret-safe JSON cursor. A general JSON library would copy every decrypted text into plain
// strings; here every text goes from the decrypted buffer straight into a wiping buffer, and
// the output is written into one.

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "base/beside.hpp"
#include "core/json_cursor.hpp"
#include "core/json_writer.hpp"
#include "core/utf8.hpp"
#include "core/vault.hpp"
#include "core/vault_internal.hpp"

namespace ashvelins::vault::detail {
namespace {

using json_cursor::Token;

// A member every entry has, named once in each.
constexpr std::string_view required_member = R"("created":)";

// How often `name` occurs in `text`. memmem skips ahead; the text's quotation marks would stop
// a search for the first byte.
std::size_t occurrences(std::string_view text, std::string_view name) {
  std::size_t count = 0;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (const void* found =
             ::memmem(at, static_cast<std::size_t>(end - at), name.data(), name.size())) {
    ++count;
    at = static_cast<const char*>(found) + name.size();
  }
  return count;
}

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
    return occurrences(text_, required_member);
  }

  std::string_view text_;
  json_cursor::Cursor cursor_;
};

// ---- Reader of the writer's own layout ----

using EntryList = std::vector<VaultEntry, WipingAllocator<VaultEntry>>;

// Reads entries laid out exactly as `emit` writes them (compact, every member in its order, no
// \u escape) from `at` on, sizing each text once. It only ever says what the general reader
// would say of the same bytes, or that it cannot tell: any other layout is left to that reader.
class LayoutReader {
 public:
  LayoutReader(std::string_view text, std::size_t at) : text_(text), at_(at) {}

  [[nodiscard]] std::size_t at() const { return at_; }

  bool literal(std::string_view expected) {
    if (text_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }

  // Entries separated by commas up to exactly `end`.
  bool entries(std::size_t end, EntryList& out) {
    out.reserve(occurrences(text_.substr(at_, end - at_), required_member));
    for (;;) {
      out.emplace_back();
      if (!entry(out.back())) return false;
      if (at_ == end) return true;
      if (at_ > end || !literal(",")) return false;
    }
  }

  // A text with its quotation marks, decoded into `out`.
  bool string(SecretString& out) {
    const auto end = string_end();
    if (!end) return false;
    const std::string_view written = text_.substr(at_ + 1, end->at - at_ - 1);
    at_ = end->at + 1;
    if (!end->escaped) {
      if (!end->ascii && !utf8::is_valid(written)) return false;
      out.reserve(written.size());
      out.append(written);
      return true;
    }
    // An escape never decodes to more bytes than it is written with.
    out.reserve(written.size());
    std::size_t run = 0;
    for (std::size_t slash = 0; (slash = written.find('\\', run)) != std::string_view::npos;) {
      const std::string_view plain = written.substr(run, slash - run);
      if (!utf8::is_valid(plain)) return false;
      out.append(plain);
      const char decoded = unescaped(written[slash + 1]);
      if (decoded == 0) return false;  // \u, read by the general reader
      out.push_back(decoded);
      run = slash + 2;
    }
    const std::string_view plain = written.substr(run);
    if (!utf8::is_valid(plain)) return false;
    out.append(plain);
    return true;
  }

 private:
  struct StringEnd {
    std::size_t at;  // of the closing quotation mark
    bool escaped;
    bool ascii;
  };

  // Where the text that starts at at_ ends, without decoding it: the rules of the general
  // reader but for the check of UTF-8, which comes with the decoding.
  [[nodiscard]] std::optional<StringEnd> string_end() const {
    if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
    constexpr std::uint64_t highs = 0x8080808080808080;
    std::uint64_t high_bits = 0;
    StringEnd end{at_ + 1, false, true};
    for (;;) {
      while (end.at < text_.size() && text_.size() - end.at >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text_.data() + end.at, sizeof word);
        if (json_writer::detail::may_need_escape(word)) break;
        high_bits |= word;
        end.at += 8;
      }
      if (end.at >= text_.size()) return std::nullopt;
      const auto c = static_cast<unsigned char>(text_[end.at]);
      if (c == '"') break;
      if (c < 0x20) return std::nullopt;
      if (c == '\\') {
        end.escaped = true;
        end.at += 2;
        continue;
      }
      if (c >= 0x80) end.ascii = false;
      ++end.at;
    }
    if ((high_bits & highs) != 0) end.ascii = false;
    return end;
  }

  // The byte a one-letter escape stands for; 0 for any other.
  static char unescaped(char letter) {
    switch (letter) {
      case '"':
      case '\\':
      case '/':
        return letter;
      case 'b':
        return '\b';
      case 'f':
        return '\f';
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 't':
        return '\t';
      default:
        return 0;
    }
  }

  bool string_list(SecretList& list) {
    if (!literal("[")) return false;
    if (literal("]")) return true;
    // Counted first, so that the list is allocated once.
    std::size_t count = 1;
    for (std::size_t at = at_;;) {
      LayoutReader ahead(text_, at);
      const auto end = ahead.string_end();
      if (!end || end->at + 1 >= text_.size()) return false;
      if (text_[end->at + 1] == ']') break;
      if (text_[end->at + 1] != ',') return false;
      ++count;
      at = end->at + 2;
    }
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0 && !literal(",")) return false;
      if (!string(list.emplace_back())) return false;
    }
    return literal("]");
  }

  bool entry(VaultEntry& entry) {
    return literal(R"({"id":)") && string(entry.id) && literal(R"(,"title":)") &&
           string(entry.title) && literal(R"(,"websites":)") && string_list(entry.websites) &&
           literal(R"(,"username":)") && string(entry.username) && literal(R"(,"password":)") &&
           string(entry.password) && literal(R"(,"notes":)") && string(entry.notes) &&
           literal(R"(,"created":)") && string(entry.created) && literal(R"(,"modified":)") &&
           string(entry.modified) && literal("}");
  }

  std::string_view text_;
  std::size_t at_;
};

// Below this many bytes of entries a thread costs more than it saves.
constexpr std::size_t bytes_per_part = 512 * 1024;
constexpr std::size_t max_parts = 4;

// Where the entries between `start` and `end` can be cut into `parts` pieces of about the same
// size: at the comma between two entries. `},{"id":"` only occurs there in the writer's layout
// (inside a text a quotation mark is escaped); were it found anywhere else, the piece before it
// would not read to its end, and the general reader would judge the text.
std::vector<std::size_t> cuts(std::string_view text, std::size_t start, std::size_t end,
                              std::size_t parts) {
  constexpr std::string_view between = R"(},{"id":")";
  std::vector<std::size_t> at{start};
  for (std::size_t part = 1; part < parts; ++part) {
    const std::size_t from = std::max(at.back(), start + (end - start) / parts * part);
    const auto* found = static_cast<const char*>(
        ::memmem(text.data() + from, end - from, between.data(), between.size()));
    if (found == nullptr) break;
    at.push_back(static_cast<std::size_t>(found - text.data()) + 2);
  }
  at.push_back(end + 1);
  return at;
}

}  // namespace

std::optional<VaultData> read_payload_layout(std::string_view text, std::size_t parts) {
  constexpr std::string_view head = R"({"entries":[)";
  constexpr std::string_view tail = R"(],"saved":)";
  if (!text.starts_with(head)) return std::nullopt;
  // The end: the saved time, a "}" and the padding.
  const std::size_t last = text.find_last_not_of(" \t\n\r");
  if (last == std::string_view::npos || text[last] != '}') return std::nullopt;
  const std::size_t entries_end = text.rfind(tail, last);
  if (entries_end == std::string_view::npos || entries_end < head.size()) return std::nullopt;

  VaultData data;
  LayoutReader ending(text, entries_end);
  if (!ending.literal(tail) || !ending.string(data.saved) || !ending.literal("}") ||
      ending.at() != last + 1) {
    return std::nullopt;
  }
  if (entries_end == head.size()) return data;

  // Each part ends just before the comma (or the "]") that follows its last entry.
  const std::vector<std::size_t> at = cuts(text, head.size(), entries_end, parts);
  const std::size_t count = at.size() - 1;
  std::vector<EntryList> read(count);
  std::vector<std::uint8_t> whole(count, 0);  // written by the parts' threads
  std::vector<std::exception_ptr> thrown(count);
  const auto read_part = [&](std::size_t part) {
    try {
      LayoutReader reader(text, at[part]);
      whole[part] = reader.entries(at[part + 1] - 1, read[part]) ? 1 : 0;
    } catch (...) {
      thrown[part] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(count);
    for (std::size_t part = 1; part < count; ++part) {
      helpers.push_back(start_beside([&read_part, part] { read_part(part); }));
    }
    read_part(0);
  }  // every helper joined
  for (std::size_t part = 0; part < count; ++part) {
    if (thrown[part]) std::rethrow_exception(thrown[part]);
    if (!whole[part]) return std::nullopt;
  }
  if (count == 1) {
    data.entries = std::move(read[0]);
    return data;
  }
  std::size_t total = 0;
  for (const EntryList& part : read) total += part.size();
  data.entries.reserve(total);
  for (EntryList& part : read) {
    data.entries.insert(data.entries.end(), std::make_move_iterator(part.begin()),
                        std::make_move_iterator(part.end()));
  }
  return data;
}

std::optional<VaultData> read_payload_any_layout(std::string_view text) {
  return PayloadReader(text).read();
}

bool write_payload_into(const VaultData& data, SecretBuffer& out) {
  PayloadSink counter(nullptr);
  if (!emit(counter, data, json_writer::Utf8::check)) return false;
  const std::size_t length = counter.size();
  const std::size_t blocks = std::max<std::size_t>(1, (length + padding_block - 1) / padding_block);
  const std::size_t padded = blocks * padding_block;

  if (out.capacity() < padded + tag_size) {
    SecretBuffer room;  // the old room goes wiped, never copied
    room.reserve(reused_room(out.capacity(), padded + tag_size));
    out = std::move(room);
  }
  // Written once, over what the JSON leaves, so nothing fills the megabytes first.
  out.resize(padded);
  PayloadSink writer(reinterpret_cast<char*>(out.data()));
  (void)emit(writer, data, json_writer::Utf8::already_checked);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(length), out.end(), ' ');
  return true;
}

std::optional<SecretBuffer> write_payload(const VaultData& data) {
  SecretBuffer out;
  if (!write_payload_into(data, out)) return std::nullopt;
  return out;
}

std::optional<VaultData> read_payload(std::string_view text) {
  const std::size_t parts = std::clamp<std::size_t>(
      std::min<std::size_t>(text.size() / bytes_per_part, std::thread::hardware_concurrency()), 1,
      max_parts);
  if (auto data = read_payload_layout(text, parts)) return data;
  return read_payload_any_layout(text);
}

}  // namespace ashvelins::vault::detail
