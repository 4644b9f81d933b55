/*
 * Shows the desktop's native open and save dialogs and returns the chosen local path. make_dialog
 * makes the chooser modal to the application's active window. add_filters turns each filter's
 * extensions into case-blind glob patterns. run_dialog builds the chooser on the main thread.
 * There it runs the chooser in a nested loop; from any other thread it posts the work and blocks
 * on a future, which the chooser's response handler fulfils. chosen_path turns the answer into a
 * filesystem path and gives nothing for a file that is not local.
 */
#include "shell/dialogs.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <future>
#include <memory>

#include "shell/main_thread.hpp"

namespace ashvelins::shell {

namespace {

// "xlsx" becomes "*.[xX][lL][sS][xX]": GTK's patterns are case-sensitive, the user's files
// are not.
[[nodiscard]] std::string case_blind_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    // Cast first, because isalpha, tolower and toupper need a value that fits an unsigned char.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalpha(byte) != 0) {
      // For example, "7z" becomes "*.7[zZ]": the digit is copied as it is and the letter becomes a
      // two-case bracket.
      pattern += '[';
      pattern += static_cast<char>(std::tolower(byte));
      pattern += static_cast<char>(std::toupper(byte));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, case_blind_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

[[nodiscard]] std::optional<std::filesystem::path> chosen_path(GtkFileChooser* chooser) {
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (file == nullptr) return std::nullopt;
  char* path = g_file_get_path(file);  // null for a file that is not local
  g_object_unref(file);
  if (path == nullptr) return std::nullopt;
  std::filesystem::path result(path);
  g_free(path);
  return result;
}

[[nodiscard]] GtkFileChooserNative* make_dialog(const std::string& title,
                                                GtkFileChooserAction action) {
  GtkWindow* parent = nullptr;
  // With no default GtkApplication, or no active window, parent stays null and the dialog has no
  // parent.
  if (GApplication* application = g_application_get_default(); GTK_IS_APPLICATION(application)) {
    parent = gtk_application_get_active_window(GTK_APPLICATION(application));
  }
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  return dialog;
}

// Runs the dialog that `make` builds on the main thread and waits for the user.
template <class Make>
[[nodiscard]] std::optional<std::filesystem::path> run_dialog(Make make) {
  using Result = std::optional<std::filesystem::path>;
  // On the main thread there is no loop to post to, so the dialog runs in place and blocks until
  // the user answers.
  if (on_main_thread()) {
    GtkFileChooserNative* dialog = make();
    Result result;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      result = chosen_path(GTK_FILE_CHOOSER(dialog));
    }
    g_object_unref(dialog);
    return result;
  }
  auto done = std::make_shared<std::promise<Result>>();
  std::future<Result> result = done->get_future();
  // make still refers to the caller's dialog description, which stays alive because the caller
  // blocks on result.get until the answer arrives.
  post_to_main([make = std::move(make), done]() mutable {
    GtkFileChooserNative* dialog = make();
    // Heap copy of the shared promise, passed as signal data and deleted by the handler after it
    // sets the value.
    auto* waiting = new std::shared_ptr<std::promise<Result>>(done);
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* shown, gint response, gpointer data) {
                       auto* promise = static_cast<std::shared_ptr<std::promise<Result>>*>(data);
                       Result chosen;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         chosen = chosen_path(GTK_FILE_CHOOSER(shown));
                       }
                       (*promise)->set_value(std::move(chosen));
                       delete promise;
                       // Drops the reference that make_dialog created, now that the path has been
                       // read from the chooser.
                       g_object_unref(shown);
                     }),
                     waiting);
    // Returns at once; the answer comes later through the response handler.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return result.get();
}

}  // namespace

std::optional<std::filesystem::path> choose_file(const OpenFileDialog& dialog) {
  return run_dialog([&dialog] {
    GtkFileChooserNative* chooser = make_dialog(dialog.title, GTK_FILE_CHOOSER_ACTION_OPEN);
    // Only one file can be chosen, which is what chosen_path reads.
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    add_filters(GTK_FILE_CHOOSER(chooser), dialog.filters);
    return chooser;
  });
}

std::optional<std::filesystem::path> choose_save_path(const SaveFileDialog& dialog) {
  return run_dialog([&dialog] {
    GtkFileChooserNative* chooser = make_dialog(dialog.title, GTK_FILE_CHOOSER_ACTION_SAVE);
    // GTK asks before replacing an existing file, so an accepted path may name a file that already
    // exists.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), dialog.suggested_name.c_str());
    add_filters(GTK_FILE_CHOOSER(chooser), dialog.filters);
    return chooser;
  });
}

}  // namespace ashvelins::shell
