#pragma once

// Shared by the command sources: the shape of one command body and the JSON answers.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/secret.hpp"
#include "desktop/app/answer_writer.hpp"
#include "desktop/commands/command_arguments.hpp"
#include "desktop/commands/commands.hpp"

namespace ashvelins::desktop::commands_detail {

// The answer of a command body: its result as JSON text, or the error text.
using Outcome = std::expected<SecretString, std::string>;

// A command body: reads its arguments in table order, then calls its operation once.
using Body = Outcome (*)(const Outside& outside, const Arguments& arguments);

[[nodiscard]] inline SecretString json_null() { return SecretString("null"); }
[[nodiscard]] inline SecretString json_text(std::string_view text) {
  AnswerWriter out;
  out.text(text);
  return out.take();
}
[[nodiscard]] inline SecretString json_number(std::uint64_t number) {
  AnswerWriter out;
  out.number(number);
  return out.take();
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

}  // namespace ashvelins::desktop::commands_detail
