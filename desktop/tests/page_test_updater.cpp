/*
 * Runs the page's update commands through the application's own updater when the environment names
 * a test update server. `updater_from_environment` reads the three settings, treating an empty
 * value like an unset one, and builds an `app_update::Config` from them. `ServerUpdater` then
 * passes check and install to `app_update`, with one `pending_` shared by both calls. Its progress
 * and state-change callbacks become page events through the given emitter. Its restarter always
 * reports a restart failure.
 */
#include "page_test_updater.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "desktop/app_update/updater.hpp"

namespace ashvelins::desktop::page_test {
namespace {

// The page's update commands over the application's updater, as the program has them, except
// that a finished installation cannot restart a test server.
class ServerUpdater final : public commands::Updater {
 public:
  ServerUpdater(std::shared_ptr<Core> core, app_update::Config config, EventEmitter emit)
      : core_(std::move(core)), config_(std::move(config)), emit_(std::move(emit)) {}

  Result<std::optional<std::string>> check_for_update() override {
    // The notifier and every other argument are members, so they live as long as this updater.
    return app_update::check(*core_, pending_, config_, notifier(), false);
  }

  Result<void> install_update() override {
    // Each percent goes to the page as its decimal text, which is also a JSON number; for example,
    // 42 is sent as the payload "42".
    const app_update::ProgressEmitter progress = [this](std::uint32_t percent) {
      emit_("update-progress", std::to_string(percent));
    };
    // Whatever folder it is given, the restarter answers with a RestartFailed error and restarts
    // nothing.
    const app_update::Restarter restart = [](const std::filesystem::path&) {
      return update::UpdateError(update::UpdateError::Kind::RestartFailed,
                                 "a test server does not restart");
    };
    return app_update::install(*core_, pending_, config_, notifier(), progress, restart);
  }

 private:
  [[nodiscard]] StateNotifier notifier() const {
    // The lambda captures this, so a notifier must not be called after its updater is destroyed;
    // "null" is the JSON literal payload.
    return [this] { emit_("state-changed", "null"); };
  }

  std::shared_ptr<Core> core_;
  app_update::Config config_;
  EventEmitter emit_;
  // The one piece of state kept between a check and an install; both calls receive this same
  // object.
  app_update::Pending pending_;
};

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  // An empty value counts as unset, so "VAR=" behaves like an absent variable.
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// "https://HOST[:PORT]/…" gives HOST, as the build takes it from the configured endpoint.
std::string host_of(std::string_view endpoint) {
  endpoint.remove_prefix(std::min(endpoint.size(), std::string_view("https://").size()));
  return std::string(endpoint.substr(0, endpoint.find_first_of(":/")));
}

}  // namespace

std::shared_ptr<commands::Updater> updater_from_environment(std::shared_ptr<Core> core,
                                                            EventEmitter emit) {
  const char* endpoint = environment("ASHVELINS_TEST_UPDATE_ENDPOINT");
  const char* public_key = environment("ASHVELINS_TEST_UPDATE_PUBLIC_KEY");
  const char* installation = environment("ASHVELINS_TEST_UPDATE_INSTALLATION");
  // If any one of the three is missing or empty, no updater is made, which is the header's null
  // case.
  if (endpoint == nullptr || public_key == nullptr || installation == nullptr) return nullptr;
  app_update::Config config{.endpoint = endpoint,
                            .public_key = public_key,
                            .server_host = host_of(endpoint),
                            .website = "ashvelins.invalid",
                            .installation = installation,
                            .target = {}};
  return std::make_shared<ServerUpdater>(std::move(core), std::move(config), std::move(emit));
}

}  // namespace ashvelins::desktop::page_test
