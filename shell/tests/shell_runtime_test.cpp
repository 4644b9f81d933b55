// The run time, without a display.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>
#include <thread>

#include "shell/app.hpp"
#include "shell/runtime.hpp"

namespace shell = ashvelins::shell;

namespace {

using namespace std::chrono_literals;

TEST(Runtime, TasksRunConcurrentlyOnWorkerThreads) {
  shell::Runtime runtime(4, 2);
  // Four tasks that each wait for all four: only four threads running at once can finish.
  std::latch all_started(4);
  std::promise<void> done[4];
  for (auto& promise : done) {
    runtime.spawn([&all_started, &promise] {
      all_started.arrive_and_wait();
      promise.set_value();
    });
  }
  for (auto& promise : done) {
    EXPECT_EQ(promise.get_future().wait_for(10s), std::future_status::ready);
  }
}

TEST(Runtime, BlockingJobsDoNotStarveTasks) {
  shell::Runtime runtime(1, 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Both blocking threads wait; a task must still run on the worker.
  for (int i = 0; i < 2; ++i) runtime.spawn_blocking([released] { released.wait(); });
  std::promise<std::thread::id> task_thread;
  runtime.spawn([&task_thread] { task_thread.set_value(std::this_thread::get_id()); });
  auto task = task_thread.get_future();
  EXPECT_EQ(task.wait_for(10s), std::future_status::ready);
  release.set_value();
}

TEST(Runtime, ContextRunsCoroutinesAndTimers) {
  shell::Runtime runtime(2, 1);
  std::promise<int> result;
  auto task = [&result]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
    co_await timer.async_wait(asio::use_awaitable);
    result.set_value(42);
  };
  asio::co_spawn(runtime.context(), task, asio::detached);
  auto value = result.get_future();
  ASSERT_EQ(value.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(value.get(), 42);
}

TEST(SecureEnvironment, OnlyAnAutomationBuildKeepsTheInspectorServer) {
  ASSERT_EQ(setenv("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9222", 1), 0);
  ASSERT_EQ(setenv("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:9223", 1), 0);
  shell::secure_environment();
#ifdef SHELL_AUTOMATION
  // WebDriver starts the program with the inspector server it then connects to.
  EXPECT_NE(std::getenv("WEBKIT_INSPECTOR_SERVER"), nullptr);
#else
  EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_SERVER"), nullptr);
  EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER"), nullptr);
#endif
}

TEST(Builder, RefusesABrokenConfiguration) {
  shell::AppConfig config;
  config.identifier = "not an identifier";
  config.window.label = "main";
  config.window.page = "index.html";
  auto refused = shell::Builder(config).build();
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("identifier"), std::string::npos);

  config.identifier = "org.example.Test";
  auto no_policy = shell::Builder(config).build();
  ASSERT_FALSE(no_policy.has_value());
  EXPECT_NE(no_policy.error().find("policy"), std::string::npos);

  config.content_security_policy = "default-src 'self'";
  auto missing_page = shell::Builder(config).build();
  ASSERT_FALSE(missing_page.has_value());
  EXPECT_NE(missing_page.error().find("index.html"), std::string::npos);
}

}  // namespace
