/*
 * Builds the shell's GTK window around a WebKit view and joins the page's relay to the app's
 * command handler. create_window adds two scripts at document start, the page bridge in the page's
 * world and the channel bridge in bridge_world, and registers a reply-capable message handler in
 * bridge_world. Each message goes through on_message to WebWindow::dispatch, which reads [command,
 * arguments], refuses pages off the page origin, and hands a Call to the app's invoke callback.
 * Navigation is held to page addresses, delete and destroy events reach the app's window_events,
 * and emit_to_window calls shellEmit in bridge_world. Callbacks lock the weakly held AppCore and
 * refuse or skip work when it is gone.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/app_internal.hpp"

namespace ashvelins::shell::detail {

namespace {

// Reads the relay's message: an array of the command name and the argument text.
struct Message {
  std::string command;
  SecretString arguments;
};

// Gives nullopt when the value is not an array or either of its first two elements is not a
// string; a missing index reads as a non-string. The two element references are released on every
// path.
[[nodiscard]] std::optional<Message> read_message(JSCValue* value) {
  if (!jsc_value_is_array(value)) return std::nullopt;
  JSCValue* command = jsc_value_object_get_property_at_index(value, 0);
  JSCValue* arguments = jsc_value_object_get_property_at_index(value, 1);
  std::optional<Message> message;
  if (jsc_value_is_string(command) && jsc_value_is_string(arguments)) {
    message.emplace();
    gchar* name = jsc_value_to_string(command);
    message->command = name;
    g_free(name);
    GBytes* bytes = jsc_value_to_string_as_bytes(arguments);
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    // Copied by length from the bytes, so the argument text keeps any embedded NUL bytes.
    message->arguments.append(std::string_view(static_cast<const char*>(data), size));
    // The copy JavaScriptCore made may hold a password: wipe it before it is freed.
    secure_zero(const_cast<void*>(data), size);
    g_bytes_unref(bytes);
  }
  g_object_unref(command);
  g_object_unref(arguments);
  return message;
}

// Accepts only page_origin followed at once by '/': the bare origin, or the origin followed by any
// other character, is refused.
[[nodiscard]] bool is_page_address(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view address(uri);
  return address.starts_with(page_origin) && address.size() > page_origin.size() &&
         address[page_origin.size()] == '/';
}

}  // namespace

// pending keeps its own references to the reply and the JS context, so the call can be answered
// after this returns.
void WebWindow::dispatch(JSCValue* value, WebKitScriptMessageReply* reply) {
  const std::shared_ptr<AppCore> app = core.lock();
  auto pending = std::make_shared<PendingCall>();
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // The relay checks the origin too; this check does not trust the web process.
  std::optional<Message> message;
  if (is_page_address(webkit_web_view_get_uri(view))) message = read_message(value);
  if (!app || !app->invoke || !message) {
    answer(std::move(pending), false, "The call was refused.");
    return;
  }
  pending->app = app->handle(app);
  pending->command = std::move(message->command);
  pending->arguments = std::move(message->arguments);
  // dispatching is true only while the handler runs synchronously inside invoke.
  pending->dispatching.store(true);
  const bool handled = app->invoke(Call(pending));
  pending->dispatching.store(false);
  // If the handler answered, or still holds the call in a task (as task_echo does), the answer is
  // its own. Otherwise none can come: a handled call gets unanswered_message, and an unhandled
  // "nope" gets unknown_command_message followed by " \"nope\"."
  if (pending->answered.load() || pending.use_count() > 1) return;
  if (handled) {
    answer(std::move(pending), false, unanswered_message);
  } else {
    const std::string message_text =
        std::string(unknown_command_message) + " \"" + pending->command + "\".";
    answer(std::move(pending), false, message_text);
  }
}

namespace {

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  static_cast<WebWindow*>(data)->dispatch(value, reply);
  // TRUE tells WebKit that this handler takes the message; dispatch answers every path through the
  // reply.
  return TRUE;
}

// The page stays on its own files: no navigation elsewhere, no new windows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Requests for new windows are always ignored.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    // Navigation off the page origin is ignored; FALSE leaves every other decision to WebKit's
    // default.
    if (!is_page_address(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Returning TRUE stops the delete event, keeping the window open when the handler called
// prevent_close; with no app or no handler it closes.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  const std::shared_ptr<AppCore> app = window->core.lock();
  WindowEvent event{WindowEvent::Kind::close_requested};
  if (app && app->window_events) app->window_events(*window, event);
  return event.close_prevented ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  const std::shared_ptr<AppCore> app = window->core.lock();
  WindowEvent event{WindowEvent::Kind::destroyed};
  if (app && app->window_events) app->window_events(*window, event);
  // Nulled so that emit_to_window does nothing on a destroyed window.
  window->window = nullptr;
  window->view = nullptr;
}

// Connected to "realize" because the GDK window exists only from then on; moving is always
// allowed, and each other function only when the config enables it.
void set_window_functions(GtkWidget* widget, gpointer data) {
  const auto& config = *static_cast<const WindowConfig*>(data);
  int functions = GDK_FUNC_MOVE;
  if (config.resizable) functions |= GDK_FUNC_RESIZE;
  if (config.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (config.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (config.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

// Icons that do not decode are skipped; with none left, no icon is set. The list also becomes the
// default icon list, and g_list_free_full drops the references taken here.
void set_icons(GtkWindow* window, const std::vector<std::span<const unsigned char>>& icons) {
  GList* list = nullptr;
  for (const std::span<const unsigned char> png : icons) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    if (pixbuf != nullptr) list = g_list_append(list, pixbuf);
  }
  if (list == nullptr) return;
  gtk_window_set_icon_list(window, list);
  gtk_window_set_default_icon_list(list);
  g_list_free_full(list, g_object_unref);
}

// Only the limits the config gives become hints; with neither set, no hints are applied.
void apply_geometry(GtkWindow* window, const WindowConfig& config) {
  GdkGeometry geometry{};
  int hints = 0;
  if (config.min_size) {
    geometry.min_width = config.min_size->width;
    geometry.min_height = config.min_size->height;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_size) {
    geometry.max_width = config.max_size->width;
    geometry.max_height = config.max_size->height;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0)
    gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

}  // namespace

std::unique_ptr<WebWindow> create_window(const std::shared_ptr<AppCore>& core) {
  const WindowConfig& config = core->config.window;
  auto result = std::make_unique<WebWindow>();
  WebWindow* self = result.get();
  self->core = core;
  self->label_text = config.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Both scripts run at document start in the top frame only; the channel script runs in
  // bridge_world, apart from the page's own scripts.
  const std::string page_script = page_bridge_script();
  const std::string channel_script = channel_bridge_script();
  WebKitUserScript* page =
      webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* channel = webkit_user_script_new_for_world(
      channel_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, page);
  webkit_user_content_manager_add_script(content, channel);
  webkit_user_script_unref(page);
  webkit_user_script_unref(channel);
  // Registered in bridge_world, so only scripts in that world can post to the handler.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_handler,
                                                                         bridge_world);
  // self is owned by the returned unique_ptr and serves as data for every signal connected here.
  g_signal_connect(content, "script-message-with-reply-received", G_CALLBACK(on_message), self);

  self->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core->web_context, "user-content-manager",
                   content, "is-controlled-by-automation", core->automation, nullptr));
  g_object_unref(content);
  // The page is plain DOM: drawn without GPU compositing it takes less memory, and it paints
  // reliably where GL is software only (Xvfb, virtual machines), where composited frames
  // can reach the screen late. Under WebDriver the default stays: its screenshot command
  // never returns for a view drawn without compositing.
  if (!core->automation) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(self->view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(self->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  if (config.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(self->view, &clear);
  }

  self->window = gtk_application_window_new(core->gtk_app);
  GtkWindow* window = GTK_WINDOW(self->window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.size.width, config.size.height);
  apply_geometry(window, config);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_decorated(window, config.decorated);
  gtk_window_set_accept_focus(window, config.focusable);
  gtk_window_set_focus_on_map(window, config.focused);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  if (config.on_all_workspaces) gtk_window_stick(window);
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(self->window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(self->window, visual);
    gtk_widget_set_app_paintable(self->window, TRUE);
  }
  set_icons(window, core->config.icons);
  // The pointer refers into core->config.window, read again whenever the window is realized.
  g_signal_connect(self->window, "realize", G_CALLBACK(set_window_functions),
                   const_cast<WindowConfig*>(&config));
  g_signal_connect(self->window, "delete-event", G_CALLBACK(on_delete), self);
  g_signal_connect(self->window, "destroy", G_CALLBACK(on_destroy), self);

  gtk_container_add(GTK_CONTAINER(self->window), GTK_WIDGET(self->view));
  gtk_widget_show(GTK_WIDGET(self->view));
  // For page "index.html" this gives page_origin + "/index.html", which passes is_page_address.
  const std::string address = std::string(page_origin) + "/" + config.page;
  webkit_web_view_load_uri(self->view, address.c_str());
  if (config.visible) {
    // A focused window is presented, which also raises it; otherwise it is only shown.
    if (config.focused) {
      gtk_window_present(window);
    } else {
      gtk_widget_show(self->window);
    }
  }
  return result;
}

// Calls shellEmit(name, payload) in bridge_world without waiting for a result; the payload is
// passed as a string, and nothing is sent once the view is gone.
void emit_to_window(WebWindow& window, std::string_view event, std::string_view json_payload) {
  if (window.view == nullptr) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  const std::string name(event);
  const std::string payload(json_payload);
  g_variant_dict_insert(&arguments, "name", "s", name.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
  static constexpr std::string_view body = "shellEmit(name, payload);";
  webkit_web_view_call_async_javascript_function(
      window.view, body.data(), static_cast<gssize>(body.size()), g_variant_dict_end(&arguments),
      bridge_world, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace ashvelins::shell::detail
