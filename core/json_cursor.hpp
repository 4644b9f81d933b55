#pragma once

// A pull reader of JSON text for texts that may hold secrets: the vault payload, a page
// command's arguments, the application's replies to the browser. A JSON library would copy
// every text into plain strings that are never wiped; here a text is decoded only into the
// wiping buffer the caller hands over, token by token, and never kept.
//
// One set of rules for every reader built on it: strict JSON (no byte-order mark, no NUL, no
// bytes after the value but white space), texts in well-formed UTF-8 whose \u escapes pair
// their surrogates, numbers as the grammar has them (of any length: JSON sets no range), and
// no member name given twice in one object. Containers are tracked on a
// stack of their own, so no nesting can exhaust the call stack.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"

namespace ashvelins::json_cursor {

enum class Token : std::uint8_t {
  begin_object,
  end_object,
  begin_array,
  end_array,
  name,  // a member name: name() holds it decoded
  string,
  number,  // token() holds it as written
  boolean,
  null,
  end,  // the one value and any white space after it are done
};

// Why the text cannot be read. Every kind but lone_surrogate, repeated_member and too_deep is
// a plain syntax fault.
struct Fault {
  enum class Kind : std::uint8_t {
    syntax,
    lone_surrogate,   // a \u escape of one half of a surrogate pair without the other half
    repeated_member,  // a member name given twice in one object
    too_deep,         // nested deeper than the reader allows
  };
  Kind kind = Kind::syntax;

  friend bool operator==(const Fault&, const Fault&) = default;
};

// "The JSON text is not valid." and the like.
[[nodiscard]] std::string message(const Fault& fault);

class Cursor {
 public:
  static constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

  // Whether a member name given twice in one object is a fault. Only a reader that names the
  // repetition in its own words (the page's command arguments) lets it through.
  enum class Names : std::uint8_t { unique, may_repeat };

  // `max_depth`: how deep a value may sit, the outermost value at depth 0.
  explicit Cursor(std::string_view text, std::size_t max_depth = unlimited,
                  Names names = Names::unique) noexcept
      : text_(text), max_depth_(max_depth), names_(names) {}

  // The next token. A string's decoded text is appended to `text` when given (and only then
  // decoded). After a fault every call gives the same fault.
  [[nodiscard]] std::expected<Token, Fault> next(SecretString* text = nullptr);

  // After a begin token: reads up to and including its end token, decoding no text.
  [[nodiscard]] std::expected<void, Fault> skip_container();

  // The last token as written (a string with its quotes), and where it began.
  [[nodiscard]] std::string_view token() const noexcept {
    return text_.substr(token_start_, token_end_ - token_start_);
  }
  [[nodiscard]] std::size_t token_start() const noexcept { return token_start_; }
  // Just after the last token.
  [[nodiscard]] std::size_t token_end() const noexcept { return token_end_; }
  // How many containers are open.
  [[nodiscard]] std::size_t depth() const noexcept { return open_.size(); }
  // The last member name, decoded. Names are never secret: they are the records' own keys.
  [[nodiscard]] const std::string& name() const noexcept { return name_; }

 private:
  enum class Expect : std::uint8_t {
    value,
    value_or_close,  // just after "["
    name,
    name_or_close,  // just after "{"
    comma_or_close,
    done,
  };
  // An open container. An object's member names so far are seen_[names_from...], looked
  // through one by one while they are few (a vault entry has eight: a set per object would
  // cost a dozen allocations each), and kept in a set of their own once they are many.
  struct Open {
    bool object;
    std::size_t names_from = 0;
    std::unique_ptr<std::set<std::string, std::less<>>> many;
  };
  // Whether the object open innermost has not had a member of this name before; notes it.
  bool first_time(const std::string& name);

  std::expected<Token, Fault> read(SecretString* text);
  std::expected<Token, Fault> fail(Fault::Kind kind);
  std::expected<Token, Fault> value(SecretString* text);
  std::expected<Token, Fault> member_name();
  std::expected<Token, Fault> close(bool object);
  void after_value() noexcept { expect_ = open_.empty() ? Expect::done : Expect::comma_or_close; }

  void skip_space() noexcept;
  bool consume(char c) noexcept;
  bool literal(std::string_view word) noexcept;
  bool number() noexcept;
  template <class Buffer>
  std::expected<void, Fault::Kind> string(Buffer* out);
  template <class Buffer>
  std::expected<void, Fault::Kind> escape(Buffer* out);
  bool hex4(char32_t& unit) noexcept;
  // The bytes from `from` (inside a string) to its closing quotation mark, escapes as written.
  [[nodiscard]] std::size_t written_length(std::size_t from) const noexcept;

  std::string_view text_;
  std::size_t max_depth_;
  Names names_;
  std::size_t position_ = 0;
  std::size_t token_start_ = 0;
  std::size_t token_end_ = 0;
  Expect expect_ = Expect::value;
  std::vector<Open> open_;
  std::vector<std::string> seen_;  // the names of the open objects' members, outermost first
  std::string name_;
  std::optional<Fault> fault_;
};

}  // namespace ashvelins::json_cursor
