/*
 * A pull tokenizer over JSON text: each call to `next` reads one token and sets `expect_` to say
 * what may follow, so the grammar lives in that state rather than in recursive calls. Containers
 * are pushed on `open_` when they begin and popped when they close, and `seen_` holds the member
 * names of the open objects so that a repeated name can be refused. A string is decoded only into
 * the buffer the caller passes, and a member name only into `name_`. The first fault is stored,
 * and every later call returns it again.
 */
#include "core/json_cursor.hpp"

#include <algorithm>
#include <cstring>

#include "core/json_writer.hpp"
#include "core/utf8.hpp"

namespace ashvelins::json_cursor {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Gives -1 for anything that is not a hex digit, which hex4 treats as a syntax fault.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_high_surrogate(char32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string message(const Fault& fault) {
  switch (fault.kind) {
    case Fault::Kind::syntax:
      return "The JSON text is not valid.";
    case Fault::Kind::lone_surrogate:
      return "A JSON text holds half of a surrogate pair.";
    case Fault::Kind::repeated_member:
      return "A JSON object names a member twice.";
    case Fault::Kind::too_deep:
      return "The JSON text is nested too deeply.";
  }
  return {};
}

// token_end_ is set here for every token but a name: member_name has already ended that token
// before its colon, and position_ now lies past the colon.
std::expected<Token, Fault> Cursor::next(SecretString* text) {
  if (fault_) return std::unexpected(*fault_);
  auto token = read(text);
  if (token && *token != Token::name) token_end_ = position_;
  return token;
}

// White space is skipped first, so token_start_ marks the token's first byte and not the padding
// before it.
std::expected<Token, Fault> Cursor::read(SecretString* text) {
  skip_space();
  token_start_ = position_;
  switch (expect_) {
    case Expect::done:
      // Anything left after the one value is a fault: "1 2" stops at '2'.
      if (position_ != text_.size()) return fail(Fault::Kind::syntax);
      return Token::end;
    case Expect::value:
      return value(text);
    case Expect::value_or_close:
      // An immediate ']' closes an empty array. After a comma, value() runs instead, so "[1,]"
      // fails on ']'.
      if (consume(']')) return close(false);
      return value(text);
    case Expect::name:
      return member_name();
    case Expect::name_or_close:
      if (consume('}')) return close(true);
      return member_name();
    case Expect::comma_or_close: {
      // comma_or_close is only set by after_value while a container is open, so open_ is never
      // empty here.
      const bool object = open_.back().object;
      if (consume(object ? '}' : ']')) return close(object);
      if (!consume(',')) return fail(Fault::Kind::syntax);
      skip_space();
      // Moves the token start past the comma, so token() never includes it.
      token_start_ = position_;
      return object ? member_name() : value(text);
    }
  }
  return fail(Fault::Kind::syntax);
}

// Must follow a begin token, so that depth() is at least 1. Entered at depth 2, it stops once the
// matching end token brings the depth back to 1. Strings are scanned and checked but not decoded,
// because next() gets no buffer.
std::expected<void, Fault> Cursor::skip_container() {
  const std::size_t outer = depth() - 1;
  while (depth() > outer) {
    const auto token = next();
    if (!token) return std::unexpected(token.error());
  }
  return {};
}

// Stores the fault so that next() repeats it on every later call.
std::expected<Token, Fault> Cursor::fail(Fault::Kind kind) {
  fault_ = Fault{kind};
  return std::unexpected(*fault_);
}

std::expected<Token, Fault> Cursor::close(bool object) {
  // Drops the closing object's names so that its parent's names are again at the tail of seen_.
  // The closed container then counts as a value of its parent, which decides what may follow.
  seen_.resize(open_.back().names_from);
  open_.pop_back();
  after_value();
  return object ? Token::end_object : Token::end_array;
}

std::expected<Token, Fault> Cursor::value(SecretString* text) {
  // open_.size() is the depth of the value about to be read. With max_depth 0, "[]" passes,
  // because its close never reaches this check, while "[1]" faults on the 1.
  if (open_.size() > max_depth_) return fail(Fault::Kind::too_deep);
  if (position_ == text_.size()) return fail(Fault::Kind::syntax);
  const char c = text_[position_];
  if (c == '{' || c == '[') {
    ++position_;
    const bool object = c == '{';
    open_.push_back(Open{object, seen_.size(), nullptr});
    expect_ = object ? Expect::name_or_close : Expect::value_or_close;
    return object ? Token::begin_object : Token::begin_array;
  }
  Token token = Token::null;
  if (c == '"') {
    // The kind returned by string() becomes the cursor's stored fault, so a lone surrogate keeps
    // its own kind.
    if (const auto read = string(text); !read) return fail(read.error());
    token = Token::string;
  } else if (c == 't' || c == 'f') {
    // The literal is matched as a prefix only: "truex" passes here and then fails on 'x' in the
    // next read.
    if (!literal(c == 't' ? "true" : "false")) return fail(Fault::Kind::syntax);
    token = Token::boolean;
  } else if (c == 'n') {
    if (!literal("null")) return fail(Fault::Kind::syntax);
  } else {
    // Every other first byte must start a number. The number grammar refuses things like ".5" or
    // "+1".
    if (!number()) return fail(Fault::Kind::syntax);
    token = Token::number;
  }
  after_value();
  return token;
}

std::expected<Token, Fault> Cursor::member_name() {
  // Cleared first because string() appends.
  name_.clear();
  if (const auto read = string(&name_); !read) return fail(read.error());
  // With Names::may_repeat no names are recorded at all.
  if (names_ == Names::unique && !first_time(name_)) {
    return fail(Fault::Kind::repeated_member);
  }
  token_end_ = position_;  // the token is the name alone, without its colon
  skip_space();
  if (!consume(':')) return fail(Fault::Kind::syntax);
  expect_ = Expect::value;
  return Token::name;
}

// Relies on the innermost object's names being the tail of seen_. When the 17th name arrives, all
// 17 move into a set and seen_ shrinks back to names_from. Later names of that object go only to
// the set.
bool Cursor::first_time(const std::string& name) {
  constexpr std::size_t few = 16;
  Open& open = open_.back();
  if (open.many) return open.many->insert(name).second;
  const auto from = seen_.begin() + static_cast<std::ptrdiff_t>(open.names_from);
  if (std::find(from, seen_.end(), name) != seen_.end()) return false;
  seen_.push_back(name);
  if (seen_.size() - open.names_from > few) {
    open.many = std::make_unique<std::set<std::string, std::less<>>>(
        seen_.begin() + static_cast<std::ptrdiff_t>(open.names_from), seen_.end());
    seen_.resize(open.names_from);
  }
  return true;
}

void Cursor::skip_space() noexcept {
  while (position_ < text_.size()) {
    const char c = text_[position_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++position_;
  }
}

bool Cursor::consume(char c) noexcept {
  if (position_ == text_.size() || text_[position_] != c) return false;
  ++position_;
  return true;
}

bool Cursor::literal(std::string_view word) noexcept {
  if (text_.substr(position_, word.size()) != word) return false;
  position_ += word.size();
  return true;
}

// Follows JSON's number grammar. A leading 0 consumes no more digits, so in "01" the '1' is left
// over and faults on the next read. "1." and "1e" fail because digits must follow.
bool Cursor::number() noexcept {
  const auto digits = [this] {
    const std::size_t start = position_;
    while (position_ < text_.size() && is_digit(text_[position_])) ++position_;
    return position_ > start;
  };
  consume('-');
  if (!consume('0') && !digits()) return false;
  if (consume('.') && !digits()) return false;
  if (consume('e') || consume('E')) {
    if (!consume('+')) consume('-');
    if (!digits()) return false;
  }
  return true;
}

// Steps two bytes at each backslash so that an escaped quote does not end the string. min() covers
// a final backslash that steps past the end. For a\"b" starting at 'a', the result is 4.
std::size_t Cursor::written_length(std::size_t from) const noexcept {
  std::size_t at = from;
  while (at < text_.size() && text_[at] != '"') at += text_[at] == '\\' ? 2u : 1u;
  return std::min(at, text_.size()) - from;
}

// Runs without escapes are copied as they are, once checked as UTF-8 (a run of ASCII needs no
// check): a quotation mark or a backslash never occurs inside a multi-byte sequence.
template <class Buffer>
std::expected<void, Fault::Kind> Cursor::string(Buffer* out) {
  if (!consume('"')) return std::unexpected(Fault::Kind::syntax);
  // Has the high bit of each of the eight bytes set. A word that ORs into it reveals a non-ASCII
  // byte somewhere in the run.
  constexpr std::uint64_t highs = 0x8080808080808080;
  std::size_t run = position_;
  std::uint64_t high_bits = 0;  // of the run's bytes passed eight at a time
  bool ascii = true;            // of the run's bytes passed one at a time
  bool sized = false;
  // Validates and appends the plain run from `run` to position_. A run is validated as UTF-8 only
  // when a high bit was seen.
  const auto flush = [&]() -> bool {
    const std::string_view plain = text_.substr(run, position_ - run);
    if ((!ascii || (high_bits & highs) != 0) && !utf8::is_valid(plain)) return false;
    if (out != nullptr && !plain.empty()) out->append(plain);
    return true;
  };
  while (position_ < text_.size()) {
    // A vault's payload is megabytes of texts that rarely hold an escape: eight bytes at a time
    // up to the next quotation mark, backslash or control character.
    while (text_.size() - position_ >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text_.data() + position_, sizeof word);
      if (json_writer::detail::may_need_escape(word)) break;
      // Accumulates the words' bytes so that flush can tell whether any of them was non-ASCII.
      high_bits |= word;
      position_ += 8;
    }
    // Reaching the end of the text without a closing quote is a fault, returned after the loop.
    if (position_ == text_.size()) break;
    const char c = text_[position_];
    if (c == '"') {
      if (!flush()) return std::unexpected(Fault::Kind::syntax);
      ++position_;
      return {};
    }
    // Raw control characters are not allowed inside a JSON string: they must be escaped.
    if (static_cast<unsigned char>(c) < 0x20) return std::unexpected(Fault::Kind::syntax);
    if (c != '\\') {
      if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
      ++position_;
      continue;
    }
    // Flushes the plain run first, so that the decoded escape lands after it in order.
    if (!flush()) return std::unexpected(Fault::Kind::syntax);
    // An escape never decodes to more bytes than it is written with, so the rest of the text
    // as written is room enough: a text with escapes is then not copied as it grows.
    if (!sized && out != nullptr) {
      out->reserve(out->size() + written_length(position_));
      sized = true;
    }
    ++position_;
    if (const auto read = escape(out); !read) return read;
    // A new plain run starts after the escape, with its ASCII tracking reset.
    run = position_;
    high_bits = 0;
    ascii = true;
  }
  return std::unexpected(Fault::Kind::syntax);
}

// After the backslash.
template <class Buffer>
std::expected<void, Fault::Kind> Cursor::escape(Buffer* out) {
  if (position_ == text_.size()) return std::unexpected(Fault::Kind::syntax);
  const char c = text_[position_++];
  char simple = 0;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      simple = c;
      break;
    case 'b':
      simple = '\b';
      break;
    case 'f':
      simple = '\f';
      break;
    case 'n':
      simple = '\n';
      break;
    case 'r':
      simple = '\r';
      break;
    case 't':
      simple = '\t';
      break;
    case 'u':
      break;
    default:
      return std::unexpected(Fault::Kind::syntax);
  }
  if (simple != 0) {
    if (out != nullptr) out->push_back(simple);
    return {};
  }
  char32_t code = 0;
  if (!hex4(code)) return std::unexpected(Fault::Kind::syntax);
  // A surrogate has no UTF-8 form of its own: only a high one followed by a low one makes a
  // character.
  if (is_low_surrogate(code)) return std::unexpected(Fault::Kind::lone_surrogate);
  if (is_high_surrogate(code)) {
    if (!consume('\\') || !consume('u')) return std::unexpected(Fault::Kind::lone_surrogate);
    char32_t low = 0;
    if (!hex4(low)) return std::unexpected(Fault::Kind::syntax);
    if (!is_low_surrogate(low)) return std::unexpected(Fault::Kind::lone_surrogate);
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  if (out != nullptr) {
    char bytes[4];
    // utf8::encode writes the bytes into `bytes` and returns their count, which bounds the
    // appended view.
    out->append(std::string_view(bytes, utf8::encode(static_cast<std::uint32_t>(code), bytes)));
  }
  return {};
}

bool Cursor::hex4(char32_t& unit) noexcept {
  // Checked before reading any digit, so the reads stay inside the text. position_ advances only
  // after all four digits are valid.
  if (text_.size() - position_ < 4) return false;
  char32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = hex_value(text_[position_ + i]);
    if (digit < 0) return false;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  position_ += 4;
  unit = value;
  return true;
}

}  // namespace ashvelins::json_cursor
