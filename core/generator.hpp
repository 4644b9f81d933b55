#pragma once

// New secrets for the user: random-character passwords with a minimum per character class,
// and passcodes of random words from the EFF short word list 1 with an optional two-digit
// number and an optional trailing symbol. Every choice is an unbiased index drawn from the
// system's secure random source. The only state is the word list, parsed once on first use
// from the copy carried inside the program.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "core/random.hpp"

namespace ashvelins::generator {

// The unbiased index below n (n >= 1) behind every choice made here.
using random::uniform_index;

// The password settings as the page sends them. Values are kept as given; `classes` and
// `effective_length` apply the limits.
struct PasswordOptions {
  std::uint64_t length = 20;
  bool uppercase = true;
  bool lowercase = true;
  bool numbers = true;
  bool symbols = true;
  std::uint64_t min_numbers = 1;  // "minNumbers"
  std::uint64_t min_symbols = 1;  // "minSymbols"
  bool avoid_ambiguous = true;    // "avoidAmbiguous": leave out I, O, l, o, 0 and 1

  struct CharacterClass {
    std::string_view alphabet;
    std::size_t minimum;
    friend bool operator==(const CharacterClass&, const CharacterClass&) = default;
  };

  // The enabled classes in the order upper case, lower case, digits, symbols; lower case
  // alone when none is enabled. Digit and symbol minimums are capped at 9.
  [[nodiscard]] std::vector<CharacterClass> classes() const;
  // `length` clamped to max(5, sum of the minimums) ..= 128.
  [[nodiscard]] std::size_t effective_length() const;
};

// The passcode settings as the page sends them.
struct PasscodeOptions {
  std::uint64_t words = 3;  // clamped to 3 ..= 8 when used
  bool number = true;       // one two-digit number (10 to 99) among the words
  bool symbol = true;       // one symbol directly after the last part
};

// A JSON options object that could not be read; `detail` says what was wrong, and is the
// message.
struct OptionsError {
  enum class Kind : std::uint8_t { Invalid };
  Kind kind = Kind::Invalid;
  std::string detail = {};

  friend bool operator==(const OptionsError&, const OptionsError&) = default;
};
[[nodiscard]] std::string message(const OptionsError& error);

// Reads the options from JSON text (an object): a missing member takes its default, members
// of other names are ignored, a member given twice or of the wrong type is an error.
[[nodiscard]] std::expected<PasswordOptions, OptionsError> read_password_options(
    std::string_view json);
[[nodiscard]] std::expected<PasscodeOptions, OptionsError> read_passcode_options(
    std::string_view json);

// A new password of exactly `options.effective_length()` characters.
[[nodiscard]] SecretString password(const PasswordOptions& options);

// A new passcode: words separated by single spaces, the number as a part of its own, the
// symbol at the very end.
[[nodiscard]] SecretString passcode(const PasscodeOptions& options);

// The word list as carried: 13,660 bytes, 1,296 lines "dddd<TAB>word".
[[nodiscard]] std::string_view wordlist_text() noexcept;

// The parsed word list: every line's word in file order, without hyphenated words (1,295
// words). Built on first use, thread-safe, views into `wordlist_text()`.
[[nodiscard]] std::span<const std::string_view> wordlist();

}  // namespace ashvelins::generator
