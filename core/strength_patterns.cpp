// The matchers of keyboard walks, repeats, sequences, recent years and dates, each following
// the reference's loops and regular expressions over UTF-16 code units.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "core/strength_internal.hpp"

namespace ashvelins::strength::detail {

namespace {

// ---- spatial ----

bool is_shifted(char16_t c) noexcept {
  // True only for the units in this list; the caller counts a walk's first unit as shifted only on
  // the two keyboard graphs.
  constexpr std::u16string_view shifted = u"~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJKL:\"ZXCVBNM<>?";
  return shifted.find(c) != std::u16string_view::npos;
}

// Scans left to right, growing a run while each unit appears in one of the graph's direction slots
// for the unit before it. Each run of three or more units becomes one match with its turn count
// and shifted count. Runs never overlap, because the scan resumes at the unit that ended the last
// run.
void spatial_match_helper(View password, Graph graph, Matches& matches) {
  const auto g = static_cast<std::size_t>(graph);
  const std::size_t directions = graph_directions[g];
  const bool keyboard = graph == Graph::qwerty || graph == Graph::dvorak;
  const std::size_t n = password.size();
  std::size_t i = 0;
  // A walk needs at least two units to begin, so the last unit never starts one.
  while (i + 1 < n) {
    std::size_t j = i + 1;
    int last_direction = -1;
    int turns = 0;
    int shifted_count = keyboard && is_shifted(password[i]) ? 1 : 0;
    while (true) {
      const char16_t prev = password[j - 1];
      bool found = false;
      // Units at or above 0x80 have no row in the 128-entry tables, so they end the run instead of
      // indexing past it.
      const bool has_key = prev < 0x80 && graph_has_key[g * 128 + prev] != 0;
      if (j < n && has_key) {
        const char16_t cur = password[j];
        for (std::size_t direction = 0; direction < directions; ++direction) {
          // The neighbour table has 128 keys per graph, 8 direction slots per key and two units
          // per slot, where 0 marks an empty slot. For example, graph 1, key 97, direction 3
          // starts at ((128 + 97) * 8 + 3) * 2 = 3606.
          const std::uint8_t* neighbour = &graph_neighbours[((g * 128 + prev) * 8 + direction) * 2];
          if (neighbour[0] == 0) continue;
          const bool first = neighbour[0] == cur;
          const bool second = neighbour[1] != 0 && neighbour[1] == cur;
          if (!first && !second) continue;
          found = true;
          // A hit on the slot's second unit counts as a shifted step.
          if (!first) ++shifted_count;
          // The first step always counts as a turn because last_direction starts at -1, so a
          // straight walk has one turn.
          if (last_direction != static_cast<int>(direction)) {
            ++turns;
            last_direction = static_cast<int>(direction);
          }
          break;
        }
      }
      if (found) {
        ++j;
        continue;
      }
      // j is one past the last matched unit, so j - i > 2 keeps runs of at least three units, and
      // the match ends at j - 1.
      if (j - i > 2) {
        Match match;
        match.pattern = Pattern::spatial;
        match.i = static_cast<int>(i);
        match.j = static_cast<int>(j - 1);
        match.graph = graph;
        match.turns = turns;
        match.shifted_count = shifted_count;
        matches.push_back(match);
      }
      // The unit that broke the walk can start the next one.
      i = j;
      break;
    }
  }
}

}  // namespace

// Each graph is scanned independently into one list, so matches from different graphs may cover
// the same span; the final sort orders them by position.
Matches spatial_match(View password) {
  Matches matches;
  for (const Graph graph : {Graph::qwerty, Graph::dvorak, Graph::keypad, Graph::mac_keypad}) {
    spatial_match_helper(password, graph, matches);
  }
  sort_by_position(matches);
  return matches;
}

namespace {

// ---- repeat ----

bool is_line_terminator(char16_t c) noexcept {
  // These are the units a JavaScript `.` does not match, so a repeated group never spans them.
  return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}

// How many more copies of units [p, p + size) follow it, as a greedy backreference counts.
std::size_t copies_after(View text, std::size_t p, std::size_t size) {
  // For example, on "abababx" with p = 0 and size = 2, the units at 2 and 4 both equal "ab", and
  // the next check needs 8 > 7 units, so the result is 2.
  std::size_t copies = 0;
  while (p + (copies + 2) * size <= text.size() &&
         text.substr(p + (copies + 1) * size, size) == text.substr(p, size)) {
    ++copies;
  }
  return copies;
}

}  // namespace

// Repeatedly finds the leftmost start of a block that is immediately repeated, measuring both the
// longest block (greedy) and the shortest block (lazy). It keeps whichever covers more, reduces it
// to its shortest period, and scores that base by recursing through omnimatch and the split
// search. Matches never overlap, because the search resumes after each one.
Matches repeat_match(View password, const Context& context) {
  Matches matches;
  const std::size_t n = password.size();
  std::size_t last_index = 0;
  while (last_index < n) {
    // The leftmost start where /(.+)\1+/ and /(.+?)\1+/ match, with their group lengths.
    std::size_t start = n, greedy = 0, lazy = 0;
    // The scan stops at the first position where any block size repeats, since greedy stays 0
    // until then.
    for (std::size_t p = last_index; p < n && greedy == 0; ++p) {
      std::size_t run = 0;
      while (p + run < n && !is_line_terminator(password[p + run])) ++run;
      // A block must fit in the run before a line terminator, and its copy must fit in the rest of
      // the text.
      const std::size_t longest = std::min(run, (n - p) / 2);
      // Sizes go from largest to smallest, so the first hit sets greedy and the last hit leaves
      // lazy at the smallest size.
      for (std::size_t size = longest; size >= 1; --size) {
        if (password.substr(p + size, size) == password.substr(p, size)) {
          if (greedy == 0) greedy = size;
          lazy = size;
        }
      }
      if (greedy != 0) start = p;
    }
    if (greedy == 0) break;
    // For example, on "aabaab", greedy is 3 and lazy is 1. That gives greedy_length 3 * 2 = 6 and
    // lazy_length 1 * 2 = 2, so greedy wins.
    const std::size_t greedy_length = greedy * (1 + copies_after(password, start, greedy));
    const std::size_t lazy_length = lazy * (1 + copies_after(password, start, lazy));
    std::size_t length = lazy_length;
    std::size_t base = lazy;
    if (greedy_length > lazy_length) {
      // /^(.+?)\1+$/ on the greedy match: its shortest period that divides it.
      length = greedy_length;
      const View whole = password.substr(start, length);
      // Continuing "aabaab": base 1 gives 2 copies rather than 6, and base 2 fails because "aa"
      // differs from "ba". Base 3 gives 2 == 6 / 3, so the base becomes "aab".
      for (base = 1; base < length; ++base) {
        if (length % base != 0) continue;
        if (copies_after(whole, 0, base) + 1 == length / base) break;
      }
    }
    const View base_token = password.substr(start, base);
    // The base token is matched and split on its own, and its best total guesses become
    // base_guesses for scoring the repeat.
    Matches base_matches = omnimatch(base_token, context);
    const Sequence analysis = most_guessable_match_sequence(base_token, base_matches, context);
    Match match;
    match.pattern = Pattern::repeat;
    match.i = static_cast<int>(start);
    match.j = static_cast<int>(start + length - 1);
    match.base_length = static_cast<int>(base);
    match.base_guesses = analysis.guesses;
    // The count is a ratio of lengths, for example 6 / 3 = 2.
    match.repeat_count = static_cast<double>(length) / static_cast<double>(base);
    matches.push_back(match);
    last_index = start + length;
  }
  return matches;
}

namespace {

// ---- sequence ----

bool all_in(View token, char16_t first, char16_t last) noexcept {
  return std::all_of(token.begin(), token.end(),
                     [=](char16_t c) { return c >= first && c <= last; });
}

}  // namespace

// Splits the text into runs of constant difference between consecutive code units. Neighbouring
// runs share their boundary unit. A run is reported when its step is between 1 and 5 in size and
// it either has three or more units or has two units and a step of exactly 1.
Matches sequence_match(View password) {
  Matches result;
  const int n = static_cast<int>(password.size());
  // An empty text also yields nothing, because the loop never runs and have_delta stays false.
  if (n == 1) return result;
  constexpr int max_delta = 5;
  auto update = [&](int i, int j, int delta) {
    // For example, "ab" (two units, step 1) is reported, while "ac" (step 2) needs a third unit.
    if (j - i > 1 || std::abs(delta) == 1) {
      if (std::abs(delta) > 0 && std::abs(delta) <= max_delta) {
        Match match;
        match.pattern = Pattern::sequence;
        match.i = i;
        match.j = j;
        match.ascending = delta > 0;
        result.push_back(match);
      }
    }
  };
  int i = 0;
  bool have_delta = false;
  int last_delta = 0;
  // On "abcx" the steps are 1, 1 and 21. At k = 3 the run "abc" is reported, and the final run
  // "cx" is dropped because it has two units and its step is not 1.
  for (int k = 1; k < n; ++k) {
    const int delta = static_cast<int>(password[static_cast<std::size_t>(k)]) -
                      static_cast<int>(password[static_cast<std::size_t>(k - 1)]);
    if (!have_delta) {
      last_delta = delta;
      have_delta = true;
    }
    if (delta == last_delta) continue;
    const int j = k - 1;
    update(i, j, last_delta);
    // The unit where the step changes ends one run and also starts the next.
    i = j;
    last_delta = delta;
  }
  if (have_delta) update(i, n - 1, last_delta);
  return result;
}

namespace {

// ---- regex (recent years) ----

bool is_digit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }

// Adds no check for non-digits or overflow; the callers here pass at most four digits, so the
// value never exceeds 9999.
int parse_digits(View digits) noexcept {
  int value = 0;
  for (const char16_t c : digits) value = value * 10 + (c - u'0');
  return value;
}

}  // namespace

// Finds four-unit tokens 1900 to 1999 or 2000 to 2019 from left to right. After a hit it skips all
// four units, so years never overlap; for example, "19991" yields only 1999.
Matches regex_match(View password) {
  Matches matches;
  const std::size_t n = password.size();
  std::size_t p = 0;
  while (p + 4 <= n) {
    const View t = password.substr(p, 4);
    const bool year =
        (t[0] == u'1' && t[1] == u'9' && is_digit(t[2]) && is_digit(t[3])) ||
        (t[0] == u'2' && t[1] == u'0' && (t[2] == u'0' || t[2] == u'1') && is_digit(t[3]));
    if (!year) {
      ++p;
      continue;
    }
    Match match;
    match.pattern = Pattern::regex;
    match.i = static_cast<int>(p);
    match.j = static_cast<int>(p + 3);
    match.year = parse_digits(t);
    matches.push_back(match);
    p += 4;
  }
  return matches;
}

namespace {

// ---- date ----

constexpr int date_min_year = 1000;
constexpr int date_max_year = 2050;

struct Dmy {
  int year;
  int month;
  int day;
};

// Tries first as the day and second as the month, then the swapped pair. For example, (5, 13)
// fails as given and succeeds as day 13, month 5.
bool map_ints_to_dm(int first, int second, int& day, int& month) noexcept {
  for (const auto& [d, m] : {std::pair{first, second}, std::pair{second, first}}) {
    if (1 <= d && d <= 31 && 1 <= m && m <= 12) {
      day = d;
      month = m;
      return true;
    }
  }
  return false;
}

// For example, 87 becomes 1987, and both 50 and 0 fall into the 2000s. Values above 99 pass
// through unchanged.
int two_to_four_digit_year(int year) noexcept {
  if (year > 99) return year;
  if (year > 50) return year + 1900;
  return year + 2000;
}

// Rejects the triple if the middle value is outside 1 to 31, if any value is 100 to 999 or above
// 2050, or if the counts over 31, over 12 or under 1 rule it out. A four-digit year at the end,
// then at the start, is tried first. Only when neither end holds one are two-digit years tried in
// the same order.
bool map_ints_to_dmy(const std::array<int, 3>& ints, Dmy& dmy) noexcept {
  if (ints[1] > 31 || ints[1] <= 0) return false;
  int over_12 = 0, over_31 = 0, under_1 = 0;
  for (const int value : ints) {
    if ((99 < value && value < date_min_year) || value > date_max_year) return false;
    if (value > 31) ++over_31;
    if (value > 12) ++over_12;
    if (value <= 0) ++under_1;
  }
  if (over_31 >= 2 || over_12 == 3 || under_1 >= 2) return false;
  const std::array<std::array<int, 3>, 2> splits{
      {{ints[2], ints[0], ints[1]}, {ints[0], ints[1], ints[2]}}};
  for (const auto& [year, a, b] : splits) {
    if (date_min_year <= year && year <= date_max_year) {
      int day = 0, month = 0;
      // Once an end holds an in-range year, failing to make a day and month rejects the whole
      // triple; the other split is not tried.
      if (!map_ints_to_dm(a, b, day, month)) return false;
      dmy = {year, month, day};
      return true;
    }
  }
  for (const auto& [year, a, b] : splits) {
    int day = 0, month = 0;
    if (map_ints_to_dm(a, b, day, month)) {
      dmy = {two_to_four_digit_year(year), month, day};
      return true;
    }
  }
  return false;
}

// \s of a JavaScript regular expression, and the other separators of dates.
bool is_date_separator(char16_t c) noexcept {
  // Accepts the listed separator punctuation and the units a JavaScript `\s` matches, including
  // the range U+2000 to U+200A handled in the default branch.
  switch (c) {
    case u'/':
    case u'\\':
    case u'_':
    case u'.':
    case u'-':
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

// Runs two passes: all-digit tokens of 4 to 8 units, each cut every way the table allows, keeping
// the year closest to reference_year; and tokens of 6 to 10 units with a repeated separator.
// Finally it drops every match whose span lies inside another's.
Matches date_match(View password, int reference_year) {
  Matches matches;
  const std::size_t n = password.size();
  auto add = [&matches](std::size_t i, std::size_t j, const Dmy& dmy, bool separator) {
    Match match;
    match.pattern = Pattern::date;
    match.i = static_cast<int>(i);
    match.j = static_cast<int>(j);
    match.year = dmy.year;
    match.has_separator = separator;
    matches.push_back(match);
  };
  // The rows are indexed by token length, and each pair (k, l) cuts the token into [0, k), [k, l)
  // and [l, end). For example, "110391" with reference year 2000 gives 1991 from {2,4} (distance
  // 9) and 1103 from {4,5} (distance 897), so 1991 wins.
  static constexpr std::array<std::array<std::array<int, 2>, 4>, 9> splits{{
      {},
      {},
      {},
      {},
      {{{1, 2}, {2, 3}}},
      {{{1, 3}, {2, 3}}},
      {{{1, 2}, {2, 4}, {4, 5}}},
      {{{1, 3}, {2, 3}, {4, 5}, {4, 6}}},
      {{{2, 4}, {4, 6}}},
  }};
  // The number of real pairs in each row of splits; the remaining array slots are zero-filled.
  static constexpr std::array<int, 9> split_count{0, 0, 0, 0, 2, 2, 3, 4, 2};
  for (std::size_t i = 0; i + 4 <= n; ++i) {
    for (std::size_t j = i + 3; j <= i + 7 && j < n; ++j) {
      const View token = password.substr(i, j - i + 1);
      if (!all_in(token, u'0', u'9')) continue;
      bool have = false;
      Dmy best{};
      int best_distance = 0;
      const std::size_t size = token.size();
      for (int s = 0; s < split_count[size]; ++s) {
        const auto k = static_cast<std::size_t>(splits[size][static_cast<std::size_t>(s)][0]);
        const auto l = static_cast<std::size_t>(splits[size][static_cast<std::size_t>(s)][1]);
        Dmy dmy{};
        if (!map_ints_to_dmy({parse_digits(token.substr(0, k)),
                              parse_digits(token.substr(k, l - k)), parse_digits(token.substr(l))},
                             dmy)) {
          continue;
        }
        const int distance = std::abs(dmy.year - reference_year);
        // The comparison is strict, so on equal distances the earlier split in the row wins.
        if (!have || distance < best_distance) {
          best = dmy;
          best_distance = distance;
          have = true;
        }
      }
      if (have) add(i, j, best, false);
    }
  }
  for (std::size_t i = 0; i + 6 <= n; ++i) {
    for (std::size_t j = i + 5; j <= i + 9 && j < n; ++j) {
      // ^(\d{1,4})([\s\/\\_.-])(\d{1,2})\2(\d{1,4})$
      const View token = password.substr(i, j - i + 1);
      std::size_t a = 0;
      while (a < token.size() && is_digit(token[a])) ++a;
      // The first group takes 1 to 4 digits and must be followed by a separator.
      if (a < 1 || a > 4 || a >= token.size() || !is_date_separator(token[a])) continue;
      const char16_t separator = token[a];
      std::size_t b = a + 1;
      while (b < token.size() && is_digit(token[b])) ++b;
      // The middle group takes 1 or 2 digits and must be followed by the same separator as the
      // first.
      if (b - a - 1 < 1 || b - a - 1 > 2 || b >= token.size() || token[b] != separator) continue;
      const std::size_t c = b + 1;
      const std::size_t rest = token.size() - c;
      // The tail must be 1 to 4 digits reaching the end of the token.
      if (rest < 1 || rest > 4 || !all_in(token.substr(c), u'0', u'9')) continue;
      Dmy dmy{};
      if (!map_ints_to_dmy(
              {parse_digits(token.substr(0, a)), parse_digits(token.substr(a + 1, b - a - 1)),
               parse_digits(token.substr(c))},
              dmy)) {
        continue;
      }
      add(i, j, dmy, true);
    }
  }
  Matches kept;
  // Each match is tested against the full list rather than only the kept ones, so a match
  // contained in a dropped match is still dropped.
  for (std::size_t k = 0; k < matches.size(); ++k) {
    const bool submatch = std::any_of(matches.begin(), matches.end(), [&](const Match& other) {
      return &other != &matches[k] && other.i <= matches[k].i && other.j >= matches[k].j;
    });
    if (!submatch) kept.push_back(matches[k]);
  }
  sort_by_position(kept);
  return kept;
}

}  // namespace ashvelins::strength::detail
