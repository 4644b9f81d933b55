/*
 * Installs the update that a previous check stored, reporting download progress and mapping
 * failures to application errors. install claims Pending's installing flag, then downloads,
 * verifies and installs through the update component. It locks the Core and waits for vault writes
 * before restarting into the new program. Any step that fails ends in an UpdateFailed status and a
 * returned error. DownloadProgress turns chunk sizes into whole percentages for the progress
 * emitter.
 */
#include <algorithm>
#include <limits>
#include <utility>

#include "base/fatal.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app_update/updater.hpp"

namespace ashvelins::desktop::app_update {

using Category = update::UpdateError::Category;

std::optional<std::uint32_t> DownloadProgress::add(std::size_t chunk_length,
                                                   std::optional<std::uint64_t> content_length) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t length = chunk_length;
  // Saturating addition: received_ stops at the maximum instead of wrapping around.
  received_ = length > max - received_ ? max : received_ + length;
  if (!content_length || *content_length == 0) return std::nullopt;
  // For example, 250 of 1000 bytes gives 25000 / 1000 = 25. Overshoot is capped at 100, and
  // repeating the last percentage returns nothing.
  const std::uint64_t scaled = received_ > max / 100 ? max : received_ * 100;
  const auto percent =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(scaled / *content_length, 100));
  if (last_ == percent) return std::nullopt;
  last_ = percent;
  return percent;
}

AppError install_error(const update::UpdateError& error, std::string_view website) {
  switch (error.category()) {
    case Category::Security:
      return AppError::Kind::UpdateFailedSecurityCheck;
    case Category::Transfer:
      return AppError::Kind::UpdateDownloadUnfinished;
    default:
      return {AppError::Kind::UpdateNotInstalled, std::string(website), update::message(error)};
  }
}

Result<void> install(Core& core, Pending& pending, const Config& config,
                     const StateNotifier& notify, const ProgressEmitter& progress,
                     const Restarter& restart) {
  if (!restart) fatal("an update installation needs a way to restart");
  // exchange sets the flag and returns its old value in one step, so of two concurrent callers
  // only one proceeds.
  if (pending.installing.exchange(true)) {
    // The running installation owns the flag.
    return fail(AppError::Kind::AlreadyInstalling);
  }
  // Whatever ends this installation short of the restart frees the flag, an exception too;
  // a set flag that nothing runs behind would refuse every check until the next start.
  struct ClearInstalling {
    std::atomic<bool>& installing;
    ~ClearInstalling() { installing.store(false); }
  } const clear_installing{pending.installing};
  // Works on a copy taken under Pending's mutex.
  const std::optional<update::Update> found = pending.found_update();
  if (!found) {
    return fail(AppError::Kind::NoUpdateToInstall);
  }
  set_status(core, notify, UpdateInstalling{.version = found->version()});

  DownloadProgress counted;
  const auto on_chunk = [&](std::size_t length, std::optional<std::uint64_t> content_length) {
    const auto percent = counted.add(length, content_length);
    if (percent && progress) progress(*percent);
  };
  const std::filesystem::path program(restart_program);
  const update::UpdateError error = [&] {
    auto package = found->download(on_chunk);
    if (!package) return package.error();
    auto verified = found->verify(std::move(*package));
    if (!verified) return verified.error();
    if (auto installed = found->install(std::move(*verified), program); !installed) {
      return installed.error();
    }
    // Locking and waiting for pending vault writes before the restart keeps the process from being
    // replaced in the middle of a write.
    core.lock();
    core.wait_for_vault_writes();
    // Returns only when the new program could not be started.
    return restart(found->settings().installation / program);
  }();
  // Reached only on failure, including a restart that could not start the program;
  // clear_installing then frees the flag as the function returns.
  AppError failed = install_error(error, config.website);
  set_status(core, notify, UpdateFailed{.version = found->version(), .message = message(failed)});
  return fail(std::move(failed));
}

}  // namespace ashvelins::desktop::app_update
