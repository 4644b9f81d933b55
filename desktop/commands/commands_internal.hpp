#pragma once

// Shared by the command sources: the shape of one command body, its failures and the JSON
// answers.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secret.hpp"
#include "desktop/app/answer_writer.hpp"
#include "desktop/app/app_error.hpp"
#include "desktop/commands/command_arguments.hpp"
#include "desktop/commands/commands.hpp"

namespace ashvelins::desktop::commands {

// The 40 command names, in table order.
[[nodiscard]] const std::vector<std::string_view>& command_names();

}  // namespace ashvelins::desktop::commands

namespace ashvelins::desktop::commands::detail {

// The answer of a command body: its result as JSON text, or why there is none. The dispatcher
// makes the page's text of the failure when it answers.
using Outcome = Result<SecretString>;

// A command body: reads its arguments in table order, then calls its operation once.
using Body = Outcome (*)(const Outside& outside, const Arguments& arguments);

// Arguments that could not be read, with the reader's text, which names the command and the key.
[[nodiscard]] inline std::unexpected<AppError> refused(std::string text) {
  return fail({AppError::Kind::InvalidArguments, {}, std::move(text)});
}

[[nodiscard]] inline SecretString json_null() { return SecretString("null"); }
// A login's text, or one read from a file, may be what no JSON text can hold.
[[nodiscard]] inline Result<SecretString> json_text(std::string_view text) {
  AnswerWriter out;
  out.text(text);
  return out.finish();
}
[[nodiscard]] inline SecretString json_number(std::uint64_t number) {
  AnswerWriter out;
  out.number(number);
  return out.take();
}

// The answer of an operation: its failure as it is, or its value as JSON through `to_json`;
// null for an operation without a value.
template <class T, class ToJson>
[[nodiscard]] Outcome answer(Result<T> result, ToJson to_json) {
  if (!result) return std::unexpected(std::move(result.error()));
  return to_json(std::move(*result));
}
[[nodiscard]] inline Outcome answer(const Result<void>& result) {
  if (!result) return std::unexpected(result.error());
  return json_null();
}
// The bodies that live outside commands.cpp, in table order.
Outcome reveal_password(const Outside& outside, const Arguments& arguments);
Outcome copy_field(const Outside& outside, const Arguments& arguments);
Outcome copy_generated(const Outside& outside, const Arguments& arguments);
Outcome open_website(const Outside& outside, const Arguments& arguments);
Outcome generate_password(const Outside& outside, const Arguments& arguments);
Outcome password_strength(const Outside& outside, const Arguments& arguments);
Outcome browser_apps(const Outside& outside, const Arguments& arguments);
Outcome browser_status(const Outside& outside, const Arguments& arguments);
Outcome browser_install(const Outside& outside, const Arguments& arguments);
Outcome browser_remove(const Outside& outside, const Arguments& arguments);
Outcome browser_open_store(const Outside& outside, const Arguments& arguments);
Outcome import_commit(const Outside& outside, const Arguments& arguments);
Outcome import_review(const Outside& outside, const Arguments& arguments);
Outcome excel_unlock(const Outside& outside, const Arguments& arguments);
Outcome excel_refresh(const Outside& outside, const Arguments& arguments);
Outcome excel_accept(const Outside& outside, const Arguments& arguments);
Outcome preview_mapping(const Outside& outside, const Arguments& arguments);
Outcome inspect_file(const Outside& outside, const Arguments& arguments);
Outcome pick_backup_destination(const Outside& outside, const Arguments& arguments);
Outcome pick_file(const Outside& outside, const Arguments& arguments);
Outcome install_update(const Outside& outside, const Arguments& arguments);
Outcome check_for_update(const Outside& outside, const Arguments& arguments);

}  // namespace ashvelins::desktop::commands::detail
