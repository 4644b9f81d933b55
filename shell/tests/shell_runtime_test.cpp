// The run time, without a display. Its destructor waits for every task that is running, so a
// fault that leaves a task waiting would hang the test: every task here gives up waiting after
// a while, and each run time is ended under a time limit that fails the test instead.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "shell/app.hpp"
#include "shell/runtime.hpp"

namespace shell = ashvelins::shell;

namespace {

using namespace std::chrono_literals;

// How long a task waits for the others, and the test for a result.
constexpr auto patience = 10s;

// Ends `runtime`. A destructor that does not return within `limit` fails the test and ends
// the program: the threads it waits for cannot be reclaimed, and waiting on would hang.
void end_within(std::unique_ptr<shell::Runtime> runtime, std::chrono::seconds limit = 20s) {
  auto ended = std::make_shared<std::promise<void>>();
  auto done = ended->get_future();
  std::thread([runtime = std::move(runtime), ended]() mutable {
    runtime.reset();
    ended->set_value();
  }).detach();
  if (done.wait_for(limit) == std::future_status::ready) return;
  ADD_FAILURE() << "the run time's destructor did not return within " << limit.count() << " s";
  std::fprintf(stderr, "the run time's destructor did not return within %lld s\n",
               static_cast<long long>(limit.count()));
  std::fflush(nullptr);
  std::_Exit(1);
}

// Lets `count` tasks meet: each arrives and waits for the others, but never for longer than
// `patience`, so that a run time with too few threads fails the test and still ends.
class Meeting {
 public:
  explicit Meeting(int count) : count_(count), all_(complete_.get_future().share()) {}
  // True when every task arrived in time.
  bool arrive_and_wait() {
    if (++arrived_ == count_) complete_.set_value();
    return all_.wait_for(patience) == std::future_status::ready;
  }

 private:
  int count_;
  std::atomic<int> arrived_{0};
  std::promise<void> complete_;
  std::shared_future<void> all_;
};

TEST(Runtime, TasksRunConcurrentlyOnWorkerThreads) {
  auto runtime = std::make_unique<shell::Runtime>(4, 2);
  // Four tasks that each wait for all four: only four threads running at once can finish.
  auto all_started = std::make_shared<Meeting>(4);
  std::future<bool> met[4];
  for (auto& result : met) {
    auto promise = std::make_shared<std::promise<bool>>();
    result = promise->get_future();
    runtime->spawn([all_started, promise] { promise->set_value(all_started->arrive_and_wait()); });
  }
  for (auto& result : met) {
    ASSERT_EQ(result.wait_for(2 * patience), std::future_status::ready);
    EXPECT_TRUE(result.get()) << "the four tasks did not all run at once";
  }
  end_within(std::move(runtime));
}

TEST(Runtime, BlockingJobsDoNotStarveTasks) {
  auto runtime = std::make_unique<shell::Runtime>(1, 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Both blocking threads wait; a task must still run on the worker.
  for (int i = 0; i < 2; ++i) {
    runtime->spawn_blocking([released] { (void)released.wait_for(patience); });
  }
  auto task_thread = std::make_shared<std::promise<std::thread::id>>();
  auto task = task_thread->get_future();
  runtime->spawn([task_thread] { task_thread->set_value(std::this_thread::get_id()); });
  EXPECT_EQ(task.wait_for(patience), std::future_status::ready);
  release.set_value();
  end_within(std::move(runtime));
}

TEST(Runtime, ContextRunsCoroutinesAndTimers) {
  auto runtime = std::make_unique<shell::Runtime>(2, 1);
  auto result = std::make_shared<std::promise<int>>();
  auto task = [result]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
    co_await timer.async_wait(asio::use_awaitable);
    result->set_value(42);
  };
  asio::co_spawn(runtime->context(), task, asio::detached);
  auto value = result->get_future();
  ASSERT_EQ(value.wait_for(patience), std::future_status::ready);
  EXPECT_EQ(value.get(), 42);
  end_within(std::move(runtime));
}

// The guard itself: a run time whose task never returns ends the program with a failure.
TEST(RuntimeDeathTest, ADestructorThatNeverReturnsFailsInsteadOfHanging) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto runtime = std::make_unique<shell::Runtime>(1, 1);
        std::promise<void> started;
        runtime->spawn([&started] {
          started.set_value();
          for (;;) std::this_thread::sleep_for(1h);
        });
        started.get_future().wait();
        end_within(std::move(runtime), 1s);
      },
      ::testing::ExitedWithCode(1), "destructor did not return within 1 s");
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
