// The shell's test program: the shell hosting a small test page, with test commands the page
// calls and a line protocol on standard input and output through which the test driver
// steers it (native actions, page steps) and reads what happened (JSON lines).

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "shell/app.hpp"
#include "shell/clipboard.hpp"
#include "shell/dialogs.hpp"
#include "shell/main_thread.hpp"
#include "shell/opener.hpp"

namespace shell = ashvelins::shell;

namespace test_page {
// Its result becomes config.page_files in main: the files the shell serves as the page.
std::span<const shell::PageFile> files();
}
namespace test_icon {
// PNG bytes and their length, pushed as the one entry of config.icons in main.
extern const unsigned char icon_png[];
extern const std::size_t icon_png_size;
}  // namespace test_icon

namespace {

using nlohmann::json;

// Held by print so that lines from different callers cannot interleave and each JSON line reaches
// the driver whole.
std::mutex output_lock;

// std::endl flushes, so the driver can read the line at once rather than when the buffer fills.
void print(const json& line) {
  const std::lock_guard lock(output_lock);
  std::cout << line.dump() << std::endl;
}

// Returns the first GtkApplicationWindow of the default application, which skips file chooser
// dialogs; null when there is none. The list belongs to GTK and is not freed here.
GtkWindow* main_gtk_window() {
  GList* windows = gtk_application_get_windows(GTK_APPLICATION(g_application_get_default()));
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (GTK_IS_APPLICATION_WINDOW(item->data)) return GTK_WINDOW(item->data);
  }
  return nullptr;
}

// A missing "filters" key gives an empty list; each entry needs "name" and "extensions", or at()
// throws.
std::vector<shell::FileFilter> read_filters(const json& args) {
  std::vector<shell::FileFilter> filters;
  for (const json& filter : args.value("filters", json::array())) {
    filters.push_back({filter.at("name"), filter.at("extensions")});
  }
  return filters;
}

json path_or_null(const std::optional<std::filesystem::path>& path) {
  return path ? json(path->string()) : json(nullptr);
}

// Returns false only for an unknown command. A handled call that nobody answers (as with "drop")
// is answered by dispatch with its unanswered error, and an unknown one with the unknown-command
// error. Arguments that are not JSON make json::parse throw.
bool handle(shell::Call call) {
  const shell::App app = call.app();
  const std::string command(call.command());
  const json args = json::parse(call.arguments());
  if (command == "echo") {
    // The argument text comes back as the result unchanged; std::move is only a cast, so
    // call.arguments() is read before resolve runs.
    std::move(call).resolve(call.arguments());
  } else if (command == "null_result") {
    std::move(call).resolve("null");
  } else if (command == "fail") {
    std::move(call).reject(args.at("message").get<std::string>());
  } else if (command == "drop") {
    // Dropped unanswered: the shell must answer with its internal error.
  } else if (command == "task_echo") {
    // The Call moves into the task, so dispatch sees the pending call still held and leaves the
    // answer to the task.
    app.runtime().spawn([call = std::move(call)]() mutable {
      const std::string text(call.arguments());
      std::move(call).resolve(text);
    });
  } else if (command == "blocking_echo") {
    app.runtime().spawn_blocking([call = std::move(call)]() mutable {
      const std::string text(call.arguments());
      std::move(call).resolve(text);
    });
  } else if (command == "emit_burst") {
    // Two emits per step, one from a worker task and one from a blocking task, so count 3 gives
    // the page 6 "tick" events in no fixed order; the call resolves without waiting for them.
    const int count = args.at("count");
    for (int i = 0; i < count; ++i) {
      app.runtime().spawn([app, i] {
        app.emit("tick", json{{"i", i}, {"from", "worker"}}.dump());
      });
      app.runtime().spawn_blocking([app, i] {
        app.emit("tick", json{{"i", i}, {"from", "blocking"}}.dump());
      });
    }
    std::move(call).resolve("null");
  } else if (command == "report") {
    // Lets the page hand its own findings to the driver as one output line.
    print(args);
    std::move(call).resolve("null");
  } else if (command == "pick_file") {
    // args is copied into the task. The result is the chosen path as a JSON string, or null when
    // choose_file returns none.
    app.runtime().spawn([call = std::move(call), args]() mutable {
      const auto path = shell::choose_file({args.at("title"), read_filters(args)});
      std::move(call).resolve(path_or_null(path).dump());
    });
  } else if (command == "pick_save") {
    app.runtime().spawn([call = std::move(call), args]() mutable {
      const auto path =
          shell::choose_save_path({args.at("title"), args.at("name"), read_filters(args)});
      std::move(call).resolve(path_or_null(path).dump());
    });
  } else if (command == "clipboard_write") {
    // The text goes in as a SecretString; the result is the JSON literal true or false.
    const bool written = shell::clipboard::write_text(
        ashvelins::SecretString(args.at("text").get<std::string>()), args.at("concealed"));
    std::move(call).resolve(written ? "true" : "false");
  } else if (command == "clipboard_read") {
    // From a worker, as the clearing job reads it.
    app.runtime().spawn_blocking([call = std::move(call)]() mutable {
      const auto text = shell::clipboard::read_text();
      // The text is JSON-encoded, so quotes and newlines in it reach the page escaped.
      std::move(call).resolve(text ? json(std::string(text->view())).dump() : "null");
    });
  } else if (command == "clipboard_clear") {
    shell::clipboard::clear();
    std::move(call).resolve("null");
  } else if (command == "open") {
    // On failure, the error text from open_with_default_handler becomes the rejection message.
    const auto opened = shell::open_with_default_handler(args.at("address").get<std::string>());
    if (opened) {
      std::move(call).resolve("null");
    } else {
      std::move(call).reject(opened.error());
    }
  } else {
    return false;
  }
  return true;
}

// Captures the whole root window, the entire screen and not just the app's window, and reports
// whether the PNG was saved.
void screenshot(const std::string& path) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* image = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                gdk_window_get_height(root));
  const gboolean saved = gdk_pixbuf_save(image, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(image);
  print({{"screenshot", path}, {"saved", saved != FALSE}});
}

// Returns the last visible file chooser dialog among all toplevels, or null; g_list_free frees
// only the list and not the windows.
GtkWidget* open_file_dialog() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

// The driver's native actions: what a person or the desktop does to the window.
void native_action(shell::App& app, const json& line) {
  // Every line needs a "do" key, or at() throws.
  const std::string action = line.at("do");
  GtkWindow* window = main_gtk_window();
  if (action == "page") {
    // The step is forwarded to the page as JSON text in a "driver" event.
    app.emit("driver", line.at("step").dump());
  } else if (action == "window") {
    // Width and height stay 0 when there is no GTK window.
    int width = 0, height = 0;
    if (window != nullptr) gtk_window_get_size(window, &width, &height);
    shell::Window* shown = app.window("main");
    print({{"window",
            {{"exists", shown != nullptr},
             {"visible", shown != nullptr && shown->visible()},
             {"width", width},
             {"height", height},
             {"xid", window != nullptr ? GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window)))
                                       : 0}}}});
  } else if (action == "close") {
    // What the window manager's close button does: a delete event.
    gtk_window_close(window);
    print({{"done", action}});
  } else if (action == "resize") {
    gtk_window_resize(window, line.at("width"), line.at("height"));
    print({{"done", action}});
  } else if (action == "screenshot") {
    screenshot(line.at("path"));
  } else if (action == "ctrl_q") {
    // A synthetic key press reaches GTK only with GDK_CORE_DEVICE_EVENTS=1 (the driver sets
    // it); it then takes the same accelerator path as a typed Ctrl+Q.
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(window));
    // Press, then release at (10, 10); && skips the release when the press fails, and pressed is
    // true only when both succeed.
    const bool pressed =
        gdk_test_simulate_key(target, 10, 10, GDK_KEY_q, GDK_CONTROL_MASK, GDK_KEY_PRESS) &&
        gdk_test_simulate_key(target, 10, 10, GDK_KEY_q, GDK_CONTROL_MASK, GDK_KEY_RELEASE);
    print({{"done", action}, {"pressed", pressed}});
  } else if (action == "dialog") {
    GtkWidget* dialog = open_file_dialog();
    if (dialog == nullptr) {
      print({{"dialog", nullptr}});
      return;
    }
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    json filters = json::array();
    GSList* list = gtk_file_chooser_list_filters(chooser);
    for (GSList* item = list; item != nullptr; item = item->next) {
      filters.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data)));
    }
    g_slist_free(list);
    // A name is read only from a save dialog; it is reported as null otherwise and freed after the
    // print.
    const bool save = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE;
    gchar* name = save ? gtk_file_chooser_get_current_name(chooser) : nullptr;
    print({{"dialog",
            {{"title", gtk_window_get_title(GTK_WINDOW(dialog))},
             {"filters", filters},
             {"save", save},
             {"name", save && name != nullptr ? json(name) : json(nullptr)},
             {"modal", gtk_window_get_modal(GTK_WINDOW(dialog)) != FALSE}}}});
    g_free(name);
    // With no string "respond", the dialog is only reported and left open.
    const std::string respond = line.contains("respond") && line["respond"].is_string()
                                    ? line["respond"].get<std::string>()
                                    : std::string();
    if (respond == "cancel") {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    } else if (respond == "choose") {
      const std::string path = line.at("path");
      // A save dialog takes the folder and the file name separately; an open dialog selects the
      // path.
      if (save) {
        gtk_file_chooser_set_current_folder(chooser, line.at("folder").get<std::string>().c_str());
        gtk_file_chooser_set_current_name(chooser, line.at("name").get<std::string>().c_str());
      } else {
        gtk_file_chooser_select_filename(chooser, path.c_str());
      }
    } else if (respond == "accept") {
      // A separate step: the chooser takes a selection only once its folder has loaded.
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }
  } else if (action == "quit") {
    app.quit();
  }
}

// Runs once per readable line. Any status but normal, such as end of input, removes the watch, so
// the driver is no longer read; a line that is not JSON makes json::parse throw.
gboolean on_driver_line(GIOChannel* channel, GIOCondition, gpointer data) {
  gchar* text = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &text, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    return G_SOURCE_REMOVE;
  }
  const std::string line(text, length);
  g_free(text);
  native_action(*static_cast<shell::App*>(data), json::parse(line));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  // Called first, before any configuration or GTK set-up.
  shell::secure_environment();
  shell::AppConfig config;
  config.name = "Shell Test";
  config.identifier = "org.example.ShellTest";
  // The label that app.window("main") looks up in the handlers below.
  config.window.label = "main";
  config.window.page = "index.html";
  config.window.title = "Shell test";
  config.window.size = {1000, 720};
  config.window.min_size = shell::Size{820, 620};
  config.page_files = test_page::files();
  config.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
      "font-src 'self'; connect-src 'none'; object-src 'none'; base-uri 'none'; "
      "form-action 'none'; frame-ancestors 'none'";
  config.icons.push_back({test_icon::icon_png, test_icon::icon_png_size});

  shell::Builder builder(config);
  builder.invoke_handler(handle);
  // The heap copy of the App handle is the data on_driver_line receives on every stdin line.
  builder.setup([](shell::App& app) {
    GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_driver_line,
                   new shell::App(app));
  });
  // Turns every close request into a hide: the window stays, the process keeps running, and the
  // driver sees close_requested.
  builder.window_event_handler([](shell::Window& window, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::close_requested) return;
    event.prevent_close();
    window.hide();
    print({{"event", "close_requested"}});
  });
  auto app = std::move(builder).build();
  if (!app) {
    std::cerr << "error while starting the shell test: " << app.error() << '\n';
    return 1;
  }
  shell::run(std::move(*app), argc, argv, [](shell::App& running, shell::RunEvent event) {
    // Indexed by the event's integer value, so the names must stay in the order of RunEvent's
    // values.
    static constexpr const char* names[] = {"ready", "reopen", "exit_requested", "exit"};
    print({{"event", names[static_cast<int>(event)]}});
    // A reopen brings back the main window that a close request hid.
    if (event == shell::RunEvent::reopen) {
      if (shell::Window* window = running.window("main")) {
        window->show();
        window->unminimize();
        window->focus();
      }
    }
  });
}
