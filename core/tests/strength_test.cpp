/*
 * Checks the password strength estimator and the meter built on it, mostly against reference
 * outputs stored one JSON object per line. The corpus tests compare score, warning, suggestions
 * and the base-10 logarithm of guesses for every reference case. The meter view each case should
 * get is derived from the reference result by expected_view. Smaller tests pin the year used for
 * dates, the ranking of user inputs, UTF-8 decoding, JavaScript-style lower-casing, and the
 * meter's character-count gate before any estimate is made.
 */
#include "core/strength.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/strength_internal.hpp"
#include "core/unicode.hpp"

namespace ashvelins {
namespace {

using strength::master_password_inputs;

// The year the reference outputs were made with (testdata/strength/make_reference.js).
constexpr int reference_year = 2026;

// One reference result: the fields mirror the keys of a JSON line, and guesses are kept as their
// base-10 logarithm.
struct ReferenceCase {
  std::string password;
  int score;
  std::string warning;
  std::vector<std::string> suggestions;
  double guesses_log10;
};

// A missing file yields an empty vector, because getline fails at once; the callers' size
// assertions then fail. A blank or malformed line, or a missing key, throws from parse or at().
std::vector<ReferenceCase> load_reference(const std::string& name = "reference.jsonl") {
  std::ifstream in(std::string(ASHVELINS_TEST_DATA_DIR) + "/strength/" + name);
  std::vector<ReferenceCase> cases;
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json entry = nlohmann::json::parse(line);
    cases.push_back({entry.at("password").get<std::string>(), entry.at("score").get<int>(),
                     entry.at("warning").get<std::string>(),
                     entry.at("suggestions").get<std::vector<std::string>>(),
                     entry.at("guesses_log10").get<double>()});
  }
  return cases;
}

// Uses the same layout as the expected text built in the corpus test, score, quoted warning, then
// " | " before each suggestion, so the two failure lines line up.
std::string describe(const strength::Estimate& estimate) {
  std::string text =
      std::to_string(estimate.score) + " \"" + std::string(estimate.feedback.warning) + "\"";
  for (const std::string_view suggestion : estimate.feedback.suggestions) {
    text += " | " + std::string(suggestion);
  }
  return text;
}

TEST(StrengthTest, EqualsTheReferencePackageOnTheWholeCorpus) {
  const std::vector<ReferenceCase> cases = load_reference();
  // Guards against a missing or truncated corpus, which would otherwise pass with zero
  // comparisons.
  ASSERT_GE(cases.size(), 10000u);
  // The guesses agree too, up to the last bits of the engine's powers and logarithms.
  std::size_t mismatches = 0, guess_mismatches = 0;
  for (const ReferenceCase& expected : cases) {
    const strength::Estimate got =
        strength::estimate(SecretString(expected.password), master_password_inputs, reference_year);
    const std::vector<std::string> suggestions(got.feedback.suggestions.begin(),
                                               got.feedback.suggestions.end());
    // Only the first 25 mismatches are printed, so a broken engine does not flood the log; the
    // final EXPECT_EQ still reports the full count.
    if (got.score != expected.score || got.feedback.warning != expected.warning ||
        suggestions != expected.suggestions) {
      if (++mismatches <= 25) {
        std::string want = std::to_string(expected.score) + " \"" + expected.warning + "\"";
        for (const std::string& suggestion : expected.suggestions) want += " | " + suggestion;
        ADD_FAILURE() << nlohmann::json(expected.password).dump() << "\n  expected " << want
                      << "\n  got      " << describe(got);
      }
    }
    const double log10 = strength::detail::log10(got.guesses);
    // The tolerance is relative with a floor of 1: log10 = 15 allows 1.5e-11, while log10 = 0.5
    // allows 1e-12.
    if (std::abs(log10 - expected.guesses_log10) > 1e-12 * std::max(1.0, std::abs(log10))) {
      if (++guess_mismatches <= 10) {
        ADD_FAILURE() << nlohmann::json(expected.password).dump() << ": log10 guesses " << log10
                      << " instead of " << expected.guesses_log10;
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << cases.size();
  EXPECT_EQ(guess_mismatches, 0u) << "of " << cases.size();
}

// The meter's view of a reference result.
strength::StrengthView expected_view(const ReferenceCase& expected) {
  // Indexed by score, so a score outside 0..4 would read past the array.
  static constexpr std::string_view labels[] = {"Very weak", "Weak", "Fair", "Good", "Strong"};
  // The hint falls back in order: score 4 gets the fixed write-it-down hint, otherwise the warning
  // if it is non-empty, then the first suggestion, and with neither the add-another-word default.
  std::string hint = "Add another word to make it stronger.";
  if (expected.score == 4) {
    hint = "Write it down and keep it somewhere safe at home.";
  } else if (!expected.warning.empty()) {
    hint = expected.warning;
  } else if (!expected.suggestions.empty()) {
    hint = expected.suggestions.front();
  }
  return {expected.score, labels[expected.score], hint};
}

// Passwords of up to 256 characters, the most the meter rates, are rated as the reference
// rates them; a longer text is rated as its first 256 characters.
TEST(StrengthTest, LongPasswordsUpToTheRatedLengthEqualTheReference) {
  const std::vector<ReferenceCase> cases = load_reference("long_reference.jsonl");
  ASSERT_GE(cases.size(), 50u);
  std::string tail;
  // Twenty copies of a 21-character run give 420 extra characters, well past the rated length.
  for (int k = 0; k < 20; ++k) tail += "Zq8#vR2!m,T~x4Kp^W0o=";
  std::size_t at_the_limit = 0;
  // The meter rates dates by the clock's year; the reference was made in 2026.
  const clock::ScopedTime pinned([] { return std::int64_t{1781000000}; });  // June 2026
  for (const ReferenceCase& expected : cases) {
    SCOPED_TRACE(nlohmann::json(expected.password).dump());
    const SecretString password(expected.password);
    const strength::Estimate got =
        strength::estimate(password, master_password_inputs, reference_year);
    EXPECT_EQ(got.score, expected.score);
    EXPECT_EQ(got.feedback.warning, expected.warning);
    EXPECT_EQ(
        std::vector<std::string>(got.feedback.suggestions.begin(), got.feedback.suggestions.end()),
        expected.suggestions);
    const double log10 = strength::detail::log10(got.guesses);
    EXPECT_NEAR(log10, expected.guesses_log10, 1e-12 * std::max(1.0, std::abs(log10)));

    // The meter: the whole password, and the same with more text after it.
    const strength::StrengthView want = expected_view(expected);
    const strength::StrengthView whole =
        strength::strength_rating(password, master_password_inputs);
    EXPECT_EQ(whole.score, want.score);
    EXPECT_EQ(whole.label, want.label);
    EXPECT_EQ(whole.hint, want.hint);
    const std::size_t characters = unicode::count_scalars(expected.password);
    // The reference file holds no password longer than the rated length, so every case is rated
    // whole.
    ASSERT_LE(characters, strength::rated_characters);
    // Only cases exactly at the limit get the appended-tail check. Identical results there show
    // that text past the first rated_characters is ignored.
    if (characters < strength::rated_characters) continue;
    ++at_the_limit;
    const strength::StrengthView longer =
        strength::strength_rating(SecretString(expected.password + tail), master_password_inputs);
    EXPECT_EQ(longer.score, want.score);
    EXPECT_EQ(longer.label, want.label);
    EXPECT_EQ(longer.hint, want.hint);
  }
  // Ensures the tail check actually ran on a meaningful number of cases.
  EXPECT_GE(at_the_limit, 20u);
}

TEST(StrengthTest, DatesCountFromTheGivenYear) {
  const SecretString password("xq13/05/2024");
  const strength::Estimate near = strength::estimate(password, {}, 2024);
  const strength::Estimate far = strength::estimate(password, {}, 2124);
  // The same date sits closer to 2024 than to 2124, so it takes fewer guesses when rated from
  // 2024.
  EXPECT_LT(near.guesses, far.guesses);
  // Without a year the estimator takes the local one from the clock.
  const clock::ScopedTime pinned([] { return std::int64_t{1718000000}; });  // June 2024
  // Equality with near shows the clock's year, 2024, was used when no year is passed.
  EXPECT_EQ(strength::estimate(password, {}).guesses, near.guesses);
}

TEST(StrengthTest, UserInputsWeakenPasswordsThatHoldThem) {
  const SecretString password("Ashvelins!7");
  const std::string_view none[] = {"unrelated"};
  // master_password_inputs holds something this password contains, while "unrelated" matches
  // nothing in it, so only the first call can lower the guesses.
  EXPECT_LT(strength::estimate(password, master_password_inputs, reference_year).guesses,
            strength::estimate(password, none, reference_year).guesses);
  // Later inputs rank lower than earlier ones (a whole-password match: rank + 1 guesses); a
  // repeated input keeps the rank of its last place; inputs are compared lower-cased.
  const SecretString whole("ashvelinsmaster");
  const std::string_view first[] = {"AshvelinsMaster", "other"};
  const std::string_view second[] = {"other", "ashvelinsmaster"};
  const std::string_view repeated[] = {"ashvelinsmaster", "other", "ashvelinsmaster"};
  // Worked ranks: first puts the lower-cased match at place 1, giving 2 guesses. second puts it at
  // place 2, giving 3. repeated has it last at place 3, giving 4.
  EXPECT_EQ(strength::estimate(whole, first, reference_year).guesses, 2);
  EXPECT_EQ(strength::estimate(whole, second, reference_year).guesses, 3);
  EXPECT_EQ(strength::estimate(whole, repeated, reference_year).guesses, 4);
}

TEST(StrengthTest, Utf8DecodesToCodeUnitsWithReplacementForIllFormedBytes) {
  struct Case {
    std::string_view utf8;
    std::u16string_view utf16;
  };
  // Each ill-formed sequence becomes one U+FFFD per maximal invalid part. A truncated two- or
  // three-byte lead gives one; an encoded surrogate gives three; a lead past U+10FFFF gives four;
  // an overlong C0 AF gives two.
  const Case cases[] = {
      {"abc", u"abc"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xC3", u"\uFFFD"},
      {"\xE2\x82", u"\uFFFD"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"a\x80z", u"a\uFFFDz"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    const strength::detail::Units units = strength::detail::to_utf16(c.utf8);
    // The pointer difference gives the failing case's index in the array.
    EXPECT_EQ(strength::detail::view(units), c.utf16) << "case " << (&c - cases);
  }
}

TEST(StrengthTest, LowerCasingFollowsJavaScript) {
  struct Case {
    std::u16string_view text;
    std::u16string_view lower;
  };
  // These cases cover one character becoming two units, a sigma lowered differently at the end of
  // a word, a compatibility sign, ß left unchanged, and an astral letter that must be lowered as
  // one surrogate pair.
  const Case cases[] = {
      {u"ABCxyz", u"abcxyz"},
      {u"\u0130x", u"i\u0307x"},                       // dotted capital I grows to two units
      {u"\u03A3\u0391\u03A3", u"\u03C3\u03B1\u03C2"},  // final sigma
      {u"\u212A", u"k"},                               // Kelvin sign
      {u"\xDF", u"\xDF"},
      {u"\U00010400", u"\U00010428"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strength::detail::view(strength::detail::to_lower(c.text)), c.lower);
  }
  // An unpaired surrogate (a reversed astral character) stays as it is.
  const std::u16string unpaired{char16_t{0xDC00}, u'\u00C9', char16_t{0xD801}};
  EXPECT_EQ(strength::detail::view(strength::detail::to_lower(unpaired)),
            (std::u16string{char16_t{0xDC00}, u'\u00E9', char16_t{0xD801}}));
}

struct RatingCase {
  std::string_view password;
  std::optional<int> score;
  std::string_view label;
  std::string_view hint;
};

TEST(StrengthTest, RatingCountsCharactersBeforeAskingTheEstimator) {
  const SecretString empty;
  // An empty password gets no score and no label, only the minimum-length hint.
  const strength::StrengthView none = strength::strength_rating(empty, master_password_inputs);
  EXPECT_FALSE(none.score.has_value());
  EXPECT_EQ(none.label, "");
  EXPECT_EQ(none.hint, "Use at least 10 characters.");

  const strength::StrengthView one =
      strength::strength_rating(SecretString("x"), master_password_inputs);
  // Below ten characters the score is 0 and the hint counts what has been typed, with singular
  // "character" for one.
  EXPECT_EQ(one.score, 0);
  EXPECT_EQ(one.label, "Too short");
  EXPECT_EQ(one.hint, "1 character so far. At least 10 are needed.");

  // Nine random characters are too short however random; ten are rated.
  const strength::StrengthView nine =
      strength::strength_rating(SecretString("kT9#vQ2!z"), master_password_inputs);
  EXPECT_EQ(nine.score, 0);
  EXPECT_EQ(nine.label, "Too short");
  EXPECT_EQ(nine.hint, "9 characters so far. At least 10 are needed.");
  const strength::StrengthView ten =
      strength::strength_rating(SecretString("kT9#vQ2!zR"), master_password_inputs);
  EXPECT_NE(ten.label, "Too short");
  // Once the length gate is passed, ten random characters rate at least Fair.
  EXPECT_GE(ten.score.value_or(-1), 2);

  // Nine letters with a combining accent are ten characters as typed, though NFC makes nine.
  const strength::StrengthView composed =
      strength::strength_rating(SecretString("abcdefghe\xCC\x81"), master_password_inputs);
  // The gate counts scalar values as typed, before any normalisation, so the combining accent
  // counts as a tenth character.
  EXPECT_NE(composed.label, "Too short");
  // Astral characters count once each.
  const strength::StrengthView emoji = strength::strength_rating(
      SecretString("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98"
                   "\x80"),
      master_password_inputs);
  // Five emoji are twenty bytes but five characters, so the hint counts scalars, not bytes.
  EXPECT_EQ(emoji.hint, "5 characters so far. At least 10 are needed.");
}

TEST(StrengthTest, RatingLabelsAndHintsFollowTheEstimate) {
  // Each row is a password, its expected score, label and hint as shown through strength_rating
  // with the fixed inputs.
  const RatingCase cases[] = {
      {"password12", 1, "Weak", "This is a very common password"},
      {"ashvelins1", 1, "Weak", "Add another word or two. Uncommon words are better."},
      {"qwertyuiopasdf", 1, "Weak", "This is similar to a commonly used password"},
      {"abcdefghe\xCC\x81", 1, "Weak", "Sequences like abc or 6543 are easy to guess"},
      {"correcthorsebatterystaple", 4, "Strong",
       "Write it down and keep it somewhere safe at home."},
  };
  for (const RatingCase& c : cases) {
    const strength::StrengthView view =
        strength::strength_rating(SecretString(c.password), master_password_inputs);
    EXPECT_EQ(view.score, c.score) << c.password;
    EXPECT_EQ(view.label, c.label) << c.password;
    EXPECT_EQ(view.hint, c.hint) << c.password;
  }
  // The fixed inputs rate a password holding them lower than a random one of that length.
  const auto rate = [](std::string_view password) {
    return strength::estimate(SecretString(password), master_password_inputs, reference_year)
        .guesses;
  };
  // Both passwords contain text from the fixed inputs, so each is guessed sooner than a random
  // string of the same length.
  EXPECT_LT(rate("xmaster7Q!"), rate("xk7Qv!m2Pz"));
  EXPECT_LT(rate("ashvelins!"), rate("x7Qv!m2Pzk"));
}

TEST(StrengthTest, GoodScoresGetTheAddAnotherWordHint) {
  // Score 3 carries no feedback of the estimator.
  const SecretString password("kT9#vQ2!zR");
  const strength::Estimate estimate =
      strength::estimate(password, master_password_inputs, reference_year);
  // ASSERT rather than EXPECT, because the hint checked below only follows from score 3 with empty
  // feedback.
  ASSERT_EQ(estimate.score, 3);
  EXPECT_TRUE(estimate.feedback.warning.empty());
  EXPECT_TRUE(estimate.feedback.suggestions.empty());
  const strength::StrengthView view = strength::strength_rating(password, master_password_inputs);
  EXPECT_EQ(view.label, "Good");
  // Score 3 has neither warning nor suggestion, so the meter falls through to its default hint.
  EXPECT_EQ(view.hint, "Add another word to make it stronger.");
}

}  // namespace
}  // namespace ashvelins
