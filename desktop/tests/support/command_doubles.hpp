#pragma once

// Doubles of the outside world for the command tests and the page test server: an answer that
// records what it got, a run time that holds spawned tasks until the test runs them, and
// recording clipboard, opener, dialogs, browser integration and updater. The clipboard, opener
// and dialogs may be called from any thread, as the task commands call them.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/app/app_error.hpp"
#include "desktop/commands/commands.hpp"

namespace ashvelins::testing {

// A double's failure whose message is the test's own text. The commands pass a port's failure
// on without looking at its kind, so a kind whose message is its reason alone carries it.
inline desktop::AppError failure_with_text(std::string text) {
  return {desktop::AppError::Kind::InvalidArguments, {}, std::move(text)};
}

// What a call was answered with.
struct Answered {
  bool done = false;
  bool ok = false;
  std::string text;  // the JSON result or the error text
  int answers = 0;   // how often the answer was called
};

class RecordingAnswer final : public desktop::commands::Answer {
 public:
  explicit RecordingAnswer(std::shared_ptr<Answered> into) : into_(std::move(into)) {}
  void resolve(std::string_view json) override { record(true, json); }
  void reject(std::string_view message) override { record(false, message); }

 private:
  void record(bool ok, std::string_view text) {
    into_->done = true;
    into_->ok = ok;
    into_->text = std::string(text);
    ++into_->answers;
  }
  std::shared_ptr<Answered> into_;
};

// Holds spawned tasks until the test runs them.
class HeldTasks {
 public:
  std::function<void(std::move_only_function<void()>)> spawner() {
    return [this](std::move_only_function<void()> task) {
      std::lock_guard guard(mutex_);
      tasks_.push_back(std::move(task));
    };
  }
  std::size_t size() {
    std::lock_guard guard(mutex_);
    return tasks_.size();
  }
  void run_all() {
    for (;;) {
      std::move_only_function<void()> task;
      {
        std::lock_guard guard(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::move_only_function<void()>> tasks_;
};

// A clipboard that holds one text, or nothing (as if it held only an image); tests wait for
// the clearing jobs' reads and clears.
class RecordingClipboard final : public desktop::commands::Clipboard {
 public:
  bool fail_writes = false;

  bool write_text(const SecretString& text) override {
    std::lock_guard guard(mutex_);
    ++writes_;
    if (fail_writes) return false;
    text_ = text;
    return true;
  }
  std::optional<SecretString> read_text() override {
    std::lock_guard guard(mutex_);
    ++reads_;
    changed_.notify_all();
    return text_;
  }
  void clear() override {
    std::lock_guard guard(mutex_);
    ++clears_;
    text_.reset();
    changed_.notify_all();
  }
  // Another program writes the clipboard (nothing: an image).
  void put_elsewhere(std::optional<std::string_view> text) {
    std::lock_guard guard(mutex_);
    text_ = text ? std::optional(SecretString(*text)) : std::nullopt;
  }
  [[nodiscard]] std::optional<std::string> text() {
    std::lock_guard guard(mutex_);
    return text_ ? std::optional(std::string(text_->view())) : std::nullopt;
  }
  [[nodiscard]] int writes() {
    std::lock_guard guard(mutex_);
    return writes_;
  }
  [[nodiscard]] int clears() {
    std::lock_guard guard(mutex_);
    return clears_;
  }
  void wait_reads(int count) {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [&] { return reads_ >= count; });
  }
  void wait_clears(int count) {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [&] { return clears_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<SecretString> text_;
  int writes_ = 0;
  int reads_ = 0;
  int clears_ = 0;
};

// Records the addresses it opens, and fails with the failure set, if any, as the system's
// text of why the address could not be opened.
class RecordingOpener final : public desktop::commands::Opener {
 public:
  desktop::Result<void> open(std::string_view address) override {
    std::lock_guard guard(mutex_);
    opened_.emplace_back(address);
    if (failure_) return desktop::fail({desktop::AppError::Kind::AddressNotOpened, {}, *failure_});
    return {};
  }
  void fail_with(std::optional<std::string> failure) {
    std::lock_guard guard(mutex_);
    failure_ = std::move(failure);
  }
  [[nodiscard]] std::vector<std::string> opened() const {
    std::lock_guard guard(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<std::string> opened_;
};

struct DialogShown {
  std::string kind;  // "open" or "save"
  std::string title;
  std::string suggested_name;
  desktop::commands::FileFilter filter;
};

// Records the dialogs shown and answers each with the next answer the test gave; with none
// left, as if the user cancelled.
class ScriptedDialogs final : public desktop::commands::Dialogs {
 public:
  std::optional<std::filesystem::path> choose_file(
      std::string_view title, const desktop::commands::FileFilter& filter) override {
    return show({"open", std::string(title), "", filter});
  }
  std::optional<std::filesystem::path> choose_save_path(
      std::string_view title, std::string_view suggested_name,
      const desktop::commands::FileFilter& filter) override {
    return show({"save", std::string(title), std::string(suggested_name), filter});
  }
  void add_answers(std::initializer_list<std::optional<std::filesystem::path>> answers) {
    for (const auto& answer : answers) add_answer(answer);
  }
  void add_answer(std::optional<std::filesystem::path> answer) {
    std::lock_guard guard(mutex_);
    answers_.push_back(std::move(answer));
  }
  [[nodiscard]] std::vector<DialogShown> shown() const {
    std::lock_guard guard(mutex_);
    return shown_;
  }

 private:
  std::optional<std::filesystem::path> show(DialogShown dialog) {
    std::lock_guard guard(mutex_);
    shown_.push_back(std::move(dialog));
    if (answers_.empty()) return std::nullopt;
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

  mutable std::mutex mutex_;
  std::deque<std::optional<std::filesystem::path>> answers_;
  std::vector<DialogShown> shown_;
};

// Records each operation by name; the answers are set by the test.
class RecordingBrowsers final : public desktop::commands::BrowserIntegration {
 public:
  std::vector<std::string> calls;
  std::optional<std::string> install_error;
  std::optional<std::string> remove_error;
  std::optional<std::string> store_error;

  desktop::Result<std::string> list_browser_apps() override {
    calls.emplace_back("list_browser_apps");
    return R"([{"id":"chrome"}])";
  }
  desktop::Result<std::string> status() override {
    calls.emplace_back("status");
    return R"([{"browser":"chrome","installed":false}])";
  }
  desktop::Result<std::string> install_manifests() override {
    calls.emplace_back("install_manifests");
    if (install_error) return desktop::fail(failure_with_text(*install_error));
    return R"([{"browser":"chrome","installed":true}])";
  }
  desktop::Result<void> remove_manifests() override {
    calls.emplace_back("remove_manifests");
    if (remove_error) return desktop::fail(failure_with_text(*remove_error));
    return {};
  }
  desktop::Result<void> open_store_page(std::string_view browser) override {
    calls.push_back("open_store_page " + std::string(browser));
    if (store_error) return desktop::fail(failure_with_text(*store_error));
    return {};
  }
};

class RecordingUpdater final : public desktop::commands::Updater {
 public:
  std::vector<std::string> calls;
  desktop::Result<std::optional<std::string>> found = std::optional<std::string>();

  desktop::Result<std::optional<std::string>> check_for_update() override {
    calls.emplace_back("check_for_update");
    return found;
  }
  desktop::Result<void> install_update() override {
    calls.emplace_back("install_update");
    return desktop::fail(failure_with_text("The update couldn't be downloaded."));
  }
};

// The clearing threads' sleep on a clock that only the test moves: a sleeper wakes once the
// test has advanced past its deadline. Shared with the threads, which may outlive a test.
class GatedSleep : public std::enable_shared_from_this<GatedSleep> {
 public:
  std::function<void(std::chrono::seconds)> function() {
    return [self = shared_from_this()](std::chrono::seconds delay) {
      std::unique_lock guard(self->mutex_);
      const std::int64_t deadline = self->now_ + delay.count();
      ++self->sleeping_;
      self->changed_.notify_all();
      self->changed_.wait(guard, [&] { return self->now_ >= deadline; });
      --self->sleeping_;
    };
  }
  // Waits until `count` threads sleep.
  void wait_sleeping(int count) {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [&] { return sleeping_ >= count; });
  }
  void advance(std::int64_t seconds) {
    std::lock_guard guard(mutex_);
    now_ += seconds;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t now_ = 0;
  int sleeping_ = 0;
};

}  // namespace ashvelins::testing
