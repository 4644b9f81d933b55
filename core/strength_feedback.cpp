// The estimator's advice, the public entry points and the master-password meter.

#include <ctime>
#include <string>

#include "core/clock.hpp"
#include "core/strength_internal.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace ashvelins::strength {

namespace detail {

namespace {

// Put first among the suggestions by get_feedback whenever it gives advice for a longest match or
// a brute-force part, ahead of that match's own suggestions.
constexpr std::string_view extra_feedback = "Add another word or two. Uncommon words are better.";

// Only ASCII letters count as upper or lower here, so the capitalization tests below treat
// accented letters as neither.
bool is_upper(char16_t c) noexcept { return c >= u'A' && c <= u'Z'; }
bool is_lower(char16_t c) noexcept { return c >= u'a' && c <= u'z'; }

// The warning depends on the list and on whether the match is the password's only part. The
// suggestions depend on the token's casing and the reversed and l33t flags, and they can stack: a
// reversed l33t word with a leading capital gets three.
Feedback dictionary_feedback(const Match& match, bool is_sole_match, View token) {
  Feedback feedback;
  switch (match.dictionary) {
    case Dictionary::passwords:
      // A plain sole match is graded by rank: rank 7 gives the top-10 warning, rank 57 the top-100
      // one, and rank 500 the last one. A rank that is not a number fails both tests and also gets
      // the last warning.
      if (is_sole_match && !match.l33t && !match.reversed) {
        if (match.rank <= 10) {
          feedback.warning = "This is a top-10 common password";
        } else if (match.rank <= 100) {
          feedback.warning = "This is a top-100 common password";
        } else {
          feedback.warning = "This is a very common password";
        }
      } else if (match.guesses_log10 <= 4) {
        feedback.warning = "This is similar to a commonly used password";
      }
      break;
    case Dictionary::english_wikipedia:
      if (is_sole_match) feedback.warning = "A word by itself is easy to guess";
      break;
    case Dictionary::surnames:
    case Dictionary::male_names:
    case Dictionary::female_names:
      feedback.warning = is_sole_match ? "Names and surnames by themselves are easy to guess"
                                       : "Common names and surnames are easy to guess";
      break;
    case Dictionary::us_tv_and_film:
    // These lists give no warning, only the casing and substitution suggestions below.
    case Dictionary::user_inputs:
      break;
  }
  // /^[A-Z][^A-Z]+$/, and /^[^a-z]+$/ with a change when lower-cased
  const bool start_upper = token.size() >= 2 && is_upper(token.front()) &&
                           std::none_of(token.begin() + 1, token.end(), is_upper);
  // Holds for tokens with no lowercase ASCII letter, digits included. The is_lower_invariant test
  // below keeps "1234" from the uppercase advice, since lower-casing leaves it unchanged.
  const bool all_upper = std::none_of(token.begin(), token.end(), is_lower);
  if (start_upper) {
    feedback.suggestions.emplace_back("Capitalization doesn't help very much");
  } else if (all_upper && !is_lower_invariant(token)) {
    feedback.suggestions.emplace_back("All-uppercase is almost as easy to guess as all-lowercase");
  }
  // Needs at least 4 code units, so a short reversed word gets no reversal advice.
  if (match.reversed && token.size() >= 4) {
    feedback.suggestions.emplace_back("Reversed words aren't much harder to guess");
  }
  if (match.l33t) {
    feedback.suggestions.emplace_back(
        "Predictable substitutions like '@' instead of 'a' don't help very much");
  }
  return feedback;
}

// The advice for the longest part, or nothing (brute force, a regex other than a year).
std::optional<Feedback> match_feedback(const Sequence::Part& part, bool is_sole_match,
                                       View password) {
  // Brute-force parts carry no match, so they give no advice of their own.
  if (part.match == nullptr) return std::nullopt;
  const Match& match = *part.match;
  // Part positions are UTF-16 code-unit indices into the same text the matches were found in.
  const View token =
      password.substr(static_cast<std::size_t>(part.i), static_cast<std::size_t>(part.length()));
  switch (match.pattern) {
    case Pattern::dictionary:
      return dictionary_feedback(match, is_sole_match, token);
    case Pattern::spatial:
      return Feedback{match.turns == 1 ? "Straight rows of keys are easy to guess"
                                       : "Short keyboard patterns are easy to guess",
                      {"Use a longer keyboard pattern with more turns"}};
    case Pattern::repeat:
      return Feedback{
          match.base_length == 1
              ? "Repeats like \"aaa\" are easy to guess"
              : "Repeats like \"abcabcabc\" are only slightly harder to guess than \"abc\"",
          {"Avoid repeated words and characters"}};
    case Pattern::sequence:
      return Feedback{"Sequences like abc or 6543 are easy to guess", {"Avoid sequences"}};
    // Every regex match gets the recent-year advice.
    case Pattern::regex:
      return Feedback{"Recent years are easy to guess",
                      {"Avoid recent years", "Avoid years that are associated with you"}};
    case Pattern::date:
      return Feedback{"Dates are often easy to guess",
                      {"Avoid dates and years that are associated with you"}};
    case Pattern::bruteforce:
      break;
  }
  return std::nullopt;
}

}  // namespace

Feedback get_feedback(int score, const Sequence& sequence, View password) {
  // With no parts, this general advice comes back with an empty warning, whatever the score.
  if (sequence.parts.empty()) {
    return {"",
            {"Use a few words, avoid common phrases",
             "No need for symbols, digits, or uppercase letters"}};
  }
  // Scores 3 and 4 get no warning and no suggestions.
  if (score > 2) return {};
  // Only a strictly longer part replaces the current one, so ties go to the earliest. Parts of 4,
  // 6 and 6 units pick the first 6-unit part.
  const Sequence::Part* longest = &sequence.parts.front();
  for (const Sequence::Part& part : sequence.parts) {
    if (part.length() > longest->length()) longest = &part;
  }
  // The sole-match flag is true only when the whole password is one part.
  std::optional<Feedback> feedback = match_feedback(*longest, sequence.parts.size() == 1, password);
  if (!feedback) return {"", {extra_feedback}};
  Feedback result{feedback->warning, {}};
  result.suggestions.reserve(feedback->suggestions.size() + 1);
  result.suggestions.push_back(extra_feedback);
  for (const std::string_view suggestion : feedback->suggestions) {
    result.suggestions.push_back(suggestion);
  }
  return result;
}

}  // namespace detail

namespace {

int current_local_year() {
  const std::time_t now = static_cast<std::time_t>(clock::now_unix());
  std::tm local{};
  // If the conversion fails, the year falls back to 1970.
  if (localtime_r(&now, &local) == nullptr) return 1970;
  return local.tm_year + 1900;
}

}  // namespace

Estimate estimate(const SecretString& password, UserInputs user_inputs, int reference_year) {
  using namespace detail;
  const Context context = make_context(user_inputs, reference_year);
  const Units units = to_utf16(password.view());
  // The sequence keeps pointers into `matches`, so `matches` must stay alive until get_feedback
  // below has run.
  Matches matches = omnimatch(view(units), context);
  const Sequence sequence = most_guessable_match_sequence(view(units), matches, context);
  Estimate result;
  result.guesses = sequence.guesses;
  result.score = guesses_to_score(sequence.guesses);
  result.feedback = get_feedback(result.score, sequence, view(units));
  return result;
}

Estimate estimate(const SecretString& password, UserInputs user_inputs) {
  return estimate(password, user_inputs, current_local_year());
}

StrengthView strength_rating(const SecretString& password, UserInputs user_inputs) {
  // Counted in scalar values, not the UTF-16 code units the estimator measures.
  const std::size_t count = unicode::count_scalars(password.view());
  if (count == 0) {
    return {std::nullopt, "",
            "Use at least " + std::to_string(minimum_master_password_length) + " characters."};
  }
  // Below 10 characters the estimator is not run. Three characters give score 0 with "3 characters
  // so far. At least 10 are needed."
  if (count < minimum_master_password_length) {
    return {0, "Too short",
            std::to_string(count) + (count == 1 ? " character" : " characters") +
                " so far. At least " + std::to_string(minimum_master_password_length) +
                " are needed."};
  }
  static constexpr std::string_view labels[] = {"Very weak", "Weak", "Fair", "Good", "Strong"};
  // The byte sizes differ only when the password has more than 256 scalars. Only then is a
  // shortened copy rated; otherwise the password itself is passed.
  const std::string_view first = utf8::first_scalars(password.view(), rated_characters);
  const Estimate rated = first.size() == password.view().size()
                             ? estimate(password, user_inputs)
                             : estimate(SecretString(first), user_inputs);
  // The score is 0 to 4, so it always indexes one of the five labels.
  StrengthView view{rated.score, labels[rated.score], {}};
  if (rated.score == 4) {
    view.hint = "Write it down and keep it somewhere safe at home.";
  } else if (!rated.feedback.warning.empty()) {
    view.hint = rated.feedback.warning;
  } else if (!rated.feedback.suggestions.empty()) {
    view.hint = rated.feedback.suggestions.front();
  } else {
    // A score of 3 usually lands here, because get_feedback returns empty advice above a score of
    // 2 when the sequence has parts.
    view.hint = "Add another word to make it stronger.";
  }
  return view;
}

}  // namespace ashvelins::strength
