#include "shell/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

#include "shell/app_internal.hpp"

namespace ashvelins::shell {

namespace {
std::atomic<std::thread::id> main_thread_id{};
}

void detail::mark_main_thread() noexcept { main_thread_id.store(std::this_thread::get_id()); }

bool on_main_thread() noexcept { return main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main(std::move_only_function<void()> work) {
  using Work = std::move_only_function<void()>;
  // G_PRIORITY_DEFAULT rather than idle priority: an answer to the page should not wait
  // behind redraws.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
}

}  // namespace ashvelins::shell
