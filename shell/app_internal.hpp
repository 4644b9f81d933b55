#pragma once

// What the shell's parts share behind the public handles. Members marked "main thread" are
// touched only there; the rest is fixed once build() has returned.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/secret.hpp"
#include "shell/app.hpp"

namespace ashvelins::shell::detail {

// The scheme and host the page is served from; the page's origin is "app://localhost".
inline constexpr std::string_view page_scheme = "app";
inline constexpr std::string_view page_host = "localhost";
inline constexpr std::string_view page_origin = "app://localhost";
// The isolated script world that holds the command channel, out of the page's reach.
inline constexpr const char* bridge_world = "shell";
inline constexpr const char* bridge_handler = "shell";

struct WebWindow;

struct AppCore {
  AppConfig config;
  InvokeHandler invoke;
  SetupHook setup;
  WindowEventHandler window_events;
  RunEventHandler run_events;
  std::unique_ptr<Runtime> runtime;

  // Main thread.
  GtkApplication* gtk_app = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::vector<std::unique_ptr<WebWindow>> windows;
  bool activated = false;
  bool automation = false;

  [[nodiscard]] App handle(const std::shared_ptr<AppCore>& self) const { return App(self); }
  void deliver(RunEvent event, const std::shared_ptr<AppCore>& self);
};

// One command call waiting for its answer. The reply objects are GLib references, used and
// released on the main thread only.
struct PendingCall {
  std::optional<App> app;
  std::string command;
  SecretString arguments;
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::atomic<bool> answered{false};
  std::atomic<bool> dispatching{false};

  PendingCall() = default;
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall();
};

// Answers a pending call once; later answers are ignored. Any thread; takes the caller's
// reference.
void answer(std::shared_ptr<PendingCall> call, bool ok, std::string_view text);

// The messages the shell answers with itself.
inline constexpr std::string_view unknown_command_message = "Unknown command";
inline constexpr std::string_view unanswered_message =
    "Internal error: the command ended without an answer.";

// The window made from the configuration: GTK window, web view and command channel.
struct WebWindow final : Window {
  std::weak_ptr<AppCore> core;
  std::string label_text;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;

  std::string_view label() const noexcept override { return label_text; }
  bool visible() const noexcept override {
    return window != nullptr && gtk_widget_get_visible(window) != FALSE;
  }
  void show() override {
    if (window != nullptr) gtk_widget_show(window);
  }
  void hide() override {
    if (window != nullptr) gtk_widget_hide(window);
  }
  void unminimize() override {
    if (window != nullptr) gtk_window_deiconify(GTK_WINDOW(window));
  }
  void focus() override {
    if (window != nullptr) gtk_window_present(GTK_WINDOW(window));
  }

  void dispatch(JSCValue* value, WebKitScriptMessageReply* reply);
};

[[nodiscard]] std::unique_ptr<WebWindow> create_window(const std::shared_ptr<AppCore>& core);
void emit_to_window(WebWindow& window, std::string_view event, std::string_view json_payload);

// Serves the page files on the web context's scheme.
void register_page_scheme(WebKitWebContext* context, const std::shared_ptr<AppCore>& core);

// The two scripts of the bridge: the page's `window.shell` (main world) and the relay that
// owns the command channel (isolated world).
[[nodiscard]] std::string page_bridge_script();
[[nodiscard]] std::string channel_bridge_script();

// Records the calling thread as the main thread.
void mark_main_thread() noexcept;

}  // namespace ashvelins::shell::detail
