// Copying a secret to the clipboard with timed clearing, and the three commands that hand a
// login's secret out: copy_field, copy_generated and reveal_password.

#include <system_error>
#include <thread>
#include <utility>

#include "base/fatal.hpp"
#include "desktop/app/state.hpp"
#include "desktop/commands/commands_internal.hpp"

namespace ashvelins::desktop::commands {

Result<void> copy_to_clipboard(const std::shared_ptr<Clipboard>& clipboard, SecretString text,
                               std::uint32_t delay_seconds,
                               const std::function<void(std::chrono::seconds)>& sleep) {
  if (!clipboard || !clipboard->write_text(text)) {
    // `text` is wiped on return.
    return fail(AppError::Kind::ClipboardUnavailable);
  }
  try {
    // The job owns the only copy of the text from here on; the thread is never joined.
    std::thread([clipboard, text = std::move(text), delay = std::chrono::seconds(delay_seconds),
                 sleep] {
      clipboard_clear_thread(*clipboard, text, delay, sleep);
    }).detach();
  } catch (const std::system_error&) {
    fatal("could not start the clipboard-clearing thread");
  }
  return {};
}

void clipboard_clear_thread(Clipboard& clipboard, const SecretString& copied,
                            std::chrono::seconds delay,
                            const std::function<void(std::chrono::seconds)>& sleep) {
  sleep(delay);
  // Clearing is decided by content alone: another program's text stays, the same text copied
  // again from elsewhere goes. The text read back is wiped when it leaves this scope.
  const std::optional<SecretString> now = clipboard.read_text();
  if (now && *now == copied) clipboard.clear();
}

namespace detail {
namespace {

Outcome copy(const Outside& outside, SecretString text) {
  // The delay as set at the moment of the copy.
  const std::uint32_t delay = outside.core->clipboard_clear_seconds();
  const Result<void> copied =
      copy_to_clipboard(outside.clipboard, std::move(text), delay, outside.sleep);
  if (!copied) return std::unexpected(copied.error());
  return json_number(delay);
}

}  // namespace

Outcome reveal_password(const Outside& outside, const Arguments& arguments) {
  const auto id = arguments.text("id");
  if (!id) return refused(id.error());
  outside.core->record_activity();
  return answer(outside.core->entry_field(id->view(), "password"),
                [](const SecretString& password) { return json_text(password.view()); });
}

Outcome copy_field(const Outside& outside, const Arguments& arguments) {
  const auto id = arguments.text("id");
  if (!id) return refused(id.error());
  const auto field = arguments.text("field");
  if (!field) return refused(field.error());
  outside.core->record_activity();
  Result<SecretString> text = outside.core->entry_field(id->view(), field->view());
  if (!text) return std::unexpected(std::move(text.error()));
  return copy(outside, std::move(*text));
}

Outcome copy_generated(const Outside& outside, const Arguments& arguments) {
  auto password = arguments.text("password");
  if (!password) return refused(password.error());
  return copy(outside, std::move(*password));
}

}  // namespace detail
}  // namespace ashvelins::desktop::commands
