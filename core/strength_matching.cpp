// The word-list matchers (plain, reversed, with l33t substitutions) and all matchers together.
// Each follows the reference's loops, so that matches come out in the same order: ties in the
// search for the most guessable sequence go to the first match.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>

#include "core/strength_internal.hpp"

namespace ashvelins::strength::detail {

namespace {

constexpr std::uint32_t no_word = 0xFFFFFFFF;

// The number of the word that ends at `node`, or no_word.
std::uint32_t trie_word(std::uint32_t node) noexcept {
  const std::uint64_t bits = trie_word_bits[node / 64];
  const std::uint64_t bit = std::uint64_t{1} << (node % 64);
  if ((bits & bit) == 0) return no_word;
  return trie_words_before[node / 64] + static_cast<std::uint32_t>(std::popcount(bits & (bit - 1)));
}
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

void append(Matches& to, Matches&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

std::uint32_t trie_child(std::uint32_t node, char16_t c) noexcept {
  const std::uint32_t first = trie_first_child[node];
  const std::uint32_t end = first + trie_child_count[node];
  for (std::uint32_t child = first; child < end; ++child) {
    if (trie_label[child] == c) return child;
    if (trie_label[child] > c) break;
  }
  return 0;
}

// A word found in a list: the code units i..j, the list and the word's rank there.
struct Found {
  int i;
  int j;
  Dictionary dictionary;
  double rank;
};
using Founds = std::vector<Found, WipingAllocator<Found>>;

// The words of the code units i..j of a password of `units` code units, looked up in its
// lower-cased text `lower`, for every i and for j from `first_end[i]` on (j >= i); in the
// reference's order. Small records, so that the l33t search can sift many before any match
// is built.
Founds find_words(std::size_t units, View lower, const Context& context,
                  const Positions* first_end = nullptr) {
  const std::size_t length = std::min(units, lower.size());
  Founds found;
  auto add = [&found](Dictionary dictionary, std::size_t i, std::size_t j, double rank) {
    found.push_back({static_cast<int>(i), static_cast<int>(j), dictionary, rank});
  };
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t min_j = first_end == nullptr ? i : static_cast<std::size_t>((*first_end)[i]);
    if (min_j >= length) continue;
    std::uint32_t node = 0;
    for (std::size_t j = i; j < length; ++j) {
      if (lower[j] >= 0x80) break;
      node = trie_child(node, lower[j]);
      if (node == 0) break;
      if (j < min_j) continue;
      const std::uint32_t word = trie_word(node);
      if (word == no_word) continue;
      for (std::uint32_t k = word_rank_begin[word]; k < word_rank_begin[word + 1]; ++k) {
        const std::uint32_t entry = word_ranks[k];
        const std::uint32_t rank = entry & 0xFFFFFF;
        add(static_cast<Dictionary>(entry >> 24), i, j, rank == 0 ? not_a_number : rank);
      }
    }
    for (const UserWord& user : context.user_words) {
      const std::size_t size = user.word.size();
      if (size == 0 || i + size > length || i + size - 1 < min_j) continue;
      if (View(lower.data() + i, size) == view(user.word)) {
        add(Dictionary::user_inputs, i, i + size - 1, user.rank);
      }
    }
  }
  // One find per list and position: ordering by list within a position is the reference's
  // list-by-list loop.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.i != b.i) return a.i < b.i;
    if (a.j != b.j) return a.j < b.j;
    return a.dictionary < b.dictionary;
  });
  return found;
}

Match dictionary_match_of(const Found& found) {
  Match match;
  match.pattern = Pattern::dictionary;
  match.i = found.i;
  match.j = found.j;
  match.dictionary = found.dictionary;
  match.rank = found.rank;
  return match;
}

Matches dictionary_match_lowered(std::size_t units, View lower, const Context& context) {
  const Founds found = find_words(units, lower, context);
  Matches matches;
  matches.reserve(found.size());
  for (const Found& word : found) matches.push_back(dictionary_match_of(word));
  return matches;
}

Matches dictionary_match(View password, const Context& context) {
  const Units lower = to_lower(password);
  return dictionary_match_lowered(password.size(), view(lower), context);
}

Matches reverse_dictionary_match(View password, const Context& context) {
  Units reversed(password.rbegin(), password.rend());
  Matches matches = dictionary_match(view(reversed), context);
  const int last = static_cast<int>(password.size()) - 1;
  for (Match& match : matches) {
    match.reversed = true;
    const int i = last - match.j;
    match.j = last - match.i;
    match.i = i;
  }
  sort_by_position(matches);
  return matches;
}

// ---- l33t ----

// A letter and the characters that may stand for it, in the reference's order.
struct L33tEntry {
  char16_t letter;
  std::array<char16_t, 4> subs;
  std::size_t count;
  [[nodiscard]] std::u16string_view view() const noexcept { return {subs.data(), count}; }
};
constexpr L33tEntry l33t_table[] = {
    {u'a', {u'4', u'@'}, 2},
    {u'b', {u'8'}, 1},
    {u'c', {u'(', u'{', u'[', u'<'}, 4},
    {u'e', {u'3'}, 1},
    {u'g', {u'6', u'9'}, 2},
    {u'i', {u'1', u'!', u'|'}, 3},
    {u'l', {u'1', u'|', u'7'}, 3},
    {u'o', {u'0'}, 1},
    {u's', {u'$', u'5'}, 2},
    {u't', {u'+', u'7'}, 2},
    {u'x', {u'%'}, 1},
    {u'z', {u'2'}, 1},
};

using Substitution = std::vector<L33tPair, WipingAllocator<L33tPair>>;

std::vector<Substitution, WipingAllocator<Substitution>> enumerate_l33t_subs(
    std::span<const L33tEntry> table) {
  std::vector<Substitution, WipingAllocator<Substitution>> subs(1);
  for (const L33tEntry& entry : table) {
    std::vector<Substitution, WipingAllocator<Substitution>> next;
    for (const char16_t l33t_chr : entry.view()) {
      for (const Substitution& sub : subs) {
        const auto duplicate = std::find_if(
            sub.begin(), sub.end(), [l33t_chr](const L33tPair& p) { return p.subbed == l33t_chr; });
        if (duplicate == sub.end()) {
          Substitution extension = sub;
          extension.push_back({l33t_chr, entry.letter});
          next.push_back(std::move(extension));
        } else {
          Substitution alternative = sub;
          alternative.erase(alternative.begin() + (duplicate - sub.begin()));
          alternative.push_back({l33t_chr, entry.letter});
          next.push_back(sub);
          next.push_back(std::move(alternative));
        }
      }
    }
    // The reference's de-duplication keeps the first of equal substitution lists.
    subs.clear();
    for (Substitution& candidate : next) {
      const bool seen = std::any_of(subs.begin(), subs.end(), [&candidate](const Substitution& s) {
        return std::equal(s.begin(), s.end(), candidate.begin(), candidate.end(),
                          [](const L33tPair& a, const L33tPair& b) {
                            return a.subbed == b.subbed && a.letter == b.letter;
                          });
      });
      if (!seen) subs.push_back(std::move(candidate));
    }
  }
  return subs;
}

Matches l33t_match(View password, const Context& context) {
  std::vector<L33tEntry, WipingAllocator<L33tEntry>> relevant;
  for (const L33tEntry& entry : l33t_table) {
    L33tEntry present{entry.letter, {}, 0};
    for (const char16_t c : entry.view()) {
      if (password.find(c) != View::npos) present.subs[present.count++] = c;
    }
    if (present.count > 0) relevant.push_back(present);
  }
  Matches matches;
  if (relevant.empty()) return matches;
  const auto subs = enumerate_l33t_subs(relevant);

  const bool ascii = is_ascii(password);
  const std::size_t length = password.size();
  Units subbed(length);
  Positions first_end(length);
  for (const Substitution& sub : subs) {
    auto substitute = [&sub](char16_t c) -> const L33tPair* {
      for (const L33tPair& pair : sub) {
        if (pair.subbed == c) return &pair;
      }
      return nullptr;
    };
    for (std::size_t k = 0; k < length; ++k) {
      const L33tPair* pair = substitute(password[k]);
      subbed[k] = pair != nullptr ? pair->letter : password[k];
    }
    // In ASCII text a match is kept only where its token holds a substituted character,
    // so a word needs to reach the first one at or after its start.
    const Positions* ends = nullptr;
    if (ascii) {
      int next = static_cast<int>(length);
      for (std::size_t k = length; k-- > 0;) {
        if (substitute(password[k]) != nullptr) next = static_cast<int>(k);
        first_end[k] = next;
      }
      ends = &first_end;
    }
    const Units subbed_lower = to_lower(view(subbed));
    for (const Found& word_found : find_words(length, view(subbed_lower), context, ends)) {
      // Words of one unit are dropped below anyway.
      if (word_found.j <= word_found.i) continue;
      Match match = dictionary_match_of(word_found);
      const View token = password.substr(static_cast<std::size_t>(match.i),
                                         static_cast<std::size_t>(match.length()));
      if (!ascii) {
        // Kept only where the token, lower-cased alone, differs from the word found.
        const View word = view(subbed_lower)
                              .substr(static_cast<std::size_t>(match.i),
                                      static_cast<std::size_t>(match.length()));
        if (is_ascii(token)) {
          const bool same = std::equal(
              token.begin(), token.end(), word.begin(), word.end(),
              [](char16_t t, char16_t w) { return (t >= u'A' && t <= u'Z' ? t + 32 : t) == w; });
          if (same) continue;
        } else if (view(to_lower(token)) == word) {
          continue;
        }
      }
      match.l33t = true;
      match.sub_count = 0;
      for (const L33tPair& pair : sub) {
        if (token.find(pair.subbed) != View::npos) match.sub[match.sub_count++] = pair;
      }
      if (ascii && match.sub_count == 0) continue;
      matches.push_back(match);
    }
  }
  std::erase_if(matches, [](const Match& match) { return match.length() <= 1; });
  sort_by_position(matches);
  return matches;
}

}  // namespace

// Orders by (i, j), keeping the given order of equal positions, as the reference's stable sort.
void sort_by_position(Matches& matches) {
  std::vector<std::size_t> order(matches.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&matches](std::size_t a, std::size_t b) {
    const Match& x = matches[a];
    const Match& y = matches[b];
    if (x.i != y.i) return x.i < y.i;
    if (x.j != y.j) return x.j < y.j;
    return a < b;
  });
  // Applied in place, cycle by cycle: a second list of a long password's matches would be a
  // fresh large allocation, and its first touch costs more than the sort.
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    const Match held = matches[start];
    std::size_t k = start;
    while (order[k] != start) {
      const std::size_t from = order[k];
      matches[k] = matches[from];
      order[k] = k;
      k = from;
    }
    matches[k] = held;
    order[k] = k;
  }
}

Context make_context(UserInputs user_inputs, int reference_year) {
  Context context{{}, reference_year};
  // The reference keeps the inputs as properties of a plain object: a repeated word takes
  // the rank of its last place, "__proto__" cannot be stored, and "constructor" and
  // "__proto__" are found anyway (with a rank that is not a number).
  bool has_constructor = false;
  for (std::size_t k = 0; k < user_inputs.size(); ++k) {
    const Units utf16 = to_utf16(user_inputs[k]);
    Units word = to_lower(view(utf16));
    const double rank = static_cast<double>(k + 1);
    if (view(word) == u"__proto__") continue;
    if (view(word) == u"constructor") has_constructor = true;
    const auto same = std::find_if(context.user_words.begin(), context.user_words.end(),
                                   [&word](const UserWord& u) { return u.word == word; });
    if (same != context.user_words.end()) {
      same->rank = rank;
    } else {
      context.user_words.push_back({std::move(word), rank});
    }
  }
  const std::u16string_view inherited[] = {u"constructor", u"__proto__"};
  for (const std::u16string_view name : inherited) {
    if (name == u"constructor" && has_constructor) continue;
    context.user_words.push_back({Units(name.begin(), name.end()), not_a_number});
  }
  return context;
}

Matches omnimatch(View password, const Context& context) {
  Matches matches = dictionary_match(password, context);
  append(matches, reverse_dictionary_match(password, context));
  append(matches, l33t_match(password, context));
  append(matches, spatial_match(password));
  append(matches, repeat_match(password, context));
  append(matches, sequence_match(password));
  append(matches, regex_match(password));
  append(matches, date_match(password, context.reference_year));
  sort_by_position(matches);
  return matches;
}

}  // namespace ashvelins::strength::detail
