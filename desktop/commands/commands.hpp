#pragma once

// The page's 40 named commands and their dispatcher. The page reaches the application only
// through these; each reads its arguments, calls one operation of Core or of the outside world,
// and answers once with compact JSON or with one error text that the page shows unchanged.
//
// The outside world comes in as small interfaces (the run time, the clipboard, the opener, the
// file dialogs, browser integration and the updater), so that this library never links a GUI
// and its tests run without a display. The program's adapters implement them; tests give
// doubles. They fail, as the application's operations do, with an AppError; its message() is
// the text the page shows, made when the call is answered.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/secret.hpp"
#include "desktop/app/app_error.hpp"

namespace ashvelins::desktop {
class Core;
}  // namespace ashvelins::desktop

namespace ashvelins::desktop::commands {

// ---- One call ----

// The one-shot answer of a call; the dispatcher calls exactly one of the two, once.
class Answer {
 public:
  virtual ~Answer() = default;
  // A result as JSON text.
  virtual void resolve(std::string_view json) = 0;
  // A user-facing error text.
  virtual void reject(std::string_view message) = 0;
};

struct CommandCall {
  std::string command;
  SecretString arguments;  // the argument object as JSON text; may carry passwords
  std::unique_ptr<Answer> answer;
};

// ---- The outside world ----

// The system clipboard, shared with every other program.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the contents with the text, marked as concealed from clipboard histories.
  [[nodiscard]] virtual bool write_text(const SecretString& text) = 0;
  // The first plain-text item, or nothing (no text, or the clipboard cannot be read).
  [[nodiscard]] virtual std::optional<SecretString> read_text() = 0;
  virtual void clear() = 0;
};

// The system's default handler for web addresses.
class Opener {
 public:
  virtual ~Opener() = default;
  // Waits until the handler was started; AddressNotOpened says why it could not be.
  [[nodiscard]] virtual Result<void> open(std::string_view address) = 0;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

// The native open and save dialogs; each call blocks its (worker) thread until the user
// closes the dialog, and gives nothing when it was cancelled or the choice is not a local file.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  [[nodiscard]] virtual std::optional<std::filesystem::path> choose_file(
      std::string_view title, const FileFilter& filter) = 0;
  [[nodiscard]] virtual std::optional<std::filesystem::path> choose_save_path(
      std::string_view title, std::string_view suggested_name, const FileFilter& filter) = 0;
};

// The browsers' native-messaging manifests and store pages. Lists are answered as the JSON
// text the page receives.
class BrowserIntegration {
 public:
  virtual ~BrowserIntegration() = default;
  [[nodiscard]] virtual Result<std::string> list_browser_apps() = 0;
  [[nodiscard]] virtual Result<std::string> status() = 0;
  [[nodiscard]] virtual Result<std::string> install_manifests() = 0;
  [[nodiscard]] virtual Result<void> remove_manifests() = 0;
  [[nodiscard]] virtual Result<void> open_store_page(std::string_view browser) = 0;
};

// The update check and installation.
class Updater {
 public:
  virtual ~Updater() = default;
  // The new version, or nothing when up to date.
  [[nodiscard]] virtual Result<std::optional<std::string>> check_for_update() = 0;
  // Returns only on failure: success restarts the application.
  [[nodiscard]] virtual Result<void> install_update() = 0;
};

// Everything the commands reach besides the page.
struct Outside {
  std::shared_ptr<Core> core;
  // Runs a task on the run time's worker threads, detached.
  std::function<void(std::move_only_function<void()>)> spawn;
  // Sends an event to the page (a JSON payload); from any thread.
  std::function<void(std::string_view event, std::string_view json_payload)> emit;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<BrowserIntegration> browsers;
  std::shared_ptr<Updater> updater;
  // The waits of the clipboard-clearing threads.
  std::function<void(std::chrono::seconds)> sleep = [](std::chrono::seconds delay) {
    std::this_thread::sleep_for(delay);
  };
};

// ---- The dispatcher ----

// Handles one call from the page on the main thread: answers a quick command before it
// returns, or moves a task command onto the run time. False (and the call dropped unanswered)
// when the name is none of the 40; names match byte for byte.
[[nodiscard]] bool invoke_handler(const Outside& outside, CommandCall call);

// ---- Clipboard ----

// Puts the text on the clipboard and starts its clearing thread, which sleeps `delay_seconds`
// and then clears the clipboard only if it still holds exactly this text. The text is wiped on
// every path. Used by the page's copies and the extension's copy requests.
[[nodiscard]] Result<void> copy_to_clipboard(
    const std::shared_ptr<Clipboard>& clipboard, SecretString text, std::uint32_t delay_seconds,
    const std::function<void(std::chrono::seconds)>& sleep);

// The clearing thread's body.
void clipboard_clear_thread(Clipboard& clipboard, const SecretString& copied,
                            std::chrono::seconds delay,
                            const std::function<void(std::chrono::seconds)>& sleep);

// ---- Dialogs ----

// "Ashvelins Backup 2026-12-16.ashvelins" for the local date at `unix_seconds`.
[[nodiscard]] std::string suggested_backup_name(std::int64_t unix_seconds);

}  // namespace ashvelins::desktop::commands
