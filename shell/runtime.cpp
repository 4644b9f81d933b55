#include "shell/runtime.hpp"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <thread>
#include <vector>

namespace ashvelins::shell {

struct Runtime::Threads {
  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
  asio::io_context context;
  WorkGuard keep_running{context.get_executor()};
  asio::io_context blocking;
  WorkGuard keep_blocking{blocking.get_executor()};
  std::vector<std::thread> threads;  // the starter's until it has ended
  // Making sixteen threads takes the caller 10 ms and more, on the way to the first window: a
  // starter makes them while the program goes on. Work posted meanwhile waits in its queue.
  std::thread starter;

  Threads(unsigned worker_count, unsigned blocking_count)
      : starter([this, worker_count, blocking_count] {
          threads.reserve(worker_count + blocking_count);
          for (unsigned i = 0; i < worker_count; ++i) {
            threads.emplace_back([this] { context.run(); });
          }
          for (unsigned i = 0; i < blocking_count; ++i) {
            threads.emplace_back([this] { blocking.run(); });
          }
        }) {}
};

namespace {
unsigned or_default(unsigned count, unsigned fallback) { return count != 0 ? count : fallback; }
}  // namespace

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads) {
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  // Task commands block their worker for a key derivation or a dialog: keep at least four.
  threads_ = std::make_unique<Threads>(or_default(worker_threads, std::max(4u, cores)),
                                       or_default(blocking_threads, 8));
}

Runtime::~Runtime() {
  // Workers stop at once; blocking jobs already posted run to their end.
  threads_->keep_running.reset();
  threads_->context.stop();
  threads_->keep_blocking.reset();
  threads_->starter.join();
  for (std::thread& thread : threads_->threads) thread.join();
}

void Runtime::spawn(std::move_only_function<void()> task) {
  asio::post(threads_->context, std::move(task));
}

void Runtime::spawn_blocking(std::move_only_function<void()> job) {
  asio::post(threads_->blocking, std::move(job));
}

asio::io_context& Runtime::context() noexcept { return threads_->context; }

}  // namespace ashvelins::shell
