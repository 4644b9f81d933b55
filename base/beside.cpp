#include "base/beside.hpp"

#include <memory>
#include <system_error>
#include <utility>

#include "base/secret.hpp"

namespace ashvelins {

std::jthread try_start_beside(std::move_only_function<void(std::stop_token)> task) {
  // The wipe tests' hooks are set per thread: a helper's allocations are the caller's.
  try {
    return std::jthread([task = std::move(task), allocation = detail::allocation_observer,
                         release = detail::release_observer](std::stop_token stop) mutable {
      detail::allocation_observer = allocation;
      detail::release_observer = release;
      task(std::move(stop));
    });
  } catch (const std::system_error&) {
    return {};
  }
}

std::jthread start_beside(std::move_only_function<void()> task) {
  // Shared so that the task is still here to run should no thread start.
  auto work = std::make_shared<std::move_only_function<void()>>(std::move(task));
  std::jthread thread = try_start_beside([work](std::stop_token) { (*work)(); });
  if (!thread.joinable()) (*work)();  // no thread to be had
  return thread;
}

}  // namespace ashvelins
