#pragma once

// The run time the browser bridge is served on, as the application has it. Without
// GoogleTest, so that the bridge test application and the benchmarks use it too.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <thread>
#include <utility>
#include <vector>

#include "desktop/browser/ipc_server.hpp"

namespace ashvelins::testing {

// Worker threads over an io_context and a pool for blocking jobs, as the shell's run time.
class TestRuntime {
 public:
  explicit TestRuntime(unsigned workers = 4, unsigned blocking = 4) : pool_(blocking) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  ~TestRuntime() {
    guard_.reset();
    context_.stop();
    for (std::thread& thread : threads_) thread.join();
    pool_.join();
  }
  TestRuntime(const TestRuntime&) = delete;
  TestRuntime& operator=(const TestRuntime&) = delete;

  [[nodiscard]] asio::io_context& context() { return context_; }
  [[nodiscard]] desktop::browser::BlockingExecutor blocking() {
    return [this](std::move_only_function<void()> job) { asio::post(pool_, std::move(job)); };
  }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_{context_.get_executor()};
  asio::thread_pool pool_;
  std::vector<std::thread> threads_;
};

}  // namespace ashvelins::testing
