/*
 * Puts text on the desktop clipboard and reads it back, from any thread, by sending the GTK work
 * to the main thread. A written text is moved into a heap Offer that GTK holds: GTK calls provide
 * for each paste, and release when another program takes the clipboard or it is cleared. Reading
 * copies GTK's text into a SecretString and zeroes GTK's copy. On the main thread the read waits
 * in place; on any other thread it posts an asynchronous request and blocks on a future.
 */
#include "shell/clipboard.hpp"

#include <gtk/gtk.h>

#include <cstring>
#include <future>
#include <memory>

#include "shell/main_thread.hpp"

namespace ashvelins::shell::clipboard {

namespace {

constexpr const char* password_manager_hint = "x-kde-passwordManagerHint";
// Info number of the hint target; the text targets are added with info 0, so provide can tell them
// apart by this value.
constexpr guint hint_info = 1;

// What the clipboard offers while we own it; freed (and so wiped) when the clipboard is
// taken by someone else or cleared.
struct Offer {
  SecretString text;
};

GtkClipboard* system_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

void provide(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* offer = static_cast<const Offer*>(data);
  if (info == hint_info) {
    // Written without its terminating zero (sizeof minus one), as 8-bit data under whatever target
    // was asked for.
    static constexpr char secret[] = "secret";
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(secret), sizeof secret - 1);
    return;
  }
  // The length is passed explicitly, so the buffer need not end in a zero byte.
  gtk_selection_data_set_text(selection, offer->text.data(), static_cast<gint>(offer->text.size()));
}

void release(GtkClipboard*, gpointer data) { delete static_cast<Offer*>(data); }

[[nodiscard]] bool offer(SecretString text, bool concealed) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  if (concealed)
    gtk_target_list_add(list, gdk_atom_intern_static_string(password_manager_hint), 0, hint_info);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  // Ownership passes to GTK when the call succeeds, and release deletes it later; when the
  // clipboard is not taken, it is deleted here.
  auto* owned = new Offer{std::move(text)};
  const gboolean taken = gtk_clipboard_set_with_data(
      system_clipboard(), targets, static_cast<guint>(count), provide, release, owned);
  // Freed right after the call; the targets were already handed to GTK with the set_with_data
  // call.
  gtk_target_table_free(targets, count);
  if (!taken) delete owned;
  return taken != FALSE;
}

[[nodiscard]] SecretString take_text(const gchar* text) {
  SecretString result;
  if (text == nullptr) return result;
  const std::size_t size = std::strlen(text);
  result.append(std::string_view(text, size));
  // GTK frees its copy after this; it may be a password.
  secure_zero(const_cast<gchar*>(text), size);
  return result;
}

}  // namespace

bool write_text(SecretString text, bool concealed) {
  // The lambda captures text by reference, which holds because run_on_main blocks this thread
  // until the lambda has run.
  return run_on_main([&text, concealed] { return offer(std::move(text), concealed); });
}

std::optional<SecretString> read_text() {
  using Result = std::optional<SecretString>;
  if (on_main_thread()) {
    // Spins a nested main loop until the clipboard owner answers.
    gchar* text = gtk_clipboard_wait_for_text(system_clipboard());
    if (text == nullptr) return std::nullopt;
    Result result = take_text(text);
    g_free(text);
    return result;
  }
  // Kept in a heap shared_ptr handed to GTK as user data, so the promise outlives this closure
  // until the callback deletes that pointer.
  auto done = std::make_shared<std::promise<Result>>();
  std::future<Result> result = done->get_future();
  post_to_main([done] {
    gtk_clipboard_request_text(
        system_clipboard(),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          auto* promise = static_cast<std::shared_ptr<std::promise<Result>>*>(data);
          (*promise)->set_value(text == nullptr ? Result() : Result(take_text(text)));
          delete promise;
        },
        new std::shared_ptr<std::promise<Result>>(done));
  });
  return result.get();
}

void clear() {
  run_on_main([] {
    // Only the owner can give the selection up: take it first, then release it empty.
    if (offer(SecretString(), false)) gtk_clipboard_clear(system_clipboard());
  });
}

}  // namespace ashvelins::shell::clipboard
