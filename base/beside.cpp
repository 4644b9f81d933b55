#include "base/beside.hpp"

#include <memory>
#include <system_error>
#include <utility>

#include "base/secret.hpp"

namespace ashvelins {

std::jthread start_beside(std::move_only_function<void()> task) {
  // The wipe tests' hooks are set per thread: a helper's allocations are the caller's. The task
  // is shared so that it is still here to run should no thread start.
  auto work = std::make_shared<std::move_only_function<void()>>(std::move(task));
  try {
    return std::jthread(
        [work, allocation = detail::allocation_observer, release = detail::release_observer] {
          detail::allocation_observer = allocation;
          detail::release_observer = release;
          (*work)();
        });
  } catch (const std::system_error&) {
    (*work)();  // no thread to be had
    return {};
  }
}

}  // namespace ashvelins
