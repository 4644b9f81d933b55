#pragma once

// The asynchronous run time: worker threads for tasks (an Asio io_context the application
// may also use for timers, sockets and coroutines) and a separate pool for blocking jobs,
// so that a job waiting on a disk, a dialog or a key derivation never starves the tasks.
// Every function here may be called from any thread. The threads run until the process
// ends; nothing waits for detached work.

#include <functional>
#include <memory>

namespace asio {
class io_context;
}

namespace ashvelins::shell {

class Runtime {
 public:
  // worker_threads and blocking_threads of 0 take a count from the machine's cores.
  explicit Runtime(unsigned worker_threads = 0, unsigned blocking_threads = 0);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops taking work and joins the threads; the shell's own run time is never destroyed.
  ~Runtime();

  // Runs `task` on a worker thread, detached.
  void spawn(std::move_only_function<void()> task);
  // Runs `job` on the blocking pool, detached.
  void spawn_blocking(std::move_only_function<void()> job);

  // The workers' io_context, for asio::co_spawn, timers and socket listeners.
  [[nodiscard]] asio::io_context& context() noexcept;

 private:
  struct Threads;
  std::unique_ptr<Threads> threads_;
};

}  // namespace ashvelins::shell
