// The desktop application, whole: builds Core, puts the application together on the shell,
// starts the background tasks, and gives the window its behaviour (closing hides it, a second
// start or a launcher brings it back, quitting locks first). With the configuration beside
// it, the only part of desktop/ that links the shell: the adapters below hand the dispatcher
// its outside world over it, and system_browsers.cpp its browser integration.

#include <pthread.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "base/platform.hpp"
#include "base/secret.hpp"
#include "core/fsutil.hpp"
#include "core/paths.hpp"
#include "core/vault.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app_update/updater.hpp"
#include "desktop/browser/browser_integration.hpp"
#include "desktop/browser/ipc_server.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/program/app_config.hpp"
#include "desktop/program/program.hpp"
#include "desktop/program/system_browsers.hpp"
#include "shell/app.hpp"
#include "shell/call.hpp"
#include "shell/clipboard.hpp"
#include "shell/dialogs.hpp"
#include "shell/opener.hpp"
#include "update/updater.hpp"

namespace ashvelins::desktop::program {
namespace {

// ---- The dispatcher's ports over the shell ----

class CallAnswer final : public commands::Answer {
 public:
  explicit CallAnswer(shell::Call call) noexcept : call_(std::move(call)) {}
  void resolve(std::string_view json) override { std::move(call_).resolve(json); }
  void reject(std::string_view message) override { std::move(call_).reject(message); }

 private:
  shell::Call call_;
};

class ShellClipboard final : public commands::Clipboard {
 public:
  bool write_text(const SecretString& text) override {
    return shell::clipboard::write_text(SecretString(text.view()), /*concealed=*/true);
  }
  std::optional<SecretString> read_text() override { return shell::clipboard::read_text(); }
  void clear() override { shell::clipboard::clear(); }
};

class ShellOpener final : public commands::Opener {
 public:
  Result<void> open(std::string_view address) override {
    std::expected<void, std::string> opened = shell::open_with_default_handler(address);
    if (!opened) return fail({AppError::Kind::AddressNotOpened, {}, std::move(opened.error())});
    return {};
  }
};

class ShellDialogs final : public commands::Dialogs {
 public:
  std::optional<std::filesystem::path> choose_file(std::string_view title,
                                                   const commands::FileFilter& filter) override {
    return shell::choose_file({std::string(title), {{filter.name, filter.extensions}}});
  }
  std::optional<std::filesystem::path> choose_save_path(
      std::string_view title, std::string_view suggested_name,
      const commands::FileFilter& filter) override {
    return shell::choose_save_path(
        {std::string(title), std::string(suggested_name), {{filter.name, filter.extensions}}});
  }
};

// ---- State-changed notifications ----

void notify_state_changed(const shell::App& app) { app.emit("state-changed", "null"); }

// Safe from any thread: it touches nothing but its copy of the application handle.
[[nodiscard]] StateNotifier make_state_notifier(const shell::App& app) {
  return [app] { notify_state_changed(app); };
}

// ---- Updater ----

// The page's update commands over the updater. The page's events exist once setup has run;
// a command cannot arrive before that.
class AppUpdater final : public commands::Updater {
 public:
  AppUpdater(std::shared_ptr<Core> core, std::vector<std::string> arguments)
      : core_(std::move(core)),
        config_(app_update::build_config()),
        arguments_(std::move(arguments)) {}

  void connect(const shell::App& app, StateNotifier notifier) {
    notifier_ = std::move(notifier);
    progress_ = [app](std::uint32_t percent) {
      app.emit("update-progress", std::to_string(percent));
    };
  }

  [[nodiscard]] const std::shared_ptr<app_update::Pending>& pending() const { return pending_; }
  [[nodiscard]] const app_update::Config& config() const { return config_; }
  [[nodiscard]] const StateNotifier& notifier() const { return notifier_; }

  Result<std::optional<std::string>> check_for_update() override {
    return app_update::check(*core_, *pending_, config_, notifier_, false);
  }

  Result<void> install_update() override {
    const auto restart = [this](const std::filesystem::path& program) {
      return update::restart(program, arguments_);
    };
    return app_update::install(*core_, *pending_, config_, notifier_, progress_, restart);
  }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<app_update::Pending> pending_ = std::make_shared<app_update::Pending>();
  app_update::Config config_;
  std::vector<std::string> arguments_;
  StateNotifier notifier_;
  app_update::ProgressEmitter progress_;
};

// ---- Window and run events ----

void show_main_window(const shell::App& app) {
  shell::Window* window = app.window(config::main_window);
  if (window == nullptr) return;
  window->show();
  window->unminimize();
  window->focus();
}

void on_window_event(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::close_requested) return;
  // The application keeps running hidden: it keeps serving the browser extension and keeps
  // its unlocked state, under the idle lock.
  event.prevent_close();
  window.hide();
}

// A second start reaches the running process as a reopen (the single-instance guard
// activates it again), as a launcher does.
void on_run_event(const std::shared_ptr<Core>& core, shell::App& app, shell::RunEvent event) {
  switch (event) {
    case shell::RunEvent::exit:
      core->lock();
      core->wait_for_vault_writes();
      break;
    case shell::RunEvent::reopen:
      show_main_window(app);
      break;
    case shell::RunEvent::ready:
    case shell::RunEvent::exit_requested:
      break;
  }
}

// ---- Setup ----

// Runs once on the main thread, after the window exists and before the page can call.
void setup(const std::shared_ptr<Core>& core, commands::Outside& outside, AppUpdater& updates,
           shell::App& app) {
  outside.spawn = [app](std::move_only_function<void()> task) {
    app.runtime().spawn(std::move(task));
  };
  outside.emit = [app](std::string_view event, std::string_view payload) {
    app.emit(event, payload);
  };

  // Rewritten at every start, so that the manifests name the host of the version running now;
  // a failure waits for the user's repair in the settings.
  if (core->state_view().browser_integration) {
    (void)browser::install_manifests();
  }

  const StateNotifier notifier = make_state_notifier(app);

  // Without a listener the host reports the application as not running: nothing to do here.
  browser::Services services{.core = core,
                             .notify = notifier,
                             .clipboard =
                                 [clipboard = outside.clipboard, sleep = outside.sleep](
                                     SecretString text, std::uint32_t seconds) {
                                   return commands::copy_to_clipboard(clipboard, std::move(text),
                                                                      seconds, sleep);
                                 },
                             .blocking =
                                 [app](std::move_only_function<void()> job) {
                                   app.runtime().spawn_blocking(std::move(job));
                                 }};
  (void)browser::serve(app.runtime().context(), std::move(services),
                       {.socket_path = paths::ipc_socket_path()});

  // The idle lock sleeps between its checks: it lives on the blocking pool, so that the
  // workers stay free for the page's task commands.
  app.runtime().spawn_blocking([core, notifier] { idle_lock_task(core, notifier); });

  updates.connect(app, notifier);
  // The schedule sleeps between its looks, so it too lives on the blocking pool.
  app.runtime().spawn_blocking(
      [core, pending = updates.pending(), config = updates.config(), notifier] {
        app_update::background_check_task(core, pending, config, notifier);
      });
}

// ---- Start-up ----

// The configuration is built on a thread of its own with a large stack, and main waits.
[[nodiscard]] shell::AppConfig build_context_on_startup_thread(
    std::span<const shell::PageFile> page) {
  struct Job {
    std::span<const shell::PageFile> page;
    std::optional<shell::AppConfig> config;
    static void* run(void* self) {
      Job& job = *static_cast<Job*>(self);
      job.config = config::build_context(job.page);
      return nullptr;
    }
  } job{.page = page, .config = std::nullopt};
  pthread_attr_t attributes;
  pthread_t thread;
  constexpr std::size_t stack_size = 8 * 1024 * 1024;
  if (pthread_attr_init(&attributes) != 0 ||
      pthread_attr_setstacksize(&attributes, stack_size) != 0 ||
      pthread_create(&thread, &attributes, &Job::run, &job) != 0) {
    fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attributes);
  if (pthread_join(thread, nullptr) != 0 || !job.config) {
    fatal("unable to create thread with 8MiB stack");
  }
  return std::move(*job.config);
}

}  // namespace

void run(int argc, char** argv, ProgramParts parts) {
  // The open vault's key and every login live in this process: no crash may write them to a
  // core file, and no other process of the user may read or attach to its memory.
  if (!platform::forbid_core_files() || !platform::forbid_memory_inspection()) {
    fatal("unable to keep the process's memory private");
  }
  shell::secure_environment();

  // A directory that cannot be made is no reason to stop: later writes report their errors.
  (void)fsutil::create_private_directories(paths::data_dir());
  const std::filesystem::path settings_file = paths::settings_path();
  const std::filesystem::path vault_file = paths::vault_path();
  const std::shared_ptr<Core> core =
      Core::create(settings_file, vault_file, vault::default_kdf_params);

  // Filled in by setup with the run time and the page's events; the rest is known now.
  auto outside = std::make_shared<commands::Outside>();
  outside->core = core;
  outside->clipboard = std::make_shared<ShellClipboard>();
  outside->opener = std::make_shared<ShellOpener>();
  outside->dialogs = std::make_shared<ShellDialogs>();
  outside->browsers = system_browser_integration();
  // A restart after an update starts the new program with this one's arguments.
  auto updates =
      std::make_shared<AppUpdater>(core, std::vector<std::string>(argv + 1, argv + argc));
  outside->updater = updates;

  shell::Builder builder(build_context_on_startup_thread(parts.page));
  builder.invoke_handler([outside, extra = std::move(parts.extra_command)](shell::Call call) {
    if (extra && extra(call)) return true;
    commands::CommandCall command{.command = std::string(call.command()),
                                  .arguments = SecretString(call.arguments()),
                                  .answer = nullptr};
    command.answer = std::make_unique<CallAnswer>(std::move(call));
    return commands::invoke_handler(*outside, std::move(command));
  });
  builder.setup(
      [core, outside, updates](shell::App& app) { setup(core, *outside, *updates, app); });
  builder.window_event_handler(on_window_event);

  std::expected<shell::App, std::string> app = std::move(builder).build();
  if (!app) fatal("error while starting Ashvelins: " + app.error());
  shell::run(std::move(*app), argc, argv, [core](shell::App& running, shell::RunEvent event) {
    on_run_event(core, running, event);
  });
}

}  // namespace ashvelins::desktop::program
