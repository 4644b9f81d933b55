#pragma once

// What tests and benchmarks ask of Core that the application itself never does: the login
// list as records (the page takes its JSON), the time of the last activity, and the state
// itself to set up or read. The library's own; its tests reach it through
// ashvelins_app_internals.

#include <cstdint>
#include <string_view>
#include <utility>

#include "base/mutex.hpp"
#include "desktop/app/state.hpp"

namespace ashvelins::desktop {

// The rows of Core::list_entries_json(query).
[[nodiscard]] Result<EntryList> list_entries(const Core& core, std::string_view query);

// The time of the last user activity, seconds since 1970.
[[nodiscard]] std::int64_t last_activity(const Core& core) noexcept;

// Runs `work` on the state with the state mutex held and gives its result.
template <class Work>
decltype(auto) with_state(Core& core, Work&& work) {
  MutexLock guard(core.state_mutex_);
  return std::forward<Work>(work)(core.state_);
}

}  // namespace ashvelins::desktop
