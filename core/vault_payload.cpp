// The decrypted payload's JSON: written by the library's secret JSON writer, read by a strict
// reader of our own. A general JSON library would copy every decrypted text into plain
// strings; here every text goes from the decrypted buffer straight into a wiping buffer, and
// the output is written into one.

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "core/json_reading.hpp"
#include "core/json_writer.hpp"
#include "core/utf8.hpp"
#include "core/vault.hpp"
#include "core/vault_internal.hpp"

namespace ashvelins::vault::detail {
namespace {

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

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20; }

class PayloadReader {
 public:
  // `text` is the document as json_reading::document_text cut it: no white space may follow.
  explicit PayloadReader(std::string_view text) : text_(text) {}

  std::optional<VaultData> read() {
    VaultData data;
    bool entries = false;
    bool saved = false;
    const bool ok = object([&](std::string_view name) {
      if (name == "entries") return once(entries) && entry_list(data);
      if (name == "saved") return once(saved) && string(data.saved);
      return false;
    });
    skip_space();
    if (!ok || !entries || at_ != text_.size()) return std::nullopt;
    return data;
  }

 private:
  static bool once(bool& seen) { return !std::exchange(seen, true); }

  void skip_space() {
    while (at_ < text_.size() && json_reading::is_white_space(text_[at_])) ++at_;
  }
  bool take(char c) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  // "{" members "}", each member handed to `member` by its name.
  template <class Member>
  bool object(Member&& member) {
    if (!take('{')) return false;
    if (take('}')) return true;
    do {
      SecretString name;
      if (!string(name) || !take(':') || !member(name.view())) return false;
    } while (take(','));
    return take('}');
  }

  // "[" items "]".
  template <class Item>
  bool array(Item&& item) {
    if (!take('[')) return false;
    if (take(']')) return true;
    do {
      if (!item()) return false;
    } while (take(','));
    return take(']');
  }

  bool entry_list(VaultData& data) {
    return array([&] {
      data.entries.emplace_back();
      return entry(data.entries.back());
    });
  }

  bool entry(VaultEntry& entry) {
    std::uint32_t seen = 0;
    const bool ok = object([&](std::string_view member_name) {
      static constexpr std::array<std::string_view, 8> names{
          "id", "title", "websites", "username", "password", "notes", "created", "modified"};
      std::size_t index = 0;
      while (index < names.size() && names[index] != member_name) ++index;
      if (index == names.size()) return false;
      const std::uint32_t bit = 1u << index;
      if ((seen & bit) != 0) return false;
      seen |= bit;
      switch (index) {
        case 0:
          return string(entry.id);
        case 1:
          return string(entry.title);
        case 2:
          return array([&] {
            entry.websites.emplace_back();
            return string(entry.websites.back());
          });
        case 3:
          return string(entry.username);
        case 4:
          return string(entry.password);
        case 5:
          return string(entry.notes);
        case 6:
          return string(entry.created);
        default:
          return string(entry.modified);
      }
    });
    constexpr std::uint32_t required = 1u << 0 | 1u << 1 | 1u << 6 | 1u << 7;
    return ok && (seen & required) == required;
  }

  // Four hexadecimal digits of a \u escape.
  std::optional<char32_t> hex4() {
    if (text_.size() - at_ < 4) return std::nullopt;
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<char32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<char32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<char32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }

  // The code point of a \u escape (the "\u" already taken), joining a surrogate pair.
  std::optional<char32_t> unicode_escape() {
    const auto first = hex4();
    if (!first || (*first >= 0xDC00 && *first <= 0xDFFF)) return std::nullopt;
    if (*first < 0xD800 || *first > 0xDBFF) return first;
    if (text_.size() - at_ < 2 || text_[at_] != '\\' || text_[at_ + 1] != 'u') return std::nullopt;
    at_ += 2;
    const auto second = hex4();
    if (!second || *second < 0xDC00 || *second > 0xDFFF) return std::nullopt;
    return 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00);
  }

  static void append_utf8(SecretString& out, char32_t c) {
    char bytes[4];
    out.append({bytes, utf8::encode(c, bytes)});
  }

  // A JSON string decoded into `out`. The text was checked to be UTF-8 as a whole, and a
  // quotation mark cannot occur inside a multi-byte sequence, so raw runs are copied as they are.
  bool string(SecretString& out) {
    if (!take('"')) return false;
    // The decoded text is never longer than the raw one: reserve once.
    const std::size_t end = text_.find('"', at_);
    if (end == std::string_view::npos) return false;
    out.reserve(end - at_);
    std::size_t plain = at_;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        out.append(text_.substr(plain, at_ - plain));
        ++at_;
        return true;
      }
      if (is_control(c)) return false;
      if (c != '\\') {
        ++at_;
        continue;
      }
      out.append(text_.substr(plain, at_ - plain));
      if (++at_ >= text_.size()) return false;
      const char escape = text_[at_++];
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out.push_back(escape);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          const auto code_point = unicode_escape();
          if (!code_point) return false;
          append_utf8(out, *code_point);
          break;
        }
        default:
          return false;
      }
      plain = at_;
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<SecretBytes> write_payload(const VaultData& data) {
  PayloadSink counter(nullptr);
  if (!emit(counter, data, json_writer::Utf8::check)) return std::nullopt;
  const std::size_t length = counter.size();
  const std::size_t blocks = std::max<std::size_t>(1, (length + padding_block - 1) / padding_block);
  const std::size_t padded = blocks * padding_block;

  SecretBytes out;
  out.reserve(padded + tag_size);
  out.resize(padded, ' ');
  PayloadSink writer(reinterpret_cast<char*>(out.data()));
  (void)emit(writer, data, json_writer::Utf8::already_checked);
  return out;
}

std::optional<VaultData> read_payload(std::string_view text) {
  const auto document = json_reading::document_text(text);
  if (!document || !utf8::is_valid(*document)) return std::nullopt;
  return PayloadReader(*document).read();
}

}  // namespace ashvelins::vault::detail
