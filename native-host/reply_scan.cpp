// A JSON reader that validates without building values: one cursor over the text and a stack
// of the open brackets (no recursion, so no nesting depth can exhaust the stack).

#include "native-host/reply_scan.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/utf8.hpp"

namespace ashvelins::host {
namespace {

bool is_digit(std::uint8_t c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(std::uint8_t c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads tokens at a position in the text; every reader says whether the token was valid.
class Cursor {
 public:
  explicit Cursor(ByteView text) noexcept : text_(text) {}

  [[nodiscard]] bool at_end() const noexcept { return position_ == text_.size(); }
  // The byte at the cursor; 0 at the end (a byte that no token starts with).
  [[nodiscard]] std::uint8_t peek() const noexcept { return at_end() ? 0 : text_[position_]; }
  [[nodiscard]] std::size_t position() const noexcept { return position_; }
  [[nodiscard]] ByteView since(std::size_t start) const noexcept {
    return text_.subspan(start, position_ - start);
  }

  bool consume(std::uint8_t c) noexcept {
    if (at_end() || text_[position_] != c) return false;
    ++position_;
    return true;
  }
  void skip_space() noexcept {
    while (!at_end()) {
      const auto c = text_[position_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++position_;
    }
  }
  void skip_digits() noexcept {
    while (is_digit(peek())) ++position_;
  }

  // The text was checked as UTF-8 as a whole, so any byte from 0x80 up is part of a character.
  [[nodiscard]] bool string() noexcept {
    if (!consume('"')) return false;
    while (!at_end()) {
      const auto c = text_[position_++];
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\' && !escape()) return false;
    }
    return false;
  }

  [[nodiscard]] bool number() {
    const std::size_t start = position_;
    consume('-');
    if (!consume('0')) {
      if (peek() < '1' || peek() > '9') return false;
      skip_digits();
    }
    if (consume('.')) {
      if (!is_digit(peek())) return false;
      skip_digits();
    }
    if (consume('e') || consume('E')) {
      if (!consume('+')) consume('-');
      if (!is_digit(peek())) return false;
      skip_digits();
    }
    // The JSON library refuses a number that no double can hold; so does the host.
    const std::string token(as_text(since(start)));
    return std::isfinite(std::strtod(token.c_str(), nullptr));
  }

  [[nodiscard]] bool word(std::string_view expected) noexcept {
    for (const char c : expected) {
      if (!consume(static_cast<std::uint8_t>(c))) return false;
    }
    return true;
  }

 private:
  // After a backslash. A \u escape of a surrogate must be a high one followed by a low one.
  [[nodiscard]] bool escape() noexcept {
    if (at_end()) return false;
    switch (text_[position_++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    const int unit = hex4();
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    if (unit < 0xD800 || unit > 0xDBFF) return true;
    if (!consume('\\') || !consume('u')) return false;
    const int low = hex4();
    return low >= 0xDC00 && low <= 0xDFFF;
  }

  [[nodiscard]] int hex4() noexcept {
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(peek());
      if (digit < 0) return -1;
      ++position_;
      value = value * 16 + digit;
    }
    return value;
  }

  ByteView text_;
  std::size_t position_ = 0;
};

// A string token that was already validated, decoded. Only member names and the "id" of the
// top level come here, never a result's texts.
std::string decode_string(ByteView token) {
  const auto value = nlohmann::json::parse(token.begin(), token.end(), nullptr, false);
  return value.is_string() ? value.get<std::string>() : std::string();
}

enum class TopMember : std::uint8_t { other, id, version };

class ReplyScanner {
 public:
  explicit ReplyScanner(ByteView text) noexcept : at_(text) {}

  std::optional<ReplyFacts> run() {
    at_.skip_space();
    if (at_.peek() != '{') return std::nullopt;
    for (;;) {
      const auto step = value();
      if (step == Step::failed) return std::nullopt;
      if (step == Step::opened) continue;  // its first value comes next
      // After a value: close the containers that end here, then move on to the next value.
      for (;;) {
        at_.skip_space();
        if (open_.empty()) return at_.at_end() ? std::optional(facts()) : std::nullopt;
        const bool in_object = open_.back() == '{';
        if (at_.consume(',')) {
          if (in_object && !member_name()) return std::nullopt;
          break;
        }
        if (!at_.consume(in_object ? '}' : ']')) return std::nullopt;
        open_.pop_back();
      }
    }
  }

 private:
  enum class Step : std::uint8_t { failed, done, opened };

  // One whole value, or the opening of a container (with its first member name, if it has one).
  Step value() {
    at_.skip_space();
    const bool of_top_member = open_.size() == 1;
    const auto c = at_.peek();
    if (c == '{' || c == '[') {
      at_.consume(c);
      at_.skip_space();
      if (at_.consume(c == '{' ? '}' : ']')) return Step::done;  // empty
      open_.push_back(c);
      if (c == '{' && !member_name()) return Step::failed;
      return Step::opened;
    }
    const std::size_t start = at_.position();
    bool valid = false;
    if (c == '"') {
      valid = at_.string();
    } else if (c == 't') {
      valid = at_.word("true");
    } else if (c == 'f') {
      valid = at_.word("false");
    } else if (c == 'n') {
      valid = at_.word("null");
    } else {
      valid = at_.number();
    }
    if (!valid) return Step::failed;
    if (of_top_member && member_ == TopMember::id && c == '"') {
      id_ = decode_string(at_.since(start));
    }
    if (of_top_member && member_ == TopMember::version) {
      version_one_ = as_text(at_.since(start)) == "1";  // the only way to write the integer 1
    }
    return Step::done;
  }

  // A member name and its colon; names of the top level are noted.
  bool member_name() {
    at_.skip_space();
    const std::size_t start = at_.position();
    if (!at_.string()) return false;
    if (open_.size() == 1) {
      const auto name = decode_string(at_.since(start));
      member_ = name == "id" ? TopMember::id : name == "v" ? TopMember::version : TopMember::other;
      if (member_ == TopMember::id) ++ids_;
      if (member_ == TopMember::version) ++versions_;
    }
    at_.skip_space();
    return at_.consume(':');
  }

  // A member given twice is ambiguous (readers differ on which one counts): it counts as none.
  ReplyFacts facts() const {
    ReplyFacts result;
    if (ids_ == 1) result.id = id_;
    result.version_one = versions_ == 1 && version_one_;
    return result;
  }

  Cursor at_;
  std::vector<std::uint8_t> open_;  // '{' or '[' of each container around the cursor
  TopMember member_ = TopMember::other;
  int ids_ = 0;
  int versions_ = 0;
  std::optional<std::string> id_;
  bool version_one_ = false;
};

}  // namespace

std::optional<ReplyFacts> scan_reply(ByteView text) {
  if (!utf8::is_valid(as_text(text))) return std::nullopt;
  return ReplyScanner(text).run();
}

}  // namespace ashvelins::host
