#pragma once

// Password strength: the published zxcvbn algorithm (version 4.4.2), result for result. A
// password is split into the most guessable sequence of patterns (dictionary words, also
// reversed or with l33t substitutions, keyboard walks, repeats, sequences, recent years and
// dates, and brute force for the rest); the product of their guesses gives a score from 0 to 4
// and short English advice. The texts are measured as JavaScript measures them, in UTF-16
// code units, and lower-cased with the full Unicode mapping, so that every result equals the
// reference's. The password never leaves wiping buffers; the word lists and keyboard graphs are
// constant tables built into the program.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"

namespace ashvelins::strength {

// The estimator's advice: one warning (possibly empty) and suggestions in order, each one of
// the algorithm's fixed English texts.
struct Feedback {
  std::string_view warning;
  std::vector<std::string_view> suggestions;
  friend bool operator==(const Feedback&, const Feedback&) = default;
};

struct Estimate {
  int score = 0;       // 0 (too guessable) to 4 (very unguessable)
  double guesses = 1;  // estimated guesses to find the password
  Feedback feedback;
};

// Words that make a password weaker because the user or the site is known by them, most
// likely first; they count as one more word list.
using UserInputs = std::span<const std::string_view>;

// The user inputs of a new master password.
inline constexpr std::string_view master_password_inputs[] = {"ashvelins", "ash velins", "password",
                                                              "master"};

// Rates a UTF-8 password (ill-formed bytes are read as U+FFFD). Dates count by their distance
// to `reference_year`; the overload without it takes the current local year.
[[nodiscard]] Estimate estimate(const SecretString& password, UserInputs user_inputs,
                                int reference_year);
[[nodiscard]] Estimate estimate(const SecretString& password, UserInputs user_inputs);

// The meter under the new-master-password boxes: "score" (null only for an empty password),
// "label" and one line of advice. Characters are counted as Unicode scalar values, as typed;
// from 10 of them on the estimator rates the password, or only its first `rated_characters`
// characters: the estimator's cost grows steeply with the length, and a pasted page of text
// must not hold the window. A password is at least as hard to guess as its beginning, so the
// rule can rate a longer one too low, never too high.
struct StrengthView {
  std::optional<int> score;
  std::string_view label;
  std::string hint;  // advice or a character count, never password material
};

inline constexpr std::size_t minimum_master_password_length = 10;
inline constexpr std::size_t rated_characters = 256;

[[nodiscard]] StrengthView strength_rating(const SecretString& password, UserInputs user_inputs);

}  // namespace ashvelins::strength
