#pragma once

// The application shell: one GtkApplication with one web-view window made from an AppConfig,
// its page served from the shell's own secure scheme, the page's `window.shell.invoke` and
// `window.shell.listen`, the run time, and the single-instance guard.
//
// Use, from main:
//   shell::secure_environment();                       // first thing
//   shell::Builder builder(config);
//   builder.invoke_handler([](shell::Call call) { ... return handled; });
//   builder.setup([](shell::App& app) { app.runtime().spawn(...); });
//   builder.window_event_handler([](shell::Window& w, shell::WindowEvent& e) { ... });
//   auto app = std::move(builder).build();             // error text on failure
//   shell::run(std::move(*app), argc, argv, on_run_event);

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/call.hpp"
#include "shell/config.hpp"
#include "shell/runtime.hpp"

namespace ashvelins::shell {

namespace detail {
struct AppCore;
}  // namespace detail

// A window of the application. Main thread only; obtained from App::window.
class Window {
 public:
  virtual ~Window() = default;
  [[nodiscard]] virtual std::string_view label() const noexcept = 0;
  [[nodiscard]] virtual bool visible() const noexcept = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
};

struct WindowEvent {
  enum class Kind { close_requested, destroyed };
  Kind kind;
  // For close_requested: keeps the window open (the handler then usually hides it).
  void prevent_close() noexcept { close_prevented = true; }
  bool close_prevented = false;
};

enum class RunEvent {
  ready,           // the window exists and setup has run
  reopen,          // the application was activated again: a second start or a launcher
  exit_requested,  // Quit was chosen (Ctrl+Q or the application menu)
  exit,            // the run loop has ended; the process ends after the handler returns
};

class App;
using RunEventHandler = std::function<void(App&, RunEvent)>;

// Runs the application until Quit, then ends the process with the run loop's status.
// A second start hands over to the running instance and ends with status 0. Only argv[0]
// is used, except in automation builds where "--automation" lets WebDriver drive the window.
[[noreturn]] void run(App app, int argc, char** argv, RunEventHandler on_run_event);

// A cheap, copyable handle to the running application; every member may be called from any
// thread unless it says otherwise.
class App {
 public:
  // Sends `event` to the page's listeners with a JSON payload (JSON text, "null" for none).
  void emit(std::string_view event, std::string_view json_payload = "null") const;

  [[nodiscard]] Runtime& runtime() const noexcept;

  // The window with this label, or null. Main thread only.
  [[nodiscard]] Window* window(std::string_view label) const;

  // Ends the run loop as Quit does.
  void quit() const;

 private:
  friend class Builder;
  friend struct detail::AppCore;
  friend void run(App, int, char**, RunEventHandler);
  explicit App(std::shared_ptr<detail::AppCore> core) noexcept : core_(std::move(core)) {}

  std::shared_ptr<detail::AppCore> core_;
};

// Returns whether it handled the command; a call it did not handle (and dropped) is answered
// with the shell's own not-found error. Called on the main thread.
using InvokeHandler = std::function<bool(Call)>;
using SetupHook = std::function<void(App&)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

class Builder {
 public:
  explicit Builder(AppConfig config);
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;
  ~Builder();

  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& window_event_handler(WindowEventHandler handler);

  // Checks the configuration and starts the run time; the error text says what is wrong.
  [[nodiscard]] std::expected<App, std::string> build() &&;

 private:
  std::shared_ptr<detail::AppCore> core_;
};

// Call first thing in main: a build without automation removes the variables that would
// make WebKit open a remote-inspector port.
void secure_environment();

}  // namespace ashvelins::shell
