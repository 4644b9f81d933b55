#pragma once

// The one door to the main thread, where every GTK and WebKit call belongs. Workers never
// touch a widget: they post a closure here.

#include <functional>
#include <future>
#include <type_traits>
#include <utility>

namespace ashvelins::shell {

// Queues `work` to run on the main thread; callable from any thread, never runs it inline.
void post_to_main(std::move_only_function<void()> work);

// True on the thread that runs the shell's main loop.
[[nodiscard]] bool on_main_thread() noexcept;

// Runs `work` on the main thread and returns its result: directly when called there,
// otherwise by posting it and blocking the calling thread until it has run.
template <class Work>
[[nodiscard]] std::invoke_result_t<Work> run_on_main(Work work) {
  using Result = std::invoke_result_t<Work>;
  if (on_main_thread()) return work();
  std::promise<Result> done;
  std::future<Result> result = done.get_future();
  post_to_main([&work, &done] {
    if constexpr (std::is_void_v<Result>) {
      work();
      done.set_value();
    } else {
      done.set_value(work());
    }
  });
  return result.get();
}

}  // namespace ashvelins::shell
