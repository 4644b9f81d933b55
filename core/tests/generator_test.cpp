/*
 * Tests the generator: the embedded wordlist and how it is parsed, which character classes and
 * lengths password options produce, the passwords, passcodes and uniform indices drawn from them,
 * and how both option sets are read from JSON. The helpers sha256_hex, split, chi_square, count_in
 * and parse_passcode give each test a way to check outputs without trusting the generator's own
 * code. The statistical tests compare chi-square sums against the constants below, so a sound
 * random source fails them only rarely.
 */
#include "core/generator.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace ashvelins {
namespace {

using generator::PasscodeOptions;
using generator::PasswordOptions;

// The six look-alike characters. The expected alphabets below show them leaving uppercase (I, O),
// lowercase (l, o) and digits (0, 1) when avoid_ambiguous is on.
constexpr std::string_view ambiguous = "IOlo01";

// Hashes with OpenSSL's one-shot EVP_Digest. EXPECT_EQ on its return value records a failure
// without stopping, so the hex of the zeroed digest is still returned. Each byte gives two
// lower-case digits, high nibble first, so 32 bytes make 64 characters.
std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr), 1);
  std::string hex;
  for (unsigned char byte : digest) {
    constexpr char digits[] = "0123456789abcdef";
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 0x0F]);
  }
  return hex;
}

// Keeps empty pieces, so "a\nb\n" gives "a", "b", "" and an empty text gives one empty piece. The
// pieces are views into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Pearson's chi-square statistic of observed counts against equal expected counts.
double chi_square(const std::vector<std::size_t>& counts) {
  std::size_t total = 0;
  for (std::size_t c : counts) total += c;
  // Every caller passes a nonempty vector filled by many draws, so expected is positive and the
  // division is defined.
  const double expected = static_cast<double>(total) / static_cast<double>(counts.size());
  double sum = 0;
  for (std::size_t c : counts) {
    const double d = static_cast<double>(c) - expected;
    sum += d * d / expected;
  }
  return sum;
}

// Upper tails at p = 1e-9 of the chi-square distribution (mpmath's regularised incomplete
// gamma), so that a uniform source fails these tests about once in a billion runs.
constexpr double chi_square_p1e9_df9 = 60.67;
// Degrees of freedom are the number of categories minus one: 10 indices, 24 letters and 1,295
// words.
constexpr double chi_square_p1e9_df23 = 89.12;
constexpr double chi_square_p1e9_df1294 = 1622.81;

TEST(Wordlist, IsCarriedUnchanged) {
  const std::string_view text = generator::wordlist_text();
  // A fixed byte count and digest pin the list's exact content, line endings included.
  EXPECT_EQ(text.size(), 13660u);
  EXPECT_EQ(sha256_hex(text), "8f5ca830b8bffb6fe39c9736c024a00a6a6411adb3f83a9be8bfeeb6e067ae69");
  const std::vector<std::string_view> lines = split(text, '\n');
  // Because the text ends in a line feed, split yields one empty piece after the 1,296 real lines.
  ASSERT_EQ(lines.size(), 1297u);  // 1,296 lines, each ending in a line feed
  EXPECT_EQ(lines.front(), "1111\tacid");
  EXPECT_EQ(lines[1295], "6666\tzoom");
  EXPECT_EQ(lines.back(), "");
}

TEST(Wordlist, KeepsEveryWordButTheHyphenatedOneInFileOrder) {
  const auto words = generator::wordlist();
  // One entry fewer than the 1,296 lines. The hyphenated word is absent, while "yoyo" appears
  // exactly once.
  ASSERT_EQ(words.size(), 1295u);
  EXPECT_EQ(words.front(), "acid");
  EXPECT_EQ(words.back(), "zoom");
  EXPECT_EQ(std::count(words.begin(), words.end(), "yo-yo"), 0);
  EXPECT_EQ(std::count(words.begin(), words.end(), "yoyo"), 1);
  for (std::string_view word : words) {
    EXPECT_TRUE(word.size() >= 3 && word.size() <= 5) << word;
    EXPECT_TRUE(std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        << word;
  }
  // The same data pointer on a second call shows that wordlist returns a view over one stored
  // parse.
  EXPECT_EQ(generator::wordlist().data(), words.data());  // parsed once
}

TEST(PasswordOptions, ClassesFollowTheFlagsAndCapTheMinimums) {
  PasswordOptions all;
  all.min_numbers = 50;
  all.min_symbols = 9;
  // Asked minimums of 50 digits and 9 symbols both come out as 9, and each letter class keeps a
  // minimum of 1. The alphabets already lack I, O, l, o, 0 and 1.
  const std::vector<PasswordOptions::CharacterClass> expected = {
      {"ABCDEFGHJKLMNPQRSTUVWXYZ", 1},
      {"abcdefghijkmnpqrstuvwxyz", 1},
      {"23456789", 9},
      {"!@#$%^&*?-_+=~", 9},
  };
  EXPECT_EQ(all.classes(), expected);

  PasswordOptions look_alikes;
  look_alikes.avoid_ambiguous = false;
  look_alikes.symbols = false;
  // The look-alikes are appended to the end of each alphabet, not sorted in. With symbols off, the
  // symbol class is dropped entirely.
  const std::vector<PasswordOptions::CharacterClass> with_look_alikes = {
      {"ABCDEFGHJKLMNPQRSTUVWXYZIO", 1},
      {"abcdefghijkmnpqrstuvwxyzlo", 1},
      {"2345678901", 1},
  };
  EXPECT_EQ(look_alikes.classes(), with_look_alikes);

  PasswordOptions none;
  none.uppercase = none.lowercase = none.numbers = none.symbols = false;
  // With every class switched off, classes() falls back to lowercase alone with a minimum of 1.
  const std::vector<PasswordOptions::CharacterClass> lower_only = {{"abcdefghijkmnpqrstuvwxyz", 1}};
  EXPECT_EQ(none.classes(), lower_only);
}

TEST(PasswordOptions, EffectiveLengthIsClampedBetweenTheMinimumsAndTheLimit) {
  struct Case {
    std::uint64_t length;
    bool numbers;
    std::uint64_t min_numbers;
    std::uint64_t min_symbols;
    std::size_t expected;
  };
  // Traced: lengths 0 and 3 rise to 5, while 500 and UINT64_MAX fall to 128. Minimums of 9 or 50
  // lift length 5 to 20, which is 9 + 9 + 1 + 1 after capping. With numbers off, min_numbers 5
  // adds nothing, so the length stays 5.
  const Case cases[] = {
      {0, true, 1, 1, 5},   {3, true, 1, 1, 5},     {500, true, 1, 1, 128},
      {5, true, 9, 9, 20},  {5, true, 50, 50, 20},  {5, false, 5, 1, 5},
      {30, true, 1, 1, 30}, {128, true, 1, 1, 128}, {UINT64_MAX, true, 1, 1, 128},
  };
  for (const Case& c : cases) {
    PasswordOptions options;
    options.length = c.length;
    options.numbers = c.numbers;
    options.min_numbers = c.min_numbers;
    options.min_symbols = c.min_symbols;
    EXPECT_EQ(options.effective_length(), c.expected) << c.length;
  }
}

// Counts the characters of text that occur anywhere in alphabet, one count per occurrence in text.
std::size_t count_in(std::string_view text, std::string_view alphabet) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [&](char c) {
    return alphabet.find(c) != std::string_view::npos;
  }));
}

TEST(Password, HasTheLengthTheMinimumsAndOnlyCharactersOfTheEnabledClasses) {
  struct Case {
    const char* name;
    PasswordOptions options;
  };
  PasswordOptions defaults;
  PasswordOptions most_required;
  most_required.length = 5;
  most_required.min_numbers = 9;
  most_required.min_symbols = 9;
  PasswordOptions none;
  none.uppercase = none.lowercase = none.numbers = none.symbols = false;
  none.length = 3;
  PasswordOptions no_digits;
  no_digits.numbers = false;
  no_digits.min_numbers = 5;
  no_digits.length = 5;
  PasswordOptions longest;
  longest.length = 500;
  longest.avoid_ambiguous = false;
  const Case cases[] = {{"defaults", defaults},
                        {"most required", most_required},
                        {"no class", none},
                        {"no digits", no_digits},
                        {"longest", longest}};
  // The pool is all enabled alphabets joined. Each round checks the length, that no character
  // falls outside the pool, and that every class meets its minimum.
  for (const Case& c : cases) {
    const auto classes = c.options.classes();
    std::string pool;
    for (const auto& cls : classes) pool.append(cls.alphabet);
    for (int round = 0; round < 50; ++round) {
      const SecretString password = generator::password(c.options);
      // ASSERT ends the test on a wrong length, since the later counts would be meaningless.
      ASSERT_EQ(password.size(), c.options.effective_length()) << c.name;
      EXPECT_EQ(count_in(password.view(), pool), password.size()) << c.name;
      for (const auto& cls : classes) {
        EXPECT_GE(count_in(password.view(), cls.alphabet), cls.minimum) << c.name;
      }
    }
  }
}

TEST(Password, AvoidsLookAlikesOnlyWhenAsked) {
  PasswordOptions options;
  options.length = 128;
  std::size_t with_avoiding = 0;
  std::size_t without_avoiding = 0;
  for (int round = 0; round < 100; ++round) {
    options.avoid_ambiguous = true;
    // Each round draws one 128-character password per setting, so 100 rounds give 12,800
    // characters for each.
    with_avoiding += count_in(generator::password(options).view(), ambiguous);
    options.avoid_ambiguous = false;
    without_avoiding += count_in(generator::password(options).view(), ambiguous);
  }
  EXPECT_EQ(with_avoiding, 0u);
  // About 6 in 76 of 12,800 characters; none at all would take odds below 1e-400.
  EXPECT_GT(without_avoiding, 0u);
}

TEST(Password, SpreadsTheRequiredCharactersOverEveryPosition) {
  // Without the shuffle the required digit would always follow the required letter.
  PasswordOptions options;
  // Only lowercase and digits remain. With the default min_numbers of 1, every 5-character
  // password holds at least one digit.
  options.uppercase = options.symbols = false;
  options.length = 5;
  std::array<bool, 5> digit_seen{};
  std::array<bool, 5> letter_seen{};
  for (int round = 0; round < 500; ++round) {
    const SecretString password = generator::password(options);
    // Records, per position, whether a digit or a letter was ever seen there. Over 500 rounds, all
    // five positions should show both.
    for (std::size_t i = 0; i < 5; ++i) {
      const bool digit = password.view()[i] >= '0' && password.view()[i] <= '9';
      (digit ? digit_seen : letter_seen)[i] = true;
    }
  }
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(digit_seen[i]) << i;
    EXPECT_TRUE(letter_seen[i]) << i;
  }
}

TEST(Password, ChoosesCharactersUniformly) {
  PasswordOptions options;
  options.lowercase = options.numbers = options.symbols = false;
  options.length = 128;
  const std::string_view alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  std::vector<std::size_t> counts(alphabet.size());
  for (int round = 0; round < 800; ++round) {
    const SecretString password = generator::password(options);
    // 800 passwords of 128 characters give 102,400 draws over 24 letters, about 4,267 per letter.
    for (char c : password.view()) ++counts[alphabet.find(c)];
  }
  EXPECT_LT(chi_square(counts), chi_square_p1e9_df23);
}

TEST(UniformIndex, IsUniform) {
  std::vector<std::size_t> counts(10);
  // 100,000 draws over 10 indices expect 10,000 each.
  for (int draw = 0; draw < 100000; ++draw) ++counts[generator::uniform_index(10)];
  EXPECT_LT(chi_square(counts), chi_square_p1e9_df9);
}

TEST(UniformIndexDeathTest, ZeroIsAnInternalFault) {
  // EXPECT_DEATH runs the call in a child process and matches its error output against the quoted
  // text as a regular expression.
  EXPECT_DEATH((void)generator::uniform_index(0), "assertion failed: n > 0");
}

// number_positions holds piece indices counted over words and numbers together. numbers holds
// their values, 10 to 99.
struct PasscodeParts {
  std::vector<std::string_view> words;
  std::vector<std::size_t> number_positions;
  std::vector<std::size_t> numbers;
  std::string_view symbol;
};

// Splits a passcode at its spaces; fails the test on any part that is neither a list word
// nor a two-digit number, or on a symbol anywhere but at the end.
PasscodeParts parse_passcode(std::string_view text) {
  static const std::string_view symbols = "~!@#$%^&*?";
  PasscodeParts parts;
  // A trailing symbol is peeled off before splitting, so the last word compares cleanly. A symbol
  // anywhere else stays inside a piece and fails the word lookup.
  if (!text.empty() && symbols.find(text.back()) != std::string_view::npos) {
    parts.symbol = text.substr(text.size() - 1);
    text.remove_suffix(1);
  }
  const auto words = generator::wordlist();
  const std::vector<std::string_view> pieces = split(text, ' ');
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    // Only two digits with a nonzero first digit count as a number. A piece such as "05" goes to
    // the word branch and fails there.
    if (piece.size() == 2 && piece[0] >= '1' && piece[0] <= '9' && piece[1] >= '0' &&
        piece[1] <= '9') {
      parts.number_positions.push_back(i);
      parts.numbers.push_back(static_cast<std::size_t>((piece[0] - '0') * 10 + (piece[1] - '0')));
    } else {
      EXPECT_NE(std::find(words.begin(), words.end(), piece), words.end()) << piece;
      parts.words.push_back(piece);
    }
  }
  return parts;
}

TEST(Passcode, HasTheClampedWordCountAndTheAskedNumberAndSymbol) {
  struct Case {
    std::uint64_t words;
    bool number;
    bool symbol;
    std::size_t expected_words;
  };
  // The word count is clamped to 3..8: 0 becomes 3, while 20 and UINT64_MAX become 8.
  const Case cases[] = {{0, true, true, 3},  {3, false, false, 3}, {5, true, false, 5},
                        {8, false, true, 8}, {20, true, true, 8},  {UINT64_MAX, false, false, 8}};
  for (const Case& c : cases) {
    for (int round = 0; round < 50; ++round) {
      // The braces fill the options in the order words, number, symbol.
      const SecretString code = generator::passcode({c.words, c.number, c.symbol});
      const PasscodeParts parts = parse_passcode(code.view());
      EXPECT_EQ(parts.words.size(), c.expected_words) << code.view();
      EXPECT_EQ(parts.number_positions.size(), c.number ? 1u : 0u) << code.view();
      EXPECT_EQ(parts.symbol.size(), c.symbol ? 1u : 0u) << code.view();
    }
  }
}

TEST(Passcode, PlacesTheNumberInEverySlotIncludingFirstAndLast) {
  // Three words plus one number make four pieces, so the number lands in slot 0 to 3. numbers_seen
  // covers the 90 values 10..99, indexed by value minus 10.
  std::array<std::size_t, 4> slots{};
  std::array<bool, 90> numbers_seen{};
  for (int round = 0; round < 4000; ++round) {
    const SecretString code = generator::passcode({3, true, true});
    const PasscodeParts parts = parse_passcode(code.view());
    ASSERT_EQ(parts.number_positions.size(), 1u);
    ++slots[parts.number_positions[0]];
    numbers_seen[parts.numbers[0] - 10] = true;
  }
  for (std::size_t count : slots) EXPECT_GT(count, 0u);
  EXPECT_TRUE(std::all_of(numbers_seen.begin(), numbers_seen.end(), [](bool b) { return b; }));
}

TEST(Passcode, ChoosesWordsUniformly) {
  const auto words = generator::wordlist();
  std::unordered_map<std::string_view, std::size_t> index;
  // Maps each word to its list index. index.at throws, failing the test, if a drawn word is not in
  // the list.
  for (std::size_t i = 0; i < words.size(); ++i) index[words[i]] = i;
  std::vector<std::size_t> counts(words.size());
  for (int round = 0; round < 25000; ++round) {
    // 25,000 passcodes of 8 words, with no number or symbol, give 200,000 draws over 1,295 words,
    // about 154 per word.
    const SecretString code = generator::passcode({8, false, false});
    for (std::string_view word : split(code.view(), ' ')) ++counts[index.at(word)];
  }
  EXPECT_LT(chi_square(counts), chi_square_p1e9_df1294);
}

TEST(ReadPasswordOptions, FillsMissingMembersWithDefaultsAndIgnoresUnknownOnes) {
  // An empty object gives every default: length 20, all four classes on, both minimums 1,
  // avoid_ambiguous on.
  const auto empty = generator::read_password_options("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->length, 20u);
  EXPECT_TRUE(empty->uppercase && empty->lowercase && empty->numbers && empty->symbols);
  EXPECT_EQ(empty->min_numbers, 1u);
  EXPECT_EQ(empty->min_symbols, 1u);
  EXPECT_TRUE(empty->avoid_ambiguous);

  // The camelCase JSON member names fill the snake_case fields. The unknown "colour" member is
  // ignored without an error.
  const auto given = generator::read_password_options(
      R"({"length":30,"uppercase":false,"lowercase":false,"numbers":false,"symbols":false,)"
      R"("minNumbers":7,"minSymbols":0,"avoidAmbiguous":false,"colour":"red"})");
  ASSERT_TRUE(given.has_value()) << given.error().detail;
  EXPECT_EQ(given->length, 30u);
  EXPECT_FALSE(given->uppercase || given->lowercase || given->numbers || given->symbols);
  EXPECT_EQ(given->min_numbers, 7u);
  EXPECT_EQ(given->min_symbols, 0u);
  EXPECT_FALSE(given->avoid_ambiguous);

  // A number as large as a machine word is still read; the generator clamps it.
  const auto huge = generator::read_password_options(R"({"length":18446744073709551615})");
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ(huge->effective_length(), 128u);
}

TEST(ReadPasscodeOptions, FillsMissingMembersWithDefaults) {
  // "length" is not a passcode member and is ignored, so all defaults apply: 3 words, a number and
  // a symbol.
  const auto empty = generator::read_passcode_options(R"({"length": 9})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->words, 3u);
  EXPECT_TRUE(empty->number);
  EXPECT_TRUE(empty->symbol);
  const auto given =
      generator::read_passcode_options(R"({"words":6,"number":false,"symbol":false})");
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->words, 6u);
  EXPECT_FALSE(given->number);
  EXPECT_FALSE(given->symbol);
}

TEST(ReadOptions, RefusesWrongTypesRepeatsAndNonObjects) {
  struct Case {
    bool passcode;
    std::string json;
    const char* message;
  };
  // An integer above 2^64 - 1 is reported as an invalid value rather than an invalid type. Bytes
  // after a NUL, a leading byte-order mark and a truncated object are all reported as "invalid
  // JSON".
  const Case cases[] = {
      {false, R"("long")", R"(invalid type: string "long", expected struct PasswordOptions)"},
      {false, "[20]", "invalid type: sequence, expected struct PasswordOptions"},
      {false, "null", "invalid type: null, expected struct PasswordOptions"},
      {true, "3", "invalid type: integer `3`, expected struct PasscodeOptions"},
      {false, R"({"length":"20"})", R"(invalid type: string "20", expected usize in `length`)"},
      {false, R"({"minNumbers":-1})", "invalid type: integer `-1`, expected usize in `minNumbers`"},
      {false, R"({"length":20.5})",
       "invalid type: floating point `20.5`, expected usize in `length`"},
      {false, R"({"length":18446744073709551616})",
       "invalid value: integer `18446744073709551616`, expected usize in `length`"},
      {false, "{\"length\":20}" + std::string(1, '\0') + "garbage", "invalid JSON"},
      {false, "\xEF\xBB\xBF{\"length\":20}", "invalid JSON"},
      {false, R"({"symbols":null})", "invalid type: null, expected a boolean in `symbols`"},
      {true, R"({"number":1})", "invalid type: integer `1`, expected a boolean in `number`"},
      {false, R"({"length":20,"length":30})", "duplicate field `length` in struct PasswordOptions"},
      {true, R"({"words":4,"number":true,"words":4})",
       "duplicate field `words` in struct PasscodeOptions"},
      {true, R"({"words":4)", "invalid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Each case calls error() on the result, so every text here must be refused. message turns the
    // error into the text being compared.
    const std::string error = c.passcode
                                  ? message(generator::read_passcode_options(c.json).error())
                                  : message(generator::read_password_options(c.json).error());
    EXPECT_EQ(error, c.message) << c.json;
  }
}

}  // namespace
}  // namespace ashvelins
