#pragma once

// The application's updater: looks for a newer signed release (on request and on a schedule),
// keeps what it found, and installs it with progress reports, a lock and a restart. The
// network, the signature check and the replacement of the installation are the self-update
// component's (update/updater.hpp); this module decides what the user sees:
// the UpdateStatus in Core, the page's events and the messages.
//
// In the order a caller uses it:
//   Config                the build's update server, key and web site; the installation
//   Pending               the update found by the last check, and the installing flag
//   set_status            every status change, with its "state-changed" event
//   check                 one check (the page's check_for_update runs it)
//   background_check_task the schedule: a minute after start, then about twice a day
//   install               download, verify, install, lock, restart (install_update)
//
// Every operation blocks; the caller runs it off the main thread. No GUI.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/mutex.hpp"
#include "base/thread_safety.hpp"
#include "desktop/app/app_error.hpp"
#include "desktop/app/state_view.hpp"
#include "update/updater.hpp"

namespace ashvelins::desktop {
class Core;
}  // namespace ashvelins::desktop

namespace ashvelins::desktop::app_update {

// ---- Configuration ----

struct Config {
  std::string endpoint;                // https://…/latest.json
  std::string public_key;              // base64 text of the minisign public-key file
  std::string server_host;             // the endpoint's host name, as the messages name it
  std::string website;                 // the product web site's domain, named when an install fails
  std::filesystem::path installation;  // the folder an update replaces
  std::string target;                  // the manifest's platform key; empty: this platform's
  std::chrono::seconds timeout{30};    // the requests' time-out
};

// The values this program was built with; the installation is the folder above the running
// program's "bin" (empty when the system cannot tell, which the check then reports).
[[nodiscard]] Config build_config();

// "Ashvelins/" and the product version.
[[nodiscard]] std::string user_agent();

// The installed program that a restart starts, relative to the installation.
inline constexpr std::string_view restart_program = "bin/ashvelins-desktop";

// The schedule.
inline constexpr std::chrono::seconds first_check_delay{60};
inline constexpr std::chrono::seconds check_tick{600};
inline constexpr std::chrono::seconds next_check_after_success{43200};
inline constexpr std::chrono::seconds next_check_after_failure{3600};

// ---- Shared state ----

// Created empty at start-up and kept for the life of the process.
class Pending {
 public:
  // A copy of the stored update.
  [[nodiscard]] std::optional<update::Update> found_update() const;
  void set_found_update(std::optional<update::Update> update);

  // True while an installation runs; checks refuse to start while it is set.
  std::atomic<bool> installing{false};

 private:
  mutable Mutex mutex_;
  std::optional<update::Update> found_update_ GUARDED_BY(mutex_);
};

// ---- Ports ----

// Emits "update-progress" with a whole percentage; failures are ignored by the emitter.
using ProgressEmitter = std::function<void(std::uint32_t percent)>;
// Starts `program` in place of this process; returns only when it could not (the
// application's port is update::restart with the program's own arguments).
using Restarter = std::function<update::UpdateError(const std::filesystem::path& program)>;

// ---- Operations ----

// Stores `status` and tells the page, unless it equals the current one.
void set_status(Core& core, const StateNotifier& notify, UpdateStatus status);

// The version of the update found, nothing when up to date, or why the check failed. `background`
// leaves out the "checking" status.
[[nodiscard]] Result<std::optional<std::string>> check(Core& core, Pending& pending,
                                                       const Config& config,
                                                       const StateNotifier& notify,
                                                       bool background);

// Checks 60 seconds after the start and then, every 600 seconds, whenever a check is due
// (43200 seconds after the start of a successful check, 3600 after a failed one) and
// automatic checks are on. Waits through the Core's time source; runs until `stop`.
void background_check_task(std::shared_ptr<Core> core, std::shared_ptr<Pending> pending,
                           Config config, StateNotifier notify, std::stop_token stop = {});

// Installs the stored update: on success locks the Core and restarts through `restart`, so
// it returns only with a failure. `restart` is required.
[[nodiscard]] Result<void> install(Core& core, Pending& pending, const Config& config,
                                   const StateNotifier& notify, const ProgressEmitter& progress,
                                   const Restarter& restart);

// The application's failure for a failed installation.
[[nodiscard]] AppError install_error(const update::UpdateError& error, std::string_view website);

// The whole percentages of one download, chunk by chunk: a percentage when it is the first
// or differs from the last one given; none without an announced length (or with 0).
class DownloadProgress {
 public:
  [[nodiscard]] std::optional<std::uint32_t> add(std::size_t chunk_length,
                                                 std::optional<std::uint64_t> content_length);

 private:
  std::uint64_t received_ = 0;
  std::optional<std::uint32_t> last_;
};

}  // namespace ashvelins::desktop::app_update
