#pragma once

// The page test server's real updater: when the test names an update server in the
// environment, the page's update commands run the application's own updater
// (desktop/app_update/updater.hpp) against it, through the self-update component's build that
// trusts the test CA named by UPDATE_TEST_CA_FILE. Test code only.
//
//   ASHVELINS_TEST_UPDATE_ENDPOINT      the manifest's https:// address
//   ASHVELINS_TEST_UPDATE_PUBLIC_KEY    the base64 text of the minisign public-key file
//   ASHVELINS_TEST_UPDATE_INSTALLATION  the folder an installation would replace

#include <functional>
#include <memory>
#include <string_view>

#include "desktop/app/state.hpp"
#include "desktop/commands/commands.hpp"

namespace ashvelins::desktop::page_test {

// Sends one event to the page: its name and its JSON payload.
using EventEmitter = std::function<void(std::string_view event, std::string_view payload)>;

// The updater over the server that the environment names; null when it names none.
[[nodiscard]] std::shared_ptr<commands::Updater> updater_from_environment(
    std::shared_ptr<Core> core, EventEmitter emit);

}  // namespace ashvelins::desktop::page_test
