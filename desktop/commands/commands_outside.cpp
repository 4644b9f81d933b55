// The commands over the core's generator and strength meter, and the ones that reach out of
// the application: the file dialogs, opening a website, browser integration and the updater.

#include <array>
#include <ctime>
#include <utility>

#include "core/generator.hpp"
#include "core/strength.hpp"
#include "core/utf8.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/time_source.hpp"
#include "desktop/commands/commands_internal.hpp"

namespace ashvelins::desktop::commands {

// The date is the local calendar date at `unix_seconds`, written as YYYY-MM-DD. If localtime_r or
// strftime fails, the name carries no date at all.
std::string suggested_backup_name(std::int64_t unix_seconds) {
  const auto time = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  // The %Y-%m-%d text takes ten characters plus the terminator, so 32 bytes leave room. strftime
  // returns 0 when the text does not fit.
  char date[32] = "";
  if (localtime_r(&time, &local) == nullptr ||
      std::strftime(date, sizeof date, "%Y-%m-%d", &local) == 0) {
    return "Ashvelins Backup.ashvelins";
  }
  return "Ashvelins Backup " + std::string(date) + ".ashvelins";
}

namespace detail {
namespace {

// A list as the browser integration gives it, which is already JSON.
SecretString json_list(const std::string& json) { return SecretString(json); }

// A chosen path as the page receives it.
Outcome path_outcome(const std::optional<std::filesystem::path>& path) {
  // A cancelled dialog, or a choice that is not a local file, reaches the page as null.
  if (!path) return json_null();
  // utf8::lossy turns the native path into UTF-8 before json_text builds the JSON string.
  return json_text(utf8::lossy(path->native()));
}

}  // namespace

// ---- Generator and strength ----

Outcome generate_password(const Outside&, const Arguments& arguments) {
  // kind is checked first and must be exactly "password" or "passcode". Any other text is refused
  // before the option records are read.
  const auto kind = arguments.text("kind");
  if (!kind) return refused(kind.error());
  if (*kind != "password" && *kind != "passcode") {
    return refused(arguments.invalid("kind", "expected \"password\" or \"passcode\""));
  }
  // Both option records are read (and checked) whichever kind is asked for.
  generator::PasswordOptions password_options;
  // A missing or null record leaves the default-constructed options. A record that is given must
  // be an object, and its raw text goes to the generator's own reader.
  if (const std::optional<JsonValue> given = arguments.optional_value("password")) {
    if (given->kind != JsonValue::Kind::object) {
      return refused(arguments.invalid("password", "expected an options object"));
    }
    auto read = generator::read_password_options(given->raw);
    if (!read) return refused(arguments.invalid("password", generator::message(read.error())));
    password_options = *read;
  }
  generator::PasscodeOptions passcode_options;
  if (const std::optional<JsonValue> given = arguments.optional_value("passcode")) {
    if (given->kind != JsonValue::Kind::object) {
      return refused(arguments.invalid("passcode", "expected an options object"));
    }
    auto read = generator::read_passcode_options(given->raw);
    if (!read) return refused(arguments.invalid("passcode", generator::message(read.error())));
    passcode_options = *read;
  }
  // "passcode" selects the passcode generator. The earlier check leaves "password" as the only
  // other kind.
  const SecretString generated = *kind == "passcode" ? generator::passcode(passcode_options)
                                                     : generator::password(password_options);
  return json_text(generated.view());
}

// The answer has the form {"score":n,"label":...,"hint":...}, where score is null when the rating
// carries none. The rating is made with the master password inputs.
Outcome password_strength(const Outside&, const Arguments& arguments) {
  const auto password = arguments.text("password");
  if (!password) return refused(password.error());
  const strength::StrengthView rating =
      strength::strength_rating(*password, strength::master_password_inputs);
  AnswerWriter out;
  out.begin_object().key("score");
  if (rating.score) {
    out.number(static_cast<std::uint64_t>(*rating.score));
  } else {
    out.null();
  }
  out.key("label").text(rating.label).key("hint").text(rating.hint).end_object();
  return out.take();
}

// ---- Opening a website ----

Outcome open_website(const Outside& outside, const Arguments& arguments) {
  const auto id = arguments.text("id");
  if (!id) return refused(id.error());
  // The address comes from Core by the login's id. A failure there is passed on before the opener
  // is reached.
  const Result<SecretString> address = outside.core->website_to_open(id->view());
  if (!address) return std::unexpected(address.error());
  return answer(outside.opener->open(address->view()));
}

// ---- File dialogs ----

Outcome pick_file(const Outside& outside, const Arguments& arguments) {
  // Each purpose pairs the dialog's title with its filter name and extensions, the extensions
  // given without the dot.
  struct Purpose {
    std::string_view name;
    std::string_view title;
    std::string_view filter;
    std::vector<std::string> extensions;
  };
  static const std::array<Purpose, 3> purposes{{
      {"excel", "Choose your password spreadsheet", "Excel workbook", {"xlsx", "xlsm", "xls"}},
      {"import", "Choose a spreadsheet to import", "Spreadsheet", {"xlsx", "xlsm", "xls", "csv"}},
      {"backup", "Choose an Ashvelins backup", "Ashvelins backup", {"ashvelins"}},
  }};
  const auto purpose = arguments.text("purpose");
  if (!purpose) return refused(purpose.error());
  for (const Purpose& known : purposes) {
    if (*purpose != known.name) continue;
    return path_outcome(outside.dialogs->choose_file(
        known.title, FileFilter{std::string(known.filter), known.extensions}));
  }
  // An unknown purpose answers null, which the page cannot tell apart from a cancelled dialog.
  return json_null();  // an unknown purpose shows no dialog
}

Outcome pick_backup_destination(const Outside& outside, const Arguments&) {
  // The suggested file name carries today's local date, taken from now_unix.
  return path_outcome(outside.dialogs->choose_save_path(
      "Save an encrypted backup", suggested_backup_name(now_unix()),
      FileFilter{"Ashvelins backup", {"ashvelins"}}));
}

// ---- Browser integration ----

Outcome browser_apps(const Outside& outside, const Arguments&) {
  // The integration already answers with JSON text, so json_list wraps it unchanged.
  return answer(outside.browsers->list_browser_apps(), json_list);
}

Outcome browser_status(const Outside& outside, const Arguments&) {
  return answer(outside.browsers->status(), json_list);
}

Outcome browser_install(const Outside& outside, const Arguments&) {
  // The browser preference is turned on before the manifests are written. If that fails, nothing
  // is installed.
  const Result<void> on =
      outside.core->set_preferences(std::nullopt, std::nullopt, true, std::nullopt);
  if (!on) return std::unexpected(on.error());
  return answer(outside.browsers->install_manifests(), json_list);
}

Outcome browser_remove(const Outside& outside, const Arguments&) {
  // The preference is turned off first, then the manifests are removed. The answer is a fresh
  // status, read after the removal.
  const Result<void> off =
      outside.core->set_preferences(std::nullopt, std::nullopt, false, std::nullopt);
  if (!off) return std::unexpected(off.error());
  const Result<void> removed = outside.browsers->remove_manifests();
  if (!removed) return std::unexpected(removed.error());
  return answer(outside.browsers->status(), json_list);
}

Outcome browser_open_store(const Outside& outside, const Arguments& arguments) {
  const auto browser = arguments.text("browser");
  if (!browser) return refused(browser.error());
  // Only while integration is off does this turn it on and install the manifests first. The
  // install's list is discarded; only its failure stops the call.
  if (!outside.core->state_view().browser_integration) {
    const Result<void> on =
        outside.core->set_preferences(std::nullopt, std::nullopt, true, std::nullopt);
    if (!on) return std::unexpected(on.error());
    const Result<std::string> installed = outside.browsers->install_manifests();
    if (!installed) return std::unexpected(installed.error());
  }
  return answer(outside.browsers->open_store_page(browser->view()));
}

// ---- Updater ----

Outcome install_update(const Outside& outside, const Arguments&) {
  return answer(outside.updater->install_update());
}

Outcome check_for_update(const Outside& outside, const Arguments&) {
  // Null means the application is up to date. Otherwise the answer is the new version as a JSON
  // string.
  return answer(outside.updater->check_for_update(), [](const std::optional<std::string>& found) {
    return found ? json_text(*found) : json_null();
  });
}

}  // namespace detail
}  // namespace ashvelins::desktop::commands
