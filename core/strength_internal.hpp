#pragma once

// The parts of the strength estimator: JavaScript-compatible text (strength_text.cpp), the
// pattern matchers (strength_matching.cpp, strength_patterns.cpp), the guess estimates and the
// search for the most guessable sequence (strength_scoring.cpp), and the feedback
// (strength_feedback.cpp). Every index and length is in UTF-16 code units, as the reference counts
// them.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "core/strength.hpp"

namespace ashvelins::strength::detail {

// Password text as UTF-16 code units, in a buffer wiped when released.
using Units = std::vector<char16_t, WipingAllocator<char16_t>>;
using View = std::u16string_view;

[[nodiscard]] inline View view(const Units& units) noexcept { return {units.data(), units.size()}; }

// UTF-8 to UTF-16; each maximal ill-formed subsequence becomes one U+FFFD.
[[nodiscard]] Units to_utf16(std::string_view utf8);
// String.prototype.toLowerCase: the full, locale-independent Unicode mapping (with the final
// sigma rule); unpaired surrogates stay as they are.
[[nodiscard]] Units to_lower(View text);
[[nodiscard]] bool is_ascii(View text) noexcept;
// Whether text.toLowerCase() === text.
[[nodiscard]] bool is_lower_invariant(View text);

enum class Pattern : std::uint8_t {
  dictionary,
  spatial,
  repeat,
  sequence,
  regex,
  date,
  bruteforce
};

// The word lists in the reference's order; user inputs come last.
enum class Dictionary : std::uint8_t {
  passwords,
  english_wikipedia,
  female_names,
  surnames,
  us_tv_and_film,
  male_names,
  user_inputs,
};

enum class Graph : std::uint8_t { qwerty, dvorak, keypad, mac_keypad };

// One l33t substitution in a match: `subbed` stands for the letter `letter`.
struct L33tPair {
  char16_t subbed;
  char16_t letter;
};

// One pattern found in the password: the code units i..j (inclusive) are its token.
struct Match {
  Pattern pattern = Pattern::bruteforce;
  int i = 0;
  int j = 0;

  // dictionary
  Dictionary dictionary = Dictionary::passwords;
  double rank = 0;  // not a number where the reference finds an object-prototype property
  bool reversed = false;
  bool l33t = false;
  std::uint8_t sub_count = 0;
  std::array<L33tPair, 12> sub{};

  // spatial
  Graph graph = Graph::qwerty;
  int turns = 0;
  int shifted_count = 0;

  // repeat
  int base_length = 0;
  double base_guesses = 0;
  double repeat_count = 0;

  // sequence
  bool ascending = false;

  // regex (recent year) and date
  int year = 0;
  bool has_separator = false;

  // set by scoring
  bool estimated = false;
  double guesses = 0;
  double guesses_log10 = 0;

  [[nodiscard]] int length() const noexcept { return j - i + 1; }
};

// Matches name the password's words and where they stand, so they are kept in wiping memory.
using Matches = std::vector<Match, WipingAllocator<Match>>;
using Positions = std::vector<int, WipingAllocator<int>>;

// The user-input word list of one rating, lower-cased, each word with its rank.
struct UserWord {
  Units word;
  double rank;
};

struct Context {
  std::vector<UserWord> user_words;
  int reference_year;
};

[[nodiscard]] Context make_context(UserInputs user_inputs, int reference_year);

// Orders by (i, j), keeping the given order of equal positions (the reference's stable sort).
void sort_by_position(Matches& matches);

// The matchers other than the word lists (strength_patterns.cpp).
[[nodiscard]] Matches spatial_match(View password);
[[nodiscard]] Matches repeat_match(View password, const Context& context);
[[nodiscard]] Matches sequence_match(View password);
[[nodiscard]] Matches regex_match(View password);
[[nodiscard]] Matches date_match(View password, int reference_year);

// Every match of every pattern, ordered by (i, j) and, for equal positions, in the
// reference's order of matchers and lists.
[[nodiscard]] Matches omnimatch(View password, const Context& context);

// The chosen split of a password: matches (pointers into the match list, or brute-force
// stretches held here) in order, and the guesses of the whole.
struct Sequence {
  struct Part {
    const Match* match;  // null for brute force
    int i;
    int j;
    [[nodiscard]] int length() const noexcept { return j - i + 1; }
  };
  std::vector<Part, WipingAllocator<Part>> parts;
  double guesses = 1;
};

[[nodiscard]] Sequence most_guessable_match_sequence(View password, Matches& matches,
                                                     const Context& context);

[[nodiscard]] double log10(double value) noexcept;
// Math.pow (see strength_scoring.cpp on rounding).
[[nodiscard]] double js_pow(double base, double exponent) noexcept;

[[nodiscard]] int guesses_to_score(double guesses) noexcept;
[[nodiscard]] Feedback get_feedback(int score, const Sequence& sequence, View password);

// Generated tables (core/tools/strength_tables.cpp).
extern const std::uint8_t trie_label[];
extern const std::uint32_t trie_first_child[];
extern const std::uint8_t trie_child_count[];
extern const std::uint64_t trie_word_bits[];     // bit n % 64 of entry n / 64: node n ends a word
extern const std::uint32_t trie_words_before[];  // words ending at nodes below 64 * k
extern const std::uint32_t word_rank_begin[];
extern const std::uint32_t word_ranks[];
extern const std::uint8_t graph_neighbours[];  // [graph][128 keys][8 directions][2]
extern const std::uint8_t graph_has_key[];     // [graph][128 keys]
extern const std::uint8_t graph_directions[];  // [graph]
extern const double keyboard_average_degree;
extern const double keypad_average_degree;
extern const int keyboard_starting_positions;
extern const int keypad_starting_positions;

}  // namespace ashvelins::strength::detail
