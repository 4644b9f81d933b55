#include "shell/call.hpp"

#include "base/secret.hpp"
#include "shell/app_internal.hpp"
#include "shell/main_thread.hpp"

namespace ashvelins::shell {

namespace detail {

PendingCall::~PendingCall() {
  // Only reached on the main thread: the last reference is the one the answer posted there.
  if (reply != nullptr) webkit_script_message_reply_unref(reply);
  if (context != nullptr) g_object_unref(context);
}

void answer(std::shared_ptr<PendingCall> call, bool ok, std::string_view text) {
  if (call->answered.exchange(true)) return;
  // The answer may be a secret (a revealed password): it crosses threads in a wiping buffer.
  // The caller's reference moves into the closure, so the last one is released on the main
  // thread, where the GLib references may be dropped.
  post_to_main([call = std::move(call), ok, text = SecretString(text)]() mutable {
    if (ok) {
      GBytes* bytes = g_bytes_new_static(text.data(), text.size());
      JSCValue* value = jsc_value_new_string_from_bytes(call->context, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(call->reply, value);
      g_object_unref(value);
    } else {
      const std::string message(text.view());
      webkit_script_message_reply_return_error_message(call->reply, message.c_str());
    }
    // The call's references go with the closure, here on the main thread.
  });
}

}  // namespace detail

Call::Call(std::shared_ptr<detail::PendingCall> pending) noexcept : pending_(std::move(pending)) {}

Call& Call::operator=(Call&& other) noexcept {
  if (this != &other) {
    Call dropped(std::move(*this));
    pending_ = std::move(other.pending_);
  }
  return *this;
}

Call::~Call() {
  if (!pending_ || pending_->answered.load()) return;
  // A handler that declines a call drops it while the shell is still dispatching: the shell
  // then answers with its own not-found error.
  if (pending_->dispatching.load()) return;
  detail::answer(std::move(pending_), false, detail::unanswered_message);
}

const App& Call::app() const noexcept { return *pending_->app; }

std::string_view Call::command() const noexcept { return pending_->command; }

std::string_view Call::arguments() const noexcept { return pending_->arguments.view(); }

void Call::resolve(std::string_view json) && { detail::answer(std::move(pending_), true, json); }

void Call::reject(std::string_view message) && {
  detail::answer(std::move(pending_), false, message);
}

}  // namespace ashvelins::shell
