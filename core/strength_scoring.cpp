// Guesses per match and the search for the most guessable split of the whole password: for
// every end position k and sequence length l, the best sequence of l matches covering units
// 0..k, scored as l! times the product of the guesses plus 10000^(l-1). The arithmetic follows the
// reference operation for operation, so that equal scores (and not-a-number ranks) settle the same
// way.

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/strength_internal.hpp"

namespace ashvelins::strength::detail {

namespace {

constexpr double bruteforce_cardinality = 10;
constexpr double min_guesses_before_growing_sequence = 10000;
constexpr double min_submatch_guesses_single_char = 10;
constexpr double min_submatch_guesses_multi_char = 50;
constexpr double min_year_space = 20;

// Math.max for two numbers: not a number wins.
double js_max(double a, double b) noexcept {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  return a > b ? a : b;
}

double n_choose_k(double n, double k) noexcept {
  if (k > n) return 0;
  if (k == 0) return 1;
  double r = 1;
  for (double d = 1; d <= k; ++d) {
    r *= n;
    r /= d;
    n -= 1;
  }
  return r;
}

double factorial(int n) noexcept {
  double f = 1;
  for (int i = 2; i <= n; ++i) f *= i;
  return f;
}

View token_of(View password, const Match& match) {
  return password.substr(static_cast<std::size_t>(match.i),
                         static_cast<std::size_t>(match.length()));
}

double bruteforce_guesses(int length) noexcept {
  double guesses = js_pow(bruteforce_cardinality, length);
  if (std::isinf(guesses)) guesses = std::numeric_limits<double>::max();
  const double min_guesses =
      length == 1 ? min_submatch_guesses_single_char + 1 : min_submatch_guesses_multi_char + 1;
  return js_max(guesses, min_guesses);
}

double sequence_guesses(View token, bool ascending) noexcept {
  const char16_t first = token[0];
  double base;
  if (first == u'a' || first == u'A' || first == u'z' || first == u'Z' || first == u'0' ||
      first == u'1' || first == u'9') {
    base = 4;
  } else if (first >= u'0' && first <= u'9') {
    base = 10;
  } else {
    base = 26;
  }
  if (!ascending) base *= 2;
  return base * static_cast<double>(token.size());
}

double date_guesses(const Match& match, int reference_year) noexcept {
  const double year_space = js_max(std::abs(match.year - reference_year), min_year_space);
  double guesses = year_space * 365;
  if (match.has_separator) guesses *= 4;
  return guesses;
}

double spatial_guesses(const Match& match) noexcept {
  const bool keyboard = match.graph == Graph::qwerty || match.graph == Graph::dvorak;
  const double s = keyboard ? keyboard_starting_positions : keypad_starting_positions;
  const double d = keyboard ? keyboard_average_degree : keypad_average_degree;
  double guesses = 0;
  const int length = match.length();
  const int t = match.turns;
  for (int i = 2; i <= length; ++i) {
    const int possible_turns = std::min(t, i - 1);
    for (int j = 1; j <= possible_turns; ++j) {
      guesses += n_choose_k(i - 1, j - 1) * s * js_pow(d, j);
    }
  }
  if (match.shifted_count != 0) {
    const int shifted = match.shifted_count;
    const int unshifted = length - shifted;
    if (shifted == 0 || unshifted == 0) {
      guesses *= 2;
    } else {
      double variations = 0;
      for (int i = 1; i <= std::min(shifted, unshifted); ++i) {
        variations += n_choose_k(shifted + unshifted, i);
      }
      guesses *= variations;
    }
  }
  return guesses;
}

bool is_upper(char16_t c) noexcept { return c >= u'A' && c <= u'Z'; }
bool is_lower(char16_t c) noexcept { return c >= u'a' && c <= u'z'; }

double uppercase_variations(View word) {
  // /^[^A-Z]+$/ or no change when lower-cased
  if (std::none_of(word.begin(), word.end(), is_upper) || is_lower_invariant(word)) return 1;
  const bool rest_not_upper = std::none_of(word.begin() + 1, word.end(), is_upper);
  const bool head_not_upper = std::none_of(word.begin(), word.end() - 1, is_upper);
  // /^[A-Z][^A-Z]+$/, /^[^A-Z]+[A-Z]$/, /^[^a-z]+$/
  if (word.size() >= 2 &&
      ((is_upper(word.front()) && rest_not_upper) || (head_not_upper && is_upper(word.back())))) {
    return 2;
  }
  if (std::none_of(word.begin(), word.end(), is_lower)) return 2;
  const auto upper = static_cast<double>(std::count_if(word.begin(), word.end(), is_upper));
  const auto lower = static_cast<double>(std::count_if(word.begin(), word.end(), is_lower));
  double variations = 0;
  for (double i = 1; i <= std::min(upper, lower); ++i) variations += n_choose_k(upper + lower, i);
  return variations;
}

double l33t_variations(const Match& match, View token) {
  if (!match.l33t) return 1;
  double variations = 1;
  const Units lower = to_lower(token);
  for (std::size_t k = 0; k < match.sub_count; ++k) {
    const L33tPair pair = match.sub[k];
    const auto subbed = static_cast<double>(std::count(lower.begin(), lower.end(), pair.subbed));
    const auto unsubbed = static_cast<double>(std::count(lower.begin(), lower.end(), pair.letter));
    if (subbed == 0 || unsubbed == 0) {
      variations *= 2;
    } else {
      const double p = std::min(unsubbed, subbed);
      double possibilities = 0;
      for (double i = 1; i <= p; ++i) possibilities += n_choose_k(unsubbed + subbed, i);
      variations *= possibilities;
    }
  }
  return variations;
}

double dictionary_guesses(const Match& match, View token) {
  const double reversed_variations = match.reversed ? 2 : 1;
  return match.rank * uppercase_variations(token) * l33t_variations(match, token) *
         reversed_variations;
}

double estimate_guesses(Match& match, View password, const Context& context) {
  if (match.estimated) return match.guesses;
  double min_guesses = 1;
  const int length = match.length();
  if (static_cast<std::size_t>(length) < password.size()) {
    min_guesses = length == 1 ? min_submatch_guesses_single_char : min_submatch_guesses_multi_char;
  }
  const View token = token_of(password, match);
  double guesses = 0;
  switch (match.pattern) {
    case Pattern::bruteforce:
      guesses = bruteforce_guesses(length);
      break;
    case Pattern::dictionary:
      guesses = dictionary_guesses(match, token);
      break;
    case Pattern::spatial:
      guesses = spatial_guesses(match);
      break;
    case Pattern::repeat:
      guesses = match.base_guesses * match.repeat_count;
      break;
    case Pattern::sequence:
      guesses = sequence_guesses(token, match.ascending);
      break;
    case Pattern::regex:
      guesses = js_max(std::abs(match.year - context.reference_year), min_year_space);
      break;
    case Pattern::date:
      guesses = date_guesses(match, context.reference_year);
      break;
  }
  match.guesses = js_max(guesses, min_guesses);
  match.guesses_log10 = log10(match.guesses);
  match.estimated = true;
  return match.guesses;
}

// The best sequences ending at one position, by length l (ascending), as the reference's
// objects keyed by l enumerate them.
struct Candidate {
  int l;
  double g;
  double pi;
  const Match* match;  // null for brute force
  int i;               // start of the last match
};

}  // namespace

double log10(double value) noexcept { return std::log(value) / std::log(10.0); }

Sequence most_guessable_match_sequence(View password, Matches& matches, const Context& context) {
  const int n = static_cast<int>(password.size());
  Sequence result;
  if (n == 0) return result;

  std::vector<std::vector<Match*>> matches_by_j(static_cast<std::size_t>(n));
  for (Match& match : matches) matches_by_j[static_cast<std::size_t>(match.j)].push_back(&match);
  for (auto& list : matches_by_j) {
    // Stable by i: the list is in match order, and pointers into one vector follow it.
    std::sort(list.begin(), list.end(),
              [](const Match* a, const Match* b) { return a->i != b->i ? a->i < b->i : a < b; });
  }
  std::vector<std::vector<Candidate, WipingAllocator<Candidate>>> optimal(
      static_cast<std::size_t>(n));

  // The same products and powers as the reference's, computed once per length instead of once
  // per update: a long password makes millions of updates.
  std::vector<double> factorials(static_cast<std::size_t>(n) + 2, 1);
  std::vector<double> growth(static_cast<std::size_t>(n) + 2, 0);
  for (int l = 1; l <= n + 1; ++l) {
    factorials[static_cast<std::size_t>(l)] = factorial(l);
    growth[static_cast<std::size_t>(l)] = js_pow(min_guesses_before_growing_sequence, l - 1);
  }
  // Brute force over a span depends only on its length (and on whether it is the whole text).
  std::vector<double> bruteforce_by_length(static_cast<std::size_t>(n) + 1, -1);

  // `before` is the product of guesses of the best l - 1 matches ending before i.
  auto update = [&](const Match* match, int i, int k, double guesses, int l, double before) {
    double pi = guesses;
    if (l > 1) pi *= before;
    double g = factorials[static_cast<std::size_t>(l)] * pi;
    g += growth[static_cast<std::size_t>(l)];
    auto& at = optimal[static_cast<std::size_t>(k)];
    for (const Candidate& competing : at) {
      if (competing.l > l) break;
      if (competing.g <= g) return;
    }
    const auto place = std::lower_bound(at.begin(), at.end(), l,
                                        [](const Candidate& c, int value) { return c.l < value; });
    const Candidate candidate{l, g, pi, match, i};
    if (place != at.end() && place->l == l) {
      *place = candidate;
    } else {
      at.insert(place, candidate);
    }
  };
  auto bruteforce_estimate = [&](int i, int k) {
    double& known = bruteforce_by_length[static_cast<std::size_t>(k - i + 1)];
    if (known < 0) {
      Match bruteforce;
      bruteforce.pattern = Pattern::bruteforce;
      bruteforce.i = i;
      bruteforce.j = k;
      known = estimate_guesses(bruteforce, password, context);
    }
    return known;
  };

  struct Before {
    int l;
    double pi;
  };
  std::vector<Before> before;
  for (int k = 0; k < n; ++k) {
    for (Match* match : matches_by_j[static_cast<std::size_t>(k)]) {
      const double guesses = estimate_guesses(*match, password, context);
      if (match->i > 0) {
        before.clear();
        for (const Candidate& c : optimal[static_cast<std::size_t>(match->i - 1)])
          before.push_back({c.l, c.pi});
        for (const Before& b : before) update(match, match->i, k, guesses, b.l + 1, b.pi);
      } else {
        update(match, 0, k, guesses, 1, 0);
      }
    }
    update(nullptr, 0, k, bruteforce_estimate(0, k), 1, 0);
    for (int i = 1; i <= k; ++i) {
      const double guesses = bruteforce_estimate(i, k);
      before.clear();
      for (const Candidate& c : optimal[static_cast<std::size_t>(i - 1)]) {
        if (c.match != nullptr) before.push_back({c.l, c.pi});
      }
      for (const Before& b : before) update(nullptr, i, k, guesses, b.l + 1, b.pi);
    }
  }

  // Unwind from the end through the length with the fewest guesses.
  int k = n - 1;
  const Candidate* best = nullptr;
  double g = std::numeric_limits<double>::infinity();
  for (const Candidate& c : optimal[static_cast<std::size_t>(k)]) {
    if (c.g < g) {
      best = &c;
      g = c.g;
    }
  }
  if (best == nullptr) return result;  // every total is out of range; nothing to split
  result.guesses = best->g;
  int l = best->l;
  while (k >= 0) {
    const Candidate* step = nullptr;
    for (const Candidate& c : optimal[static_cast<std::size_t>(k)]) {
      if (c.l == l) step = &c;
    }
    if (step == nullptr) break;
    result.parts.push_back({step->match, step->i, k});
    k = step->i - 1;
    --l;
  }
  std::reverse(result.parts.begin(), result.parts.end());
  return result;
}

int guesses_to_score(double guesses) noexcept {
  constexpr double delta = 5;
  if (guesses < 1e3 + delta) return 0;
  if (guesses < 1e6 + delta) return 1;
  if (guesses < 1e8 + delta) return 2;
  if (guesses < 1e10 + delta) return 3;
  return 4;
}

// The reference's engine (V8) computes powers with its own routine, which rounds a few results
// differently in the last bit (10^26, for one); the estimate never hinges on that bit: guesses
// agree to twelve digits over the whole reference corpus, and scores and advice exactly.
double js_pow(double base, double exponent) noexcept { return std::pow(base, exponent); }

}  // namespace ashvelins::strength::detail
