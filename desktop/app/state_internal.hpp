#pragma once

// What tests and benchmarks ask of Core that the application itself never does: the login
// list as records (the page takes its JSON), the time of the last activity, and an update
// status set by hand. The library's own; its tests reach it through ashvelins_app_internals.

#include <cstdint>
#include <string_view>

#include "desktop/app/state.hpp"

namespace ashvelins::desktop {

// The rows of Core::list_entries_json(query).
[[nodiscard]] Result<EntryList> list_entries(const Core& core, std::string_view query);

// The time of the last user activity, seconds since 1970.
[[nodiscard]] std::int64_t last_activity(const Core& core) noexcept;

// Sets what the page's state shows of updates, as the updater does when a check ends.
void set_update_status(Core& core, UpdateStatus status);

}  // namespace ashvelins::desktop
