#pragma once

// One command call from the page: a name, an argument object as JSON text, and a one-shot
// answer. A Call is move-only; whoever holds it answers it exactly once, from any thread.
// Dropping a Call that was never answered answers the page with an internal error, so no
// promise in the page waits forever.

#include <memory>
#include <string_view>

namespace ashvelins::shell {

class App;

namespace detail {
struct PendingCall;
}

class Call {
 public:
  explicit Call(std::shared_ptr<detail::PendingCall> pending) noexcept;
  Call(Call&& other) noexcept = default;
  Call& operator=(Call&& other) noexcept;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call();

  // The application the call came to: its run time and events.
  [[nodiscard]] const App& app() const noexcept;
  [[nodiscard]] std::string_view command() const noexcept;
  // The argument object as the page's JSON.stringify wrote it ("{}" when none was given).
  // Held in a buffer that is wiped when the call ends: arguments may carry passwords.
  [[nodiscard]] std::string_view arguments() const noexcept;

  // Answers with a result, given as JSON text (the page receives the parsed value).
  void resolve(std::string_view json) &&;
  // Answers with an error; the page's promise rejects with this text.
  void reject(std::string_view message) &&;

 private:
  std::shared_ptr<detail::PendingCall> pending_;
};

}  // namespace ashvelins::shell
