/*
 * Generates random passwords and word passcodes. PasswordOptions::classes turns the option flags
 * into character classes with per-class minimums, and effective_length clamps the requested length
 * so those minimums fit. password draws the required characters, fills the rest from all class
 * alphabets together and shuffles. passcode draws words from a list parsed once from text embedded
 * at build time, optionally adding a two-digit number and a trailing symbol.
 */
#include "core/generator.hpp"

#include <algorithm>

#include "core/unicode.hpp"

namespace ashvelins::generator {
namespace detail {
// Generated at build time from data/eff_short_wordlist_1.txt.
extern const unsigned char wordlist_bytes[];
extern const std::size_t wordlist_bytes_size;
}  // namespace detail

namespace {

constexpr std::string_view upper_plain = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view upper_all = "ABCDEFGHJKLMNPQRSTUVWXYZIO";
constexpr std::string_view lower_plain = "abcdefghijkmnpqrstuvwxyz";
constexpr std::string_view lower_all = "abcdefghijkmnpqrstuvwxyzlo";
constexpr std::string_view digits_plain = "23456789";
constexpr std::string_view digits_all = "2345678901";
constexpr std::string_view password_symbols = "!@#$%^&*?-_+=~";
constexpr std::string_view passcode_symbols = "~!@#$%^&*?";

constexpr std::size_t shortest_password = 5;
constexpr std::size_t longest_password = 128;
constexpr std::uint64_t most_required = 9;  // per class, for digits and symbols
constexpr std::uint64_t fewest_words = 3;
constexpr std::uint64_t most_words = 8;

std::uint32_t index_below(std::size_t n) { return uniform_index(static_cast<std::uint32_t>(n)); }

// Keeps the text after the first tab of each line, up to any further tab, trimmed; lines without a
// tab and words containing a hyphen are skipped. The views point into the embedded static text.
std::vector<std::string_view> parse_wordlist(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view word = line.substr(tab + 1);
    word = unicode::trim(word.substr(0, word.find('\t')));
    if (word.find('-') != std::string_view::npos) continue;
    words.push_back(word);
  }
  return words;
}

}  // namespace

std::string message(const OptionsError& error) { return error.detail; }

std::vector<PasswordOptions::CharacterClass> PasswordOptions::classes() const {
  std::vector<CharacterClass> result;
  if (uppercase) result.push_back({avoid_ambiguous ? upper_plain : upper_all, 1});
  if (lowercase) result.push_back({avoid_ambiguous ? lower_plain : lower_all, 1});
  if (numbers) {
    result.push_back({avoid_ambiguous ? digits_plain : digits_all,
                      static_cast<std::size_t>(std::min(min_numbers, most_required))});
  }
  if (symbols) {
    result.push_back(
        {password_symbols, static_cast<std::size_t>(std::min(min_symbols, most_required))});
  }
  // With every class switched off, lowercase alone is used, so the pool is never empty.
  if (result.empty()) result.push_back({avoid_ambiguous ? lower_plain : lower_all, 1});
  return result;
}

// Example: upper, lower, numbers and symbols with minimum 9 each require 1+1+9+9 = 20, so a
// requested length of 8 becomes 20, and any request above 128 becomes 128.
std::size_t PasswordOptions::effective_length() const {
  std::size_t required = 0;
  for (const CharacterClass& c : classes()) required += c.minimum;
  const std::size_t lowest = std::max(shortest_password, required);
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(length, lowest, std::uint64_t{longest_password}));
}

SecretString password(const PasswordOptions& options) {
  const std::vector<PasswordOptions::CharacterClass> classes = options.classes();
  const std::size_t length = options.effective_length();

  // The alphabets share no character, so each pool character is equally likely in the filler.
  std::string pool;
  for (const auto& c : classes) pool.append(c.alphabet);

  // The characters are chosen in a wiping buffer and shuffled there, so that no plain copy
  // of the password is ever released.
  std::vector<char, WipingAllocator<char>> chars;
  chars.reserve(length);
  for (const auto& c : classes) {
    for (std::size_t i = 0; i < c.minimum; ++i) {
      chars.push_back(c.alphabet[index_below(c.alphabet.size())]);
    }
  }
  while (chars.size() < length) chars.push_back(pool[index_below(pool.size())]);
  // Fisher-Yates from the end, so that the required characters do not stand first.
  for (std::size_t i = chars.size(); i >= 2; --i) {
    // index_below(i) gives 0 to i-1, so position i-1 may keep its own character.
    std::swap(chars[i - 1], chars[index_below(i)]);
  }
  return SecretString(std::string_view(chars.data(), chars.size()));
}

SecretString passcode(const PasscodeOptions& options) {
  const auto count = static_cast<std::size_t>(std::clamp(options.words, fewest_words, most_words));
  const std::span<const std::string_view> words = wordlist();
  // The loop never reaches count+1, so no number is added when it is off; otherwise the number
  // lands in any of the count+1 gaps, from before the first word to after the last.
  const std::size_t slot = options.number ? index_below(count + 1) : count + 1;

  SecretString result;
  const auto separate = [&result] {
    if (!result.empty()) result.push_back(' ');
  };
  for (std::size_t position = 0; position <= count; ++position) {
    if (position == slot) {
      // Always 10 to 99, so the number has exactly two digits.
      const std::uint32_t number = 10 + uniform_index(90);
      separate();
      result.push_back(static_cast<char>('0' + number / 10));
      result.push_back(static_cast<char>('0' + number % 10));
    }
    if (position < count) {
      separate();
      result.append(words[index_below(words.size())]);
    }
  }
  // uniform_index(10) ranges over all ten passcode symbols.
  if (options.symbol) result.push_back(passcode_symbols[uniform_index(10)]);
  return result;
}

std::string_view wordlist_text() noexcept {
  return {reinterpret_cast<const char*>(detail::wordlist_bytes), detail::wordlist_bytes_size};
}

// Parsed on the first call only; the local static is initialized once even with concurrent
// callers.
std::span<const std::string_view> wordlist() {
  static const std::vector<std::string_view> words = parse_wordlist(wordlist_text());
  return words;
}

}  // namespace ashvelins::generator
