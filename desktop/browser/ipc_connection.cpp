#include "desktop/browser/ipc_connection.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/buffer.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/fatal.hpp"
#include "desktop/app/state.hpp"

namespace ashvelins::desktop::browser {
namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Closes the socket once the time passes, unless it is dropped first; whatever the connection
// was waiting for then fails at once. Runs on the socket's strand, so the check of `armed` and
// the close never race the task.
class Deadline {
 public:
  Deadline(const std::shared_ptr<Socket>& socket, std::chrono::steady_clock::duration timeout)
      : timer_(socket->get_executor(), timeout), armed_(std::make_shared<bool>(true)) {
    timer_.async_wait([socket, armed = armed_](std::error_code error) {
      if (error || !*armed) return;
      std::error_code ignored;
      socket->close(ignored);
    });
  }
  ~Deadline() {
    *armed_ = false;
    timer_.cancel();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  asio::steady_timer timer_;
  std::shared_ptr<bool> armed_;
};

// Hands Core's answer back to the waiting task on the task's own executor. A job that the pool
// drops without running it (the run time shutting down) completes with nothing.
template <class Handler>
class JobCompletion {
 public:
  explicit JobCompletion(Handler handler)
      : handler_(std::move(handler)),
        work_(asio::prefer(asio::get_associated_executor(handler_),
                           asio::execution::outstanding_work.tracked)) {}
  JobCompletion(const JobCompletion&) = delete;
  JobCompletion& operator=(const JobCompletion&) = delete;
  ~JobCompletion() {
    if (!done_) complete(std::nullopt);
  }

  void complete(std::optional<SecretString> reply) {
    done_ = true;
    asio::post(work_, [handler = std::move(handler_), reply = std::move(reply)]() mutable {
      std::move(handler)(std::move(reply));
    });
  }

 private:
  Handler handler_;
  decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                        asio::execution::outstanding_work.tracked)) work_;
  bool done_ = false;
};

// Core's reply to one envelope; nothing when it was handed to the blocking pool and the job
// never ran. Most requests cannot wait for anything and are answered at once, on the
// connection's strand; the rest would hold a run-time thread, so they go to the pool.
asio::awaitable<std::optional<SecretString>> answer_envelope(const Services& services,
                                                             protocol::Envelope envelope) {
  if (auto now = services.core->try_handle_extension_request(envelope.caller, envelope.request)) {
    co_return now;
  }
  auto initiate = [&services, &envelope](auto handler) {
    using Completion = JobCompletion<decltype(handler)>;
    auto completion = std::make_unique<Completion>(std::move(handler));
    services.blocking([completion = std::move(completion), core = services.core,
                       clipboard = services.clipboard, envelope = std::move(envelope)]() mutable {
      completion->complete(
          core->handle_extension_request(envelope.caller, envelope.request, clipboard));
    });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                          void(std::optional<SecretString>)>(std::move(initiate),
                                                                             asio::use_awaitable);
}

SecretString internal_error_reply() {
  auto text = protocol::to_compact_text(
      protocol::error_response(std::nullopt, protocol::ErrorCode::Internal));
  if (!text) fatal("the internal error reply could not be written");
  return SecretString(*text);
}

}  // namespace

asio::awaitable<std::expected<Bytes, std::error_code>> read_frame(Socket& socket) {
  std::array<std::uint8_t, 4> length_bytes{};
  auto [length_error, length_read] =
      co_await asio::async_read(socket, asio::buffer(length_bytes), use_tuple);
  if (length_error) co_return std::unexpected(length_error);
  std::uint32_t length = 0;
  std::memcpy(&length, length_bytes.data(), sizeof length);
  if (length > protocol::MessageFrame::envelope_limit) {
    co_return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  Bytes body(length);
  if (length > 0) {
    auto [body_error, body_read] = co_await asio::async_read(socket, asio::buffer(body), use_tuple);
    if (body_error) co_return std::unexpected(body_error);
  }
  co_return body;
}

asio::awaitable<std::error_code> write_frame(Socket& socket, std::string_view reply) {
  if (reply.size() > UINT32_MAX) co_return std::make_error_code(std::errc::message_size);
  const auto length = static_cast<std::uint32_t>(reply.size());
  std::array<std::uint8_t, 4> length_bytes{};
  std::memcpy(length_bytes.data(), &length, sizeof length);
  const std::array<asio::const_buffer, 2> pieces{asio::buffer(length_bytes),
                                                 asio::buffer(reply.data(), reply.size())};
  auto [error, written] = co_await asio::async_write(socket, pieces, use_tuple);
  co_return error;
}

// GCC 12 pairs asio's sized operator delete of a coroutine frame with the wrong operator new
// once enough of the frame's destructors are inlined; both are asio's own pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> handle_connection(Socket socket, std::shared_ptr<const Services> services,
                                        bool trusted) {
  const auto connection = std::make_shared<Socket>(std::move(socket));

  std::optional<std::expected<Bytes, std::error_code>> frame;
  {
    const Deadline deadline(connection, services->frame_timeout);
    frame = co_await read_frame(*connection);
  }
  if (!*frame) co_return;  // no reply to a peer that did not finish its frame

  FrameVerdict verdict = judge_frame(**frame, trusted);
  SecretString reply;
  if (auto* refusal = std::get_if<SecretString>(&verdict)) {
    reply = std::move(*refusal);
  } else {
    auto answer = co_await answer_envelope(*services, std::get<protocol::Envelope>(verdict));
    // The request reached Core, whatever came of it: the page may have something to show.
    services->notify();
    reply = answer ? std::move(*answer) : internal_error_reply();
  }

  const Deadline deadline(connection, services->frame_timeout);
  // A peer that does not take its reply loses it; there is nobody to tell.
  (void)co_await write_frame(*connection, reply.view());
}
#pragma GCC diagnostic pop

}  // namespace ashvelins::desktop::browser
