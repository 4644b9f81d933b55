/*
 * Runs update checks and publishes their outcome as the Core's UpdateStatus. check builds a
 * checker from Config and asks the server once. It stores any offered update in Pending for a
 * later install, then moves the status to up-to-date or available, or back to the earlier status
 * after a failure. background_check_task calls check on a schedule driven by the Core's
 * TimeSource. set_status is the single place that stores a status and raises the page event.
 */
#include "desktop/app_update/updater.hpp"

#include <utility>

#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "core/version.hpp"
#include "desktop/app/state.hpp"

namespace ashvelins::desktop::app_update {

using Category = update::UpdateError::Category;

std::string user_agent() { return "Ashvelins/" + std::string(product_version()); }

std::optional<update::Update> Pending::found_update() const {
  MutexLock guard(mutex_);
  return found_update_;
}

void Pending::set_found_update(std::optional<update::Update> update) {
  MutexLock guard(mutex_);
  found_update_ = std::move(update);
}

// The notifier runs only when the Core reports a change, so setting the same status again raises
// no event.
void set_status(Core& core, const StateNotifier& notify, UpdateStatus status) {
  if (core.set_update_status(std::move(status)) && notify) notify();
}

namespace {

std::expected<update::Checker, update::UpdateError> build_checker(const Config& config) {
  update::CheckerBuilder builder(config.endpoint, config.public_key, std::string(product_version()),
                                 config.installation);
  builder.require_signed_version(true).timeout(config.timeout).header("User-Agent", user_agent());
  if (!config.target.empty()) builder.target(config.target);
  return builder.build();
}

// A failure to build the checker counts as any other failure of the check.
std::expected<std::optional<update::Update>, update::UpdateError> look_for_update(
    const Config& config) {
  const auto checker = build_checker(config);
  if (!checker) return std::unexpected(checker.error());
  return checker->check();
}

// Notes that hold nothing but white space are no notes.
std::optional<std::string> shown_notes(const std::optional<std::string>& notes) {
  if (!notes || unicode::trim(*notes).empty()) return std::nullopt;
  return notes;
}

// Server-status and transfer failures name the configured server host; every other category
// carries the update component's own message.
AppError check_error(const update::UpdateError& error, const Config& config) {
  switch (error.category()) {
    case Category::ServerStatus:
      return {AppError::Kind::UpdateServerEmpty, config.server_host};
    case Category::Transfer:
      return {AppError::Kind::UpdateServerUnreachable, config.server_host};
    default:
      return {AppError::Kind::UpdateCheckFailed, {}, update::message(error)};
  }
}

}  // namespace

Result<std::optional<std::string>> check(Core& core, Pending& pending, const Config& config,
                                         const StateNotifier& notify, bool background) {
  // A running installation relies on the stored update, so a check must not start and replace it
  // meanwhile.
  if (pending.installing.load()) {
    return fail(AppError::Kind::AlreadyInstalling);
  }
  // Kept so a failed check can put back the previous status, instead of leaving "checking" or
  // dropping an update that was already known.
  UpdateStatus saved = core.update_status();
  if (!background) set_status(core, notify, UpdateChecking{});

  auto found = look_for_update(config);
  // A manifest without an entry for this platform counts as up to date rather than as a failure.
  const bool up_to_date =
      found ? !found->has_value() : found.error().category() == Category::NoPlatformEntry;
  if (up_to_date) {
    // Clears any update found earlier, so a later install reports that nothing is waiting.
    pending.set_found_update(std::nullopt);
    set_status(core, notify,
               UpdateUpToDate{.checked_at = clock::format_rfc3339(core.time().now_unix())});
    return std::nullopt;
  }
  if (!found) {
    set_status(core, notify, std::move(saved));
    return fail(check_error(found.error(), config));
  }
  update::Update& offered = **found;
  std::string version = offered.version();
  UpdateAvailable available{.version = version, .notes = shown_notes(offered.notes())};
  pending.set_found_update(std::move(offered));
  set_status(core, notify, std::move(available));
  return version;
}

void background_check_task(std::shared_ptr<Core> core, std::shared_ptr<Pending> pending,
                           Config config, StateNotifier notify, std::stop_token stop) {
  const TimeSource& time = core->time();
  time.sleep(first_check_delay);
  std::int64_t due = 0;  // the first tick checks
  while (!stop.stop_requested()) {
    // Switched off, the due time stays, so switching on checks at the next tick if it passed.
    if (time.now_unix() >= due && core->auto_update_check()) {
      const std::int64_t start = time.now_unix();
      const bool succeeded =
          check(*core, *pending, config, notify, /*background=*/true).has_value();
      // The next due time counts from the check's start. A check starting at 1000 is next due at
      // 44200 after success or at 4600 after failure, and is tested at each 600-second tick.
      due = start + (succeeded ? next_check_after_success : next_check_after_failure).count();
    }
    // Testing again after a check avoids sleeping a full tick once a stop has been requested.
    if (stop.stop_requested()) break;
    time.sleep(check_tick);
  }
}

}  // namespace ashvelins::desktop::app_update
