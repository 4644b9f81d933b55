/*
 * Builds the GTK application around one shared AppCore and runs it. Builder fills the core with
 * the configuration and handlers, build() checks the configuration and creates the Runtime, and
 * run() wires the GtkApplication's startup and activate signals to a heap-held reference to the
 * core before entering g_application_run. The first activate makes the ephemeral web context, page
 * scheme and window, runs setup, then delivers ready; later activations deliver reopen. App's emit
 * and quit post their work to the main thread, where the windows and gtk_app are touched.
 */
#include "shell/app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/app_internal.hpp"
#include "shell/main_thread.hpp"

namespace ashvelins::shell {

namespace detail {

// Without a run-event handler nothing is delivered. The App given to the handler shares self, so a
// copy the handler keeps stays valid.
void AppCore::deliver(RunEvent event, const std::shared_ptr<AppCore>& self) {
  if (!run_events) return;
  App app(self);
  run_events(app, event);
}

}  // namespace detail

// ---- App ----

void App::emit(std::string_view event, std::string_view json_payload) const {
  // The name and payload become owned strings because the views may not outlive the posted
  // closure, which runs later on the main thread.
  post_to_main([core = core_, name = std::string(event), payload = std::string(json_payload)] {
    for (const auto& window : core->windows) detail::emit_to_window(*window, name, payload);
  });
}

Runtime& App::runtime() const noexcept { return *core_->runtime; }

void App::quit() const {
  post_to_main([core = core_] {
    if (core->gtk_app != nullptr) {
      // Goes through the same "quit" action as Ctrl+Q, so on_quit delivers exit_requested before
      // the loop ends. Before run() has made the application, nothing happens.
      g_action_group_activate_action(G_ACTION_GROUP(core->gtk_app), "quit", nullptr);
    }
  });
}

// ---- Builder ----

Builder::Builder(AppConfig config) : core_(std::make_shared<detail::AppCore>()) {
  core_->config = std::move(config);
}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::invoke_handler(InvokeHandler handler) {
  core_->invoke = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  core_->setup = std::move(hook);
  return *this;
}

Builder& Builder::window_event_handler(WindowEventHandler handler) {
  core_->window_events = std::move(handler);
  return *this;
}

std::expected<App, std::string> Builder::build() && {
  const AppConfig& config = core_->config;
  if (!g_application_id_is_valid(config.identifier.c_str())) {
    return std::unexpected("the identifier \"" + config.identifier + "\" is not valid");
  }
  if (config.window.label.empty()) return std::unexpected("the window has no label");
  if (config.window.size.width <= 0 || config.window.size.height <= 0) {
    return std::unexpected("the window size is not positive");
  }
  // Every page response carries the policy; a shell without one would serve the page bare.
  if (config.content_security_policy.empty()) {
    return std::unexpected("the content security policy is empty");
  }
  bool page_found = false;
  // Every file is compared and no loop exits early; the page counts as carried if any path equals
  // the window's page.
  for (const PageFile& file : config.page_files) page_found |= file.path == config.window.page;
  if (!page_found) return std::unexpected("the page \"" + config.window.page + "\" is not carried");
  // The runtime is made only after every check has passed, so a failed build starts nothing.
  core_->runtime = std::make_unique<Runtime>();
  return App(std::move(core_));
}

// ---- Run loop ----

namespace {

using CoreRef = std::shared_ptr<detail::AppCore>;

void on_quit(GSimpleAction*, GVariant*, gpointer data) {
  // data is the CoreRef that run() allocates and never frees.
  const CoreRef& core = *static_cast<CoreRef*>(data);
  core->deliver(RunEvent::exit_requested, core);
  // exit_requested is delivered while the loop is still running, before it is told to end.
  g_application_quit(G_APPLICATION(core->gtk_app));
}

void on_startup(GApplication* application, gpointer data) {
  static const GActionEntry actions[] = {{"quit", on_quit, nullptr, nullptr, nullptr, {}}};
  // The core reference is the action's user data, so on_quit can reach it; "app.quit" names the
  // same action for the accelerator and the menu.
  g_action_map_add_action_entries(G_ACTION_MAP(application), actions, G_N_ELEMENTS(actions), data);
  static const char* const quit_accels[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(GTK_APPLICATION(application), "app.quit", quit_accels);
  GMenu* menu = g_menu_new();
  g_menu_append(menu, "_Quit", "app.quit");
  gtk_application_set_app_menu(GTK_APPLICATION(application), G_MENU_MODEL(menu));
  g_object_unref(menu);
}

#ifdef SHELL_AUTOMATION
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
  const CoreRef& core = *static_cast<CoreRef*>(data);
  // WebDriver gets the first window's view, or null when no window exists yet.
  return core->windows.empty() ? nullptr : core->windows.front()->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const CoreRef& core = *static_cast<CoreRef*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, core->config.name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

// WebDriver's quit closes the view: end the window, and with it the application.
void on_view_close(WebKitWebView*, gpointer data) {
  const CoreRef& core = *static_cast<CoreRef*>(data);
  g_application_quit(G_APPLICATION(core->gtk_app));
}
#endif

void on_activate(GApplication*, gpointer data) {
  const CoreRef& core = *static_cast<CoreRef*>(data);
  // Activate arrives again on a second start or from a launcher; the context and window are made
  // only once.
  if (core->activated) {
    core->deliver(RunEvent::reopen, core);
    return;
  }
  core->activated = true;
  // Ephemeral: the page keeps nothing, so nothing of it is written to disk.
  core->web_context = webkit_web_context_new_ephemeral();
  // The scheme is registered on the context before the window that uses it is created.
  detail::register_page_scheme(core->web_context, core);
#ifdef SHELL_AUTOMATION
  if (core->automation) {
    webkit_web_context_set_automation_allowed(core->web_context, TRUE);
    g_signal_connect(core->web_context, "automation-started", G_CALLBACK(on_automation_started),
                     data);
  }
#endif
  core->windows.push_back(detail::create_window(core));
#ifdef SHELL_AUTOMATION
  if (core->automation) {
    g_signal_connect(core->windows.front()->view, "close", G_CALLBACK(on_view_close), data);
  }
#endif
  if (core->setup) {
    App app = core->handle(core);
    core->setup(app);
  }
  // ready comes after setup, so its handler sees the window and whatever setup started.
  core->deliver(RunEvent::ready, core);
}

[[nodiscard]] bool wants_automation([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef SHELL_AUTOMATION
  // Starts at 1 to skip the program name.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") return true;
  }
#endif
  return false;
}

}  // namespace

Window* App::window(std::string_view label) const {
  for (const auto& window : core_->windows) {
    // A window whose GTK window has gone (null) no longer matches any label.
    if (window->window != nullptr && window->label() == label) return window.get();
  }
  return nullptr;
}

void run(App app, int argc, char** argv, RunEventHandler on_run_event) {
  detail::mark_main_thread();
  CoreRef core = app.core_;
  core->run_events = std::move(on_run_event);
  core->automation = wants_automation(argc, argv);
  g_set_application_name(core->config.name.c_str());
  // Under WebDriver the started process must be a window of its own, never a hand-over.
  const GApplicationFlags flags =
      core->automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
  core->gtk_app = gtk_application_new(core->config.identifier.c_str(), flags);
  // Never freed, so the signal handlers can dereference it for as long as the process runs.
  auto* data = new CoreRef(core);  // lives as long as the process
  g_signal_connect(core->gtk_app, "startup", G_CALLBACK(on_startup), data);
  g_signal_connect(core->gtk_app, "activate", G_CALLBACK(on_activate), data);
  // Only the program's name reaches GApplication: the shell takes no options.
  char* program_only[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  const int status =
      g_application_run(G_APPLICATION(core->gtk_app), argc > 0 ? 1 : 0, program_only);
  // exit is delivered only after an activation, so a start that handed over to a running instance
  // ends without one.
  if (core->activated) core->deliver(RunEvent::exit, core);
  // Detached tasks and blocked workers end with the process; nothing waits for them.
  std::fflush(nullptr);
  // _Exit skips static destructors and atexit handlers, so the buffered output is flushed first;
  // the status is the one g_application_run returned.
  std::_Exit(status);
}

void secure_environment() {
#ifndef SHELL_AUTOMATION
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
#endif
}

}  // namespace ashvelins::shell
