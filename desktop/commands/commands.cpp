// The command table and the dispatcher, with the bodies that only forward to Core.

#include "desktop/commands/commands.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "base/fatal.hpp"
#include "desktop/app/entries.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_view.hpp"
#include "desktop/commands/commands_internal.hpp"

namespace ashvelins::desktop::commands {
namespace {

using detail::answer;
using detail::Body;
using detail::json_null;
using detail::json_text;
using detail::Outcome;
using detail::refused;

// ---- Quick commands that forward ----

Outcome activity(const Outside& outside, const Arguments&) {
  // Nothing is read from the arguments. The answer is null once Core has recorded the activity.
  outside.core->record_activity();
  return json_null();
}

// This reads no members, so any members the page sends are ignored. run has still required the
// argument text to be one JSON object.
Outcome get_state(const Outside& outside, const Arguments&) {
  return to_json(outside.core->state_view());
}

Outcome list_entries(const Outside& outside, const Arguments& arguments) {
  // The query is required. A missing member refuses the call before Core is reached, and the
  // reader's error already names list_entries and query.
  const auto query = arguments.text("query");
  if (!query) return refused(query.error());
  // Core hands back the rows already as JSON text, so the converter passes them through unchanged.
  return answer(outside.core->list_entries_json(query->view()),
                [](SecretString rows) { return rows; });
}

Outcome dismiss_notice(const Outside& outside, const Arguments&) {
  outside.core->dismiss_notice();
  return json_null();
}

Outcome lock(const Outside& outside, const Arguments&) {
  outside.core->lock();
  return json_null();
}

Outcome get_entry(const Outside& outside, const Arguments& arguments) {
  const auto id = arguments.text("id");
  if (!id) return refused(id.error());
  return answer(outside.core->get_entry(id->view()),
                [](const EntryView& view) { return to_json(view); });
}

// Each of the four members is optional, so {"idle": 300} passes 300 and three nothings on to Core.
// The reads run in a fixed order and the first unreadable member refuses the call, so Core is
// never called with only some of the values.
Outcome set_preferences(const Outside& outside, const Arguments& arguments) {
  const auto idle = arguments.optional_number_32("idle");
  if (!idle) return refused(idle.error());
  const auto clipboard = arguments.optional_number_32("clipboard");
  if (!clipboard) return refused(clipboard.error());
  const auto browser = arguments.optional_boolean("browser");
  if (!browser) return refused(browser.error());
  const auto updates = arguments.optional_boolean("updates");
  if (!updates) return refused(updates.error());
  return answer(outside.core->set_preferences(*idle, *clipboard, *browser, *updates));
}

Outcome finish_browser_step(const Outside& outside, const Arguments&) {
  return answer(outside.core->finish_browser_step());
}

Outcome reset_mode(const Outside& outside, const Arguments&) {
  return answer(outside.core->reset_mode());
}

Outcome vault_set_aside(const Outside& outside, const Arguments&) {
  // The kept text is answered as a JSON string. json_text can fail on text no JSON string can
  // hold, and answer passes that failure on.
  return answer(outside.core->vault_set_aside(),
                [](const std::string& kept) { return json_text(kept); });
}

Outcome cancel_pending(const Outside& outside, const Arguments&) {
  outside.core->cancel_pending();
  return json_null();
}

// ---- Task commands that forward ----

std::filesystem::path as_path(const SecretString& text) {
  // The path text leaves the SecretString here as a plain std::string to build the
  // std::filesystem::path.
  return std::filesystem::path(std::string(text.view()));
}

Outcome restore_vault(const Outside& outside, const Arguments& arguments) {
  const auto path = arguments.text("path");
  if (!path) return refused(path.error());
  const auto password = arguments.text("password");
  if (!password) return refused(password.error());
  // Core may keep nothing, which the page receives as null, or a text, which it receives as a JSON
  // string.
  return answer(
      outside.core->restore_vault(as_path(*path), *password),
      [](const std::optional<std::string>& kept) { return kept ? json_text(*kept) : json_null(); });
}

Outcome backup_vault(const Outside& outside, const Arguments& arguments) {
  const auto path = arguments.text("path");
  if (!path) return refused(path.error());
  return answer(outside.core->backup_vault(as_path(*path)));
}

Outcome change_master_password(const Outside& outside, const Arguments& arguments) {
  const auto current = arguments.text("current");
  if (!current) return refused(current.error());
  const auto new_password = arguments.text("newPassword");
  if (!new_password) return refused(new_password.error());
  // current is read first, so a call that lacks both members is refused with the error about
  // current.
  return answer(outside.core->change_master_password(*current, *new_password));
}

Outcome delete_entry(const Outside& outside, const Arguments& arguments) {
  const auto id = arguments.text("id");
  if (!id) return refused(id.error());
  return answer(outside.core->delete_entry(id->view()));
}

// A login as the page sends it: an object (each member once) or the six values as a list.
std::expected<EntryInput, std::string> read_entry_input(JsonValue value) {
  // The object and list forms share these indexes. A list must therefore give the six values in
  // exactly this order: id, title, websites, username, password, notes.
  constexpr std::array<std::string_view, 6> names{"id",       "title",    "websites",
                                                  "username", "password", "notes"};
  std::array<std::optional<JsonValue>, 6> found;
  // Unknown member names are skipped. A repeated name is refused, for example
  // {"title":"a","title":"b"} gives "the member title is given twice", although Arguments itself
  // would keep the last one.
  if (value.kind == JsonValue::Kind::object) {
    for (const auto& [name, member] : object_members(value)) {
      const auto* slot = std::ranges::find(names, name);
      if (slot == names.end()) continue;
      auto& place = found[static_cast<std::size_t>(slot - names.begin())];
      if (place) return std::unexpected("the member " + name + " is given twice");
      place = member;
    }
  } else if (value.kind == JsonValue::Kind::array) {
    const std::vector<JsonValue> elements = array_elements(value);
    // The list form fills every slot, so a null at index 0 means no id, and a null anywhere else
    // later fails as "not a text".
    if (elements.size() != names.size()) return std::unexpected("expected six values");
    std::ranges::copy(elements, found.begin());
  } else {
    return std::unexpected("expected a login as an object");
  }

  // Reads member `index` into `place`; the error otherwise.
  auto read_text = [&](std::size_t index, SecretString& place) -> std::optional<std::string> {
    if (!found[index]) return "the member " + std::string(names[index]) + " is missing";
    if (found[index]->kind != JsonValue::Kind::string) {
      return "the member " + std::string(names[index]) + " is not a text";
    }
    place = decode_text(*found[index]);
    return std::nullopt;
  };

  EntryInput input;
  // The id is optional: a missing or null id leaves input.id empty. emplace creates the slot only
  // when there is a text to read into it.
  if (found[0] && found[0]->kind != JsonValue::Kind::null) {
    if (auto error = read_text(0, input.id.emplace())) return std::unexpected(std::move(*error));
  }
  if (auto error = read_text(1, input.title)) return std::unexpected(std::move(*error));
  // The websites member is required. It must be a list whose elements are all texts, and an empty
  // list is accepted.
  if (!found[2]) return std::unexpected("the member websites is missing");
  if (found[2]->kind != JsonValue::Kind::array) {
    return std::unexpected("the member websites is not a list of texts");
  }
  for (const JsonValue website : array_elements(*found[2])) {
    if (website.kind != JsonValue::Kind::string) {
      return std::unexpected("the member websites is not a list of texts");
    }
    input.websites.push_back(decode_text(website));
  }
  if (auto error = read_text(3, input.username)) return std::unexpected(std::move(*error));
  if (auto error = read_text(4, input.password)) return std::unexpected(std::move(*error));
  if (auto error = read_text(5, input.notes)) return std::unexpected(std::move(*error));
  return input;
}

Outcome save_entry(const Outside& outside, const Arguments& arguments) {
  const auto value = arguments.value("entry");
  if (!value) return refused(value.error());
  const std::expected<EntryInput, std::string> input = read_entry_input(*value);
  // The errors of read_entry_input name no command or key, so invalid wraps them with "entry" and
  // this command's name.
  if (!input) return refused(arguments.invalid("entry", input.error()));
  return answer(outside.core->save_entry(*input),
                [](const SecretString& id) { return json_text(id.view()); });
}

Outcome vault_unlock(const Outside& outside, const Arguments& arguments) {
  const auto password = arguments.text("password");
  if (!password) return refused(password.error());
  return answer(outside.core->vault_unlock(*password));
}

Outcome vault_create(const Outside& outside, const Arguments& arguments) {
  const auto password = arguments.text("password");
  if (!password) return refused(password.error());
  return answer(outside.core->vault_create(*password));
}

// ---- The table ----

enum class Runs : std::uint8_t { quick, task };

// One row of the dispatch table. runs decides whether the body answers on the calling thread or on
// a spawned task.
struct Command {
  std::string_view name;
  Runs runs;
  Body body;
};

namespace body = detail;

// Lookup is a linear search for the first matching name, so every name must appear once. The order
// here is also the order command_names reports.
constexpr std::array<Command, 40> table{{
    {"activity", Runs::quick, activity},
    {"get_state", Runs::quick, get_state},
    {"list_entries", Runs::quick, list_entries},
    {"dismiss_notice", Runs::quick, dismiss_notice},
    {"lock", Runs::quick, lock},
    {"get_entry", Runs::quick, get_entry},
    {"reveal_password", Runs::quick, body::reveal_password},
    {"copy_field", Runs::quick, body::copy_field},
    {"copy_generated", Runs::quick, body::copy_generated},
    {"open_website", Runs::quick, body::open_website},
    {"generate_password", Runs::quick, body::generate_password},
    {"password_strength", Runs::quick, body::password_strength},
    {"set_preferences", Runs::quick, set_preferences},
    {"finish_browser_step", Runs::quick, finish_browser_step},
    {"reset_mode", Runs::quick, reset_mode},
    {"vault_set_aside", Runs::quick, vault_set_aside},
    {"cancel_pending", Runs::quick, cancel_pending},
    {"browser_apps", Runs::quick, body::browser_apps},
    {"browser_status", Runs::quick, body::browser_status},
    {"browser_install", Runs::quick, body::browser_install},
    {"browser_remove", Runs::quick, body::browser_remove},
    {"browser_open_store", Runs::quick, body::browser_open_store},
    {"restore_vault", Runs::task, restore_vault},
    {"backup_vault", Runs::task, backup_vault},
    {"import_commit", Runs::task, body::import_commit},
    {"import_review", Runs::task, body::import_review},
    {"change_master_password", Runs::task, change_master_password},
    {"delete_entry", Runs::task, delete_entry},
    {"save_entry", Runs::task, save_entry},
    {"vault_unlock", Runs::task, vault_unlock},
    {"vault_create", Runs::task, vault_create},
    {"excel_unlock", Runs::task, body::excel_unlock},
    {"excel_refresh", Runs::task, body::excel_refresh},
    {"excel_accept", Runs::task, body::excel_accept},
    {"preview_mapping", Runs::task, body::preview_mapping},
    {"inspect_file", Runs::task, body::inspect_file},
    {"pick_backup_destination", Runs::task, body::pick_backup_destination},
    {"pick_file", Runs::task, body::pick_file},
    {"install_update", Runs::task, body::install_update},
    {"check_for_update", Runs::task, body::check_for_update},
}};

// Reads the arguments, runs the body and answers; the arguments are wiped with the call.
void run(const Outside& outside, const Command& command, CommandCall call) {
  // Every call must carry its answer. A call without one is fatal rather than left unanswered.
  if (!call.answer) fatal("a command call came without its answer");
  // The Arguments hold views into call.arguments. This works because run owns the call by value,
  // so the buffer lives until the answer has been given.
  const std::expected<Arguments, std::string> arguments =
      Arguments::parse(command.name, call.arguments.view());
  if (!arguments) {
    // A parse error already names the command, so it reaches the page unchanged.
    call.answer->reject(arguments.error());
    return;
  }
  const Outcome outcome = command.body(outside, *arguments);
  if (outcome) {
    // Only one of resolve or reject is called, once per call, on every path that reaches here.
    call.answer->resolve(outcome->view());
  } else {
    // The AppError becomes the page's text only here, at the moment the call is answered.
    call.answer->reject(message(outcome.error()));
  }
}

}  // namespace

// The list is built once, on first use, from the table. Static initialisation makes that first
// build safe when several threads call at once.
const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> list;
    for (const Command& command : table) list.push_back(command.name);
    return list;
  }();
  return names;
}

bool invoke_handler(const Outside& outside, CommandCall call) {
  // Names are compared byte for byte, so different case or extra spaces find no command.
  const auto* command = std::ranges::find(table, std::string_view(call.command), &Command::name);
  // With false, the call is destroyed here without resolve or reject ever being called.
  if (command == table.end()) return false;
  if (command->runs == Runs::quick) {
    // A quick command is answered before invoke_handler returns.
    run(outside, *command, std::move(call));
  } else {
    // The task copies `outside`, which keeps its shared_ptrs alive. It holds a pointer into the
    // static table, which stays valid. It is mutable so the call can be moved into run.
    outside.spawn([outside, command, call = std::move(call)]() mutable {
      run(outside, *command, std::move(call));
    });
  }
  return true;
}

}  // namespace ashvelins::desktop::commands
